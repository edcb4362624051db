// The control socket of the node manager: a Unix stream socket, one request line per connection.
#include "tools/vlman_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/manager_channel.h"

namespace tess::vlman {
namespace {

constexpr std::string_view kPrefix = "vlman-";
constexpr uint64_t kRequestWaitMs = 3000;  // for a client to send its line

// FNV-1a, 64 bits: names the home's socket; any two homes of one user differ in practice.
uint64_t HomeHash(std::string_view home) {
  uint64_t h = 14695981039346656037ull;
  for (char c : home) {
    // The cast keeps bytes of 0x80 and above from being sign-extended, which would flip the upper
    // bits of the hash and make the name depend on whether char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

bool Address(const std::string& path, sockaddr_un* a) {
  // The path must be shorter than sun_path, because the zeroed byte after it is its terminator.
  // With the 108 bytes Linux gives, 107 characters is the longest that passes.
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

// Deadlines are kept on the monotonic clock, so setting the wall clock neither cuts a wait short
// nor stretches it.
uint64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

std::string ControlSocketPath(const std::string& home) {
  const std::string dir = platform::ManagerRuntimeDir();
  if (dir.empty()) return {};
  // The same home reached through a symbolic link is the same home.
  std::error_code ec;
  // If resolving fails, the spelling as given is hashed, so server and callers then meet only when
  // they write the home alike.
  std::string real = std::filesystem::weakly_canonical(home, ec).string();
  if (ec || real.empty()) real = home;
  char name[32];
  std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(HomeHash(real)));
  std::string path = dir + "/" + std::string(kPrefix) + name;
  sockaddr_un a{};
  // A path too long for a socket address comes back empty, the same result as having no runtime
  // directory.
  return Address(path, &a) ? path : std::string();
}

std::vector<RunningManager> RunningManagers() {
  std::vector<RunningManager> out;
  const std::string dir = platform::ManagerRuntimeDir();
  if (dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> paths;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.starts_with(kPrefix)) paths.push_back(dir + "/" + name);
  }
  ::closedir(d);
  // Each candidate is asked for its home, since the hash in the name cannot be turned back into a
  // path. A silent one costs up to 2 seconds.
  for (const std::string& p : paths) {
    const ControlReply r = CallControl(p, "home", 2000);
    std::string home = r.text;
    while (!home.empty() && home.back() == '\n') home.pop_back();
    if (r.reached && r.ok) out.push_back({home, p});
  }
  return out;
}

// Sends one line and reads until the server closes. In the result, reached tells whether somebody
// was there and ok whether the request succeeded.
ControlReply CallControl(const std::string& path, std::string_view request, int timeout_ms) {
  ControlReply reply;
  sockaddr_un a{};
  if (!Address(path, &a)) return reply;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return reply;  // nobody there (or a socket a dead manager left)
  }
  const std::string line = std::string(request) + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return reply;
  }
  std::string got;
  // One deadline covers the whole reply, so an answer that trickles in cannot extend the wait.
  const uint64_t until = NowMs() + static_cast<uint64_t>(timeout_ms);
  bool ended = false;
  for (;;) {
    const uint64_t now = NowMs();
    if (now >= until) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(until - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reply carries no length: end of stream is what marks it complete, so a timeout or read
      // error leaves it unfinished.
      ended = n == 0;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t nl = got.find('\n');
  if (!ended || nl == std::string::npos) {
    reply.reached = !got.empty() || ended;
    reply.text =
        ended ? "the manager closed the connection without an answer"
              : "no answer from the manager within " + std::to_string(timeout_ms / 1000) + " s";
    return reply;
  }
  reply.reached = true;
  // For "ok\n/srv/a\n" nl is 2, the first line equals "ok" and the text is "/srv/a\n". Any other
  // first line means failure, with the rest as its reason.
  reply.ok = got.compare(0, nl, "ok") == 0;
  reply.text = got.substr(nl + 1);
  return reply;
}

std::unique_ptr<ControlServer> ControlServer::Bind(const std::string& path, std::string* error) {
  sockaddr_un a{};
  if (!Address(path, &a)) {
    if (error) *error = "no private runtime directory for the control socket";
    return nullptr;
  }
  struct stat st {};
  // The caller must already hold the home's lock, because the unlink would also take the name from
  // a live server. lstat does not follow a symbolic link, so a link or plain file here is refused,
  // not removed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) {
      if (error) *error = "cannot replace " + path;
      return nullptr;
    }
  }
  // The listening socket is nonblocking so that the accept loop in Service ends once no connection
  // is waiting.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("cannot open the control socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    if (error) *error = "cannot open the control socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  ::chmod(path.c_str(), 0600);
  return std::unique_ptr<ControlServer>(new ControlServer(fd, path));
}

ControlServer::~ControlServer() {
  for (Client& c : clients_) ::close(c.fd);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ControlServer::AddPollFds(std::vector<pollfd>* fds) const {
  fds->push_back({fd_, POLLIN, 0});
  for (const Client& c : clients_) {
    // Clients whose request is already taken are left out: a hangup or extra bytes from one would
    // make every poll return at once until its reply.
    if (!c.complete) fds->push_back({c.fd, POLLIN, 0});
  }
}

void ControlServer::Drop(std::size_t index) {
  ::close(clients_[index].fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Takes new connections, then reads from the unfinished ones. Every id returned needs a later
// Reply, or its client keeps a slot. Request deadlines are checked only here, so this must also
// run when poll reports nothing.
std::vector<ControlServer::Request> ControlServer::Service(uint64_t now_ms) {
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid() ||
        clients_.size() >= kMaxClients) {
      ::close(c);
      continue;
    }
    // Requests are known by id, not index, because Drop shifts the clients behind the one removed.
    clients_.push_back({next_id_++, c, {}, false, now_ms + kRequestWaitMs});
  }
  std::vector<Request> out;
  for (std::size_t i = 0; i < clients_.size();) {
    Client& c = clients_[i];
    if (c.complete) {
      ++i;
      continue;
    }
    bool closed = false;
    for (;;) {
      char buf[512];
      const ssize_t n = ::read(c.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed = n == 0;
        break;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      // Stops a client that never sends a newline from growing the buffer without end; it may
      // overshoot by one read at most.
      if (c.in.size() > kMaxRequest) break;
    }
    const std::size_t nl = c.in.find('\n');
    // A whole line is accepted even if the peer has already closed its sending side or the
    // deadline has passed. Bytes after the newline are ignored.
    if (nl != std::string::npos && nl <= kMaxRequest) {
      std::string line = c.in.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      c.complete = true;
      out.push_back({c.id, std::move(line)});
      ++i;
    } else if (closed || c.in.size() > kMaxRequest || now_ms >= c.deadline_ms) {
      // The index stays put, as the next client has moved into this place.
      Drop(i);
    } else {
      ++i;
    }
  }
  return out;
}

void ControlServer::Reply(uint64_t id, bool ok, std::string_view text) {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].id != id) continue;
    const int fd = clients_[i].fd;
    // Replies are small; a client that does not read them within a second loses them.
    const int flags = ::fcntl(fd, F_GETFL);
    // The send timeout only matters in blocking mode; a nonblocking send would give up as soon as
    // the socket buffer is full.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string out = ok ? "ok\n" : "error\n";
    out += text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Closing is part of the answer, since CallControl waits for it.
    Drop(i);
    return;
  }
}

}  // namespace tess::vlman
