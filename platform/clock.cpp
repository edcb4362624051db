#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace tess::platform {

[[gnu::hot]] uint64_t SystemClock::MonotonicMs() {
  // The monotonic clock itself (what steady_clock reads), one call into the vDSO: the node asks
  // for it several times on every heartbeat.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

LocalTime SystemClock::Now() { return ToLocalTime(static_cast<int64_t>(std::time(nullptr))); }

void SystemClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SystemClock::WaitInputMs(int fd, uint32_t ms) {
  if (fd < 0) return SleepMs(ms);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) < 0 && errno != EINTR) SleepMs(ms);
}

LocalTime ToLocalTime(int64_t posix_seconds) {
  std::time_t t = static_cast<std::time_t>(posix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday;
  return lt;
}

}  // namespace tess::platform
