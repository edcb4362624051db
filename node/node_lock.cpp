#include "node/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tess {

std::unique_ptr<NodeLock> NodeLock::Take(const std::string& home, uint16_t node, std::string* why) {
  const std::string path = home + "NODE" + std::to_string(node) + ".LCK";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (why) {
      *why = err == EWOULDBLOCK ? "node " + std::to_string(node) +
                                      " is already running (another process holds " + path + ")"
                                : "cannot lock " + path + ": " + std::strerror(err);
    }
    return nullptr;
  }
  return std::unique_ptr<NodeLock>(new NodeLock(fd));
}

NodeLock::~NodeLock() { ::close(fd_); }

}  // namespace tess
