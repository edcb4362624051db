// The node's one loop: a periodic timer (the 165 ms heartbeat), descriptors to watch (the
// manager's socket), and the stop signals. Ticks that fall due while the timer's handler runs
// are dropped, not queued, so a heartbeat never nests and never piles up. SIGTERM and SIGINT
// only set a flag (and wake the loop); the loop hands it to the stop handler.
//
// Between ticks the loop can also serve a line: before each wait it asks what the line waits
// for (its descriptor, and when a pass is due without input), and runs the line's pass when
// input arrives or that time comes. The wait is on one epoll set made once per Run, so an idle
// wait costs the kernel nothing per descriptor; only the line's entry comes and goes (none
// while the line waits for nothing), so an idle line costs no wake-ups.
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
  // What the line waits for: input on `fd` (-1: nothing), and a pass in `within_ms` even
  // without input (-1: none; 0: at once).
  struct LineWait {
    int fd = -1;
    int within_ms = -1;
  };
  void WatchLine(std::function<LineWait()> wait, std::function<void()> on_ready);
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
  std::function<LineWait()> line_wait_;
  std::function<void()> on_line_;
};

}  // namespace tess
