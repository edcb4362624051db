// The termios line over a pseudo-terminal: raw bytes both ways. A pty has no modem-control
// lines, so carrier and DTR are left to the in-memory and TCP lines' tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "platform/com_termios.h"
#include "tests/platform/tcp_caller.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

class TermiosLine : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    path_ = ttyname(slave);
    ::close(slave);  // the port opens the device by name, as it would a serial port
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  // What the far side (the pty master) has received within ms.
  std::string masterReads(std::size_t size, int ms = 3000) {
    std::string got;
    test::WaitUntil(
        [&] {
          char buf[512];
          const ssize_t n = ::read(master_, buf, sizeof buf);
          if (n > 0) got.append(buf, static_cast<std::size_t>(n));
          return got.size() >= size;
        },
        ms);
    return got;
  }

  int master_ = -1;
  std::string path_;
  test::ManualClock clock_;
};

TEST_F(TermiosLine, RawBytesPassBothWays) {
  platform::TermiosComPort port(path_, clock_);
  ASSERT_TRUE(port.open(1, 28800));
  EXPECT_EQ(port.name(), path_);
  EXPECT_GE(port.childFd(), 0);
  uint8_t buf[64];
  EXPECT_EQ(port.read(buf, sizeof buf), 0u);  // nothing waits, and nothing blocks

  // No output processing: a line feed stays a line feed, control bytes pass.
  std::string out = "line\n\r\x00\x03\x11\x13\x7f\xff";
  out.push_back('\0');
  port.writeText(out);
  EXPECT_EQ(masterReads(out.size()), out);

  // No input processing: no CR-to-LF, no signals from ^C, no XON/XOFF, no echo.
  const std::string in = std::string("a\rb\n\x03\x11\x13\x1a\x04\xff", 10);
  ASSERT_EQ(::write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  EXPECT_TRUE(test::WaitUntil([&] {
    got += test::ReadAvailable(port);
    return got.size() >= in.size();
  }));
  EXPECT_EQ(got, in);
  EXPECT_EQ(masterReads(1, 50), "");  // nothing was echoed back
  port.close();
  EXPECT_EQ(port.childFd(), -1);
}

TEST_F(TermiosLine, FlushDropsInputAndTheDefaultLineComesFromThePort) {
  platform::TermiosComPort port(path_, clock_);
  ASSERT_TRUE(port.open(1, 9600));
  ASSERT_EQ(::write(master_, "stale", 5), 5);
  usleep(20000);
  port.flush();
  EXPECT_EQ(test::ReadAvailable(port), "");
  EXPECT_EQ(port.outQueued(), 0u);

  // Without a named device the port number picks /dev/ttyS(n-1); a file is no terminal.
  platform::TermiosComPort missing("", clock_);
  EXPECT_FALSE(missing.open(0, 9600));
  platform::TermiosComPort plain("/dev/null", clock_);
  EXPECT_FALSE(plain.open(1, 9600));
}

TEST(LineSpeed, PicksTheLowestStandardSpeedNotBelow) {
  EXPECT_EQ(platform::LineSpeed(2400), B2400);
  EXPECT_EQ(platform::LineSpeed(28800), B38400);
  EXPECT_EQ(platform::LineSpeed(115200), B115200);
  EXPECT_EQ(platform::LineSpeed(10000000), B921600);
}

}  // namespace
}  // namespace tess
