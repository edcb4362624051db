// The calling end of the TCP line against a plain loopback listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/com_tcp_client.h"

namespace tess {
namespace {

// The predicate is tried every 2 ms on the calling thread, so it may do work of its own, such as
// reading from a socket. The last call after the deadline catches a condition that came true
// during the final sleep.
bool Within(const std::function<bool()>& pred, int ms = 3000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

class Listener {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one, so
  // tests running side by side do not collide. The port comes back in network byte order and is
  // turned round before it is published.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer >= 0) ::close(peer);
    ::close(fd_);
  }
  bool Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return false;
    peer = ::accept(fd_, nullptr, nullptr);
    return peer >= 0;
  }
  // Waits for at least n bytes but may return more, since one recv takes up to 4096. A 3 second
  // silence or the end of the stream gives back what came so far, so callers check the size.
  std::string Read(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      char buf[4096];
      const ssize_t got = ::recv(peer, buf, sizeof buf, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  int port = 0;
  int peer = -1;

 private:
  int fd_ = -1;
};

std::string ReadAll(platform::ComPort& port, std::size_t n) {
  std::string out;
  Within([&] {
    uint8_t buf[256];
    const std::size_t got = port.read(buf, sizeof buf);
    out.append(reinterpret_cast<const char*>(buf), got);
    return out.size() >= n;
  });
  return out;
}

TEST(TcpClientComPortTest, CarrierIsTheConnectionAndBytesPassBothWays) {
  Listener l;
  platform::TcpClientComPort port("127.0.0.1", l.port);
  EXPECT_FALSE(port.carrier());
  ASSERT_TRUE(port.open(0, 0));
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(Within([&] { return port.carrier(); }));
  EXPECT_EQ(port.name(), "tcp:127.0.0.1:" + std::to_string(l.port));

  const std::string big(300000, 'x');  // more than the socket takes at once: queued, not lost
  port.writeText(big);
  std::string got;
  ASSERT_TRUE(Within(
      [&] {
        // The connection makes progress from calls on this thread, so sending and draining
        // alternate inside one predicate. Writing first and reading afterwards would leave the
        // rest of the 300000 bytes queued.
        port.outQueued();  // moves the queue on
        got += l.Read(1);
        return got.size() >= big.size();
      },
      5000));
  EXPECT_EQ(got, big);

  ::send(l.peer, "hello", 5, 0);
  EXPECT_EQ(ReadAll(port, 5), "hello");

  // The far end leaving drops carrier; what it sent before stays readable.
  ::send(l.peer, "bye", 3, 0);
  ::close(l.peer);
  // Marks the descriptor as gone, or the destructor would close the same number again and might
  // hit one opened since.
  l.peer = -1;
  ASSERT_TRUE(Within([&] { return !port.carrier(); }));
  EXPECT_EQ(ReadAll(port, 3), "bye");
  port.writeText("nobody");  // discarded, never blocks
  EXPECT_EQ(port.outQueued(), 0u);
}

TEST(TcpClientComPortTest, ARefusedConnectionFailsAndCloseHangsUp) {
  int free_port = 0;
  {
    Listener gone;
    // The listener is destroyed at the end of this block, which leaves a port number where nothing
    // listens.
    free_port = gone.port;
  }
  platform::TcpClientComPort refused("127.0.0.1", free_port);
  // The result is not checked here: the refusal is awaited through failed().
  refused.open(0, 0);
  ASSERT_TRUE(Within([&] { return refused.failed(); }));
  EXPECT_FALSE(refused.carrier());

  platform::TcpClientComPort bad("127.0.0.1", 0);
  EXPECT_FALSE(bad.open(0, 0));
  EXPECT_TRUE(bad.failed());

  Listener l;
  platform::TcpClientComPort port("127.0.0.1", l.port);
  ASSERT_TRUE(port.open(0, 0));
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(Within([&] { return port.carrier(); }));
  port.close();
  EXPECT_FALSE(port.carrier());
  char c;
  // A recv of 0 is the orderly end of the stream; -1 would be an error.
  EXPECT_EQ(::recv(l.peer, &c, 1, 0), 0);  // the listener sees the hang-up
}

}  // namespace
}  // namespace tess
