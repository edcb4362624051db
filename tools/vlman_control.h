// The manager's control socket: how `vlman status`, `vlman restart N` ... typed in another shell
// reach the vlman that runs for a home.
//
// A Unix stream socket in the manager channel's private runtime directory (0700, ours alone, see
// platform/manager_channel.h), named "vlman-" and 16 hexadecimal digits of a hash of the home's
// real path, so each home has its own. The manager also checks that a peer runs as its own
// user. A client connects, sends one request line and reads the reply until the manager closes
// the connection: a first line "ok" or "error", then the text. The manager may hold a reply until
// what was asked is done (a node stopped, restarted).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tess::vlman {

// The control socket of a home ("" when the runtime directory is refused or the path is too long).
std::string ControlSocketPath(const std::string& home);

// The vlmans that answer on a control socket of this user, with the home each manages.
struct RunningManager {
  std::string home;
  std::string path;
};
std::vector<RunningManager> RunningManagers();

struct ControlReply {
  bool reached = false;  // a manager answered at all
  bool ok = false;
  std::string text;
};
// Sends one request and waits up to timeout_ms for the whole reply.
ControlReply CallControl(const std::string& path, std::string_view request, int timeout_ms);

class ControlServer {
 public:
  // Binds the socket at path, replacing one a dead manager left (the caller holds the home's
  // lock, so no live manager owns it); nullptr with *error set when that fails.
  static std::unique_ptr<ControlServer> Bind(const std::string& path, std::string* error);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  ~ControlServer();  // closes every connection and removes the socket

  // The descriptors to wait on for reading: the listening socket and each connection's.
  void AddPollFds(std::vector<pollfd>* fds) const;

  struct Request {
    uint64_t id = 0;
    std::string line;
  };
  // Accepts waiting clients and reads what they sent; the requests now complete. A client that
  // sends nothing whole within a few seconds is dropped.
  std::vector<Request> Service(uint64_t now_ms);
  // Sends the reply to a request and closes its connection.
  void Reply(uint64_t id, bool ok, std::string_view text);

  static constexpr std::size_t kMaxRequest = 512;
  static constexpr std::size_t kMaxClients = 16;

 private:
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    std::string in;
    bool complete = false;  // the request was handed out, the reply is awaited
    uint64_t deadline_ms = 0;
  };
  ControlServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Drop(std::size_t index);

  int fd_;
  std::string path_;
  uint64_t next_id_ = 1;
  std::vector<Client> clients_;
};

}  // namespace tess::vlman
