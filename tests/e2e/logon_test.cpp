// Logon end to end: real velor nodes with the demo's compiled resources and a user base, called
// by vlclient over the TCP line and over the spool directory. The right password on the
// template and by automatic logon, a wrong one and its retry, the end of the call at the limit,
// the who-called log, and no password in any log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "accounts/user_base.h"
#include "cmdline/cmdline.h"
#include "common/lz_decomp.h"
#include "common/text.h"
#include "common/user_record.h"
#include "display/design_file.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class LogonE2e : public E2eTest {
 protected:
  LogonE2e() {
    PrepareLogonHome(home, {{"Ann Other", "Annie", kPassword, "Dover, Kent"},
                            {"Ben Caller", "Benny", kPassword, "Hove"}});
  }

  // The node section: the pull-down file, the limit, the profiles and the intro.
  static std::string Section(int attempts = 3) { return LogonSection(attempts); }

  // What a logged-on caller receives, in order, after the logon.
  static std::string SessionStart() {
    return "expect APPS_DISPOSE 20\n"
           "expect SETVARS 10\n"
           "expect SETVARS 10\n"
           "expect OPENBUTTONMENU 10 DATA=ROOT\n"
           "expect DISPLAY_PULLDOWN 10\n"
           "expect DISPLAY_DES 10 DATA=INTRO\n"
           "expect SETVARS 10\n"
           "expect ACCESS_FILT 10 \"DATA=20 EXTRA=AB\"\n";
  }

  std::string Log(const std::string& name) { return test::FileBytes(home.str() + name); }

  // Nothing the node wrote holds a password.
  void NoPasswordIn(int node) {
    std::string all = Log("velor-" + std::to_string(node) + ".log") +
                      Log("velor-" + std::to_string(node) + ".log.err") + Log("DAYCALL.LOG") +
                      Log("CHAT/NODESTAT.DAT");
    for (const auto& r : Reports(node)) all += r + "\n";
    for (const char* secret : {kPassword, "WRONGPASS", "wrongpass"}) {
      EXPECT_THAT(String_UpCase(all), Not(HasSubstr(String_UpCase(secret))));
    }
  }

  static constexpr const char* kPassword = "Secret7";
};

TEST_F(LogonE2e, TheTemplateLogsOnOverBothLines) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string script =
      "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
      "logon \"Ann Other\" " +
      std::string(kPassword) + "\n" + SessionStart() + "hangup\n";
  for (const std::string& line : {TcpLine(port), "spool:" + spool}) {
    SCOPED_TRACE(line);
    const ClientRun run = RunClient({line}, script, 60);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.transcript, Not(HasSubstr(kPassword)));
  }
  ASSERT_TRUE(WaitReport(1, "2 User Logged on as \"Ann Other\""));
  ASSERT_TRUE(WaitReport(2, "2 User Logged on as \"Ann Other\""));
  EXPECT_EQ(Log("DAYCALL.LOG"),
            "Ann Other,Dover$2C Kent,14400 bps\r\nAnn Other,Dover$2C Kent,NetWork\r\n");
  NoPasswordIn(1);
  NoPasswordIn(2);
}

// With an empty cache the client fetches the designs it is shown, and they read as their
// sources: the logon template's fields and buttons, the intro, element for element.
TEST_F(LogonE2e, TheDemoDesignsArriveInTheCacheAndReadAsTheirSources) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string script =
      "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
      "design LOGON IB:U_NAME IB:U_PASS TB:OK TB:CANCEL\n"
      "logon \"Ann Other\" " +
      std::string(kPassword) + "\n" + SessionStart() + "design INTRO TB:OK\nhangup\n";
  // The compiled number of LOGON, as the menu index names it.
  std::string index;
  const std::string menu_index = Log("COMPILED/MENUIDX.RES");
  ForEachLine(menu_index, [&](std::string_view line) {
    if (line.substr(0, 6) == "LOGON=") index = std::string(line.substr(6, 8));
  });
  ASSERT_EQ(index.size(), 8u);
  display::ReadOptions display_mode;
  display_mode.mode = display::ReadMode::kDisplay;
  const auto source = display::ReadDesign(
      test::FileBytes(std::string(DEMO_DIR) + "/resources/LOGON.DES"), display_mode);
  ASSERT_TRUE(source.clean());
  int run_no = 0;
  for (const std::string& line : {TcpLine(port), "spool:" + spool}) {
    SCOPED_TRACE(line);
    ++run_no;
    const ClientRun run = RunClient({line}, script, 60);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("design LOGON: 10 elements"));
    std::string plain;
    ASSERT_EQ(LZ_DecodeBytes(
                  Log("client-" + std::to_string(run_no) + ".cache/RES/" + index + ".RES"), plain),
              LzResult::kOk);
    const auto cached = display::ReadDesign(plain, display_mode);
    EXPECT_TRUE(cached.clean());
    EXPECT_EQ(cached.elements, source.elements);
  }
}

// Two nodes of one home, one on each line, each with a caller on at the same time: both are in
// the who's-on table together, and each call ends on its own when its caller hangs up.
TEST_F(LogonE2e, TwoCallersAreOnTogetherOnTwoNodesOfOneHome) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string rest =
      "expect UNPACK 30\n" + SessionStart() + "waitfile " + Gate("off") + " 60\nhangup\n";
  const int ann =
      StartClient({"--name", "Ann Other", "--password", kPassword, TcpLine(port)}, rest);
  const int ben = StartClient({"--name", "benny", "--password", kPassword, "spool:" + spool}, rest);
  EXPECT_TRUE(WaitReport(1, "2 User Logged on as \"Ann Other\"", 60));
  EXPECT_TRUE(WaitReport(2, "2 User Logged on as \"Ben Caller\"", 60));
  const std::string both_on[] = {"NODE1,1,Ann Other\r\n", "NODE2,0,Ben Caller\r\n"};
  auto all_listed = [&] {
    const std::string table = Log("CHAT/NODESTAT.DAT");
    return std::all_of(std::begin(both_on), std::end(both_on), [&](const std::string& line) {
      return table.find(line) != std::string::npos;
    });
  };
  EXPECT_TRUE(WaitUntil(all_listed, 10)) << Log("CHAT/NODESTAT.DAT");
  OpenGate("off");

  const std::vector<ClientRun> runs = WaitClients({ann, ben}, 60);
  for (const ClientRun& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("waitfile " + Gate("off")));
  }
  EXPECT_TRUE(WaitReport(1, "2 Session Closed"));
  EXPECT_TRUE(WaitReport(2, "2 Session Closed"));
  EXPECT_THAT(Log("DAYCALL.LOG"), HasSubstr("Ann Other,Dover$2C Kent,14400 bps\r\n"));
  EXPECT_THAT(Log("DAYCALL.LOG"), HasSubstr("Ben Caller,Hove,NetWork\r\n"));
  NoPasswordIn(1);
  NoPasswordIn(2);
}

TEST_F(LogonE2e, AutomaticLogonShowsNoTemplate) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const ClientRun run = RunClient({"--name", "annie", "--password", kPassword, TcpLine(port)},
                                  "expect UNPACK 30\n" + SessionStart() + "hangup\n", 60);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.transcript, Not(HasSubstr("DISPLAY_SHOWPLT")));
  EXPECT_THAT(Reports(1), Contains("2 Auto Logon Initiated"));
  EXPECT_THAT(Reports(1), Contains("2 User Logged on as \"Ann Other\""));
  NoPasswordIn(1);
}

TEST_F(LogonE2e, AWrongPasswordGetsTheNoteAndARetry) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, Section());
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  // The wrong password typed ahead, then the right one on the template.
  const ClientRun run =
      RunClient({"--name", "Ann Other", "--password", "wrongpass", "spool:" + spool},
                "expect DISPLAY_OKNOTE 30 \"Your password was incorrect.\"\n"
                "expect DISPLAY_SHOWPLT 10 DATA=LOGON\n"
                "logon \"Ann Other\" " +
                    std::string(kPassword) + "\n" + SessionStart() + "hangup\n",
                60);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  NoPasswordIn(2);
}

TEST_F(LogonE2e, TheCallEndsAtTheLimitOfWrongPasswords) {
  const int port = FreePort();
  StartTcpNode(1, port, Section(2));
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  // The second wrong password ends the call: the logon step does not hold.
  const ClientRun run = RunClient({"--name", "Ann Other", "--password", "wrongpass", TcpLine(port)},
                                  "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
                                  "logon \"Ann Other\" wrongpass\n",
                                  60);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("FAIL line 2: logon: Ann Other not logged on"));
  EXPECT_THAT(run.transcript, HasSubstr("CMD=SYSTEM_HALT"));  // sent before the line goes
  EXPECT_THAT(run.transcript, Not(HasSubstr("OPENBUTTONMENU")));
  ASSERT_TRUE(WaitReport(1, "2 Too Many Wrong Passwords for \"Ann Other\""));
  ASSERT_TRUE(WaitReport(1, "2 Session Closed"));
  EXPECT_THAT(Reports(1), Not(Contains(HasSubstr("Logged on"))));
  EXPECT_EQ(Log("DAYCALL.LOG"), "");
  NoPasswordIn(1);
}

// A person at the prompt: the template shows as its fields; a wrong password gets the host's
// note and the template stays open, so the right one, typed next, logs on; the root menu then
// shows as its entries. Every step held, so the exit status is 0.
TEST_F(LogonE2e, AtThePromptAWrongPasswordThenTheRightOneLogsOn) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const ClientRun run = RunInteractive({TcpLine(port)},
                                       "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
                                       "answer \"U_NAME=Ann Other\" U_PASS=wrongpass\n"
                                       "expect DISPLAY_OKNOTE 20 incorrect\n"
                                       "logon \"Ann Other\" " +
                                           std::string(kPassword) +
                                           "\n"
                                           "expect ACCESS_FILT 10 DATA=20\n"
                                           "quit\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("template LOGON ["));
  EXPECT_THAT(run.out, HasSubstr("\n  U_NAME = "));
  EXPECT_THAT(run.out, HasSubstr("\n  U_PASS = "));
  EXPECT_THAT(run.out, HasSubstr("note: Sorry...: Your password was incorrect, please try again."));
  EXPECT_THAT(run.out, HasSubstr("ok   line 4: logon Ann Other logged on (logon template)"));
  EXPECT_THAT(run.out, HasSubstr("menu ROOT (BUTTON): Tessaline Demo\n  [Messages]"));
  EXPECT_THAT(run.out, HasSubstr("logged on: access level 20, tags AB"));
  EXPECT_THAT(run.out, Not(HasSubstr(kPassword)));
  EXPECT_TRUE(WaitReport(1, "2 User Logged on as \"Ann Other\""));
  NoPasswordIn(1);
}

// `logon` holds only when the host logged the caller on: with a wrong password it fails with the
// host's note, in a script and at the prompt alike, and the exit status says so.
TEST_F(LogonE2e, ALogonWithAWrongPasswordExitsNonZero) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const std::string steps =
      "expect DISPLAY_SHOWPLT 30 DATA=LOGON\n"
      "logon \"Ann Other\" wrongpass\n";
  const std::string refused =
      "FAIL line 2: logon: Ann Other refused: Sorry...: Your password was incorrect, please try "
      "again.";
  const ClientRun script = RunClient({TcpLine(port)}, steps + "hangup\n", 60);
  EXPECT_EQ(script.exit_code, 1) << script.out << script.err;
  EXPECT_THAT(script.err, HasSubstr(refused));
  EXPECT_THAT(script.out, Not(HasSubstr("hangup")));  // the script stops at the failed step

  ASSERT_TRUE(WaitReport(1, "2 Session Closed"));
  // At the prompt the caller goes on and logs on, and the failed step still counts.
  const ClientRun typed = RunInteractive(
      {TcpLine(port)}, steps + "logon \"Ann Other\" " + std::string(kPassword) + "\nquit\n");
  EXPECT_EQ(typed.exit_code, 1) << typed.out << typed.err;
  EXPECT_THAT(typed.out, HasSubstr(refused));
  EXPECT_THAT(typed.out, HasSubstr("ok   line 3: logon Ann Other logged on"));
  NoPasswordIn(1);
}

// The demo's menus describe their entries with the tokens the host's menu readers take: what an
// entry does (FUNC=(), its target (DATA=() and who may see it (ACC=(, TAGS=().
TEST(DemoMenus, EntriesUseTheHostsEntryTokens) {
  int entries = 0;
  for (const auto& file :
       std::filesystem::directory_iterator(std::string(DEMO_DIR) + "/resources")) {
    if (file.path().extension() != ".MNU") continue;
    SCOPED_TRACE(file.path().string());
    const std::string text = test::FileBytes(file.path().string());
    const std::size_t data = text.find("[DATA]");
    ASSERT_NE(data, std::string::npos);
    std::size_t from = text.find('\n', data);
    while (from != std::string::npos && from + 1 < text.size()) {
      const std::size_t end = text.find('\n', from + 1);
      const std::string line =
          String_Clean(text.substr(from + 1, end == std::string::npos ? end : end - from - 1));
      from = end;
      if (line.empty() || line[0] == ';') continue;
      SCOPED_TRACE(line);
      ++entries;
      EXPECT_NE(ExtractToken(line, "FUNC=(", 1), "");
      for (const char* key : {"DATA=(", "ACC=(", "TAGS=("}) {
        EXPECT_THAT(line, HasSubstr(key));
      }
      EXPECT_THAT(line, Not(HasSubstr("CMD=(")));
    }
  }
  EXPECT_GT(entries, 0);
}

}  // namespace
}  // namespace tess::e2e

namespace tess::e2e {
namespace {

// The demo's PULLDOWN.DAT comes after the logon and becomes the bar: its pop-ups and items
// answer the pulldown step, and the prompt prints it as a tree with Help last and the command
// numbers.
TEST_F(LogonE2e, ThePullDownMenuArrivesAsABarWithHelpLast) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const ClientRun run = RunInteractive(
      {TcpLine(port)}, "expect DISPLAY_SHOWPLT 30 DATA=LOGON\nlogon \"Ann Other\" " +
                           std::string(kPassword) +
                           "\npulldown Session \"Session/Your Profile...\" \"Session/Log Off\" "
                           "\"Help/About Tessaline\" 20\n"
                           "pulldown Session/Nowhere 1\nquit\n");
  EXPECT_THAT(run.out, HasSubstr("pull-down menu\n  Session\n    Your Profile...  101\n"
                                 "    Who is On  102\n    Who Called Today  103\n    ----\n"
                                 "    Log Off  199\n  Help\n    About Tessaline  900"));
  EXPECT_THAT(run.out, HasSubstr("ok   line 3: pulldown pull-down menu"));
  EXPECT_THAT(run.out + run.err, HasSubstr("\"Session/Nowhere\" is not on the bar"));
}

}  // namespace
}  // namespace tess::e2e
