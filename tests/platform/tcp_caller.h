// Test helpers for the TCP line: a caller (a plain loopback TCP client) and bounded waits.
// Every wait has a deadline; sockets are close-on-exec so transfer children never hold them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/com_port.h"

namespace tess::test {

// Calls pred until it holds or ms of real time have passed; true if it held.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Everything the port has for the host right now.
inline std::string ReadAvailable(platform::ComPort& port) {
  std::string got;
  uint8_t buf[4096];
  for (;;) {
    const std::size_t n = port.read(buf, sizeof buf);
    if (n == 0) return got;
    got.append(reinterpret_cast<const char*>(buf), n);
  }
}

// Reads the host side into *seen until it contains needle; false at the deadline.
inline bool HostWaitFor(platform::ComPort& port, std::string* seen, std::string_view needle,
                        int ms = 3000) {
  return WaitUntil(
      [&] {
        *seen += ReadAvailable(port);
        return seen->find(needle) != std::string::npos;
      },
      ms);
}

// The port number a "tcp:HOST:PORT" line name carries.
inline int PortOf(const platform::ComPort& port) {
  std::string host;
  int n = 0;
  platform::ParseTcpLine(port.name(), &host, &n);
  return n;
}

class TcpCaller {
 public:
  TcpCaller() = default;
  ~TcpCaller() { hangUp(); }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  // Connects to 127.0.0.1:port; rcvbuf > 0 limits the receive window so output backs up.
  bool dial(int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  int fd() const { return fd_; }

  void send(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // What has arrived, without waiting; notes the end of the stream.
  std::string take() {
    std::string got;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended_ = true;
      }
      return got;
    }
  }
  // Collects into received() until it holds size bytes.
  bool receive(std::size_t size, int ms = 3000) {
    return WaitUntil(
        [&] {
          received_ += take();
          return received_.size() >= size;
        },
        ms);
  }
  bool waitFor(std::string_view needle, int ms = 3000) {
    return WaitUntil(
        [&] {
          received_ += take();
          return received_.find(needle) != std::string::npos;
        },
        ms);
  }
  // True once the line has been closed from the far side.
  bool waitEnded(int ms = 3000) {
    return WaitUntil(
        [&] {
          received_ += take();
          return ended_;
        },
        ms);
  }
  std::string& received() { return received_; }
  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
};

}  // namespace tess::test
