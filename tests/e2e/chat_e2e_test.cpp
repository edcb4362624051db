// Chat and the session monitor end to end: two real velor nodes of one home (the TCP line,
// node 1, and the spool directory, node 2), two vlclients at once. An invitation accepted both
// ways round, lines heard on the other node, leaving, a page to everyone, an answer to an
// invitation never shown, and the credit and time notes before the monitor ends the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "accounts/chat_file.h"
#include "accounts/user_base.h"
#include "bases/area_store.h"
#include "bases/message_base.h"
#include "common/dates.h"
#include "common/user_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/le.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Secret7";
// Holds once the caller is logged on (the access filter is the last thing a logon sends).
constexpr const char* kOn = "expect ACCESS_FILT 60 \"DATA=20 EXTRA=AB\"\n";

class ChatE2e : public E2eTest {
 protected:
  ChatE2e() {
    PrepareLogonHome(home, {{"Ann Other", "Annie", kPassword, "Dover"},
                            {"Ben Caller", "Benny", kPassword, "Hove"}});
  }
  void StartNodes(const std::string& extra = {}) {
    StartTcpNode(1, port_, LogonSection() + extra);
    StartSpoolNode(2, spool_, LogonSection() + extra);
    ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
    ASSERT_TRUE(WaitForFile(spool_ + "NETREADY.2", 10));
  }
  std::vector<std::string> Line(int node) const {
    return {node == 1 ? TcpLine(port_) : "spool:" + spool_};
  }
  std::vector<std::string> Caller(const std::string& name, int node) const {
    std::vector<std::string> args = {"--name", name, "--password", kPassword};
    args.push_back(Line(node)[0]);
    return args;
  }
  void Edit(const std::string& name, const std::function<void(UserType&)>& edit) {
    platform::StderrConsole console("e2e");
    UserObject base(home.str() + "INDEX/", console, HashCost::TestOnly());
    const int32_t n = base.FindRecord(kFirstUserRec, name);
    ASSERT_TRUE(n >= kFirstUserRec && base.ReadRec(n));
    edit(base.UserInfo);
    ASSERT_TRUE(base.WriteRec(n));
  }
  void InvitationRound(int inviter_node, const std::string& inviter, const std::string& invited);
  std::string NodeStat() const { return test::FileBytes(home.str() + "CHAT/NODESTAT.DAT"); }
  // Both callers on (on1 at node 1, on2 at node 2), and both in the status table.
  void BothOn(const std::string& on1, const std::string& on2) {
    EXPECT_TRUE(WaitReport(1, "2 User Logged on as \"" + on1 + "\"", 60));
    EXPECT_TRUE(WaitReport(2, "2 User Logged on as \"" + on2 + "\"", 60));
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string t = NodeStat();
          return t.find("NODE1,1," + on1 + "\r\n") != std::string::npos &&
                 t.find("NODE2,0," + on2 + "\r\n") != std::string::npos;
        },
        10))
        << NodeStat();
  }

  const int port_ = FreePort();
  const std::string spool_ = home.str() + "SPOOL/";
};

// The inviter's and the invited caller's scripts; `me` invites `other`.
std::string InviterScript(const std::string& me, const std::string& other, const std::string& on,
                          const std::string& done) {
  return std::string(kOn) + "waitfile " + on + " 60\n" +
         "chat open\n"
         "chat heard \"" +
         me + " just joined chat.\"\n" + "chat invite \"" + other + "\"\n" +
         "expect DISPLAY_OKNOTE 30 \"" + other + " has accepted your invitation.\"\n" +
         "chat heard \"" + other + " just joined chat.\" 30\n" +
         "chat say hello from the inviter\n"
         "chat heard \"hello from the invited\" 30\n"
         "chat heard \"" +
         other + " has left chat.\" 30\n" +
         "chat page * tea is ready\n"
         "expect DISPLAY_OKNOTE 30 \"Paged By " +
         me + ",tea is ready\"\n" + "waitfile " + done + " 30\nhangup\n";
}

std::string InvitedScript(const std::string& me, const std::string& other,
                          const std::string& done) {
  return std::string(kOn) + "expect CHAT_YESNO 60 \"" + other +
         " invites you to chat. Do you Accept?\"\n" +
         "answer yes\n"
         "chat heard \"" +
         me + " just joined chat.\" 30\n" + "chat heard \"hello from the inviter\" 30\n" +
         "chat say hello from the invited\n"
         "chat close\n"
         "expect DISPLAY_OKNOTE 30 \"Paged By " +
         other + ",tea is ready\"\n" + "waitfile " + done + " 30\nhangup\n";
}

// `inviter` on its node invites `invited` on the other: the whole exchange, then the table.
void ChatE2e::InvitationRound(int inviter_node, const std::string& inviter,
                              const std::string& invited) {
  StartNodes();
  const int a = StartClient(Caller(inviter, inviter_node),
                            InviterScript(inviter, invited, Gate("on"), Gate("done")));
  const int b =
      StartClient(Caller(invited, 3 - inviter_node), InvitedScript(invited, inviter, Gate("done")));
  BothOn(inviter_node == 1 ? inviter : invited, inviter_node == 1 ? invited : inviter);
  OpenGate("on");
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
  const auto runs = WaitClients({a, b}, 90);
  for (const ClientRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(runs[0].transcript, HasSubstr("] * Chat Manager - " + invited + " just joined"));
  EXPECT_TRUE(WaitUntil([&] { return NodeStat().find("NODE") == std::string::npos; }, 15))
      << NodeStat();
  EXPECT_EQ(test::FileBytes(home.str() + "CHAT/CHATSEM.DAT").size(), ChatManObj::kFileSize);
}

TEST_F(ChatE2e, AnInvitationFromTheTcpLineToTheSpoolLine) {
  InvitationRound(1, "Ann Other", "Ben Caller");
}

TEST_F(ChatE2e, AnInvitationFromTheSpoolLineToTheTcpLine) {
  InvitationRound(2, "Ben Caller", "Ann Other");
}

TEST_F(ChatE2e, AnAnswerToNoInvitationJoinsNothing) {
  StartNodes();
  const int a = StartClient(Caller("Ann Other", 1),
                            std::string(kOn) + "chat open\nchat say secret plans\nwaitfile " +
                                Gate("done") + " 60\nhangup\n");
  // Ann's channel: the first message on the bus is her own "joined" notice.
  const std::string chat = home.str() + "CHAT/CHATSEM.DAT";
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string b = test::FileBytes(chat);
        return b.size() == ChatManObj::kFileSize && GetLe16(b, 0) >= 2;
      },
      60));
  const std::string bytes = test::FileBytes(chat);
  const auto channel = static_cast<int32_t>(GetLe32(bytes, ChatManObj::SlotOffset(1) + 74));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(channel));
  const ClientRun ben = RunClient(Caller("Ben Caller", 2),
                                  std::string(kOn) + "chat send CMD=QUESTION_YES DATA=" + hex +
                                      " FROM=(Ann Other) NAME=(Ben Caller)\n"
                                      "chat send CMD=CHATBLOCK DATA=PKT0999 CHANNEL=" +
                                      hex +
                                      "\n"
                                      "wait 3\n"
                                      "hangup\n",
                                  60);
  EXPECT_EQ(ben.exit_code, 0) << ben.out << ben.err;
  EXPECT_THAT(ben.transcript, Not(HasSubstr("CHAT_BOX")));
  OpenGate("done");
  const auto runs = WaitClients({a}, 30);
  EXPECT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;
  EXPECT_THAT(runs[0].transcript, Not(HasSubstr("Ben Caller")));
  EXPECT_EQ(GetLe16(test::FileBytes(chat), 0), 2);  // nothing was written for Ben
}

// Credits on the TCP line, the daily time on the spool line: each note in order, then the end
// of the call from the host's side.
TEST_F(ChatE2e, CreditsAndTimeRunOutWithTheirNotesInOrder) {
  Edit("Ann Other", [](UserType& u) { u.Credits = 4; });
  platform::SystemClock clock;
  Edit("Ben Caller", [&](UserType& u) {
    u.TimeLeft = 1;
    u.Credits = 1000000;          // credits are charged on both nodes
    u.LastCall = UnixNow(clock);  // already called today: the day's allowance is not renewed
  });
  StartNodes("USECREDITS=Yes\r\nCREDSPERSEC=1\r\n");
  const int a =
      StartClient(Caller("Ann Other", 1),
                  std::string(kOn) +
                      "expect DISPLAY_OKNOTE 10 \"Less than 5 minutes worth of Credits remain\"\n"
                      "expect DISPLAY_OKNOTE 15 \"You have used all credits in your Account. "
                      "Disconnecting.\"\n"
                      "closed 20\n");
  const int b = StartClient(
      Caller("Ben Caller", 2),
      std::string(kOn) +
          "expect DISPLAY_OKNOTE 10 \"You have less than 5 minutes connect time remaining\"\n"
          "expect DISPLAY_OKNOTE 75 \"You have used all your daily time. Disconnecting.\"\n"
          "closed 30\n");
  const auto runs = WaitClients({a, b}, 150);
  for (const ClientRun& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
  }
}

// Mail written elsewhere during the call (here by the test, as another node would) is
// announced by the 30-second check.
TEST_F(ChatE2e, MailWrittenDuringTheCallIsAnnounced) {
  home.Write("INDEX/MSGLIST.DAT", "04B6C36F," + home.str() + "MSGS/MAILBOX,Private Mail\r\n");
  home.Write("MSGS/.keep", "");
  StartNodes();
  const int a = StartClient(Caller("Ann Other", 1),
                            std::string(kOn) +
                                "expect DISPLAY_OKNOTE 70 \"You have New Mail in your Mail Box.\"\n"
                                "hangup\n");
  ASSERT_TRUE(WaitReport(1, "2 User Logged on as \"Ann Other\"", 60));
  {
    platform::StderrConsole console("e2e mail");
    RamFileTable files(console);
    StdRandom random;
    BaseEnv env;
    env.files = &files;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    env.home = home.str();
    MessageObj writer(env);
    writer.SetGDX(env.index_dir + "GO.GDX");
    ASSERT_TRUE(writer.OpenGDX());
    ASSERT_TRUE(writer.SetBaseIndex("04B6C36F"));
    BASEHDR h;
    h.MSG_FROM = "Ben Caller";
    h.MSG_TO = "Ann Other";
    h.MSG_SUBJ = "Hello";
    ASSERT_NE(writer.CreateMSG(h, "Are you there?\r\n", 1000, 0), 0u);
  }
  const auto runs = WaitClients({a}, 90);
  EXPECT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;
}

// One account on both nodes at once: each call's charge is kept (the write-back merges the
// balance as a change), and so are the 100 credits the operator adds during the calls.
TEST_F(ChatE2e, CreditsSpentOnTwoNodesAtOnceAreBothCharged) {
  Edit("Ann Other", [](UserType& u) { u.Credits = 1000; });
  StartNodes("USECREDITS=Yes\r\nCREDSPERSEC=1\r\n");
  // Both hold until both are on; then the calls last about 6 and 4 s more.
  const std::string hold = std::string(kOn) + "waitfile " + Gate("on") + " 60\n";
  const int a = StartClient(Caller("Ann Other", 1), hold + "wait 6\nhangup\n");
  const int b = StartClient(Caller("Ann Other", 2), hold + "wait 4\nhangup\n");
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string t = NodeStat();
        return t.find("NODE1,1,Ann Other") != std::string::npos &&
               t.find("NODE2,0,Ann Other") != std::string::npos;
      },
      60));
  const std::string set = std::string(VLUSER_PATH) + " -c " + home.str() +
                          " set \"Ann Other\" --credits 1100 > /dev/null";
  EXPECT_EQ(std::system(set.c_str()), 0);
  OpenGate("on");
  const auto runs = WaitClients({a, b}, 90);
  for (const ClientRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(WaitReport(1, "2 Session Closed") && WaitReport(2, "2 Session Closed"));
  platform::StderrConsole console("e2e");
  UserObject base(home.str() + "INDEX/", console, HashCost::TestOnly());
  ASSERT_TRUE(base.ReadRec(base.FindRecord(kFirstUserRec, "Ann Other")));
  // 1100 less both calls (each some seconds of logon and waiting, then 6 and 4 s): a
  // write-back that overwrote the other call would have charged only one of them, one that
  // overwrote the operator's change would leave less than 1000.
  EXPECT_LE(base.UserInfo.Credits, 1090);
  EXPECT_GT(base.UserInfo.Credits, 1000);
}

}  // namespace
}  // namespace tess::e2e
