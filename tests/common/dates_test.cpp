/*
 * Checks the conversions between calendar fields, Julian day numbers, date texts and the signed
 * 32-bit time value, then the slicer that waits while handing on events. A time value counts
 * seconds from 1970 on the local wall clock, and 0 also stands for a date that is absent or out of
 * range. Expected values are built with Dt and compared as text through Show. The slicer tests
 * join a clock moved by hand to a scripted pump, so waits of many seconds pass at once and the
 * number of pump calls can be checked; the real clock is read in a single test.
 */
#include "common/dates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/pump.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

// The arguments are narrowed to 16 bits without a check. Time parts left out mean midnight.
TDateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  TDateTime dt;
  dt.Year = static_cast<uint16_t>(y);
  dt.Month = static_cast<uint16_t>(mo);
  dt.Day = static_cast<uint16_t>(d);
  dt.Hour = static_cast<uint16_t>(h);
  dt.Min = static_cast<uint16_t>(mi);
  dt.Sec = static_cast<uint16_t>(s);
  return dt;
}

// Comparing this text instead of six separate fields puts the whole wrong date into the failure
// message.
std::string Show(const TDateTime& d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d.Year, d.Month, d.Day, d.Hour,
                d.Min, d.Sec);
  return buf;
}

TEST(Dates, JulianDayOfTheEpoch) {
  EXPECT_EQ(GregorianToJulian(1970, 1, 1), kUnixEpochJulian);
  EXPECT_EQ(GregorianToJulian(2000, 1, 1), 2451545);
  int64_t y = 0, m = 0, d = 0;
  // 1 January plus 31 days is 1 February, and 28 more reach 29 February: 2000 is a leap year
  // because 400 divides it.
  JulianToGregorian(2451545 + 59, y, m, d);  // 59 days after 1 January 2000
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
}

// Both directions over the whole 32-bit range, including the dates before 1970 that decoded a
// day late with truncating division.
TEST(Dates, RoundTrips) {
  struct Case {
    TDateTime dt;
    int32_t time;
  };
  // The table holds both ends of the signed 32-bit range. For negative times the day must be
  // rounded down: -473299140 is day -5478 plus 60 seconds, which is 2 January 1955 at 00:01, while
  // truncation would pick day -5477.
  const Case cases[] = {
      {Dt(1970, 1, 1), 0},
      {Dt(2000, 2, 29), 951782400},
      {Dt(2024, 2, 29, 23, 59, 59), 1709251199},
      {Dt(2038, 1, 19, 3, 14, 7), INT32_MAX},
      {Dt(1969, 12, 31, 23, 59, 59), -1},
      {Dt(1955, 1, 2, 0, 1, 0), -473299140},
      {Dt(1944, 6, 6, 6, 30, 0), -806952600},
      {Dt(1901, 12, 13, 20, 45, 52), INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.dt));
    EXPECT_EQ(DTToUnixDate(c.dt), c.time);
    TDateTime back;
    UnixToDt(c.time, back);
    EXPECT_EQ(Show(back), Show(c.dt));
  }
}

// One second past either end gives 0, not a wrapped value. Since 0 is also the first second of
// 1970, a caller cannot tell the two apart from the result.
TEST(Dates, OutsideThirtyTwoBitsIsZero) {
  EXPECT_EQ(DTToUnixDate(Dt(2038, 1, 19, 3, 14, 8)), 0);
  EXPECT_EQ(DTToUnixDate(Dt(1901, 12, 13, 20, 45, 51)), 0);
  EXPECT_EQ(DTToUnixDate(Dt(2069, 1, 2)), 0);
  EXPECT_EQ(DTToUnixDate(Dt(95, 1, 2)), 0);  // a two-digit year taken as written
}

// uString2Date reads the month first and puts the date at one minute past midnight: 789004860 is
// 789004800 + 60. Ascii2Unix, tested below, gives midnight itself for the same day.
TEST(Dates, DateTextsBothWays) {
  EXPECT_EQ(uDate2String(0), "n/a");
  struct Case {
    const char* text;
    int32_t time;
  };
  const Case cases[] = {
      {"01/02/1995", 789004860},  // 2 January 1995, 00:01
      {"01-02-1995", 789004860},
      {"  1/2/1995 ", 789004860},
      {"01/02/1955", -473299140},
      {"n/a", 0},
      {"N/A", 0},
      {"", 0},
      {"/01/02", 0},
      {"-01-02", 0},
      {"01/02/95", 0},    // year 95: outside the range, not 1995
      {"12/31/2038", 0},  // past the limit
  };
  for (const auto& c : cases) EXPECT_EQ(uString2Date(c.text), c.time) << c.text;

  EXPECT_EQ(uDate2String(789004860), "01/02/1995");
  // A birth date before 1970 survives the round trip.
  EXPECT_EQ(uDate2String(uString2Date("01/02/1955")), "01/02/1955");
  EXPECT_EQ(uDate2String(uString2Date("12-31-1969")), "12/31/1969");
}

TEST(Dates, TypedDatesWithTheTwoDigitPivot) {
  struct Case {
    const char* text;
    int32_t time;
  };
  // Unlike uString2Date, this reader widens two-digit years: 05, 37 and 69 become 2005, 2037 and
  // 2069, while 70 and 95 become 1970 and 1995. So 1/2/70 is one day after the epoch, 86400.
  const Case cases[] = {
      {"1.2.95", 789004800},
      {"01/02/1995", 789004800},
      {"1-2-1995", 789004800},
      {"1 2 95", 789004800},
      {"1.2.19955", 789004800},  // each item cut to four characters
      {"1/2/05", 1104624000},
      {"1/2/37", 2114467200},
      {"1/2/70", 86400},
      {"1/2/69", 0},  // 2069 is outside the range
      {"010295", 0},  // digits only: no separator
      {"", 0},
      {"   ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Ascii2Unix(c.text), c.time) << c.text;
}

TEST(Dates, LongAndShortTexts) {
  struct Case {
    int32_t time;
    const char* text;
    const char* shrt;
  };
  // Time 0 is an ordinary date here, whereas uDate2String shows it as n/a. Midnight and noon both
  // print as 12, told apart by am and pm.
  const Case cases[] = {
      {0, "12:00am Jan 1, 1970.", "01-01-70"},
      {DTToUnixDate(Dt(1995, 1, 2, 15, 5)), "3:05pm Jan 2, 1995.", "01-02-95"},
      {DTToUnixDate(Dt(1995, 1, 2, 12, 30)), "12:30pm Jan 2, 1995.", "01-02-95"},
      {DTToUnixDate(Dt(1995, 1, 2, 0, 5)), "12:05am Jan 2, 1995.", "01-02-95"},
      {DTToUnixDate(Dt(2005, 12, 25, 11, 59)), "11:59am Dec 25, 2005.", "12-25-05"},
      {DTToUnixDate(Dt(2005, 12, 25, 23, 59)), "11:59pm Dec 25, 2005.", "12-25-05"},
      {-60, "11:59pm Dec 31, 1969.", "12-31-69"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnixToString(c.time), c.text);
    EXPECT_EQ(UnixToShortString(c.time), c.shrt);
  }
}

TEST(Dates, SameDayTurnsAtLocalMidnight) {
  test::ManualClock clock;
  clock.SetWall({2024, 3, 10, 12, 0, 0, 0});
  // The day includes its first second and excludes the next midnight, 86400 seconds later. With
  // the clock at noon, UnixNow is 12 * 3600 = 43200 past this value.
  const int32_t midnight = DTToUnixDate(Dt(2024, 3, 10));
  EXPECT_EQ(UnixNow(clock), midnight + 12 * 3600);
  EXPECT_FALSE(SameDay(midnight - 1, clock));
  EXPECT_TRUE(SameDay(midnight, clock));
  EXPECT_TRUE(SameDay(midnight + 86399, clock));
  EXPECT_FALSE(SameDay(midnight + 86400, clock));
}

// A time value is the local wall clock read as UTC: it moves with TZ, and equals the
// broken-down local time fed through DTToUnixDate.
TEST(Dates, UnixNowIsLocalSecondsWithoutZoneCorrection) {
  platform::SystemClock clock;
  struct Zone {
    const char* tz;
    int64_t offset;
  };
  // POSIX TZ strings count the offset west of Greenwich, so -5:30 means 5:30 east: 5 * 3600 + 30 *
  // 60 = 19800 seconds ahead of UTC.
  for (const Zone z : {Zone{"UTC0", 0}, Zone{"<+0530>-5:30", 19800}}) {
    test::ScopedTz scoped(z.tz);
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The system time is read before and after UnixNow. When both readings agree, all values
      // belong to the same second and can be compared exactly.
      const std::time_t before = std::time(nullptr);
      const int32_t now = UnixNow(clock);
      std::tm tm{};
      localtime_r(&before, &tm);
      if (std::time(nullptr) != before) continue;  // the second turned; read again
      EXPECT_EQ(now, DTToUnixDate(Dt(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec)))
          << z.tz;
      EXPECT_EQ(int64_t{now} - before, z.offset) << z.tz;
      break;
    }
  }
}

// A pump that follows a script (then reports nothing) and counts its calls; each call may
// move the clock, as real event handling takes time.
class ScriptedPump final : public platform::EventPump {
 public:
  explicit ScriptedPump(test::ManualClock* clock = nullptr, uint64_t cost_ms = 0)
      : clock_(clock), cost_ms_(cost_ms) {}
  platform::PumpResult PumpOne() override {
    ++calls;
    if (clock_) clock_->AdvanceMs(cost_ms_);
    // calls has already been raised, so the first call reads script[0].
    if (calls <= script.size()) return script[calls - 1];
    return platform::PumpResult::kNone;
  }
  std::vector<platform::PumpResult> script;
  std::size_t calls = 0;

 private:
  test::ManualClock* clock_;
  uint64_t cost_ms_;
};

TEST(Slicer, WinSliceHandsOnOneEventAndLatchesQuit) {
  test::ManualClock clock;
  ScriptedPump pump;
  pump.script = {platform::PumpResult::kDispatched, platform::PumpResult::kNone,
                 platform::PumpResult::kQuit};
  platform::Slicer slicer(clock, pump);
  EXPECT_FALSE(slicer.WinSlice());
  EXPECT_FALSE(slicer.WinSlice());
  EXPECT_FALSE(slicer.ProgShutDown);
  EXPECT_TRUE(slicer.WinSlice());
  EXPECT_TRUE(slicer.ProgShutDown);
  EXPECT_EQ(pump.calls, 3u);
  // Every enclosing loop sees the quit too, without the pump being asked again.
  EXPECT_TRUE(slicer.WinSlice());
  EXPECT_EQ(pump.calls, 3u);
}

TEST(Slicer, NoSliceLeavesThePumpAlone) {
  test::ManualClock clock;
  ScriptedPump pump;
  // A quit is waiting in the script, so asking the pump even once would set ProgShutDown and fail
  // the test.
  pump.script = {platform::PumpResult::kQuit};
  platform::Slicer slicer(clock, pump);
  slicer.NoSlice = true;
  EXPECT_FALSE(slicer.WinSlice());
  EXPECT_EQ(pump.calls, 0u);
  EXPECT_FALSE(slicer.ProgShutDown);
}

TEST(Slicer, WinDelayWaitsAtLeastTheDelayWhileYielding) {
  // Start points just below the signed and the unsigned wrap of the 32-bit count.
  for (uint64_t start : {uint64_t{0}, (uint64_t{1} << 31) - 30, (uint64_t{1} << 32) - 30}) {
    SCOPED_TRACE(start);
    test::ManualClock clock;
    clock.SetMs(start);
    ScriptedPump pump(&clock, 3);
    platform::Slicer slicer(clock, pump);
    const uint32_t ms_before = slicer.GetMSTime();
    slicer.WinDelay(100);
    const uint64_t elapsed = clock.MonotonicMs() - start;
    EXPECT_GE(elapsed, 100u);
    EXPECT_LT(elapsed, 120u);  // no overshoot by a wrap-sized amount
    EXPECT_GT(pump.calls, 2u);
    // Unsigned subtraction carries over the wrap: from 2^32 - 30 to 70 is 100. A delay that
    // compared the raw counts with an end time could stop at once or run on for weeks, which the
    // limits above would show.
    EXPECT_EQ(static_cast<uint32_t>(slicer.GetMSTime() - ms_before), elapsed);
  }
}

TEST(Slicer, WinDelayEndsOnQuit) {
  test::ManualClock clock;
  {
    ScriptedPump pump;
    platform::Slicer slicer(clock, pump);
    slicer.ProgShutDown = true;
    slicer.WinDelay(30000);
    EXPECT_EQ(clock.MonotonicMs(), 0u);
    EXPECT_EQ(pump.calls, 0u);
  }
  {
    ScriptedPump pump;
    pump.script = {platform::PumpResult::kNone, platform::PumpResult::kQuit};
    platform::Slicer slicer(clock, pump);
    slicer.WinDelay(30000);
    EXPECT_TRUE(slicer.ProgShutDown);
    EXPECT_LT(clock.MonotonicMs(), 100u);
  }
  {
    ScriptedPump pump;
    platform::Slicer slicer(clock, pump);
    // The block before may have moved the shared clock, so the start is read anew instead of being
    // taken as 0.
    const uint64_t t0 = clock.MonotonicMs();
    slicer.WinDelay(-5);  // a negative count is no wait
    EXPECT_EQ(clock.MonotonicMs(), t0);
  }
}

TEST(Slicer, WinDelayUnderNoSliceStillWaits) {
  test::ManualClock clock;
  ScriptedPump pump;
  platform::Slicer slicer(clock, pump);
  slicer.NoSlice = true;
  // This pump does not move the clock, so the 50 ms must pass through the delay's own waiting on
  // the clock.
  slicer.WinDelay(50);
  EXPECT_GE(clock.MonotonicMs(), 50u);
  EXPECT_EQ(pump.calls, 0u);
}

TEST(Slicer, BusyCursorGoesToTheIndicator) {
  struct Recorder final : platform::BusyIndicator {
    void Show(uint16_t w) override { events.push_back("show " + std::to_string(w)); }
    void Hide() override { events.push_back("hide"); }
    std::vector<std::string> events;
  } busy;
  test::ManualClock clock;
  platform::IdlePump pump;
  platform::Slicer with(clock, pump, &busy);
  with.HourMouse(7);
  with.CancelHourMouse();
  EXPECT_EQ(busy.events, (std::vector<std::string>{"show 7", "hide"}));
  platform::Slicer without(clock, pump);
  without.HourMouse(1);  // no indicator: nothing happens
  without.CancelHourMouse();
}

}  // namespace
}  // namespace tess
