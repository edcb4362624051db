// End to end: vlclient against real velor nodes, over the TCP line and the spool directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;

TEST_F(E2eTest, TcpLinePassesTheTerminalPhaseAndHaltEndsTheCall) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  StartTcpNode(3, port);
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));

  // A command for a handle with no cell is stored and acknowledged, and nothing else happens;
  // "SYSTEM_HALT" to "@HOST" is obeyed before logon and ends the call.
  const ClientRun run = RunClient({TcpLine(port)},
                                  "send CELL7777 CMD=HELLO\n"
                                  "acked 5\n"
                                  "send @HOST CMD=SYSTEM_HALT\n"
                                  "closed 10\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.transcript, HasSubstr("host~ Tessaline <TM> v1.00a"));
  EXPECT_THAT(run.transcript, HasSubstr("host~ <ESC>[7<"));
  EXPECT_THAT(run.transcript, HasSubstr("cli~  QZOK"));
  EXPECT_THAT(run.transcript, HasSubstr("cli>  @HOST    CMD=SYSTEM_HALT"));
  EXPECT_THAT(run.transcript, HasSubstr("closed: the host hung up (carrier lost)"));
  EXPECT_TRUE(WaitReport(3, "2 Session Closed"));
  EXPECT_THAT(Reports(3), ::testing::Contains("9 New Call"));
}

TEST_F(E2eTest, SpoolNodeTakesNetinitAndEndsOnClose) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitReport(4, "3 Waiting for Net Connect"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 5));

  const ClientRun run = RunClient({"spool:" + spool}, "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.transcript, HasSubstr("NETINIT.4 written"));
  EXPECT_THAT(run.transcript, HasSubstr("linked: network link on node 4 in " + spool + "LINK4/"));
  EXPECT_FALSE(WaitForFile(spool + "NETINIT.4", 0));  // the host consumed it
  EXPECT_TRUE(WaitReport(4, "2 Session Closed"));     // C_CLOSE ended the call
}

TEST_F(E2eTest, SessionInitialisationRunsToDoneOverTheSpool) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(6, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.6", 10));
  const ClientRun run = RunClient({"spool:" + spool},
                                  "expect TERMINIT 15\n"
                                  "expect INITSESSION\n"
                                  "expect UNPACK 15\n"
                                  "expect APPS_DISPOSE\n"
                                  "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
  EXPECT_THAT(run.transcript, HasSubstr("CMD=RESLIST DATA=PKT0001 PENDDATA=10"));
  EXPECT_THAT(run.transcript, HasSubstr("CMD=DONE"));
}

TEST_F(E2eTest, AStepThatDoesNotHoldFailsTheRun) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(5, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.5", 10));
  const ClientRun run = RunClient({"spool:" + spool}, "expect NO_SUCH_COMMAND 1\nhangup\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("FAIL line 1: expect: NO_SUCH_COMMAND not received"));
}

// A flood of early host commands (before logon the host consumes them) never crashes the
// client: the call goes on and ends as the script says.
TEST_F(E2eTest, AFloodOfEarlyHostCommandsLeavesTheClientStanding) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  StartTcpNode(3, port);
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  std::string script;
  for (int i = 0; i < 300; ++i) script += "send @HOST CMD=PING" + std::to_string(i) + "\n";
  script += "hangup\n";
  const ClientRun run = RunClient({TcpLine(port)}, script, 60);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(WaitReport(3, "2 Session Closed"));
}

// A caller who dials while the last call is still ending is answered once the node waits
// again, not turned away as busy.
TEST_F(E2eTest, CallersBackToBackAreEachAnswered) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  StartTcpNode(3, port);
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  const std::string call = "expect TERMINIT 20\nhangup\n";
  // The next caller is already dialling while the current one hangs up.
  const int first =
      StartClient({TcpLine(port)}, "expect TERMINIT 20\nwaitfile " + Gate("bye") + " 30\nhangup\n");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto r = Reports(3);
        return std::count(r.begin(), r.end(), "9 New Call") >= 1;
      },
      30));
  const int second = StartClient({TcpLine(port)}, call);
  OpenGate("bye");
  const std::vector<ClientRun> runs = WaitClients({first, second}, 90);
  for (const ClientRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

TEST_F(E2eTest, BadArgumentsExitTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", "tcp:127.0.0.1:1"}, {"ftp:somewhere"}, {"--script"}}) {
    const ClientRun run = RunClient(args, "");
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("usage: vlclient"));
  }
  const ClientRun help = RunClient({"--help"}, "");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--script FILE"));
  const ClientRun bad_script = RunClient({"tcp:127.0.0.1:1"}, "frobnicate now\n");
  EXPECT_EQ(bad_script.exit_code, 2);
  EXPECT_THAT(bad_script.err, HasSubstr("line 1: unknown step \"frobnicate\""));
}

TEST_F(E2eTest, NoNodeListeningFailsTheCall) {
  const ClientRun run = RunClient({"--wait", "3", TcpLine(FreePort())}, "hangup\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("no link over"));
}

}  // namespace
}  // namespace tess::e2e
