// Client scripts: parsing, and the runner against a scripted host on the serial line.
#include "client/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/session.h"
#include "client/transcript.h"
#include "cmdline/cmdline.h"
#include "platform/com_memory.h"
#include "tests/client/scripted_host.h"

namespace tess {
namespace {

using ::testing::HasSubstr;

// The script mixes CR LF and LF endings, and its ten lines give eight steps because the comment
// and the blank line yield none. A time is optional and its place depends on the step: expect has
// it after the command name, so "2.5 No Mail" splits into 2.5 seconds and the text, while logon
// has it last.
TEST(ScriptParseTest, StepsAndTheirTimes) {
  std::string error;
  const auto steps = ParseScript(
      "# a comment\r\n"
      "\n"
      "send @HOST CMD=MSGLIST TITLE=(My  Mail)\n"
      "expect DISPLAY_OKNOTE 2.5 No Mail\n"
      "expect TERMINIT\n"
      "answer U_NAME=\"Joe User\" U_PASS=pw\n"
      "logon joe secret 3\n"
      "download GAME.ZIP\n"
      "upload /tmp/x.bin My own file\n"
      "closed 4\n",
      &error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 8u);
  const auto& s = *steps;
  EXPECT_EQ(s[0].line_no, 3);
  EXPECT_EQ(s[0].args[0], "@HOST");
  EXPECT_EQ(s[0].rest, "CMD=MSGLIST TITLE=(My  Mail)");  // as written, blanks kept
  EXPECT_EQ(s[1].args[0], "DISPLAY_OKNOTE");
  EXPECT_DOUBLE_EQ(s[1].seconds, 2.5);
  EXPECT_EQ(s[1].text, "No Mail");
  // With no time given, expect falls back to 10 seconds; download, checked below, falls back to
  // 60.
  EXPECT_DOUBLE_EQ(s[2].seconds, 10);
  // Quotes hold a value with a blank together as one argument and are themselves dropped, leaving
  // U_NAME=Joe User.
  EXPECT_EQ(s[3].args, (std::vector<std::string>{"U_NAME=Joe User", "U_PASS=pw"}));
  EXPECT_EQ(s[4].args, (std::vector<std::string>{"joe", "secret"}));
  // The trailing 3 is taken as the time and does not stay behind as a third argument.
  EXPECT_DOUBLE_EQ(s[4].seconds, 3);
  EXPECT_EQ(s[5].args, std::vector<std::string>{"GAME.ZIP"});
  EXPECT_DOUBLE_EQ(s[5].seconds, 60);
  EXPECT_EQ(s[6].text, "My own file");
  EXPECT_DOUBLE_EQ(s[7].seconds, 4);
}

TEST(ScriptParseTest, BadLinesNameTheirLine) {
  const struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"send @HOST", "send needs a handle"},
      {"expect", "expect needs a command name"},
      {"answer", "answer needs"},
      {"answer yes please", "takes nothing more"},
      {"answer NOVALUE", "is not NAME=VALUE"},
      {"logon joe", "logon needs a name and a password"},
      {"wait soon", "wait needs SECONDS"},
      {"waitfile", "waitfile takes PATH [SECONDS]"},
      {"waitfile /a /b", "waitfile takes PATH [SECONDS]"},
      {"closed now", "closed takes only"},
      {"hangup now", "hangup takes nothing"},
      {"dance", "unknown step \"dance\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScript(std::string("wait 1\n") + c.line + "\n", &error)) << c.line;
    EXPECT_THAT(error, HasSubstr("line 2: ")) << c.line;
    EXPECT_THAT(error, HasSubstr(c.why)) << c.line;
  }
}

TEST(ScriptParseTest, ChatStepsTakeTheirWordsAndTimes) {
  std::string error;
  const auto steps = ParseScript(
      "chat open 5\n"
      "chat say hello  there\n"
      "chat heard \"just joined chat.\" 30\n"
      "chat invite \"Demo Sysop\"\n"
      "chat page * tea is ready\n"
      "chat send CMD=WHOLIST CHANNEL=00000007\n",
      &error);
  ASSERT_TRUE(steps) << error;
  const auto& s = *steps;
  // A number after the words of a chat step is its time, as with 5 here and 30 for heard, where
  // the quotes mark off the text from the time.
  EXPECT_DOUBLE_EQ(s[0].seconds, 5);
  EXPECT_EQ(s[1].text, "hello  there");  // as written
  EXPECT_EQ(s[2].text, "just joined chat.");
  EXPECT_DOUBLE_EQ(s[2].seconds, 30);
  EXPECT_EQ(s[3].text, "Demo Sysop");
  // The one paged is kept in args[1], apart from the message, which goes to text without needing
  // quotes.
  EXPECT_EQ(s[4].args[1], "*");
  EXPECT_EQ(s[4].text, "tea is ready");
  EXPECT_EQ(s[5].text, "CMD=WHOLIST CHANNEL=00000007");
  // A name of two words must be quoted, so "chat invite a b" is refused although "chat invite
  // "Demo Sysop"" is good; "chat page *" lacks its message, and "chat who" takes nothing more.
  for (const char* bad : {"chat", "chat say", "chat heard", "chat invite", "chat invite a b",
                          "chat page *", "chat who now", "chat dance"}) {
    EXPECT_FALSE(ParseScript(std::string(bad) + "\n", &error)) << bad;
  }
}

// The clock's 65432 milliseconds print as 65.432 seconds. The single Text call makes three of the
// four lines: CR LF ends the first, a lone CR ends the second, and "TRY 1" comes out although
// nothing ends it. Control characters are spelled out, as <FF> and <ESC>.
TEST(TranscriptTest, ShowsHandlesControlCharactersAndNoPasswords) {
  Transcript t;
  std::vector<std::string> lines;
  t.SetSink([&](const std::string& l) { lines.push_back(l); });
  t.SetClock([] { return uint64_t{65432}; });
  t.Line(Transcript::Dir::ClientLine, "CELL0001", "CMD=AUTO_LOGON NAME=(Joe) PASS=(secret)");
  t.Text(Transcript::Dir::HostText, "\x0CHello\r\n\x1B[7<\rTRY 1");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[  65.432] cli>  CELL0001 CMD=AUTO_LOGON NAME=(Joe) PASS=(*****)");
  EXPECT_EQ(lines[1], "[  65.432] host~ <FF>Hello");
  EXPECT_EQ(lines[2], "[  65.432] host~ <ESC>[7<");
  EXPECT_EQ(lines[3], "[  65.432] host~ TRY 1");
}

// Joins a client session to a scripted host over an in-memory serial line, all on one manual
// clock, so that scripts run without real waiting. The host gets its turns only from the session's
// step hook, so a test that sets its own hook must still call host->Step(). The runner reports
// each step's outcome to a callback, and the failed ones collect in failures for the test to
// examine.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : line(clock, 0) {
    line.host().open(1, 0);
    line.peer().open(1, 0);
    line.setCarrier(true);
    // The host must exist before RunUntil starts, because the hook and the condition both go
    // through this pointer.
    host = std::make_unique<test::ScriptedHost>(clock, line.host());
    session.ConnectLine(line.peer());
    session.SetStepHook([this] { host->Step(); });
    // The result is not checked here: after 2000 ms without a link the constructor simply returns,
    // so a test that depends on the link can assert Linked() itself.
    session.RunUntil([this] { return session.Linked() && host->Linked(); }, 2000);
  }
  bool Run(const std::string& text) {
    std::string error;
    auto steps = ParseScript(text, &error);
    // A script that does not parse marks the test as failed here, so a typing mistake cannot pass
    // for the failed step that an EXPECT_FALSE(Run(...)) is after.
    EXPECT_TRUE(steps) << error;
    return steps && runner.Run(*steps);
  }

  // The order of these members matters: line and session are built on the clock, session also on
  // the console, and runner on session, so each must be declared after what it uses.
  test::ManualClock clock;
  test::ConsoleCapture console;
  platform::MemoryLine line;
  std::unique_ptr<test::ScriptedHost> host;
  ClientSession session{clock, console, {}};
  std::vector<std::string> failures;
  ScriptRunner runner{session, [this](bool held, const std::string& what) {
                        if (!held) failures.push_back(what);
                      }};
};

TEST_F(RunnerTest, ExpectTakesEachCommandOnceInArrivalOrder) {
  ASSERT_TRUE(session.Linked());
  host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0001 CMDLINE=(Mail,No Mail Available.)");
  host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0002 CMDLINE=(Chat,Nobody here.)");
  // Waiting for both notes first shows that expect also finds commands which came in before the
  // step began.
  session.RunUntil([this] { return session.Received().size() == 2; }, 2000);
  // Both arrived before the steps: each expect takes one, in order, and text picks.
  EXPECT_TRUE(Run("expect DISPLAY_OKNOTE 1 No Mail\nexpect DISPLAY_OKNOTE 1\n"));
  EXPECT_TRUE(failures.empty());
  // Time is read from the manual clock, so the check below proves that the step used up its full
  // two seconds of simulated time before it failed.
  const uint64_t before = clock.MonotonicMs();
  EXPECT_FALSE(Run("expect DISPLAY_OKNOTE 2\n"));  // no third one
  EXPECT_GE(clock.MonotonicMs() - before, 2000u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("line 1: expect: DISPLAY_OKNOTE not received"));
}

// The template is shown in CELL0009 but names CELL0003 as its ROUTE, and the answer has to go to
// the route.
TEST_F(RunnerTest, SendAnswerAndHangUpDriveTheSession) {
  host->Send("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0009 ROUTE=CELL0003 DATA=LOGON");
  EXPECT_TRUE(
      Run("send @HOST CMD=PING\n"
          "answer U_NAME=\"Joe User\" U_PASS=pw\n"
          "acked 2\n"
          "hangup\n"
          "closed 1\n"))
      << ::testing::PrintToString(failures);
  EXPECT_EQ(host->Got("@HOST", "PING"), "CMD=PING");
  const std::string ok = host->Got("CELL0003", "PLATE_OK");
  ASSERT_FALSE(ok.empty());
  // PLATE_OK carries only the base name of the answer in DATA=, so .DAT is added to find the file.
  // It holds one "NAME, value" line for each field and ends with a blank line.
  EXPECT_EQ(host->TakeFile(ExtractToken(ok, "DATA=", 0) + ".DAT"),
            "U_NAME, Joe User\r\nU_PASS, pw\r\n\r\n");
  EXPECT_FALSE(line.host().carrier());
  // Once the call is over, steps that need the link fail.
  EXPECT_FALSE(Run("send @HOST CMD=LATE\n"));
  EXPECT_THAT(failures.back(), HasSubstr("no link to the host"));
}

TEST_F(RunnerTest, WaitfileHoldsOnceThePathExistsAndFailsInTime) {
  test::TempDir dir;
  const std::string gate = dir.str() + "gate";
  EXPECT_FALSE(Run("waitfile " + gate + " 1\n"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("line 1: waitfile: " + gate + " has not appeared"));
  // Created while the step runs (here by the host's turn), the step holds.
  int turns = 0;
  // This replaces the fixture's hook, so it has to step the host itself; otherwise the PING after
  // waitfile would get no acknowledgement. The file appears on the fifth turn, while the step is
  // already waiting.
  session.SetStepHook([&] {
    host->Step();
    if (++turns == 5) dir.Write("gate", "");
  });
  EXPECT_TRUE(Run("waitfile " + gate + " 5\nsend @HOST CMD=PING\nacked 2\n"));
  // The one failure is still that of the first script; the second added none.
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(host->Got("@HOST", "PING"), "CMD=PING");
}

// The host's side of a logon, played by the step hook: initialisation up to DONE, then the
// automatic logon or the logon template. The right password gets the call's start (the access
// filter last); a wrong one a note, after which the template stays open (with a note first and
// the template again after an automatic logon).
class LogonRunnerTest : public RunnerTest {
 protected:
  static constexpr const char* kPlate = "CELL0004";
  // Runs once the base constructor has brought up the link. It sends only the opening commands;
  // everything later is sent by Play in reply to what the client says.
  void SetUp() override {
    host->Send("*", "CMD=TERMINIT DEST=CELL0001");
    host->Send("CELL0001", "CMD=INITSESSION DATA=1024");
    host->Send("*", "CMD=ACCESS_FILT DATA=0 EXTRA=");
    session.SetStepHook([this] {
      host->Step();
      Play();
    });
  }
  // Runs on every turn and handles each line from the client once, since seen keeps its place in
  // host->got between turns.
  void Play() {
    for (; seen < host->got.size(); ++seen) {
      const auto [dest, text] = host->got[seen];
      const std::string cmd = ExtractToken(text, "CMD=", 0);
      // Only remembered here, and judged when DONE arrives. An empty auto_pass then means that no
      // automatic logon was tried, so the template opens without a note before it.
      if (cmd == "AUTO_LOGON") auto_pass = ExtractToken(text, "PASS=(", 1);
      if (cmd == "RESLIST") host->Send("CELL0001", "CMD=UNPACK");
      if (cmd == "DONE") {
        host->Send("*", "CMD=APPS_DISPOSE DEST=CELL0001");
        if (auto_pass == "right") {
          LogOn("");
        } else {
          if (!auto_pass.empty()) {
            host->Send("*",
                       "CMD=DISPLAY_OKNOTE DEST=CELL0031 "
                       "CMDLINE=(AutoLogon,Your password was incorrect.)");
          }
          host->Send("*", std::string("CMD=DISPLAY_SHOWPLT DEST=") + kPlate + " DATA=LOGON");
        }
      }
      // This template is sent without a ROUTE, so its answer comes back to the template's own
      // handle.
      if (cmd == "PLATE_OK" && dest == kPlate) {
        ++answers;
        const std::string answer = host->TakeFile(ExtractToken(text, "DATA=", 0) + ".DAT");
        // The line end is part of the search, so a longer password that merely starts with "right"
        // does not match.
        if (answer.find("U_PASS, right\r\n") != std::string::npos) {
          LogOn(kPlate);
        } else {
          // Only a note is sent and the template is not disposed of, which is what lets the caller
          // answer it again.
          host->Send("*",
                     "CMD=DISPLAY_OKNOTE DEST=CELL0032 "
                     "CMDLINE=(Sorry...,Your password was incorrect, please try again.)");
        }
      }
    }
  }
  // An automatic logon passes an empty plate, as there is no template window to close.
  void LogOn(const std::string& plate) {
    if (!plate.empty()) host->Send("*", "CMD=APPS_DISPOSE DEST=" + plate);
    host->Send("*", "CMD=OPENBUTTONMENU DATA=ROOT DEST=CELL0040");
    host->Send("*", "CMD=ACCESS_FILT DATA=20 EXTRA=AB");
  }
  std::size_t seen = 0;
  std::string auto_pass;
  int answers = 0;
};

TEST_F(LogonRunnerTest, AnAutomaticLogonHoldsOnlyOnceTheHostLogsTheCallerOn) {
  EXPECT_TRUE(Run("logon Joe right\n")) << ::testing::PrintToString(failures);
  EXPECT_TRUE(session.LoggedOn());
  EXPECT_EQ(host->Got("CELL0001", "AUTO_LOGON"), "CMD=AUTO_LOGON NAME=(Joe) PASS=(right)");
  EXPECT_TRUE(Run("logon Joe right\n"));  // already on: holds without asking again
}

TEST_F(LogonRunnerTest, AWrongAutomaticLogonFailsWithTheNoteAndTheTemplateTakesTheRetry) {
  EXPECT_FALSE(Run("logon Joe wrong\n"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("line 1: logon: Joe refused: AutoLogon: Your password was "
                                     "incorrect."));
  EXPECT_FALSE(session.LoggedOn());
  EXPECT_TRUE(Run("logon Joe right\n")) << ::testing::PrintToString(failures);
  EXPECT_TRUE(session.LoggedOn());
  // The automatic attempt is not counted, as it never answers the template; the one answer is the
  // retry, which shows that logon fills in an open template.
  EXPECT_EQ(answers, 1);
}

// The host keeps the template open after a wrong password: the caller answers it again, by
// `answer` or by `logon`, and only the right password holds the logon step.
TEST_F(LogonRunnerTest, AWrongPasswordOnTheTemplateCanBeAnsweredAgain) {
  // Waiting for the template before any logon step makes the host finish its start without an
  // AUTO_LOGON, so the logon below has to go through the template.
  ASSERT_TRUE(Run("expect UNPACK 5\nexpect DISPLAY_SHOWPLT 5\n"));
  EXPECT_FALSE(Run("logon Joe wrong\n"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("logon: Joe refused: Sorry...: Your password was incorrect, "
                                     "please try again."));
  EXPECT_TRUE(session.HasOpenPlate());
  EXPECT_TRUE(Run("answer U_NAME=Joe U_PASS=wrong\nexpect DISPLAY_OKNOTE 5 Sorry\n"))
      << ::testing::PrintToString(failures);
  EXPECT_TRUE(Run("logon Joe right\n")) << ::testing::PrintToString(failures);
  // The three answers are the refused logon, the answer step with the wrong password, and the
  // logon that succeeded.
  EXPECT_EQ(answers, 3);
  EXPECT_TRUE(session.LoggedOn());
  EXPECT_FALSE(session.HasOpenPlate());  // the host closed it
  EXPECT_FALSE(Run("answer U_NAME=Joe U_PASS=right\n"));
  EXPECT_THAT(failures.back(), HasSubstr("no template to answer"));
}

// A host command that needs a logged-on caller waits for the logon under way and goes after
// it; without a logon it fails at once, saying what to do. Others go at once.
TEST_F(LogonRunnerTest, AStepThatNeedsALogonWaitsForIt) {
  EXPECT_FALSE(Run("send @HOST CMD=FILELIST DATA=GAME.ZIP\n"));
  EXPECT_THAT(failures.back(), HasSubstr("FILELIST needs a logged-on caller: log on first"));
  EXPECT_FALSE(Run("offer /etc/hostname\n"));
  EXPECT_THAT(failures.back(), HasSubstr("an upload needs a logged-on caller"));
  EXPECT_TRUE(Run("send @HOST CMD=PING\n"));
  EXPECT_TRUE(host->Got("@HOST", "FILELIST").empty());

  // Called on the session directly, this only starts the logon, so the script begins while it is
  // still under way.
  ASSERT_TRUE(session.Logon("Joe", "right"));
  EXPECT_TRUE(Run("send @HOST CMD=FILELIST DATA=GAME.ZIP\nacked 5\n"))
      << ::testing::PrintToString(failures);
  // These are positions in the order of arrival. If FILELIST never came, filelist stays 0 and the
  // comparison below fails.
  std::size_t done = 0, filelist = 0;
  for (std::size_t i = 0; i < host->got.size(); ++i) {
    const std::string cmd = ExtractToken(host->got[i].second, "CMD=", 0);
    if (cmd == "DONE") done = i;
    if (cmd == "FILELIST") filelist = i;
  }
  EXPECT_GT(filelist, done);
  EXPECT_TRUE(session.LoggedOn());
}

// The refusal is remembered and given as the reason, with the note's title and text joined:
// (AutoLogon,Your password...) reads "AutoLogon: Your password...".
TEST_F(LogonRunnerTest, ARefusedLogonFailsTheStepsThatNeedIt) {
  ASSERT_TRUE(session.Logon("Joe", "wrong"));
  EXPECT_FALSE(Run("send @HOST CMD=MSGLIST\n"));
  EXPECT_THAT(failures.back(),
              HasSubstr("MSGLIST needs a logged-on caller, and the logon was refused "
                        "(AutoLogon: Your password was incorrect.)"));
}

// A transfer the host refuses with a note fails at once with that note, not at its limit.
TEST_F(LogonRunnerTest, ARefusedTransferFailsWithTheHostsNote) {
  ASSERT_TRUE(Run("logon Joe right\n"));
  test::TempDir dir;
  const std::string up = dir.Write("UP.BIN", "12345");
  struct Case {
    std::string script, host_cmd, note, failure;
  };
  const Case cases[] = {
      {"send @HOST CMD=FILELIST DATA=GAME.ZIP\ndownload GAME.ZIP 600\n", "FILELIST",
       "Transfer,The file cannot be sent.", "GAME.ZIP refused: Transfer: The file cannot be sent."},
      {"upload " + up + "\n", "RECV_QUEUE", "Transfer,Uploads are not possible just now.",
       up + " refused: Transfer: Uploads are not possible just now."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_cmd);
    failures.clear();
    bool noted = false;
    session.SetStepHook([&] {
      host->Step();
      // Got keeps finding the same command on later turns, so without noted the host would send
      // the note again on each one.
      if (!noted && !host->Got("@HOST", c.host_cmd).empty()) {
        noted = true;
        host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0050 CMDLINE=(" + c.note + ")");
      }
    });
    EXPECT_FALSE(Run(c.script));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr(c.failure));
  }
  session.SetStepHook([this] { host->Step(); });  // the case's hook refers to the case
  failures.clear();
  // A lone number is the time and not a file name: this waits one second for any download, and the
  // notes of the cases above must not be taken as its refusal.
  EXPECT_FALSE(Run("download 1\n"));
  EXPECT_THAT(failures[0], HasSubstr("download: no download received"));
}

// An upload whose window the host closes (a name it will not take) fails with its note.
TEST_F(LogonRunnerTest, AnUploadWhoseWindowTheHostClosesFails) {
  ASSERT_TRUE(Run("logon Joe right\n"));
  test::TempDir dir;
  const std::string up = dir.Write("UP.BIN", std::string(5000, 'u'));
  bool asked = false;
  session.SetStepHook([&] {
    host->Step();
    if (!asked && !host->Got("@HOST", "RECV_QUEUE").empty()) {
      asked = true;
      // The host first accepts the upload by opening a window for the 5000 bytes, then sends its
      // note and closes the window in the same turn, so the transfer ends before it is complete.
      host->OpenTransfer("HOST_RECEIVE", "CELL0060", "SOURCENAME=UP.BIN\r\nFILESIZE=5000\r\n\r\n");
      host->Send("*",
                 "CMD=DISPLAY_OKNOTE DEST=CELL0061 CMDLINE=(Transfer,The file cannot be "
                 "received.)");
      host->Send("*", "CMD=APPS_DISPOSE DEST=CELL0060");
    }
  });
  EXPECT_FALSE(Run("upload " + up + "\n"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("refused: Transfer: The file cannot be received."));
}

}  // namespace
}  // namespace tess
