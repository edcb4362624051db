// DirWatch on inotify.
#include "platform/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tess::platform {

bool DirWatch::Start(int dir_fd) {
  Stop();
  if (dir_fd < 0) return false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // The directory through the descriptor held open, not through its name.
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd);
  // Closing and renaming are watched, not creation, so a file still being written raises no event.
  // IN_ONLYDIR refuses anything but a directory.
  if (::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    Stop();
    return false;
  }
  return true;
}

void DirWatch::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Unread events keep the descriptor readable, so a poll loop that skipped this would wake again at
// once.
bool DirWatch::Drain() {
  if (fd_ < 0) return false;
  bool any = false;
  // Room for at least one event with the longest file name; read() fails when the next event does
  // not fit.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;  // EAGAIN: empty
  }
}

}  // namespace tess::platform
