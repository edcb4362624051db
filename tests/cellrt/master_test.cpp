// The factory and the master cell: type table, host commands, pacing, packet requests,
// the receive queue, and the before-logon and access gates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cellrt/context.h"
#include "cellrt/master_cell.h"
#include "cmdline/cmdline.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using ::testing::ElementsAre;

// A cell that keeps every message it is given.
class Recorder : public CellProto {
 public:
  Recorder(CellNetProt& net, std::string_view h, std::string_view p, std::vector<std::string>* log)
      : CellProto(net, h, p), log_(log) {}
  // A cell leaves a command unread by keeping its text in the inbox, so a Recorder that skipped
  // the final clearing would look busy and the master would hold back its next command.
  void CommandProc() override {
    // The prefix lets several recorders share one log and still be told apart: GREEN given CMD=G0
    // adds "GREEN<CMD=G0".
    if (log_) log_->push_back(Handle() + "<" + Inbox());
    SetMsg("");
  }

 private:
  // Borrowed, so it must outlive the cell. Null means that nothing is kept, as for the cells made
  // in the factory table.
  std::vector<std::string>* log_;
};

// Plays the node towards the master: answers come from the public flags, which a test may change
// between runs, and calls are kept in the counters and lists for checking.
class FakeNode : public CallServices {
 public:
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.push_back(std::to_string(code) + " " + std::string(text));
  }
  bool UserOn() const override { return user_on; }
  bool MayOpen(std::string_view cmd, std::string_view target) override {
    // Noted before answering, so a test can tell a refused command from one that never reached the
    // gate.
    asked.push_back(std::string(cmd) + " " + std::string(target));
    return admit;
  }
  void Recycle() override { ++recycles; }
  std::string ResolveBulletin(std::string_view name) override {
    // Any name but NEWS resolves to an empty string, which is how the path with ".." in the
    // command table ends up as an empty DATA=.
    return name == "NEWS" ? "/home/text/NEWS.TXT" : std::string();
  }
  bool UseMultiAdmin() override { return multi_admin; }
  std::string SysOpName() override { return "Sys Op"; }

  bool user_on = true;
  bool admit = true;
  // Decides who receives CMD=COMMENT: true leads to ADMINLIST, false to MSGWRITER with the name
  // from SysOpName.
  bool multi_admin = false;
  int recycles = 0;
  std::vector<std::string> reports;
  std::vector<std::string> asked;
};

class MasterTest : public ::testing::Test {
 protected:
  MasterTest() {
    ctx.node = &node;
    auto master = std::make_unique<MasterCell>(ctx.CellDrv);
    // Taken before the move, since the unique_ptr is empty afterwards and the tests still need the
    // master for Run and GetRunCount.
    master_ = master.get();
    ctx.CellDrv.SetMaster(std::move(master));
    // Record the factory requests instead of making cells.
    ctx.CellDrv.SetAllocCallBack(
        [this](CellNetProt&, std::string_view args) { requests.emplace_back(args); });
  }
  ~MasterTest() override {
    // Members are destroyed in reverse order, so log, node and link go before ctx. Letting the
    // cells and the master go here means that neither outlives what it points to.
    ctx.CellDrv.NetRefresh();
    ctx.CellDrv.SetMaster(nullptr);
  }
  // Runs the master `runs` times, delivering what each run queued.
  void Runs(int runs) {
    // The master counts its runs and takes a host command on an even one, so from an even count
    // Runs(2) handles one host command and Runs(4) handles two.
    for (int i = 0; i < runs; ++i) {
      master_->Run();
      ctx.CellDrv.ProcessMsgs();
    }
  }
  Recorder& AddCell(std::string_view h, int16_t urgency) {
    auto c = std::make_unique<Recorder>(ctx.CellDrv, h, "0", &log);
    c->SetUrgency(urgency);
    // Moving the unique_ptr does not move the cell itself, so this reference stays good for as
    // long as the network keeps the cell.
    Recorder& ref = *c;
    ctx.CellDrv.AddCell(std::move(c));
    return ref;
  }

  // The order of these members matters: ctx is built from clock and console, and link from ctx.
  test::ManualClock clock;
  test::ConsoleCapture console;
  CellContext ctx{clock, console};
  test::FakeLink link{ctx};
  FakeNode node;
  MasterCell* master_ = nullptr;
  std::vector<std::string> requests;
  std::vector<std::string> log;
};

TEST(CellFactoryTest, Table) {
  test::ManualClock clock;
  test::ConsoleCapture console;
  CellContext ctx(clock, console);
  // Gets one "type,handle,third item" entry per call of a maker, so an empty list proves that no
  // maker ran.
  std::vector<std::string> made;
  for (auto name : {"FILELIST", "MSGLIST"}) {
    ctx.factory.Register(name, [&made, n = std::string(name)](CellNetProt& net, std::string_view h,
                                                              std::string_view p) {
      made.push_back(n + "," + std::string(h) + "," + std::string(p));
      return std::make_unique<Recorder>(net, h, p, nullptr);
    });
  }
  // Both registrations are refused, so the MENUADM_LOAD request in the table below has no maker to
  // run.
  EXPECT_FALSE(ctx.factory.Register("MENUADM_LOAD", nullptr));
  EXPECT_FALSE(ctx.factory.Register("NO_SUCH_TYPE", nullptr));

  struct Case {
    const char* args;
    const char* made;  // nullptr: nothing
  };
  // An empty second item asks for a fresh handle, and the first case is the first to draw one,
  // hence CELL0001. The 24-character handle reaches its maker whole, but the cell keeps just
  // "CELL" and twelve zeros, which the look-up after the loop checks.
  const Case cases[] = {
      {"FILELIST, , 0", "FILELIST,CELL0001,0"},                             // a fresh handle
      {"filelist, CELL0009, 0", nullptr},                                   // lower case is no name
      {"WHATEVER, CELL0009, 0", nullptr},                                   // unknown
      {"MENUADM_LOAD, CELL0009, 0", nullptr},                               // known, but no cell
      {"MSGLIST, CELL0005, CELL0002, EXTRA", "MSGLIST,CELL0005,CELL0002"},  // 4th item ignored
      {"MSGLIST, CELL00000000000000001234, 0", "MSGLIST,CELL00000000000000001234,0"},
      {"SYS_TREE, , 0", nullptr},  // a type not built here
  };
  for (const auto& c : cases) {
    made.clear();
    ctx.CellDrv.AddMsg("*", std::string("N ") + c.args);
    ctx.CellDrv.ProcessMsgs();
    if (c.made) {
      EXPECT_THAT(made, ElementsAre(c.made)) << c.args;
    } else {
      EXPECT_TRUE(made.empty()) << c.args;
    }
  }
  // The cell itself holds its handle in 16 characters.
  EXPECT_NE(ctx.CellDrv.FindCell("CELL000000000000"), nullptr);
  ctx.CellDrv.NetRefresh();
}

// The fixture records factory requests without making cells, so each case plants a Recorder under
// the handle that the master is about to draw. That shows both halves of a command: the request
// itself and the first line sent to the new cell.
TEST_F(MasterTest, HostCommandsTable) {
  struct Case {
    const char* line;
    bool multi_admin;
    const char* create;  // the factory request, with CELLxxxx for the fresh handle
    const char* then;    // the first line to the new cell ("" for none)
  };
  const std::string long_title(100, 't');
  const Case cases[] = {
      {"CMD=SYS_TREE", false, "SYS_TREE, CELLxxxx, 0", ""},
      {"CMD=USER_PREF", false, "USER_PREF, CELLxxxx, 0", ""},
      {"CMD=COMMENT", true, "ADMINLIST, CELLxxxx, @HOST", "CMD=SETRES"},
      {"CMD=COMMENT", false, "MSGWRITER, CELLxxxx, 0",
       "CMD=SETRES EXTRA=04B6C36F REPLY=COMMENT NAME=(Sys Op)"},
      {"CMD=MSGLIST DATA=04B6C36F", false, "MSGLIST, CELLxxxx, 0", "CMD=SETRES DATA=04B6C36F"},
      {"CMD=FILELIST DATA=1A2B3C4D", false, "FILELIST, CELLxxxx, 0", "CMD=SETRES DATA=1A2B3C4D"},
      {"CMD=WHOSON", false, "WHOLIST, CELLxxxx, 0", "CMD=SETRES CHANNEL=0"},
      {"CMD=WHOCALLED", false, "WHOCALLED, CELLxxxx, 0", "CMD=SETRES"},
      {"CMD=BULLETIN DATA=NEWS TITLE=(Daily News)", false, "BULL_READ, CELLxxxx, 0",
       "CMD=SETRES DATA=/home/text/NEWS.TXT TITLE=(Daily News)"},
      // A name the node does not resolve inside its text directory reaches the reader empty.
      {"CMD=BULLETIN DATA=../VL_CFG.INI TITLE=(x)", false, "BULL_READ, CELLxxxx, 0",
       "CMD=SETRES DATA= TITLE=(x)"},
      {"CMD=MAILBOX", false, "MAILBOX, CELLxxxx, 0", "CMD=SETRES"},
      {"CMD=EXT_DLL DATA=GAMES EXTRA=7", false, "DLL_LINK, CELLxxxx, @MASTER",
       "CMD=SETRES DATA=GAMES EXTRA=7"},
      {"CMD=NAMESERVER DATA=CELL0003 NAME=(Ann Lee)", false, "NAMESERVER, CELLxxxx, 0",
       "CMD=SETRES DATA=CELL0003 NAME=(Ann Lee)"},
      {"CMD=FOLDER DATA=ROOT", false, "MENU_LOAD, CELLxxxx, 0", "CMD=SETRES DATA=ROOT"},
      {"CMD=NOSUCH DATA=1", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    node.multi_admin = c.multi_admin;
    requests.clear();
    // Numbering starts again for each case, so the master draws CELL0001, the handle of the
    // recorder planted below.
    ctx.handles.Reset();
    std::vector<std::string> delivered;
    auto cell = std::make_unique<Recorder>(ctx.CellDrv, "CELL0001", "0", &delivered);
    ctx.CellDrv.AddCell(std::move(cell));
    link.InjectCommand("@HOST", c.line);
    // Two runs per case also keep the run count even between cases, so each one starts just before
    // an odd run.
    Runs(2);  // host commands go on even runs
    ctx.CellDrv.ProcessMsgs();
    if (!c.create) {
      EXPECT_TRUE(requests.empty()) << c.line;
    } else {
      std::string want = c.create;
      // The placeholder is eight characters long, so "WHOLIST, CELLxxxx, 0" becomes "WHOLIST,
      // CELL0001, 0".
      want.replace(want.find("CELLxxxx"), 8, "CELL0001");
      EXPECT_THAT(requests, ElementsAre(want)) << c.line;
      // An empty text means that the new cell must get no line at all, as for SYS_TREE and
      // USER_PREF.
      if (*c.then) {
        EXPECT_THAT(delivered, ElementsAre(std::string("CELL0001<") + c.then)) << c.line;
      } else {
        EXPECT_TRUE(delivered.empty()) << c.line;
      }
    }
    // The recorder has to go before delivered leaves scope, and CELL0001 must be free for the next
    // case.
    ctx.CellDrv.NetRefresh();
  }

  // TEMPLATE: the title is cut to 64.
  requests.clear();
  ctx.handles.Reset();
  std::vector<std::string> delivered;
  ctx.CellDrv.AddCell(std::make_unique<Recorder>(ctx.CellDrv, "CELL0001", "0", &delivered));
  // The title is 100 characters long. The line to the cell keeps the first 64 and still closes the
  // group with ")".
  link.InjectCommand("@HOST", "CMD=TEMPLATE DATA=ORDER TITLE=(" + long_title + ")");
  Runs(2);
  ctx.CellDrv.ProcessMsgs();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0],
            "CELL0001<CMD=SETRES DATA=ORDER TITLE=(" + long_title.substr(0, 64) + ")");
}

TEST_F(MasterTest, FreeTextCannotPlantKeys) {
  ctx.CellDrv.AddCell(std::make_unique<Recorder>(ctx.CellDrv, "CELL0001", "0", &log));
  // The NAME= group is never closed and carries a DATA= of its own. The line passed on to the new
  // cell must still yield X for DATA=.
  link.InjectCommand("@HOST", "CMD=NAMESERVER DATA=X NAME=(a DATA=EVIL");
  Runs(2);
  ctx.CellDrv.ProcessMsgs();
  ASSERT_EQ(log.size(), 1u);
  // Skips the nine characters of "CELL0001<" that the recorder put in front.
  EXPECT_EQ(ExtractToken(log[0].substr(9), "DATA=", 0), "X");
}

TEST_F(MasterTest, SystemHaltRecyclesAndEndsTheRun) {
  AddCell("CELL0042", Urg_Green);
  link.InjectCommand("CELL0042", "CMD=WAITING");
  link.InjectCommand("@HOST", "CMD=SYSTEM_HALT");
  Runs(1);  // odd run: the cell is served, the host command waits
  EXPECT_EQ(node.recycles, 0);
  link.InjectCommand("CELL0042", "CMD=LATER");
  // Gives the recorder another chance to clear CMD=WAITING, so a full inbox cannot explain why
  // CMD=LATER stays on the link.
  ctx.CellDrv.ProcessMsgs();
  // This run is even: the halt is taken and the run ends before the cells are polled, which leaves
  // CMD=LATER alone on the stack.
  Runs(1);
  EXPECT_EQ(node.recycles, 1);
  EXPECT_EQ(link.StackUsed(), 1);  // step 3 did not run after the halt
}

TEST_F(MasterTest, BeforeLogonOnlySystemHaltIsObeyed) {
  node.user_on = false;
  for (const char* line : {"CMD=USER_PREF", "CMD=MAILBOX", "CMD=EXT_DLL DATA=X",
                           "CMD=MSGLIST DATA=04B6C36F", "CMD=AUTO_LOGON PASS=(secret)"}) {
    link.InjectCommand("@HOST", line);
  }
  link.InjectCommand("@HOST", "CMD=SYSTEM_HALT");
  // Six host commands at one per even run need twelve runs.
  Runs(12);
  EXPECT_TRUE(requests.empty());
  // MSGLIST and EXT_DLL are gated commands, so an empty list shows that the logon check comes
  // before the access question.
  EXPECT_TRUE(node.asked.empty());
  EXPECT_EQ(node.recycles, 1);
  EXPECT_EQ(console.Count("before logon ignored"), 5u);
  // The refused AUTO_LOGON line carries a password, which must not reach the console along with
  // the notice that the command was ignored.
  for (const auto& l : console.lines) EXPECT_EQ(l.find("secret"), std::string::npos);
}

TEST_F(MasterTest, AccessGate) {
  const char* gated[] = {"CMD=MSGLIST DATA=A1",  "CMD=FILELIST DATA=B2", "CMD=TEMPLATE DATA=C3",
                         "CMD=BULLETIN DATA=D4", "CMD=EXT_DLL DATA=E5",  "CMD=FOLDER DATA=F6"};
  node.admit = false;
  for (const char* line : gated) link.InjectCommand("@HOST", line);
  link.InjectCommand("@HOST", "CMD=WHOSON");  // not gated
  // Seven host commands, one per even run, make fourteen runs.
  Runs(14);
  // The gate is asked with the command and its DATA= value, in arrival order. WHOSON is absent
  // because it is carried out without asking.
  EXPECT_THAT(node.asked, ElementsAre("MSGLIST A1", "FILELIST B2", "TEMPLATE C3", "BULLETIN D4",
                                      "EXT_DLL E5", "FOLDER F6"));
  EXPECT_THAT(requests, ElementsAre("WHOLIST, CELL0007, 0"));  // six notes took 1-6
  int notes = 0;
  for (const auto& p : link.DrainCommands()) {
    notes += p.bytes.find("CMD=DISPLAY_OKNOTE") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(notes, 6);
  EXPECT_EQ(console.Count("Access refused"), 6u);

  // Repeating a refused command with the flag turned shows that the gate's answer alone decided,
  // and that a refusal is not remembered.
  node.admit = true;
  requests.clear();
  link.InjectCommand("@HOST", "CMD=MSGLIST DATA=A1");
  Runs(2);
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(MasterTest, Pacing) {
  // Two host commands go on two different even runs, in arrival order.
  link.InjectCommand("@HOST", "CMD=WHOSON");
  link.InjectCommand("@HOST", "CMD=WHOCALLED");
  Runs(1);
  EXPECT_TRUE(requests.empty());
  Runs(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, 7), "WHOLIST");
  Runs(1);
  EXPECT_EQ(requests.size(), 1u);
  Runs(1);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].substr(0, 9), "WHOCALLED");

  // A green cell is served every run, a red one within five, one command a run each.
  AddCell("GREEN", Urg_Green);
  AddCell("RED", Urg_Red);
  // Three commands each: GREEN uses its three up in the first three of the five runs, while RED
  // still has two waiting at the end.
  for (int i = 0; i < 3; ++i) {
    link.InjectCommand("GREEN", "CMD=G" + std::to_string(i));
    link.InjectCommand("RED", "CMD=R" + std::to_string(i));
  }
  const int32_t start = master_->GetRunCount();
  std::vector<int> red_at;
  for (int i = 1; i <= 5; ++i) {
    // Emptied before each run, so the counts below belong to that run alone.
    log.clear();
    Runs(1);
    ctx.CellDrv.ProcessMsgs();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](auto& l) { return l.rfind("GREEN<", 0) == 0; }),
        i <= 3 ? 1 : 0);
    if (std::any_of(log.begin(), log.end(), [](auto& l) { return l.rfind("RED<", 0) == 0; })) {
      red_at.push_back(master_->GetRunCount() - start);
    }
  }
  ASSERT_EQ(red_at.size(), 1u);  // within five runs, one command
  // RED is served when the run count is a multiple of five, not five runs after its command came
  // in. For a start of 4 it is served on run 5, so red_at[0] is 1 and (4 + 1) % 5 is 0.
  EXPECT_EQ((start + red_at[0]) % 5, 0);
}

TEST_F(MasterTest, CellWithAFullInboxWaits) {
  Recorder& c = AddCell("CELL0007", Urg_Green);
  // Text left in the inbox marks a command the cell has yet to deal with. The cell is green and so
  // due on every run, which leaves the full inbox as the reason for the wait.
  c.SetMsg("CMD=RETRY_ME");
  link.InjectCommand("CELL0007", "CMD=NEXT");
  Runs(1);
  EXPECT_EQ(link.StackUsed(), 1);
  c.SetMsg("");
  Runs(1);
  EXPECT_EQ(link.StackUsed(), 0);
}

// A pipe is a plain function without room for a context pointer, so the test hands over its list
// through this global.
std::vector<std::string>* g_piped = nullptr;
void Pipe(const char* dest, const char* msg) {
  if (g_piped) g_piped->push_back(std::string(dest) + "|" + msg);
}

TEST_F(MasterTest, PipesArePolled) {
  std::vector<std::string> piped;
  g_piped = &piped;
  ctx.CellDrv.AddPipe("GAMES", Pipe);
  link.InjectCommand("GAMES", "CMD=MOVE DATA=E4");
  Runs(1);
  EXPECT_THAT(piped, ElementsAre("GAMES|CMD=MOVE DATA=E4"));
  // The list is a local of this test, so the global must not keep pointing at it.
  g_piped = nullptr;
}

TEST_F(MasterTest, PacketRequests) {
  struct Case {
    const char* msg;
    int kind;
  };
  // The word after "NEWPKT = " selects the packet type. X matches none of the known words, yet its
  // request is still queued, with type 0.
  const Case cases[] = {{"C", 1}, {"RES", 2}, {"N", 3}, {"DAT", 4}, {"X", 0}};
  for (const auto& c : cases) {
    ctx.ram.RamOpenFile("FOLDER.RES", 128, 1, 1000)->RF_Write("data");
    // The extra blanks around both names must be trimmed: the queue entry is expected to hold
    // exactly "FOLDER.RES" and "PKT0001".
    ctx.CellDrv.AddMsg("@MASTER", std::string("NEWPKT = ") + c.msg + ",  FOLDER.RES ,  PKT0001  ");
    ctx.CellDrv.ProcessMsgs();
    ASSERT_EQ(link.OutList().size(), 1u) << c.msg;
    EXPECT_EQ(link.OutList()[0].P_Type, c.kind);
    EXPECT_EQ(link.OutList()[0].P_Name, "FOLDER.RES");
    EXPECT_EQ(link.OutList()[0].P_Dest, "PKT0001");
    link.Drain();
    ctx.ram.RamCloseAll();
  }
  // The keyword must stand at the very start of the message; one letter in front of it and nothing
  // is queued.
  ctx.CellDrv.AddMsg("@MASTER", "XNEWPKT = R, A, B");  // not a packet request
  ctx.CellDrv.ProcessMsgs();
  EXPECT_TRUE(link.OutList().empty());
}

TEST_F(MasterTest, ReceiveQueue) {
  // The first line of the attachment becomes the class, here 3, and the rest the description, of
  // which 600 of the 700 characters are kept.
  link.InjectFile("PKT0004.RES", "3\r\n" + std::string(700, 'd'));
  link.InjectCommand("@HOST", "CMD=RECV_QUEUE DATA=PKT0004 FILE=UPLOAD.ZIP EXTRA=12345");
  link.InjectCommand("@HOST", "CMD=RECV_QUEUE DATA=MISSING FILE=X.ZIP EXTRA=1");
  Runs(4);
  std::string path, desc;
  int32_t size = 0;
  uint16_t cls = 0;
  ASSERT_TRUE(ctx.ReceiveQ.ExtractFile(path, size, desc, cls));
  EXPECT_EQ(path, "UPLOAD.ZIP");
  EXPECT_EQ(size, 12345);
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(desc, std::string(600, 'd'));
  EXPECT_EQ(ctx.ram.GetFileHandle("PKT0004.RES"), nullptr);  // the attachment is closed
  // The second command named an attachment that never came, so it left no entry behind.
  EXPECT_FALSE(ctx.ReceiveQ.ExtractFile(path, size, desc, cls));
  EXPECT_TRUE(console.Has("without its attachment MISSING.RES"));

  // Sixteen entries fill the queue. The upload that follows has its attachment and would otherwise
  // be accepted, so the full queue is what turns it away.
  for (int i = 0; i < 16; ++i) ctx.ReceiveQ.AddQueue("F", 1, "", 0);
  link.InjectFile("PKT0005.RES", "1\r\nx");
  link.InjectCommand("@HOST", "CMD=RECV_QUEUE DATA=PKT0005 FILE=LATE.ZIP EXTRA=1");
  Runs(2);
  EXPECT_EQ(ctx.ReceiveQ.QueueOfs(), 16);
  EXPECT_TRUE(console.Has("Receive queue full"));
}

}  // namespace
}  // namespace tess
