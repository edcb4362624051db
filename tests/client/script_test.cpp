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
  EXPECT_DOUBLE_EQ(s[2].seconds, 10);
  EXPECT_EQ(s[3].args, (std::vector<std::string>{"U_NAME=Joe User", "U_PASS=pw"}));
  EXPECT_EQ(s[4].args, (std::vector<std::string>{"joe", "secret"}));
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

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : line(clock, 0) {
    line.host().open(1, 0);
    line.peer().open(1, 0);
    line.setCarrier(true);
    host = std::make_unique<test::ScriptedHost>(clock, line.host());
    session.ConnectLine(line.peer());
    session.SetStepHook([this] { host->Step(); });
    session.RunUntil([this] { return session.Linked() && host->Linked(); }, 2000);
  }
  bool Run(const std::string& text) {
    std::string error;
    auto steps = ParseScript(text, &error);
    EXPECT_TRUE(steps) << error;
    return steps && runner.Run(*steps);
  }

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
  session.RunUntil([this] { return session.Received().size() == 2; }, 2000);
  // Both arrived before the steps: each expect takes one, in order, and text picks.
  EXPECT_TRUE(Run("expect DISPLAY_OKNOTE 1 No Mail\nexpect DISPLAY_OKNOTE 1\n"));
  EXPECT_TRUE(failures.empty());
  const uint64_t before = clock.MonotonicMs();
  EXPECT_FALSE(Run("expect DISPLAY_OKNOTE 2\n"));  // no third one
  EXPECT_GE(clock.MonotonicMs() - before, 2000u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("line 1: expect: DISPLAY_OKNOTE not received"));
}

TEST_F(RunnerTest, SendAnswerAndHangUpDriveTheSession) {
  host->Send("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0009 ROUTE=CELL0003 DATA=LOGON");
  EXPECT_TRUE(
      Run("send @HOST CMD=WHOSON\n"
          "answer U_NAME=\"Joe User\" U_PASS=pw\n"
          "acked 2\n"
          "hangup\n"
          "closed 1\n"))
      << ::testing::PrintToString(failures);
  EXPECT_EQ(host->Got("@HOST", "WHOSON"), "CMD=WHOSON");
  const std::string ok = host->Got("CELL0003", "PLATE_OK");
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(host->TakeFile(ExtractToken(ok, "DATA=", 0) + ".DAT"),
            "U_NAME, Joe User\r\nU_PASS, pw\r\n\r\n");
  EXPECT_FALSE(line.host().carrier());
  // Once the call is over, steps that need the link fail.
  EXPECT_FALSE(Run("send @HOST CMD=LATE\n"));
  EXPECT_THAT(failures.back(), HasSubstr("no link"));
}

TEST_F(RunnerTest, WaitfileHoldsOnceThePathExistsAndFailsInTime) {
  test::TempDir dir;
  const std::string gate = dir.str() + "gate";
  EXPECT_FALSE(Run("waitfile " + gate + " 1\n"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("line 1: waitfile: " + gate + " has not appeared"));
  // Created while the step runs (here by the host's turn), the step holds.
  int turns = 0;
  session.SetStepHook([&] {
    host->Step();
    if (++turns == 5) dir.Write("gate", "");
  });
  EXPECT_TRUE(Run("waitfile " + gate + " 5\nsend @HOST CMD=WHOSON\nacked 2\n"));
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(host->Got("@HOST", "WHOSON"), "CMD=WHOSON");
}

TEST_F(RunnerTest, LogonIsAutomaticBeforeInitialisationEnds) {
  EXPECT_TRUE(Run("logon Joe pw\n"));
  host->Send("*", "CMD=TERMINIT DEST=CELL0001");
  host->Send("CELL0001", "CMD=INITSESSION DATA=1024");
  session.RunUntil([this] { return !host->Got("CELL0001", "RESLIST").empty(); }, 2000);
  EXPECT_EQ(host->Got("CELL0001", "AUTO_LOGON"), "CMD=AUTO_LOGON NAME=(Joe) PASS=(pw)");
  host->Send("CELL0001", "CMD=UNPACK");
  session.RunUntil([this] { return session.InitDone(); }, 2000);
  // After DONE the logon answers the logon template; without one it fails in time.
  EXPECT_FALSE(Run("logon Joe pw 1\n"));
  host->Send("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0004 DATA=LOGON");
  EXPECT_TRUE(Run("logon Joe pw 2\n"));
  session.RunUntil([this] { return !host->Got("CELL0004", "PLATE_OK").empty(); }, 2000);
  EXPECT_FALSE(host->Got("CELL0004", "PLATE_OK").empty());
}

}  // namespace
}  // namespace tess
