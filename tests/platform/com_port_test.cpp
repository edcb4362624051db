// The line contract, run on the in-memory and the TCP line, then each backend's own behaviour:
// the TCP line's modem emulator as a caller sees it, and the in-memory line's pacing and faults.
#include "platform/com_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/com_memory.h"
#include "platform/com_tcp.h"
#include "tests/platform/tcp_caller.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using platform::ComPort;

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  // What a telnet layer or an escape detector would mangle passes through untouched too.
  s += "\xff\xff\xff\xfd\x01+++ATH0\r";
  return s;
}

// --- The contract -----------------------------------------------------------------------------

// One backend with a far end the test plays: a caller and the passing of time.
class LineRig {
 public:
  virtual ~LineRig() = default;
  virtual ComPort& port() = 0;
  // A caller arrives and the host answers; carrier is up afterwards.
  virtual void call() = 0;
  virtual void peerSend(std::string_view data) = 0;
  // Everything the far end has received so far (reading it drains the line).
  virtual std::string& peerReceived() = 0;
  virtual void peerLeave() = 0;
  virtual bool peerCut() = 0;  // the far end sees the call gone
  virtual void pass(uint32_t ms) = 0;
  // A bulk write big enough to back up, and how much of it the far end may hold unread
  // without the host counting it as queued (the peer's kernel buffer on TCP).
  virtual std::size_t bulkSize() const = 0;
  virtual std::size_t peerSlack() const = 0;

  bool eventually(const std::function<bool()>& pred, uint32_t budget_ms = 3000) {
    for (uint32_t t = 0; t <= budget_ms; t += step()) {
      if (pred()) return true;
      pass(step());
    }
    return pred();
  }
  std::string hostReadAll() {
    std::string got;
    eventually(
        [&] {
          got += test::ReadAvailable(port());
          return false;
        },
        30);
    return got;
  }

 protected:
  virtual uint32_t step() const { return 1; }
};

class MemoryRig final : public LineRig {
 public:
  MemoryRig() : line_(clock_, 9600) {
    line_.host().open(1, 9600);
    line_.peer().open(1, 9600);
  }
  ComPort& port() override { return line_.host(); }
  void call() override { line_.setCarrier(true); }
  void peerSend(std::string_view data) override { line_.peer().writeText(data); }
  std::string& peerReceived() override {
    received_ += test::ReadAvailable(line_.peer());
    return received_;
  }
  void peerLeave() override { line_.setCarrier(false); }
  bool peerCut() override { return !line_.carrierUp(); }
  void pass(uint32_t ms) override { clock_.AdvanceMs(ms); }
  std::size_t bulkSize() const override { return 4800; }  // five seconds at 9600 bps
  std::size_t peerSlack() const override { return 0; }

 protected:
  uint32_t step() const override { return 10; }

 private:
  test::ManualClock clock_;
  platform::MemoryLine line_;
  std::string received_;
};

class TcpRig final : public LineRig {
 public:
  TcpRig()
      : port_(std::make_shared<platform::TcpListener>("127.0.0.1", 0), clock_,
              platform::ModemSettings{"CONNECT 28800", 20, 50}) {
    port_.open(1, 28800);
  }
  ComPort& port() override { return port_; }
  void call() override {
    // A small receive window, so output the caller has not read backs up in the host's queues.
    ASSERT_TRUE(caller_.dial(test::PortOf(port_), 4096));
    std::string seen;
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "RING"));
    port_.writeText("ATA\r");
    ASSERT_TRUE(test::HostWaitFor(port_, &seen, "CONNECT 28800\r\n"));
    ASSERT_TRUE(port_.carrier());
  }
  void peerSend(std::string_view data) override { caller_.send(data); }
  std::string& peerReceived() override {
    caller_.received() += caller_.take();
    return caller_.received();
  }
  void peerLeave() override { caller_.hangUp(); }
  bool peerCut() override { return caller_.waitEnded(0); }
  void pass(uint32_t ms) override { clock_.SleepMs(ms); }
  std::size_t bulkSize() const override { return 1 << 20; }
  std::size_t peerSlack() const override { return 256 << 10; }

 private:
  platform::SystemClock clock_;
  platform::TcpComPort port_;
  test::TcpCaller caller_;
};

struct Backend {
  const char* name;
  std::function<std::unique_ptr<LineRig>()> make;
  friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

class LineContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { rig_ = GetParam().make(); }
  ComPort& port() { return rig_->port(); }
  std::unique_ptr<LineRig> rig_;
};

TEST_P(LineContract, ReadIsZeroWhenNothingWaits) {
  uint8_t buf[16];
  EXPECT_EQ(port().read(buf, sizeof buf), 0u);
  EXPECT_EQ(port().getc(), -1);
  rig_->call();
  rig_->hostReadAll();  // the modem's own words, if any
  rig_->pass(20);
  EXPECT_EQ(port().read(buf, sizeof buf), 0u);
  EXPECT_EQ(port().getc(), -1);
}

TEST_P(LineContract, BytesPassUnchangedBothWays) {
  rig_->call();
  rig_->hostReadAll();
  const std::string data = AllByteValues();
  port().writeText(data);
  EXPECT_TRUE(rig_->eventually([&] { return rig_->peerReceived().size() >= data.size(); }));
  EXPECT_EQ(rig_->peerReceived(), data);
  EXPECT_TRUE(port().carrier());  // the "+++ATH0" inside the data did not hang up

  rig_->peerSend(data);
  std::string got;
  EXPECT_TRUE(rig_->eventually([&] {
    got += test::ReadAvailable(port());
    return got.size() >= data.size();
  }));
  EXPECT_EQ(got, data);
  EXPECT_EQ(port().getc(), -1);
}

TEST_P(LineContract, OutQueuedCountsWhatHasNotGoneAndNothingIsDropped) {
  rig_->call();
  rig_->hostReadAll();
  port().setCarrierWatch(true);  // with carrier present the watch must not cost a byte
  std::string data(rig_->bulkSize(), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // Written in the link's block size, as the link would.
  for (std::size_t at = 0; at < data.size(); at += 2048) {
    port().writeText(std::string_view(data).substr(at, 2048));
  }
  const std::size_t queued = port().outQueued();
  EXPECT_LE(queued, data.size());
  EXPECT_GE(queued + rig_->peerSlack(), data.size());

  // The host keeps calling the port, as its heartbeat would; that is what moves the queue.
  EXPECT_TRUE(rig_->eventually(
      [&] {
        port().outQueued();
        return rig_->peerReceived().size() >= data.size();
      },
      10000));
  EXPECT_TRUE(rig_->eventually([&] { return port().outQueued() == 0; }));
  EXPECT_TRUE(rig_->peerReceived() == data) << "received " << rig_->peerReceived().size();
}

TEST_P(LineContract, FlushDiscardsPendingInputAndOutput) {
  rig_->call();
  rig_->hostReadAll();
  rig_->peerSend("typed ahead");
  rig_->pass(50);  // arrived, not read
  const std::string bulk(rig_->bulkSize(), 'x');
  port().writeText(bulk);
  ASSERT_GT(port().outQueued(), 0u);

  port().flush();
  EXPECT_LE(port().outQueued(), rig_->peerSlack());  // TCP keeps what the kernel already has
  EXPECT_EQ(rig_->hostReadAll(), "");
  rig_->eventually(
      [&] {
        rig_->peerReceived();
        return false;
      },
      200);
  EXPECT_LT(rig_->peerReceived().size(), bulk.size());

  // The line still works after a flush.
  rig_->peerReceived().clear();
  port().writeText("after");
  EXPECT_TRUE(rig_->eventually([&] { return rig_->peerReceived() == "after"; }));
}

TEST_P(LineContract, CarrierFollowsTheCall) {
  EXPECT_FALSE(port().carrier());
  rig_->call();
  EXPECT_TRUE(port().carrier());
  rig_->peerLeave();
  EXPECT_TRUE(rig_->eventually([&] { return !port().carrier(); }));
}

TEST_P(LineContract, WatchDiscardsOutputWhileNoCarrier) {
  port().setCarrierWatch(true);
  port().writeText("AT\r");  // with nobody there this must go nowhere, not even to a modem
  EXPECT_EQ(port().outQueued(), 0u);
  rig_->pass(30);
  EXPECT_EQ(rig_->hostReadAll(), "");  // a TCP modem that saw it would have said "OK"

  // The answering code lets commands through to the modem while it answers.
  port().setCarrierWatch(false);
  rig_->call();
  rig_->hostReadAll();
  port().setCarrierWatch(true);
  port().writeText("data");
  EXPECT_TRUE(rig_->eventually([&] { return rig_->peerReceived().size() >= 4; }));
  EXPECT_EQ(rig_->peerReceived(), "data");
}

TEST_P(LineContract, DropDtrDisconnects) {
  rig_->call();
  port().dropDtr(400);
  EXPECT_TRUE(rig_->eventually([&] { return !port().carrier(); }));
  EXPECT_TRUE(rig_->eventually([&] { return rig_->peerCut(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Backends, LineContract,
    ::testing::Values(Backend{"Memory", [] { return std::make_unique<MemoryRig>(); }},
                      Backend{"Tcp", [] { return std::make_unique<TcpRig>(); }}),
    [](const ::testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

// --- The TCP line's modem emulator ------------------------------------------------------------

constexpr uint32_t kRingMs = 30;
constexpr uint32_t kGuardMs = 60;
constexpr uint32_t kBusyGraceMs = 300;

class TcpModem : public ::testing::Test {
 protected:
  TcpModem()
      : listener_(std::make_shared<platform::TcpListener>("127.0.0.1", 0)),
        port_(listener_, clock_,
              platform::ModemSettings{"CONNECT 28800/ARQ", kRingMs, kGuardMs, kBusyGraceMs}) {
    EXPECT_TRUE(port_.open(1, 28800));
  }

  int portNumber() const { return listener_->port(); }
  // Dials in and answers; the host's text so far goes to seen_.
  void answer(test::TcpCaller& caller) {
    ASSERT_TRUE(caller.dial(portNumber()));
    ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
    port_.writeText("ATA\r");
    ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "\r\nCONNECT 28800/ARQ\r\n"));
    seen_.clear();
  }
  // The host's text over the next ms.
  std::string hostTextFor(int ms) {
    std::string got;
    test::WaitUntil(
        [&] {
          got += test::ReadAvailable(port_);
          return false;
        },
        ms);
    return got;
  }

  platform::SystemClock clock_;
  std::shared_ptr<platform::TcpListener> listener_;
  platform::TcpComPort port_;
  std::string seen_;
};

TEST_F(TcpModem, AtLinesAnswerOkAndOtherLinesNothing) {
  struct Case {
    const char* typed;
    const char* answer;
  } cases[] = {
      {"AT\r", "\r\nOK\r\n"},
      {"at&f\r", "\r\nOK\r\n"},
      {"ATE0 V1 S0=0 &C1 &D2\r", "\r\nOK\r\n"},
      {"AT\bT\r", "\r\nOK\r\n"},        // a backspace is an edit
      {"\nATZ\r", "\r\nOK\r\n"},        // a stray line feed is ignored
      {"ATA\r", "\r\nNO CARRIER\r\n"},  // nobody calling
      {"HELLO\r", ""},
      {"AT", ""},  // no carriage return yet
  };
  for (const Case& c : cases) {
    port_.flush();
    port_.writeText(c.typed);
    EXPECT_EQ(hostTextFor(40), c.answer) << c.typed;
  }
  EXPECT_FALSE(port_.carrier());
}

TEST_F(TcpModem, RingsUntilAnsweredThenConnectsWithCarrier) {
  test::TcpCaller caller;
  ASSERT_TRUE(caller.dial(portNumber()));
  std::string rings;
  ASSERT_TRUE(test::WaitUntil([&] {
    rings += test::ReadAvailable(port_);
    return rings == "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n";
  }));
  EXPECT_FALSE(port_.carrier());

  port_.writeText("ATA\r");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "\r\nCONNECT 28800/ARQ\r\n"));
  EXPECT_TRUE(port_.carrier());
  EXPECT_EQ(hostTextFor(3 * kRingMs), "");  // no more rings once answered
  EXPECT_EQ(caller.take(), "");             // the modem's words go to the host, never to the caller
  caller.send("hello host");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "hello host"));
}

TEST_F(TcpModem, ResetDtrAndReopenLeaveARingingCallerRinging) {
  test::TcpCaller caller;
  ASSERT_TRUE(caller.dial(portNumber()));
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
  port_.writeText("ATZ\r");
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "OK"));
  seen_.clear();
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));  // still there
  // Nor do a DTR drop or closing and reopening the port (the link does both at a call's end).
  port_.dropDtr(10);
  port_.close();
  ASSERT_TRUE(port_.open(1, 28800));
  seen_.clear();
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
  port_.writeText("ATA\r");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "\r\nCONNECT 28800/ARQ\r\n"));
  EXPECT_TRUE(port_.carrier());
  port_.writeText("+++");  // (no guard time: stays data) a reset in a call would end it
}

TEST_F(TcpModem, ConnectTextDefaultsToTheSpeed) {
  platform::TcpComPort plain(std::make_shared<platform::TcpListener>("127.0.0.1", 0), clock_,
                             platform::ModemSettings{"", kRingMs, kGuardMs});
  ASSERT_TRUE(plain.open(2, 14400));
  test::TcpCaller caller;
  ASSERT_TRUE(caller.dial(test::PortOf(plain)));
  std::string seen;
  ASSERT_TRUE(test::HostWaitFor(plain, &seen, "RING"));
  plain.writeText("ATA\r");
  EXPECT_TRUE(test::HostWaitFor(plain, &seen, "\r\nCONNECT 14400\r\n"));
}

TEST_F(TcpModem, PlusesWithGuardTimeEnterCommandModeAndAth0HangsUp) {
  test::TcpCaller caller;
  answer(caller);
  port_.writeText("data");
  clock_.SleepMs(kGuardMs + 20);
  port_.writeText("+++");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "\r\nOK\r\n"));
  EXPECT_TRUE(port_.carrier());  // the call is held

  // Back online and out again: the call survived command mode.
  port_.writeText("ATO\r");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "CONNECT 28800/ARQ"));
  port_.writeText("more");
  EXPECT_TRUE(caller.waitFor("data+++more"));
  clock_.SleepMs(kGuardMs + 20);
  port_.writeText("+++");
  seen_.clear();
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "\r\nOK\r\n"));

  port_.writeText("ATH0\r");
  EXPECT_TRUE(test::WaitUntil([&] { return !port_.carrier(); }));
  EXPECT_TRUE(caller.waitEnded());
  EXPECT_EQ(caller.received(), "data+++more+++");  // a real modem passes the escape on too
}

TEST_F(TcpModem, PlusesInsideDataStayData) {
  const char* streams[][2] = {
      {"abc+++def", ""},  // no silence before, nor after
      {"abc+++", ""},     // silence after but none before
      {"+++", "x"},       // data right after
      {"++++", ""},       // a fourth plus
  };
  for (const auto& s : streams) {
    test::TcpCaller caller;
    answer(caller);
    clock_.SleepMs(kGuardMs + 20);
    port_.writeText(s[0]);
    port_.writeText(s[1]);
    EXPECT_EQ(hostTextFor(3 * kGuardMs), "") << s[0];
    EXPECT_TRUE(port_.carrier());
    port_.writeText("ATH0\r");  // still data, so this reaches the caller
    const std::string expect = std::string(s[0]) + s[1] + "ATH0\r";
    EXPECT_TRUE(caller.waitFor(expect)) << s[0];
    EXPECT_TRUE(port_.carrier());
    port_.dropDtr(0);
  }
}

TEST_F(TcpModem, DtrDropHangsUpAndTheModemAnswersAgainAfterwards) {
  test::TcpCaller first;
  answer(first);
  port_.dropDtr(50);
  EXPECT_FALSE(port_.carrier());
  EXPECT_TRUE(first.waitEnded());

  test::TcpCaller second;
  answer(second);
  EXPECT_TRUE(port_.carrier());
}

TEST_F(TcpModem, CallerLeavingGivesNoCarrierAndKeepsWhatItSent) {
  test::TcpCaller caller;
  answer(caller);
  caller.send("bye");
  caller.hangUp();
  // Watching carrier must not eat the caller's last bytes.
  EXPECT_TRUE(test::WaitUntil([&] { return !port_.carrier(); }));
  EXPECT_EQ(test::ReadAvailable(port_), "bye\r\nNO CARRIER\r\n");
}

TEST_F(TcpModem, CallerGivingUpWhileRingingLeavesNoCall) {
  test::TcpCaller caller;
  ASSERT_TRUE(caller.dial(portNumber()));
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
  caller.hangUp();
  clock_.SleepMs(2 * kRingMs);
  port_.flush();
  EXPECT_EQ(hostTextFor(3 * kRingMs), "");  // no more rings
  port_.writeText("ATA\r");
  EXPECT_EQ(hostTextFor(40), "\r\nNO CARRIER\r\n");
}

TEST_F(TcpModem, SecondCallerIsBusy) {
  test::TcpCaller first;
  ASSERT_TRUE(first.dial(portNumber()));
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
  // Busy while ringing and while the call is up: turned away once the busy grace is over.
  test::TcpCaller early;
  ASSERT_TRUE(early.dial(portNumber()));
  EXPECT_TRUE(test::WaitUntil([&] { return port_.carrier() || early.waitEnded(0); }));
  port_.writeText("ATA\r");
  ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "CONNECT"));

  test::TcpCaller late;
  ASSERT_TRUE(late.dial(portNumber()));
  EXPECT_TRUE(test::WaitUntil([&] {
    port_.carrier();
    return late.waitEnded(0);
  }));
  EXPECT_TRUE(port_.carrier());
  port_.writeText("still yours");
  EXPECT_TRUE(first.waitFor("still yours"));
}

// Callers arriving back to back with the end of a call: each is held while the line is busy
// and rung, in order, as soon as it is free, never turned away without a word.
TEST_F(TcpModem, CallersArrivingAsTheCallEndsAreAnsweredInOrder) {
  test::TcpCaller first;
  answer(first);
  test::TcpCaller second, third;
  ASSERT_TRUE(second.dial(portNumber()));
  ASSERT_TRUE(third.dial(portNumber()));
  port_.carrier();            // the emulator holds both
  port_.writeText("ATH0\r");  // still data: the caller sees it
  port_.dropDtr(0);
  EXPECT_TRUE(first.waitEnded());
  for (test::TcpCaller* next : {&second, &third}) {
    seen_.clear();
    ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
    port_.writeText("ATA\r");
    ASSERT_TRUE(test::HostWaitFor(port_, &seen_, "CONNECT 28800/ARQ"));
    port_.writeText("hello");
    EXPECT_TRUE(next->waitFor("hello"));
    port_.dropDtr(0);
    EXPECT_TRUE(next->waitEnded());
  }
}

TEST_F(TcpModem, ListenerSurvivesCloseAndReopen) {
  test::TcpCaller first;
  answer(first);
  port_.close();
  EXPECT_TRUE(first.waitEnded());
  EXPECT_FALSE(port_.carrier());

  // A caller who arrives while the line is closed waits, and rings once it is open again.
  test::TcpCaller second;
  ASSERT_TRUE(second.dial(portNumber()));
  ASSERT_TRUE(port_.open(1, 28800));
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "RING"));
  port_.writeText("ATA\r");
  EXPECT_TRUE(test::HostWaitFor(port_, &seen_, "CONNECT"));
}

TEST(LineFactory, PortsMadeAgainShareTheListener) {
  platform::SystemClock clock;
  platform::LineFactory factory(clock);
  const platform::ModemSettings modem{"CONNECT 9600", kRingMs, kGuardMs};
  auto port = factory.make("tcp:127.0.0.1:0", modem);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->open(1, 9600));
  const int number = test::PortOf(*port);
  ASSERT_GT(number, 0);
  test::TcpCaller first;
  ASSERT_TRUE(first.dial(number));
  std::string seen;
  ASSERT_TRUE(test::HostWaitFor(*port, &seen, "RING"));

  port.reset();  // the end of a call destroys the link and its port
  EXPECT_TRUE(first.waitEnded());
  port = factory.make("tcp:127.0.0.1:0", modem);
  ASSERT_TRUE(port->open(1, 9600));
  EXPECT_EQ(test::PortOf(*port), number);
  test::TcpCaller second;
  ASSERT_TRUE(second.dial(number));
  seen.clear();
  EXPECT_TRUE(test::HostWaitFor(*port, &seen, "RING"));
}

TEST(LineFactory, ChoosesTheBackendBySpec) {
  test::ManualClock clock;
  platform::LineFactory factory(clock);
  EXPECT_EQ(factory.make(""), nullptr);
  EXPECT_EQ(factory.make("tcp:127.0.0.1"), nullptr);
  EXPECT_EQ(factory.make("tcp:127.0.0.1:70000"), nullptr);
  auto tcp = factory.make("tcp:127.0.0.1:2323");
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->name(), "tcp:127.0.0.1:2323");
  auto dev = factory.make("/dev/tess-no-such-line");
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(dev->open(1, 28800));  // the caller shows "IO ERROR", then why
  EXPECT_EQ(dev->childFd(), -1);
}

// A listening socket another program holds on an ephemeral loopback port.
class PortTaker {
 public:
  PortTaker() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~PortTaker() { Release(); }
  int port() const { return port_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each way a line can fail names the line and the real cause.
TEST(LineFactory, ALineThatCannotBeOpenedSaysWhy) {
  test::ManualClock clock;
  platform::LineFactory factory(clock);
  struct Refused {
    const char* line;
    const char* why;
  } refused[] = {
      {"", "no line: LINE= is not set and PORT= names no port"},
      {"foo", "LINE=foo: not a device path or tcp:HOST:PORT"},
      {"ttyS0", "LINE=ttyS0: not a device path or tcp:HOST:PORT"},
      {"tcp:127.0.0.1", "LINE=tcp:127.0.0.1: not a device path or tcp:HOST:PORT"},
      {"tcp:127.0.0.1:70000", "LINE=tcp:127.0.0.1:70000: not a device path or tcp:HOST:PORT"},
  };
  for (const Refused& c : refused) {
    std::string why;
    EXPECT_EQ(factory.make(c.line, {}, &why), nullptr) << c.line;
    EXPECT_EQ(why, c.why) << c.line;
  }
  struct Failed {
    const char* line;
    const char* why;
  } failed[] = {
      {"/dev/tess-no-such-line", "cannot open /dev/tess-no-such-line: No such file or directory"},
      {"/dev/null", "cannot open /dev/null: not a serial line"},
  };
  for (const Failed& c : failed) {
    std::string why;
    auto port = factory.make(c.line, {}, &why);
    ASSERT_NE(port, nullptr) << c.line;
    EXPECT_FALSE(port->open(1, 28800)) << c.line;
    EXPECT_EQ(port->openError(), c.why) << c.line;
  }
}

TEST(LineFactory, APortTakenByAnotherProgramSaysSoUntilItIsFree) {
  platform::SystemClock clock;
  platform::LineFactory factory(clock);
  PortTaker taker;
  ASSERT_GT(taker.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(taker.port());
  auto port = factory.make("tcp:" + address);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->open(1, 28800));
  EXPECT_EQ(port->openError(), "cannot listen on " + address + ": Address already in use");

  taker.Release();
  EXPECT_TRUE(port->open(1, 28800));
  EXPECT_EQ(port->openError(), "");
  EXPECT_EQ(port->name(), "tcp:" + address);
}

TEST(LineSelection, DefaultLineAndNodeLine) {
  EXPECT_EQ(platform::DefaultLine(1), "/dev/ttyS0");
  EXPECT_EQ(platform::DefaultLine(4), "/dev/ttyS3");
  EXPECT_EQ(platform::DefaultLine(0), "");
  EXPECT_EQ(platform::NodeLine("", 2), "/dev/ttyS1");
  EXPECT_EQ(platform::NodeLine("tcp:127.0.0.1:2323", 2), "tcp:127.0.0.1:2323");
  EXPECT_EQ(platform::NodeLine("/dev/ttyUSB0", 2), "/dev/ttyUSB0");
}

TEST(LineSelection, ParseTcpLine) {
  struct Case {
    const char* line;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"tcp:127.0.0.1:2323", true, "127.0.0.1", 2323},
      {"tcp:localhost:0", true, "localhost", 0},
      {"tcp:[::1]:23", true, "::1", 23},
      {"tcp:127.0.0.1:65536", false, "", 0},
      {"tcp:127.0.0.1:", false, "", 0},
      {"tcp::23", false, "", 0},
      {"tcp:host:2x", false, "", 0},
      {"/dev/ttyS0", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(platform::ParseTcpLine(c.line, &host, &port), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.line;
      EXPECT_EQ(port, c.port) << c.line;
    }
  }
}

// --- The in-memory line -----------------------------------------------------------------------

class MemoryLineTest : public ::testing::Test {
 protected:
  MemoryLineTest() : line_(clock_, 2400) {  // 240 bytes a second
    host().open(1, 2400);
    peer().open(1, 2400);
    line_.setCarrier(true);
  }
  platform::MemoryComPort& host() { return line_.host(); }
  platform::MemoryComPort& peer() { return line_.peer(); }

  test::ManualClock clock_;
  platform::MemoryLine line_;
};

TEST_F(MemoryLineTest, OutputDrainsAtTheLineSpeed) {
  host().writeText(std::string(480, 'a'));
  EXPECT_EQ(host().outQueued(), 480u);
  clock_.AdvanceMs(500);
  EXPECT_EQ(host().outQueued(), 360u);
  EXPECT_EQ(peer().peek().size(), 120u);
  clock_.AdvanceMs(1);  // a third of a byte's time
  EXPECT_EQ(host().outQueued(), 360u);
  clock_.AdvanceMs(1500);
  EXPECT_EQ(host().outQueued(), 0u);
  EXPECT_EQ(peer().peek(), std::string(480, 'a'));

  // An idle line saves up no time: the next byte still takes its own 4 ms (and a bit).
  clock_.AdvanceMs(10000);
  host().writeText("z");
  EXPECT_EQ(host().outQueued(), 1u);
  clock_.AdvanceMs(5);
  EXPECT_EQ(host().outQueued(), 0u);
}

TEST_F(MemoryLineTest, StallHoldsTheOutputThenItResumes) {
  host().stall(1000);
  host().writeText(std::string(24, 'b'));
  clock_.AdvanceMs(999);
  EXPECT_EQ(host().outQueued(), 24u);
  clock_.AdvanceMs(1 + 100);  // the stall ends; 100 ms carries 24 bytes
  EXPECT_EQ(host().outQueued(), 0u);
  EXPECT_EQ(peer().peek(), std::string(24, 'b'));
}

TEST_F(MemoryLineTest, FaultsHitTheNamedByte) {
  struct Case {
    const char* name;
    std::function<void(platform::MemoryComPort&)> inject;
    std::string expect;
  } cases[] = {
      {"flip", [](auto& p) { p.flipAt(2, 0x20); }, "abCde"},
      {"drop", [](auto& p) { p.dropAt(0); }, "bcde"},
      {"duplicate", [](auto& p) { p.duplicateAt(4); }, "abcdee"},
      {"two faults",
       [](auto& p) {
         p.dropAt(1);
         p.flipAt(3, 0x01);
       },
       "acee"},
  };
  for (const Case& c : cases) {
    test::ManualClock clock;
    platform::MemoryLine line(clock, 0);
    line.host().open(1, 0);
    line.peer().open(1, 0);
    c.inject(line.host());
    line.host().writeText("abcde");
    EXPECT_EQ(test::ReadAvailable(line.peer()), c.expect) << c.name;
    EXPECT_EQ(line.host().sentOnWire(), 5u) << c.name;
    // Faults are spent: the next bytes pass clean.
    line.host().writeText("abcde");
    EXPECT_EQ(test::ReadAvailable(line.peer()), "abcde") << c.name;
  }
}

TEST_F(MemoryLineTest, ReadsComeInChunksOfTheSetSize) {
  line_.setBps(0);
  peer().writeText("0123456789");
  host().setReadChunk(4);
  uint8_t buf[16];
  EXPECT_EQ(host().read(buf, sizeof buf), 4u);
  EXPECT_EQ(host().read(buf, sizeof buf), 4u);
  EXPECT_EQ(host().read(buf, sizeof buf), 2u);
  EXPECT_EQ(host().read(buf, sizeof buf), 0u);
}

TEST_F(MemoryLineTest, AScriptedPeerPlaysTheModem) {
  line_.setCarrier(false);
  std::string typed;
  line_.setPeerScript([&](platform::MemoryComPort& modem) {
    typed += test::ReadAvailable(modem);
    if (typed.find("ATA\r") != std::string::npos) {
      typed.clear();
      modem.writeText("\r\nCONNECT 2400\r\n");
      line_.setCarrier(true);
    }
  });
  host().writeText("ATA\r");
  EXPECT_FALSE(host().carrier());  // the command is still on the wire
  clock_.AdvanceMs(20);
  EXPECT_TRUE(host().carrier());
  clock_.AdvanceMs(100);
  EXPECT_EQ(test::ReadAvailable(host()), "\r\nCONNECT 2400\r\n");
}

TEST_F(MemoryLineTest, OpenCanBeMadeToFailAndCloseDropsTheCall) {
  host().close();
  EXPECT_FALSE(line_.carrierUp());
  host().setOpenFails(true);
  EXPECT_FALSE(host().open(1, 2400));
  host().setOpenFails(false);
  EXPECT_TRUE(host().open(1, 2400));
  EXPECT_EQ(host().childFd(), -1);
}

}  // namespace
}  // namespace tess
