#include "platform/com_tcp.h"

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

#include "platform/clock.h"

namespace tess::platform {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr int kSendBuffer = 32 * 1024;  // the kernel doubles it

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

std::string UpperAz(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

}  // namespace

// --- TcpListener ---------------------------------------------------------------------------

TcpListener::TcpListener(std::string host, int port) : host_(std::move(host)), port_(port) {}

TcpListener::~TcpListener() {
  for (const auto& [fd, since] : held_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// Whether a caller's socket has hung up, without taking any of its bytes.
bool SocketGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}
}  // namespace

void TcpListener::Hold(int fd, uint64_t now_ms) { held_.emplace_back(fd, now_ms); }

int TcpListener::Take() {
  while (!held_.empty()) {
    const int fd = held_.front().first;
    held_.pop_front();
    if (!SocketGone(fd)) return fd;
    ::close(fd);
  }
  return -1;
}

void TcpListener::DropStale(uint64_t now_ms, uint64_t grace_ms) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (now_ms - it->second >= grace_ms || SocketGone(it->first)) {
      ::shutdown(it->first, SHUT_RDWR);
      ::close(it->first);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TcpListener::listen() {
  if (fd_ >= 0) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  // The address as a person types it: an IPv6 host in brackets.
  const std::string where =
      (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + service;
  if (const int rc =
          getaddrinfo(host_.empty() ? nullptr : host_.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    error_ = "cannot listen on " + where + ": " + gai_strerror(rc);
    return false;
  }
  int err = 0;
  for (addrinfo* ai = found; ai != nullptr && fd_ < 0; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
      err = errno;
      ::close(fd);
      continue;
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    error_ = "cannot listen on " + where + ": " + std::strerror(err != 0 ? err : EADDRNOTAVAIL);
    return false;
  }
  error_.clear();
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    if (bound.ss_family == AF_INET) {
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
  }
  return true;
}

int TcpListener::accept() {
  if (fd_ < 0) return -1;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // A modem line carries single keystrokes and protocol acknowledgements: send them at once.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A kernel queue of tens of kilobytes, as a serial driver's: a flush then discards what the
  // caller has not been sent, and the queued count stays close to what the line holds back.
  const int sndbuf = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  return fd;
}

// --- TcpComPort ----------------------------------------------------------------------------

TcpComPort::TcpComPort(std::shared_ptr<TcpListener> listener, Clock& clock, ModemSettings modem)
    : listener_(std::move(listener)), clock_(clock), modem_(std::move(modem)) {}

TcpComPort::~TcpComPort() {
  hangUp();
  close();
}

bool TcpComPort::open(int, long bps) {
  close();
  if (!listener_) return OpenFailed("no TCP listener for the line");
  if (!listener_->listen()) return OpenFailed(listener_->error());
  open_ = true;
  dtr_ = true;
  bps_ = bps;
  if (state_ == State::Ringing) {
    next_ring_ms_ = clock_.MonotonicMs();  // a caller kept ringing while the line was closed
  } else {
    state_ = State::Idle;
  }
  return OpenSucceeded();
}

void TcpComPort::close() {
  // Releasing the line ends a call, but a caller who is still ringing goes on ringing (as on a
  // telephone line), so reopening the port at every call's end never turns the next caller away.
  if (state_ != State::Ringing) hangUp();
  open_ = false;
  dtr_ = false;
  lent_ = false;
  in_.clear();
  line_.clear();
}

std::string TcpComPort::name() const {
  if (!listener_) return "tcp:";
  return "tcp:" + listener_->host() + ":" + std::to_string(listener_->port());
}

std::string TcpComPort::connectText() const {
  return modem_.connect_text.empty() ? "CONNECT " + std::to_string(bps_) : modem_.connect_text;
}

void TcpComPort::reply(const std::string& text) { in_.append("\r\n" + text + "\r\n"); }

void TcpComPort::service() {
  if (!open_) return;
  const uint64_t now = clock_.MonotonicMs();
  if (!dtr_ && now >= dtr_raise_ms_) dtr_ = true;
  acceptCallers();
  switch (state_) {
    case State::Idle:
      break;
    case State::Ringing:
      // A caller who gives up before the answer leaves no call behind, so no "NO CARRIER".
      if (callerGone()) {
        hangUp();
      } else if (now >= next_ring_ms_) {
        reply("RING");
        next_ring_ms_ = now + modem_.ring_interval_ms;
      }
      break;
    case State::Online:
      sendQueued();
      if (state_ == State::Online && pluses_ == 3 && now - last_plus_ms_ >= modem_.guard_ms) {
        pluses_ = 0;
        state_ = State::OnlineCommand;
        reply("OK");
      }
      [[fallthrough]];
    case State::OnlineCommand:
      if (sock_ >= 0 && callerGone()) callerLeft();
      break;
  }
}

void TcpComPort::acceptCallers() {
  // With DTR low the modem is not answering; callers wait in the backlog.
  if (!dtr_) return;
  const uint64_t now = clock_.MonotonicMs();
  // One call at a time: whoever arrives meanwhile is held, in order, for the busy grace.
  for (int fd = listener_->accept(); fd >= 0; fd = listener_->accept()) listener_->Hold(fd, now);
  listener_->DropStale(now, modem_.busy_grace_ms);
  if (state_ != State::Idle) return;
  const int fd = listener_->Take();
  if (fd < 0) return;
  sock_ = fd;
  state_ = State::Ringing;
  next_ring_ms_ = now;
}

void TcpComPort::sendQueued() {
  if (lent_ || sock_ < 0) return;
  while (!out_.empty()) {
    const ssize_t n = ::send(sock_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.consume(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    callerLeft();
    return;
  }
}

// Whether the caller has hung up, looked at without taking any of the caller's bytes.
bool TcpComPort::callerGone() { return SocketGone(sock_); }

void TcpComPort::callerLeft() {
  const bool had_call = state_ == State::Online || state_ == State::OnlineCommand;
  // What the caller sent before leaving is still the host's to read, unless a child owns it.
  if (state_ == State::Online && !lent_) {
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }
  hangUp();
  if (had_call) reply("NO CARRIER");
}

void TcpComPort::hangUp() {
  if (sock_ >= 0) {
    // shutdown reaches the socket itself, so a transfer child holding a copy sees the end too.
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
    sock_ = -1;
  }
  state_ = State::Idle;
  out_.clear();
  pluses_ = 0;
}

std::size_t TcpComPort::read(uint8_t* buf, std::size_t room) {
  service();
  std::size_t got = in_.take(buf, room);
  // Caller bytes stay in the kernel until asked for, so TCP flow control paces the caller the
  // way a full serial buffer would.
  while (got < room && state_ == State::Online && !lent_ && sock_ >= 0) {
    const ssize_t n = ::recv(sock_, buf + got, room - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    callerLeft();  // end of stream or a reset
    got += in_.take(buf + got, room - got);
    break;
  }
  return got;
}

void TcpComPort::write(const uint8_t* p, std::size_t n) {
  service();
  if (!open_ || n == 0) return;
  if (carrierWatch() && !(state_ == State::Online || state_ == State::OnlineCommand)) return;
  if (state_ != State::Online) {
    for (std::size_t i = 0; i < n; ++i) command(p[i]);
    return;
  }
  const uint64_t now = clock_.MonotonicMs();
  // Outside an escape, a run without a "+" only marks the time (what trackEscape makes of
  // each of its bytes); the "+"s and what follows them are tracked one by one.
  for (const uint8_t *q = p, *end = p + n; q < end; ++q) {
    if (pluses_ == 0) {
      const auto* plus =
          static_cast<const uint8_t*>(std::memchr(q, '+', static_cast<std::size_t>(end - q)));
      if (plus != q) last_out_ms_ = now;
      if (!plus) break;
      q = plus;
    }
    trackEscape(*q, now);
  }
  out_.append(p, n);
  sendQueued();
}

// "+++" counts as an escape only with guard-time silence before the first "+", the three
// close together, and (checked in service) silence after; any other byte cancels it.
void TcpComPort::trackEscape(uint8_t b, uint64_t now) {
  const bool quiet_before = now - last_out_ms_ >= modem_.guard_ms;
  if (b == '+' && pluses_ == 0 && quiet_before) {
    pluses_ = 1;
  } else if (b == '+' && pluses_ > 0 && pluses_ < 3 && now - last_plus_ms_ < modem_.guard_ms) {
    ++pluses_;
  } else {
    pluses_ = 0;
  }
  if (pluses_ > 0) last_plus_ms_ = now;
  last_out_ms_ = now;
}

void TcpComPort::command(uint8_t b) {
  if (!dtr_) return;
  if (b == '\r') {
    const std::string line = line_;
    line_.clear();
    execute(line);
  } else if (b == 8 || b == 127) {
    if (!line_.empty()) line_.pop_back();
  } else if (b != '\n' && line_.size() < kMaxCommandLine) {
    line_.push_back(static_cast<char>(b));
  }
}

void TcpComPort::execute(const std::string& text) {
  std::string cmd;
  for (char c : UpperAz(text)) {
    if (c != ' ') cmd.push_back(c);
  }
  // A modem ignores anything that does not start with the attention code.
  const std::size_t at = cmd.find("AT");
  if (at == std::string::npos) return;
  std::string result = "OK";
  std::size_t i = at + 2;
  auto digits = [&] {
    std::string d;
    while (i < cmd.size() && cmd[i] >= '0' && cmd[i] <= '9') d.push_back(cmd[i++]);
    return d;
  };
  while (i < cmd.size()) {
    const char c = cmd[i++];
    if (c == 'A') {  // answer: the rest of the line is not looked at
      if (state_ == State::Ringing) {
        state_ = State::Online;
        last_out_ms_ = clock_.MonotonicMs();
        pluses_ = 0;
        reply(connectText());
      } else {
        reply("NO CARRIER");
      }
      return;
    }
    if (c == 'O') {  // back online
      digits();
      if (state_ == State::OnlineCommand) {
        state_ = State::Online;
        last_out_ms_ = clock_.MonotonicMs();
        reply(connectText());
      } else {
        reply("NO CARRIER");
      }
      return;
    }
    if (c == 'D') {  // dialling out is not offered
      reply("NO CARRIER");
      return;
    }
    if (c == 'H' || c == 'Z') {
      const std::string d = digits();
      // A reset ends a call in progress, but a caller who is still ringing keeps ringing, as
      // on a telephone line: the init string must not turn away the next caller.
      if (c == 'Z' ? state_ != State::Ringing : (d.empty() || d == "0")) hangUp();
      continue;
    }
    if (c == 'S') {  // S-register read or write
      digits();
      if (i < cmd.size() && cmd[i] == '?') {
        ++i;
      } else if (i < cmd.size() && cmd[i] == '=') {
        ++i;
        digits();
      }
      continue;
    }
    if (c == '&' || c == '\\' || c == '%') {  // extended command: its letter and value
      if (i < cmd.size()) ++i;
      digits();
      continue;
    }
    digits();  // any other setting is accepted
  }
  reply(result);
}

std::size_t TcpComPort::outQueued() {
  service();
  std::size_t queued = out_.size();
  int kernel = 0;
  if (sock_ >= 0 && ::ioctl(sock_, SIOCOUTQ, &kernel) == 0 && kernel > 0) {
    queued += static_cast<std::size_t>(kernel);
  }
  return queued;
}

bool TcpComPort::carrier() {
  service();
  return open_ && (state_ == State::Online || state_ == State::OnlineCommand);
}

void TcpComPort::flush() {
  service();
  in_.clear();
  out_.clear();
  line_.clear();
  pluses_ = 0;
  // Input the kernel already holds is pending input too. Output it holds cannot be recalled.
  if (state_ == State::Online && !lent_ && sock_ >= 0) {
    uint8_t buf[4096];
    while (::recv(sock_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
}

void TcpComPort::dropDtr(int ms) {
  if (!open_) return;
  if (state_ != State::Ringing) hangUp();  // DTR ends a call; a ringing line rings on
  dtr_ = false;
  dtr_raise_ms_ = clock_.MonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
  line_.clear();
}

int TcpComPort::childFd() {
  service();
  return state_ == State::Online ? sock_ : -1;
}

void TcpComPort::setLent(bool lent) {
  if (lent == lent_) return;
  lent_ = lent;
  if (sock_ >= 0) SetBlocking(sock_, lent);
  if (!lent) service();
}

}  // namespace tess::platform
