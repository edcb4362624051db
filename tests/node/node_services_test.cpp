// The node's call services and the one table of its cells: every factory name, the answering
// cells' clean-up of the status table, the bases and the variable list made at start-up and
// again at each call's end, and the typed-ahead password taken once.
#include "node/node_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "bases/file_base.h"
#include "bases/message_base.h"
#include "common/user_record.h"
#include "node/node_context.h"
#include "node/session_cells.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

class NullManager final : public ManagerSink {
 public:
  void Send(ReportCode, std::string_view) override {}
};

class NodeServicesTest : public ::testing::Test {
 protected:
  NodeServicesTest() {
    home.Write("VL_DIRS.INI", "INDEXDIR=" + home.str() + "index\r\nCHATDIR=" + home.str() +
                                  "chat\r\nCOMPILEDDIR=" + home.str() +
                                  "compiled\r\nTEXTDIR=" + home.str() + "text\r\n");
    home.Write("VL_CFG.INI", "[NODE1]\r\nCONNECTMODE=NET\r\n");
    fs::create_directories(home.path() / "index");
    Configure(node);
  }
  ~NodeServicesTest() override { node.ShutDown(); }

  // Node 1 of the test's home, on a fake link, with the node's own cells.
  void Configure(NodeContext& n) {
    n.cells.SetHome(home.str());
    n.config.SetHome(home.str());
    n.config.Load_VL_INI();
    n.args.NodeNum = 1;
    n.SetLinkMaker([](NodeContext& made) -> std::unique_ptr<PSyncObj> {
      return std::make_unique<test::FakeLink>(made.cells);
    });
    RegisterSessionCells(n);
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  NullManager manager;
  NodeContext node{clock, console, manager};
};

// Every name of the factory's table: the node makes a cell for the ones it has built, and the
// others create nothing, as an unknown name does.
TEST_F(NodeServicesTest, EveryFactoryNameIsBuiltOrCreatesNothing) {
  const std::set<std::string_view> built = {
      "LOGON_PLATE",  "RECV_RES",   "CALL_ANSWER", "NET_CONNECT",   "HOST_SEND", "HOST_RECEIVE",
      "SEND_PREVIEW", "TRANSMAN",   "HOSTINIT",    "MSGLIST",       "MSGSEARCH", "MAILBOX",
      "MSGHISTORY",   "NAMESERVER", "ADMINLIST",   "CHATMON",       "MSGREADER", "MSGWRITER",
      "BULL_READ",    "FILELIST",   "FILESEARCH",  "NEWUSER_PLATE", "USER_PREF", "WHOLIST",
      "WHOCALLED",    "MENU_PLATE", "ORDER_MAN",   "MENU_LOAD",     "DLL_LINK",  "SYS_TREE",
  };
  ASSERT_EQ(CellFactory::TypeNames().size(), 32u);
  node.Start();
  node.cells.CellDrv.NetRefresh();  // the answering cell the start queued goes
  for (std::string_view type : CellFactory::TypeNames()) {
    SCOPED_TRACE(std::string(type));
    const bool made = built.count(type) > 0;
    EXPECT_EQ(node.cells.factory.Has(type), made);
    const std::string handle =
        node.cells.factory.CellAllocator(node.cells.CellDrv, std::string(type) + ", , 0");
    EXPECT_EQ(!handle.empty(), made);
    EXPECT_EQ(node.cells.CellDrv.CellsActive(), made ? 1 : 0);
    node.cells.CellDrv.NetRefresh();
  }
}

// A client's bulletin name resolves only to a regular file directly inside TEXTDIR.
TEST_F(NodeServicesTest, ABulletinNameResolvesOnlyInsideTheTextDirectory) {
  const std::string news = home.Write("text/News.txt", "news");
  home.Write("index/VL_USER.DAT", "secret");
  fs::create_directories(home.path() / "text" / "sub");
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"NEWS.TXT", news},
      {"news.txt", news},
      {"C:NEWS.TXT", news},
      {"..\\INDEX\\NEWS.TXT", news},  // reduced to its last component, inside the directory
      {"../VL_CFG.INI", ""},
      {home.str() + "VL_CFG.INI", ""},
      {"..\\INDEX\\VL_USER.DAT", ""},
      {"..", ""},
      {"sub", ""},
      {"*.TXT", ""},
      {"NEWS.TXT\x01", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node.Services().ResolveBulletin(c.name), c.want) << c.name;
  }
}

// A node killed during a call left its line in NODESTAT.DAT; its answering cell removes it as
// soon as it starts waiting, on either kind of node.
TEST_F(NodeServicesTest, TheAnsweringCellRemovesAStaleLineOfItsNode) {
  for (const bool net : {true, false}) {
    SCOPED_TRACE(net ? "network node" : "modem node");
    home.Write("chat/NODESTAT.DAT", "NODE1,0,Ghost Caller\r\nNODE10,1,Someone Else\r\n");
    NodeContext started{clock, console, manager};  // a fresh process after the kill
    Configure(started);
    started.settings.NetMode = net;
    started.Start();
    EXPECT_EQ(home.Read("chat/NODESTAT.DAT"), "NODE1,0,Ghost Caller\r\nNODE10,1,Someone Else\r\n");
    started.cells.CellDrv.ProcessMsgs();  // the answering cell is made and waits
    EXPECT_EQ(started.cells.CellDrv.CellsActive(), 1);
    EXPECT_EQ(home.Read("chat/NODESTAT.DAT"), "NODE10,1,Someone Else\r\n");
    started.ShutDown();
  }
}

TEST_F(NodeServicesTest, TheBasesAreMadeAtStartAndMadeAgainAtEveryCallsEnd) {
  EXPECT_EQ(node.GoPtr, nullptr);
  node.Start();
  ASSERT_NE(node.GoPtr, nullptr);
  ASSERT_NE(node.FGoPtr, nullptr);
  EXPECT_TRUE(fs::exists(home.path() / "index" / "GO.GDX"));
  EXPECT_EQ(node.Services().MessageBase(), node.GoPtr.get());
  EXPECT_EQ(node.Services().FileBase(), node.FGoPtr.get());

  // What a call did to the bases does not reach the next call.
  node.FGoPtr->SetBase("NEWFILES", home.str() + "up/", home.str() + "up/");
  node.GoPtr->SetUser("Ann Other", "X");
  node.Recycle();
  ASSERT_NE(node.GoPtr, nullptr);
  ASSERT_NE(node.FGoPtr, nullptr);
  EXPECT_EQ(node.FGoPtr->Base_Path(), "");
  EXPECT_EQ(node.Services().FileBase(), node.FGoPtr.get());

  node.ShutDown();
  EXPECT_EQ(node.GoPtr, nullptr);
  EXPECT_EQ(node.FGoPtr, nullptr);
}

// The message base answers for the caller once the call starts: name and own handle of the
// record, never a stand-in.
TEST_F(NodeServicesTest, TheCallStartGivesTheMessageBaseTheCallersNameAndHandle) {
  fs::create_directories(home.path() / "msgs");
  home.Write("index/MSGLIST.DAT", "04B6C36F," + home.str() + "msgs/MAILBOX,Private Mail\r\n");
  node.Start();
  {
    BaseEnv env;
    env.files = &node.cells.ram;
    env.console = &console;
    StdRandom random;
    env.random = &random;
    env.index_dir = home.str() + "index/";
    MessageObj writer(env);
    writer.SetGDX(env.index_dir + "GO.GDX");
    writer.OpenGDX();
    writer.SetUser("Bob", "");
    ASSERT_TRUE(writer.SetBaseIndex("04B6C36F"));
    BASEHDR h;
    h.MSG_FROM = "Bob";
    h.MSG_TO = "Ace";  // the caller's handle
    h.MSG_SUBJ = "Hi";
    ASSERT_NE(writer.CreateMSG(h, "text\r\n", 1000, 0), 0u);
  }
  SetFieldText(node.caller.user.User_ActiveData.Name, "Ann Other");
  SetFieldText(node.caller.user.User_ActiveData.Handle, "Ace");
  ASSERT_NE(node.GoPtr, nullptr);
  EXPECT_FALSE(node.GoPtr->CheckNewMail());
  node.Services().SetUserOn(true);
  EXPECT_TRUE(node.GoPtr->CheckNewMail());
}

TEST_F(NodeServicesTest, TheVariableListIsFedAtStartAndForEveryCall) {
  node.Start();
  EXPECT_EQ(node.caller.vars.GetVarIndex("FILEFILT"), 100);
  EXPECT_EQ(node.caller.vars.GetVarList("FILEFILT"), "*.*");
  EXPECT_EQ(node.caller.vars.GetVarIndex("DATEFILT"), 101);
  EXPECT_EQ(node.caller.vars.GetVarList("DATEFILT"), "01/01/80");
  EXPECT_EQ(node.caller.vars.GetVarIndex("SRCHSTR"), 102);

  node.caller.vars.SetVarList(100, "FILEFILT", "*.ZIP");  // the caller's filter
  node.caller.vars.SetVarList(7, "COLOUR", "blue");
  node.Recycle();
  EXPECT_EQ(node.caller.vars.GetVarList("FILEFILT"), "*.*");
  EXPECT_EQ(node.caller.vars.GetVarIndex("COLOUR"), -1);
  EXPECT_EQ(node.caller.vars.GetVarIndex("SRCHSTR"), 102);
}

TEST_F(NodeServicesTest, TheTypedPasswordIsTakenOnce) {
  NodeServices& services = node.Services();
  services.SetTypedLogon("Ann Other", "SECRET");
  EXPECT_EQ(services.TypedName(), "Ann Other");
  EXPECT_EQ(services.TakeTypedPass(), "SECRET");
  EXPECT_EQ(services.TakeTypedPass(), "");
  EXPECT_EQ(node.User_Pass, "");
  EXPECT_EQ(services.TypedName(), "Ann Other");
}

TEST_F(NodeServicesTest, ThePurchaseQueueHoldsAtMost129AndEmptiesAtTheCallsEnd) {
  node.Start();
  NodeServices& services = node.Services();
  EXPECT_TRUE(services.AppendProduct("MUG", 2, 4.5));
  EXPECT_TRUE(services.AppendProduct("CAP", 1, 10));
  EXPECT_DOUBLE_EQ(services.ProductTotal(), 19);
  for (std::size_t i = 2; i < scripts::ProdQueue::kEntries; ++i) {
    EXPECT_TRUE(services.AppendProduct("PEN", 1, 1));
  }
  EXPECT_FALSE(services.AppendProduct("ONE TOO MANY", 1, 1));
  EXPECT_TRUE(console.Has("Purchase queue full"));
  // The queue is the scripts' one queue; the call's end also forgets the order cell.
  EXPECT_EQ(services.Products().ProdQueueIDX(), scripts::ProdQueue::kEntries);
  services.SetOrderManHand("CELL0042");
  node.Recycle();
  EXPECT_DOUBLE_EQ(services.ProductTotal(), 0);
  EXPECT_EQ(services.OrderManHand(), "");
  EXPECT_FALSE(services.AppendProduct("MUG", -5, 4.5));
  EXPECT_TRUE(services.AppendProduct("MUG", 1, 4.5));
  // The scripts print through the node's spooler.
  EXPECT_EQ(&services.Printer(), static_cast<scripts::PrintSink*>(&node.Spooler()));
}

// The number extensions start with: 35000, 2000 more for each, and 35000 again in the next call.
TEST_F(NodeServicesTest, LinkIncStartsEveryCallAt35000AndGrowsBy2000WithItsWrap) {
  node.Start();
  NodeServices& services = node.Services();
  EXPECT_EQ(services.TakeLinkInc(), 35000);
  EXPECT_EQ(services.TakeLinkInc(), 37000);
  node.Recycle();
  EXPECT_EQ(services.TakeLinkInc(), 35000);
  for (int i = 0; i < 15; ++i) services.TakeLinkInc();  // 37000 ... 65000
  EXPECT_EQ(services.TakeLinkInc(), 1464);              // 67000 wraps at 16 bits
}

}  // namespace
}  // namespace tess
