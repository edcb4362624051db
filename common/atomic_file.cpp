/*
 * Writes a file under a temporary name and renames it into place, with plain whole-file read and
 * write helpers beside it. Open creates the temporary file, Write fills it and Commit moves it
 * over the target; Write and Commit open it themselves when needed. fd_ and temp_ record what
 * still has to be closed and removed, and Discard works from them alone. The first failure goes
 * through Fail, which cleans up and blocks later calls.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace tess {

namespace {

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A short write moves the view forward and the loop goes on. A write of 0 bytes counts as a
// failure, so the loop cannot spin.
bool WriteAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void SyncDir(const std::string& dir, int dir_fd) {
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    // The caller's descriptor stays open; only one opened below is closed here.
    return;
  }
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A fresh, unused name beside the target: the directory + ".~tmp." + 6 random characters.
int OpenUnique(int at, const std::string& dir, mode_t mode, std::string& path) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + ".~tmp.";
    // The -1 leaves out the terminating zero of kChars.
    for (int i = 0; i < 6; ++i) name += kChars[gen() % (sizeof kChars - 1)];
    const int fd = ::openat(at, name.c_str(), kNewFile, mode);
    if (fd >= 0) {
      path = std::move(name);
      return fd;
    }
    // Only a name already taken is worth another try.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

AtomicFile::AtomicFile(std::string target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail() {
  // errno is saved before Discard, whose close and unlink may change it. EIO stands in when no
  // errno was set.
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  Discard();
  return false;
}

int AtomicFile::At() const { return options_.dir_fd >= 0 ? options_.dir_fd : AT_FDCWD; }

bool AtomicFile::Open() {
  if (fd_ >= 0) return true;
  // A failed object stays failed; otherwise a later Write would start a new file holding only the
  // tail of the content.
  if (error_ != 0) return false;
  const std::string dir = DirOf(target_);
  std::string path;
  if (!options_.temp_name.empty()) {
    // Whatever stands at the known name (a stale file, a planted link) goes first; the new
    // file is then made there, and never opened over something else.
    path = dir + options_.temp_name;
    // The second attempt covers a file that appears at the name between the unlink and the open.
    for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
      ::unlinkat(At(), path.c_str(), 0);
      fd_ = ::openat(At(), path.c_str(), kNewFile, options_.mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  } else {
    fd_ = OpenUnique(At(), dir, options_.mode, path);
  }
  if (fd_ < 0) return Fail();  // nothing of ours to remove
  temp_ = std::move(path);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!Open()) return false;
  return WriteAllFd(fd_, bytes) || Fail();
}

bool AtomicFile::Commit() {
  if (!Open()) return false;
  if (options_.sync && ::fsync(fd_) != 0) return Fail();
  // fd_ is emptied before the close, so Discard cannot close the same number again if the close
  // fails.
  const int fd = std::exchange(fd_, -1);
  // A failing close (a deferred write error) fails the replacement too.
  if (::close(fd) != 0) return Fail();
  if (::renameat(At(), temp_.c_str(), At(), target_.c_str()) != 0) return Fail();
  // The name is free again, so Discard must not remove what someone else may create there.
  temp_.clear();
  if (options_.sync) SyncDir(DirOf(target_), options_.dir_fd);
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlinkat(At(), std::exchange(temp_, std::string()).c_str(), 0);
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
  // The close comes first in the test so that it also runs after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace tess
