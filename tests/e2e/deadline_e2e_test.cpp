// End to end: a caller on the TCP line who says nothing, or answers the link request and then
// says nothing, is hung up within the node's deadline (OFFERWAIT, SETUPWAIT), and the node
// answers the next call.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/harness.h"

namespace tess::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using SteadyClock = std::chrono::steady_clock;

struct RawCall {
  bool connected = false;
  bool hung_up = false;  // the node closed the connection
  double seconds = 0;    // from the connection to the hang-up
  std::string heard;
};

// A caller with a bare socket: connects, answers "QZOK" to the link request when asked, and
// otherwise sends nothing; it waits at most `limit_s` for the node to close the line.
RawCall Call(int port, bool answer_link, int limit_s) {
  RawCall call;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return call;
  }
  call.connected = true;
  const auto start = SteadyClock::now();
  const auto deadline = start + std::chrono::seconds(limit_s);
  bool answered = false;
  while (SteadyClock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      call.hung_up = true;
      break;
    }
    call.heard.append(buf, static_cast<std::size_t>(n));
    if (answer_link && !answered && call.heard.find("TRY 1") != std::string::npos) {
      answered = true;
      (void)!::write(fd, "QZOK", 4);
    }
  }
  call.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  ::close(fd);
  return call;
}

TEST_F(E2eTest, SilentCallersAreHungUpWithinTheirDeadlines) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  StartTcpNode(3, port, "OFFERWAIT=2\r\nSETUPWAIT=2\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));

  // Says nothing at all: the link request (2.5 s + 2.5 s + three tries of 2 s), the offer, and
  // 2 s for a choice; without the deadline the node would wait for the carrier to drop.
  const RawCall silent = Call(port, false, 60);
  ASSERT_TRUE(silent.connected);
  EXPECT_TRUE(silent.hung_up) << silent.heard;
  EXPECT_THAT(silent.heard, HasSubstr("Please Select an Option [ ]"));
  EXPECT_TRUE(WaitReport(3, "2 No protocol chosen in 2 seconds: hung up"));

  // Answers the link request, then nothing: the session set-up gives up after 2 s.
  const RawCall mute = Call(port, true, 60);
  ASSERT_TRUE(mute.connected);
  EXPECT_TRUE(mute.hung_up) << mute.heard;
  EXPECT_THAT(mute.heard, HasSubstr("TRY 1"));
  EXPECT_THAT(mute.heard, Not(HasSubstr("Initiation Failed")));
  EXPECT_TRUE(WaitReport(3, "2 Session set-up: no answer from the client in 2 seconds: hung up"));
  EXPECT_THAT(Reports(3), Contains("9 New Call"));
  // Well before either caller's own limit.
  EXPECT_LT(silent.seconds, 40);
  EXPECT_LT(mute.seconds, 30);

  // The node answers the next caller as usual.
  const ClientRun next = RunClient({TcpLine(port)}, "expect TERMINIT 20\nhangup\n");
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
}

}  // namespace
}  // namespace tess::e2e
