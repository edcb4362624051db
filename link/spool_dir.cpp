/*
 * Does the file work of a spool directory through one held descriptor, `fd_`, that Open or OpenAt
 * must fill first; while it is -1 the lookups report missing or empty and the changes report
 * false. Lookups take the state of a name without following a link, reads check the opened file
 * before taking its bytes, and writes go to a temporary file that gets its mode and group before
 * its content. SpoolAccess supplies those modes and applies them to descriptors, for files and new
 * directories alike.
 */
#include "link/spool_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"

namespace tess {

namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Subdirectories planted in a call directory are emptied this deep, no deeper.
constexpr int kMaxDepth = 8;

SpoolDirectory::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return SpoolDirectory::Kind::kFile;
  if (S_ISDIR(mode)) return SpoolDirectory::Kind::kDir;
  if (S_ISLNK(mode)) return SpoolDirectory::Kind::kLink;
  return SpoolDirectory::Kind::kOther;
}

// The names in the directory open as `fd`, without "." and "..".
std::vector<std::string> Names(int fd) {
  // The names are gathered in full before the caller acts on them, so RemoveAllIn never unlinks in
  // the middle of a readdir pass.
  std::vector<std::string> out;
  // closedir also closes the descriptor it was given; the copy keeps the caller's `fd` open.
  const int copy = ::dup(fd);
  if (copy < 0) return out;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return out;
  }
  ::rewinddir(d);  // the copy shares the position with `fd`
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Depth 0 is the directory itself. Subdirectories are opened from depths 0 to 7; one found at
// depth 8 is not entered and goes only if it is already empty.
bool RemoveAllIn(int fd, int depth) {
  bool all = true;
  for (const std::string& name : Names(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
    if (S_ISDIR(st.st_mode)) {
      const int sub = depth < kMaxDepth ? ::openat(fd, name.c_str(), kDirOpen | O_NOFOLLOW) : -1;
      if (sub >= 0) {
        // The result can be dropped: if anything stays inside, the unlinkat below fails on the
        // non-empty directory and clears `all`.
        RemoveAllIn(sub, depth + 1);
        ::close(sub);
      }
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) all = false;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      all = false;
    }
  }
  return all;
}

}  // namespace

bool SpoolAccess::Apply(int fd, bool dir) const {
  if (kind == Kind::kPeer) return true;
  bool ok = true;
  // A uid of -1 leaves the owner as it is, so only the group changes. A failure here does not skip
  // the fchmod, but the result is still false.
  if (kind == Kind::kGroup && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) ok = false;
  // After the group: a change of group may clear the set-group-id bit.
  if (::fchmod(fd, dir ? DirMode() : FileMode()) != 0) ok = false;
  return ok;
}

// The name lookup comes first, so a group whose name is all digits wins over the group of that
// number.
SpoolAccess SpoolAccess::ForGroup(std::string_view name, std::string* why) {
  const std::string want = String_Clean(name);
  if (want.empty()) return Private();
  std::vector<char> buf(16384);
  struct group g {};
  struct group* found = nullptr;
  ::getgrnam_r(want.c_str(), &g, buf.data(), buf.size(), &found);
  if (found) return {Kind::kGroup, found->gr_gid};
  // At most nine digits, so the value is 999999999 at the highest and fits a gid_t. A number is
  // taken as given, without a check that such a group exists.
  if (want.find_first_not_of("0123456789") == std::string::npos && want.size() < 10) {
    return {Kind::kGroup, static_cast<gid_t>(AToL(want))};
  }
  if (why) *why = "NETGROUP=" + want + ": no such group; the spool stays private to the node";
  return Private();
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
SpoolDirectory::SpoolDirectory(SpoolDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SpoolDirectory& SpoolDirectory::operator=(SpoolDirectory&& other) noexcept {
  // Without this test a self-move would close the directory and keep -1.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void SpoolDirectory::Close() {
  // `fd_` becomes -1 before the close, which makes a second Close, or the destructor after it, do
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// An empty path stands for the current directory. The directory held before is closed first, so
// after a failure the object holds none.
bool SpoolDirectory::Open(const std::string& path, bool follow) {
  Close();
  fd_ = ::open(path.empty() ? "." : path.c_str(), kDirOpen | (follow ? 0 : O_NOFOLLOW));
  return fd_ >= 0;
}

// `parent` must be another object: Close runs first, so an object passed as its own parent is
// found closed and the call returns false.
bool SpoolDirectory::OpenAt(const SpoolDirectory& parent, std::string_view name) {
  Close();
  if (!parent.IsOpen()) return false;
  fd_ = ::openat(parent.fd_, std::string(name).c_str(), kDirOpen | O_NOFOLLOW);
  return fd_ >= 0;
}

SpoolDirectory::Entry SpoolDirectory::Self() const {
  Entry e;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return e;
  e.kind = KindOf(st.st_mode);
  e.size = st.st_size;
  e.uid = st.st_uid;
  return e;
}

// kMissing is the answer for every failed fstatat, not just for an absent name.
SpoolDirectory::Entry SpoolDirectory::Look(std::string_view name) const {
  Entry e;
  struct stat st {};
  if (fd_ < 0 || name.empty() ||
      ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return e;
  }
  e.kind = KindOf(st.st_mode);
  e.size = st.st_size;
  e.uid = st.st_uid;
  return e;
}

std::string SpoolDirectory::Find(std::string_view name) const {
  if (fd_ < 0 || name.empty()) return {};
  if (Look(name).kind != Kind::kMissing) return std::string(name);
  const std::string want = String_UpCase(name);
  // Among several names that differ only in case, the first in directory order is returned, and
  // that order is not sorted.
  for (const std::string& n : Names(fd_)) {
    if (String_UpCase(n) == want) return n;
  }
  return {};
}

// `out` holds data only with kOk; with any other result it is empty.
SpoolDirectory::ReadResult SpoolDirectory::ReadFile(std::string_view name, std::size_t limit,
                                                    std::string& out, int64_t* size) const {
  out.clear();
  if (size) *size = 0;
  if (fd_ < 0 || name.empty()) return ReadResult::kMissing;
  // No link is followed, and a FIFO planted under the name cannot hold the open.
  const int fd = ::openat(fd_, std::string(name).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and a socket fails with ENXIO: something
    // stands at the name, but no regular file.
    return errno == ELOOP || errno == ENXIO ? ReadResult::kNotFile : ReadResult::kError;
  }
  struct stat st {};
  ReadResult result = ReadResult::kOk;
  if (::fstat(fd, &st) != 0) {
    result = ReadResult::kError;
  } else if (!S_ISREG(st.st_mode)) {
    result = ReadResult::kNotFile;
  } else if (st.st_size <= 0) {
    result = ReadResult::kEmpty;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    result = ReadResult::kTooBig;
  }
  if (size) *size = st.st_size;
  if (result == ReadResult::kOk) {
    // One byte more than the limit, so a file that grew since the check still shows.
    out.resize(limit + 1);
    std::size_t got = 0;
    // A read may return less than asked, so the loop runs to the end of the file or a full buffer.
    // With a limit of 100, a file of 80 bytes that has grown to 150 fills all 101 bytes and
    // becomes kTooBig; one grown to 95 is kOk with 95.
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = ReadResult::kError;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (result == ReadResult::kOk && got > limit) result = ReadResult::kTooBig;
    if (size && got > static_cast<uint64_t>(st.st_size)) *size = static_cast<int64_t>(got);
    out.resize(result == ReadResult::kOk ? got : 0);
  }
  ::close(fd);
  return result;
}

bool SpoolDirectory::WriteFile(std::string_view name, std::string_view content,
                               const SpoolAccess& access, std::string_view temp_name,
                               int* error) const {
  if (error) *error = 0;
  if (fd_ < 0) {
    if (error) *error = EBADF;
    return false;
  }
  AtomicFile::Options options;
  options.sync = false;  // spool files live only as long as the call
  options.temp_name = std::string(temp_name);
  options.mode = access.FileMode();
  options.dir_fd = fd_;
  AtomicFile file{std::string(name), options};
  // The chain stops at the first failure, so content is not written under a wrong mode or group,
  // and Commit puts only a complete file at `name`.
  const bool ok =
      file.Open() && access.Apply(file.Fd(), false) && file.Write(content) && file.Commit();
  // A failed Apply is not the file's own error and shows only in errno; EIO keeps a failure from
  // being reported as 0.
  if (!ok && error) *error = file.Error() != 0 ? file.Error() : (errno != 0 ? errno : EIO);
  return ok;
}

bool SpoolDirectory::Remove(std::string_view name) const {
  if (fd_ < 0 || name.empty()) return false;
  const std::string n(name);
  return ::unlinkat(fd_, n.c_str(), 0) == 0 || ::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) == 0;
}

bool SpoolDirectory::RemoveAll() const { return fd_ >= 0 && RemoveAllIn(fd_, 0); }

// Fails when the name exists already. If only the last step fails, the new directory stays
// although the result is false.
bool SpoolDirectory::MakeDir(std::string_view name, const SpoolAccess& access) const {
  if (fd_ < 0) return false;
  const std::string n(name);
  // The mask drops the set-group-id bit, 02770 becoming 0770, and the umask may take more; Apply
  // then sets the full mode and the group on the opened directory.
  if (::mkdirat(fd_, n.c_str(), access.DirMode() & 0777) != 0) return false;
  SpoolDirectory made;
  if (!made.OpenAt(*this, n)) return false;
  return access.Apply(made.fd_, true);
}

std::string SpoolDirectory::MoveAside(std::string_view name, std::string_view stamp) const {
  if (fd_ < 0 || name.empty()) return {};
  const std::string base = "ASIDE." + std::string(name) + "." + std::string(stamp);
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so an entry set
    // aside earlier is not overwritten. Only EEXIST leads to the next suffix, up to "-99".
    if (::renameat2(fd_, std::string(name).c_str(), fd_, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace tess
