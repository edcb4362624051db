#include "node/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tess {

namespace {

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

void StopHandler(int) {
  g_stop = 1;
  if (g_wake[1] >= 0) {
    const char b = 1;
    ssize_t ignored = ::write(g_wake[1], &b, 1);
    (void)ignored;
  }
}

}  // namespace

EventLoop::EventLoop(platform::Clock& clock) : clock_(clock) {}

EventLoop::~EventLoop() = default;

void EventLoop::InstallStopSignals() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = StopHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void EventLoop::SetTimer(uint32_t period_ms, std::function<void()> on_tick) {
  period_ms_ = period_ms;
  on_tick_ = std::move(on_tick);
}

void EventLoop::WatchFd(int fd, std::function<void()> on_readable) {
  fds_.emplace_back(fd, std::move(on_readable));
}

void EventLoop::WatchLine(std::function<LineWait()> wait, std::function<void()> on_ready) {
  line_wait_ = std::move(wait);
  on_line_ = std::move(on_ready);
}

void EventLoop::Run(const std::function<bool()>& done) {
  uint64_t next = clock_.MonotonicMs() + period_ms_;
  // The watched descriptors, then the line's entry, then the wake pipe.
  std::vector<pollfd> pfds;
  for (const auto& [fd, fn] : fds_) pfds.push_back({fd, POLLIN, 0});
  const std::size_t line_at = pfds.size();
  pfds.push_back({-1, POLLIN, 0});
  const bool has_wake = g_wake[0] >= 0;
  if (has_wake) pfds.push_back({g_wake[0], POLLIN, 0});
  while (!done()) {
    if (g_stop) {
      g_stop = 0;
      if (on_stop_) on_stop_();
      continue;
    }
    const LineWait line = line_wait_ ? line_wait_() : LineWait{};
    pfds[line_at].fd = line.fd;
    const uint64_t now = clock_.MonotonicMs();
    int timeout = on_tick_ ? static_cast<int>(next > now ? next - now : 0) : -1;
    if (line.within_ms >= 0 && (timeout < 0 || line.within_ms < timeout)) {
      timeout = line.within_ms;
    }
    for (pollfd& p : pfds) p.revents = 0;
    const int n = ::poll(pfds.data(), pfds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    for (std::size_t i = 0; n > 0 && i < fds_.size(); ++i) {
      if (pfds[i].revents & (POLLIN | POLLERR | POLLHUP)) fds_[i].second();
    }
    const bool line_ready = (n > 0 && pfds[line_at].revents != 0) ||
                            (line.within_ms >= 0 &&
                             clock_.MonotonicMs() >= now + static_cast<uint64_t>(line.within_ms));
    if (on_line_ && line_ready && !done()) on_line_();
    if (has_wake && (pfds.back().revents & POLLIN)) {
      char drain[16];
      while (::read(g_wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (on_tick_ && clock_.MonotonicMs() >= next) {
      on_tick_();
      // Ticks missed while the handler ran are dropped.
      const uint64_t after = clock_.MonotonicMs();
      do next += period_ms_;
      while (next <= after);
    }
  }
}

}  // namespace tess
