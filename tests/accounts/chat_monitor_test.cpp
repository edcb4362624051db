// The session monitor on the virtual clock with a fake link: the credit and time notes and the
// hang-up, the mail check, and chat between monitors of several "nodes" (contexts) sharing one
// chat directory: opening, inviting and answering, pages, chat lines, leaving, and the refusals
// that keep a caller out of channels they were not asked into.
#include "accounts/chat_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "accounts/accounting.h"
#include "accounts/chat_texts.h"
#include "accounts/session_start.h"
#include "cmdline/cmdline.h"
#include "common/text.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Every node has a cell net of its own, so one fixed handle serves them all without a clash.
// Client lines are addressed to it, and it comes back as ROUTE= in the question shown to an
// invited caller.
constexpr std::string_view kMon = "CELL00C8";

// The node as the monitor sees it.
class MonitorPort final : public SessionServices {
 public:
  // Stores the two references and nothing more. Node builds its port before its config_, so using
  // the config in here would touch an object that does not exist yet.
  MonitorPort(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  void Report(ReportCode, std::string_view text) override { reports.emplace_back(text); }
  bool UserOn() const override { return user_on; }
  void HostCommand(std::string_view line) override { host.emplace_back(line); }
  // Counts the call even when there is no mail, so a test can tell how often the monitor looked. A
  // set new_mail is reported once and then reset, so the next look finds nothing.
  bool CheckNewMail() override {
    ++mail_checks;
    return new_mail && std::exchange(new_mail, false);
  }
  void StartMailCheck() override { ++mail_starts; }
  // Scripted draws are returned as they are, not reduced to below n, so a test must list values
  // that fit. With none left a counter answers: the first such draw with n = 30 gives 100 % 30 =
  // 10. An n of 0 gives 0 instead of a division by zero.
  uint32_t Random(uint32_t n) override {
    if (draws.empty()) return n ? next_draw++ % n : 0;
    const uint32_t d = draws.front();
    draws.pop_front();
    return d;
  }
  ChatManObj* ChatFile() override { return chat; }

  CallerState caller;
  bool user_on = true;
  bool new_mail = false;
  int mail_checks = 0, mail_starts = 0;
  std::deque<uint32_t> draws;
  uint32_t next_draw = 100;
  ChatManObj* chat = nullptr;
  std::vector<std::string> reports, host;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// One node: a context, the caller, the chat file on the shared directory (or none), and what
// its client was sent.
class Node {
 public:
  // TimeLeft is in minutes; 1000 of them keep the time limit out of the credit tests, which run
  // for 22 minutes at most. An empty chat_dir leaves chat_ null, and the port then hands the
  // monitor a null chat file.
  Node(const std::string& chat_dir, std::string_view caller) : config_(w.ctx.ram, w.console) {
    w.ctx.node = &port;
    SetFieldText(port.caller.user.User_ActiveData.Name, caller);
    port.caller.user.User_ActiveData.TimeLeft = 1000;
    if (!chat_dir.empty()) chat_ = ChatManObj::Open(chat_dir, w.console);
    port.chat = chat_.get();
  }
  // The cells go first, while the port and the chat file still exist. Members are destroyed in
  // reverse order, so without the NetRefresh the monitor would end together with w, after the
  // services it uses for leaving its channels.
  ~Node() {
    w.ctx.CellDrv.NetRefresh();
    w.ctx.node = nullptr;
  }
  // Puts the monitor into the net directly, without a creation message. Tests set credits, flags
  // and the wall clock before this call. UserStart is set last, so the seconds counted by the
  // tests begin at zero elapsed time.
  void Start() {
    w.ctx.CellDrv.AddCell(std::make_unique<ChatMonObj>(w.ctx.CellDrv, kMon, "CELL0001", port));
    w.clock.AdvanceTicks(19);  // past the first 18 ticks: from here it runs on every pass
    port.caller.acc.UserStart = w.clock.MonotonicMs();  // the call's clock starts here
  }
  // Looks the cell up afresh on each call and gives null once the monitor has gone, so a test
  // should not keep the pointer across passes.
  ChatMonObj* Mon() { return dynamic_cast<ChatMonObj*>(w.ctx.CellDrv.FindCell(kMon)); }
  // Passes of the cell net and the master; what the client was sent is kept.
  void Pass(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      // The cells run before the link delivers, so what they send is collected in the same pass,
      // while a line from the client is there for them only in the next one.
      w.ctx.CellDrv.RunNet();
      w.link.Deliver();
      for (auto& s : w.link.Drain()) sent.push_back(std::move(s));
    }
  }
  void Client(std::string_view line) {
    w.link.InjectCommand(kMon, line);
    // Two passes because of that order: the first delivers the injected line, the second lets the
    // monitor act on it and collects its answer.
    Pass(2);
  }
  void Say(int32_t channel, std::string_view text, std::string_view packet = "PKT7001") {
    // The text goes ahead as a file of its own and the command then names it, so the file is there
    // when the monitor reads DATA=. Channel numbers travel in hexadecimal.
    w.link.InjectFile(std::string(packet) + ".RES", text);
    Client("CMD=CHATBLOCK DATA=" + std::string(packet) + " CHANNEL=" + Long2Hex(channel));
  }
  // The command lines sent whose CMD= is `cmd`, taken out of `sent`.
  std::vector<std::string> Take(std::string_view cmd) {
    std::vector<std::string> out;
    std::vector<test::SentPacket> rest;
    for (auto& s : sent) {
      // The command has to match as a whole; file packets are passed over. What does not match
      // keeps its order in `rest`, so tests can take one kind of line after another from the same
      // passes.
      if (s.kind == P_ComPkt && ExtractToken(s.bytes, "CMD=", 0) == cmd) {
        out.push_back(s.bytes);
      } else {
        rest.push_back(std::move(s));
      }
    }
    sent = std::move(rest);
    return out;
  }
  // The notes' CMDLINE= values, in order.
  std::vector<std::string> Notes() {
    std::vector<std::string> out;
    for (const std::string& line : Take("DISPLAY_OKNOTE")) {
      // The 9 is the length of "CMDLINE=(". The value runs to the end of the line, so a closing
      // bracket stays in it where the line has one: the mail note is expected with its bracket,
      // the page notes without.
      out.push_back(line.substr(line.find("CMDLINE=(") + 9));
    }
    return out;
  }
  // The chat lines the windows got: window + ": " + text.
  std::vector<std::string> Heard() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const auto& s = sent[i];
      if (s.kind != P_ComPkt || ExtractToken(s.bytes, "CMD=", 0) != "CHATBLOCK") continue;
      const std::string packet = ExtractToken(s.bytes, "DATA=", 0);
      // Searches the whole list for the file named by the command, so it does not matter which of
      // the two was sent first. A command whose file never came adds nothing.
      for (const auto& d : sent) {
        if (d.kind == P_ResPkt && d.dest == packet) out.push_back(s.dest + ": " + d.bytes);
      }
    }
    // Drops everything else that was collected too, notes and questions included. Tests therefore
    // call Notes() or Take() before Heard(), and call Heard() on its own to throw away old output.
    sent.clear();
    return out;
  }
  // Opens a channel: its number and window.
  std::pair<int32_t, std::string> Open() {
    Client("CMD=NEWCHAT");
    const auto boxes = Take("CHAT_BOX");
    EXPECT_EQ(boxes.size(), 1u);
    // A function that returns a value cannot use ASSERT, so after the failed EXPECT the pair {0,
    // ""} keeps boxes[0] from being read out of an empty vector.
    if (boxes.empty()) return {0, ""};
    return {Hex2Long(ExtractToken(boxes[0], "DATA=", 0)), ExtractToken(boxes[0], "DEST=", 0)};
  }

  test::LinkedContext w;
  // config_ is declared further down and is not built yet when its reference is bound here. That
  // is allowed as long as the port's constructor only stores it.
  MonitorPort port{w.ctx, config_};
  std::vector<test::SentPacket> sent;

 private:
  VlConfig config_;
  std::unique_ptr<ChatManObj> chat_;
};

// -- Credits and time

struct Timed {
  int64_t second;
  std::string what;
  // ElementsAre compares the collected list with the expected one through this operator.
  bool operator==(const Timed&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, in place of
// a dump of the object's bytes.
void PrintTo(const Timed& t, std::ostream* os) { *os << t.second << ": " << t.what; }

// Runs a lone monitor for `seconds` in steps of `step` seconds: the notes and host commands with
// the second they came at.
std::vector<Timed> RunCall(Node& n, int64_t seconds, int64_t step = 1) {
  std::vector<Timed> out;
  n.Start();
  // Both ends are included: 100 seconds in steps of 10 make 11 passes. An event is dated by the
  // pass that showed it, so with a step of 10 it may really have come up to 10 seconds earlier.
  for (int64_t t = 0; t <= seconds; t += step) {
    n.Pass();
    for (const std::string& note : n.Notes()) out.push_back({t, note});
    for (const std::string& h : n.port.host) out.push_back({t, "HOST " + h});
    n.port.host.clear();
    // Moves on after collecting, so t is the time elapsed since Start for whatever the pass
    // produced.
    n.w.clock.AdvanceMs(static_cast<uint64_t>(step) * 1000);
  }
  return out;
}

std::string Acct(std::string_view text) {
  return std::string(chat_text::kAccountTitle) + "," + std::string(text) + ")";
}

TEST(MonitorAccounting, CreditsWarnOnceThenDisconnectAndHaltEvery1000Seconds) {
  Node n("", "Ann Other");
  n.port.caller.acc.UseCreds = true;
  n.port.caller.acc.CredsPerSec = 2;
  // At 2 credits a second 599 last 299.5 seconds. At second 299 one credit is left (599 - 598); at
  // second 300 the call is one short (599 - 600), which is when the second note is due.
  n.port.caller.user.User_ActiveData.Credits = 599;  // below 2 * 300 from the start
  auto got = RunCall(n, 1320);
  // The timers count 55 ms ticks: 1000 s are a second more.
  ASSERT_EQ(got.size(), 4u);
  // The repeated halt may fall a second or so to either side because of the tick rounding. It is
  // checked with a tolerance, then set to 1309 so the whole list can be compared exactly below.
  EXPECT_NEAR(static_cast<double>(got[3].second), 1309, 1.5);
  got[3].second = 1309;
  EXPECT_THAT(
      got,
      ElementsAre(Timed{0, Acct(chat_text::kLowCredits)}, Timed{300, Acct(chat_text::kNoCredits)},
                  Timed{308, "HOST CMD=SYSTEM_HALT"}, Timed{1309, "HOST CMD=SYSTEM_HALT"}));
  // The monitor stays in the net after the halt, marked as shut down; running out of credits is
  // noted as a time-limit end, the same kind as running out of minutes.
  EXPECT_TRUE(n.Mon()->IsShutDown());
  EXPECT_EQ(n.w.ctx.call.NotedKind(), CallEnd::kTimeLimit);
}

TEST(MonitorAccounting, ThresholdIsWorkedOutBeyond16Bits) {
  // 200 * 300 = 60,000 does not fit 16 bits; the warning still comes once below it.
  Node n("", "Ann Other");
  n.port.caller.acc.UseCreds = true;
  n.port.caller.acc.CredsPerSec = 200;
  n.port.caller.user.User_ActiveData.Credits = 100000;
  // The limit itself does not warn: at second 200 there are 100,000 - 40,000 = 60,000 credits,
  // equal to the threshold, and at second 201 there are 59,800.
  EXPECT_THAT(RunCall(n, 205), ElementsAre(Timed{201, Acct(chat_text::kLowCredits)}));
}

TEST(MonitorAccounting, WithoutCreditsChargedNoNoteAndNoCharge) {
  Node n("", "Ann Other");
  n.port.caller.acc.CredsPerSec = 5;
  n.port.caller.user.User_ActiveData.Credits = 0;
  EXPECT_THAT(RunCall(n, 100, 10), IsEmpty());
  UserType u = n.port.caller.user.User_ActiveData;
  // Charges a copy, after the clock has moved on 110 seconds. At 5 credits a second that would be
  // 550 credits, but UseCreds was left unset, so the rate alone takes nothing.
  ChargeCall(n.port.caller.acc, u, n.w.clock);
  EXPECT_EQ(u.Credits, 0);
}

TEST(MonitorAccounting, AThousandMinutesWarnAfter995AndEndAfter1000) {
  Node n("", "Ann Other");
  // Sampled every 10 seconds to keep a run of more than 16 hours short. The warning comes with 5
  // of the 1000 minutes left, and the halt shows up in the first sample after the final note.
  const auto got = RunCall(n, 1000 * 60 + 10, 10);
  EXPECT_THAT(got, ElementsAre(Timed{995 * 60, Acct(chat_text::kLowTime)},
                               Timed{1000 * 60, Acct(chat_text::kNoTime)},
                               Timed{1000 * 60 + 10, "HOST CMD=SYSTEM_HALT"}));
}

TEST(MonitorAccounting, AnHourStepOfTheWallClockChargesNothing) {
  Node n("", "Ann Other");
  n.port.caller.acc.UseCreds = true;
  n.port.caller.acc.CredsPerSec = 1;
  n.port.caller.user.User_ActiveData.Credits = 4000;
  n.w.clock.SetWall({2024, 3, 31, 1, 59, 0, 0});
  n.Start();
  n.w.clock.AdvanceMs(60 * 1000);
  n.w.clock.SetWall({2024, 3, 31, 3, 0, 0, 0});  // the clocks went forward
  n.Pass();
  EXPECT_THAT(n.Notes(), IsEmpty());
  // The monotonic clock moved 60 seconds, so 60 credits go. By the wall clock the call would have
  // lasted 61 minutes and cost 3660. The absence of a note proves little here, as 340 would still
  // be above the threshold of 300.
  EXPECT_EQ(RemainingCreds(n.port.caller.acc, n.port.caller.user.User_ActiveData, n.w.clock),
            4000 - 60);
}

// -- Mail

TEST(MonitorMail, FirstRunChecksThenEvery30Seconds) {
  Node n("", "Ann Other");
  n.port.new_mail = true;
  n.Start();
  // Holds before the first pass: creating the monitor is enough to start the mail check.
  EXPECT_EQ(n.port.mail_starts, 1);
  n.Pass();
  EXPECT_THAT(n.Notes(), ElementsAre("New Mail,You have New Mail in your Mail Box.)"));
  EXPECT_EQ(n.port.mail_checks, 1);
  for (int s = 1; s < 30; ++s) {
    n.w.clock.AdvanceMs(1000);
    n.Pass();
  }
  EXPECT_EQ(n.port.mail_checks, 1);
  n.port.new_mail = true;  // written on another node meanwhile
  // 29 seconds have passed without a second look. The extra 100 ms carries the clock clearly past
  // 30 seconds, since the timers count in whole ticks.
  n.w.clock.AdvanceMs(1100);
  n.Pass();
  EXPECT_EQ(n.port.mail_checks, 2);
  EXPECT_THAT(n.Notes(), ElementsAre("New Mail,You have New Mail in your Mail Box.)"));
}

TEST(MonitorLife, WithNoCallerOnItGoes) {
  Node n("", "Ann Other");
  n.port.user_on = false;
  n.Start();
  n.Pass(3);
  EXPECT_EQ(n.Mon(), nullptr);
  EXPECT_TRUE(n.w.console.Has("no caller is on"));
  // The name is given up together with the cell, so nobody looking for the monitor is handed a
  // dead handle.
  EXPECT_FALSE(n.w.ctx.active.IsCellActive("CHATMAN"));
}

TEST(MonitorLife, RegistersAsChatman) {
  Node n("", "Ann Other");
  n.Start();
  EXPECT_EQ(n.w.ctx.active.GetActiveCell("CHATMAN"), kMon);
}

TEST(MonitorLife, WithoutAChatDirChatIsRefusedAndAccountingGoesOn) {
  Node n("", "Ann Other");
  n.port.caller.acc.UseCreds = true;
  n.port.caller.acc.CredsPerSec = 1;
  n.port.caller.user.User_ActiveData.Credits = 10;
  n.Start();
  n.Client("CMD=NEWCHAT");
  EXPECT_THAT(n.Take("CHAT_BOX"), IsEmpty());
  const auto notes = n.Notes();
  // Ten credits at one a second are below the threshold of 300, so the low-credit note comes
  // first, in the passes that also bring the refusal.
  EXPECT_THAT(notes, ElementsAre(Acct(chat_text::kLowCredits),
                                 "Chat,Chat is not available on "
                                 "this system.)"));
  EXPECT_TRUE(n.w.console.Has("CHATDIR"));
}

// -- Chat between nodes

class ChatTest : public testing::Test {
 protected:
  // All three monitors are running before a test body starts, so whatever a test writes to the
  // chat directory is new to each of them.
  ChatTest() {
    for (Node* n : {&ann_, &bob_, &cat_}) n->Start();
  }
  // One round is not enough: the nodes take turns in a fixed order, so what Cat writes in one
  // round reaches Ann in the next.
  void PassAll(int passes = 3) {
    for (int i = 0; i < passes; ++i) {
      for (Node* n : {&ann_, &bob_, &cat_}) n->Pass();
    }
  }
  // A notice is told from a typed line by its head and the closing byte 1, which is why a caller's
  // own byte 1 must not get through.
  static std::string Notice(std::string_view text) {
    return std::string(chat_text::kNoticeHead) + std::string(text) + '\x01';
  }
  // Ann opens a channel and invites Bob; Bob's CHAT_YESNO line is returned.
  std::string Invite(int32_t channel, std::string_view who = "Bob Smith") {
    ann_.Client("CMD=INVITE NAME=(1," + std::string(who) + ") CHANNEL=" + Long2Hex(channel) +
                " TEXT=(Ann Other invites you to chat. Do you Accept?)");
    PassAll();
    // Looks at Bob's client whoever was invited. An empty string means he was not asked; of
    // several questions the last is returned.
    const auto asks = bob_.Take("CHAT_YESNO");
    return asks.empty() ? std::string() : asks.back();
  }

  // Declared ahead of the nodes so that it outlives them: ending a monitor still writes to the
  // chat files in this directory.
  test::TempDir dir_;
  Node ann_{dir_.str(), "ann OTHER"};
  Node bob_{dir_.str(), "Bob Smith"};
  Node cat_{dir_.str(), "Cat Jones"};
};

TEST_F(ChatTest, InvitationAcceptedJoinsBothWindows) {
  const auto [ch, ann_win] = ann_.Open();
  ASSERT_NE(ch, 0);
  EXPECT_THAT(ann_.port.reports, ElementsAre("Opened Chat (Channel #" + Long2Hex(ch) + ")"));
  PassAll();
  // Even the opener's own join notice travels through the chat file, so it appears after PassAll
  // and not straight from Open().
  EXPECT_THAT(ann_.Heard(), ElementsAre(ann_win + ": " + Notice("Ann Other just joined chat.")));
  EXPECT_THAT(bob_.Heard(), IsEmpty());

  const std::string ask = Invite(ch);
  EXPECT_EQ(ask, "CMD=CHAT_YESNO DEST=" + ExtractToken(ask, "DEST=", 0) +
                     " ROUTE=" + std::string(kMon) + " DATA=" + Long2Hex(ch) +
                     " FROM=(Ann Other) NAME=(Bob Smith) CMDLINE=(Chat Invitation,Ann Other "
                     "invites you to chat. Do you Accept?)");
  EXPECT_EQ(ann_.port.reports.back(),
            "Sent Chat Invatation to \"Bob Smith\" (Channel #" + Long2Hex(ch) + ")");
  EXPECT_THAT(cat_.Take("CHAT_YESNO"), IsEmpty());

  // The answer names someone else as inviter and invited: both come from the invitation shown.
  bob_.Client("CMD=QUESTION_YES DATA=" + Long2Hex(ch) + " FROM=(Cat Jones) NAME=(Mallory)");
  const auto boxes = bob_.Take("CHAT_BOX");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string bob_win = ExtractToken(boxes[0], "DEST=", 0);
  EXPECT_EQ(bob_.port.reports.back(), "Accepted Chat Request (Channel #" + Long2Hex(ch) + ")");
  PassAll();
  EXPECT_THAT(ann_.Notes(), ElementsAre("Chat Invitation,Bob Smith has accepted your invitation."));
  EXPECT_THAT(cat_.Notes(), IsEmpty());
  EXPECT_THAT(ann_.Heard(), ElementsAre(ann_win + ": " + Notice("Bob Smith just joined chat.")));
  EXPECT_THAT(bob_.Heard(), ElementsAre(bob_win + ": " + Notice("Bob Smith just joined chat.")));

  bob_.Say(ch, "hello\x01");  // byte 1 would make it look like a notice
  ann_.Say(ch, "hi", "PKT7002");
  PassAll();
  // Speakers get their own lines back by the same route, so both windows show one order.
  EXPECT_THAT(ann_.Heard(), ElementsAre(ann_win + ": hello", ann_win + ": hi"));
  EXPECT_THAT(bob_.Heard(), ElementsAre(bob_win + ": hello", bob_win + ": hi"));
  EXPECT_THAT(cat_.Heard(), IsEmpty());

  bob_.Client("CMD=CLOSED CHANNEL=" + Long2Hex(ch));
  EXPECT_EQ(bob_.port.reports.back(), "Closed Chat (Channel #" + Long2Hex(ch) + ")");
  PassAll();
  EXPECT_THAT(ann_.Heard(), ElementsAre(ann_win + ": " + Notice("Bob Smith has left chat.")));
  EXPECT_EQ(bob_.Mon()->GetRoute(ch), "");
  // The invitation was used up: answering it again joins nothing.
  bob_.Client("CMD=QUESTION_YES DATA=" + Long2Hex(ch));
  EXPECT_THAT(bob_.Take("CHAT_BOX"), IsEmpty());
}

TEST_F(ChatTest, RefusalReachesTheInviterOnly) {
  const auto [ch, win] = ann_.Open();
  ASSERT_FALSE(Invite(ch).empty());
  bob_.Client("CMD=QUESTION_NO DATA=" + Long2Hex(ch) + " FROM=() NAME=(Someone)");
  EXPECT_EQ(bob_.port.reports.back(), "Refused Chat Request");
  PassAll();
  EXPECT_THAT(ann_.Notes(), ElementsAre("Chat Invitation,Bob Smith does not wish to chat."));
  EXPECT_THAT(bob_.Notes(), IsEmpty());
  EXPECT_THAT(cat_.Notes(), IsEmpty());
  EXPECT_THAT(bob_.Take("CHAT_BOX"), IsEmpty());
}

TEST_F(ChatTest, NoWayIntoAChannelWithoutAnInvitation) {
  const auto [ch, win] = ann_.Open();
  PassAll();
  ann_.Heard();
  // The first two bytes of CHATSEM.DAT stand for what has been posted. Finding them unchanged
  // after Cat's attempts shows that nothing was written, which is stronger than nobody hearing it.
  const std::string seq_before = dir_.Read("CHATSEM.DAT").substr(0, 2);
  // Cat answers an invitation never shown, then talks, closes, invites and lists on the channel.
  for (const std::string& line :
       {"CMD=QUESTION_YES DATA=" + Long2Hex(ch) + " FROM=(Ann Other) NAME=(Cat Jones)",
        "CMD=QUESTION_NO DATA=" + Long2Hex(ch) + " FROM=(Ann Other) NAME=(Cat Jones)",
        "CMD=CLOSED CHANNEL=" + Long2Hex(ch),
        "CMD=INVITE NAME=(1,Bob Smith) CHANNEL=" + Long2Hex(ch) + " TEXT=(come)",
        "CMD=WHOLIST CHANNEL=" + Long2Hex(ch)}) {
    SCOPED_TRACE(line);
    cat_.Client(line);
    EXPECT_THAT(cat_.Take("CHAT_BOX"), IsEmpty());
  }
  cat_.Say(ch, "I am listening");
  EXPECT_EQ(cat_.w.ctx.ram.FindFile("PKT7001.RES"), -1);  // the data file went all the same
  EXPECT_EQ(dir_.Read("CHATSEM.DAT").substr(0, 2), seq_before);
  PassAll();
  EXPECT_THAT(ann_.Heard(), IsEmpty());
  EXPECT_THAT(bob_.Take("CHAT_YESNO"), IsEmpty());
}

TEST_F(ChatTest, APageToEveryoneReachesAllAndIsNeverAnInvitation) {
  // The channel given is ignored: a page is always written as a page.
  ann_.Client("CMD=PAGE NAME=(0,*) CHANNEL=00001234 TEXT=(Tea is ready)");
  PassAll();
  for (Node* n : {&ann_, &bob_, &cat_}) {
    EXPECT_THAT(n->Notes(), ElementsAre("Paged By Ann Other,Tea is ready"));
    EXPECT_THAT(n->Take("CHAT_YESNO"), IsEmpty());
  }
  // The name matches in spite of its lower case and the blanks around it, and now one node gets
  // the page where "*" reached three.
  ann_.Client("CMD=PAGE NAME=(0, bob smith ) CHANNEL=00000002 TEXT=(Just you)");
  PassAll();
  EXPECT_THAT(bob_.Notes(), ElementsAre("Paged By Ann Other,Just you"));
  EXPECT_THAT(ann_.Notes(), IsEmpty());
  EXPECT_THAT(cat_.Notes(), IsEmpty());
}

TEST_F(ChatTest, BlankLinesAreNotSent) {
  const auto [ch, win] = ann_.Open();
  PassAll();
  ann_.Heard();
  struct Case {
    std::string text;
    bool sent;
  };
  // Three spaces are dropped but six are sent, so length counts as well as blankness. Two bytes of
  // value 1 are dropped, while the two letters of "hi" go out.
  const Case cases[] = {{"   ", false}, {"\x01\x01", false}, {"hi", true}, {"      ", true}};
  for (const Case& c : cases) {
    ann_.Say(ch, c.text);
    PassAll();
    EXPECT_EQ(ann_.Heard().size(), c.sent ? 1u : 0u) << '"' << c.text << '"';
  }
}

TEST_F(ChatTest, DrawsAvoidReservedAndOwnChannels) {
  // 0, 2 and 3 are drawn again, then a channel already open.
  ann_.port.draws = {0, 0, 1, 1, 1, 2, 5, 5, 5, 5, 6, 6};
  // A channel is the sum of two draws: 0+0, 1+1 and 1+2 are refused and 5+5 gives 10. The second
  // Open() draws 5+5 again, finds 10 in use and takes 6+6 = 12.
  const auto first = ann_.Open();
  EXPECT_EQ(first.first, 10);
  const auto second = ann_.Open();
  EXPECT_EQ(second.first, 12);
}

TEST_F(ChatTest, The33rdChannelGetsAWindowButNoRoute) {
  std::vector<int32_t> channels;
  for (int i = 0; i < 33; ++i) channels.push_back(ann_.Open().first);
  // Index 31 is the 32nd channel, the last one with a route. Open() has already checked that the
  // 33rd still brought a window.
  EXPECT_NE(ann_.Mon()->GetRoute(channels[31]), "");
  EXPECT_EQ(ann_.Mon()->GetRoute(channels[32]), "");
}

TEST_F(ChatTest, TheEndOfTheCallLeavesEveryOpenChannel) {
  const auto [ch, win] = ann_.Open();
  ASSERT_FALSE(Invite(ch).empty());
  bob_.Client("CMD=QUESTION_YES DATA=" + Long2Hex(ch));
  PassAll();
  ann_.Heard();
  // Clearing the net destroys Bob's monitor without any CLOSED from his client, so the leave
  // notice has to come from the monitor's own clean-up.
  bob_.w.ctx.CellDrv.NetRefresh();  // Bob's call ends
  PassAll();
  EXPECT_THAT(ann_.Heard(), ElementsAre(win + ": " + Notice("Bob Smith has left chat.")));
}

TEST_F(ChatTest, ANewMonitorHearsNothingOfTheBacklog) {
  const auto [ch, win] = ann_.Open();
  ann_.Client("CMD=PAGE NAME=(0,*) TEXT=(before)");
  Node late(dir_.str(), "Dan Late");
  late.Start();
  // Several passes, so that a page read late would still be caught. The node is local to the test
  // and ends before the shared directory does.
  late.Pass(5);
  EXPECT_THAT(late.Notes(), IsEmpty());
}

}  // namespace
}  // namespace tess
