// Paths: DOS-style configuration values, case-insensitive look-up, checked client names.
#include "common/paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "cmdline/cmdline.h"

namespace tess {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpCaseChar(a[i]) != UpCaseChar(b[i])) return false;
  }
  return true;
}

// Turns a letter of either case into its slot in dirs_: 'c' and 'C' give 2. Anything else gives
// -1, which callers must test before they index.
int DriveIndex(char letter) {
  const char up = UpCaseChar(letter);
  return (up >= 'A' && up <= 'Z') ? up - 'A' : -1;
}

// lstat, so a dangling link still counts as an existing name.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The name of the entry of `dir` that matches `name` without regard to case, or "".
std::string MatchInDir(const std::string& dir, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
  std::string best;
  // A directory that cannot be opened sets ec, so the loop does not run and the result is "".
  // Entries come in no fixed order, hence the smallest name in byte order is kept: of "Data" and
  // "DATA", "DATA" wins.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (SameNoCase(entry, name) && (best.empty() || entry < best)) best = std::move(entry);
  }
  return best;
}

}  // namespace

DriveMap DriveMap::Parse(std::string_view text, std::string_view home) {
  DriveMap map;
  // Set first, so a C: entry in the text replaces it.
  map.Set('C', home);
  std::string list(text);
  while (!list.empty()) {
    const std::string entry = RipStringX(list, ';');
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string letter = String_Clean(entry.substr(0, eq));
    const std::string dir = String_Clean(entry.substr(eq + 1));
    // The size test comes before letter[0] is read, since the text before "=" may be empty.
    // "D:=/mnt/cd" passes and fills slot 3 with "/mnt/cd/".
    const bool letter_ok = (letter.size() == 1 || (letter.size() == 2 && letter[1] == ':')) &&
                           DriveIndex(letter[0]) >= 0;
    if (!letter_ok || dir.empty() || dir[0] != '/') continue;
    map.Set(letter[0], dir);
  }
  return map;
}

void DriveMap::Set(char letter, std::string_view dir) {
  const int i = DriveIndex(letter);
  if (i >= 0) dirs_[static_cast<std::size_t>(i)] = WithSlash(dir);
}

const std::string& DriveMap::Lookup(char letter) const {
  // Static, so that the returned reference stays valid for a character that is no letter.
  static const std::string kNone;
  const int i = DriveIndex(letter);
  return i >= 0 ? dirs_[static_cast<std::size_t>(i)] : kNone;
}

std::string WithSlash(std::string_view dir) {
  std::string s(dir);
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string ToLinuxPath(std::string_view value, const DriveMap& drives, std::string_view base) {
  const std::string v = String_Clean(value);
  if (v.empty()) return {};
  std::string_view rest(v);
  std::string root;
  if (rest.size() >= 2 && rest[1] == ':' && DriveIndex(rest[0]) >= 0) {
    root = drives.Lookup(rest[0]);
    if (root.empty()) return {};
    rest.remove_prefix(2);
  } else if (!IsSep(rest[0])) {
    root = WithSlash(base);
  }
  // root is empty or ends in "/", so the separator after a drive adds no second one: with D: at
  // "/mnt/cd/", "D:\A\\B" becomes "/mnt/cd/A/B".
  std::string out = root;
  for (const char c : rest) {
    if (IsSep(c)) {
      if (out.empty() || out.back() != '/') out += '/';
    } else {
      out += c;
    }
  }
  return out;
}

// Builds out one component at a time, so each look-up runs in the parent as already resolved. An
// exact name costs one lstat; the directory is scanned only when that fails. With only
// "/srv/INDEX" on disk, "/srv/Index/a.txt" becomes "/srv/INDEX/a.txt", the last part kept as
// written.
std::string ResolveCase(std::string_view path) {
  if (path.empty()) return {};
  std::string out;
  std::size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool searching = true;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty()) {
      if (searching && !Exists(out + std::string(part))) {
        const std::string found = MatchInDir(out, part);
        if (found.empty()) {
          searching = false;  // nothing below a missing directory can exist
          out += part;
        } else {
          out += found;
        }
      } else {
        out += part;
      }
    }
    if (end < path.size()) out += '/';
    pos = end + 1;
  }
  return out;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;  // not in trimmed form
  bool only_dots = true;
  for (const char ch : name) {
    // Unsigned, because a plain char may be negative and bytes from 128 up would then fail the
    // control character test.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || ch == '/' || ch == '\\' || ch == ':') return false;
    if (ch != '.') only_dots = false;
  }
  return !only_dots;
}

std::string SafeJoin(std::string_view dir, std::string_view name) {
  const std::string n = String_Clean(name);
  if (dir.empty() || !IsPlainName(n)) return {};
  return WithSlash(dir) + n;
}

std::string FindExisting(std::string_view dir, std::string_view name) {
  // SafeJoin also does the name check, so the directory scan below never starts for a name that is
  // not plain.
  const std::string exact = SafeJoin(dir, name);
  if (exact.empty()) return {};
  if (Exists(exact)) return exact;
  const std::string d = WithSlash(dir);
  const std::string found = MatchInDir(d, String_Clean(name));
  return found.empty() ? std::string() : d + found;
}

std::string CreateName(std::string_view dir, std::string_view name) {
  // Reusing an entry of any case keeps a second file that differs only in case from appearing
  // beside it: "a.txt" gives an existing "A.txt", or "A.TXT" when there is none.
  std::string existing = FindExisting(dir, name);
  if (!existing.empty()) return existing;
  return SafeJoin(dir, String_UpCase(name));
}

bool CreatePath(std::string_view path) {
  std::string p = String_Clean(path);
  if (p.empty()) return false;
  if (p.back() != '/') {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return true;  // a bare file name: nothing to create
    // "/a/b/c.txt" is cut to "/a/b/".
    p.resize(slash + 1);
  }
  std::error_code ec;
  fs::create_directories(p, ec);  // an existing directory is not an error here
  // create_directories returns false when the directory was already there, so the outcome is
  // tested on its own; a plain file in that place gives false.
  return fs::is_directory(p, ec);
}

}  // namespace tess
