// vlman, the node manager: starts one velor per configured node, shows their reports, restarts
// the ones that die or stop beating and stops them all on Ctrl-C, SIGTERM or `vlman stop`; the
// same program, given a command, asks the vlman that runs for a home. See --help.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/manager_channel.h"
#include "platform/process.h"
#include "tools/vlman_control.h"
#include "tools/vlman_core.h"
#include "tools/vlman_home.h"
#include "tools/vlman_share.h"
#include "tools/vlman_supervisor.h"

namespace {

using namespace tess;

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vlman: %s\n", why.c_str());
  return code;
}

std::string Request(const vlman::Options& o) {
  std::string r = vlman::CommandName(o.command);
  if (o.command == vlman::Command::kStatus) {
    if (o.json) return r + " json";
    winsize ws{};
    if (::isatty(1) && ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      return r + " " + std::to_string(ws.ws_col);
    }
    return r;
  }
  return o.target.empty() ? r : r + " " + o.target;
}

// A command for the running vlman of o.home. Without --home, and when none runs for the
// default home, the only vlman of this user is meant (the demo's, typically).
int RunCommand(const vlman::Options& o) {
  std::string path = vlman::ControlSocketPath(o.home);
  if (path.empty()) return Fail(1, "the runtime directory is missing or open to other users");
  const std::string request = Request(o);
  // A stop or restart answers once the node has ended, which may take the stop's full waits.
  const bool slow = o.command == vlman::Command::kStop || o.command == vlman::Command::kRestart;
  const int timeout_ms = slow ? 120000 : 10000;
  vlman::ControlReply reply = vlman::CallControl(path, request, timeout_ms);
  if (!reply.reached && !o.home_given) {
    const auto running = vlman::RunningManagers();
    if (running.size() == 1) {
      path = running[0].path;
      reply = vlman::CallControl(path, request, timeout_ms);
    } else if (running.size() > 1) {
      std::string homes;
      for (const auto& m : running) homes += "\n  " + m.home;
      return Fail(1, "no vlman runs for " + o.home + "; name one of these with --home:" + homes);
    }
  }
  if (!reply.reached) {
    return Fail(1,
                "no vlman runs for " + o.home + " (start one with: vlman --home " + o.home + ")");
  }
  if (!reply.ok) {
    std::fputs(("vlman: " + reply.text).c_str(), stderr);
    if (!reply.text.empty() && reply.text.back() != '\n') std::fputc('\n', stderr);
    return 1;
  }
  std::fputs(reply.text.c_str(), stdout);
  if (o.command == vlman::Command::kStop && o.target.empty()) {
    // The manager answers just before it ends: wait until it is gone, so that whatever runs
    // next finds the home free.
    for (int i = 0; i < 500 && vlman::CallControl(path, "home", 1000).reached; ++i) {
      timespec ts{0, 10000000};
      ::nanosleep(&ts, nullptr);
    }
  }
  return 0;
}

int CheckShareCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail(2, "usage: vlman check-share DIR");
  std::printf(
      "check-share: waiting in %s for the other side (run vlman check-share on the\n"
      "other machine, or in another shell, against the same directory)\n",
      args[1].c_str());
  std::fflush(stdout);
  vlman::ShareFiles files;
  const vlman::ShareReport rep = vlman::CheckShare(args[1], files);
  std::printf("check-share: this is side %c\n%s", rep.side ? rep.side : '?', rep.Text().c_str());
  return rep.AllHold() ? 0 : 1;
}

int Main(int argc, char** argv) {
  if (const auto args = platform::Arguments(argc, argv); !args.empty() && args[0] == "check-share")
    return CheckShareCommand(args);
  const vlman::ParseResult parsed =
      vlman::ParseArgs(platform::Arguments(argc, argv), platform::ProgramDir());
  if (!parsed.options) {
    std::fprintf(stderr, "vlman: %s\nTry 'vlman --help'.\n", parsed.error.c_str());
    return 2;
  }
  vlman::Options o = *parsed.options;
  if (o.help) {
    std::fputs(vlman::UsageText().c_str(), stdout);
    return 0;
  }
  if (o.command != vlman::Command::kNone) return RunCommand(o);

  const vlman::NodeList list = vlman::FindNodes(o.home);
  if (!list.cfg_found) return Fail(1, "no VL_CFG.INI in " + o.home);
  for (const std::string& w : list.warnings) std::fprintf(stderr, "vlman: %s\n", w.c_str());
  std::string error;
  auto nodes = vlman::SelectNodes(list.nodes, o.nodes, &error);
  if (!nodes) return Fail(2, error);
  // A home split between machines: this machine's own nodes only, unless named.
  std::string machine = o.machine;
  if (machine.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) machine = host;
  }
  if (o.nodes.empty()) {
    std::vector<std::string> skipped;
    *nodes = vlman::NodesOfMachine(*nodes, machine, &skipped);
    for (const std::string& w : skipped) std::fprintf(stderr, "vlman: %s\n", w.c_str());
    if (nodes->empty() && !list.nodes.empty())
      return Fail(1, "no node section has MACHINE=" + machine);
  }
  o.machine = machine;  // a reload keeps to the same machine's nodes
  if (nodes->empty()) return Fail(1, "no node sections (with CONNECTMODE=) in VL_CFG.INI");
  // A home whose directory table cannot be read: --once, which scripts trust, fails on it.
  if (const std::string why = vlman::HomeProblem(o.home); !why.empty()) {
    if (o.once) return Fail(1, why);
    std::fprintf(stderr, "vlman: %s\n", why.c_str());
  }
  if (o.velor.empty()) {
    std::vector<std::string> tried;
    o.velor = vlman::FindVelor(platform::ProgramDir(), std::getenv("PATH"), &tried);
    if (o.velor.empty()) {
      std::string where;
      for (const std::string& t : tried) where += "\n  " + t;
      return Fail(1, "no velor found (name it with --velor); looked at:" + where);
    }
  } else if (::access(o.velor.c_str(), X_OK) != 0) {
    return Fail(1, "cannot run " + o.velor + ": " + std::strerror(errno) + " (see --velor)");
  }

  // One manager per home: two would start every node twice.
  const std::string logs = o.home + "LOGS";
  if (::mkdir(logs.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(1, "cannot create " + logs + ": " + std::strerror(errno));
  }
  const std::string lock_path = logs + "/" + vlman::ManagerLockName(list.nodes, machine);
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return Fail(1, "cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return Fail(1, "another vlman already manages " + o.home);
  }

  uint32_t id = 0;
  auto channel = platform::ManagerChannel::BindFree(&id);
  if (!channel) {
    ::close(lock);
    const std::string dir = platform::ManagerRuntimeDir();
    return Fail(1, dir.empty() ? "the runtime directory is missing or open to other users"
                               : "cannot open a manager socket in " + dir);
  }
  // Holding the home's lock, a control socket under its name is one a dead manager left.
  std::unique_ptr<vlman::ControlServer> control;
  if (!o.once) {
    control = vlman::ControlServer::Bind(vlman::ControlSocketPath(o.home), &error);
    if (!control) {
      channel.reset();
      ::close(lock);
      return Fail(1, error);
    }
  }
  platform::SystemClock clock;
  vlman::Supervisor supervisor(o, list, *nodes, *channel, control.get(), clock, stdout);
  const int rc = supervisor.Run();
  control.reset();
  channel.reset();
  ::close(lock);
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
