// File checks, copies and deletes by DOS-style pattern, over POSIX paths.
//
// A pattern is a directory part (up to and including the last "/", none meaning the current
// directory) and a name part that may hold "*" and "?" (wildcard.h). Only the name part is a
// pattern, and only regular files match (hidden and read-only ones included). A name part
// without wildcards is looked up with one stat, exactly as written, and no directory scan: it is
// polled often while a file is missing. Paths from configuration or clients reach these
// functions already resolved by the path module.
//
// None of these throws or reports through errno; a missing file reads as size, time and
// fingerprint 0. CopyFiles and FileDelete say what they did for the callers that care.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tess {

namespace platform {
class Slicer;
}

// One match of a search.
struct FoundFile {
  std::string Name;   // as it is on disk, without directory
  uint64_t Size = 0;  // bytes
  int32_t Time = 0;   // modification date as a time value (dates.h)
  mode_t Mode = 0;    // permission bits
};

// First and next match of a pattern, in directory order.
class FileSearch {
 public:
  FileSearch();
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  // Starts over with a new pattern; false when nothing matches.
  bool First(std::string_view pattern, FoundFile& found);
  // The following match; false when there are no more.
  bool Next(FoundFile& found);
  // The directory part of the current pattern, "" for the current directory.
  const std::string& Dir() const { return dir_; }

 private:
  struct Scan;
  std::string dir_;
  std::string name_pattern_;
  std::unique_ptr<Scan> scan_;  // open directory while a wildcard search runs
};

// Size in bytes of the first match (capped at the largest 32-bit value); 0 when none.
int32_t fcheck(std::string_view path);
// Modification time of the first match, also stored in time; 0 when none.
int32_t fcheck_and_Unix(std::string_view path, int32_t& time);
// Fingerprint of the first match: StringCRC of "NAME SIZE TIME" (the name upper-cased, the text
// cut to 128 characters); 0 when none.
uint32_t fcheckUnix(std::string_view path);

enum class CopyResult {
  kCopied,    // every byte is in the target and both files closed cleanly
  kSameFile,  // source and target are one file: nothing was done
  kFailed,    // nothing usable was made; an earlier target is left as it was
};

// Copies source to target byte for byte through a 64000-byte buffer, yielding before every read
// and every write when a slicer is given. The copy is written beside the target and renamed over
// it only when complete, so a failure (missing source, read or write error, a quit request
// while copying) never leaves a partial target. The source is never modified.
CopyResult CopyFiles(std::string_view source, std::string_view target,
                     platform::Slicer* slicer = nullptr);

// Deletes every file that matches the pattern, except files without owner-write permission
// (the read-only rule); other errors are ignored. Returns how many were deleted.
int FileDelete(std::string_view pattern);

}  // namespace tess
