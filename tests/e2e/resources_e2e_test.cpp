// Session initialisation end to end: a client with an empty cache receives the compiled
// resources (the packet and every image) and is handed over; with a full cache it gets UNPACK
// straight after its RESLIST. Over the TCP line and over the spool directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/harness.h"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class ResourcesE2e : public E2eTest {
 protected:
  ResourcesE2e() {
    // A small resource set, compiled by the real compiler into the home's COMPILEDDIR.
    std::string design = "W'*OCTy\x1b\r\n";  // design records, about 3 KB of them
    for (int i = 0; i < 300; ++i) design += "L'*OCTy\x1b\r\n";
    home.Write("SRC/LOGON.DES", design);
    home.Write("SRC/ROOT.MNU", "Messages\r\nFiles\r\nGood-Bye\r\n");
    home.Write("SRC/A1.ICO", std::string(766, '\x11'));
    home.Write("SRC/PHOTO.GIF", "GIF89a" + std::string(5000, '\x42'));
    const std::string cmd = std::string(VLCOMP_PATH) + " " + home.str() + "SRC " + home.str() +
                            "COMPILED/ > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // One call that runs initialisation to its end with the given cache.
  ClientRun Initialise(const std::string& line, const std::string& cache) {
    return RunClient({"--cache", cache, line},
                     "expect TERMINIT 20\n"
                     "expect INITSESSION\n"
                     "expect UNPACK 30\n"
                     "expect APPS_DISPOSE 10\n"
                     "hangup\n",
                     60);
  }

  // On a modem line the node must have hung up and be answering again before the next call;
  // a caller who dials in earlier gets the busy line.
  void WaitUntilAnsweringAgain(int node) {
    for (int i = 0; i < 300; ++i) {
      const std::vector<std::string> r = Reports(node);
      const auto closed = std::find(r.rbegin(), r.rend(), "2 Session Closed");
      if (closed != r.rend() &&
          std::find(r.rbegin(), closed, "2 Waiting for Connection") != closed) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "node " << node << " did not answer again";
  }

  void CheckBothCalls(const std::string& line, int modem_node = 0) {
    const std::string cache = home.str() + "CLIENTCACHE";
    const ClientRun first = Initialise(line, cache);
    ASSERT_EQ(first.exit_code, 0) << first.err << first.transcript;
    EXPECT_THAT(first.transcript, HasSubstr("CMD=RECV_RES"));
    EXPECT_THAT(first.transcript, HasSubstr("CMD=DECOMP"));
    EXPECT_THAT(first.transcript, HasSubstr("CMD=DONE"));
    int cached = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache)) cached += e.is_regular_file();
    EXPECT_GE(cached, 4) << "the menu index, the design, the menu, the icon and the image";
    if (modem_node) WaitUntilAnsweringAgain(modem_node);

    const ClientRun second = Initialise(line, cache);
    ASSERT_EQ(second.exit_code, 0) << second.err << second.transcript;
    EXPECT_THAT(second.transcript, Not(HasSubstr("CMD=RECV_RES")));
    const std::size_t reslist = second.transcript.find("CMD=RESLIST");
    const std::size_t unpack = second.transcript.find("CMD=UNPACK");
    ASSERT_NE(reslist, std::string::npos);
    ASSERT_NE(unpack, std::string::npos);
    EXPECT_LT(reslist, unpack);
  }
};

TEST_F(ResourcesE2e, OverTheTcpLine) {
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  CheckBothCalls(TcpLine(port), 3);
}

TEST_F(ResourcesE2e, OverTheSpoolDirectory) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  CheckBothCalls("spool:" + spool);
}

}  // namespace
}  // namespace tess::e2e
