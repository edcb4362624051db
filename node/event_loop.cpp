#include "node/event_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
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

// Hot, as every function an idle beat runs (node/README.md): they are placed together.
[[gnu::hot]] void EventLoop::Run(const std::function<bool()>& done) {
  // One epoll set for the whole run: an idle wait costs the kernel nothing per descriptor.
  // Each entry's data is its index in fds_; the line and the wake pipe have their own marks.
  constexpr uint64_t kLineMark = ~uint64_t{0};
  constexpr uint64_t kWakeMark = kLineMark - 1;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return;
  auto add = [ep](int fd, uint64_t mark) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = mark;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0;
  };
  for (std::size_t i = 0; i < fds_.size(); ++i) add(fds_[i].first, i);
  if (g_wake[0] >= 0) add(g_wake[0], kWakeMark);
  int line_fd = -1;  // the line's descriptor in the set
  uint64_t next = clock_.MonotonicMs() + period_ms_;
  std::vector<epoll_event> events(fds_.size() + 2);
  while (!done()) {
    if (g_stop) {
      g_stop = 0;
      if (on_stop_) on_stop_();
      continue;
    }
    const LineWait line = line_wait_ ? line_wait_() : LineWait{};
    if (line.fd != line_fd && line_fd >= 0) {
      ::epoll_ctl(ep, EPOLL_CTL_DEL, line_fd, nullptr);  // fails harmlessly once it is closed
      line_fd = -1;
    }
    if (line.fd >= 0) {
      // Asked again while a line is watched: a closed descriptor's number may have come back
      // for another file, which the set then does not hold yet.
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = kLineMark;
      if (::epoll_ctl(ep, EPOLL_CTL_MOD, line.fd, &e) != 0) add(line.fd, kLineMark);
      line_fd = line.fd;
    }
    const uint64_t now = clock_.MonotonicMs();
    int timeout = on_tick_ ? static_cast<int>(next > now ? next - now : 0) : -1;
    if (line.within_ms >= 0 && (timeout < 0 || line.within_ms < timeout)) {
      timeout = line.within_ms;
    }
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    bool line_input = false;
    bool woken = false;
    for (int k = 0; k < n; ++k) {
      const uint64_t mark = events[static_cast<std::size_t>(k)].data.u64;
      if (mark == kLineMark) {
        line_input = true;
      } else if (mark == kWakeMark) {
        woken = true;
      } else if (mark < fds_.size()) {
        fds_[mark].second();
      }
    }
    const bool line_ready =
        line_input || (line.within_ms >= 0 &&
                       (line.within_ms == 0 ||
                        clock_.MonotonicMs() >= now + static_cast<uint64_t>(line.within_ms)));
    if (on_line_ && line_ready && !done()) on_line_();
    if (woken) {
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
  ::close(ep);
}

}  // namespace tess
