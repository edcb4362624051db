// Registration, the profile and the access gate end to end: real velor nodes with the demo's
// resources, called by vlclient over the TCP line and over the spool directory. An unknown name
// at the logon template opens the registration template; the registered caller logs on at the
// other node; every refusal leaves the user base byte for byte; two callers registering one name
// at once make one record; the profile saves a city and refuses another caller's name as a
// handle; the host refuses what no menu entry offers the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "accounts/user_base.h"
#include "cmdline/cmdline.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Secret7";
constexpr const char* kNewPass = "Tune4me";

// A menu offering an area at level 50, a bulletin to tag B, and an area and a bulletin to all.
constexpr const char* kGateMenu =
    "[WINDOW]\r\nTYPE=LIST\r\nTITLE=Gate\r\n[DATA]\r\n"
    "DISP=(Staff) ID=(STAFF) FUNC=(MSGLIST) DATA=(0BADF00D) ACC=(50) TAGS=()\r\n"
    "DISP=(Tagged) ID=(TAGGED) FUNC=(BULLETIN) DATA=(TAGGED.TXT) ACC=(0) TAGS=(B)\r\n"
    "DISP=(Open) ID=(OPEN) FUNC=(BULLETIN) DATA=(OPEN.TXT) ACC=(0) TAGS=()\r\n";

class NewUserE2e : public E2eTest {
 protected:
  NewUserE2e() {
    PrepareLogonHome(
        home,
        {{"Ann Other", "Annie", kPassword, "Dover"}, {"Ben Caller", "Benny", kPassword, "Hove"}},
        {{"GATE.MNU", kGateMenu}});
    platform::StderrConsole console("e2e home");
    UserObject base(Index(), console, HashCost::TestOnly());
    UserType op = test::MakeUser("Sys Op", "Boss");
    SetFieldText(op.Pass, kPassword);
    SetFieldText(op.UserTags, "AB");
    op.UserAcc = 255;
    int32_t n = 0;
    EXPECT_EQ(base.Register(op, n), RegisterResult::kOk);
  }

  static std::string Section() {
    return "NewUserAccess=10\r\nNewUserTags=A\r\nNewUserProf=DEFAULT\r\nNewUserCred=600\r\n"
           "NewUserExpDays=0\r\n" +
           LogonSection();
  }
  std::string Index() const { return home.str() + "INDEX/"; }
  std::string Base() const {
    return test::FileBytes(Index() + "VL_USER.DAT") + "|" +
           test::FileBytes(Index() + "VL_USER.CRC");
  }
  int32_t Records() {
    platform::StderrConsole console("e2e check");
    UserObject base(Index(), console, HashCost::TestOnly());
    return base.GetMaxRecs();
  }
  UserType Record(std::string_view name) {
    platform::StderrConsole console("e2e check");
    UserObject base(Index(), console, HashCost::TestOnly());
    const int32_t n = base.FindRecord(0, name);
    EXPECT_TRUE(n != Notfound && base.ReadRec(n)) << name;
    return base.UserInfo;
  }
  bool LogsOn(std::string_view name, std::string_view pass) {
    platform::StderrConsole console("e2e check");
    UserObject base(Index(), console, HashCost::TestOnly());
    const int32_t n = base.FindRecord(0, name);
    return n != Notfound && base.Logon(n, pass) == LogonCheck::kGood;
  }
  // The node's console (its standard error).
  std::string NodeLog(int node) {
    return test::FileBytes(home.str() + "velor-" + std::to_string(node) + ".log.err");
  }
  void NoPasswordAnywhere(const std::vector<ClientRun>& runs) {
    std::string all = NodeLog(1) + NodeLog(2) + test::FileBytes(home.str() + "DAYCALL.LOG") +
                      test::FileBytes(home.str() + "velor-1.log") +
                      test::FileBytes(home.str() + "velor-2.log");
    for (int node : {1, 2}) {
      for (const auto& r : Reports(node)) all += r + "\n";
    }
    for (const ClientRun& r : runs) all += r.transcript;
    for (const char* secret : {kPassword, kNewPass}) {
      EXPECT_THAT(String_UpCase(all), Not(HasSubstr(String_UpCase(secret))));
    }
  }
  void StartBoth(int& port, std::string& spool) {
    port = FreePort();
    StartTcpNode(1, port, Section());
    spool = home.str() + "SPOOL/";
    StartSpoolNode(2, spool, Section());
    ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
    ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  }
};

// An unknown name opens the registration template; every refusal leaves the user base as it
// was and the template open; the registered caller then logs on at the other node.
TEST_F(NewUserE2e, ANewCallerRegistersOnOneLineAndLogsOnAtTheOther) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  const std::string before = Base();
  const std::string refusals =
      "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
      "answer U_NAME=\"Carol Singer\" U_PASS=" +
      std::string(kNewPass) +
      "\n"
      "expect DISPLAY_SHOWPLT 30 DATA=NEWUSER\n"
      "answer ok U_NAME=Sysop U_PASS=pw U_HANDLE=h U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"name you provided is already in use\"\n"
      "answer ok U_NAME=\"sys op\" U_PASS=pw U_HANDLE=h U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"name you provided is already in use\"\n"
      "answer ok U_NAME=x U_PASS=pw U_HANDLE=h U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"name you provided is already in use\"\n"
      "answer ok U_NAME=Carol) U_PASS=pw U_HANDLE=h U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 brackets\n"
      "answer ok U_NAME=Carol U_PASS=pw \"U_HANDLE=Ann Other\" U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"handle you provided is already in use\"\n"
      "answer ok U_NAME=Carol U_PASS= U_HANDLE=h U_CITY=c U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"Please Complete\"\n"
      "answer ok U_NAME=Carol U_PASS=pw U_HANDLE=h U_CITY= U_CNTRY=k\n"
      "expect DISPLAY_OKNOTE 10 \"Please Complete\"\n"
      "answer ok \"U_NAME=Carol Singer\" U_PASS=" +
      std::string(kNewPass) +
      " U_HANDLE=Caz U_CITY=Rye U_CNTRY=UK\n"
      "expect OPENBUTTONMENU 20 DATA=ROOT\n"
      "expect ACCESS_FILT 20 \"DATA=10 EXTRA=A\"\n"
      "hangup\n";
  std::vector<ClientRun> runs;
  runs.push_back(RunClient({TcpLine(port)}, refusals, 90));
  EXPECT_EQ(runs.back().exit_code, 0) << runs.back().out << runs.back().err;
  ASSERT_TRUE(WaitReport(1, "2 New User Logged on as \"Carol Singer\"", 20));
  EXPECT_EQ(Records(), 6);  // two placeholders, three accounts, one new
  const UserType carol = Record("Carol Singer");
  EXPECT_EQ(carol.UserAcc, 10);
  EXPECT_EQ(FieldText(carol.City), "Rye");
  EXPECT_NE(Base(), before);

  runs.push_back(RunClient({"spool:" + spool},
                           "expect DISPLAY_SHOWPLT 30 DATA=LOGON\nlogon \"Carol Singer\" " +
                               std::string(kNewPass) + "\nhangup\n",
                           60));
  EXPECT_EQ(runs.back().exit_code, 0) << runs.back().out << runs.back().err;
  EXPECT_TRUE(WaitReport(2, "2 User Logged on as \"Carol Singer\"", 20));

  // The one-step form, and a refusal's byte-for-byte check.
  const std::string after = Base();
  runs.push_back(RunClient({"spool:" + spool},
                           "register \"Dan Dare\" " + std::string(kNewPass) +
                               " U_HANDLE=Benny U_CITY=Rye U_CNTRY=UK\nhangup\n",
                           60));
  EXPECT_NE(runs.back().exit_code, 0);
  EXPECT_THAT(runs.back().out + runs.back().err,
              HasSubstr("The handle you provided is already in use here."));
  EXPECT_EQ(Base(), after);
  runs.push_back(RunClient({TcpLine(port)},
                           "register \"Dan Dare\" " + std::string(kNewPass) +
                               " U_HANDLE=Dan U_CITY=Rye U_CNTRY=UK\nmenu\nhangup\n",
                           60));
  EXPECT_EQ(runs.back().exit_code, 0) << runs.back().out << runs.back().err;
  EXPECT_THAT(runs.back().out, HasSubstr("Dan Dare registered and logged on"));
  EXPECT_THAT(runs.back().out, HasSubstr("OPS [Operators] BULLETIN OPS.TXT  (hidden)"));
  EXPECT_TRUE(LogsOn("Dan Dare", kNewPass));
  NoPasswordAnywhere(runs);
}

// One name, two callers at once on two nodes: one record, and the other caller gets the name
// note with the template still open.
TEST_F(NewUserE2e, TwoCallersRegisteringOneNameAtOnceMakeOneRecord) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  const auto script = [&](const std::string& handle) {
    return "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
           "answer U_NAME=\"Eve Same\" U_PASS=pw\n"
           "expect DISPLAY_SHOWPLT 30 DATA=NEWUSER\n"
           "waitfile " +
           Gate("go") +
           " 60\n"
           "answer ok \"U_NAME=Eve Same\" U_PASS=pw U_HANDLE=" +
           handle + " U_CITY=Rye U_CNTRY=UK\nwait 4\n" +
           // The caller whose name was taken is still at the template and tries another; the
           // other is on, with no template left to answer.
           "answer ok \"U_NAME=Eve " + handle + "\" U_PASS=pw U_HANDLE=" + handle +
           " U_CITY=Rye U_CNTRY=UK\nexpect ACCESS_FILT 20\nhangup\n";
  };
  const int a = StartClient({TcpLine(port)}, script("Eve1"));
  const int b = StartClient({"spool:" + spool}, script("Eve2"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto r1 = Reports(1), r2 = Reports(2);
        const auto plate = [](const std::vector<std::string>& r) {
          return std::find(r.begin(), r.end(), "2 New User Logon Started") != r.end();
        };
        return plate(r1) && plate(r2);
      },
      40));
  OpenGate("go");
  const std::vector<ClientRun> runs = WaitClients({a, b}, 60);
  int on = 0;
  for (int node : {1, 2}) {
    const auto r = Reports(node);
    on += static_cast<int>(std::count(r.begin(), r.end(), "2 New User Logged on as \"Eve Same\""));
  }
  EXPECT_EQ(on, 1);
  const std::string both = runs[0].out + runs[1].out + runs[0].err + runs[1].err +
                           runs[0].transcript + runs[1].transcript;
  EXPECT_THAT(both, HasSubstr("The name you provided is already in use here."));
  // The one who lost the name got on with another: one run holds, the other has nothing left
  // to answer.
  EXPECT_EQ((runs[0].exit_code == 0) + (runs[1].exit_code == 0), 1) << runs[0].out << runs[1].out;
  EXPECT_THAT(both, HasSubstr("no template to answer"));
  EXPECT_EQ(Records(), 7);  // Eve Same and the loser's second name
  EXPECT_TRUE(LogsOn("Eve Same", "pw"));
}

// The profile saves a city and keeps an untouched password; another caller's name as a handle
// is refused. The gate: a level-10 caller may not open the level-50 area or the tag-B bulletin,
// the operator may; what no menu offers is refused for both.
TEST_F(NewUserE2e, TheProfileAndTheGateOnBothLines) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  const std::string profile = "expect DISPLAY_SHOWPLT 30 DATA=LOGON\nlogon \"Ann Other\" " +
                              std::string(kPassword) +
                              "\n"
                              "send @HOST CMD=USER_PREF\n"
                              "expect DISPLAY_SHOWPLT 10 DATA=USERPREF\n"
                              "answer ok U_CITY=Rye U_STREET=Quay U_CNTRY=UK U_POSTAL=TN31 "
                              "U_VOICE=0123 U_NOTE=hi\n"
                              "expect APPS_DISPOSE 10\n"
                              "send @HOST CMD=USER_PREF\n"
                              "expect DISPLAY_SHOWPLT 10 DATA=USERPREF\n"
                              "answer ok \"U_HANDLE=Ben Caller\"\n"
                              "expect DISPLAY_OKNOTE 10 \"handle you provided\"\n"
                              "hangup\n";
  std::vector<ClientRun> runs;
  runs.push_back(RunClient({TcpLine(port)}, profile, 60));
  EXPECT_EQ(runs.back().exit_code, 0) << runs.back().out << runs.back().err;
  const UserType ann = Record("Ann Other");
  EXPECT_EQ(FieldText(ann.City), "Rye");
  EXPECT_EQ(FieldText(ann.Handle), "Annie");
  EXPECT_TRUE(LogsOn("Ann Other", kPassword));

  const std::string requests =
      "send @HOST CMD=MSGLIST DATA=0BADF00D\n"
      "send @HOST CMD=BULLETIN DATA=TAGGED.TXT TITLE=(Tagged)\n"
      "send @HOST CMD=BULLETIN DATA=OPEN.TXT TITLE=(Open)\n"
      "send @HOST CMD=MSGLIST DATA=12345678\n"
      "send @HOST CMD=TEMPLATE DATA=NOFORM TITLE=(x)\n"
      "send @HOST CMD=EXT_DLL DATA=NOGAME EXTRA=y\n"
      "wait 2\nhangup\n";
  struct Caller {
    std::string logon;
    std::string line;
    int node;
  } callers[] = {
      {"register \"Gil Low\" " + std::string(kNewPass) + " U_HANDLE=Gil U_CITY=Rye U_CNTRY=UK\n",
       TcpLine(port), 1},
      {"expect DISPLAY_SHOWPLT 30 DATA=LOGON\nlogon \"Sys Op\" " + std::string(kPassword) + "\n",
       "spool:" + spool, 2},
      {"expect DISPLAY_SHOWPLT 30 DATA=LOGON\nlogon \"Gil Low\" " + std::string(kNewPass) + "\n",
       "spool:" + spool, 2},
  };
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.logon);
    const std::string log_before = NodeLog(c.node);
    runs.push_back(RunClient({c.line}, c.logon + requests, 60));
    EXPECT_EQ(runs.back().exit_code, 0) << runs.back().out << runs.back().err;
    const std::string log = NodeLog(c.node).substr(log_before.size());
    const bool op = c.logon.find("Sys Op") != std::string::npos;
    EXPECT_EQ(log.find("Access refused: MSGLIST 0BADF00D") != std::string::npos, !op) << log;
    EXPECT_EQ(log.find("Access refused: BULLETIN TAGGED.TXT") != std::string::npos, !op) << log;
    EXPECT_THAT(log, Not(HasSubstr("Access refused: BULLETIN OPEN.TXT")));
    EXPECT_THAT(log, HasSubstr("Access refused: MSGLIST 12345678"));
    EXPECT_THAT(log, HasSubstr("Access refused: TEMPLATE NOFORM"));
    EXPECT_THAT(log, HasSubstr("Access refused: EXT_DLL NOGAME"));
    if (!op) {
      EXPECT_THAT(runs.back().transcript, HasSubstr("You do not have access to that."));
    }
  }
  NoPasswordAnywhere(runs);
}

}  // namespace
}  // namespace tess::e2e
