// EventTimer: a deadline counted in 55 ms ticks, as cells and the link time themselves.
//
// The tick source is a 32-bit count; a timer measures the ticks elapsed since it was armed, so
// it stays right across the count's wrap, and a count that went below its start reads as
// expired. A deadline is at most one day of ticks (1573040) away.
#pragma once

#include <cstdint>

namespace tess {

struct EventTimer {
  uint32_t StartTics = 0;
  uint32_t ExpireTics = 0;
};

inline constexpr uint32_t kTicsPerDay = 1573040;

// Arms T to expire `tics` ticks after `now` (a longer wait is taken as one day).
void NewTimer(EventTimer& t, int32_t tics, uint32_t now);
// True once `now` is past the deadline; a timer of 0 ticks has expired on the next tick.
bool TimerExpired(const EventTimer& t, uint32_t now);

// About 18.2 ticks per second; both computed in 64 bits so large values cannot overflow.
int32_t Secs2Tics(int32_t secs);
int32_t Tics2Secs(int32_t tics);

}  // namespace tess
