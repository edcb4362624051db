// A shared text file that every node rewrites whole (the node status table, the who-called
// log). A rewrite goes to a temporary file renamed over the old one, so a node that waited for
// the lock may wake up holding the lock of a file that no longer has a name. LockedTextFile
// therefore takes the lock and then checks that the path still names the locked file, and
// starts over when it does not. While it is held, no other node reads or changes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/shared_file.h"

namespace tess {

class LockedTextFile {
 public:
  // kCreate makes a missing file (empty); kExisting opens only a file that exists, so a file
  // another node removed is never made again (the folder files).
  enum Mode { kCreate, kExisting };

  // Opens `path` (never truncating it) and locks it exclusively. Null when the file cannot be
  // opened or locked, or is missing under kExisting; an existing file that cannot be opened is
  // left as it is.
  static std::unique_ptr<LockedTextFile> Open(const std::string& path, Mode mode = kCreate);

  const std::string& Path() const { return file_->Path(); }
  int64_t Size() const { return file_->Size(); }
  // The POSIX time of the last modification, or -1.
  int64_t ModifiedPosix() const;
  // The whole content; false on a read error.
  bool ReadAll(std::string& out) const;
  // Adds text at the end in one write.
  bool Append(std::string_view text);
  // Replaces the whole file through a temporary file in the same directory. The lock then
  // belongs to a file without a name, which is what tells the next waiter to start over.
  bool Replace(std::string_view content);

 private:
  LockedTextFile(std::unique_ptr<SharedFile> file, std::unique_ptr<FileLock> lock)
      : file_(std::move(file)), lock_(std::move(lock)) {}

  std::unique_ptr<SharedFile> file_;
  std::unique_ptr<FileLock> lock_;  // released before the file closes
};

}  // namespace tess
