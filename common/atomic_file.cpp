#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace tess {

namespace {

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::AtomicFile(std::string target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  Discard();
  return false;
}

bool AtomicFile::Open() {
  if (fd_ >= 0) return true;
  if (error_ != 0) return false;
  const std::string dir = DirOf(target_);
  if (!options_.temp_name.empty()) {
    temp_ = dir + options_.temp_name;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options_.mode);
  } else {
    temp_ = dir + ".~tmp.XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, options_.mode & ~mask);
    }
  }
  if (fd_ < 0) {
    temp_.clear();  // nothing of ours to remove
    return Fail();
  }
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!Open()) return false;
  return WriteAllFd(fd_, bytes) || Fail();
}

bool AtomicFile::Commit() {
  if (!Open()) return false;
  if (options_.sync && ::fsync(fd_) != 0) return Fail();
  const int fd = std::exchange(fd_, -1);
  // A failing close (a deferred write error) fails the replacement too.
  if (::close(fd) != 0) return Fail();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail();
  temp_.clear();
  if (options_.sync) SyncDir(DirOf(target_));
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

bool WriteFileAtomic(const std::string& path, std::string_view content,
                     AtomicFile::Options options) {
  AtomicFile file(path, std::move(options));
  return file.Write(content) && file.Commit();
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool WriteWholeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = WriteAllFd(fd, content);
  return ::close(fd) == 0 && ok;
}

}  // namespace tess
