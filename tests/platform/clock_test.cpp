/*
 * Checks the tick arithmetic on a hand-set clock, the system clock across a real sleep, and local
 * time under two zones. The zone test changes TZ for the whole process and then restores it.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"

namespace tess {
namespace {

TEST(Clock, TicksAre55MillisecondsAs32Bits) {
  test::ManualClock clock;
  clock.SetMs(54);
  EXPECT_EQ(clock.Ticks(), 0u);
  clock.SetMs(55);
  EXPECT_EQ(clock.Ticks(), 1u);
  // The tick count is a 32-bit view of the monotonic milliseconds.
  clock.SetMs((uint64_t{1} << 32) * 55 + 110);
  // 2^32 whole ticks wrap to 0, and the extra 110 ms make 2.
  EXPECT_EQ(clock.Ticks(), 2u);
}

TEST(Clock, SystemClockIsMonotonicAndSleeps) {
  platform::SystemClock clock;
  const uint64_t a = clock.MonotonicMs();
  clock.SleepMs(20);
  EXPECT_GE(clock.MonotonicMs() - a, 19u);
}

TEST(Clock, LocalTimeFollowsTheZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 90000 seconds is 01:00 on 2 January in UTC; EST5 is five hours behind, so 20:00 on the 1st.
  auto utc = platform::ToLocalTime(86400 + 3600);
  setenv("TZ", "EST5", 1);
  tzset();
  auto est = platform::ToLocalTime(86400 + 3600);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(utc.year, 1970);
  EXPECT_EQ(utc.day, 2);
  EXPECT_EQ(utc.hour, 1);
  EXPECT_EQ(est.day, 1);
  EXPECT_EQ(est.hour, 20);
}

}  // namespace
}  // namespace tess
