// The cell manager: delivery, scheduling, the factory requests, disposal, refresh and limits.
#include "cellrt/cellnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using ::testing::ElementsAre;

// A cell that records what happens to it and can be told what to do on a message.
class ProbeCell : public CellProto {
 public:
  ProbeCell(CellNetProt& net, std::string_view handle, int16_t urgency,
            std::vector<std::string>* log)
      : CellProto(net, handle, "0"), log_(log) {
    SetUrgency(urgency);
  }
  ~ProbeCell() override {
    if (on_done) on_done(*this);
  }
  void CommandProc() override {
    const std::string msg = Inbox();
    SetMsg("");
    if (log_) log_->push_back(Handle() + ":" + msg);
    if (on_message) on_message(*this, msg);
  }
  void Run() override {
    ++runs;
    if (on_run) on_run(*this);
    if (HasMessage()) CommandProc();
  }

  int runs = 0;
  std::function<void(ProbeCell&)> on_run;
  std::function<void(ProbeCell&, const std::string&)> on_message;
  std::function<void(ProbeCell&)> on_done;

 private:
  std::vector<std::string>* log_;
};

class FakeLink : public LinkPort {
 public:
  void AddKill(std::string_view handle) override { killed.emplace_back(handle); }
  std::string FindCommand(std::string_view) override { return {}; }
  bool StackSet(int, std::string_view, std::string_view) override { return true; }
  bool StackSetFile(int, const RamFileObj*, std::string_view) override { return true; }
  std::string SendCMD(std::string_view, std::string_view) override { return {}; }
  int32_t FileBlock() const override { return 1024; }
  void SetFileBlock(int32_t) override {}
  int StackPtr() const override { return 0; }
  std::vector<std::string> killed;
};

class FakeNode : public CallServices {
 public:
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.push_back(std::to_string(code) + " " + std::string(text));
  }
  bool UserOn() const override { return false; }
  bool MayOpen(std::string_view, std::string_view) override { return false; }
  void Recycle() override {}
  bool UseMultiAdmin() override { return false; }
  std::string SysOpName() override { return {}; }
  std::vector<std::string> reports;
};

// A cell that owns routes: each call of one of its procedures is wrapped, as an extension
// cell's is.
class OwnerCell : public ProbeCell {
 public:
  using ProbeCell::ProbeCell;
  void CallRoute(void (*proc)(const char*, const char*), const char* dest,
                 const char* msg) override {
    ++wrapped;
    proc(dest, msg);
  }
  int wrapped = 0;
};

void RecordPipe(const char* dest, const char* msg);
std::vector<std::string>* g_pipe_log = nullptr;  // the C-ABI pipe needs somewhere to write
void RecordPipe(const char* dest, const char* msg) {
  if (g_pipe_log) g_pipe_log->push_back(std::string(dest) + "|" + msg);
}
void OtherPipe(const char*, const char*) {}

class CellNetTest : public ::testing::Test {
 protected:
  CellNetTest() {
    ctx.link = &link;
    ctx.node = &node;
    g_pipe_log = &pipe_log;
  }
  ~CellNetTest() override { g_pipe_log = nullptr; }

  ProbeCell& Add(std::string_view handle, int16_t urgency = Urg_Red) {
    auto cell = std::make_unique<ProbeCell>(net, handle, urgency, &log);
    ProbeCell& ref = *cell;
    EXPECT_TRUE(net.AddCell(std::move(cell)));
    return ref;
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  FakeLink link;
  FakeNode node;
  CellContext ctx{clock, console};
  CellNetProt& net = ctx.CellDrv;
  std::vector<std::string> log;
  std::vector<std::string> pipe_log;
};

TEST_F(CellNetTest, DeliveryIgnoresHandleCaseButPipesMatchExactly) {
  Add("CELL00AB");
  net.AddMsg(" cell00ab ", "CMD=HELLO");
  net.ProcessMsgs();
  EXPECT_THAT(log, ElementsAre("CELL00AB:CMD=HELLO"));

  net.AddPipe("MYDLL", RecordPipe);
  net.AddMsg("MYDLL", "CMD=PIPED");
  EXPECT_THAT(pipe_log, ElementsAre("MYDLL|CMD=PIPED"));  // at once, synchronously
  EXPECT_EQ(net.QueuedMessages(), 0u);
  net.AddMsg("mydll", "CMD=NOT_PIPED");  // another case is no route: queued, then dropped
  EXPECT_EQ(net.QueuedMessages(), 1u);
  net.ProcessMsgs();
  EXPECT_EQ(pipe_log.size(), 1u);
  EXPECT_TRUE(net.IsLiveAddress("MYDLL"));
  EXPECT_TRUE(net.IsLiveAddress("cell00ab"));
  EXPECT_FALSE(net.IsLiveAddress("CELL0999"));
}

TEST_F(CellNetTest, MessageToSelfArrivesInTheSameLoopAfterThoseQueued) {
  ProbeCell& a = Add("CELL0001");
  Add("CELL0002");
  a.on_message = [](ProbeCell& self, const std::string& msg) {
    if (msg == "FIRST") self.SendMsg(self.Handle(), "AGAIN");
  };
  net.AddMsg("CELL0001", "FIRST");
  net.AddMsg("CELL0002", "OTHER");
  net.ProcessMsgs();
  EXPECT_THAT(log, ElementsAre("CELL0001:FIRST", "CELL0002:OTHER", "CELL0001:AGAIN"));
  EXPECT_EQ(net.QueuedMessages(), 0u);
}

TEST_F(CellNetTest, SeventeenAndMoreMessagesAreAllDeliveredInOrder) {
  Add("CELL0001");
  std::vector<std::string> want;
  for (int i = 1; i <= 40; ++i) {
    net.AddMsg("CELL0001", "M" + std::to_string(i));
    want.push_back("CELL0001:M" + std::to_string(i));
  }
  EXPECT_EQ(console.Count("Message queue holds more than 16"), 1u);  // noted once
  net.ProcessMsgs();
  EXPECT_EQ(log, want);
}

TEST_F(CellNetTest, SchedulingClasses) {
  ProbeCell& green = Add("GREEN", Urg_Green);
  ProbeCell& slow = Add("SLOW", Urg_GreenSlow);
  ProbeCell& red = Add("RED", Urg_Red);
  ProbeCell& never = Add("NEVER", 7);
  ProbeCell& yellow = Add("YELLOW", Urg_Yellow);
  yellow.SetTimer(1000);  // not expired for a long while

  std::vector<int> slow_passes;
  for (int pass = 1; pass <= 9; ++pass) {
    const int before = slow.runs;
    net.RunNet();
    if (slow.runs > before) slow_passes.push_back(net.LoopCount());
  }
  EXPECT_EQ(green.runs, 9);
  EXPECT_THAT(slow_passes, ElementsAre(1, 5, 9));
  EXPECT_EQ(red.runs, 0);
  EXPECT_EQ(never.runs, 0);
  EXPECT_EQ(yellow.runs, 0);

  // A message runs each of them, including the class the loop never runs.
  for (const char* h : {"SLOW", "RED", "NEVER", "YELLOW"}) net.AddMsg(h, "POKE");
  net.RunNet();
  EXPECT_EQ(red.runs, 1);
  EXPECT_EQ(never.runs, 1);
  EXPECT_EQ(yellow.runs, 1);

  // An expired yellow timer runs the cell on every pass until it re-arms.
  clock.AdvanceTicks(1001);
  net.RunNet();
  net.RunNet();
  EXPECT_EQ(yellow.runs, 3);
  yellow.SetTimer(50);
  net.RunNet();
  EXPECT_EQ(yellow.runs, 3);
}

TEST(EventTimer, ExpiryCapAndWrap) {
  EventTimer t;
  NewTimer(t, 0, 100);
  EXPECT_FALSE(TimerExpired(t, 100));  // not on the same tick
  EXPECT_TRUE(TimerExpired(t, 101));   // on the next

  NewTimer(t, 5'000'000, 0);  // more than a day is a day
  EXPECT_EQ(t.ExpireTics, kTicsPerDay);

  // The tick count went below the start: judged across the wrap.
  NewTimer(t, 10, 1000);
  EXPECT_FALSE(TimerExpired(t, 1005));
  EXPECT_TRUE(TimerExpired(t, 500));  // 500 + one day is past 1010

  EXPECT_EQ(Secs2Tics(1), 18);
  EXPECT_EQ(Secs2Tics(60), 1092);
  EXPECT_EQ(Tics2Secs(18), 1);
  EXPECT_EQ(Secs2Tics(2'000'000), 36'413'043);  // no 32-bit overflow on the way
}

TEST_F(CellNetTest, CellTimerFollowsTheClockAndItsWrap) {
  ProbeCell& y = Add("Y", Urg_Yellow);
  clock.SetTicks(0xFFFFFFF0u);
  y.SetTimer(100);            // the deadline lies past the 32-bit wrap
  EXPECT_FALSE(y.TimerUp());  // not at once, although the deadline's count is below the start
  clock.SetTicks(0x50);       // 96 ticks after arming, across the wrap
  EXPECT_FALSE(y.TimerUp());
  clock.SetTicks(0x60);  // 112 ticks
  EXPECT_TRUE(y.TimerUp());
}

TEST_F(CellNetTest, FactoryRequests) {
  std::vector<std::string> requests;
  net.SetAllocCallBack([&](CellNetProt&, std::string_view args) { requests.emplace_back(args); });
  ctx.active.MakeCellActive("CELL0042", "FOLDER-MAIN");
  Add("CELL0007");

  net.AddMsg("*", "N MSGREADER, CELL0009, CELL0001");
  net.AddMsg("*", "N " + std::string(200, 'x'));
  net.AddMsg("*", "D  cell0007  ");
  net.AddMsg("*", "D CELL0042");  // no such cell: its registry entry still goes
  net.AddMsg("*", "X CELL0001");  // vanishes
  net.AddMsg("*", "n lower-case is not N");
  net.ProcessMsgs();

  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "MSGREADER, CELL0009, CELL0001");
  EXPECT_EQ(requests[1].size(), 128u);
  EXPECT_EQ(net.FindCell("CELL0007"), nullptr);
  EXPECT_FALSE(ctx.active.IsCellActive("FOLDER-MAIN"));
}

TEST_F(CellNetTest, DisposalRunsCleanUpAndLeavesAGapUntilTheNextAdd) {
  Add("A", Urg_Green);
  Add("B", Urg_Green);
  Add("C", Urg_Green);
  ctx.seq.Seq_Add("B");
  ASSERT_EQ(ctx.seq.Seq_Get("B"), 0);
  net.DisposeCell("b");
  EXPECT_THAT(link.killed, ElementsAre("B"));
  EXPECT_EQ(ctx.seq.Seq_Get("B"), -1);
  EXPECT_EQ(net.CellsActive(), 2);

  // The gap stays through passes; the next AddCell packs, keeping the order.
  net.RunNet();
  Add("D", Urg_Green);
  log.clear();
  for (const char* h : {"A", "C", "D"}) net.AddMsg(h, "X");
  net.ProcessMsgs();
  EXPECT_THAT(log, ElementsAre("A:X", "C:X", "D:X"));
}

TEST_F(CellNetTest, FullCellTableRefusesTheNewcomerAndKeepsSlot48) {
  for (std::size_t i = 0; i < CellNetProt::NetSize; ++i) Add("CELL" + std::to_string(1000 + i));
  bool refused_cleaned = false;
  auto extra = std::make_unique<ProbeCell>(net, "EXTRA", Urg_Green, &log);
  extra->on_done = [&](ProbeCell&) { refused_cleaned = true; };
  EXPECT_FALSE(net.AddCell(std::move(extra)));
  EXPECT_TRUE(refused_cleaned);
  EXPECT_THAT(link.killed, ElementsAre("EXTRA"));
  EXPECT_TRUE(console.Has("Cell table full"));
  ASSERT_EQ(node.reports.size(), 1u);
  EXPECT_EQ(node.reports[0].substr(0, 2), "2 ");
  EXPECT_EQ(net.CellsActive(), 48);
  EXPECT_NE(net.FindCell("CELL1047"), nullptr);  // the cell in slot 48 stays
}

// A route a cell registered is called through that cell, and goes with it: a message sent to it
// afterwards cannot reach code that is gone.
TEST_F(CellNetTest, OwnedRoutesGoThroughTheirCellAndEndWithIt) {
  auto owner = std::make_unique<OwnerCell>(net, "CELL0007", Urg_Red, &log);
  OwnerCell* cell = owner.get();
  ASSERT_TRUE(net.AddCell(std::move(owner)));
  net.AddPipe("GAME1", RecordPipe, cell);
  net.AddPipe("GAME2", RecordPipe, cell);
  net.AddPipe("OTHER", RecordPipe);
  net.AddMsg("GAME1", "CMD=A");
  net.AddMsg("OTHER", "CMD=B");
  EXPECT_EQ(cell->wrapped, 1);
  EXPECT_THAT(pipe_log, ElementsAre("GAME1|CMD=A", "OTHER|CMD=B"));
  net.DisposeCell("CELL0007");
  EXPECT_EQ(net.GetPipe("GAME1"), nullptr);
  EXPECT_EQ(net.GetPipe("GAME2"), nullptr);
  EXPECT_NE(net.GetPipe("OTHER"), nullptr);
  net.AddMsg("GAME2", "CMD=C");
  EXPECT_EQ(net.QueuedMessages(), 1u);
  EXPECT_EQ(pipe_log.size(), 2u);
}

TEST_F(CellNetTest, NetRefreshClearsCellsPipesAndQueueButKeepsMasterAndFactory) {
  auto master = std::make_unique<ProbeCell>(net, "MASTER", 7, &log);
  ProbeCell* m = master.get();
  net.SetMaster(std::move(master));
  int factory_calls = 0;
  net.SetAllocCallBack([&](CellNetProt&, std::string_view) { ++factory_calls; });
  net.AddPipe("DLL1", RecordPipe);

  int cleaned = 0;
  for (const char* h : {"A", "B"}) {
    ProbeCell& c = Add(h);
    c.on_done = [&](ProbeCell& self) {
      ++cleaned;
      self.SendMsg("A", "FROM CLEAN-UP");  // queued by a dying cell: discarded
    };
  }
  net.AddMsg("A", "PENDING");
  net.NetRefresh();

  EXPECT_EQ(cleaned, 2);
  EXPECT_EQ(net.CellsActive(), 0);
  EXPECT_EQ(net.QueuedMessages(), 0u);
  EXPECT_EQ(net.GetPipe("DLL1"), nullptr);
  EXPECT_THAT(link.killed, ElementsAre("A", "B"));
  EXPECT_EQ(net.Master(), m);
  net.AddMsg("*", "N ANY, , 0");
  net.ProcessMsgs();
  EXPECT_EQ(factory_calls, 1);
}

TEST_F(CellNetTest, NestedPassReturnsAtOnceAndMasterGetsAtMessages) {
  auto master = std::make_unique<ProbeCell>(net, "MASTER", 7, &log);
  ProbeCell* m = master.get();
  net.SetMaster(std::move(master));
  ProbeCell& g = Add("G", Urg_Green);
  int nested_runs = 0;
  // G calls the net from inside its own run: that pass must not happen.
  g.on_run = [&](ProbeCell& self) {
    const int before = self.runs;
    self.Net().RunNet();
    nested_runs += self.runs - before;
    self.SendMsg("@HOST", "CMD=FROM_G");  // queued during the pass loop: the master's
    self.on_run = nullptr;
  };
  net.RunNet();
  EXPECT_EQ(nested_runs, 0);
  EXPECT_THAT(log, ::testing::Contains("MASTER:CMD=FROM_G"));
  EXPECT_EQ(m->runs, 2);  // its own turn, then the queued "@" message
  EXPECT_EQ(net.QueuedMessages(), 0u);
}

TEST(NodeServices, TableLimitsAndQueues) {
  NamedCells reg;
  for (std::size_t i = 0; i < NamedCells::kSize; ++i)
    reg.MakeCellActive("H" + std::to_string(i), "N");
  reg.MakeCellActive("LATE", "LATE-NAME");
  EXPECT_FALSE(reg.IsCellActive("late-name"));

  SeqTable seq;
  EXPECT_EQ(seq.Seq_Get("NEVER"), -1);
  for (std::size_t i = 0; i < SeqTable::kSize; ++i) seq.Seq_Add("CELL" + std::to_string(i));
  seq.Seq_Add("ONE-TOO-MANY");
  EXPECT_EQ(seq.Seq_Get("ONE-TOO-MANY"), -1);
  seq.Seq_Inc("CELL3");
  seq.Seq_Inc("CELL3");
  EXPECT_EQ(seq.Seq_Get("CELL3"), 2);

  test::ManualClock clock;
  test::ConsoleCapture console;
  CellContext ctx(clock, console);
  for (std::size_t i = 0; i < CellNetProt::PipeSize; ++i) {
    ctx.CellDrv.AddPipe("P" + std::to_string(i), RecordPipe);
  }
  ctx.CellDrv.AddPipe("P99", OtherPipe);
  EXPECT_EQ(ctx.CellDrv.GetPipe("P99"), nullptr);
  ctx.CellDrv.AddPipe("LONGROUTE", OtherPipe);  // no room; even so no note is needed
  ctx.CellDrv.SubPipe("P3");
  ctx.CellDrv.AddPipe("LONGROUTE", OtherPipe);
  EXPECT_TRUE(console.Has("LONGROUTE is longer than 7"));

  QueueObj q;
  // The path is kept whole (a cut one could name another file); the description is cut.
  const std::string deep = std::string(64, 'd') + "/" + std::string(200, 'n');
  EXPECT_TRUE(q.AddQueue(deep, 10, std::string(700, 'd'), 3));
  for (int i = 1; i < 16; ++i) EXPECT_TRUE(q.AddQueue("F" + std::to_string(i), i, "", 0));
  EXPECT_FALSE(q.AddQueue("FULL", 0, "", 0));
  std::string path, desc;
  int32_t size = 0;
  uint16_t cls = 0;
  ASSERT_TRUE(q.ExtractFile(path, size, desc, cls));
  EXPECT_EQ(path, deep);
  EXPECT_EQ(desc.size(), 600u);
  EXPECT_EQ(cls, 3);
  ASSERT_TRUE(q.ExtractFile(path, size, desc, cls));
  EXPECT_EQ(path, "F1");  // first in, first out
  EXPECT_EQ(q.QueueOfs(), 14);
}

TEST(NodeServices, DeActivateFreesEveryEntryOfTheHandle) {
  NamedCells reg;
  reg.MakeCellActive(" cell0005 ", " folder-main ");
  reg.MakeCellActive("CELL0005", "SYSTEM-TREE");
  reg.MakeCellActive("CELL0006", "FOLDER-FILES");
  EXPECT_EQ(reg.GetActiveCell("Folder-Main"), "CELL0005");
  reg.DeActivate("cell0005");
  EXPECT_FALSE(reg.IsCellActive("FOLDER-MAIN"));
  EXPECT_FALSE(reg.IsCellActive("SYSTEM-TREE"));  // the second entry goes too
  EXPECT_TRUE(reg.IsCellActive("FOLDER-FILES"));
  reg.AdminHandle = "CELL0001";
  reg.ResetSysVars();
  EXPECT_FALSE(reg.IsCellActive("FOLDER-FILES"));
  EXPECT_EQ(reg.AdminHandle, "");
}

// The end of a call as the master runs it: destroy every cell, then ask for a new answering
// cell. Here it happens while the master is being handed a message in the middle of a pass.
class HaltingMaster : public CellProto {
 public:
  explicit HaltingMaster(CellNetProt& net) : CellProto(net, "MASTER", "0") { SetUrgency(7); }
  void CommandProc() override {
    const std::string msg = Inbox();
    SetMsg("");
    if (ExtractToken(msg, "CMD=", 0) == "SYSTEM_HALT") {
      Net().NetRefresh();
      SendMsg("*", "N CALL_ANSWER, , 0");
    }
  }
};

class HaltDuringDelivery : public CellNetTest {
 protected:
  void SetUp() override {
    net.SetMaster(std::make_unique<HaltingMaster>(net));
    net.SetAllocCallBack([this](CellNetProt& n, std::string_view args) {
      std::string list(args);
      const std::string type = RipString(list);
      std::string handle = RipString(list);
      if (handle.empty()) handle = MakeCellHandle(ctx.handles);
      auto cell = std::make_unique<ProbeCell>(n, handle, Urg_Green, &log);
      if (type == "CALL_ANSWER") answering = cell.get();
      n.AddCell(std::move(cell));
    });
    for (const char* h : {"CELL0101", "CELL0102", "CELL0103"}) Add(h, Urg_Green);
  }
  ProbeCell* answering = nullptr;
};

TEST_F(HaltDuringDelivery, AtMasterInProcessMsgs) {
  net.AddMsg("CELL0101", "BEFORE");
  net.AddMsg("@MASTER", "CMD=SYSTEM_HALT");
  net.AddMsg("CELL0102", "AFTER");  // belongs to the ended call
  net.RunNet();
  ASSERT_NE(answering, nullptr);
  EXPECT_EQ(net.CellsActive(), 1);
  EXPECT_EQ(net.FindCell(answering->Handle()), answering);
  const int runs = answering->runs;
  net.RunNet();
  EXPECT_GT(answering->runs, runs);  // it runs on the next pass
}

TEST_F(HaltDuringDelivery, AtHostInRunMaster) {
  // A cell run in the pass loop queues host commands; the master gets them after the loop.
  auto* c = static_cast<ProbeCell*>(net.FindCell("CELL0102"));
  c->on_run = [](ProbeCell& self) {
    self.SendMsg("@HOST", "CMD=SYSTEM_HALT");
    self.SendMsg("@HOST", "CMD=STALE");  // queued before the halt: gone with the call
    self.on_run = nullptr;
  };
  net.RunNet();
  EXPECT_EQ(net.CellsActive(), 0);
  EXPECT_EQ(net.QueuedMessages(), 1u);  // the request for the answering cell survived
  net.RunNet();
  ASSERT_NE(answering, nullptr);
  EXPECT_EQ(net.CellsActive(), 1);
  EXPECT_EQ(answering->runs, 1);
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("MASTER:CMD=STALE")));
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

TEST(CellContextLimits, RamTableOverflowEndsTheCallAndDumpsIntoHome) {
  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  CellContext ctx(clock, console);
  ctx.SetHome(home.str());
  for (int i = 0; i < 251; ++i)
    ASSERT_NE(ctx.ram.RamOpenFile("F" + std::to_string(i), 128, 1, 128), nullptr);
  EXPECT_TRUE(ctx.call.EndRequested());
  EXPECT_NE(home.Read("FASTDUMP.TXT").find("@251 \"F250\""), std::string::npos);
  ctx.ram.RamCloseAll();  // what the call's end does
  EXPECT_EQ(ctx.ram.OpenCount(), 0u);
}

}  // namespace
}  // namespace tess
