// Logon inside a real node context: the node's session services, and what the end of the call
// does with the caller (record written back with the time and credits left, the node's status
// line removed, every trace of the caller cleared).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts/node_status.h"
#include "common/dates.h"
#include "node/node_context.h"
#include "node/node_services.h"
#include "node/session_cells.h"
#include "tests/accounts/user_fixture.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::TempDir;
using testing::Contains;

class Reports final : public ManagerSink {
 public:
  void Send(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    lines.push_back(std::to_string(code) + " " + std::string(text));
  }
  std::vector<std::string> lines;
};

class NodeLogonTest : public testing::Test {
 protected:
  NodeLogonTest() {
    clock_.SetWall({2024, 3, 15, 10, 0, 0, 5});
    home_.Write("VL_DIRS.INI", "INDEXDIR=" + home_.str() + "index\r\nVLLAUNCHDIR=" + home_.str() +
                                   "launch\r\nCHATDIR=" + home_.str() +
                                   "chat\r\nCOMPILEDDIR=" + home_.str() + "compiled\r\n");
    home_.Write("VL_CFG.INI", "CREDSPERSEC=1\r\nUSECREDITS=Yes\r\n[NODE1]\r\nCONNECTMODE=NET\r\n");
    home_.Write("chat/NODESTAT.DAT", "NODE10,1,Someone Else\r\n");
    node_.cells.SetHome(home_.str());
    node_.config.SetHome(home_.str());
    node_.config.Load_VL_INI();
    node_.args.NodeNum = 1;
    node_.settings.NetMode = true;
    node_.SetLinkMaker([](NodeContext& n) -> std::unique_ptr<PSyncObj> {
      return std::make_unique<test::FakeLink>(n.cells);
    });
    UserObject base(node_.config.VL_GetDir("INDEXDIR"), console_, HashCost::TestOnly());
    UserType u = test::MakeUser("Ann Other");
    SetFieldText(u.Pass, "secret");
    u.Credits = 5000;
    u.TimeLeft = 60;
    u.LastCall = UnixNow(clock_) - 60;
    EXPECT_EQ(base.Register(u, ann_), RegisterResult::kOk);
    RegisterSessionCells(node_);
    node_.Start();
  }
  ~NodeLogonTest() override { node_.ShutDown(); }

  UserType Stored() {
    UserObject base(node_.config.VL_GetDir("INDEXDIR"), console_, HashCost::TestOnly());
    EXPECT_TRUE(base.ReadRec(ann_));
    return base.UserInfo;
  }

  test::ManualClock clock_;
  test::ConsoleCapture console_;
  TempDir home_;
  Reports manager_;
  NodeContext node_{clock_, console_, manager_};
  int32_t ann_ = 0;
};

TEST_F(NodeLogonTest, TheEndOfTheCallWritesTheCallerBackAndForgetsThem) {
  ASSERT_TRUE(node_.cells.factory.Has("LOGON_PLATE"));
  node_.User_Name = "Ann Other";
  node_.User_Pass = "SECRET";
  node_.cells.CellDrv.AddMsg("*", "N LOGON_PLATE, CELL0001, 0");
  node_.cells.CellDrv.RunNet();
  ASSERT_TRUE(node_.UserOn());
  EXPECT_EQ(node_.UserRec, ann_);
  EXPECT_EQ(node_.caller.user.UserRec, ann_);
  EXPECT_EQ(test::FileBytes(home_.str() + "chat/NODESTAT.DAT"),
            "NODE10,1,Someone Else\r\nNODE1,0,Ann Other\r\n");
  EXPECT_THAT(manager_.lines, Contains("2 User Logged on as \"Ann Other\""));

  clock_.SetWall({2024, 3, 15, 10, 10, 30, 5});
  clock_.AdvanceMs(630'000);  // ten and a half minutes on line
  node_.Recycle();
  const UserType u = Stored();
  EXPECT_EQ(u.TimeLeft, 50);
  EXPECT_EQ(u.Credits, 5000 - 630);
  EXPECT_EQ(test::FileBytes(home_.str() + "chat/NODESTAT.DAT"), "NODE10,1,Someone Else\r\n");
  EXPECT_FALSE(node_.UserOn());
  EXPECT_EQ(node_.UserRec, -1);
  EXPECT_EQ(node_.caller.user.User_ActiveData, UserType{});
  EXPECT_EQ(node_.caller.user.Snapshot, UserType{});
  EXPECT_FALSE(node_.caller.acc.UserStart.has_value());
  EXPECT_TRUE(node_.caller.PullName.empty());
  EXPECT_TRUE(node_.User_Name.empty());
  EXPECT_TRUE(node_.User_Pass.empty());
}

TEST_F(NodeLogonTest, ACallThatNeverLoggedOnWritesNothing) {
  node_.cells.CellDrv.AddMsg("*", "N LOGON_PLATE, CELL0001, 0");
  node_.cells.CellDrv.RunNet();
  SetFieldText(node_.caller.user.User_ActiveData.Name, "Ann Other");  // typed on the plate
  const UserType before = Stored();
  clock_.SetWall({2024, 3, 15, 11, 0, 0, 5});
  clock_.AdvanceMs(3'600'000);
  node_.Recycle();
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(node_.caller.user.User_ActiveData, UserType{});
  EXPECT_THAT(manager_.lines, testing::Not(Contains(testing::HasSubstr("Logged on"))));
}

// A cell whose clean-up, at the call's end, charges the caller a last download and notes what
// it saw of the call, as the session monitor and an extension do in their Done.
class LastCharge final : public CellProto {
 public:
  struct Seen {
    bool user_on = false;
    int32_t rec = -1;
    std::string name;
  };
  LastCharge(CellNetProt& net, std::string_view h, std::string_view p, NodeContext& node,
             Seen* seen)
      : CellProto(net, h, p), node_(node), seen_(seen) {}
  ~LastCharge() override {
    seen_->user_on = node_.Services().UserOn();
    seen_->rec = node_.caller.user.UserRec;
    seen_->name = node_.Services().CallerName();
    node_.caller.user.User_ActiveData.K_Dled += 7;
  }

 private:
  NodeContext& node_;
  Seen* seen_;
};

TEST_F(NodeLogonTest, TheCellsCleanUpBeforeTheCallerIsWrittenBackAndCleared) {
  LastCharge::Seen seen;
  node_.cells.factory.Register("WHOLIST",
                               [&](CellNetProt& net, std::string_view h, std::string_view p) {
                                 return std::make_unique<LastCharge>(net, h, p, node_, &seen);
                               });
  node_.User_Name = "Ann Other";
  node_.User_Pass = "SECRET";
  node_.cells.CellDrv.AddMsg("*", "N LOGON_PLATE, CELL0001, 0");
  node_.cells.CellDrv.AddMsg("*", "N WHOLIST, CELL0050, 0");
  node_.cells.CellDrv.RunNet();
  ASSERT_TRUE(node_.UserOn());
  ASSERT_NE(node_.cells.CellDrv.FindCell("CELL0050"), nullptr);
  const int32_t before = Stored().K_Dled;

  node_.Recycle();
  EXPECT_TRUE(seen.user_on);
  EXPECT_EQ(seen.rec, ann_);
  EXPECT_EQ(seen.name, "Ann Other");
  EXPECT_EQ(Stored().K_Dled, before + 7);  // what the clean-up added was written back
  EXPECT_EQ(node_.caller.user.User_ActiveData.K_Dled, 0);  // and nothing of it leaks on
}

TEST_F(NodeLogonTest, TheUserBaseIsReachedAsOperations) {
  NodeServices& services = node_.Services();
  EXPECT_EQ(services.FindUser("Ann Other"), ann_);
  EXPECT_EQ(services.FindUser("  ANN OTHER "), ann_);
  EXPECT_EQ(services.FindUser("Nobody Here"), -1);
  UserType u;
  ASSERT_TRUE(services.ReadUser(ann_, u));
  EXPECT_EQ(FieldText(u.Name), "Ann Other");
  EXPECT_EQ(u.Credits, 5000);
  EXPECT_FALSE(services.ReadUser(ann_ + 10, u));
  EXPECT_FALSE(services.WriteBackCaller());  // nobody is on
}

// A user base that is no user base reaches the manager as a log line, and the caller as a note,
// through the node's own services; the file is left as it was.
TEST_F(NodeLogonTest, AnUnusableUserBaseIsReportedToTheManager) {
  home_.Write("index/VL_USER.DAT", "#!/bin/sh\necho not records\n");
  node_.User_Name = "Ann Other";
  node_.User_Pass = "SECRET";
  node_.cells.CellDrv.AddMsg("*", "N LOGON_PLATE, CELL0001, 0");
  node_.cells.CellDrv.RunNet();
  EXPECT_FALSE(node_.UserOn());
  EXPECT_THAT(manager_.lines,
              Contains(testing::MatchesRegex(
                  "2 Logon not possible: user base: not a user base: .*VL_USER.DAT")));
  bool noted = false;
  for (const auto& p : static_cast<test::FakeLink*>(node_.Link())->DrainCommands()) {
    noted = noted || p.bytes.find("CMD=DISPLAY_OKNOTE") != std::string::npos;
  }
  EXPECT_TRUE(noted);
  EXPECT_EQ(test::FileBytes(home_.str() + "index/VL_USER.DAT"), "#!/bin/sh\necho not records\n");
}

}  // namespace
}  // namespace tess
