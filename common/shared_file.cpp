/*
 * Keeps one open descriptor per SharedFile and does all I/O at explicit offsets, so no file
 * position is shared between calls. Open yields the object or a status; ReadAt and WriteAt move
 * whole buffers, and AppendRecord builds on Size and WriteAt. FileLock acts on the same descriptor
 * and has to be taken before AppendRecord, because reading the size and writing the record are two
 * separate steps.
 */
#include "common/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"

namespace tess {

std::unique_ptr<SharedFile> SharedFile::Open(const std::string& path, bool create, Status* status) {
  // Tried without O_CREAT first, so that ENOENT alone leads to creation; a permission error, for
  // example, ends as kError.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // O_EXCL is not wanted: another node may create it at the same moment; no O_TRUNC ever.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    // With create set, ENOENT can still come from the second open, when a directory in the path is
    // absent.
    if (status) *status = errno == ENOENT ? Status::kMissing : Status::kError;
    return nullptr;
  }
  if (status) *status = Status::kOk;
  return std::unique_ptr<SharedFile>(new SharedFile(fd, path));
}

SharedFile::~SharedFile() { ::close(fd_); }

int64_t SharedFile::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool SharedFile::ReadAt(int64_t pos, void* buf, std::size_t n) const {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file. The start of buf may already be overwritten when this returns false.
    if (got <= 0) return false;
    p += got;
    pos += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SharedFile::WriteAt(int64_t pos, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    pos += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int64_t SharedFile::AppendRecord(const void* rec, std::size_t record_size) {
  const int64_t size = Size();
  if (size < 0 || record_size == 0) return -1;
  // The division drops a partial record at the end: 1100 bytes of 548-byte records give number 2,
  // written at 1096 over the 4 stray bytes.
  const int64_t number = size / static_cast<int64_t>(record_size);
  return WriteAt(number * static_cast<int64_t>(record_size), rec, record_size) ? number : -1;
}

bool SharedFile::Sync() { return ::fdatasync(fd_) == 0; }

FileLock::FileLock(int fd, bool exclusive) : fd_(fd) {
  // Zeroing matters: open file description locks require l_pid to be 0.
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so appended records are covered
  // too.
  fl.l_len = 0;
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
  held_ = rc == 0;
}

FileLock::~FileLock() {
  // Unlocking without holding would release a lock that another FileLock has on the same
  // descriptor.
  if (!held_) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool ReplaceFile(const std::string& path, std::string_view content) {
  return WriteFileAtomic(path, content);
}

}  // namespace tess
