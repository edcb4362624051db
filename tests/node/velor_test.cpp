// The real velor in a subprocess, reporting to a manager channel the test binds.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/manager_channel.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VelorTest : public ::testing::Test {
 protected:
  VelorTest() {
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    manager = platform::ManagerChannel::BindFree(&manager_id);
  }
  ~VelorTest() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void Start(const std::string& section_text, std::vector<std::string> extra = {}) {
    home.Write("VL_CFG.INI", "AdminName=Sys Op\r\n[NODE3]\r\nNODE=3\r\n" + section_text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", manager_id);
    std::vector<std::string> args = {VELOR_PATH, node_arg, std::string("MGR=") + hex,
                                     "CFG=" + home.str()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen(ConsolePath().c_str(), "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // Collects reports until `until` is seen (or the deadline passes).
  bool WaitFor(const std::string& until, int seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      while (auto m = manager->Receive()) {
        EXPECT_EQ(m->node, 3);
        seen.push_back(std::to_string(m->code) + " " + m->text);
        if (m->code == 10) node_id = static_cast<uint32_t>(std::stoul(m->text, nullptr, 16));
        if (seen.back() == until) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int WaitExit() {
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // What the node wrote on its console (standard error).
  std::string ConsolePath() const { return runtime.str() + "console.txt"; }

  test::TempDir runtime;
  test::TempDir home;
  std::string node_arg = "3=NODE3";
  uint32_t manager_id = 0;
  std::unique_ptr<platform::ManagerChannel> manager;
  pid_t pid = -1;
  uint32_t node_id = 0;
  std::vector<std::string> seen;
};

TEST_F(VelorTest, ReportsBeatsAndStopsOnCodeZero) {
  ASSERT_TRUE(manager);
  const auto started = Clock::now();
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  ASSERT_TRUE(WaitFor("11 Beat"));
  EXPECT_EQ(seen.front(), "3 Loading");
  ASSERT_NE(node_id, 0u);
  // The heartbeat beats six times a second; the manager gets one Beat a second of them.
  EXPECT_FALSE(WaitFor("nothing", 3));
  const auto beats = std::count(seen.begin(), seen.end(), std::string("11 Beat"));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(beats, 2);
  EXPECT_LE(static_cast<double>(beats), seconds + 1);
  platform::ManagerMessage stop;
  stop.code = 0;
  stop.node = 3;
  ASSERT_TRUE(manager->SendTo(node_id, stop));
  ASSERT_TRUE(WaitFor("3 Node is Offline"));
  EXPECT_THAT(seen, ::testing::IsSupersetOf({"3 Node is Shutting Down", "4 0000"}));
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(home.Read("ERROR.LOG"), "");
}

TEST_F(VelorTest, SigtermActsAsTheStopRequest) {
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  ASSERT_TRUE(WaitFor("11 Beat"));
  kill(pid, SIGTERM);
  ASSERT_TRUE(WaitFor("3 Node is Offline"));
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(VelorTest, ARunTimeErrorLeavesItsLineAndReportsTheTrap) {
  // A modem node whose line cannot be opened.
  Start("CONNECTMODE=MODEM\r\nPORT=1\r\nSPEED=28800\r\nLINE=" + home.str() + "no-such-device\r\n");
  ASSERT_TRUE(WaitFor("3 Error Trap - Closed"));
  EXPECT_THAT(seen, ::testing::IsSupersetOf({"4 0000", "3 Node is Offline"}));
  EXPECT_NE(WaitExit(), 0);
  // The fixed line, then the time, the node and the error's text.
  EXPECT_THAT(home.Read("ERROR.LOG"),
              ::testing::MatchesRegex("ERROR #1  @00000000\r\n"
                                      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  "
                                      "node 3: [^\r\n]+\r\n"));
}

// A listening socket another program holds on an ephemeral loopback port.
int TakePort(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(*fd, 1) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return 0;
  }
  return ntohs(a.sin_port);
}

// A node that cannot start says why, with the line's own name: on its console after the
// "IO ERROR" lines, and to the manager as a log line before it closes.
TEST_F(VelorTest, ANodeThatCannotStartSaysWhy) {
  int taken_fd = -1;
  const int taken = TakePort(&taken_fd);
  ASSERT_GT(taken, 0);
  const std::string taken_line = "tcp:127.0.0.1:" + std::to_string(taken);
  const std::string modem = "CONNECTMODE=MODEM\r\nPORT=1\r\nSPEED=28800\r\n";
  struct Case {
    std::string node_arg;
    std::string section;
    std::string why;
    bool io_error;  // the line was named but could not be opened or made
  } cases[] = {
      {"3=NOSUCH", "CONNECTMODE=NET\r\n", "no section NOSUCH in VL_CFG.INI", false},
      {"3=NODE3", modem + "LINE=foo\r\n", "LINE=foo: not a device path or tcp:HOST:PORT", true},
      {"3=NODE3", modem + "LINE=" + home.str() + "no-such-device\r\n",
       "cannot open " + home.str() + "no-such-device: No such file or directory", true},
      {"3=NODE3", modem + "LINE=" + taken_line + "\r\n",
       "cannot listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    seen.clear();
    node_arg = c.node_arg;
    Start(c.section);
    ASSERT_TRUE(WaitFor("3 Error Trap - Closed"));
    EXPECT_THAT(seen, ::testing::Contains("2 " + c.why));
    EXPECT_EQ(WaitExit(), 1);
    const std::string console = ReadFile(ConsolePath());
    EXPECT_THAT(console, ::testing::HasSubstr(c.why + "\n"));
    const std::size_t io_error = console.find("IO ERROR\n");
    EXPECT_EQ(io_error != std::string::npos, c.io_error) << console;
    if (c.io_error) {
      EXPECT_LT(io_error, console.find(c.why)) << console;
    }
  }
  close(taken_fd);
}

// Uploads landing where extension libraries are loaded from would let a caller run code.
TEST_F(VelorTest, ALaunchDirectoryThatIsTheUploadDirectoryStopsTheNodeAtStartUp) {
  std::filesystem::create_directories(home.path() / "UP");
  home.Write("VL_DIRS.INI", "VLLAUNCHDIR=" + home.str() + "UP/\r\nNewFilesDIR=" + home.str() +
                                "./UP\r\nTEMPDIR=" + home.str() + "TEMP/\r\n");
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  EXPECT_EQ(WaitExit(), 4);
  EXPECT_THAT(ReadFile(ConsolePath()), ::testing::HasSubstr("configuration error: VLLAUNCHDIR"));
  EXPECT_FALSE(WaitFor("11 Beat", 0));
}

// A node that died during a call left its private copy of an extension; it goes at start-up.
TEST_F(VelorTest, ExtensionCopiesOfADeadRunAreRemovedAtStartUp) {
  home.Write("VL_DIRS.INI", "TEMPDIR=" + home.str() + "TEMP/\r\n");
  home.Write("TEMP/N3/LINK1A2B.so", "left behind");
  home.Write("TEMP/N4/LINK1A2B.so", "another node's");
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  ASSERT_TRUE(WaitFor("11 Beat"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "TEMP/N3/LINK1A2B.so"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "TEMP/N4/LINK1A2B.so"));
}

TEST_F(VelorTest, NetworkCallOpensOnNetinitAndEndsOnCloseOrSilence) {
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\nNETSTARTWAIT=2\r\n");
  ASSERT_TRUE(WaitFor("3 Waiting for Net Connect"));
  const std::string spool = home.str() + "SPOOL/";
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(spool + "NETREADY.3") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(home.Read("SPOOL/NETREADY.3"), "Waiting Net for Net Connect on 3\r\n");

  // A client that connects and then closes.
  home.Write("SPOOL/NETINIT.3", "1");
  const auto switched = Clock::now() + std::chrono::seconds(7);
  while (std::filesystem::exists(spool + "NETINIT.3") && Clock::now() < switched) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(std::filesystem::exists(spool + "NETINIT.3"));
  home.Write("SPOOL/LINK3/00000000.CLI", "001C506922BA01!000F@HOST   CMD=SYSTEM_HALT");
  ASSERT_TRUE(WaitFor("2 Session Closed"));
  const std::size_t closed_at = seen.size();
  // H_CLOSE waits for the client in the call directory while the node beats on; the next
  // answering cell comes after the close wait and clears the directory.
  const auto written = Clock::now() + std::chrono::seconds(3);
  while (!std::filesystem::exists(spool + "LINK3/H_CLOSE") && Clock::now() < written) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(home.Read("SPOOL/LINK3/H_CLOSE"), "CLOSE LINK\r\n");
  ASSERT_TRUE(WaitFor("3 Waiting for Net Connect"));
  const auto beats = std::count(seen.begin() + static_cast<std::ptrdiff_t>(closed_at), seen.end(),
                                std::string("11 Beat"));
  EXPECT_GE(beats, 3);  // about one a second in the 5 s close wait
  const auto cleared = Clock::now() + std::chrono::seconds(3);
  while (std::filesystem::exists(spool + "LINK3/H_CLOSE") && Clock::now() < cleared) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(std::filesystem::exists(spool + "LINK3/H_CLOSE"));

  // A client that connects and never sends a block file: the start wait ends the call.
  seen.clear();
  home.Write("SPOOL/NETINIT.3", "1");
  ASSERT_TRUE(WaitFor("2 Session Closed", 15));
  EXPECT_THAT(seen, ::testing::Contains(::testing::HasSubstr("No block file from the client")));
}

// A second process for a node that is already running is refused before it touches anything;
// once the first has gone, the node starts again.
TEST_F(VelorTest, ASecondProcessForARunningNodeIsRefused) {
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  ASSERT_TRUE(WaitFor("11 Beat"));
  const pid_t first = pid;
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  EXPECT_TRUE(WaitFor("3 Node is Offline"));
  EXPECT_THAT(seen, ::testing::Contains(::testing::HasSubstr("node 3 is already running")));
  EXPECT_EQ(WaitExit(), 3);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  seen.clear();
  Start("CONNECTMODE=NET\r\nNETPATH=" + home.str() + "SPOOL\r\n");
  EXPECT_TRUE(WaitFor("11 Beat"));
}

TEST_F(VelorTest, NoArgumentsIsAnInvalidCommandLine) {
  const std::string cmd = std::string(VELOR_PATH) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  const int status = pclose(p);
  EXPECT_NE(std::string(buf, n).find("Invalid Command Line!"), std::string::npos);
  EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST_F(VelorTest, HelpPrintsTheUsageAndABadCommandLineStillFails) {
  const auto run = [](const std::string& args, int& code) {
    const std::string cmd = std::string(VELOR_PATH) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  };
  for (const char* help : {"--help", "-h", "3=NODE3 --help"}) {
    int code = -1;
    EXPECT_THAT(run(help, code), ::testing::HasSubstr("usage: velor NODE=SECTION")) << help;
    EXPECT_EQ(code, 0) << help;
  }
  int code = -1;
  EXPECT_EQ(run("bogus", code), "");  // the usage goes to standard error
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace tess
