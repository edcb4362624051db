#include "node/node_lock.h"

#include <fcntl.h>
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
  // An open file description lock, as every lock of the home: over a shared home (NFS v4) it is
  // a byte-range lock the server holds, so a node started on a second machine is refused too.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    ::close(fd);
    if (why) {
      *why = err == EAGAIN || err == EACCES
                 ? "node " + std::to_string(node) + " is already running (another process holds " +
                       path + ")"
                 : "cannot lock " + path + ": " + std::strerror(err);
    }
    return nullptr;
  }
  return std::unique_ptr<NodeLock>(new NodeLock(fd));
}

NodeLock::~NodeLock() { ::close(fd_); }

}  // namespace tess
