// Network answering: the semaphore, the client's connect file, the switch, the start wait.
#include "link/net_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "link/net_link.h"
#include "tests/support/fakes.h"
#include "tests/support/spool_peer.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

class Stub : public CellProto {
 public:
  Stub(CellNetProt& net, std::string_view h, std::string_view p) : CellProto(net, h, p) {}
};

class NetAnswerTest : public ::testing::Test {
 protected:
  // Node 7 as the cell sees it: the network link on the spool root.
  class Services final : public CallServices {
   public:
    explicit Services(NetAnswerTest& t) : t_(t) {}
    uint16_t NodeNum() const override { return 7; }
    void LeaveNodeStatus() override { ++t_.stat_removed; }
    void SetIoRouted(bool routed) override {
      if (!routed) t_.connected = true;
    }
    std::string SpoolRoot() const override { return t_.link->Root(); }
    bool EnterCallDir(std::string_view dir) override {
      t_.link->EnterCallDir(std::string(dir));
      return true;
    }

   private:
    NetAnswerTest& t_;
  };

  NetAnswerTest() {
    root = spool.str() + "Linkroot/";  // "link" in the name changes nothing
    link = std::make_unique<P_NetObj>(ctx, true, root);
    ctx.link = link.get();
    ctx.factory.Register("HOSTINIT",
                         [this](CellNetProt& net, std::string_view h, std::string_view p) {
                           hostinit = std::string(h);
                           return std::make_unique<Stub>(net, h, p);
                         });
  }
  ~NetAnswerTest() override {
    ctx.CellDrv.NetRefresh();
    ctx.link = nullptr;
  }
  void AddAnswerCell() {
    ctx.CellDrv.AddCell(std::make_unique<NetAnswerCell>(ctx.CellDrv, "CELL00FF", "0", services));
  }
  // Runs passes for `ms` of virtual time in heartbeat steps.
  void RunFor(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 165) {
      clock.AdvanceMs(165);
      ctx.CellDrv.RunNet();
      link->Run();
    }
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir spool;
  CellContext ctx{clock, console};
  std::string root;
  std::unique_ptr<P_NetObj> link;
  std::string hostinit;
  bool connected = false;
  int stat_removed = 0;
  Services services{*this};
};

TEST_F(NetAnswerTest, SemaphoreIsWrittenAndRenewed) {
  AddAnswerCell();
  RunFor(200);
  EXPECT_EQ(spool.Read("Linkroot/NETREADY.7"), "Waiting Net for Net Connect on 7\r\n");
  EXPECT_TRUE(fs::is_directory(root + "LINK7"));
  spool.Write("Linkroot/NETREADY.7", "stale");
  RunFor(100'000);
  EXPECT_EQ(spool.Read("Linkroot/NETREADY.7"), "stale");
  RunFor(21'000);  // past 120 s
  EXPECT_EQ(spool.Read("Linkroot/NETREADY.7"), "Waiting Net for Net Connect on 7\r\n");
}

TEST_F(NetAnswerTest, ConnectFileSwitchesTheLinkWithinFiveSeconds) {
  spool.Write("Linkroot/LINK7/00000000.CLI", "left by the previous call");
  AddAnswerCell();
  EXPECT_FALSE(fs::exists(root + "LINK7/00000000.CLI"));  // emptied at the start
  spool.Write("Linkroot/NETINIT.7", "");
  RunFor(6000);
  EXPECT_TRUE(hostinit.empty());  // an empty NETINIT is no request
  EXPECT_FALSE(link->InCallDir());
  spool.Write("Linkroot/NETINIT.7", "x");
  RunFor(5200);
  EXPECT_FALSE(hostinit.empty());
  EXPECT_TRUE(connected);
  EXPECT_FALSE(fs::exists(root + "NETINIT.7"));
  EXPECT_TRUE(link->InCallDir());
  EXPECT_EQ(link->SpoolDir(), root + "LINK7/");
  EXPECT_EQ(ctx.CellDrv.FindCell("CELL00FF"), nullptr);  // the answering cell is gone
  EXPECT_NE(ctx.CellDrv.FindCell(hostinit), nullptr);
}

TEST_F(NetAnswerTest, StartWait) {
  link->SetStartWait(600);
  link->SetIdleLimit(0);  // no idle limit: only the start is timed
  link->EnterCallDir(root + "LINK7/");
  RunFor(9 * 60'000);
  EXPECT_FALSE(ctx.call.EndRequested());
  test::SpoolPeer peer(root + "LINK7/");
  peer.SendCommand("@HOST", "CMD=RESLIST");  // read at 9 minutes: the call has started
  RunFor(20 * 60'000);
  EXPECT_FALSE(ctx.call.EndRequested());

  CellContext c2{clock, console};
  P_NetObj quiet(c2, true, root);
  quiet.SetStartWait(600);
  quiet.EnterCallDir(root + "LINK8/");
  for (int i = 0; i < 601 * 1000 / 165 + 1; ++i) {
    clock.AdvanceMs(165);
    quiet.Run();
  }
  EXPECT_TRUE(c2.call.EndRequested());
}

// A client that stops writing block files once the call has started (killed after logon)
// frees the node after the idle limit, counted from its last block file.
TEST_F(NetAnswerTest, IdleLimitEndsAStartedCallAsAHangUp) {
  EXPECT_EQ(P_NetObj::kDefaultIdleSecs, 600u);
  link->SetIdleLimit(300);
  link->EnterCallDir(root + "LINK7/");
  test::SpoolPeer peer(root + "LINK7/");
  RunFor(30'000);
  peer.SendCommand("@HOST", "CMD=RESLIST");
  RunFor(180'000);
  peer.SendCommand("@HOST", "CMD=RESLIST");  // 3 minutes later: the count starts again
  RunFor(290'000);
  EXPECT_FALSE(ctx.call.EndRequested());
  RunFor(11'000);  // 301 s after the last block file
  ASSERT_TRUE(ctx.call.EndRequested());
  EXPECT_THAT(ctx.call.Reason(), ::testing::HasSubstr("for 300 s: the call ends as a hang-up"));
  EXPECT_TRUE(console.Has("the call ends as a hang-up"));
}

}  // namespace
}  // namespace tess
