/*
 * Runs a TCP connection as a serial-style port without a thread of its own. The reads, writes and
 * status queries call service(), which finishes a pending connect, sends from out_ and collects
 * arrivals into in_, so the line moves only when its owner calls in. open() leads to Connecting or
 * Up, drop() turns either into Gone, and close() returns to Closed. While the port is lent,
 * service() leaves the socket to the borrower.
 */
#include "platform/com_tcp_client.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tess::platform {

namespace {

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

TcpClientComPort::TcpClientComPort(std::string host, int port)
    : host_(std::move(host)), port_(port) {}

TcpClientComPort::~TcpClientComPort() { drop(); }

bool TcpClientComPort::open(int, long) {
  if (state_ == State::Up || state_ == State::Connecting) return true;
  drop();
  failed_ = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  const std::string where = "cannot call " + host_ + ":" + service + ": ";
  if (port_ <= 0 || port_ > 65535) {
    failed_ = true;
    return OpenFailed(where + "not a port number");
  }
  if (const int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); rc != 0) {
    failed_ = true;
    return OpenFailed(where + gai_strerror(rc));
  }
  int err = 0;
  // The search ends at the first address whose connect succeeds or is under way. A refusal that
  // arrives later is found by service() and reported through failed_.
  for (addrinfo* ai = found; ai != nullptr && sock_ < 0; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      sock_ = fd;
      state_ = State::Up;
    } else if (errno == EINPROGRESS) {
      sock_ = fd;
      state_ = State::Connecting;
    } else {
      err = errno;
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (sock_ < 0) {
    failed_ = true;
    return OpenFailed(where + std::strerror(err != 0 ? err : ECONNREFUSED));
  }
  const int one = 1;
  setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return OpenSucceeded();
}

// in_ is kept, so read() can still deliver what arrived before the line went down. A port that is
// Closed stays Closed rather than becoming Gone.
void TcpClientComPort::drop() {
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
  out_.clear();
  if (state_ != State::Closed) state_ = State::Gone;
}

void TcpClientComPort::close() {
  drop();
  in_.clear();
  state_ = State::Closed;
}

void TcpClientComPort::service() {
  if (sock_ < 0 || lent_) return;
  if (state_ == State::Connecting) {
    pollfd p{sock_, POLLOUT, 0};
    // The zero timeout makes this a glance: 0 means the connect is still pending.
    if (::poll(&p, 1, 0) <= 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    // A finished connect wakes the poll whether it worked or not; SO_ERROR tells which.
    if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      failed_ = true;
      drop();
      return;
    }
    state_ = State::Up;
  }
  while (!out_.empty()) {
    // send() may take only part: with 5000 bytes queued and 3000 taken, 2000 stay for the next
    // round. Without MSG_NOSIGNAL, a closed connection would raise SIGPIPE, which by default ends
    // the process.
    const ssize_t w = ::send(sock_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      out_.consume(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    failed_ = true;
    drop();
    return;
  }
  uint8_t buf[16384];
  for (;;) {
    const ssize_t got = ::recv(sock_, buf, sizeof buf, 0);
    if (got > 0) {
      in_.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the far end closed; it passes both tests and reaches drop(), as does an
    // error such as ECONNRESET.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    drop();  // the far end hung up; what it sent before stays readable
    return;
  }
}

std::size_t TcpClientComPort::read(uint8_t* buf, std::size_t room) {
  service();
  return in_.take(buf, room);
}

void TcpClientComPort::write(const uint8_t* p, std::size_t n) {
  if (n == 0) return;
  if (state_ != State::Up && state_ != State::Connecting) return;  // nobody to receive it
  // Bytes written while still Connecting wait here until service() finds the connection up.
  out_.append(p, n);
  service();
}

std::size_t TcpClientComPort::outQueued() {
  service();
  std::size_t queued = out_.size();
  int kernel = 0;
  // For TCP the kernel's count includes bytes sent but not yet acknowledged, so 200 in out_ and
  // 1000 in the kernel give 1200.
  if (sock_ >= 0 && ::ioctl(sock_, SIOCOUTQ, &kernel) == 0 && kernel > 0) {
    queued += static_cast<std::size_t>(kernel);
  }
  return queued;
}

bool TcpClientComPort::carrier() {
  service();
  return state_ == State::Up;
}

bool TcpClientComPort::failed() {
  service();
  return failed_;
}

bool TcpClientComPort::connecting() {
  service();
  return state_ == State::Connecting;
}

void TcpClientComPort::flush() {
  // Pulls in what has already arrived, so that it is discarded too.
  service();
  in_.clear();
  out_.clear();
}

void TcpClientComPort::dropDtr(int) { drop(); }

void TcpClientComPort::setLent(bool lent) {
  if (lent == lent_) return;
  lent_ = lent;
  // O_NONBLOCK belongs to the open file description, which a forked child shares, so the borrower
  // sees the mode set here.
  if (sock_ >= 0) SetBlocking(sock_, lent);
}

std::string TcpClientComPort::name() const { return "tcp:" + host_ + ":" + std::to_string(port_); }

}  // namespace tess::platform
