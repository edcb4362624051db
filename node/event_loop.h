// The node's one loop: a periodic timer (the 165 ms heartbeat), descriptors to watch (the
// manager's socket), and the stop signals. Ticks that fall due while the timer's handler runs
// are dropped, not queued, so a heartbeat never nests and never piles up. SIGTERM and SIGINT
// only set a flag (and wake the loop); the loop hands it to the stop handler.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace tess {

class EventLoop {
 public:
  explicit EventLoop(platform::Clock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void SetTimer(uint32_t period_ms, std::function<void()> on_tick);
  void WatchFd(int fd, std::function<void()> on_readable);
  void OnStopSignal(std::function<void()> on_stop) { on_stop_ = std::move(on_stop); }
  // Runs until `done` answers true (checked after every event).
  void Run(const std::function<bool()>& done);

  // SIGTERM and SIGINT set the stop flag; SIGPIPE is ignored (a peer that left is no crash).
  static void InstallStopSignals();

 private:
  platform::Clock& clock_;
  uint32_t period_ms_ = 0;
  std::function<void()> on_tick_;
  std::function<void()> on_stop_;
  std::vector<std::pair<int, std::function<void()>>> fds_;
};

}  // namespace tess
