#include "platform/clock.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace tess::platform {

uint64_t SystemClock::MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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
