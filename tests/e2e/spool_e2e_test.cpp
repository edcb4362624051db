// The spool directory end to end, as a hostile local user may leave it: plants in the spool
// root and the call directory are replaced, never followed, each with a console line, and the
// next call works; a caller whose client goes silent after logon is hung up at the idle limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "accounts/user_base.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SpoolE2e : public E2eTest {
 protected:
  std::string Log(const std::string& name) { return test::FileBytes(home.str() + name); }
  // What the node wrote on its console.
  std::string Console(int node) {
    const std::string log = "velor-" + std::to_string(node) + ".log";
    return Log(log) + Log(log + ".err");
  }
  long CountReports(int node, const std::string& report) {
    const std::vector<std::string> all = Reports(node);
    return std::count(all.begin(), all.end(), report);
  }
};

TEST_F(SpoolE2e, PlantsAreReplacedNeverFollowedAndTheNextCallWorks) {
  test::TempDir outside;
  outside.Write("KEEP", "outside the spool");
  outside.Write("READY", "outside too");
  const std::string spool = home.str() + "SPOOL/";
  fs::create_directories(spool + "NETINIT.4");  // no call
  fs::create_symlink(outside.path(), spool + "LINK4");
  fs::create_symlink(outside.path() / "READY", spool + "NETREADY.4");
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitReport(4, "3 Waiting for Net Connect"));
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(spool + "NETINIT.4")); }, 10));
  ASSERT_TRUE(WaitUntil(
      [&] { return test::FileBytes(spool + "NETREADY.4").rfind("Waiting Net", 0) == 0; }, 10));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(spool + "LINK4")));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(spool + "NETREADY.4")));
  const std::string console = Console(4);
  EXPECT_THAT(console, HasSubstr("LINK4 in the spool root " + spool +
                                 " was a symbolic link: removed, a fresh directory made"));
  EXPECT_THAT(console, HasSubstr("NETINIT.4 in the spool root " + spool +
                                 " is not a file, not a request: renamed to ASIDE.NETINIT.4."));

  // A connect file, then, once the node has taken it, a sparse 2 GB block file, as a hostile
  // client would write them: the call ends unread.
  std::ofstream(spool + "NETINIT.4") << "x";
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(spool + "NETINIT.4"); }, 10));
  {
    std::ofstream(spool + "LINK4/00000000.CLI");
    fs::resize_file(spool + "LINK4/00000000.CLI", uintmax_t{2} << 30);
  }
  EXPECT_TRUE(WaitReport(4,
                         "2 Link stream corrupt (block file 00000000.CLI holds 2147483648 bytes, "
                         "more than a block): the call ends",
                         20));
  EXPECT_FALSE(fs::exists(spool + "LINK4/00000000.CLI"));
  ASSERT_TRUE(WaitUntil([&] { return CountReports(4, "3 Waiting for Net Connect") >= 2; }, 20));

  const ClientRun run = RunClient({"spool:" + spool},
                                  "expect TERMINIT 15\n"
                                  "expect INITSESSION\n"
                                  "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
  EXPECT_TRUE(WaitReport(4, "2 Session Closed"));
  EXPECT_EQ(outside.Read("KEEP"), "outside the spool");
  EXPECT_EQ(outside.Read("READY"), "outside too");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2);
}

// A caller logged on over the spool whose client then writes nothing (as one killed with
// SIGKILL): the node ends the call as a hang-up once NETIDLE= has passed, and waits again.
class SpoolIdleE2e : public SpoolE2e {
 protected:
  SpoolIdleE2e() { PrepareLogonHome(home, {{"Ann Other", "Annie", "Secret7", ""}}); }
};

TEST_F(SpoolIdleE2e, ASilentClientAfterLogonIsHungUpAtTheIdleLimit) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool,
                 "NETIDLE=4\r\nPullDownFile=pulldown.dat\r\n[ACCESS_PROFILES]\r\n"
                 "DEFAULT TIME=(60)\r\n[INTRO_SEQUENCE]\r\nINTRO.DES, Welcome\r\n");
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const int client = StartClient({"--name", "Ann Other", "--password", "Secret7", "spool:" + spool},
                                 "expect ACCESS_FILT 40\n"
                                 "waitfile " +
                                     Gate("off") + " 60\n");
  ASSERT_TRUE(WaitReport(2, "2 User Logged on as \"Ann Other\"", 40));
  EXPECT_TRUE(
      WaitReport(2, "2 No block file from the client for 4 s: the call ends as a hang-up", 20));
  EXPECT_TRUE(WaitReport(2, "2 Session Closed", 10));
  EXPECT_TRUE(WaitUntil([&] { return CountReports(2, "3 Waiting for Net Connect") >= 2; }, 20));
  EXPECT_THAT(Console(2),
              HasSubstr("No block file from the client for 4 s: the call ends as a hang-up"));
  OpenGate("off");
  WaitClients({client}, 20);
}

}  // namespace
}  // namespace tess::e2e
