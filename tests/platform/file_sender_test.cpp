// The transfer engines over the TCP line on loopback, with lrzsz's receivers (rx, rb, rz) as
// the caller's side. The receiver talks to the line through a relay in the test, so a test can
// cut the call after a given number of bytes, mid-transfer.
#include "platform/file_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/com_memory.h"
#include "platform/com_tcp.h"
#include "tests/platform/tcp_caller.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using platform::FileSender;

constexpr std::size_t kFileSize = 200 * 1024 - 51;  // not a multiple of 128: XMODEM pads
constexpr int kTransferDeadlineMs = 20000;

std::string TestFile(std::size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  // Bytes that lrzsz must escape or that a shell would care about, in plenty.
  for (std::size_t i = 0; i < size; i += 97) s[i] = "\x18\x11\x13\x1a\r\n+\xff"[i % 8];
  return s;
}

// An lrzsz receiver on one end of a socket pair, running in dir; the test holds the other end.
class Receiver {
 public:
  Receiver(const std::vector<std::string>& args, const std::string& dir) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(sv[1]);
    fd_ = sv[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Receiver() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // True once the receiver has exited; *ok says whether with status 0.
  bool exited(bool* ok) {
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
    }
    *ok = ok_;
    return pid_ <= 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void closeEnd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ok_ = false;
};

// Moves what is waiting from one descriptor to the other; returns bytes moved, and keeps what
// the far side would not take yet.
std::size_t Pump(int from, int to, std::string* pending) {
  std::size_t moved = 0;
  char buf[16384];
  if (pending->size() < (1u << 20)) {
    const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) pending->append(buf, static_cast<std::size_t>(n));
  }
  while (!pending->empty()) {
    const ssize_t n = ::send(to, pending->data(), pending->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    moved += static_cast<std::size_t>(n);
    pending->erase(0, static_cast<std::size_t>(n));
  }
  return moved;
}

struct Protocol {
  const char* name;
  FileSender::Proto proto;
  std::vector<std::string> receiver;  // the file name, for rx, is added by the test
  bool pads;
};

const Protocol kProtocols[] = {
    {"Xmodem", FileSender::Xmodem, {"rx", "-q", "-b"}, true},
    {"Ymodem", FileSender::Ymodem, {"rb", "-q", "-b"}, false},
    {"Zmodem", FileSender::Zmodem, {"rz", "-q", "-b"}, false},
};

class SenderOverTcp : public ::testing::Test {
 protected:
  SenderOverTcp()
      : port_(std::make_shared<platform::TcpListener>("127.0.0.1", 0), clock_,
              platform::ModemSettings{"CONNECT 28800", 20, 50}),
        sender_(clock_) {}

  void SetUp() override {
    ASSERT_TRUE(port_.open(1, 28800));
    ASSERT_TRUE(caller_.dial(test::PortOf(port_)));
    std::string seen;
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "RING"));
    port_.writeText("ATA\r");
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "CONNECT"));
    port_.setCarrierWatch(true);
    data_ = TestFile(kFileSize);
    path_ = send_dir_.Write("CLIENT.EXE", data_);
  }

  // Runs the transfer with rx/rb/rz on the caller's side; cut_after > 0 hangs the caller up
  // once that many bytes have reached the receiver. Returns the sender's last step.
  FileSender::Step transfer(const Protocol& p, std::size_t cut_after, bool* receiver_ok) {
    std::vector<std::string> args = p.receiver;
    if (p.proto == FileSender::Xmodem) args.push_back("CLIENT.EXE");
    std::filesystem::remove(recv_dir_.path() / "CLIENT.EXE");  // a receiver will not overwrite
    Receiver rx(args, recv_dir_.str());
    EXPECT_TRUE(sender_.start(port_, path_, p.proto)) << p.name;
    std::string to_receiver, to_host;
    std::size_t delivered = 0;
    bool cut = false;
    FileSender::Step step = FileSender::Running;
    bool rx_done = false;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
      if (!cut) {
        pollfd fds[2] = {{caller_.fd(), POLLIN, 0}, {rx.fd(), POLLIN, 0}};
        ::poll(fds, 2, 1);
        delivered += Pump(caller_.fd(), rx.fd(), &to_receiver);
        Pump(rx.fd(), caller_.fd(), &to_host);
        if (cut_after > 0 && delivered >= cut_after) {
          cut = true;
          caller_.hangUp();
          rx.stop();
          rx.closeEnd();
        }
      } else {
        ::usleep(1000);
      }
      if (step == FileSender::Running) step = sender_.next();
      if (!rx_done) rx_done = rx.exited(receiver_ok);
      if (step != FileSender::Running && (rx_done || cut)) break;
    }
    EXPECT_TRUE(cut_after == 0 || cut) << p.name << ": ended before the cut, step " << step;
    return step;
  }

  platform::SystemClock clock_;
  platform::TcpComPort port_;
  FileSender sender_;
  test::TcpCaller caller_;
  test::TempDir send_dir_;
  test::TempDir recv_dir_;
  std::string data_;
  std::string path_;
};

TEST_F(SenderOverTcp, EachProtocolDeliversTheFileIntact) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    bool receiver_ok = false;
    EXPECT_EQ(transfer(p, 0, &receiver_ok), FileSender::Done);
    EXPECT_EQ(platform::EngineCode(p.proto, FileSender::Done),
              p.proto == FileSender::Zmodem ? platform::kSzDone : platform::kSxyDone);
    EXPECT_TRUE(receiver_ok);
    std::string expect = data_;
    if (p.pads) expect.append((128 - data_.size() % 128) % 128, '\x1a');
    const std::string got = recv_dir_.Read("CLIENT.EXE");
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);

    // The line is the host's again, in both directions, and the call is still up.
    EXPECT_TRUE(port_.carrier());
    test::ReadAvailable(port_);
    port_.writeText("after\r\n");
    EXPECT_TRUE(caller_.waitFor("after\r\n"));
    caller_.received().clear();
    caller_.send("key");
    std::string seen;
    EXPECT_TRUE(test::HostWaitFor(port_, &seen, "key"));
  }
}

TEST_F(SenderOverTcp, CallerHangingUpMidTransferFails) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    bool receiver_ok = false;
    EXPECT_EQ(transfer(p, 64 * 1024, &receiver_ok), FileSender::Failed);
    EXPECT_EQ(sender_.next(), FileSender::Failed);  // and it stays so
    EXPECT_EQ(sender_.pid(), -1);
    EXPECT_FALSE(port_.carrier());
    // Next caller, for the next protocol.
    ASSERT_TRUE(caller_.dial(test::PortOf(port_)));
    std::string seen;
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "RING"));
    port_.setCarrierWatch(false);
    port_.writeText("ATA\r");
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "CONNECT"));
    port_.setCarrierWatch(true);
  }
}

TEST_F(SenderOverTcp, AbortEndsTheChildAndLeavesTheLineUsable) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(sender_.start(port_, path_, p.proto));  // nobody receives: it waits
    const pid_t pid = sender_.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sender_.next(), FileSender::Running);
    sender_.abort();
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped, not a zombie
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(sender_.next(), FileSender::Failed);
    EXPECT_EQ(platform::EngineCode(p.proto, FileSender::Failed), platform::kEngineFailed);

    EXPECT_TRUE(port_.carrier());
    port_.writeText("LINE OK\r\n");
    EXPECT_TRUE(caller_.waitFor("LINE OK\r\n"));  // after whatever the engine said
    caller_.received().clear();
    caller_.send("ping");
    std::string seen;
    EXPECT_TRUE(test::HostWaitFor(port_, &seen, "ping"));
  }
}

TEST_F(SenderOverTcp, QueuedOutputGoesBeforeTheEngineSpeaks) {
  // More than the kernel takes at once, so some waits in the port's own queue.
  const std::string banner(512 * 1024, 'B');
  port_.writeText(banner);
  ASSERT_GT(port_.outQueued(), 0u);
  ASSERT_TRUE(sender_.start(port_, path_, FileSender::Zmodem));
  EXPECT_TRUE(test::WaitUntil([&] {
    caller_.received() += caller_.take();
    return sender_.next() == FileSender::Running && sender_.pid() > 0;
  }));
  // ZMODEM opens with "rz\r" and its request header, right after the banner and not inside it.
  EXPECT_TRUE(caller_.receive(banner.size() + 3));
  EXPECT_EQ(caller_.received().substr(0, banner.size()), banner);
  EXPECT_EQ(caller_.received().substr(banner.size(), 3), "rz\r");
  sender_.abort();
}

TEST_F(SenderOverTcp, StartFailsWhenTheTransferCannotBegin) {
  // No such program: on PATH or by path.
  sender_.setProgram(FileSender::Zmodem, "tess-no-such-sender");
  EXPECT_FALSE(sender_.start(port_, path_, FileSender::Zmodem));
  sender_.setProgram(FileSender::Xmodem, "/nonexistent/sx");
  EXPECT_FALSE(sender_.start(port_, path_, FileSender::Xmodem));
  // A program that is not executable.
  sender_.setProgram(FileSender::Ymodem, path_);
  EXPECT_FALSE(sender_.start(port_, path_, FileSender::Ymodem));
  EXPECT_EQ(sender_.next(), FileSender::Failed);
  EXPECT_EQ(sender_.pid(), -1);

  FileSender fresh(clock_);
  EXPECT_EQ(fresh.next(), FileSender::Failed);  // nothing started
  EXPECT_FALSE(fresh.start(port_, send_dir_.str() + "MISSING.EXE", FileSender::Zmodem));
  EXPECT_FALSE(fresh.start(port_, send_dir_.str(), FileSender::Zmodem));  // a directory
  // A line with no descriptor, and a line with no call.
  test::ManualClock manual;
  platform::MemoryLine memory(manual, 0);
  memory.host().open(1, 0);
  memory.setCarrier(true);
  EXPECT_FALSE(fresh.start(memory.host(), path_, FileSender::Zmodem));
  caller_.hangUp();
  ASSERT_TRUE(test::WaitUntil([&] { return !port_.carrier(); }));
  EXPECT_FALSE(fresh.start(port_, path_, FileSender::Zmodem));
  // The line is untouched by the refusals: still open, not lent.
  test::TcpCaller again;
  ASSERT_TRUE(again.dial(test::PortOf(port_)));
  std::string seen;
  EXPECT_TRUE(test::HostWaitFor(port_, &seen, "RING"));
}

TEST(EngineCodes, TheOldNumbersAndStartWords) {
  EXPECT_EQ(platform::EngineCode(FileSender::Xmodem, FileSender::Running), 5);
  EXPECT_EQ(platform::EngineCode(FileSender::Ymodem, FileSender::Running), 5);
  EXPECT_EQ(platform::EngineCode(FileSender::Ymodem, FileSender::Failed), -1);
  EXPECT_EQ(platform::EngineCode(FileSender::Zmodem, FileSender::Done), 10);
  EXPECT_EQ(platform::EngineCode(FileSender::Zmodem, FileSender::Failed), -1);
  const int z_running = platform::EngineCode(FileSender::Zmodem, FileSender::Running);
  EXPECT_TRUE(z_running != 10 && z_running != 11 && z_running != -1);
  const int xy_done = platform::EngineCode(FileSender::Xmodem, FileSender::Done);
  EXPECT_TRUE(xy_done != 5 && xy_done != -1);
  EXPECT_EQ(platform::XyProtoFromWord(67), FileSender::Xmodem);
  EXPECT_EQ(platform::XyProtoFromWord(84), FileSender::Ymodem);
  EXPECT_FALSE(platform::XyProtoFromWord(0).has_value());
}

}  // namespace
}  // namespace tess
