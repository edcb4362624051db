// velor: the host, one process per node.
//
//   velor <node>=<SECTION> <any>=<manager id, hex> [CFG=<home directory>]
//
// Start-up loads the configuration, reads the node's section, builds the link (a serial link on
// the node's line, or a network link on its spool root), installs the master cell and queues the
// first answering cell; then the 165 ms heartbeat runs until the manager's code 0, SIGTERM or
// SIGINT. A run-time error ends the process with a non-zero code and an ERROR.LOG line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "link/net_link.h"
#include "link/serial_link.h"
#include "node/event_loop.h"
#include "node/exit_log.h"
#include "node/node_context.h"
#include "node/node_lock.h"
#include "node/session_cells.h"
#include "platform/com_port.h"
#include "platform/console.h"
#include "platform/manager_channel.h"
#include "platform/process.h"
#include "transfers/extension_cell.h"

namespace tess {
namespace {

// Reports go to the manager's channel, with the node number in every record. The heartbeat
// reports "Beat" on every beat; the channel passes one a second to the manager (which needs a
// sign of life, not six a second) and every other report at once, in order.
class ChannelSink final : public ManagerSink {
 public:
  ChannelSink(platform::ManagerChannel* channel, uint32_t manager, uint16_t node, bool enabled)
      : channel_(channel), manager_(manager), node_(node), enabled_(enabled) {
    if (channel_) channel_->SpaceBeats(true);
  }
  void Send(ReportCode code, std::string_view text) override {
    if (!channel_ || !enabled_) return;
    platform::ManagerMessage m;
    m.code = Wire(code);
    m.node = node_;
    m.text = std::string(text.substr(0, platform::kManagerTextWidth));
    channel_->SendInOrder(manager_, m);
  }

 private:
  platform::ManagerChannel* channel_;
  uint32_t manager_;
  uint16_t node_;
  bool enabled_;
};

// The last reports (the count, "Node is Offline") may wait behind a busy manager's full queue.
void FlushReports(platform::ManagerChannel* channel) {
  for (int i = 0; channel && channel->Pending() > 0 && i < 100; ++i) {
    channel->Flush();
    if (channel->Pending() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A node that cannot start says why: on its console (after the "IO ERROR" lines of a line that
// failed) and to the manager as its last log line. It then ends as a run-time error does.
class StartError final : public std::runtime_error {
 public:
  StartError(const std::string& why, int code) : std::runtime_error(why), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void CannotStart(NodeContext& node, const std::string& why,
                              int code = kExitUnhandled) {
  node.cells.console.Line(why);
  node.Report(ReportCode::kLog, why);
  throw StartError(why, code);
}

// Extension libraries run from VLLAUNCHDIR: if uploads land there too, a caller could upload a
// library and start it. Such a node does not start. Private copies a node left behind when it
// died are removed.
void CheckExtensionDirs(NodeContext& node) {
  const std::string launch = node.config.VL_GetDir("VLLAUNCHDIR");
  const std::string uploads = node.config.VL_GetDir("NewFilesDIR");
  if (SameDirectory(launch, uploads)) {
    CannotStart(node,
                "configuration error: VLLAUNCHDIR " + launch +
                    " is the upload directory "
                    "NewFilesDIR; extension libraries would run what callers upload",
                kExitConfigError);
  }
  const int stale = RemoveStaleExtensionCopies(
      NodeTempDirOf(node.config.VL_GetDir("TEMPDIR"), node.args.NodeNum));
  if (stale > 0) {
    node.cells.console.Line(std::to_string(stale) + " extension copies of an earlier run removed");
  }
}

std::string& HomeForErrors() {
  static std::string home;
  return home;
}
uint16_t& NodeForErrors() {
  static uint16_t node = 0;
  return node;
}

constexpr const char* kUsage =
    "usage: velor NODE=SECTION MGR=ID [CFG=HOME]\n"
    "\n"
    "Runs one node: NODE is its number and SECTION its section of HOME/VL_CFG.INI (NODE1 for\n"
    "[NODE1]); ID is the manager's channel id in hexadecimal (the key before its \"=\" is not\n"
    "read; without this argument the node sends no reports); HOME is the directory of\n"
    "VL_DIRS.INI and VL_CFG.INI (the program's own directory by default). vlman starts its\n"
    "nodes this way; a node runs until the manager stops it, SIGTERM or SIGINT.\n"
    "\n"
    "  velor 1=NODE1 CFG=/srv/tessaline\n"
    "\n"
    "Exit: 0 when stopped; otherwise 2 for a bad command line, 3 when the node already runs,\n"
    "4 for a configuration the node must not run with (VLLAUNCHDIR = NewFilesDIR),\n"
    "another code for a run-time error (see ERROR.LOG in the home).\n";

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  if (std::find_if(args.begin(), args.end(),
                   [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const auto parsed = ParseNodeArgs(args);
  if (!parsed) {
    std::fprintf(stderr, "Error: Invalid Command Line!\n");
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::SystemClock clock;
  // The console goes to LOGS/NODEn.CON under vlman: every line carries its time.
  platform::StderrConsole console("velor " + std::to_string(parsed->NodeNum), &clock);
  NodeForErrors() = parsed->NodeNum;
  uint32_t own_id = 0;
  std::unique_ptr<platform::ManagerChannel> channel = platform::ManagerChannel::BindFree(&own_id);
  if (!channel) console.Line("No manager channel: reports are dropped");
  ChannelSink sink(channel.get(), parsed->TalkTo, parsed->NodeNum, parsed->has_manager);

  platform::LineFactory lines(clock);  // its listeners outlive every port made from it
  NodeContext node(clock, console, sink);
  node.args = *parsed;
  const std::string home = node.config.InitHome(argc, argv);
  HomeForErrors() = home;
  node.cells.SetHome(home);
  std::string busy;
  const std::unique_ptr<NodeLock> node_lock = NodeLock::Take(home, parsed->NodeNum, &busy);
  if (!node_lock) {
    console.Line(busy);
    node.Report(ReportCode::kLog, busy);
    node.Report(ReportCode::kStatus, "Node is Offline");
    FlushReports(channel.get());
    return kExitNodeBusy;
  }
  InstallCrashHandlers(home, parsed->NodeNum);
  node.config.Load_VL_INI();
  node.Report(ReportCode::kStatus, "Loading");

  // From here on a run-time error still reports, and leaves its ERROR.LOG line.
  int code = 0;
  std::string what;
  try {
    {
      if (!node.config.CfgFile()) CannotStart(node, "cannot read " + home + "VL_CFG.INI");
      if (!VlConfig::INI_HasSection(node.config.CfgFile(), parsed->Section)) {
        CannotStart(node, "no section " + parsed->Section + " in VL_CFG.INI");
      }
      ScopedRamFile section =
          node.config.INI_ExtractSection(node.config.CfgFile(), parsed->Section);
      if (section) node.settings = ParseNodeSection(*section.get());
    }
    if (node.settings.NetMode) {
      node.spool_root = WithSlash(node.config.ResolvePath(node.settings.NetPath));
      std::string why;
      const SpoolAccess access = SpoolAccess::ForGroup(node.settings.NetGroup, &why);
      if (!why.empty()) console.Line(why);
      node.SetLinkMaker([access](NodeContext& n) -> std::unique_ptr<PSyncObj> {
        auto link = std::make_unique<P_NetObj>(n.cells, true, n.spool_root, access);
        link->SetStartWait(static_cast<uint32_t>(std::max(0, n.settings.StartWait)));
        link->SetIdleLimit(static_cast<uint32_t>(std::max(0, n.settings.IdleLimit)));
        return link;
      });
    } else {
      platform::ModemSettings modem;
      modem.connect_text = node.settings.ConnectText;
      const std::string line = platform::NodeLine(node.settings.Line, node.settings.Port);
      std::string why;
      node.SetPort(lines.make(line, modem, &why));
      if (!node.Port()) {
        console.Line("IO ERROR");
        console.Line("Com=" + line);
        console.Line("Baud=" + std::to_string(node.settings.Speed));
        CannotStart(node, why);
      }
      node.SetLinkMaker([](NodeContext& n) -> std::unique_ptr<PSyncObj> {
        // The link opens its line as it is made, and shows "IO ERROR" when it cannot.
        auto link =
            std::make_unique<NewTrans>(n.cells, *n.Port(), n.settings.Port, n.settings.Speed);
        if (!link->Opened()) {
          const std::string& cause = n.Port()->openError();
          CannotStart(n, cause.empty() ? "cannot open the line " + n.Port()->name() : cause);
        }
        return link;
      });
    }

    CheckExtensionDirs(node);
    RegisterSessionCells(node);
    node.Start();
    node.Report(ReportCode::kSocket, Hex4(own_id));

    EventLoop loop(clock);
    EventLoop::InstallStopSignals();
    loop.SetTimer(NodeContext::kHeartbeatMs, [&] { node.TimerCallBack(); });
    loop.OnStopSignal([&] { node.StopRequest(); });
    // Between heartbeats the line drives its own passes.
    loop.WatchLine(
        [&] {
          const PSyncObj::LineWait w = node.LineWait();
          return EventLoop::LineWait{w.fd, w.within_ms};
        },
        [&] { node.LinePass(); });
    if (channel) {
      loop.WatchFd(channel->Fd(), [&] {
        while (auto m = channel->Receive()) {
          if (m->code == Wire(ReportCode::kStop))
            node.StopRequest();  // every other code is ignored
        }
      });
    }
    loop.Run([&] { return node.QuitPosted(); });

    node.ShutDown();
    node.ExitReports(false);
    FlushReports(channel.get());
    return 0;
  } catch (const StartError& e) {
    code = e.code();  // its reason is on the console and with the manager already
  } catch (const std::bad_alloc&) {
    console.Line("Out of memory");
    code = kExitOutOfMemory;
    what = "out of memory";
  } catch (const std::exception& e) {
    console.Line(std::string("Run-time error: ") + e.what());
    code = kExitUnhandled;
    what = e.what();
  }
  node.ErrorEnd(what);
  AppendErrorLog(home, code, 0, parsed->NodeNum, what);
  node.ExitReports(true);
  FlushReports(channel.get());
  return code;
}

}  // namespace
}  // namespace tess

int main(int argc, char** argv) {
  std::set_terminate([] {
    tess::AppendErrorLog(tess::HomeForErrors(), tess::kExitUnhandled, 0, tess::NodeForErrors(),
                         "unhandled exception");
    std::_Exit(tess::kExitUnhandled);
  });
  try {
    return tess::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    tess::AppendErrorLog(tess::HomeForErrors(), tess::kExitOutOfMemory, 0, tess::NodeForErrors(),
                         "out of memory");
    std::fprintf(stderr, "velor: out of memory\n");
    return tess::kExitOutOfMemory;
  } catch (const std::exception& e) {
    tess::AppendErrorLog(tess::HomeForErrors(), tess::kExitUnhandled, 0, tess::NodeForErrors(),
                         e.what());
    std::fprintf(stderr, "velor: %s\n", e.what());
    return tess::kExitUnhandled;
  }
}
