// Yielding to the program's event source while long work runs.
//
// Each program supplies an EventPump: the host's only reports its stop flag, the installer's
// repaints its window, a test's is scripted. Slicer holds the two flags the yield rules need
// (NoSlice: yielding is off; ProgShutDown: the program has been asked to quit) and offers the
// yield, the yielding delay and the busy indicator. A quit request never ends the program from
// inside a loop: it sets ProgShutDown, and every later WinSlice answers true so that each
// enclosing loop stops at its next check and the main loop can run its orderly shutdown.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tess::platform {

enum class PumpResult { kNone, kDispatched, kQuit };

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles at most one pending event without waiting.
  virtual PumpResult PumpOne() = 0;
};

// A program without an event queue: nothing is ever pending.
class IdlePump final : public EventPump {
 public:
  PumpResult PumpOne() override { return PumpResult::kNone; }
};

// Shows and hides the busy cursor (or whatever the display layer offers). The default shows
// nothing, which is what the host wants.
class BusyIndicator {
 public:
  virtual ~BusyIndicator() = default;
  virtual void Show(uint16_t /*w*/) {}
  virtual void Hide() {}
};

class Slicer {
 public:
  // The clock and pump (and the indicator, when given) must outlive the slicer.
  Slicer(Clock& clock, EventPump& pump, BusyIndicator* busy = nullptr)
      : clock_(clock), pump_(pump), busy_(busy) {}

  // Hands one pending event to the pump. False at once under NoSlice (the pump is not
  // touched); true once the program has been asked to quit (from then on without pumping).
  bool WinSlice();
  // Waits at least ms milliseconds while yielding; returns early when a quit arrives, at once
  // when ProgShutDown is already set or ms is not positive.
  void WinDelay(int16_t ms);
  // Milliseconds of the monotonic clock, as the 32-bit count callers keep (it wraps).
  uint32_t GetMSTime() { return static_cast<uint32_t>(clock_.MonotonicMs()); }

  void HourMouse(uint16_t w);
  void CancelHourMouse();

  Clock& clock() { return clock_; }

  bool NoSlice = false;
  bool ProgShutDown = false;

 private:
  // The longest single sleep inside WinDelay, so events keep flowing during a long delay.
  static constexpr uint64_t kDelayStepMs = 10;

  Clock& clock_;
  EventPump& pump_;
  BusyIndicator* busy_;
};

}  // namespace tess::platform
