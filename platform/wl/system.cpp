/*
 * Finds the program's path, holds the instance lock and draws random numbers. The lock lives as
 * long as its open descriptor, which the destructor closes.
 */
#include "platform/wl/system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/runtime_dir.h"

namespace tess::wl {

System::System() = default;

System::~System() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string System::OwnPath() const {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool System::TakeInstanceLock(const std::string& name) {
  if (lock_fd_ >= 0) return true;
  const std::string dir = platform::RuntimeDir();
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  const std::string path = dir + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // LOCK_NB makes a lock held elsewhere fail at once instead of blocking startup.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

uint32_t System::Random(uint32_t n) {
  // The distribution's bounds are inclusive, so n - 1 would wrap to the largest value for 0.
  if (n == 0) return 0;
  return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_);
}

}  // namespace tess::wl
