// The logon cell against a scripted client at command level: automatic and template logon,
// wrong passwords and their limit, the end of the call, expiry and the daily time, and what the
// call start sends, in order.
#include "accounts/logon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "accounts/logon_texts.h"
#include "accounts/node_status.h"
#include "cellrt/master_cell.h"
#include "cmdline/cmdline.h"
#include "common/dates.h"
#include "tests/accounts/user_fixture.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::Cmd;
using test::SentPacket;
using test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A cell that stands in for the kinds logon asks for: it records its creation and its messages.
class StubCell final : public CellProto {
 public:
  // Logs its creation in the form of the net's own "N type, handle, parameter" message, so a test
  // can check kind, handle and parent with one comparison.
  StubCell(CellNetProt& net, std::string_view h, std::string_view p, std::string type,
           std::vector<std::string>* log)
      : CellProto(net, h, p), log_(log) {
    log_->push_back("N " + type + ", " + std::string(h) + ", " + std::string(p));
  }
  void CommandProc() override {
    log_->push_back(CellHandle + " " + In_Msg);
    // Empties the message once it is logged, so that the same text is not taken for a new message
    // later.
    SetMsg("");
  }

 private:
  // Belongs to the fixture, where it is destroyed before the cell net. A stub may therefore write
  // to it while it runs, but not from a destructor.
  std::vector<std::string>* log_;
};

// The node as the logon cell sees it.
class FakeSession final : public SessionServices {
 public:
  // Keeps references to the context, the configuration and the link, all of which the fixture
  // declares ahead of this object.
  FakeSession(CellContext& ctx, VlConfig& config, test::FakeLink& link)
      : ctx_(ctx), config_(config), link_(link) {}

  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  uint16_t NodeNum() const override { return 1; }
  bool NetMode() const override { return net_mode; }
  int32_t ConSpeed() const override { return con_speed; }
  void SetTypedLogon(std::string_view name, std::string_view pass) override {
    typed_name = std::string(name);
    typed_pass = std::string(pass);
  }
  std::string TypedName() const override { return typed_name; }
  // Hands the password over and leaves an empty string behind, so a typed-ahead password can be
  // used for one attempt and does not linger in the node.
  std::string TakeTypedPass() override { return std::exchange(typed_pass, std::string()); }
  bool UserOn() const override { return user_on; }
  void SetUserOn(bool on) override { user_on = on; }
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.push_back(std::to_string(code) + " " + std::string(text));
  }
  void HostCommand(std::string_view line) override {
    host_commands.emplace_back(line);
    // Besides being recorded, the line goes on the link's stack for the host, where a master cell
    // can pick it up. In a test without a master it stays there until it is removed.
    link_.AddComStack(kHostAddress, line);
  }
  // Null means that there is no such design. Otherwise the text is written to a RAM file named
  // "MENU." plus the name, and the code that asked for it has to close that file.
  RamFileObj* DecompDes(std::string_view name) override {
    const auto it = designs.find(std::string(name));
    if (it == designs.end()) return nullptr;
    RamFileObj* f = ctx_.ram.RamOpenFile("MENU." + it->first, 1024, 1, 64000);
    f->RF_Write(it->second);
    return f;
  }
  HashCost PasswordCost() const override { return HashCost::TestOnly(); }

  // For the master cell's gate.
  bool MayOpen(std::string_view, std::string_view) override { return user_on; }
  void Recycle() override { ++recycles; }
  bool UseMultiAdmin() override { return false; }
  std::string SysOpName() override { return "Sys Op"; }

  CallerState caller;
  bool net_mode = false;
  int32_t con_speed = 14400;
  std::string typed_name, typed_pass;
  bool user_on = false;
  std::vector<std::string> reports;
  std::vector<std::string> host_commands;
  // ROOT gives the call its first menu and its TYPE line decides the command; NEWUSER has to be
  // present for an unknown name to get the registration plate. Tests erase entries to see what
  // happens without them.
  std::map<std::string, std::string> designs{{"ROOT", "NAME=ROOT\r\nTYPE=BUTTON\r\n"},
                                             {"NEWUSER", "NAME=NEWUSER\r\n"}};
  int recycles = 0;

 private:
  CellContext& ctx_;
  VlConfig& config_;
  test::FakeLink& link_;
};

// 15 March 2024, 10:00 local.
platform::LocalTime Today() { return {2024, 3, 15, 10, 0, 0, 5}; }

// Runs the real logon cell on a manual clock, a temporary home and a fake client. The cells it
// asks for are stubs writing to net_log_. A test calls StartLogon(), answers with Answer() or
// Client(), then compares Lines(), the port's reports and the stored record.
class LogonTest : public testing::Test {
 public:
  LogonTest() : config_(w_.ctx.ram, w_.console), port_(w_.ctx, config_, w_.link) {
    w_.clock.SetWall(Today());
    w_.clock.SetTicks(1000);
    home_.Write("VL_DIRS.INI", "INDEXDIR=" + home_.str() + "index\r\nVLLAUNCHDIR=" + home_.str() +
                                   "launch\r\nCHATDIR=" + home_.str() +
                                   "chat\r\nDesignsDir=" + home_.str() + "designs\r\n");
    home_.Write("launch/MENUBAR.DAT", "pull-down bytes");
    home_.Write("designs/WELCOME.DES", "a design");
    home_.Write("news.txt", "some news");
    // The files have to be on disk before Load_VL_INI reads them, and a test that calls WriteCfg
    // again must load again for the change to count.
    WriteCfg("");
    config_.SetHome(home_.str());
    config_.Load_VL_INI();
    w_.ctx.ram.SetLimitHook([] {}, home_.str());
    for (const char* type : {"NEWUSER_PLATE", "TRANSMAN", "CHATMON", "BULL_READ", "USER_PREF"}) {
      // The factory function keeps its own copy of the kind's name, as it is called long after
      // this loop has ended.
      w_.ctx.factory.Register(type, [this, t = std::string(type)](
                                        CellNetProt& net, std::string_view h, std::string_view p) {
        return std::make_unique<StubCell>(net, h, p, t, &net_log_);
      });
    }
    w_.ctx.factory.Register("LOGON_PLATE",
                            [this](CellNetProt& net, std::string_view h, std::string_view p) {
                              return std::make_unique<LogonCell>(net, h, p, port_);
                            });
    // Comes after the configuration is loaded, because AddUser asks it for INDEXDIR. The odd
    // capitals and the blanks round the tags are there to show what logon tidies up: the client
    // sees "Ann Other" and "AB".
    ann_ = AddUser("ann OTHER", "Annie", "secret", [](UserType& u) {
      SetFieldText(u.City, "Dover, Kent");
      u.UserAcc = 20;
      SetFieldText(u.UserTags, " ab ");
      SetFieldText(u.Profile, "GOLD");
    });
  }

  void WriteCfg(const std::string& extra) {
    // Replaces the whole file. `extra` lands inside [NODE1] because it stands before the next
    // section head. GOLDPLUS is listed ahead of GOLD so that a search by prefix would give 120
    // minutes, not 90. The intro list has an empty line and a missing design that must be passed
    // over.
    home_.Write("VL_CFG.INI",
                "[NODE1]\r\nADMINNAME=sys op\r\nSYSTEMNAME=Tess\r\n"
                "PullDownFile=menubar.dat\r\n" +
                    extra +
                    "[ACCESS_PROFILES]\r\nGOLDPLUS TIME=(120)\r\nGOLD, TIME=(90)\r\n"
                    "DEFAULT TIME=(45)\r\n[INTRO_SEQUENCE]\r\n"
                    "welcome.des, Welcome Here\r\n\r\nmissing.des, Gone\r\n" +
                    home_.str() + "NEWS.TXT, The News\r\n");
  }

  int32_t AddUser(std::string_view name, std::string_view handle, std::string_view pass,
                  const std::function<void(UserType&)>& edit = {}) {
    // Opens the user base for this one call and closes it on return, so the logon cell later works
    // from what is on disk.
    UserObject base(config_.VL_GetDir("INDEXDIR"), w_.console, HashCost::TestOnly());
    UserType u = test::MakeUser(name, handle);
    SetFieldText(u.Pass, pass);
    // An hour ago is 09:00 on the same day, so by default the 17 minutes below survive the logon
    // and are not replaced by a new day's allowance.
    u.LastCall = UnixNow(w_.clock) - 3600;  // earlier today
    u.TimeLeft = 17;
    // Runs last, so a test's own values win over the defaults above.
    if (edit) edit(u);
    int32_t n = 0;
    EXPECT_EQ(base.Register(u, n), RegisterResult::kOk);
    return n;
  }

  UserType Stored(int32_t n) {
    // Reads the record through a fresh object, so a test sees what logon really saved and not the
    // caller's copy in memory.
    UserObject base(config_.VL_GetDir("INDEXDIR"), w_.console, HashCost::TestOnly());
    EXPECT_TRUE(base.ReadRec(n));
    return base.UserInfo;
  }

  // The node's session initialisation hands over: the logon cell is made in the next pass.
  void StartLogon() {
    // The handle is made here, ahead of the cell, so that tests know where to address the client's
    // lines and what DEST= to expect.
    logon_ = MakeCellHandle(w_.ctx.handles);
    w_.ctx.CellDrv.AddMsg("*", "N LOGON_PLATE, " + logon_ + ", 0");
    w_.ctx.CellDrv.RunNet();
  }

  // The caller answers the template.
  void Answer(std::string_view name, std::string_view pass) {
    // A new packet name for each answer, from PKT9001 on, so that one answer cannot be mistaken
    // for the file of an earlier one.
    const std::string p = "PKT" + std::to_string(9000 + ++answers_);
    w_.link.InjectFile(p + ".DAT",
                       "U_NAME," + std::string(name) + "\r\nU_PASS," + std::string(pass) + "\r\n");
    Client("CMD=PLATE_OK DATA=" + p + " EXTRA=" + logon_);
  }
  void Client(const std::string& line) {
    w_.link.InjectCommand(logon_, line);
    // Delivers before the net runs, so the cell handles the line within this call and the tests
    // can look at the result at once.
    w_.link.DeliverAll();
    w_.ctx.CellDrv.RunNet();
  }

  // Returns command lines alone, as "destination text", and empties the list. A call whose result
  // is ignored discards what came before, usually the opening template.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const SentPacket& p : w_.link.DrainCommands()) out.push_back(p.dest + " " + p.bytes);
    return out;
  }

  bool Sent(const std::vector<std::string>& lines, std::string_view needle) {
    for (const auto& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  bool Made(std::string_view type) {
    for (const auto& l : net_log_) {
      // rfind from position 0 is a starts-with test. The comma after the kind keeps a longer name
      // with the same beginning from matching.
      if (l.rfind("N " + std::string(type) + ",", 0) == 0) return true;
    }
    return false;
  }

  // Comes first because config_ and port_ are built on its context; being destroyed last, it also
  // outlasts them.
  test::LinkedContext w_;
  TempDir home_;
  VlConfig config_;
  FakeSession port_;
  std::vector<std::string> net_log_;
  std::string logon_;
  int32_t ann_ = 0;
  int answers_ = 0;
};

TEST_F(LogonTest, AutoLogonWithMatchingCredentialsShowsNoPlateAndStartsTheCall) {
  port_.typed_name = "Ann Other";
  port_.typed_pass = "SECRET";
  StartLogon();
  const auto lines = Lines();
  EXPECT_FALSE(Sent(lines, "DISPLAY_SHOWPLT"));
  EXPECT_TRUE(port_.user_on);
  EXPECT_EQ(port_.caller.user.UserRec, ann_);
  EXPECT_TRUE(port_.typed_pass.empty());
  // The name was typed as "Ann Other" and is stored as "ann OTHER": the reports use the tidied
  // form, and the log-on line comes last.
  EXPECT_THAT(port_.reports, ElementsAre("3 User is Logging On", "2 Auto Logon Initiated",
                                         "3 Ann Other", "2 User Logged on as \"Ann Other\""));
  EXPECT_TRUE(w_.console.Has("Logged on as \"Ann Other\", record " + std::to_string(ann_)));
  // The cell cannot remove itself while it is running; its request is a message, and this further
  // pass carries it out.
  w_.ctx.CellDrv.RunNet();
  EXPECT_EQ(w_.ctx.CellDrv.FindCell(logon_), nullptr);  // it asked for its own disposal
  EXPECT_TRUE(Made("CHATMON"));
}

TEST_F(LogonTest, AutoLogonFailuresGiveTheirNoteAndThenThePlate) {
  struct Case {
    const char* name;
    const char* pass;
    const char* note;
    bool new_user;
  } cases[] = {
      {"Ann Other", "WRONG", "CMDLINE=(AutoLogon,Your password was incorrect.)", false},
      {"Nobody Known", "SECRET", "CMDLINE=(AutoLogon,Account not found.)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is shared by the cases, so this is reset by hand. Left on from an earlier call, it
    // would keep the logon cell from doing anything.
    port_.user_on = false;
    port_.typed_name = c.name;
    port_.typed_pass = c.pass;
    net_log_.clear();
    StartLogon();
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    // The pull-down file goes first as data, then the note, then the template.
    EXPECT_THAT(lines[0], HasSubstr("CMD=DISPLAY_OKNOTE DEST=CELL"));
    EXPECT_THAT(lines[0], HasSubstr(c.note));
    EXPECT_EQ(lines[1], "* CMD=DISPLAY_SHOWPLT DEST=" + logon_ + " DATA=LOGON");
    EXPECT_EQ(lines[2], logon_ + " CMD=SETTITLE TITLE=(Logon)");
    EXPECT_FALSE(port_.user_on);
    EXPECT_EQ(port_.caller.user.UserRec, -1);
    EXPECT_EQ(Made("NEWUSER_PLATE"), c.new_user);
    // The plate's last field is the logon cell's handle, which makes that cell the parent it
    // belongs to.
    if (c.new_user) {
      EXPECT_THAT(net_log_[0], testing::EndsWith(", " + logon_));
    }
    EXPECT_FALSE(Made("CHATMON"));
    // Removes the logon cell and the stubs of this case, so the next one starts a call of its own.
    w_.ctx.CellDrv.NetRefresh();
  }
}

TEST_F(LogonTest, WrongPasswordOnThePlateGivesTheNoteAndARetrySucceeds) {
  StartLogon();
  Lines();
  Answer("ann other", "guess");
  EXPECT_THAT(
      Lines(),
      ElementsAre(HasSubstr("CMDLINE=(Sorry...,Your password was incorrect, please try again.)")));
  EXPECT_EQ(port_.caller.user.UserRec, -1);  // the victim's number is never set
  EXPECT_FALSE(port_.user_on);
  // The failed password is wiped from the caller's record as well, so nothing later in the call
  // can read it there.
  EXPECT_EQ(FieldText(port_.caller.user.User_ActiveData.Pass), "");
  auto* cell = dynamic_cast<LogonCell*>(w_.ctx.CellDrv.FindCell(logon_));
  ASSERT_NE(cell, nullptr);
  // The same cell is still waiting, with one failure counted against this call.
  EXPECT_EQ(cell->PassCount(), 1);
  // Blanks around the password and its capitals make no difference to the match.
  Answer("Ann Other", " Secret ");
  EXPECT_TRUE(port_.user_on);
  EXPECT_EQ(port_.caller.user.UserRec, ann_);
}

// Wrong passwords over several calls hold the account for a while. Each is on the console with
// the name and the node, never the password; during the hold even the right password gets the
// hold's own note (not the wrong-password one); once it is over the right password logs on.
TEST_F(LogonTest, WrongPasswordsOverSeveralCallsHoldTheAccountForAWhile) {
  // Five attempts per call are more than the two made in each call below, so the call limit stays
  // out of the way. The guard, which counts across calls, reaches its 4 with the second password
  // of the second call.
  WriteCfg("LogonAttempts=5\r\nLogonGuardFails=4\r\nLogonGuardHold=60\r\n");
  config_.Load_VL_INI();
  for (int call = 0; call < 2; ++call) {  // two calls, two wrong passwords each
    StartLogon();
    Lines();
    Answer("Ann Other", "guess1x");
    Answer("Ann Other", "guess2x");
    EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Your password was incorrect"),
                                     HasSubstr("Your password was incorrect")));
    // Ends the call and with it the cell's own count. The hold can then only come from failures
    // remembered outside the cell.
    w_.ctx.CellDrv.NetRefresh();  // the call ends
  }
  EXPECT_EQ(w_.console.Count("Wrong password for Ann Other (node 1"), 4u);
  EXPECT_TRUE(w_.console.Has("Logon to Ann Other held for 60 s"));
  for (const std::string& line : w_.console.lines) {
    EXPECT_THAT(line, Not(HasSubstr("guess"))) << "a password on the console";
  }

  StartLogon();
  Lines();
  // The clock has not moved since the fourth failure, so the full 60 seconds are still to run and
  // the right password is refused.
  Answer("Ann Other", "secret");
  EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Logon to this account is held for a while")));
  EXPECT_FALSE(port_.user_on);
  EXPECT_TRUE(w_.console.Has("Logon refused: Ann Other is held for 60 s"));

  // 10:01:01, which is 61 seconds on and so just past the hold. The hold goes by the wall clock,
  // and the same cell accepts the next answer without a new call.
  platform::LocalTime later = Today();
  later.minute += 1;
  later.second += 1;
  w_.clock.SetWall(later);
  Answer("Ann Other", "secret");
  EXPECT_TRUE(port_.user_on);
  EXPECT_EQ(port_.caller.user.UserRec, ann_);
}

TEST_F(LogonTest, LogonByHandleWorks) {
  StartLogon();
  Answer("ANNIE", "secret");
  EXPECT_TRUE(port_.user_on);
  // The caller is taken over under the record's name as stored, not under the handle that was
  // typed.
  EXPECT_EQ(FieldText(port_.caller.user.User_ActiveData.Name), "ann OTHER");
}

TEST_F(LogonTest, UnknownNameOnThePlateOpensTheNewUserPlateOnce) {
  StartLogon();
  Lines();
  Answer("Someone New", "pw");
  Answer("Another New", "pw");
  EXPECT_THAT(Lines(), IsEmpty());  // no note; the template stays open
  // Two unknown names, one plate: the second answer must not open another beside the first.
  EXPECT_EQ(std::count_if(net_log_.begin(), net_log_.end(),
                          [](const std::string& l) { return l.rfind("N NEWUSER_PLATE", 0) == 0; }),
            1);
  auto* cell = dynamic_cast<LogonCell*>(w_.ctx.CellDrv.FindCell(logon_));
  ASSERT_NE(cell, nullptr);
  // An unknown name is not a wrong password and uses up none of the attempts.
  EXPECT_EQ(cell->PassCount(), 0);
}

// Without a registration template nothing would open: the caller is told, and the logon
// template stays for another name.
TEST_F(LogonTest, WithoutANewUserDesignAnUnknownNameGetsANote) {
  // Taken out before the call starts; the answer below then finds no design to build the
  // registration plate from.
  port_.designs.erase("NEWUSER");
  StartLogon();
  Lines();
  Answer("Someone New", "pw");
  EXPECT_THAT(Lines(), ElementsAre(HasSubstr("CMDLINE=(Sorry...,New callers cannot register")));
  EXPECT_FALSE(Made("NEWUSER_PLATE"));
  EXPECT_TRUE(w_.console.Has("no NEWUSER design in the menu index"));
  Answer("Ann Other", "secret");
  EXPECT_TRUE(port_.user_on);
}

TEST_F(LogonTest, EmptyPasswordsNeverLogOn) {
  // An empty answer equals this record's empty password, so a plain comparison would let it in.
  // Both the empty and the non-empty answer must fail.
  const int32_t open = AddUser("Open Door", "", "");  // a record without any password
  struct Case {
    const char* name;
    const char* pass;
  } cases[] = {{"Ann Other", ""}, {"Ann Other", "   "}, {"Open Door", ""}, {"Open Door", "x"}};
  // With the usual limit the third failure would end the call and the fourth case would prove
  // nothing; ten leaves room for all four.
  WriteCfg("LogonAttempts=10\r\n");
  config_.Load_VL_INI();
  StartLogon();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.pass);
    Answer(c.name, c.pass);
    EXPECT_FALSE(port_.user_on);
    EXPECT_EQ(port_.caller.user.UserRec, -1);
  }
  // Shows that the second record was really added beside Ann's, so the cases for it do not run
  // against the wrong account.
  EXPECT_NE(open, ann_);
}

// Every way the logon can end the call: the same lines, the report, SYSTEM_HALT for "@HOST",
// and never a chat monitor.
TEST_F(LogonTest, EndingTheCallBeforeLogon) {
  struct Case {
    const char* what;
    std::function<void(LogonTest&)> act;
    bool closed;  // CLOSED: only this cell goes, without the halt sent to the client
    const char* report;
  } cases[] = {
      {"cancel", [](LogonTest& t) { t.Client("CMD=PLATE_CANCEL"); }, false,
       "2 User Logon Cancelled"},
      {"closed", [](LogonTest& t) { t.Client("CMD=CLOSED"); }, true, "2 User Logon Cancelled"},
      {"timeout",
       [](LogonTest& t) {
         // One tick short of 300 seconds nothing may happen yet; the two ticks that follow carry
         // the clock past the limit.
         t.w_.clock.AdvanceTicks(static_cast<uint32_t>(Secs2Tics(300)) - 1);
         t.w_.ctx.CellDrv.RunNet();
         EXPECT_TRUE(t.port_.host_commands.empty());
         t.w_.clock.AdvanceTicks(2);
         t.w_.ctx.CellDrv.RunNet();
         // Longer than another 300 seconds, so a timer that started again would halt the call
         // twice and fail the check on host_commands.
         t.w_.clock.AdvanceTicks(6000);  // the timer acts once
         t.w_.ctx.CellDrv.RunNet();
       },
       false, "2 User Logon Cancelled"},
      {"three wrong passwords",
       [](LogonTest& t) {
         t.Answer("Ann Other", "one");
         t.Answer("Ann Other", "two");
         // Discards the notes for the first two failures. The third adds no note of its own, so
         // the list compared below holds the ending alone.
         t.Lines();
         t.Answer("Ann Other", "three");
         t.Answer("Ann Other", "secret");  // too late: the call is ending
       },
       false, "2 Too Many Wrong Passwords for \"Ann Other\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.reports.clear();
    port_.host_commands.clear();
    net_log_.clear();
    StartLogon();
    Lines();
    c.act(*this);
    std::vector<std::string> want = {"* CMD=APPS_DISPOSE DEST=" + logon_};
    // A client that reports its plate closed gets just the disposal of that cell. In the other
    // cases the halt follows, and then the disposal of everything under the cell.
    if (!c.closed) {
      want.push_back("* CMD=SYSTEM_HALT");
      want.push_back("* CMD=APPS_DISPOSEALL DEST=" + logon_);
    }
    EXPECT_EQ(Lines(), want);
    EXPECT_EQ(port_.reports.back(), c.report);
    // Exactly one halt for the host in each case, also when the client itself closed the plate.
    EXPECT_THAT(port_.host_commands, ElementsAre("CMD=SYSTEM_HALT"));
    EXPECT_FALSE(port_.user_on);
    EXPECT_FALSE(Made("CHATMON"));
    w_.ctx.CellDrv.NetRefresh();
    // No master cell runs here to take the halt that HostCommand put on the stack, so it is taken
    // off by hand before the next case.
    w_.link.FindCommand(kHostAddress);  // the halt leaves the stack
  }
}

TEST_F(LogonTest, FailedAutoLogonsCountTowardsTheLimit) {
  WriteCfg("LogonAttempts=2\r\n");
  config_.Load_VL_INI();
  EXPECT_EQ(LogonAttempts(config_), 2);
  port_.typed_name = "Ann Other";
  port_.typed_pass = "WRONG";
  StartLogon();
  // The typed-ahead failure was the first and this is the second, which reaches the limit of 2.
  Answer("Ann Other", "still wrong");
  EXPECT_THAT(port_.host_commands, ElementsAre("CMD=SYSTEM_HALT"));
  EXPECT_THAT(port_.reports.back(), "2 Too Many Wrong Passwords for \"Ann Other\"");
}

TEST_F(LogonTest, NoReportLineOrRecordHoldsAPassword) {
  port_.typed_name = "Ann Other";
  port_.typed_pass = "HUNTER2X";
  StartLogon();
  Answer("Ann Other", "hunter3y");
  Answer("Ann Other", "secret");
  ASSERT_TRUE(port_.user_on);
  // Collects every place a password could end up in: reports, console, the client's history, the
  // day log and the status file. It is put in capitals before the search, so that "hunter3y" is
  // found in whatever case it was written.
  std::string everything;
  for (const auto& r : port_.reports) everything += r + "\n";
  for (const auto& l : w_.console.lines) everything += l + "\n";
  for (const auto& p : w_.link.History()) everything += p.bytes + "\n";
  everything += test::FileBytes(home_.str() + "launch/DAYCALL.LOG");
  everything += test::FileBytes(home_.str() + "chat/NODESTAT.DAT");
  for (const char* secret : {"HUNTER2X", "HUNTER3Y", "SECRET"}) {
    EXPECT_THAT(String_UpCase(everything), Not(HasSubstr(secret)));
  }
  // The record's password field equals that of an empty record although AddUser set one, so logon
  // does not depend on readable text being kept there.
  EXPECT_EQ(Stored(ann_).Pass, UserType{}.Pass);
}

TEST_F(LogonTest, BeforeLogonTheHostObeysOnlySystemHalt) {
  // The master cell asks the node whether a command may run, and in this fake the answer is
  // user_on. Without this pointer it would have no node to ask.
  w_.ctx.node = &port_;
  w_.ctx.CellDrv.SetMaster(std::make_unique<MasterCell>(w_.ctx.CellDrv));
  StartLogon();
  Answer("Ann Other", "guess");
  w_.link.InjectCommand(kHostAddress, "CMD=USER_PREF");
  // Several passes, so that a command merely waiting on the stack would have had its turn; the
  // missing cell then means a refusal.
  for (int i = 0; i < 6; ++i) w_.ctx.CellDrv.RunNet();
  EXPECT_FALSE(Made("USER_PREF"));
  EXPECT_EQ(port_.caller.user.UserRec, -1);
  Answer("Ann Other", "secret");
  w_.link.InjectCommand(kHostAddress, "CMD=USER_PREF");
  for (int i = 0; i < 6; ++i) w_.ctx.CellDrv.RunNet();
  EXPECT_TRUE(Made("USER_PREF"));
  // Both are undone before the fixture ends: port_ is destroyed ahead of w_, and the context would
  // be left with a pointer to it.
  w_.ctx.CellDrv.SetMaster(nullptr);
  w_.ctx.node = nullptr;
}

TEST_F(LogonTest, OnceOnTheCellStartsNoSecondCall) {
  // Puts name and password straight into the caller's record, where DoLogon looks for them, so the
  // test can call it without a client or a template.
  auto fill = [&] {
    SetFieldText(port_.caller.user.User_ActiveData.Name, "Ann Other");
    SetFieldText(port_.caller.user.User_ActiveData.Pass, "secret");
  };
  auto transfer_managers = [&] {
    // Carries out the waiting creation messages without running the cells. The number of transfer
    // managers asked for then tells how many times a call was started.
    w_.ctx.CellDrv.ProcessMsgs();
    return std::count_if(net_log_.begin(), net_log_.end(),
                         [](const std::string& l) { return l.rfind("N TRANSMAN", 0) == 0; });
  };
  {
    // A second PLATE_OK that reaches the cell before its disposal is processed.
    LogonCell cell(w_.ctx.CellDrv, "CELL00AA", "0", port_);
    fill();
    cell.DoLogon();
    ASSERT_TRUE(port_.user_on);
    EXPECT_EQ(transfer_managers(), 1);
    fill();
    cell.DoLogon();
    EXPECT_EQ(transfer_managers(), 1);
  }
  // Another cell (the new-user cell) started the call first: a logon cell does nothing.
  Lines();
  // Clears the caller but leaves user_on set. That flag alone has to stop the second cell, and
  // UserRec still being -1 at the end shows that it did not even look the caller up.
  port_.caller.user.Clear();
  LogonCell late(w_.ctx.CellDrv, "CELL00AB", "0", port_);
  fill();
  late.DoLogon();
  EXPECT_EQ(transfer_managers(), 1);
  EXPECT_THAT(Lines(), IsEmpty());
  EXPECT_EQ(port_.caller.user.UserRec, -1);
}

TEST_F(LogonTest, TheCallStartSendsEverythingInOrder) {
  StartLogon();
  // Drain, unlike Lines(), includes the data packets, so the order between files and commands can
  // be checked.
  const auto start = w_.link.Drain();
  ASSERT_GE(start.size(), 3u);
  EXPECT_EQ(start[0], (SentPacket{P_DatPkt3, "PKT0001", "pull-down bytes"}));
  EXPECT_EQ(start[1], Cmd("*", "CMD=DISPLAY_SHOWPLT DEST=" + logon_ + " DATA=LOGON"));
  // The packet name is kept with the caller, because the command that shows the pull-down menu is
  // sent later, after the logon.
  EXPECT_EQ(port_.caller.PullName, "PKT0001");
  port_.reports.clear();

  Answer("Ann Other", "secret");
  // What went to the client, packets as their kind and destination.
  std::vector<std::string> seen;
  std::vector<std::string> setvars;
  for (const SentPacket& p : w_.link.Drain()) {
    if (p.kind == P_ComPkt) {
      // Commands and data are split into two lists, each in the order sent: `seen` for the
      // sequence, `setvars` for the contents of the three variable files.
      seen.push_back(p.dest + " " + p.bytes);
    } else {
      setvars.push_back(p.bytes);
    }
  }
  // Asserted before the list is indexed, and printed on failure so that a missing or extra line is
  // easy to find.
  ASSERT_EQ(seen.size(), 9u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "* CMD=APPS_DISPOSE DEST=" + logon_);
  EXPECT_THAT(seen[1], HasSubstr("* CMD=SETVARS DATA=PKT"));
  EXPECT_THAT(seen[2], HasSubstr("* CMD=SETVARS DATA=PKT"));
  EXPECT_THAT(seen[3], testing::MatchesRegex(R"(\* CMD=OPENBUTTONMENU DATA=ROOT DEST=CELL....)"));
  // The 15 is the size of the pull-down file: "pull-down bytes" has 15 characters.
  EXPECT_EQ(seen[4], "* CMD=DISPLAY_PULLDOWN  DATA=PKT0001 PEND=PKT0001.DAT,15");
  // The first intro entry is a design and opens as a window followed by its title. The empty line
  // and the missing design leave no trace between this and the next SETVARS.
  EXPECT_THAT(seen[5], testing::MatchesRegex(R"(\* CMD=DISPLAY_DES DATA=welcome DEST=CELL....)"));
  EXPECT_THAT(seen[6], testing::MatchesRegex(R"(CELL.... CMD=SETTITLE TITLE=\(Welcome Here\))"));
  EXPECT_THAT(seen[7], HasSubstr("* CMD=SETVARS DATA=PKT"));
  // Access level 20 and the tags " ab ", trimmed and in capitals.
  EXPECT_EQ(seen[8], "* CMD=ACCESS_FILT DATA=20 EXTRA=AB");
  ASSERT_EQ(setvars.size(), 3u);
  EXPECT_THAT(setvars[0], testing::StartsWith("400=ADMINNAME,Sys Op\r\n"));
  EXPECT_THAT(setvars[1], testing::StartsWith("450=U_NAME,Ann Other\r\n"));
  EXPECT_THAT(setvars[2], testing::MatchesRegex("0=U_NAME,Ann Other\r\n100=FILEFILT,\\*\\.\\*\r\n"
                                                "101=DATEFILT,01/01/80\r\n102=SRCHSTR,\r\n"
                                                "200=CHATMON,CELL....\r\n"));
  EXPECT_THAT(port_.reports, ElementsAre("3 Ann Other", "2 User Logged on as \"Ann Other\""));

  // The cell net: the bulletin reader, the transfer manager, then (once on) the chat monitor
  // with the handle the client was told.
  ASSERT_EQ(net_log_.size(), 4u) << testing::PrintToString(net_log_);
  // The intro entry that is not a design goes to the bulletin reader: first the cell is made, then
  // it gets a message with the file and the title.
  EXPECT_THAT(net_log_[0], testing::MatchesRegex("N BULL_READ, CELL...., 0"));
  EXPECT_THAT(net_log_[1],
              HasSubstr("CMD=SETRES DATA=" + home_.str() + "NEWS.TXT TITLE=(The News)"));
  EXPECT_EQ(net_log_[2].substr(0, 12), "N TRANSMAN, ");
  EXPECT_THAT(net_log_[2], testing::EndsWith(", " + logon_));
  // Takes the 8 characters after the last comma of the third variable file, the handle in
  // "200=CHATMON,CELL....", and requires the monitor to be created under it. A different handle
  // would leave the client talking to nobody.
  EXPECT_EQ(net_log_[3],
            "N CHATMON, " + setvars[2].substr(setvars[2].rfind(',') + 1, 8) + ", " + logon_);
  EXPECT_EQ(test::FileBytes(home_.str() + "chat/NODESTAT.DAT"), "NODE1,1,Ann Other\r\n");
  // The comma in "Dover, Kent" is written as $2C, its hexadecimal code, because commas separate
  // the fields of this log. The speed comes from the port's con_speed.
  EXPECT_EQ(test::FileBytes(home_.str() + "launch/DAYCALL.LOG"),
            "ann OTHER,Dover$2C Kent,14400 bps\r\n");
}

TEST_F(LogonTest, ExpiryAppliesTheExpiredRightsOnce) {
  const int32_t now = UnixNow(w_.clock);
  struct Case {
    int32_t expiry;
    // An account expires at the very second of its date, not one later, and a date of 0 means that
    // it does not expire.
    bool expired;
  } cases[] = {{now - 1, true}, {now, true}, {now + 60, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry - now);
    const int32_t n =
        AddUser("Exp User " + std::to_string(c.expiry - now + 100), "", "pw", [&](UserType& u) {
          u.Expiry = c.expiry;
          u.UserAcc = 50;
          u.ExpAcc = 5;
          SetFieldText(u.ExpTags, "Z");
          SetFieldText(u.Profile, "GOLD");
          SetFieldText(u.ExpProf, "BASIC");
          // A full day back, so that the logon hands out a new day's time. The minutes then show
          // which profile was used: 45 or 90.
          u.LastCall = now - 86400;
        });
    port_.user_on = false;
    StartLogon();
    Lines();
    Answer(FieldText(Stored(n).Name), "pw");
    ASSERT_TRUE(port_.user_on);
    const auto lines = Lines();
    EXPECT_EQ(Sent(lines,
                   "CMDLINE=(Security,Your account has expired. You now have level 5 "
                   "access.)"),
              c.expired);
    const UserType u = Stored(n);
    // The date is cleared together with the change of rights, which is what keeps the next logon
    // from applying the expired rights again.
    EXPECT_EQ(u.Expiry, c.expired ? 0 : c.expiry);
    EXPECT_EQ(u.UserAcc, c.expired ? 5 : 50);
    EXPECT_EQ(FieldText(u.Profile), c.expired ? "BASIC" : "GOLD");
    // The day's allowance comes from the profile in force: BASIC has no line, so DEFAULT.
    EXPECT_EQ(u.TimeLeft, c.expired ? 45 : 90);
    // The host's access pair is the record's after expiry, as the client's filter is.
    EXPECT_EQ(port_.caller.access, c.expired ? (AccessPair{5, "Z"}) : (AccessPair{50, ""}));
    w_.ctx.CellDrv.NetRefresh();
  }
}

TEST_F(LogonTest, TheDailyTimeResetsOnANewDayOnly) {
  // The clock stands at 10:00, so going back 10 hours gives midnight today and one second more
  // falls on yesterday. What counts is the calendar day, not 24 hours having passed.
  const int32_t now = UnixNow(w_.clock);
  struct Case {
    int32_t last_call;
    int16_t want;
  } cases[] = {
      {now - 3600, 17},           // earlier today: what the last call left
      {now - 10 * 3600, 17},      // 00:00 today
      {now - 10 * 3600 - 1, 90},  // 23:59:59 yesterday
      {now - 31 * 86400, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(now - c.last_call);
    const int32_t n =
        AddUser("Day User " + std::to_string(now - c.last_call), "", "pw", [&](UserType& u) {
          u.LastCall = c.last_call;
          SetFieldText(u.Profile, "GOLD");
        });
    port_.user_on = false;
    StartLogon();
    Answer(FieldText(Stored(n).Name), "pw");
    ASSERT_TRUE(port_.user_on);
    EXPECT_EQ(Stored(n).TimeLeft, c.want);
    EXPECT_EQ(port_.caller.user.User_ActiveData.TimeLeft, c.want);
    // The stored date moves just when the day's time is renewed. On the same day the record keeps
    // its old date along with the 17 minutes.
    EXPECT_EQ(Stored(n).LastCall, c.want == 90 ? now : c.last_call);
    // The call keeps the last call as it stood before the logon (the new-files search's date).
    EXPECT_EQ(port_.caller.PrevLastCall, c.last_call);
    w_.ctx.CellDrv.NetRefresh();
  }
}

TEST_F(LogonTest, AMissingPullDownFileIsAnnouncedEmpty) {
  WriteCfg("");
  home_.Write("VL_CFG.INI", "[NODE1]\r\nPullDownFile=nothing.dat\r\n");
  config_.Load_VL_INI();
  port_.designs.clear();  // and no ROOT design: no menu command
  StartLogon();
  Answer("Ann Other", "secret");
  const auto lines = Lines();
  // A packet name is given out even without a file, and the size 0 tells the client that there is
  // nothing to wait for.
  EXPECT_TRUE(Sent(lines, "CMD=DISPLAY_PULLDOWN  DATA=PKT0001 PEND=PKT0001.DAT,0"));
  EXPECT_FALSE(Sent(lines, "OPEN"));
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

TEST_F(LogonTest, NavMenuOpensByTheDesignsType) {
  // The TYPE line counts wherever it stands and in any case: "type=tree" works and so does one on
  // the second line. An unlisted type gets the plain menu, and the word BUTTON in the NAME line
  // does not count as a type.
  port_.designs = {{"B", "NAME=B\r\nTYPE=BUTTON\r\n"},
                   {"T", "type=tree\r\n"},
                   {"L", "X=1\r\nTYPE=LIST\r\n"},
                   {"P", "TYPE=FOLDER\r\n"},
                   {"N", "NAME=NO TYPE LINE, BUTTON\r\n"}};
  struct Case {
    const char* name;
    const char* cmd;
  } cases[] = {{"B", "OPENBUTTONMENU"}, {"T", "OPENTREEMENU"}, {"L", "OPENLISTMENU"},
               {"P", "OPENMENU"},       {"N", "OPENMENU"},     {"MISSING", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = NavMenu(port_, c.name);
    const auto lines = Lines();
    if (!c.cmd) {
      // A missing design gives an empty result and sends nothing, so the caller of NavMenu can
      // tell that no menu was opened.
      EXPECT_EQ(line, "");
      EXPECT_THAT(lines, IsEmpty());
      continue;
    }
    EXPECT_THAT(line, testing::MatchesRegex(std::string("CMD=") + c.cmd + " DATA=" + c.name +
                                            " DEST=CELL...."));
    EXPECT_THAT(lines, ElementsAre("* " + line));
    // The design's RAM file must not stay open, or each menu shown in a call would leave one
    // behind.
    EXPECT_EQ(w_.ctx.ram.GetFileHandle(std::string("MENU.") + c.name), nullptr);  // closed
  }
}

// --- A user base that cannot be used ---------------------------------------------------------

// One call against a user base made unusable: a fresh rig each time.
struct UnusableRig final : LogonTest {
  // GoogleTest's base class requires a body. This empty one lets the fixture be built by hand, so
  // a test can make a new one for each case or inside a child process.
  void TestBody() override {}
  std::string Index() const { return home_.str() + "index/"; }
  // Writes the directory list anew and reloads it. An empty index_line leaves INDEXDIR out
  // altogether.
  void Dirs(const std::string& index_line) {
    home_.Write("VL_DIRS.INI", index_line + "VLLAUNCHDIR=" + home_.str() +
                                   "launch\r\nCHATDIR=" + home_.str() + "chat\r\n");
    config_.Load_VL_INI();
  }
  // Both ways in, typed ahead and on the template: each gets the note and a report, and nobody
  // is on. "" when all held, else what did not.
  std::string Call(std::string_view why) {
    // Failures are gathered as text and not through EXPECT, because one of the tests runs this in
    // a child process that can report only by its exit code and stderr.
    std::string failed;
    const auto check = [&](std::string_view way) {
      const std::vector<std::string> lines = Lines();
      if (!Sent(lines, "CMD=DISPLAY_OKNOTE") ||
          !Sent(lines,
                "CMDLINE=(Sorry...,Logon is not possible just now. Please call again "
                "later.)")) {
        failed += std::string(way) + ": no note; ";
      }
      const std::string want = "2 Logon not possible: ";
      const auto hit = std::find_if(port_.reports.begin(), port_.reports.end(), [&](auto& r) {
        return r.rfind(want, 0) == 0 && r.find(why) != std::string::npos;
      });
      if (hit == port_.reports.end())
        failed += std::string(way) + ": no report with " + std::string(why) + "; ";
      if (port_.user_on) failed += std::string(way) + ": logged on; ";
      // Emptied between the two ways in, so that the second has to produce a report of its own and
      // cannot pass on the first one's.
      port_.reports.clear();
    };
    port_.typed_name = "Ann Other";
    port_.typed_pass = "SECRET";
    StartLogon();
    check("typed ahead");
    // Goes to the same cell that refused the typed-ahead logon, so this also checks that the
    // template is still answered after such a failure.
    Answer("Ann Other", "secret");
    check("template");
    // A base that cannot be read must not look like one in which the name was not found; otherwise
    // a known caller would be offered registration.
    if (Made("NEWUSER_PLATE")) failed += "taken for a new user; ";
    return failed;
  }
};

TEST(LogonUnusableBase, TheCallerGetsANoteAndTheManagerAReport) {
  struct Case {
    const char* what;
    std::function<void(UnusableRig&)> spoil;
    const char* why;  // in the report
  } cases[] = {
      {"no INDEXDIR", [](UnusableRig& r) { r.Dirs(""); }, "no INDEXDIR"},
      {"INDEXDIR a file",
       [](UnusableRig& r) {
         r.home_.Write("plain.txt", "not a folder");
         r.Dirs("INDEXDIR=" + r.home_.str() + "plain.txt\r\n");
       },
       "is not a directory"},
      {"VL_USER.DAT a directory",
       [](UnusableRig& r) {
         std::filesystem::remove(r.Index() + "VL_USER.DAT");
         std::filesystem::create_directory(r.Index() + "VL_USER.DAT");
       },
       "VL_USER.DAT"},
      {"text in VL_USER.DAT",
       [](UnusableRig& r) { r.home_.Write("index/VL_USER.DAT", "these are not records\r\n"); },
       "not a user base"},
      {"VL_USER.DAT cut short",
       [](UnusableRig& r) {
         std::filesystem::resize_file(r.Index() + "VL_USER.DAT", kUserRecSize);
       },
       "not a user base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each case, since the damage done to one user base must not carry over to
    // the next.
    auto rig = std::make_unique<UnusableRig>();
    c.spoil(*rig);
    const std::string dat = rig->Index() + "VL_USER.DAT";
    std::error_code ec;
    // With the error code given, a missing file yields false and no exception. Where INDEXDIR is
    // absent or wrong, the intact base under index/ is still there and is compared too.
    const bool file = std::filesystem::is_regular_file(dat, ec);
    // Read after the damage and before the call, so the comparison shows what the logon did and
    // not what the test did.
    const std::string before = file ? rig->home_.Read("index/VL_USER.DAT") : std::string();
    EXPECT_EQ(rig->Call(c.why), "");
    // Whatever is there is left as it was: never extended, indexed or replaced.
    if (file) {
      EXPECT_EQ(rig->home_.Read("index/VL_USER.DAT"), before);
    }
  }
}

// A user base the node may not change (immutable, read-only, or in a folder it cannot write):
// checked as an unprivileged user, since the superuser writes through file modes.
TEST(LogonUnusableBase, AUserBaseTheNodeCannotWriteIsSaidSo) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(UnusableRig&)> spoil;
  } cases[] = {
      {"unreadable",
       [](UnusableRig& r) { fs::permissions(r.Index() + "VL_USER.DAT", fs::perms::none); }},
      {"read-only",
       [](UnusableRig& r) {
         fs::permissions(r.Index() + "VL_USER.DAT",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
      {"folder not writable",
       [](UnusableRig& r) {
         // Both files go first and then the folder loses its write permission, so the node can
         // neither open a user base nor create a new one.
         fs::remove(r.Index() + "VL_USER.DAT");
         fs::remove(r.Index() + "VL_USER.CRC");
         fs::permissions(r.Index(), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
       }},
  };
  // In this style GoogleTest starts the test program again for the child, which runs this test
  // afresh up to the EXPECT_EXIT, in place of a bare fork of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs in the child alone. Giving up root cannot be undone there, and it would spoil later
    // tests if it happened in the main process.
    const auto run = [&] {
      auto rig = std::make_unique<UnusableRig>();
      const bool root = ::geteuid() == 0;
      if (root) {
        // Everything else of the home stays readable to the one who runs the call.
        const auto dir_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        const auto file_mode = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
        // Must come before spoil: it sets the mode of every file and folder in the home and would
        // undo the permissions the case is about.
        for (const auto& e : fs::recursive_directory_iterator(rig->home_.path())) {
          fs::permissions(e.path(), e.is_directory() ? dir_mode : file_mode);
        }
        fs::permissions(rig->home_.path(), dir_mode);
      }
      c.spoil(*rig);
      // The group goes first, because once the user id has changed the process may no longer
      // change its group. Exit code 2 keeps this failure apart from a failed check, which gives 1.
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        std::fprintf(stderr, "cannot become nobody\n");
        std::exit(2);
      }
      const std::string failed = rig->Call("cannot open");
      std::fprintf(stderr, "%s\n", failed.empty() ? "held" : failed.c_str());
      std::fflush(stderr);
      // Ends the child at once, without destructors or exit handlers. Standard streams need not be
      // flushed by _Exit, hence the fflush before it.
      std::_Exit(failed.empty() ? 0 : 1);
    };
    // Passes when the child exits with 0 and has written "held" to stderr. Otherwise GoogleTest
    // shows the child's output, which names the checks that failed.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "held");
  }
}

}  // namespace
}  // namespace tess
