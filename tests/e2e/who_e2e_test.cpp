// The who lists end to end: two real velor nodes of one home (the TCP line, node 1, and the
// spool directory, node 2) and two vlclients. "Who's Connected" and "Who's Called" from both
// sides, double clicks they ignore, the snapshot a list keeps after a caller hangs up, and
// "Page Who?" from a chat window inviting the caller on the other node, both ways round.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cmdline/cmdline.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Secret7";
constexpr const char* kAnn = "Ann Other";
constexpr const char* kBen = "Ben Caller";
constexpr const char* kOn = "expect ACCESS_FILT 60 \"DATA=20 EXTRA=AB\"\n";

// The rows of a client dump: each row's columns (after number, batches, replaced, arrival,
// icon and item).
std::vector<std::vector<std::string>> DumpRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      f.push_back(line.substr(at, tab - at));
    }
    f.push_back(line.substr(at));
    rows.emplace_back(f.begin() + std::min<std::size_t>(6, f.size()), f.end());
  }
  return rows;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WhoE2e : public E2eTest {
 protected:
  WhoE2e() {
    PrepareLogonHome(home, {{kAnn, "Annie", kPassword, "Dover"},
                            {kBen, "Benny", kPassword, "Hove, East Sussex"}});
  }
  void StartNodes() {
    StartTcpNode(1, port_, LogonSection());
    StartSpoolNode(2, spool_, LogonSection());
    ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
    ASSERT_TRUE(WaitForFile(spool_ + "NETREADY.2", 10));
  }
  std::vector<std::string> Caller(const std::string& name, int node) const {
    return {"--name", name, "--password", kPassword,
            node == 1 ? TcpLine(port_) : "spool:" + spool_};
  }
  std::string NodeStat() const { return home.Read("CHAT/NODESTAT.DAT"); }
  // Waits until the status table holds the caller's line for the node.
  bool Listed(int node, const std::string& name) {
    const std::string want = "NODE" + std::to_string(node) + (node == 1 ? ",1," : ",0,") + name;
    return WaitUntil([&] { return NodeStat().find(want + "\r\n") != std::string::npos; }, 60);
  }
  std::string DumpPath(const std::string& name) const { return home.str() + "dump-" + name; }
  std::string Dump(const std::string& name) const { return home.Read("dump-" + name); }
  void PageRound(int inviter_node, const std::string& inviter, const std::string& invited);

  const int port_ = FreePort();
  const std::string spool_ = home.str() + "SPOOL/";
};

// Both lists from the caller's side, and double clicks there that do nothing.
std::string BothLists(const std::string& gate, const std::string& on_path,
                      const std::string& called_path, const std::string& done) {
  return std::string(kOn) + "waitfile " + gate + " 60\n" +
         "send @HOST CMD=WHOSON\n"
         "list \"Who's Connected\" 20\n"
         "rows all 30\n"
         "send list CMD=DOUBLE_CLICK DATA=00000001\n"
         "dump " +
         on_path +
         "\n"
         "send @HOST CMD=WHOCALLED\n"
         "list \"Who's Called\" 20\n"
         "rows all 30\n"
         "send list CMD=DOUBLE_CLICK DATA=00000001\n"
         "page 0\n"
         "dump " +
         called_path + "\nwaitfile " + done + " 60\nhangup\n";
}

TEST_F(WhoE2e, BothListsShowBothCallersFromEitherLine) {
  StartNodes();
  const int a = StartClient(
      Caller(kAnn, 1), BothLists(Gate("on"), DumpPath("a-on"), DumpPath("a-called"), Gate("done")));
  const int b = StartClient(
      Caller(kBen, 2), BothLists(Gate("on"), DumpPath("b-on"), DumpPath("b-called"), Gate("done")));
  ASSERT_TRUE(Listed(1, kAnn) && Listed(2, kBen)) << NodeStat();
  OpenGate("on");
  ASSERT_TRUE(WaitForFile(DumpPath("a-called"), 60) && WaitForFile(DumpPath("b-called"), 60));
  OpenGate("done");
  const auto runs = WaitClients({a, b}, 60);
  for (const ClientRun& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // The double clicks in both lists closed nothing (the logon's own windows go before).
    const std::size_t lists = run.transcript.find("CMD=WHOSON");
    ASSERT_NE(lists, std::string::npos) << run.transcript;
    EXPECT_EQ(Count(run.transcript.substr(lists), "APPS_DISPOSE"), 0u) << run.transcript;
  }
  const std::set<std::vector<std::string>> on = {{kAnn}, {kBen}};
  const std::set<std::vector<std::string>> called = {{kAnn, "Dover", "14400 bps"},
                                                     {kBen, "Hove, East Sussex", "NetWork"}};
  for (const char* side : {"a", "b"}) {
    SCOPED_TRACE(side);
    const auto on_rows = DumpRows(Dump(std::string(side) + "-on"));
    const auto called_rows = DumpRows(Dump(std::string(side) + "-called"));
    EXPECT_EQ(on_rows.size(), 2u);
    EXPECT_EQ(std::set<std::vector<std::string>>(on_rows.begin(), on_rows.end()), on);
    EXPECT_EQ(called_rows.size(), 2u);
    EXPECT_EQ(std::set<std::vector<std::string>>(called_rows.begin(), called_rows.end()), called);
  }
}

TEST_F(WhoE2e, AnOpenListKeepsItsSnapshotAfterACallerHangsUp) {
  StartNodes();
  const int a =
      StartClient(Caller(kAnn, 1), std::string(kOn) + "waitfile " + Gate("on") + " 60\n" +
                                       "send @HOST CMD=WHOSON\n"
                                       "list \"Who's Connected\" 20\n"
                                       "rows all 30\n"
                                       "dump " +
                                       DumpPath("before") + "\nwaitfile " + Gate("gone") + " 60\n" +
                                       "page 0\n"
                                       "rows all 30\n"
                                       "dump " +
                                       DumpPath("after") +
                                       "\n"
                                       "send @HOST CMD=WHOSON\n"
                                       "wait 1\n"
                                       "list \"Who's Connected\" 20\n"
                                       "rows all 30\n"
                                       "dump " +
                                       DumpPath("new") + "\nhangup\n");
  const int b = StartClient(Caller(kBen, 2),
                            std::string(kOn) + "waitfile " + Gate("listed") + " 60\nhangup\n");
  ASSERT_TRUE(Listed(1, kAnn) && Listed(2, kBen)) << NodeStat();
  OpenGate("on");
  ASSERT_TRUE(WaitForFile(DumpPath("before"), 60));
  OpenGate("listed");
  EXPECT_TRUE(WaitUntil([&] { return NodeStat().find("NODE2") == std::string::npos; }, 30))
      << NodeStat();
  OpenGate("gone");
  const auto runs = WaitClients({a, b}, 60);
  for (const ClientRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(DumpRows(Dump("before")).size(), 2u);
  EXPECT_EQ(Dump("after"), Dump("before"));  // nothing sent again, nothing replaced
  EXPECT_EQ(DumpRows(Dump("new")), (std::vector<std::vector<std::string>>{{kAnn}}));
}

// `inviter`, logged on first at its node, invites `invited` on the other from "Page Who?"
// (row 1: the status table lists the inviter first). Ids naming no line come first and change
// nothing.
void WhoE2e::PageRound(int inviter_node, const std::string& inviter, const std::string& invited) {
  StartNodes();
  const int a = StartClient(Caller(inviter, inviter_node),
                            std::string(kOn) + "waitfile " + Gate("on") + " 60\n" + "chat open\n" +
                                "chat heard \"" + inviter + " just joined chat.\"\n" +
                                "chat who\n"
                                "list \"Page Who?\" 20\n"
                                "rows all 30\n"
                                "row 1 \"" +
                                invited +
                                "\"\n"
                                "send list CMD=DOUBLE_CLICK DATA=00000000\n"
                                "send list CMD=DOUBLE_CLICK DATA=00000003\n"
                                "send list CMD=DOUBLE_CLICK DATA=FFFFFFFF\n"
                                "send list CMD=DOUBLE_CLICK DATA=12zz\n"
                                "page 0\n"
                                "open 1\n"
                                "expect APPS_DISPOSE 20\n"
                                "expect DISPLAY_OKNOTE 30 \"" +
                                invited + " has accepted your invitation.\"\n" + "chat heard \"" +
                                invited + " just joined chat.\" 30\n" +
                                "chat say hello from the inviter\n"
                                "chat heard \"hello from the invited\" 30\n"
                                "chat heard \"" +
                                invited + " has left chat.\" 30\n" + "waitfile " + Gate("done") +
                                " 30\nhangup\n");
  ASSERT_TRUE(Listed(inviter_node, inviter)) << NodeStat();
  const int b = StartClient(Caller(invited, 3 - inviter_node),
                            std::string(kOn) + "expect CHAT_YESNO 60 \"" + inviter +
                                " invites you to chat. Do you Accept?\"\n" +
                                "answer yes\n"
                                "chat heard \"hello from the inviter\" 30\n"
                                "chat say hello from the invited\n"
                                "chat close\n"
                                "waitfile " +
                                Gate("done") + " 60\nhangup\n");
  ASSERT_TRUE(Listed(3 - inviter_node, invited)) << NodeStat();
  OpenGate("on");
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& r : Reports(inviter_node)) {
          if (r == "2 Closed Paged Who List") return true;
        }
        return false;
      },
      60));
  // The inviter has heard the invited caller's line once both have seen each other.
  // The invited caller closes its window once the lines are through.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& r : Reports(3 - inviter_node)) {
          if (r.rfind("2 Closed Chat (Channel #", 0) == 0) return true;
        }
        return false;
      },
      90));
  OpenGate("done");
  const auto runs = WaitClients({a, b}, 60);
  for (const ClientRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(runs[0].transcript, HasSubstr("hello from the invited"));
  // The refused ids invited no one: one invitation reached the other caller.
  EXPECT_EQ(Count(runs[1].transcript, "invites you to chat"), 1u) << runs[1].transcript;
  EXPECT_THAT(runs[0].transcript, Not(HasSubstr("Sorry...")));
  // The list's window went once, after the double click that named the invited caller's line.
  const std::string& t = runs[0].transcript;
  const std::size_t bogus = t.find(" CMD=DOUBLE_CLICK DATA=12zz");
  ASSERT_NE(bogus, std::string::npos) << t;
  const std::size_t from = t.rfind("cli>  ", bogus);
  const std::string list = String_Clean(t.substr(from + 6, bogus - from - 6));
  const std::size_t opened = t.find(list + " CMD=DOUBLE_CLICK DATA=00000002");
  const std::size_t disposed = t.find("CMD=APPS_DISPOSE DEST=" + list);
  EXPECT_EQ(Count(t, "CMD=APPS_DISPOSE DEST=" + list), 1u) << t;
  EXPECT_LT(opened, disposed) << t;
}

TEST_F(WhoE2e, PageWhoInvitesFromTheTcpLineToTheSpoolLine) { PageRound(1, kAnn, kBen); }

TEST_F(WhoE2e, PageWhoInvitesFromTheSpoolLineToTheTcpLine) { PageRound(2, kBen, kAnn); }

}  // namespace
}  // namespace tess::e2e
