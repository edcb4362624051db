// Paths: the one place where names become file-system paths.
//
// Configuration values were written for DOS ("C:\VELOR\INDEX"); the system runs on a
// case-sensitive POSIX file system. This module
//   - turns configuration values into POSIX paths: "\" and "/" both separate, "/" is emitted,
//     and a drive letter is replaced by the directory a DriveMap gives it;
//   - finds existing files and directories whatever the letter case of their names on disk,
//     when the exact name is missing; it never upper-cases a path;
//   - names the files the system creates in upper case;
//   - reduces every name that comes from a client or a peer to a checked plain base name inside
//     the directory it belongs to (SafeJoin), and refuses anything else.
// Nothing here throws: a refused or impossible request gives "" (or false).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tess {

// Drive letters of DOS-style configuration values, mapped to POSIX directories.
//
// The text of the DRIVEMAP= setting is a list of entries separated by ";", each a letter, an
// optional ":", "=" and an absolute directory:
//     DRIVEMAP=C:=/srv/tess;D:=/mnt/cd
// Letters are taken in either case. Entries of any other form (no letter, a relative target)
// are skipped. C: is the home directory unless the text maps it.
class DriveMap {
 public:
  DriveMap() = default;
  static DriveMap Parse(std::string_view text, std::string_view home);

  // Maps `letter` to `dir`; an empty dir removes the mapping.
  void Set(char letter, std::string_view dir);
  // The directory of `letter`, ending in "/", or "" when the letter is not mapped.
  const std::string& Lookup(char letter) const;

 private:
  std::array<std::string, 26> dirs_;
};

// `dir` with a "/" appended when it does not end in one ("" stays "").
std::string WithSlash(std::string_view dir);

// A configuration value as a POSIX path. "\" and "/" both separate and runs of separators
// collapse to one "/" (a "\\SERVER\SHARE" root becomes "/SERVER/SHARE", where such shares are
// mounted). "X:\rest" and "X:rest" start at X's mapped directory; any other relative value is
// taken relative to `base`. The trailing separator and the letter case are kept. "" for an
// empty value or a drive the map does not name.
std::string ToLinuxPath(std::string_view value, const DriveMap& drives, std::string_view base);

// `path` with each component that does not exist under its exact name replaced by an entry of
// its parent directory that matches it without regard to case (a-z only; the first in byte
// order when several do). From the first component that matches nothing on, the rest is kept
// as written. The trailing "/" is kept.
std::string ResolveCase(std::string_view path);

// True for a plain base name: not empty, at most 255 bytes, no leading or trailing blank, no
// "/" or "\", no ":" (drive prefixes), no control character (0-31, 127), and not made of dots
// only ("." and "..").
bool IsPlainName(std::string_view name);

// dir + name for a name that comes from a client or a peer. The name is trimmed
// (String_Clean) and must then be a plain base name; otherwise, or when dir is empty, "".
std::string SafeJoin(std::string_view dir, std::string_view name);

// The existing entry of `dir` named `name`: the exact name when it exists, else the entry
// that matches it without regard to case. "" when there is none or the name is not plain.
std::string FindExisting(std::string_view dir, std::string_view name);

// The path of a file the system is about to create in `dir`: an existing entry of that name
// in any letter case, else dir + the upper-cased name. "" when the name is not plain.
std::string CreateName(std::string_view dir, std::string_view name);

// Creates every missing directory of a POSIX path. A path that does not end in "/" ends in a
// file name, which is dropped. Existing directories are fine. True when the directory exists
// afterwards.
bool CreatePath(std::string_view path);

}  // namespace tess
