// The node manager's loop: processes, reports, restarts and the orderly stop.
#include "tools/vlman_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cmdline/cmdline.h"
#include "platform/report_code.h"

namespace tess::vlman {
namespace {

std::string Hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

std::string Seconds(uint64_t ms) {
  char buf[32];
  if (ms % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(ms / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return buf;
}

std::string DescribeEnd(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "ended";
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines stay whole when anyone else appends too.
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace

Supervisor::Supervisor(const Options& options, std::vector<NodeConfig> nodes,
                       platform::ManagerChannel& channel, platform::Clock& clock, std::FILE* out)
    : options_(options), channel_(channel), clock_(clock), out_(out) {
  for (NodeConfig& c : nodes) {
    nodes_.emplace_back(std::move(c), options_.timing);
  }
  mgr_hex_ = Hex4(channel_.Id());
  const char* term = std::getenv("TERM");
  ansi_ = ::isatty(::fileno(out_)) && term && *term && std::strcmp(term, "dumb") != 0;
}

std::string Supervisor::LogPath(const Node& n, const char* ext) const {
  return options_.home + "LOGS/NODE" + std::to_string(n.config.number) + ext;
}

void Supervisor::Log(const Node& n, std::string_view text) {
  AppendLine(LogPath(n, ".LOG"), LogLine(clock_.Now(), text));
}

void Supervisor::Start(Node& n) {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are made.
  const std::string arg1 = std::to_string(n.config.number) + "=" + n.config.section;
  const std::string arg2 = "MGR=" + mgr_hex_;
  const std::string arg3 = "CFG=" + options_.home;
  const char* argv[] = {options_.velor.c_str(), arg1.c_str(), arg2.c_str(), arg3.c_str(), nullptr};
  const std::string con_path = LogPath(n, ".CON");
  const int con_fd = ::open(con_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};  // the child reports a failed exec through this pipe
  const bool have_pipe = ::pipe2(report, O_CLOEXEC) == 0;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (con_fd >= 0) {
      ::dup2(con_fd, 1);
      ::dup2(con_fd, 2);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    const int e = errno;
    if (have_pipe) {
      const ssize_t w = ::write(report[1], &e, sizeof e);
      (void)w;
    }
    ::_exit(127);
  }
  if (con_fd >= 0) ::close(con_fd);
  if (null_fd >= 0) ::close(null_fd);
  n.exec_error.clear();
  if (have_pipe) {
    ::close(report[1]);
    int e = 0;
    ssize_t got = 0;
    do {
      got = pid > 0 ? ::read(report[0], &e, sizeof e) : 0;
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof e)) n.exec_error = std::strerror(e);
    ::close(report[0]);
  }
  const uint64_t now = clock_.MonotonicMs();
  n.started_ms = now;
  n.id_known = false;
  n.stop_sent = false;
  n.beat_seen = false;
  n.last_beat_ms.reset();
  n.cells.clear();
  if (pid < 0) {
    // No process at all: treated as a death at once, so the back-off applies.
    n.pid = 0;
    n.exec_error = std::strerror(errno);
    OnDeath(n, 127 << 8);
    return;
  }
  ::setpgid(pid, pid);
  n.pid = pid;
  n.status = "Starting";
  Log(n, "vlman: started " + options_.velor + " " + arg1 + " (pid " + std::to_string(pid) + ")");
}

void Supervisor::Reap() {
  int st = 0;
  pid_t pid = 0;
  while ((pid = ::waitpid(-1, &st, WNOHANG)) > 0) {
    for (Node& n : nodes_) {
      if (n.pid == pid) OnDeath(n, st);
    }
  }
}

void Supervisor::OnDeath(Node& n, int wait_status) {
  const uint64_t now = clock_.MonotonicMs();
  std::string how = DescribeEnd(wait_status);
  if (!n.exec_error.empty()) how += ", cannot run: " + n.exec_error;
  n.pid = 0;
  n.id_known = false;
  if (stopping_) {
    n.done = true;
    Log(n, "vlman: stopped (" + how + ")");
    return;
  }
  if (options_.once) {
    n.done = true;
    n.status = "died (" + how + ")";
    Log(n, "vlman: died (" + how + ")");
    return;
  }
  const uint64_t delay = n.backoff.NextDelay(now - n.started_ms);
  n.restart_at_ms = now + delay;
  n.ended = how;  // the table counts down to the restart
  Log(n, "vlman: node died (" + how + "); restarting in " + Seconds(delay));
}

void Supervisor::OnMessage(const platform::ManagerMessage& m) {
  const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) {
    return n.pid > 0 && n.config.number == m.node;
  });
  if (it == nodes_.end()) return;  // not ours, or from a process already gone
  Node& n = *it;
  switch (static_cast<ReportCode>(m.code)) {
    case ReportCode::kLog:
      Log(n, m.text);
      if (m.text != "*NEWHEADER") n.last_log = m.text;
      break;
    case ReportCode::kStatus:
      if (m.text != n.status) Log(n, "status: " + m.text);
      n.status = m.text;
      break;
    case ReportCode::kCells:
      n.cells = m.text;
      break;
    case ReportCode::kStartTime:
    case ReportCode::kStopTime:
    case ReportCode::kNewCall:
      Log(n, m.text);
      break;
    case ReportCode::kSocket:
      // A window id: hexadecimal digits only, at most eight.
      if (const auto id = ParseHex(m.text)) {
        n.id = *id;
        n.id_known = true;
        if (stopping_ && phase_ == Phase::kAsking) SendStop(n);
      }
      break;
    case ReportCode::kBeat:
      n.last_beat_ms = clock_.MonotonicMs();
      n.beat_seen = true;
      break;
    default:
      break;
  }
}

void Supervisor::SendStop(Node& n) {
  if (!n.id_known || n.pid <= 0) return;
  channel_.SendTo(n.id, {Wire(ReportCode::kStop), n.config.number, ""});
  if (!n.stop_sent) Log(n, "vlman: asked the node to stop (code 0)");
  n.stop_sent = true;
}

void Supervisor::BeginStop() {
  const uint64_t now = clock_.MonotonicMs();
  stopping_ = true;
  phase_ = Phase::kAsking;
  phase_started_ms_ = now;
  phase_deadline_ms_ = now + options_.timing.stop_wait_ms;
  next_resend_ms_ = now + 1000;
  for (Node& n : nodes_) {
    if (n.restart_at_ms) {
      n.restart_at_ms.reset();
      n.status = "stopped";
      Log(n, "vlman: restart cancelled, stopping");
    }
    if (n.pid <= 0) {
      n.done = true;
      continue;
    }
    SendStop(n);
  }
}

void Supervisor::Escalate(Phase to) {
  const uint64_t now = clock_.MonotonicMs();
  const uint64_t waited = now - phase_started_ms_;
  phase_ = to;
  phase_started_ms_ = now;
  for (Node& n : nodes_) {
    if (n.pid <= 0) continue;
    if (to == Phase::kTerminating) {
      ::kill(n.pid, SIGTERM);
      Log(n, "vlman: no exit after " + Seconds(waited) + "; sent SIGTERM");
    } else {
      // The whole group, so that anything the node started goes too.
      ::kill(-n.pid, SIGKILL);
      ::kill(n.pid, SIGKILL);
      Log(n, "vlman: no exit after " + Seconds(waited) + "; sent SIGKILL");
    }
  }
  phase_deadline_ms_ =
      now + (to == Phase::kTerminating ? options_.timing.kill_wait_ms : uint64_t{5000});
}

void Supervisor::OnStopSignal() {
  if (!stopping_) {
    BeginStop();
  } else if (phase_ == Phase::kAsking) {
    Escalate(Phase::kTerminating);
  } else if (phase_ == Phase::kTerminating) {
    Escalate(Phase::kKilling);
  }
}

bool Supervisor::AnyRunning() const {
  return std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid > 0; });
}

void Supervisor::Tick() {
  const uint64_t now = clock_.MonotonicMs();
  if (!stopping_) {
    for (Node& n : nodes_) {
      if (!n.restart_at_ms || now < *n.restart_at_ms) continue;
      n.restart_at_ms.reset();
      ++n.restarts;
      Log(n, "vlman: restarting the node (restart " + std::to_string(n.restarts) + ")");
      Start(n);
    }
    if (options_.once && !once_printed_) {
      const bool settled = std::all_of(nodes_.begin(), nodes_.end(),
                                       [](const Node& n) { return n.beat_seen || n.pid <= 0; });
      if (settled || now >= once_deadline_ms_) {
        for (const Node& n : nodes_) {
          if (n.beat_seen) continue;
          once_ok_ = false;
          std::fprintf(stderr, "vlman: node %u (%s) sent no heartbeat\n",
                       static_cast<unsigned>(n.config.number), n.config.section.c_str());
        }
        Draw(false, {});
        once_printed_ = true;
        BeginStop();
      }
    }
  } else if (phase_ == Phase::kAsking) {
    if (now >= phase_deadline_ms_) {
      Escalate(Phase::kTerminating);
    } else if (now >= next_resend_ms_) {
      // A stop may have been dropped on a full queue; asking again does no harm.
      for (Node& n : nodes_) SendStop(n);
      next_resend_ms_ = now + 1000;
    }
  } else if (phase_ == Phase::kTerminating && now >= phase_deadline_ms_) {
    Escalate(Phase::kKilling);
  }
  if (!options_.once && now >= next_draw_ms_) {
    const auto running =
        std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid > 0; });
    Draw(true, stopping_ ? "Stopping: " + std::to_string(running) + " node(s) still running.\n"
                         : "Ctrl-C stops every node.\n");
    next_draw_ms_ = now + options_.timing.refresh_ms;
  }
}

uint64_t Supervisor::NextWakeMs() const {
  uint64_t wake = clock_.MonotonicMs() + 1000;
  if (!options_.once) wake = std::min(wake, next_draw_ms_);
  for (const Node& n : nodes_) {
    if (n.restart_at_ms) wake = std::min(wake, *n.restart_at_ms);
  }
  if (options_.once && !once_printed_) wake = std::min(wake, once_deadline_ms_);
  if (stopping_) wake = std::min(wake, phase_deadline_ms_);
  if (stopping_ && phase_ == Phase::kAsking) wake = std::min(wake, next_resend_ms_);
  return wake;
}

void Supervisor::Draw(bool live, const std::string& footer) {
  std::size_t width = 132;
  winsize ws{};
  if (::isatty(::fileno(out_)) && ::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
  }
  const uint64_t now = clock_.MonotonicMs();
  std::vector<NodeView> rows;
  for (const Node& n : nodes_) {
    NodeView v;
    v.number = n.config.number;
    v.section = n.config.section;
    v.pid = n.pid;
    v.status = n.status;
    if (n.restart_at_ms) {
      const uint64_t left = *n.restart_at_ms > now ? *n.restart_at_ms - now : 0;
      v.status = "died (" + n.ended + "), restart in " +
                 (left < 1000 ? std::string("<1 s") : Seconds((left + 999) / 1000 * 1000));
    }
    v.cells = n.cells;
    v.last_log = n.last_log;
    if (n.last_beat_ms && n.pid > 0) v.beat_age_ms = now - *n.last_beat_ms;
    v.restarts = n.restarts;
    rows.push_back(std::move(v));
  }
  std::string text;
  if (live) {
    if (ansi_) text += "\x1b[H\x1b[2J";
    const platform::LocalTime t = clock_.Now();
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    text += ForTerminal(Cut(
                "vlman  " + std::string(when) + "  home " + options_.home + "  manager " + mgr_hex_,
                width)) +
            "\n\n";
  }
  text += RenderTable(rows, width);
  if (live) text += "\n" + footer;
  if (live && !ansi_) text += "\n";  // plain redraws are told apart by a blank line
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

int Supervisor::Run() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&mask, s);
  if (::sigprocmask(SIG_BLOCK, &mask, &saved_mask_) != 0) return 1;
  signal_fd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ < 0) {
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    std::fprintf(stderr, "vlman: cannot watch signals: %s\n", std::strerror(errno));
    return 1;
  }
  // A closed pipe on stdout must not kill the manager and orphan its nodes.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ign, &old_pipe);

  const uint64_t start = clock_.MonotonicMs();
  once_deadline_ms_ = start + options_.timing.once_wait_ms;
  next_draw_ms_ = start;
  for (Node& n : nodes_) Start(n);

  for (;;) {
    // Reports first, then deaths: what a node said before it ended is already queued.
    while (auto m = channel_.Receive()) OnMessage(*m);
    Reap();
    Tick();
    if (stopping_ && !AnyRunning()) break;
    if (phase_ == Phase::kKilling && clock_.MonotonicMs() >= phase_deadline_ms_) break;

    const uint64_t now = clock_.MonotonicMs();
    const uint64_t wake = NextWakeMs();
    const int timeout = wake > now ? static_cast<int>(std::min<uint64_t>(wake - now, 1000)) : 0;
    pollfd fds[2] = {{channel_.Fd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    ::poll(fds, 2, timeout);
    signalfd_siginfo info{};
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const auto sig = static_cast<int>(info.ssi_signo);
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) OnStopSignal();
    }
  }
  while (auto m = channel_.Receive()) OnMessage(*m);
  Reap();
  if (!options_.once) {
    next_draw_ms_ = 0;
    Draw(true, "All nodes stopped.\n");
  }
  ::close(signal_fd_);
  signal_fd_ = -1;
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  return options_.once && !(once_printed_ && once_ok_) ? 1 : 0;
}

}  // namespace tess::vlman
