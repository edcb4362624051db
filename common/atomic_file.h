// Files replaced whole or not at all: the new content is written beside the target under a
// temporary name in the same directory, synced, renamed over the target, and the directory is
// synced so that the rename itself survives a crash. Readers, other nodes and a peer that
// watches the directory see either the old file or the complete new one, never a part.
//
// A file that is never committed (an error, an early return) is removed again by the
// destructor; the target is untouched until the rename.
//
// The temporary file is always a new file (O_EXCL, never through a symbolic link), and the
// rename replaces the target's name itself: in a directory others may write, a link planted at
// the temporary name or at the target is replaced, never followed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tess {

class AtomicFile {
 public:
  struct Options {
    // Sync the data before the rename and the directory after it. Files that live only as
    // long as one call (the spool block files) skip both: a sync per file would cost the line
    // its speed, and after a crash the call is gone anyway.
    bool sync = true;
    // A fixed temporary name in the target's directory, created anew each time (whatever
    // stands at that name is removed first), for directories whose readers know that name (the
    // spool's "TEMP.HST"); empty: a fresh unique name that nobody else uses.
    std::string temp_name;
    // The new file's permissions, before the process's umask.
    mode_t mode = 0666;
    // A directory held open: the target and the temporary name are then taken relative to it
    // (the *at calls), so a directory renamed or replaced meanwhile is never written through.
    // -1: the paths as given.
    int dir_fd = -1;
  };

  explicit AtomicFile(std::string target) : AtomicFile(std::move(target), Options()) {}
  AtomicFile(std::string target, Options options);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; false (with Error()) when it cannot be created.
  bool Open();
  // Appends all of bytes, or false. Open() is called first when it was not.
  bool Write(std::string_view bytes);
  // Syncs (unless skipped), closes and renames over the target; false leaves the target as it
  // was and removes the temporary file. The directory's sync is best effort: some shared file
  // systems refuse it, and the new content is in place either way.
  bool Commit();
  // Gives up: the temporary file is removed, the target stays as it was.
  void Discard();

  // The errno of the first failure, 0 while none.
  int Error() const { return error_; }
  // The open temporary file (after Open, before Commit), for a caller that sets its owner or
  // mode before it appears under the target's name; -1 otherwise.
  int Fd() const { return fd_; }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }

 private:
  bool Fail();
  int At() const;  // the directory the names are taken in

  std::string target_;
  Options options_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
};

// The whole of content as the new path, through AtomicFile.
bool WriteFileAtomic(const std::string& path, std::string_view content,
                     AtomicFile::Options options = {});

// The whole file at path into out; false (out empty) when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Writes content as path in place (created or truncated, no temporary name, no sync): for
// small signal files whose reader only tests that they exist and are not empty.
bool WriteWholeFile(const std::string& path, std::string_view content);

}  // namespace tess
