// SpoolDirectory: a directory of the network spool, which every spool client may write, so nothing
// in it is trusted.
//
// The directory is held open and every file in it is reached through that descriptor by name
// (the *at calls): a name that is renamed or replaced meanwhile never leads the node elsewhere.
// No symbolic link is followed inside it. A file is read only when it is a regular file no
// larger than the reader's limit, checked on the open descriptor before a byte is read; a file
// is written under a fresh name and renamed into place (AtomicFile), never opened over an
// existing path.
//
// What the node creates in the spool carries mode 0600 within directories of mode 0700, private
// to the node's user; when the operator names a group (NETGROUP= in the node section, for spool
// clients that run as other users of that group), 0660 within directories of mode 2770 owned by
// that group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

struct SpoolAccess {
  enum class Kind {
    kPrivate,  // 0600 / 0700, the node's user alone
    kGroup,    // 0660 / 2770, with `group`
    kPeer,     // the client's side: 0660 / 0770 less the umask, owner and group as they come
  };
  Kind kind = Kind::kPrivate;
  gid_t group = 0;

  mode_t FileMode() const { return kind == Kind::kPrivate ? 0600 : 0660; }
  mode_t DirMode() const {
    return kind == Kind::kPrivate ? 0700 : kind == Kind::kGroup ? 02770 : 0770;
  }
  // Gives a file or directory the node has just made its mode and group, whatever the umask.
  bool Apply(int fd, bool dir) const;

  static SpoolAccess Private() { return {}; }
  static SpoolAccess Peer() { return {Kind::kPeer, 0}; }
  // The access a NETGROUP= value asks for: "" private; a group's name or number. A group that
  // does not exist gives private access and the reason in *why.
  static SpoolAccess ForGroup(std::string_view name, std::string* why);
};

class SpoolDirectory {
 public:
  enum class Kind { kMissing, kFile, kDir, kLink, kOther };
  struct Entry {
    Kind kind = Kind::kMissing;
    int64_t size = 0;
    uid_t uid = 0;
  };
  enum class ReadResult { kOk, kMissing, kEmpty, kNotFile, kTooBig, kError };

  SpoolDirectory() = default;
  ~SpoolDirectory() { Close(); }
  SpoolDirectory(SpoolDirectory&& other) noexcept;
  SpoolDirectory& operator=(SpoolDirectory&& other) noexcept;
  SpoolDirectory(const SpoolDirectory&) = delete;
  SpoolDirectory& operator=(const SpoolDirectory&) = delete;

  // Opens the directory at `path`; unless `follow`, a symbolic link as its last component is
  // refused.
  bool Open(const std::string& path, bool follow);
  // Opens the directory `name` inside `parent`, never through a link.
  bool OpenAt(const SpoolDirectory& parent, std::string_view name);
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();
  // The open directory itself.
  Entry Self() const;

  // What stands at `name`, without following a link.
  Entry Look(std::string_view name) const;
  // The exact name when it exists, else a case-insensitive match (peers that write through
  // case-insensitive shares change the letter case); "" when none.
  std::string Find(std::string_view name) const;
  // Reads the regular file `name` whole when it holds 1 to `limit` bytes. Nothing is read from
  // anything else: a link, a directory, a device, a file above the limit (its size in *size).
  ReadResult ReadFile(std::string_view name, std::size_t limit, std::string& out,
                      int64_t* size = nullptr) const;
  // Writes `content` as `name` through a new temporary file (`temp_name`, or a unique name
  // when empty) renamed into place, with the access's mode; false with the errno in *error.
  bool WriteFile(std::string_view name, std::string_view content, const SpoolAccess& access,
                 std::string_view temp_name = {}, int* error = nullptr) const;
  // Removes the file or link `name` itself, or an empty directory.
  bool Remove(std::string_view name) const;
  // Removes everything in the directory, following no link: subdirectories are emptied and
  // removed. False when something stays.
  bool RemoveAll() const;
  // Makes the directory `name` with the access's mode and group.
  bool MakeDir(std::string_view name, const SpoolAccess& access) const;
  // Renames `name` out of the way to "ASIDE." + name + "." + `stamp` (with "-2", "-3" ... when
  // that is taken); the new name, or "" when it cannot be moved.
  std::string MoveAside(std::string_view name, std::string_view stamp) const;

 private:
  int fd_ = -1;
};

}  // namespace tess
