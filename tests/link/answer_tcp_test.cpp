// The modem answering cell over the TCP line and its modem emulator, with a loopback caller:
// a plain terminal that gets the banner and the menu, lrzsz's rx, rb and rz receiving the client
// program, and a client that answers "QZOK". The cell runs on a clock ten times faster than real
// time, so its waits of seconds take a fraction of that; the transfer engines run in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cellrt/context.h"
#include "link/answer_cell.h"
#include "link/net_link.h"
#include "platform/clock.h"
#include "platform/com_tcp.h"
#include "tests/platform/tcp_caller.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using platform::FileSender;

constexpr std::size_t kClientSize = 200 * 1024 - 51;  // not a multiple of 128: XMODEM pads
constexpr int kCallDeadlineMs = 30000;                // real time, for a whole call

// Real time, sped up: the cell's 2.5 s waits take 250 ms.
class FastClock final : public platform::Clock {
 public:
  static constexpr uint64_t kFactor = 10;
  FastClock() : start_(real_.MonotonicMs()) {}
  uint64_t MonotonicMs() override { return (real_.MonotonicMs() - start_) * kFactor; }
  platform::LocalTime Now() override { return real_.Now(); }
  void SleepMs(uint32_t ms) override { real_.SleepMs(static_cast<uint32_t>(ms / kFactor)); }

 private:
  platform::SystemClock real_;
  uint64_t start_;
};

class RecordingNode final : public CallServices {
 public:
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.emplace_back(code, std::string(text));
  }
  bool UserOn() const override { return false; }
  bool MayOpen(std::string_view, std::string_view) override { return false; }
  void Recycle() override {}
  bool UseMultiAdmin() override { return false; }
  std::string SysOpName() override { return ""; }
  int Count(int code, std::string_view text) const {
    int n = 0;
    for (const auto& [c, t] : reports) n += c == code && t == text;
    return n;
  }
  std::vector<std::pair<int, std::string>> reports;
};

std::string ClientProgram() {
  std::string s(kClientSize, '\0');
  uint32_t x = 4242;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  // Bytes the engines must escape, in plenty.
  for (std::size_t i = 0; i < s.size(); i += 61) s[i] = "\x18\x11\x13\x1a\r\n+\xff"[i % 8];
  return s;
}

// An lrzsz receiver on one end of a socket pair, running in dir; the test relays the caller's
// socket to the other end.
class Receiver {
 public:
  Receiver(std::vector<std::string> args, const std::string& dir) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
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
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Receiver() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool Exited() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Moves what waits on `from` to `to`; returns the bytes delivered.
std::size_t Pump(int from, int to, std::string* pending) {
  char buf[16384];
  const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) pending->append(buf, static_cast<std::size_t>(n));
  std::size_t moved = 0;
  while (!pending->empty()) {
    const ssize_t m = ::send(to, pending->data(), pending->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (m <= 0) break;
    moved += static_cast<std::size_t>(m);
    pending->erase(0, static_cast<std::size_t>(m));
  }
  return moved;
}

struct Protocol {
  char letter;
  const char* banner;  // the prompt's protocol name
  std::vector<std::string> receiver;
  bool pads;
};

const Protocol kProtocols[] = {
    {'X', "XMODEM", {"rx", "-q", "-b", "CLIENT.EXE"}, true},
    {'Y', "YMODEM", {"rb", "-q", "-b"}, false},
    {'Z', "ZMODEM", {"rz", "-q", "-b"}, false},
};

class AnswerOverTcp : public ::testing::Test {
 protected:
  // The node as the cell sees it: the TCP line, the link, the settings of a demo home.
  class Services final : public CallServices {
   public:
    explicit Services(AnswerOverTcp& t) : t_(t) {}
    void Report(ReportCode rc, std::string_view text) override { t_.node_.Report(rc, text); }
    void SetConSpeed(int32_t s) override { t_.con_speed_ = s; }
    void SetIoRouted(bool r) override { t_.io_routed_ = r; }
    void SetFileBlock(int32_t size) override { t_.link_.SetFileBlock(size); }
    platform::ComPort* Line() override { return &t_.port_; }
    long LineSpeed() const override { return 28800; }
    // The emulator, like a modem told ATZ, drops a caller who is ringing: no reset here.
    std::string ModemInit() const override { return "AT&C1&D2"; }
    std::string Setting(std::string_view k) const override {
      if (k == "VLClientName") return "CLIENT.EXE";
      if (k == "BANNERFILE") return "BANNER.TXT";
      if (k == "INSTALLFILE") return "INSTALL.TXT";
      return {};
    }
    bool Flag(std::string_view k) const override { return k.starts_with("Use"); }
    std::string Dir(std::string_view k) const override {
      if (k == "TEXTDIR") return t_.home_.str() + "TEXT/";
      if (k == "VLLAUNCHDIR") return t_.home_.str() + "LAUNCH/";
      return {};
    }

   private:
    AnswerOverTcp& t_;
  };

  AnswerOverTcp()
      : port_(std::make_shared<platform::TcpListener>("127.0.0.1", 0), clock_,
              platform::ModemSettings{"CONNECT 28800/ARQ", 2000, 500}),
        link_(ctx_) {
    ctx_.node = &node_;
    ctx_.link = &link_;
    ctx_.factory.Register("HOSTINIT",
                          [this](CellNetProt& net, std::string_view h, std::string_view p) {
                            hostinit_ = std::string(h);
                            return std::make_unique<CellProto>(net, h, p);
                          });
    client_ = ClientProgram();
    home_.Write("LAUNCH/CLIENT.EXE", client_);
    home_.Write("TEXT/BANNER.TXT", "Tessaline test host\r\nWelcome\r\n");
    home_.Write("TEXT/INSTALL.TXT", "Run CLIENT.EXE to install.\r\n");
  }
  ~AnswerOverTcp() override {
    ctx_.CellDrv.NetRefresh();
    ctx_.link = nullptr;
    ctx_.node = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(port_.open(1, 28800));
    handle_ = MakeCellHandle(ctx_.handles);
    ctx_.CellDrv.AddCell(std::make_unique<AnswerCell>(ctx_.CellDrv, handle_, "0", services_));
    Cell()->SetPrepareSender([this](FileSender& s) {
      if (!missing_sender_.empty()) s.setProgram(FileSender::Zmodem, missing_sender_);
    });
  }

  AnswerCell* Cell() const { return dynamic_cast<AnswerCell*>(ctx_.CellDrv.FindCell(handle_)); }

  // Runs the cell net until pred holds or ms of real time have passed.
  bool RunUntil(const std::function<bool()>& pred, int ms = kCallDeadlineMs) {
    return test::WaitUntil(
        [&] {
          ctx_.CellDrv.RunNet();
          return pred();
        },
        ms);
  }
  // The caller waits for text while the node runs.
  bool CallerSees(test::TcpCaller& caller, std::string_view text, int ms = kCallDeadlineMs) {
    return RunUntil(
        [&] {
          caller.received() += caller.take();
          return caller.received().find(text) != std::string::npos;
        },
        ms);
  }
  bool CallerEnded(test::TcpCaller& caller, int ms = kCallDeadlineMs) {
    return RunUntil([&] { return caller.waitEnded(0); }, ms);
  }
  // A plain terminal calls and waits for the protocol menu.
  void CallToMenu(test::TcpCaller& caller) {
    ASSERT_TRUE(caller.dial(test::PortOf(port_)));
    ASSERT_TRUE(CallerSees(caller, "Please Select an Option [ ]\b\b"));
  }

  // Chooses a protocol, then relays the line to the receiver once the prompt is out; with
  // cut_after > 0 the caller hangs up once that many bytes have reached the receiver. Returns
  // what the caller got after the receiver had finished.
  std::string Transfer(test::TcpCaller& caller, const Protocol& p, std::size_t cut_after) {
    std::filesystem::remove(recv_.path() / "CLIENT.EXE");
    caller.received().clear();
    caller.send(std::string(1, static_cast<char>(p.letter + ('a' - 'A'))));  // either case
    const std::string prompt =
        std::string(1, p.letter) + "\r\n\nStart " + p.banner + " receive for CLIENT.EXE now.\r\n\n";
    EXPECT_TRUE(CallerSees(caller, prompt));
    std::string to_receiver =
        caller.received().substr(caller.received().find(prompt) + prompt.size());
    std::string to_host;
    caller.received().clear();
    Receiver rx(p.receiver, recv_.str());
    std::size_t delivered = 0;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallDeadlineMs);
    // The poll wakes on either side's data, so the relay adds no delay of its own.
    while (!done && std::chrono::steady_clock::now() < end) {
      ctx_.CellDrv.RunNet();
      pollfd fds[2] = {{caller.fd(), POLLIN, 0}, {rx.fd(), POLLIN, 0}};
      ::poll(fds, 2, 1);
      delivered += Pump(caller.fd(), rx.fd(), &to_receiver);
      Pump(rx.fd(), caller.fd(), &to_host);
      if (cut_after > 0 && delivered >= cut_after) {
        caller.hangUp();
        rx.Stop();
        done = true;
      } else {
        done = rx.Exited();
      }
    }
    EXPECT_TRUE(done);
    return to_receiver;  // anything the receiver did not take
  }

  void ExpectClientReceived(const Protocol& p) {
    std::string expect = client_;
    if (p.pads) expect.append((128 - client_.size() % 128) % 128, '\x1a');
    const std::string got = recv_.Read("CLIENT.EXE");
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
  }

  FastClock clock_;
  test::ConsoleCapture console_;
  test::TempDir home_;
  test::TempDir recv_;
  CellContext ctx_{clock_, console_};
  RecordingNode node_;
  platform::TcpComPort port_;
  P_NetObj link_;
  std::string client_;
  std::string handle_;
  std::string hostinit_;
  std::string missing_sender_;
  int32_t con_speed_ = -1;
  bool io_routed_ = false;
  Services services_{*this};
};

TEST_F(AnswerOverTcp, PlainTerminalGetsBannerAndMenuAndGoodbye) {
  for (int call = 1; call <= 2; ++call) {  // the node waits for the next call
    SCOPED_TRACE(call);
    test::TcpCaller caller;
    CallToMenu(caller);
    const std::string& got = caller.received();
    EXPECT_NE(got.find("Tessaline <TM> v1.00a\r\n"), std::string::npos);
    EXPECT_NE(got.find("\r\nInitiation Failed\r\n\x0CTessaline test host\r\nWelcome\r\n"),
              std::string::npos);
    EXPECT_NE(got.find("    [X] Xmodem\r\n    [Y] Ymodem\r\n    [Z] Zmodem\r\n"
                       "    [G] Good-Bye\r\n"),
              std::string::npos);
    EXPECT_EQ(con_speed_, 0);  // cleared when the link request failed
    EXPECT_EQ(link_.FileBlock(), AnswerCell::kTcpFileBlock);  // not the 28800 modem's 2048
    EXPECT_EQ(node_.Count(3, "CONNECT 28800"), call);
    caller.received().clear();
    caller.send("G");
    EXPECT_TRUE(CallerSees(caller, "G\r\n\nCall Back Soon\r\n\n"));
    EXPECT_TRUE(CallerEnded(caller));
    EXPECT_TRUE(RunUntil([&] { return !Cell()->Connected() && !port_.carrier(); }));
  }
}

TEST_F(AnswerOverTcp, EachProtocolDeliversTheClientProgram) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.banner);
    test::TcpCaller caller;
    CallToMenu(caller);
    const int complete_before = node_.Count(2, "Transfer Complete");
    std::string rest = Transfer(caller, p, 0);
    ExpectClientReceived(p);
    // After the transfer: the installation text, then the hang-up.
    EXPECT_TRUE(CallerEnded(caller));
    rest += caller.received();
    EXPECT_NE(rest.find("\n\n\rRun CLIENT.EXE to install.\r\n\n\r"), std::string::npos);
    EXPECT_EQ(node_.Count(2, "Transfer Complete"), complete_before + 1);
    EXPECT_EQ(node_.Count(2, "Transfer Failed"), 0);
    EXPECT_TRUE(RunUntil([&] { return !Cell()->Connected(); }));
  }
  EXPECT_EQ(node_.Count(6, "Stop Time"), 3);
  EXPECT_EQ(node_.Count(2, "Sending Client via ZModem"), 1);
}

TEST_F(AnswerOverTcp, CarrierDropDuringTransferAbortsIt) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.banner);
    test::TcpCaller caller;
    CallToMenu(caller);
    const int stops = node_.Count(6, "Stop Time");
    Transfer(caller, p, 64 * 1024);
    EXPECT_TRUE(RunUntil([&] { return node_.Count(6, "Stop Time") == stops + 1; }));
    EXPECT_TRUE(RunUntil([&] { return !Cell()->Connected() && !Cell()->InZ(); }));
    EXPECT_EQ(node_.Count(3, "Transfer Complete"), stops + 1);  // step 99's status
  }
  EXPECT_EQ(node_.Count(2, "Transfer Complete"), 0);
  EXPECT_EQ(node_.Count(2, "Transfer Failed"), 0);
  // The line is the cell's again: the next caller is answered.
  test::TcpCaller next;
  CallToMenu(next);
}

TEST_F(AnswerOverTcp, SenderThatCannotStartGivesTheClosingTexts) {
  missing_sender_ = "/nonexistent/sz";
  test::TcpCaller caller;
  CallToMenu(caller);
  caller.received().clear();
  caller.send("Z");
  EXPECT_TRUE(CallerSees(caller, "Run CLIENT.EXE to install.\r\n\n\r"));
  EXPECT_TRUE(CallerEnded(caller));
  EXPECT_EQ(caller.received(),
            "Z\r\n\nStart ZMODEM receive for CLIENT.EXE now.\r\n\nsz\r"
            "\n\n\rRun CLIENT.EXE to install.\r\n\n\r");
  EXPECT_TRUE(RunUntil([&] { return node_.Count(6, "Stop Time") == 1; }));
  EXPECT_EQ(node_.Count(2, "Transfer Failed"), 1);
  EXPECT_EQ(node_.Count(2, "Transfer Complete"), 0);
  EXPECT_EQ(node_.Count(3, "Transfer Complete"), 1);
  EXPECT_FALSE(Cell()->InZ());
}

TEST_F(AnswerOverTcp, ClientAnsweringQzokGetsTheSession) {
  test::TcpCaller caller;
  ASSERT_TRUE(caller.dial(test::PortOf(port_)));
  ASSERT_TRUE(CallerSees(caller, "\x1B[7<\rTRY 1"));
  caller.send("QZOK");
  ASSERT_TRUE(RunUntil([&] { return !hostinit_.empty() && Cell() == nullptr; }));
  EXPECT_FALSE(io_routed_);
  EXPECT_EQ(con_speed_, 28800);
  EXPECT_EQ(node_.Count(9, "New Call"), 1);
  EXPECT_TRUE(port_.carrier());  // the call goes on, now as a link
  caller.received() += caller.take();
  EXPECT_EQ(caller.received().find("TRY 2"), std::string::npos);
}

}  // namespace
}  // namespace tess
