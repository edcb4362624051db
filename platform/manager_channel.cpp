// The manager channel over Unix datagram sockets in a private runtime directory.
#include "platform/manager_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/le.h"
#include "platform/report_code.h"
#include "platform/runtime_dir.h"

namespace tess::platform {
namespace {

std::string HexName(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(id));
  return buf;
}

bool FitsSocket(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// The directory is ours alone: a real directory (not a link), owned by us, mode 0700 or less.
// Takes the id's lock file; -1 when another live channel holds it. The check that the path
// still names the locked file guards against a holder that unlinked it while we waited.
int TakeIdLock(const std::string& lock_path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Removes the socket and lock pairs that no live channel holds (a killed process leaves both
// behind). A lock is taken, exactly as a channel takes it, before anything under its name goes.
std::size_t ReclaimStaleIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> locks;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    constexpr std::string_view kLock = ".lock";
    if (name.size() > kLock.size() &&
        name.compare(name.size() - kLock.size(), kLock.size(), kLock) == 0) {
      locks.push_back(name.substr(0, name.size() - kLock.size()));
    }
  }
  ::closedir(d);
  std::size_t removed = 0;
  for (const std::string& base : locks) {
    const std::string path = dir + "/" + base;
    const int fd = TakeIdLock(path + ".lock");
    if (fd < 0) continue;  // a live channel
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    ::unlink((path + ".lock").c_str());
    ::close(fd);
    ++removed;
  }
  return removed;
}

}  // namespace

std::size_t ReclaimStaleChannels() {
  const std::string dir = ManagerRuntimeDir();
  return dir.empty() ? 0 : ReclaimStaleIn(dir);
}

std::string ManagerRuntimeDir() { return RuntimeDir(); }

std::string ManagerSocketPath(uint32_t id) {
  const std::string dir = ManagerRuntimeDir();
  if (dir.empty()) return {};
  std::string path = dir + "/" + HexName(id);
  return FitsSocket(path) ? path : std::string();
}

ManagerChannel::ManagerChannel(uint32_t id, int fd, int lock_fd, std::string dir, std::string path)
    : id_(id), fd_(fd), lock_fd_(lock_fd), dir_(std::move(dir)), path_(std::move(path)) {}

ManagerChannel::~ManagerChannel() {
  if (out_fd_ >= 0) ::close(out_fd_);
  ::close(fd_);
  ::unlink(path_.c_str());
  // The lock goes last, so a new holder never meets our socket; see TakeIdLock for why the
  // lock file may be removed while held.
  ::unlink((path_ + ".lock").c_str());
  ::close(lock_fd_);
}

std::unique_ptr<ManagerChannel> ManagerChannel::BindIn(const std::string& dir, uint32_t id) {
  const std::string path = dir + "/" + HexName(id);
  if (!FitsSocket(path + ".lock")) return nullptr;
  const int lock_fd = TakeIdLock(path + ".lock");
  if (lock_fd < 0) return nullptr;
  // Holding the lock, any socket file under this name is one a dead process left behind.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) {
      ::close(lock_fd);
      return nullptr;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(lock_fd);
    return nullptr;
  }
  const sockaddr_un a = SocketAddress(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    ::unlink((path + ".lock").c_str());
    ::close(lock_fd);
    return nullptr;
  }
  return std::unique_ptr<ManagerChannel>(new ManagerChannel(id, fd, lock_fd, dir, path));
}

std::unique_ptr<ManagerChannel> ManagerChannel::Bind(uint32_t own_id) {
  const std::string dir = ManagerRuntimeDir();
  if (dir.empty()) return nullptr;
  ReclaimStaleIn(dir);  // what killed nodes and managers left behind
  return BindIn(dir, own_id);
}

std::unique_ptr<ManagerChannel> ManagerChannel::BindFree(uint32_t* id) {
  const std::string dir = ManagerRuntimeDir();
  if (dir.empty()) return nullptr;
  ReclaimStaleIn(dir);  // what killed nodes left behind
  // Start somewhere different for every process, so that nodes starting together rarely try
  // the same ids.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto seed =
      static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(ts.tv_nsec);
  const uint32_t start = seed % 0xFFFFu;
  for (uint32_t i = 0; i < 0xFFFFu; ++i) {
    const uint32_t candidate = (start + i) % 0xFFFFu + 1;
    if (auto ch = BindIn(dir, candidate)) {
      if (id) *id = candidate;
      return ch;
    }
  }
  return nullptr;
}

bool ManagerChannel::ConnectTo(uint32_t peer_id) {
  if (peer_id != out_peer_) {
    out_peer_ = peer_id;
    out_connected_ = false;
    next_connect_ms_.reset();
  }
  if (out_connected_) return true;
  const uint64_t now = clock_->MonotonicMs();
  if (next_connect_ms_ && now < *next_connect_ms_) return false;  // nobody there a moment ago
  next_connect_ms_ = now + kReconnectMs;
  const std::string path = dir_ + "/" + HexName(peer_id);
  if (!FitsSocket(path)) return false;
  if (out_fd_ < 0) {
    out_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (out_fd_ < 0) return false;
  }
  const sockaddr_un a = SocketAddress(path);
  for (;;) {
    if (::connect(out_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      out_connected_ = true;
      return true;
    }
    if (errno != EINTR) return false;  // no socket there, or nobody holds it
  }
}

int ManagerChannel::SendBytes(uint32_t peer_id, const std::string& bytes) {
  // A second round when the connected peer has gone: a new one may hold its name already.
  for (int round = 0; round < 2; ++round) {
    if (!ConnectTo(peer_id)) return -1;
    int err = 0;
    for (;;) {
      const ssize_t n = ::send(out_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n) == bytes.size() ? 1 : -1;
      err = errno;
      if (err != EINTR) break;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) return 0;
    // The peer has gone (ECONNREFUSED) or the socket broke: a fresh one connects next time.
    ::close(out_fd_);
    out_fd_ = -1;
    out_connected_ = false;
  }
  return -1;
}

bool ManagerChannel::SendTo(uint32_t peer_id, const ManagerMessage& m) {
  return SendBytes(peer_id, EncodeManagerMessage(m)) == 1;
}

[[gnu::hot]] void ManagerChannel::Flush() {
  while (!pending_.empty()) {
    const int r = SendBytes(pending_.front().first, pending_.front().second);
    if (r == 0) break;  // still full: keep the order
    pending_.pop_front();
  }
}

[[gnu::hot]] void ManagerChannel::SendInOrder(uint32_t peer_id, const ManagerMessage& m) {
  Flush();
  if (space_beats_ && m.code == Wire(ReportCode::kBeat)) {
    const uint64_t now = clock_->MonotonicMs();
    if (last_beat_ms_ && now >= *last_beat_ms_ && now - *last_beat_ms_ < kBeatSpacingMs) return;
    last_beat_ms_ = now;
  }
  std::string bytes = EncodeManagerMessage(m);
  if (pending_.empty()) {
    const int r = SendBytes(peer_id, bytes);
    if (r != 0) return;  // sent, or nobody to send to
  }
  if (pending_.size() < kPendingMax) pending_.emplace_back(peer_id, std::move(bytes));
}

std::optional<ManagerMessage> ManagerChannel::Receive() {
  char buf[kManagerDatagramSize + 64];
  // A bounded number of malformed datagrams are skipped per call, so a flood cannot hold the
  // caller here.
  for (int skipped = 0; skipped < 64;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(n);
    if (size <= sizeof buf) {
      if (auto m = DecodeManagerMessage(std::string_view(buf, size))) return m;
    }
    ++skipped;
  }
  return std::nullopt;
}

std::string EncodeManagerMessage(const ManagerMessage& m) {
  std::string out(kManagerDatagramSize, '\0');
  PutLe16(out, 0, m.code);
  PutLe16(out, 2, m.node);
  PutLe16(out, 4, m.code);
  const std::size_t len = std::min(m.text.size(), kManagerTextWidth);
  out.replace(6, len, m.text, 0, len);
  return out;
}

std::optional<ManagerMessage> DecodeManagerMessage(std::string_view datagram) {
  if (datagram.size() != kManagerDatagramSize) return std::nullopt;
  ManagerMessage m;
  m.code = GetLe16(datagram, 0);
  m.node = GetLe16(datagram, 2);
  if (GetLe16(datagram, 4) != m.code) return std::nullopt;
  const std::string_view text = datagram.substr(6);
  const std::size_t end = text.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  m.text = std::string(text.substr(0, end));
  return m;
}

}  // namespace tess::platform
