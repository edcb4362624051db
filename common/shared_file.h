// Files that several nodes share (the user base, the message and file bases, node status,
// folder files, call logs): opened read-write by every node, with fixed-layout records.
//
// Rules every caller keeps:
//   - an append or a read-modify-write holds an exclusive FileLock on the file (an open file
//     description lock, so a second descriptor in the same process neither drops nor shares
//     it); readers take none;
//   - a record number is floor(size / record size), taken under the lock;
//   - an open that fails is never followed by "create empty" over an existing file: Open says
//     whether the file is missing or could not be opened, and creates only a missing file;
//   - a whole-file rewrite goes to a temporary file in the same directory, renamed over the
//     target (ReplaceFile, through AtomicFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tess {

class SharedFile {
 public:
  enum class Status { kOk, kMissing, kError };

  // Opens read-write. With create, a missing file is created empty (never truncated).
  static std::unique_ptr<SharedFile> Open(const std::string& path, bool create, Status* status);
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  int64_t Size() const;  // -1 on error
  // Exactly n bytes at pos, or false (a short read is a failure, never a record of zeros).
  bool ReadAt(int64_t pos, void* buf, std::size_t n) const;
  // Exactly n bytes at pos in one pwrite (retried only for the part not written), or false.
  bool WriteAt(int64_t pos, const void* buf, std::size_t n);
  // Under the caller's lock: writes one record at the next record number and returns it, or -1.
  int64_t AppendRecord(const void* rec, std::size_t record_size);
  bool Sync();

 private:
  SharedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A whole-file advisory lock, held until destruction. Blocks until granted.
class FileLock {
 public:
  FileLock(int fd, bool exclusive);
  explicit FileLock(const SharedFile& file, bool exclusive = true)
      : FileLock(file.Fd(), exclusive) {}
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Writes content to a temporary file beside path, syncs it and renames it over path.
bool ReplaceFile(const std::string& path, std::string_view content);

}  // namespace tess
