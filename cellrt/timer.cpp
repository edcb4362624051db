#include "cellrt/timer.h"

namespace tess {

void NewTimer(EventTimer& t, int32_t tics, uint32_t now) {
  const uint32_t span =
      tics > static_cast<int32_t>(kTicsPerDay) ? kTicsPerDay : static_cast<uint32_t>(tics);
  t.StartTics = now;
  t.ExpireTics = now + span;  // modulo 2^32, like the tick source
}

[[gnu::hot]] bool TimerExpired(const EventTimer& t, uint32_t now) {
  // Elapsed and allowed ticks in modular arithmetic: the same answer as "now > ExpireTics"
  // while the count stays above the start, and still right when the deadline or the count
  // crosses the 32-bit wrap. A count that went below the start otherwise (a source stepped
  // backwards) reads as a long time elapsed, so the timer has expired.
  const uint32_t elapsed = now - t.StartTics;
  const uint32_t allowed = t.ExpireTics - t.StartTics;
  return elapsed > allowed;
}

int32_t Secs2Tics(int32_t secs) {
  return static_cast<int32_t>(static_cast<int64_t>(secs) * 1675 / 92);
}

int32_t Tics2Secs(int32_t tics) {
  return static_cast<int32_t>((static_cast<int64_t>(tics) + 9) * 92 / 1675);
}

}  // namespace tess
