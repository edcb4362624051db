// Network answering: the semaphore, the client's connect file, the switch, the start wait.
#include "link/net_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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
  // A fresh link on the root, as after the end of a call.
  void Recycle() {
    ctx.CellDrv.NetRefresh();
    link = std::make_unique<P_NetObj>(ctx, true, root);
    ctx.link = link.get();
    hostinit.clear();
    connected = false;
  }
  // A client's connect file; true when the call has started within 5 s.
  bool Connects() {
    spool.Write("Linkroot/NETINIT.7", "x");
    RunFor(5200);
    return !hostinit.empty() && link->InCallDir() && link->SpoolDir() == root + "LINK7/";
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

// A caller of an earlier call, cut off when its node was killed, may still write its close and
// blocks into the call directory while the node waits again; the next call starts without them.
TEST_F(NetAnswerTest, WhatAnEarlierCallerLeftIsGoneWhenTheNextCallStarts) {
  AddAnswerCell();
  RunFor(200);
  spool.Write("Linkroot/LINK7/C_CLOSE", "CLOSE LINK\r\n");
  spool.Write("Linkroot/LINK7/00000000.CLI", "a block of the earlier call");
  ASSERT_TRUE(Connects());
  EXPECT_FALSE(fs::exists(root + "LINK7/C_CLOSE"));
  EXPECT_FALSE(fs::exists(root + "LINK7/00000000.CLI"));
  EXPECT_FALSE(link->TakeCloseRequest());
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

// -- The spool root holds what any client may have planted.

void Put(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string Bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

std::vector<std::string> Aside(const std::string& root, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string n = e.path().filename();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

TEST_F(NetAnswerTest, APlantedCallDirectoryIsReplacedNeverFollowed) {
  test::TempDir outside;
  outside.Write("KEEP", "outside the spool");
  outside.Write("00000000.CLI", "a block somewhere else");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::string line;
    bool aside;  // moved aside whole (else removed itself)
  };
  const bool root_user = ::geteuid() == 0;
  const Case cases[] = {
      {"a symbolic link", [&](const std::string& p) { fs::create_symlink(outside.path(), p); },
       "LINK7 in the spool root " + root + " was a symbolic link: removed, a fresh directory made",
       false},
      {"a file", [&](const std::string& p) { Put(p, "a file"); },
       "LINK7 in the spool root " + root +
           " was not the node's own directory: renamed to ASIDE.LINK7.",
       true},
      {"another user's directory",
       [&](const std::string& p) {
         fs::create_directories(p);
         Put(p + "/00000000.CLI", "theirs");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "LINK7 in the spool root " + root +
           " was not the node's own directory: renamed to ASIDE.LINK7.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "another user's directory" && !root_user) continue;
    Recycle();
    fs::remove_all(root + "LINK7");
    fs::create_directories(root);
    c.plant(root + "LINK7");
    console.Clear();
    AddAnswerCell();
    EXPECT_TRUE(console.Has(c.line)) << ::testing::PrintToString(console.lines);
    EXPECT_FALSE(IsLink(root + "LINK7"));
    EXPECT_TRUE(fs::is_directory(root + "LINK7"));
    EXPECT_TRUE(fs::is_empty(root + "LINK7"));
    EXPECT_EQ(outside.Read("KEEP"), "outside the spool");
    EXPECT_EQ(outside.Read("00000000.CLI"), "a block somewhere else");
    const auto aside = Aside(root, "ASIDE.LINK7.");
    EXPECT_EQ(aside.size(), c.aside ? 1u : 0u);
    for (const std::string& a : aside) {
      const std::string kept = fs::is_directory(root + a) ? a + "/00000000.CLI" : a;
      EXPECT_FALSE(Bytes(root + kept).empty());  // never emptied
      fs::remove_all(root + a);
    }
    EXPECT_TRUE(Connects());  // the next call works
  }
}

TEST_F(NetAnswerTest, TheCleanUpFollowsNoLink) {
  test::TempDir outside;
  outside.Write("FILE", "outside");
  outside.Write("DIR/INNER", "outside too");
  spool.Write("Linkroot/LINK7/00000003.CLI", "left over");
  spool.Write("Linkroot/LINK7/SUB/DEEPER/FILE", "planted");
  fs::create_symlink(outside.path() / "FILE", root + "LINK7/ALINK");
  fs::create_symlink(outside.path() / "DIR", root + "LINK7/DIRLINK");
  fs::create_symlink(outside.path() / "DIR", root + "LINK7/SUB/DIRLINK");
  AddAnswerCell();
  EXPECT_TRUE(fs::is_empty(root + "LINK7"));
  EXPECT_EQ(outside.Read("FILE"), "outside");
  EXPECT_EQ(outside.Read("DIR/INNER"), "outside too");
  EXPECT_TRUE(Connects());
}

// Only a regular file of at least one byte is a client's request: a directory is moved aside
// (once, with a console line; no phantom calls), a link is removed, and a real request after
// either is answered.
TEST_F(NetAnswerTest, ARequestThatIsNoFileIsNoCall) {
  test::TempDir outside;
  outside.Write("INIT", "x");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::string line;
  };
  const Case cases[] = {
      {"a directory",
       [](const std::string& p) {
         fs::create_directories(p);
         Put(p + "/INSIDE", "y");
       },
       "NETINIT.7 in the spool root " + root +
           " is not a file, not a request: renamed to "
           "ASIDE.NETINIT.7."},
      {"a symbolic link",
       [&](const std::string& p) { fs::create_symlink(outside.path() / "INIT", p); },
       "NETINIT.7 in the spool root " + root + " was a symbolic link, not a request: removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recycle();
    console.Clear();
    AddAnswerCell();
    c.plant(root + "NETINIT.7");
    RunFor(60'000);
    EXPECT_TRUE(hostinit.empty());
    EXPECT_FALSE(link->InCallDir());
    EXPECT_EQ(console.Count(c.line), 1u) << ::testing::PrintToString(console.lines);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "NETINIT.7")));
    EXPECT_EQ(outside.Read("INIT"), "x");
    for (const std::string& a : Aside(root, "ASIDE.")) fs::remove_all(root + a);
    EXPECT_TRUE(Connects());
  }
}

TEST_F(NetAnswerTest, TheSemaphoreReplacesALinkAndIsPrivate) {
  test::TempDir outside;
  outside.Write("READY", "outside");
  fs::create_directories(root);
  fs::create_symlink(outside.path() / "READY", root + "NETREADY.7");
  AddAnswerCell();
  RunFor(200);
  EXPECT_EQ(outside.Read("READY"), "outside");
  EXPECT_FALSE(IsLink(root + "NETREADY.7"));
  EXPECT_EQ(spool.Read("Linkroot/NETREADY.7"), "Waiting Net for Net Connect on 7\r\n");
  EXPECT_EQ(fs::status(root + "NETREADY.7").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(root + "LINK7").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace tess
