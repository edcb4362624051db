// The one clock every wait and every date goes through.
//
// Two readings: a monotonic millisecond count (the source of the 55 ms ticks that cells and
// the link time themselves by) and the local wall time broken down into its fields (the
// source of the system's time values, which are local seconds with no zone correction).
// Programs use SystemClock; tests use a clock they can advance and step backwards.
#pragma once

#include <cstdint>

namespace tess::platform {

// Local wall time, broken down. Fields as in struct tm but with a real year and month 1-12.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday; 1 January 1970 was a Thursday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes backwards on a real clock.
  virtual uint64_t MonotonicMs() = 0;
  // The local wall time now.
  virtual LocalTime Now() = 0;
  // Blocks for about ms milliseconds (a virtual clock just advances).
  virtual void SleepMs(uint32_t ms) = 0;
  // Blocks until `fd` has input or about ms milliseconds have passed; a virtual clock (and fd
  // -1) just sleeps the whole time.
  virtual void WaitInputMs(int fd, uint32_t ms) {
    (void)fd;
    SleepMs(ms);
  }

  // The 55 ms tick count, as the 32-bit value the timers compare.
  uint32_t Ticks() { return static_cast<uint32_t>(MonotonicMs() / kTickMs); }

  static constexpr uint64_t kTickMs = 55;
};

// The real clock: steady_clock for ticks, localtime_r for the wall.
class SystemClock final : public Clock {
 public:
  uint64_t MonotonicMs() override;
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override;
  void WaitInputMs(int fd, uint32_t ms) override;
};

// Virtual time: nothing moves until told to. Tests, benchmarks and fuzz targets run the
// system's waits instantly on it; ticks can be stepped backwards to exercise wrap branches.
class ManualClock final : public Clock {
 public:
  uint64_t MonotonicMs() override { return ms_; }
  LocalTime Now() override { return wall_; }
  void SleepMs(uint32_t ms) override { ms_ += ms; }

  void AdvanceMs(uint64_t ms) { ms_ += ms; }
  void AdvanceTicks(uint32_t ticks) { ms_ += uint64_t{ticks} * kTickMs; }
  void SetMs(uint64_t ms) { ms_ = ms; }
  void SetTicks(uint32_t ticks) { ms_ = uint64_t{ticks} * kTickMs; }
  void SetWall(const LocalTime& t) { wall_ = t; }

 private:
  uint64_t ms_ = 0;
  LocalTime wall_{};
};

// Converts a POSIX time to broken-down local time (through localtime_r and TZ).
LocalTime ToLocalTime(int64_t posix_seconds);

}  // namespace tess::platform
