/*
 * Keeps long work responsive: WinDelay alternates WinSlice's single-event pumping with short
 * sleeps until time is up or a quit latches ProgShutDown.
 */
#include "platform/pump.h"

#include <algorithm>

namespace tess::platform {

bool Slicer::WinSlice() {
  if (NoSlice) return false;
  if (ProgShutDown) return true;
  if (pump_.PumpOne() == PumpResult::kQuit) {
    ProgShutDown = true;
    return true;
  }
  return false;
}

void Slicer::WinDelay(int16_t ms) {
  if (ProgShutDown || ms <= 0) return;
  // Elapsed time on the 64-bit clock: immune to the wrap of the 32-bit count.
  const uint64_t wait = static_cast<uint64_t>(ms);
  const uint64_t t0 = clock_.MonotonicMs();
  for (;;) {
    // Under NoSlice, WinSlice answers false even after a quit, so the flag is tested separately.
    if (WinSlice() || ProgShutDown) return;
    const uint64_t elapsed = clock_.MonotonicMs() - t0;
    if (elapsed >= wait) return;
    // If sleeps are exact, 25 ms passes as 10, 10 and 5.
    clock_.SleepMs(static_cast<uint32_t>(std::min(wait - elapsed, kDelayStepMs)));
  }
}

void Slicer::HourMouse(uint16_t w) {
  if (busy_) busy_->Show(w);
}

void Slicer::CancelHourMouse() {
  if (busy_) busy_->Hide();
}

}  // namespace tess::platform
