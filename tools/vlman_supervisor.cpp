// The node manager's loop: processes, reports, restarts, the watchdog, the control socket
// and the orderly stop.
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
#include "node/exit_log.h"
#include "platform/report_code.h"

namespace tess::vlman {
namespace {

// At least four digits, upper case and zero-padded: 31 gives "001F", while a value above FFFF is
// written in full.
std::string Hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

// Whole seconds carry no decimals: 3000 gives "3 s" and 1500 gives "1.5 s".
std::string Seconds(uint64_t ms) {
  char buf[32];
  if (ms % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(ms / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return buf;
}

// Takes the raw status from waitpid, not an exit code.
std::string DescribeEnd(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "ended";
}

// Statuses a node reports while no call is on: loading, the answering cells' own, its end.
bool IdleStatus(std::string_view s) {
  // Any text with none of these prefixes counts as a call, the empty one included. A new idle
  // status of the node has to be added here, or Tick would hold back a reload's stop for as long
  // as the node shows it.
  for (std::string_view p :
       {"Waiting", "Loading", "Initializing", "Recycling", "Node is", "Error"}) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

// Best effort: when the file can't be opened the line is dropped and the manager carries on.
void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines stay whole when anyone else appends too.
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace

// Only sets up the table of nodes; no process is started before Run. The control pointer may be
// null, which means no control socket is served.
Supervisor::Supervisor(const Options& options, const NodeList& config,
                       std::vector<NodeConfig> nodes, platform::ManagerChannel& channel,
                       ControlServer* control, platform::Clock& clock, std::FILE* out)
    : options_(options),
      watchdog_ms_(config.watchdog_ms),
      channel_(channel),
      control_(control),
      clock_(clock),
      out_(out) {
  for (NodeConfig& c : nodes) {
    nodes_.emplace_back(std::move(c), options_.timing);
  }
  mgr_hex_ = Hex4(channel_.Id());
  const bool tty = ::isatty(::fileno(out_));
  const char* term = std::getenv("TERM");
  // Screen clearing needs a real terminal whose TERM is set, not empty and not "dumb".
  ansi_ = tty && term && *term && std::strcmp(term, "dumb") != 0;
  // Without a terminal, and outside --once, events are printed as lines in place of the redrawn
  // table.
  lines_ = !tty && !options_.once;
}

// The home is joined without a separator, so it has to end in "/": "/srv/h/" and node 3 give
// "/srv/h/LOGS/NODE3.LOG".
std::string Supervisor::LogPath(const Node& n, const char* ext) const {
  return options_.home + "LOGS/NODE" + std::to_string(n.config.number) + ext;
}

std::string Supervisor::Name(const Node& n) const {
  return "node " + std::to_string(n.config.number);
}

// Writes to the node's own log in every mode; the copy to the output is made only when events are
// printed as lines.
void Supervisor::Log(const Node& n, std::string_view text) {
  const std::string line = LogLine(clock_.Now(), text);
  AppendLine(LogPath(n, ".LOG"), line);
  if (lines_ && text != "*NEWHEADER") {
    // The same line, with the node it is about.
    const std::string out = LogLine(clock_.Now(), Name(n) + ": " + std::string(text));
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
  }
}

// The text is kept as the notice as well, which Tick shows under the live table until the next one
// replaces it.
void Supervisor::Say(std::string_view text) {
  notice_ = std::string(text);
  if (!lines_) return;
  const std::string out = LogLine(clock_.Now(), "vlman: " + std::string(text));
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

// Entries marked for removal are passed over, so a number can be managed anew while its old entry
// still waits for Prune. Null when there is none.
Supervisor::Node* Supervisor::FindNumber(uint16_t number) {
  for (Node& n : nodes_) {
    if (n.config.number == number && !n.remove) return &n;
  }
  return nullptr;
}

Supervisor::Node* Supervisor::Find(std::string_view name) {
  std::vector<NodeConfig> all;
  for (const Node& n : nodes_) {
    if (!n.remove) all.push_back(n.config);
  }
  // The result points into the local copy, so it is turned back into a node through its number
  // before that copy goes.
  const NodeConfig* c = FindNode(all, name);
  return c ? FindNumber(c->number) : nullptr;
}

// Launches the node's process and resets all that belonged to the previous one. The caller makes
// sure no process is running. It returns once the child has exec'd or failed to, so exec_error can
// be read straight afterwards.
void Supervisor::Start(Node& n) {
  // A section changed by a reload takes effect here, before the arguments are built from it.
  if (n.next_config) {
    n.config = std::move(*n.next_config);
    n.next_config.reset();
  }
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are made.
  const std::string arg1 = std::to_string(n.config.number) + "=" + n.config.section;
  const std::string arg2 = "MGR=" + mgr_hex_;
  const std::string arg3 = "CFG=" + options_.home;
  // The array only borrows the strings above, which live to the end of this function and so past
  // the fork.
  const char* argv[] = {options_.velor.c_str(), arg1.c_str(), arg2.c_str(), arg3.c_str(), nullptr};
  const std::string con_path = LogPath(n, ".CON");
  // Close-on-exec keeps these descriptors out of the node; the dup2 copies on 0, 1 and 2 don't
  // inherit the flag and stay open.
  const int con_fd = ::open(con_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};  // the child reports a failed exec through this pipe
  // A successful exec closes the write end by itself, so the parent reads end of file; a failed
  // one sends its errno.
  const bool have_pipe = ::pipe2(report, O_CLOEXEC) == 0;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  // Run has blocked the signals it watches, and a mask survives exec, so the child first gets back
  // the mask the manager was started with.
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    // An ignored signal also stays ignored across exec, so SIGPIPE, which Run ignores, returns to
    // its default.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the manager died before the prctl took effect, no SIGTERM would come any more. A changed
    // parent shows that case, and the child leaves rather than run on unmanaged.
    if (::getppid() != parent) ::_exit(1);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (con_fd >= 0) {
      ::dup2(con_fd, 1);
      ::dup2(con_fd, 2);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    // Saved at once, before another call can change it.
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
  // The parent's own write end has to be closed first, or the read would wait for ever after a
  // successful exec.
  if (have_pipe) {
    ::close(report[1]);
    int e = 0;
    ssize_t got = 0;
    do {
      // After a failed fork nobody would write, so the read is skipped.
      got = pid > 0 ? ::read(report[0], &e, sizeof e) : 0;
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof e)) n.exec_error = std::strerror(e);
    ::close(report[0]);
  }
  const uint64_t now = clock_.MonotonicMs();
  // Two things count from here: the watchdog's limit until the first beat, and the run time
  // OnDeath passes to the back-off.
  n.started_ms = now;
  n.id_known = false;
  n.stop_sent = false;
  n.beat_seen = false;
  n.in_call = false;
  n.watchdog_fired = false;
  n.held = false;
  n.stop = StopStep::kNone;
  // The default for an end nobody asked for; StopNode overwrites it when there is a request.
  n.after = After::kRestartLater;
  n.restart_at_ms.reset();
  n.last_beat_ms.reset();
  n.cells.clear();
  if (pid < 0) {
    // No process at all: treated as a death at once, so the back-off applies.
    n.pid = 0;
    n.exec_error = std::strerror(errno);
    // 127 << 8 is the wait status of a process that exited with 127, so OnDeath needs no case of
    // its own. The pending section was used up above and after is kRestartLater, so OnDeath
    // doesn't call straight back into Start.
    OnDeath(n, 127 << 8);
    return;
  }
  ::setpgid(pid, pid);
  // Parent and child both make the setpgid call, so the group exists whichever runs first, before
  // any kill is sent to it. After a failed exec the pid is set all the same; Reap then collects
  // the exit and OnDeath adds exec_error to the reason.
  n.pid = pid;
  n.status = "Starting";
  Log(n, "vlman: started " + options_.velor + " " + arg1 + " (pid " + std::to_string(pid) + ")");
}

// Loops until no ended child is left, because several deaths can arrive as one SIGCHLD. Children
// that match no node are collected and dropped.
void Supervisor::Reap() {
  int st = 0;
  pid_t pid = 0;
  while ((pid = ::waitpid(-1, &st, WNOHANG)) > 0) {
    for (Node& n : nodes_) {
      if (n.pid == pid) OnDeath(n, st);
    }
  }
}

// Decides what follows the end of a process, and the order of the tests is the rule: the manager's
// own stop first, then --once, removal, a refused configuration, an operator's stop, an immediate
// restart, and last the delayed restart. Each branch returns, so just one outcome is logged.
void Supervisor::OnDeath(Node& n, int wait_status) {
  const uint64_t now = clock_.MonotonicMs();
  std::string how = DescribeEnd(wait_status);
  if (!n.exec_error.empty()) how += ", cannot run: " + n.exec_error;
  // Replaces the plain "signal 9", so the log and the table name the cause.
  if (n.watchdog_fired) how = "watchdog: no beat for " + Seconds(watchdog_ms_);
  // Kept in a local because the field goes back to its default just below.
  const After after = n.after;
  n.pid = 0;
  n.id_known = false;
  n.stop = StopStep::kNone;
  n.after = After::kRestartLater;
  n.in_call = false;
  // Tested before any restart rule, so nothing is started again once a stop has begun.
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
  if (after == After::kRemove || (n.retiring && after != After::kRestartNow)) {
    n.remove = true;
    Log(n, "vlman: stopped (" + how + "); no longer in VL_CFG.INI");
    return;
  }
  if (after != After::kRemove && WIFEXITED(wait_status) &&
      WEXITSTATUS(wait_status) == kExitConfigError) {
    // It would refuse the same configuration again: it waits for the operator.
    n.held = true;
    n.status = "configuration error";
    Log(n, "vlman: the node refused its configuration (" + how +
               "); see its log, then 'vlman start " + std::to_string(n.config.number) + "'");
    return;
  }
  if (after == After::kHold) {
    n.held = true;
    n.status = "stopped";
    Log(n, "vlman: stopped (" + how + "); stays stopped until 'vlman start " +
               std::to_string(n.config.number) + "'");
    return;
  }
  // A wanted restart or a waiting new section starts at once, without the back-off.
  if (after == After::kRestartNow || n.next_config) {
    ++n.restarts;
    Log(n, "vlman: stopped (" + how + "); starting it again" +
               (n.next_config ? " as [" + n.next_config->section + "]" : std::string()));
    Start(n);
    return;
  }
  // The back-off is told how long this process ran: started at 1000 and dead at 61000 gives 60000.
  // Tick does the restart when the time comes.
  const uint64_t delay = n.backoff.NextDelay(now - n.started_ms);
  n.restart_at_ms = now + delay;
  n.ended = how;  // the table counts down to the restart
  Log(n, "vlman: node died (" + how + "); restarting in " + Seconds(delay));
}

void Supervisor::OnMessage(const platform::ManagerMessage& m) {
  // Matching is by node number among nodes with a process. Run empties the queue before it reaps,
  // so the last words of a dying node still find its entry.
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
      // Only a change is logged, so a node repeating its status doesn't fill the log.
      if (m.text != n.status) Log(n, "status: " + m.text);
      n.status = m.text;
      // This flag holds back a reload's stop or restart in Tick until the call is over.
      n.in_call = !IdleStatus(m.text);
      break;
    case ReportCode::kCells:
      n.cells = m.text;
      break;
    case ReportCode::kStartTime:
    case ReportCode::kNewCall:
      n.in_call = true;
      Log(n, m.text);
      break;
    case ReportCode::kStopTime:
      n.in_call = false;
      Log(n, m.text);
      break;
    case ReportCode::kSocket:
      // A window id: hexadecimal digits only, at most eight.
      if (const auto id = ParseHex(m.text)) {
        n.id = *id;
        n.id_known = true;
        // A stop asked for before the node had given its id could not be sent then; it goes out
        // now.
        if (n.stop == StopStep::kAsking) SendStop(n);
      }
      break;
    case ReportCode::kBeat:
      // The time feeds the watchdog and the beat's age in the table, while beat_seen is what
      // --once waits for.
      n.last_beat_ms = clock_.MonotonicMs();
      n.beat_seen = true;
      break;
    default:
      break;
  }
}

// Does nothing until the node has reported its id; OnMessage and Tick call again later. Only the
// first request to a process is logged, not the repeats.
void Supervisor::SendStop(Node& n) {
  if (!n.id_known || n.pid <= 0) return;
  channel_.SendTo(n.id, {Wire(ReportCode::kStop), n.config.number, ""});
  if (!n.stop_sent) Log(n, "vlman: asked the node to stop (code 0)");
  n.stop_sent = true;
}

void Supervisor::StopNode(Node& n, After after) {
  if (n.pid <= 0) return;
  // The latest wish wins even while a stop is under way: a restart asked for during a stop changes
  // what follows the end, but neither restarts the stop nor its deadlines.
  n.after = after;
  if (n.stop != StopStep::kNone) return;  // already on its way
  const uint64_t now = clock_.MonotonicMs();
  n.stop = StopStep::kAsking;
  n.stop_started_ms = now;
  // Tick works from these two times: it repeats the request each second and sends SIGTERM once the
  // deadline has passed.
  n.stop_deadline_ms = now + options_.timing.stop_wait_ms;
  n.next_resend_ms = now + 1000;
  SendStop(n);
}

void Supervisor::BeginStop() {
  // Set before any node is asked, so that every death from here on is taken as part of the stop.
  stopping_ = true;
  Say("stopping every node");
  for (Node& n : nodes_) {
    // A node waiting for its restart has no process, so cancelling the timer is all it takes.
    if (n.restart_at_ms) {
      n.restart_at_ms.reset();
      n.status = "stopped";
      Log(n, "vlman: restart cancelled, stopping");
    }
    if (n.pid <= 0) {
      n.done = true;
      continue;
    }
    // What follows the end doesn't matter here, as OnDeath tests stopping_ before it.
    StopNode(n, After::kRestartLater);
  }
}

// Moves a stop one step further and sets the next deadline. The pid has to be positive: with 0,
// kill(-pid) would hit the manager's own process group.
void Supervisor::Escalate(Node& n, StopStep to) {
  const uint64_t now = clock_.MonotonicMs();
  const uint64_t waited = now - n.stop_started_ms;
  n.stop = to;
  // Restarted at each step, so the log gives the wait of that step alone: asked at 0, SIGTERM at
  // 30000 and SIGKILL at 35000 log "30 s" and then "5 s".
  n.stop_started_ms = now;
  if (to == StopStep::kTerminating) {
    ::kill(n.pid, SIGTERM);
    Log(n, "vlman: no exit after " + Seconds(waited) + "; sent SIGTERM");
    n.stop_deadline_ms = now + options_.timing.kill_wait_ms;
  } else {
    // The whole group, so that anything the node started goes too.
    ::kill(-n.pid, SIGKILL);
    ::kill(n.pid, SIGKILL);
    Log(n, "vlman: no exit after " + Seconds(waited) + "; sent SIGKILL");
    // No signal is stronger, so after these 5 seconds Run stops waiting for the process.
    n.stop_deadline_ms = now + 5000;
  }
}

// The first signal starts the orderly stop. Later ones skip the rest of the current wait, so three
// signals bring a stubborn node to SIGKILL; a node already at that step is left alone.
void Supervisor::OnStopSignal() {
  if (!stopping_) {
    BeginStop();
    return;
  }
  // Asked again: every node one step further at once.
  for (Node& n : nodes_) {
    if (n.pid <= 0) continue;
    if (n.stop == StopStep::kAsking) {
      Escalate(n, StopStep::kTerminating);
    } else if (n.stop == StopStep::kTerminating) {
      Escalate(n, StopStep::kKilling);
    }
  }
}

bool Supervisor::AnyRunning() const {
  return std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid > 0; });
}

// The watchdog: a running node that has not beaten (or not at all since its start) for the
// limit is killed; its death then restarts it as any other.
void Supervisor::Watch(Node& n, uint64_t now) {
  // Off with a limit of 0, during --once, without a process, and for a node already being stopped,
  // which has deadlines of its own.
  if (watchdog_ms_ == 0 || options_.once || n.pid <= 0 || n.stop != StopStep::kNone) return;
  const uint64_t since = n.last_beat_ms.value_or(n.started_ms);
  // Tick reads the clock before it may call Start, so a node started in the same pass can have a
  // start time later than now. The first test keeps the unsigned subtraction from wrapping round
  // to a huge age.
  if (now <= since || now - since < watchdog_ms_) return;
  Log(n, "vlman: watchdog: no heartbeat for " + Seconds(now - since) + " (limit " +
             Seconds(watchdog_ms_) + "); killing the node to restart it");
  ::kill(-n.pid, SIGKILL);
  ::kill(n.pid, SIGKILL);
  // Tells OnDeath to give the watchdog as the reason.
  n.watchdog_fired = true;
  // Keeps Watch from firing again in the passes before the death is reaped.
  n.stop = StopStep::kKilling;
  n.stop_started_ms = now;
  n.stop_deadline_ms = now + 5000;
}

// Does everything that depends on time, for each node in turn: reload changes, due restarts, the
// steps of a stop, the watchdog. The --once verdict and the redraw follow. Anything timed that is
// added here needs its time in NextWakeMs as well, or it may run up to a second late.
void Supervisor::Tick() {
  const uint64_t now = clock_.MonotonicMs();
  for (Node& n : nodes_) {
    if (!stopping_ && (n.retiring || n.next_config) && n.stop == StopStep::kNone) {
      // While a call is on, nothing is done and the change stays pending; each later pass looks
      // again.
      if (n.pid > 0 && !n.in_call) {
        Log(n, n.retiring ? "vlman: no longer in VL_CFG.INI and idle; stopping it"
                          : "vlman: its section changed and it is idle; restarting it");
        StopNode(n, n.retiring ? After::kRemove : After::kRestartNow);
      } else if (n.pid <= 0 && n.retiring) {
        n.remove = true;
        n.restart_at_ms.reset();
        Log(n, "vlman: no longer in VL_CFG.INI");
      } else if (n.pid <= 0) {
        // A node without a process just takes the new section. It isn't started for that: a
        // pending restart still comes at its time, and a held node stays held.
        n.config = std::move(*n.next_config);
        n.next_config.reset();
      }
    }
    // Cleared before Start, which may set a new time itself when the fork fails.
    if (!stopping_ && n.restart_at_ms && now >= *n.restart_at_ms) {
      n.restart_at_ms.reset();
      ++n.restarts;
      Log(n, "vlman: restarting the node (restart " + std::to_string(n.restarts) + ")");
      Start(n);
    }
    if (n.pid > 0 && n.stop == StopStep::kAsking) {
      if (now >= n.stop_deadline_ms) {
        Escalate(n, StopStep::kTerminating);
      } else if (now >= n.next_resend_ms) {
        // A stop may have been dropped on a full queue; asking again does no harm.
        SendStop(n);
        n.next_resend_ms = now + 1000;
      }
    } else if (n.pid > 0 && n.stop == StopStep::kTerminating && now >= n.stop_deadline_ms) {
      Escalate(n, StopStep::kKilling);
    }
    if (!stopping_) Watch(n, now);
  }
  if (!stopping_ && options_.once && !once_printed_) {
    // A node without a process counts as settled, so one that can't run doesn't cost the full
    // wait.
    const bool settled = std::all_of(nodes_.begin(), nodes_.end(),
                                     [](const Node& n) { return n.beat_seen || n.pid <= 0; });
    if (settled || now >= once_deadline_ms_) {
      for (const Node& n : nodes_) {
        if (n.beat_seen) continue;
        once_ok_ = false;
        std::fprintf(stderr, "vlman: node %u (%s) sent no heartbeat\n",
                     static_cast<unsigned>(n.config.number), n.config.section.c_str());
      }
      // Drawn before the stop begins, so the table shows the nodes as they were judged.
      Draw(false, {});
      once_printed_ = true;
      BeginStop();
    }
  }
  if (!options_.once && !lines_ && now >= next_draw_ms_) {
    const auto running =
        std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid > 0; });
    std::string footer = stopping_
                             ? "Stopping: " + std::to_string(running) + " node(s) still running.\n"
                             : "Ctrl-C stops every node.\n";
    if (!notice_.empty()) footer = ForTerminal(notice_) + "\n" + footer;
    Draw(true, footer);
    next_draw_ms_ = now + options_.timing.refresh_ms;
  }
}

// An entry goes only when its process is gone, since Reap needs it to recognise the pid. Run calls
// this last in a pass, when no other step is walking the list.
void Supervisor::Prune() {
  nodes_.remove_if([](const Node& n) { return n.remove && n.pid <= 0; });
}

// The earliest moment at which Tick or Run has something to do, at most a second away.
uint64_t Supervisor::NextWakeMs() const {
  const uint64_t now = clock_.MonotonicMs();
  uint64_t wake = now + 1000;
  if (!options_.once && !lines_) wake = std::min(wake, next_draw_ms_);
  for (const Node& n : nodes_) {
    if (n.restart_at_ms) wake = std::min(wake, *n.restart_at_ms);
    if (n.pid > 0 && n.stop != StopStep::kNone) wake = std::min(wake, n.stop_deadline_ms);
    if (n.pid > 0 && n.stop == StopStep::kAsking) wake = std::min(wake, n.next_resend_ms);
    if (n.pid > 0 && n.stop == StopStep::kNone && watchdog_ms_ > 0) {
      wake = std::min(wake, n.last_beat_ms.value_or(n.started_ms) + watchdog_ms_);
    }
  }
  if (options_.once && !once_printed_) wake = std::min(wake, once_deadline_ms_);
  // A time already past becomes now, which Run turns into a poll that doesn't wait.
  return std::max(wake, now);
}

std::vector<NodeView> Supervisor::Views() const {
  const uint64_t now = clock_.MonotonicMs();
  std::vector<NodeView> rows;
  for (const Node& n : nodes_) {
    if (n.remove && n.pid <= 0) continue;
    NodeView v;
    v.number = n.config.number;
    v.section = n.config.section;
    v.pid = n.pid;
    v.status = n.status;
    if (n.restart_at_ms) {
      const uint64_t left = *n.restart_at_ms > now ? *n.restart_at_ms - now : 0;
      // Rounded up to whole seconds, so the countdown doesn't run ahead: with 2300 ms left, 3299 /
      // 1000 * 1000 = 3000 shows "3 s". Under a second it says "<1 s".
      v.status = "died (" + n.ended + "), restart in " +
                 (left < 1000 ? std::string("<1 s") : Seconds((left + 999) / 1000 * 1000));
    } else if (n.held) {
      v.status =
          std::string(n.status == "configuration error" ? "configuration error" : "stopped") +
          " (vlman start " + std::to_string(n.config.number) + ")";
    } else if (n.pid > 0 && n.retiring) {
      v.status = "removed, stops after its call: " + n.status;
    }
    v.cells = n.cells;
    v.last_log = n.last_log;
    // A beat from a process that has ended isn't shown as an age.
    if (n.last_beat_ms && n.pid > 0) v.beat_age_ms = now - *n.last_beat_ms;
    v.restarts = n.restarts;
    rows.push_back(std::move(v));
  }
  return rows;
}

std::string Supervisor::StatusText(bool json, std::size_t width) const {
  if (json) return RenderJson(Views(), options_.home, mgr_hex_, static_cast<int>(::getpid()));
  const platform::LocalTime t = clock_.Now();
  char when[16];
  std::snprintf(when, sizeof when, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return ForTerminal(Cut("vlman  " + std::string(when) + "  home " + options_.home + "  manager " +
                             mgr_hex_ + "  pid " + std::to_string(::getpid()),
                         width)) +
         "\n" + RenderTable(Views(), width);
}

// Draws the table once, or as a live screen with heading and footer. The width comes from the
// terminal, or is 132 when there is none to ask.
void Supervisor::Draw(bool live, const std::string& footer) {
  std::size_t width = 132;
  winsize ws{};
  if (::isatty(::fileno(out_)) && ::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
  }
  std::string text;
  if (live) {
    // Moves the cursor to the top left and clears the screen.
    if (ansi_) text += "\x1b[H\x1b[2J";
    const platform::LocalTime t = clock_.Now();
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    text += ForTerminal(Cut(
                "vlman  " + std::string(when) + "  home " + options_.home + "  manager " + mgr_hex_,
                width)) +
            "\n\n";
  }
  text += RenderTable(Views(), width);
  if (live) text += "\n" + footer;
  if (live && !ansi_) text += "\n";  // plain redraws are told apart by a blank line
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

// ---- the control socket ----

void Supervisor::ServeControl() {
  // Handle is reached only from here, so a waiter exists only when there is a control socket;
  // CheckWaiters and Run rely on that when they reply without testing the pointer.
  if (!control_) return;
  for (const ControlServer::Request& r : control_->Service(clock_.MonotonicMs())) Handle(r);
}

// Reads the configuration again and marks the differences. New nodes start at once; removals and
// section changes are only noted on the node, and Tick carries them out between calls. *ok stays
// false when nothing was applied.
std::string Supervisor::Reload(bool* ok) {
  *ok = false;
  NodeList list = FindNodes(options_.home);
  if (!list.cfg_found) return "no VL_CFG.INI in " + options_.home + "; nothing changed";
  std::vector<NodeConfig> wanted;
  std::vector<std::string> not_mine;
  if (options_.nodes.empty()) {
    // In a home split between machines, this machine's own sections only.
    wanted = NodesOfMachine(list.nodes, options_.machine, &not_mine);
  } else {
    // Started for some nodes only: those stay the ones managed.
    for (const NodeConfig& c : list.nodes) {
      for (const std::string& name : options_.nodes) {
        // Only whether there is a match is used, because the one-element list is gone after the
        // test. The break takes a node once even if two names fit it.
        if (FindNode({c}, name)) {
          wanted.push_back(c);
          break;
        }
      }
    }
  }
  std::string text;
  for (const std::string& w : list.warnings) text += "warning: " + w + "\n";
  for (const std::string& w : not_mine) text += "warning: " + w + "\n";
  // Without this, a file that lists no usable section would retire every running node.
  if (wanted.empty())
    return text + "no node sections (with CONNECTMODE=) to manage; nothing changed";
  *ok = true;
  if (list.watchdog_ms != watchdog_ms_) {
    // Applies to the running nodes from the next Tick, without a restart.
    watchdog_ms_ = list.watchdog_ms;
    text += "watchdog: " + (watchdog_ms_ ? Seconds(watchdog_ms_) : std::string("off")) + "\n";
  }
  std::vector<std::string> started, removed, changed;
  for (Node& n : nodes_) {
    // A number that comes back while its old entry awaits removal gets a new entry in the second
    // loop.
    if (n.remove) continue;
    const auto hit = std::find_if(wanted.begin(), wanted.end(),
                                  [&](const NodeConfig& c) { return c.number == n.config.number; });
    if (hit == wanted.end()) {
      // A second reload during the same call doesn't log or list the node again.
      if (!n.retiring) {
        n.retiring = true;
        n.next_config.reset();
        Log(n, "vlman: reload: no longer in VL_CFG.INI; stops once its call has ended");
        removed.push_back(std::to_string(n.config.number));
      }
    } else if (hit->section != n.config.section) {
      n.retiring = false;
      n.next_config = *hit;
      Log(n, "vlman: reload: now section [" + hit->section + "]; restarts once its call has ended");
      changed.push_back(std::to_string(n.config.number));
    } else if (n.retiring || n.next_config) {
      n.retiring = false;  // back in the file as it was: nothing to do after all
      n.next_config.reset();
    }
  }
  for (const NodeConfig& c : wanted) {
    // Also true for a number added earlier in this loop, so a number listed twice starts only
    // once.
    if (FindNumber(c.number)) continue;
    Node& n = nodes_.emplace_back(c, options_.timing);
    Log(n, "vlman: reload: new in VL_CFG.INI");
    Start(n);
    started.push_back(std::to_string(c.number));
  }
  const auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  if (!started.empty()) text += "started node(s) " + join(started) + "\n";
  if (!removed.empty()) text += "node(s) " + join(removed) + " stop once their call has ended\n";
  if (!changed.empty()) text += "node(s) " + join(changed) + " restart once their call has ended\n";
  if (started.empty() && removed.empty() && changed.empty()) text += "no node changed\n";
  // The last newline is cut off for the notice. The text has at least one line by now, as "no node
  // changed" fills in when nothing else did.
  Say("reload: " + std::string(text.substr(0, text.size() - 1)));
  return text;
}

// A request is a verb, optionally followed by a space and an argument: "stop 3" gives "stop" and
// "3". It is either answered here or put in waiters_ until the process concerned has ended, so the
// loop isn't blocked by a slow stop.
void Supervisor::Handle(const ControlServer::Request& r) {
  const std::size_t space = r.line.find(' ');
  const std::string verb = r.line.substr(0, space);
  const std::string arg = space == std::string::npos ? std::string() : r.line.substr(space + 1);
  const auto reply = [&](bool ok, const std::string& text) { control_->Reply(r.id, ok, text); };
  const uint64_t now = clock_.MonotonicMs();
  // The two waits of a stop plus 10 seconds, which is more than the 5 that Escalate allows after
  // SIGKILL.
  const uint64_t wait_limit = options_.timing.stop_wait_ms + options_.timing.kill_wait_ms + 10000;

  if (verb == "home") return reply(true, options_.home);
  if (verb == "status") {
    if (arg == "json") return reply(true, StatusText(true, 0));
    // A missing width, or one that isn't a number, comes out as 0 and becomes 1000.
    const auto w = arg.empty() ? 0 : std::strtoul(arg.c_str(), nullptr, 10);
    return reply(true, StatusText(false, w > 0 ? w : 1000));
  }
  // Below the home and status requests, so those two are still answered during the stop.
  if (stopping_) {
    if (verb == "stop" && arg.empty()) {
      // Node 0 stands for all nodes. Such a waiter has no deadline and is answered at the end of
      // Run.
      waiters_.push_back({r.id, Command::kStop, 0, 0, 0});
      return;
    }
    return reply(false, "vlman is stopping every node");
  }
  if (verb == "reload") {
    bool ok = false;
    const std::string text = Reload(&ok);
    return reply(ok, text);
  }
  if (verb == "stop" && arg.empty()) {
    BeginStop();
    waiters_.push_back({r.id, Command::kStop, 0, 0, 0});
    return;
  }
  if (verb != "stop" && verb != "start" && verb != "restart") {
    return reply(false, "unknown request '" + ForTerminal(verb) + "'");
  }
  Node* n = Find(arg);
  if (!n) return reply(false, "no node " + ForTerminal(arg) + " is managed here");
  const std::string name = Name(*n);
  if (n->retiring) return reply(false, name + " is no longer in VL_CFG.INI and is being removed");

  if (verb == "stop") {
    if (n->pid > 0) {
      Say(name + ": stopping (vlman stop)");
      StopNode(*n, After::kHold);
      // The pid is noted because its change is how CheckWaiters sees that this process has ended.
      waiters_.push_back({r.id, Command::kStop, n->config.number, n->pid, now + wait_limit});
      return;
    }
    if (n->held) return reply(false, name + " is not running");
    n->restart_at_ms.reset();
    // The node was waiting for a restart. Holding it makes the stop last until an operator starts
    // it.
    n->held = true;
    Log(*n, "vlman: restart cancelled (vlman stop)");
    return reply(true, name + " stopped (its restart was cancelled)");
  }
  if (verb == "start") {
    if (n->pid > 0) {
      return reply(false, name + " is already running (pid " + std::to_string(n->pid) + ")");
    }
    Say(name + ": starting (vlman start)");
    // A start by the operator forgets earlier failures, so the delays begin afresh.
    n->backoff = Backoff(options_.timing);
    Start(*n);
    // Start has already waited for the exec, so a program that can't be run is reported in this
    // reply.
    if (n->pid <= 0 || !n->exec_error.empty()) {
      return reply(false, name + " could not start: " +
                              (n->exec_error.empty() ? std::string("fork failed") : n->exec_error));
    }
    return reply(true, name + " started (pid " + std::to_string(n->pid) + ")");
  }
  // restart
  Say(name + ": restarting (vlman restart)");
  if (n->pid > 0) {
    // OnDeath starts the new process when the old one has ended, and the reply waits for that.
    StopNode(*n, After::kRestartNow);
    waiters_.push_back({r.id, Command::kRestart, n->config.number, n->pid, now + wait_limit});
    return;
  }
  ++n->restarts;
  n->backoff = Backoff(options_.timing);
  Start(*n);
  if (n->pid <= 0 || !n->exec_error.empty()) {
    return reply(false, name + " could not start: " +
                            (n->exec_error.empty() ? std::string("fork failed") : n->exec_error));
  }
  return reply(true, name + " restarted (pid " + std::to_string(n->pid) + ")");
}

// Answers the parked requests whose outcome is now known. It compares the pid noted with the
// request to the node's present one: for old pid 4711, a pid of 0 means stopped, and another
// positive pid means restarted.
void Supervisor::CheckWaiters() {
  const uint64_t now = clock_.MonotonicMs();
  for (std::size_t i = 0; i < waiters_.size();) {
    const Waiter& w = waiters_[i];
    if (w.command == Command::kStop && w.node == 0) {
      ++i;  // answered when the manager ends
      continue;
    }
    Node* n = FindNumber(w.node);
    const std::string name = "node " + std::to_string(w.node);
    std::optional<std::pair<bool, std::string>> answer;
    if (!n) {
      answer = {false, name + " is no longer managed"};
    } else if (w.command == Command::kStop && n->pid != w.old_pid) {
      answer = {true, name + " stopped"};
    } else if (w.command == Command::kRestart && n->pid > 0 && n->pid != w.old_pid) {
      answer = {true, name + " restarted (pid " + std::to_string(n->pid) + ")"};
    } else if (w.command == Command::kRestart && n->pid <= 0 && !n->restart_at_ms) {
      answer = {false, name + " stopped but did not start again"};
    } else if (now >= w.deadline_ms) {
      answer = {false, name + " has not ended yet; see " + LogPath(*n, ".LOG")};
    }
    if (answer) {
      // Replied before the erase, which would leave the reference w pointing at another entry. The
      // index stays put, as the next waiter has moved into this place.
      control_->Reply(w.request, answer->first, answer->second);
      waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Starts the nodes and runs the loop until the stop is complete. The signals are blocked and
// opened as a descriptor before the first node starts, so no early death or Ctrl-C is missed.
int Supervisor::Run() {
  sigset_t mask;
  sigemptyset(&mask);
  // SIGCHLD is watched only to wake the poll; Reap does the collecting.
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
  {
    std::string list;
    for (const Node& n : nodes_) {
      list += (list.empty() ? "" : ", ") + std::to_string(n.config.number) + " [" +
              n.config.section + "]";
    }
    Say("managing " + options_.home + " with " + options_.velor + ": node(s) " + list +
        "; manager " + mgr_hex_ + "; watchdog " +
        (watchdog_ms_ ? Seconds(watchdog_ms_) : std::string("off")));
  }
  for (Node& n : nodes_) Start(n);

  for (;;) {
    // Reports first, then deaths: what a node said before it ended is already queued.
    while (auto m = channel_.Receive()) OnMessage(*m);
    Reap();
    ServeControl();
    Tick();
    // After Tick, so restarts made in this pass are answered at once, and before Prune drops
    // finished entries.
    CheckWaiters();
    Prune();
    if (stopping_ && !AnyRunning()) break;
    const uint64_t now = clock_.MonotonicMs();
    // The other way out: each node has either ended or outlasted its wait after SIGKILL.
    if (stopping_ && std::all_of(nodes_.begin(), nodes_.end(), [&](const Node& n) {
          return n.pid <= 0 || (n.stop == StopStep::kKilling && now >= n.stop_deadline_ms);
        })) {
      break;  // what even SIGKILL did not end within its wait is left
    }

    const uint64_t wake = NextWakeMs();
    // An overdue time gives 0, so poll returns at once; otherwise it sleeps until the next event,
    // a second at most.
    const int timeout = wake > now ? static_cast<int>(std::min<uint64_t>(wake - now, 1000)) : 0;
    std::vector<pollfd> fds = {{channel_.Fd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    if (control_) control_->AddPollFds(&fds);
    ::poll(fds.data(), fds.size(), timeout);
    signalfd_siginfo info{};
    // The descriptor doesn't block, so this empties it and ends when nothing is left. Each stop
    // signal read counts as one request, and the second one escalates.
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const auto sig = static_cast<int>(info.ssi_signo);
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) OnStopSignal();
    }
  }
  while (auto m = channel_.Receive()) OnMessage(*m);
  Reap();
  Say("all nodes stopped");
  if (!options_.once && !lines_) {
    next_draw_ms_ = 0;
    Draw(true, "All nodes stopped.\n");
  }
  // The loop is over, so every request still parked gets its answer here. A whole stop succeeded;
  // a wait for a single node did not come to its end.
  for (const Waiter& w : waiters_) {
    if (w.command == Command::kStop && w.node == 0) {
      control_->Reply(w.request, true, "every node stopped; vlman has ended");
    } else {
      control_->Reply(w.request, false, "vlman has ended");
    }
  }
  waiters_.clear();
  ::close(signal_fd_);
  signal_fd_ = -1;
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  // Only --once can give 1 here: when a node sent no heartbeat, or when a signal ended the run
  // before the table was printed.
  return options_.once && !(once_printed_ && once_ok_) ? 1 : 0;
}

}  // namespace tess::vlman
