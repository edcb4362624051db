// The node: arguments, section parsing, the heartbeat, stop requests, Recycle and ShutDown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "link/net_link.h"
#include "node/event_loop.h"
#include "node/node_context.h"
#include "node/node_services.h"
#include "node/node_settings.h"
#include "tests/support/fakes.h"
#include "tests/support/spool_peer.h"

namespace tess {
namespace {

using ::testing::ElementsAre;

class FakeManager final : public ManagerSink {
 public:
  void Send(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.push_back(std::to_string(code) + " " + std::string(text));
  }
  std::vector<std::string> Without(int code) const {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(code) + " ";
    for (const auto& r : reports) {
      if (r.rfind(prefix, 0) != 0) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> reports;
};

// A link that records its runs; its stack size is set by the test.
class CountingLink final : public PSyncObj {
 public:
  CountingLink(CellContext& ctx, std::vector<std::string>* trace) : PSyncObj(ctx), trace_(trace) {}
  void Run() override {
    trace_->push_back("link");
    if (on_run) on_run();
  }
  int StackUsed() const override { return stack_used; }
  bool StackSet(int, std::string_view, std::string_view) override { return false; }
  bool StackSetFile(int, const RamFileObj*, std::string_view) override { return false; }
  int StackPtr() const override { return 0; }
  // A command that arrives over the line.
  void Arrive(const std::string& dest, const std::string& line) {
    DeliverFrame(P_ComPkt, dest, line);
  }
  int stack_used = 0;
  std::function<void()> on_run;

 private:
  std::vector<std::string>* trace_;
};

// A green cell that marks each pass of the net.
class PassMarker final : public CellProto {
 public:
  PassMarker(CellNetProt& net, std::string_view h, std::vector<std::string>* trace)
      : CellProto(net, h, "0"), trace_(trace) {
    SetUrgency(Urg_Green);
  }
  void Run() override {
    if (trace_) trace_->push_back("net");
  }

 private:
  std::vector<std::string>* trace_;
};

// A carrier the test switches.
class FakePort final : public platform::ComPort {
 public:
  bool open(int, long) override { return true; }
  void close() override {}
  std::size_t read(uint8_t*, std::size_t) override { return 0; }
  void write(const uint8_t*, std::size_t) override {}
  std::size_t outQueued() override { return 0; }
  bool carrier() override { return carrier_on; }
  void flush() override {}
  void dropDtr(int) override {}
  int childFd() override { return -1; }
  void setLent(bool) override {}
  std::string name() const override { return "fake"; }
  bool carrier_on = true;
};

TEST(NodeArgsTest, Table) {
  auto a = ParseNodeArgs({"3=NODE3", "MGR=1A2B", "cfg=/srv/home"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->NodeNum, 3);
  EXPECT_EQ(a->Section, "NODE3");
  EXPECT_EQ(a->TalkTo, 0x1A2Bu);
  EXPECT_TRUE(a->has_manager);
  EXPECT_FALSE(ParseNodeArgs({}));
  EXPECT_FALSE(ParseNodeArgs({"3"}));  // argument 1 without "="
  auto no_mgr = ParseNodeArgs({"2=NODE2", "CFG=/x/"});
  ASSERT_TRUE(no_mgr);
  EXPECT_FALSE(no_mgr->has_manager);
}

TEST(NodeSectionTest, Table) {
  test::ConsoleCapture console;
  RamFileTable ram(console);
  struct Case {
    const char* text;
    bool net;
    int32_t port;
  };
  const Case cases[] = {
      {"  PORT=2\r\nCONNECTMODE=NET\r\n", true, 2},
      {"port=2\r\nCONNECTMODE= NET\r\n", false, 0},  // lower-case key; a blank first is a modem
      {"CONNECTMODE=MODEM\r\nPORT=3\r\nSPEED=28800\r\n", false, 3},
  };
  for (const auto& c : cases) {
    RamFileObj* f = ram.RamOpenFile("S", 128, 1, 4096);
    f->RF_Write(c.text);
    const NodeSettings s = ParseNodeSection(*f);
    EXPECT_EQ(s.NetMode, c.net) << c.text;
    EXPECT_EQ(s.Port, c.port) << c.text;
    ram.RamCloseAll();
  }
  RamFileObj* f = ram.RamOpenFile("S", 128, 1, 8192);
  const std::string long_path = "/srv/" + std::string(150, 'p') + "/spool";
  f->RF_Write("MODEMINIT=" + std::string(200, 'A') + "\r\nNETPATH=" + long_path +
              "\r\nLINE= tcp:127.0.0.1:2323\r\nSPEED=14400\r\nCONNECTTEXT=CONNECT 26400/ARQ\r\n");
  const NodeSettings s = ParseNodeSection(*f);
  EXPECT_EQ(s.ModemInit.size(), 128u);
  EXPECT_EQ(s.NetPath, long_path);  // paths are never cut
  EXPECT_EQ(s.Line, "tcp:127.0.0.1:2323");
  EXPECT_EQ(s.Speed, 14400);
  EXPECT_EQ(s.ConnectText, "CONNECT 26400/ARQ");
  EXPECT_EQ(s.StartWait, 60);
  EXPECT_EQ(s.IdleLimit, 600);  // the network call's limits, when not set
  EXPECT_EQ(s.NetGroup, "");
  ram.RamCloseAll();
  f = ram.RamOpenFile("S", 128, 1, 8192);
  f->RF_Write("NETSTARTWAIT=20\r\nNETIDLE=5\r\nNETGROUP= spoolers \r\n");
  const NodeSettings net = ParseNodeSection(*f);
  EXPECT_EQ(net.StartWait, 20);
  EXPECT_EQ(net.IdleLimit, 5);
  EXPECT_EQ(net.NetGroup, "spoolers");
}

class NodeTest : public ::testing::Test {
 protected:
  NodeTest() {
    node.cells.SetHome(home.str());
    node.config.SetHome(home.str());
    home.Write("VL_CFG.INI", "AdminName=Sys Op\r\n[NODE1]\r\nCONNECTMODE=NET\r\n");
    node.config.Load_VL_INI();
    node.args.NodeNum = 1;
    // A test answering cell stands in for the answering cells of both kinds.
    for (const char* type : {"NET_CONNECT", "CALL_ANSWER"}) {
      node.cells.factory.Register(type,
                                  [this](CellNetProt& net, std::string_view h, std::string_view) {
                                    return std::make_unique<PassMarker>(net, h, &trace);
                                  });
    }
    node.SetLinkMaker([this](NodeContext& n) -> std::unique_ptr<PSyncObj> {
      ++links_made;
      auto l = std::make_unique<CountingLink>(n.cells, &trace);
      last_link = l.get();
      return l;
    });
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  FakeManager manager;
  NodeContext node{clock, console, manager};
  std::vector<std::string> trace;
  CountingLink* last_link = nullptr;
  int links_made = 0;
};

TEST_F(NodeTest, StartQueuesTheAnsweringCellAndHeartbeatsRunInOrder) {
  node.settings.NetMode = true;
  node.Start();
  EXPECT_TRUE(node.IORouted);
  EXPECT_EQ(node.SysOpName(), "Sys Op");
  node.TimerCallBack();
  // The answering cell is made in the first net pass and then takes part in every pass.
  EXPECT_THAT(trace, ElementsAre("link", "net", "link", "net", "link"));
  EXPECT_THAT(manager.reports, ElementsAre("11 Beat", "4 0000"));
  trace.clear();
  manager.reports.clear();
  node.TimerCallBack();
  EXPECT_THAT(manager.reports, ElementsAre("11 Beat", "4 0001"));  // only on a change
  manager.reports.clear();
  node.TimerCallBack();
  EXPECT_THAT(manager.reports, ElementsAre("11 Beat"));
}

TEST_F(NodeTest, ThePrinterSpoolsToPrintDirAndTheHeartbeatReapsTheCommand) {
  home.Write("VL_DIRS.INI", "PRINTDIR=PRINT\r\n");
  home.Write("VL_CFG.INI", "[NODE1]\r\nCONNECTMODE=NET\r\nPRINTCOMMAND=true\r\n");
  node.config.Load_VL_INI();
  node.settings.NetMode = true;
  node.Start();
  ASSERT_TRUE(node.Printer().PrintLines({" Tessaline mug|2 x|4.95"}));
  const std::string file = node.Spooler().LastJobFile();
  EXPECT_EQ(std::filesystem::path(file).parent_path(), home.path() / "PRINT");
  EXPECT_TRUE(std::filesystem::exists(file));
  // Bounded, in case the command hangs; each heartbeat only looks.
  for (int i = 0; i < 2000 && node.Spooler().Running() > 0; ++i) {
    node.TimerCallBack();
    if (node.Spooler().Running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(node.Spooler().Running(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));  // "true" left with 0
}

TEST_F(NodeTest, ExtraPassesWhileTheStackIsFull) {
  node.settings.NetMode = true;
  node.Start();
  node.TimerCallBack();
  trace.clear();
  last_link->stack_used = 17;
  node.TimerCallBack();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "net"), 2 + 16);
  trace.clear();
  last_link->stack_used = 16;
  node.TimerCallBack();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "net"), 2);
}

TEST_F(NodeTest, GuardsSuppressTheHeartbeat) {
  node.settings.NetMode = true;
  node.Start();
  int nested_beats = 0;
  last_link->on_run = [&] {
    const std::size_t before = manager.reports.size();
    node.TimerCallBack();  // a nested heartbeat returns at once
    nested_beats += static_cast<int>(manager.reports.size() - before);
  };
  node.TimerCallBack();
  EXPECT_EQ(nested_beats, 0);
  last_link->on_run = nullptr;
  for (bool* flag : {&node.IdleOff, &node.TimerHalt}) {
    *flag = true;
    manager.reports.clear();
    node.TimerCallBack();
    EXPECT_TRUE(manager.reports.empty());
    *flag = false;
  }
}

TEST_F(NodeTest, EndCallRequestRecyclesInTheSameHeartbeat) {
  node.settings.NetMode = true;
  node.Start();
  node.TimerCallBack();
  node.TimerCallBack();  // the count of the answering cell is reported
  last_link->on_run = [&] { node.cells.EndCall("Command stack full: the call ends"); };
  manager.reports.clear();
  trace.clear();
  node.TimerCallBack();
  EXPECT_THAT(trace, ElementsAre("link"));  // the remaining steps are skipped
  EXPECT_THAT(manager.Without(11), ElementsAre("2 Command stack full: the call ends", "6 Stop Time",
                                               "2 Session Closed"));
  EXPECT_FALSE(node.cells.call.EndRequested());
  EXPECT_EQ(links_made, 2);
}

TEST_F(NodeTest, ModemCarrierLoss) {
  node.settings.NetMode = false;
  auto port = std::make_unique<FakePort>();
  FakePort* p = port.get();
  node.SetPort(std::move(port));
  node.Start();
  p->carrier_on = false;
  node.TimerCallBack();  // answering: carrier is not watched
  EXPECT_EQ(links_made, 1);
  node.IORouted = false;  // a call is connected
  manager.reports.clear();
  node.TimerCallBack();
  EXPECT_THAT(manager.reports, ElementsAre("2 !Internal Reset", "6 Stop Time", "2 Session Closed"));
  EXPECT_TRUE(node.IORouted);
  EXPECT_EQ(links_made, 2);
}

// The console says why each call ended; the manager's reports keep their texts.
TEST_F(NodeTest, TheConsoleSaysWhyEachCallEnded) {
  node.settings.NetMode = false;
  auto port = std::make_unique<FakePort>();
  FakePort* p = port.get();
  node.SetPort(std::move(port));
  node.Start();
  node.TimerCallBack();
  struct Case {
    const char* what;
    std::function<void()> end;  // ends the connected call
    const char* console;        // the call's last console line
    const char* report;         // the manager's log line before "Stop Time", or ""
  };
  const Case cases[] = {
      {"carrier",
       [&] {
         p->carrier_on = false;
         node.TimerCallBack();
       },
       "Call ended: carrier loss (the line's carrier dropped)", "2 !Internal Reset"},
      {"halt", [&] { node.Recycle(); },
       "Call ended: hang-up by the caller (the client sent SYSTEM_HALT)", ""},
      {"passwords",
       [&] {
         node.Services().Report(ReportCode::kLog, "Too Many Wrong Passwords for \"Bob\"");
         node.Recycle();
       },
       "Call ended: wrong passwords (Too Many Wrong Passwords for \"Bob\")",
       "2 Too Many Wrong Passwords for \"Bob\""},
      {"cancelled",
       [&] {
         node.Services().Report(ReportCode::kLog, "User Logon Cancelled");
         node.Recycle();
       },
       "Call ended: hang-up by the caller (User Logon Cancelled)", "2 User Logon Cancelled"},
      {"noted",
       [&] {
         node.cells.call.NoteEnd(CallEnd::kTimeLimit, "no logon within 300 s");
         node.cells.call.NoteEnd(CallEnd::kError, "later");  // the first reason stands
         node.Recycle();
       },
       "Call ended: time limit (no logon within 300 s)", ""},
      {"error",
       [&] {
         node.cells.EndCall("Command stack full: the call ends");
         node.TimerCallBack();
       },
       "Call ended: error (Command stack full: the call ends)",
       "2 Command stack full: the call ends"},
      {"caller",
       [&] {
         SetFieldText(node.caller.user.User_ActiveData.Name, "Ann Smith");
         node.SetUserOn(true);
         node.Recycle();
       },
       "Call ended: hang-up by the caller (the client sent SYSTEM_HALT), caller \"Ann Smith\"", ""},
  };
  for (const Case& c : cases) {
    p->carrier_on = true;
    node.IORouted = false;  // a call is connected
    console.Clear();
    manager.reports.clear();
    c.end();
    ASSERT_FALSE(console.lines.empty()) << c.what;
    EXPECT_EQ(console.Count("Call ended"), 1u) << c.what;
    EXPECT_TRUE(console.Has(c.console)) << c.what << ": " << console.lines.back();
    const auto stop = std::find(manager.reports.begin(), manager.reports.end(), "6 Stop Time");
    ASSERT_NE(stop, manager.reports.end()) << c.what;
    if (*c.report) {
      ASSERT_NE(stop, manager.reports.begin()) << c.what;
      EXPECT_EQ(*(stop - 1), c.report) << c.what;
    } else {
      EXPECT_EQ(stop, manager.reports.begin()) << c.what;
    }
    EXPECT_FALSE(node.cells.call.EndNoted()) << c.what;  // nothing carries into the next call
    EXPECT_TRUE(node.IORouted) << c.what;
  }

  // The operator's stop during a call, and no line for a node stopped while it waits.
  node.IORouted = false;
  console.Clear();
  node.ShutDown();
  EXPECT_THAT(console.lines,
              ::testing::Contains("Call ended: operator stop (the node was stopped)"));
}

TEST_F(NodeTest, AStopOrAnErrorBetweenCallsLogsNoCallsEnd) {
  node.settings.NetMode = true;
  node.Start();
  node.TimerCallBack();
  node.ErrorEnd("boom");
  node.ShutDown();
  node.ErrorEnd("after");
  EXPECT_EQ(console.Count("Call ended"), 0u);
}

TEST_F(NodeTest, AnErrorDuringACallEndsItWithItsText) {
  node.settings.NetMode = true;
  node.Start();
  node.IORouted = false;
  node.ErrorEnd("the line tcp:x cannot be opened");
  EXPECT_THAT(console.lines,
              ::testing::Contains("Call ended: error (the line tcp:x cannot be opened)"));
}

TEST_F(NodeTest, StopRequests) {
  node.settings.NetMode = true;
  node.Start();
  // During a heartbeat: the heartbeat finishes, then the loop quits, and no later one runs.
  last_link->on_run = [&] {
    node.StopRequest();
    last_link->on_run = nullptr;
  };
  node.TimerCallBack();
  EXPECT_THAT(trace, ElementsAre("link", "net", "link", "net", "link"));
  EXPECT_TRUE(node.QuitPosted());
  EXPECT_TRUE(node.TimerBusy);
  EXPECT_TRUE(
      std::count(manager.reports.begin(), manager.reports.end(), "3 Node is Shutting Down"));
}

TEST_F(NodeTest, StopOutsideAHeartbeatQuitsAtOnce) {
  node.settings.NetMode = true;
  node.Start();
  node.StopRequest();
  EXPECT_TRUE(node.QuitPosted());
  trace.clear();
  node.TimerCallBack();
  EXPECT_TRUE(trace.empty());
}

TEST_F(NodeTest, RecycleLeavesOneNewAnsweringCellAndNothingOfTheCall) {
  node.settings.NetMode = true;
  node.Start();
  node.TimerCallBack();
  for (int i = 0; i < 5; ++i) {
    node.cells.CellDrv.AddCell(std::make_unique<PassMarker>(
        node.cells.CellDrv, MakeCellHandle(node.cells.handles), nullptr));
  }
  node.cells.ram.RamOpenFile("PKT0004.RES", 128, 1, 1000);
  node.cells.SendQ.AddQueue("A", 1, "", 0);
  node.cells.active.MakeCellActive("CELL0003", "FOLDER-MAIN");
  home.Write("VL_CFG.INI", "AdminName=New Op\r\n");  // an edit on disk takes effect
  manager.reports.clear();

  node.Recycle();
  EXPECT_THAT(manager.reports, ElementsAre("6 Stop Time", "2 Session Closed"));
  EXPECT_FALSE(node.UserOn());
  EXPECT_EQ(node.UserRec, -1);
  EXPECT_EQ(node.cells.CellDrv.CellsActive(), 0);
  EXPECT_EQ(node.cells.ram.GetFileHandle("PKT0004.RES"), nullptr);
  EXPECT_EQ(node.cells.ram.OpenCount(), 2u);  // only DIR.INI and CFG.INI, loaded again
  EXPECT_EQ(node.cells.SendQ.QueueOfs(), 0);
  EXPECT_FALSE(node.cells.active.IsCellActive("FOLDER-MAIN"));
  EXPECT_EQ(node.SysOpName(), "New Op");
  EXPECT_EQ(links_made, 2);
  node.cells.CellDrv.RunNet();
  EXPECT_EQ(node.cells.CellDrv.CellsActive(), 1);
  EXPECT_NE(node.cells.CellDrv.FindCell("CELL0001"), nullptr);
}

TEST_F(NodeTest, NetworkRecycleRebuildsOnTheStoredRootAndCloseFilesCountOnlyInACall) {
  node.settings.NetMode = true;
  node.spool_root = home.str() + "blinkspool/";
  std::vector<std::string> roots;
  node.SetLinkMaker([&](NodeContext& n) -> std::unique_ptr<PSyncObj> {
    roots.push_back(n.spool_root);
    auto l = std::make_unique<P_NetObj>(n.cells, true, n.spool_root);
    return l;
  });
  node.Start();
  home.Write("blinkspool/C_CLOSE", "CLOSE LINK\r\n");  // in the root: ignored
  node.TimerCallBack();
  EXPECT_TRUE(std::filesystem::exists(home.str() + "blinkspool/C_CLOSE"));
  EXPECT_EQ(roots.size(), 1u);

  auto* net = dynamic_cast<P_NetObj*>(node.Link());
  net->EnterCallDir(node.spool_root + "LINK1/");
  home.Write("blinkspool/LINK1/C_CLOSE", "");  // empty: ignored
  node.TimerCallBack();
  EXPECT_EQ(roots.size(), 1u);
  home.Write("blinkspool/LINK1/C_CLOSE", "CLOSE LINK\r\n");
  manager.reports.clear();
  node.TimerCallBack();
  EXPECT_FALSE(std::filesystem::exists(home.str() + "blinkspool/LINK1/C_CLOSE"));
  EXPECT_THAT(manager.reports, ElementsAre("2 !Internal Reset", "6 Stop Time", "2 Session Closed"));
  EXPECT_TRUE(console.Has("Call ended: hang-up by the caller (the client closed the call)"));
  EXPECT_EQ(home.Read("blinkspool/LINK1/H_CLOSE"), "CLOSE LINK\r\n");
  // The closed link waits out its 5 s on the clock; then the next link is made on the root.
  for (int beat = 0; beat < 40 && roots.size() < 2; ++beat) {
    clock.AdvanceMs(NodeContext::kHeartbeatMs);
    node.TimerCallBack();
  }
  EXPECT_THAT(roots, ElementsAre(node.spool_root, node.spool_root));
}

// A call's end on a spool node holds no heartbeat up: the last blocks and H_CLOSE are written,
// the node beats on (reporting each beat) through the close wait, and only then the next call's
// link and answering cell are made (the answering cell clears the call directory).
TEST_F(NodeTest, ACallsEndOnASpoolNodeDoesNotStopTheHeartbeat) {
  node.settings.NetMode = true;
  node.spool_root = home.str() + "spool/";
  const std::string call = node.spool_root + "LINK1/";
  node.SetLinkMaker([&](NodeContext& n) -> std::unique_ptr<PSyncObj> {
    ++links_made;
    return std::make_unique<P_NetObj>(n.cells, true, n.spool_root);
  });
  node.Start();
  node.TimerCallBack();  // the answering cell is made
  auto* net = dynamic_cast<P_NetObj*>(node.Link());
  ASSERT_NE(net, nullptr);
  net->EnterCallDir(call);
  net->SendCMD("*", "CMD=SYSTEM_HALT");  // sent by the call's last step, not yet written
  manager.reports.clear();

  const uint64_t ended_at = clock.MonotonicMs();
  node.Recycle();
  EXPECT_EQ(clock.MonotonicMs(), ended_at);  // nothing slept
  EXPECT_EQ(node.Link(), nullptr);
  EXPECT_EQ(home.Read("spool/LINK1/H_CLOSE"), "CLOSE LINK\r\n");
  test::SpoolPeer client(call);
  auto frames = client.Receive();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "CMD=SYSTEM_HALT");

  int beats = 0;
  while (node.Link() == nullptr && beats < 100) {
    clock.AdvanceMs(NodeContext::kHeartbeatMs);
    const uint64_t before = clock.MonotonicMs();
    manager.reports.clear();
    node.TimerCallBack();
    EXPECT_EQ(clock.MonotonicMs(), before) << "beat " << beats;
    EXPECT_THAT(manager.reports, ::testing::Contains("11 Beat")) << "beat " << beats;
    ++beats;
    // H_CLOSE stays for the client until the wait is over.
    if (node.Link() == nullptr) {
      EXPECT_TRUE(std::filesystem::exists(call + "H_CLOSE"));
    }
  }
  EXPECT_GE(clock.MonotonicMs() - ended_at, P_NetObj::kCloseWaitMs);
  EXPECT_LT(beats, 100);
  EXPECT_EQ(links_made, 2);
  node.TimerCallBack();  // the new answering cell is made in the next net pass
  EXPECT_EQ(node.cells.CellDrv.CellsActive(), 1);
}

// A cell that answers every command it is given.
class EchoCell final : public CellProto {
 public:
  EchoCell(CellNetProt& net, std::string_view h) : CellProto(net, h, "0") { SetUrgency(Urg_Green); }
  void Run() override {
    if (!HasMessage()) return;
    const std::string got = Inbox();
    SetMsg("");
    if (LinkPort* link = Ctx().link) link->SendCMD(Handle(), "ECHO " + got);
  }
};

// On a spool node the client's block file is noticed between heartbeats: the node's loop
// takes it, the master hands the command to its cell, the cell answers and the answer is
// written, all in line passes before any heartbeat falls due (the clock never moves here, so
// no heartbeat can run at all).
TEST_F(NodeTest, ASpoolCommandIsAnsweredBetweenHeartbeats) {
  node.settings.NetMode = true;
  node.spool_root = home.str() + "spool/";
  const std::string call = node.spool_root + "LINK1/";
  node.SetLinkMaker([&](NodeContext& n) -> std::unique_ptr<PSyncObj> {
    return std::make_unique<P_NetObj>(n.cells, true, n.spool_root);
  });
  node.Start();
  node.TimerCallBack();
  auto* net = dynamic_cast<P_NetObj*>(node.Link());
  ASSERT_NE(net, nullptr);
  ASSERT_TRUE(net->EnterCallDir(call));
  ASSERT_TRUE(
      node.cells.CellDrv.AddCell(std::make_unique<EchoCell>(node.cells.CellDrv, "CELL0042")));
  if (node.LineWait().fd < 0) GTEST_SKIP() << "no inotify here: the heartbeat alone serves";

  std::vector<std::string> events;
  EventLoop loop(clock);
  loop.SetTimer(NodeContext::kHeartbeatMs, [&] {
    events.push_back("beat");
    node.TimerCallBack();
  });
  loop.WatchLine(
      [&] {
        const PSyncObj::LineWait w = node.LineWait();
        return EventLoop::LineWait{w.fd, w.within_ms};
      },
      [&] {
        events.push_back("pass");
        node.LinePass();
      });
  test::SpoolPeer client(call);
  client.SendCommand("CELL0042", "CMD=PING");
  std::vector<test::PeerFrame> got;
  int waits = 0;
  loop.Run([&] {
    for (auto& f : client.Receive()) got.push_back(f);
    return !got.empty() || ++waits > 4;
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dest, "CELL0042");
  EXPECT_EQ(got[0].data, "ECHO CMD=PING");
  EXPECT_THAT(events, ::testing::Each("pass"));
  EXPECT_FALSE(events.empty());
}

// A cell that notes every command it is given.
class RecordCell final : public CellProto {
 public:
  RecordCell(CellNetProt& net, std::string_view h, std::vector<std::string>* got)
      : CellProto(net, h, "0"), got_(got) {
    SetUrgency(Urg_Green);
  }
  void Run() override {
    if (!HasMessage()) return;
    got_->push_back(Inbox());
    SetMsg("");
  }

 private:
  std::vector<std::string>* got_;
};

// A command the last link run of a heartbeat (or of a line pass) takes in has met no delivery
// pass, and the line will not wake the node for it again: the node asks for a line pass at
// once, which hands it to its cell, instead of leaving it for the next heartbeat.
TEST_F(NodeTest, WhatTheLastLinkRunTookInIsDeliveredBeforeTheNextBeat) {
  node.settings.NetMode = true;
  node.Start();
  node.TimerCallBack();
  std::vector<std::string> got;
  ASSERT_TRUE(node.cells.CellDrv.AddCell(
      std::make_unique<RecordCell>(node.cells.CellDrv, "CELL0042", &got)));
  EXPECT_EQ(node.LineWait().within_ms, -1);  // nothing waits: no pass, no wake-up
  int runs = 0;
  last_link->on_run = [&] {
    if (++runs == 3) last_link->Arrive("CELL0042", "CMD=LATE");  // the beat's last link run
  };
  node.TimerCallBack();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(node.LineWait().within_ms, 0);
  last_link->on_run = nullptr;
  node.LinePass();
  EXPECT_THAT(got, ElementsAre("CMD=LATE"));
  EXPECT_EQ(node.LineWait().within_ms, -1);
}

TEST_F(NodeTest, ShutDownEndsTheCallOnceAndBuildsNothing) {
  node.settings.NetMode = true;
  node.Start();
  manager.reports.clear();
  node.ShutDown();
  EXPECT_THAT(manager.reports, ElementsAre("6 Stop Time", "2 Session Closed"));
  EXPECT_EQ(node.Link(), nullptr);
  EXPECT_EQ(node.cells.ram.OpenCount(), 0u);  // nothing reloaded
  EXPECT_EQ(links_made, 1);
  node.ShutDown();
  node.Recycle();
  EXPECT_EQ(manager.reports.size(), 2u);
  node.ExitReports(false);
  EXPECT_THAT(manager.Without(6), ElementsAre("2 Session Closed", "4 0000", "3 Node is Offline"));
}

}  // namespace
}  // namespace tess
