/*
 * Decides whether a home's directory table can be used by going from cheap checks to the content:
 * directory, file present, regular file, readable bytes, then one usable line. The first check
 * that fails returns its text, and an empty string means none did.
 */
#include "tools/vlman_home.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "cmdline/cmdline.h"
#include "common/paths.h"

namespace tess::vlman {

namespace {

constexpr std::string_view kDirTable = "VL_DIRS.INI";

// Whether a line is "KEY=value" with both sides non-empty.
bool IsEntry(std::string_view line) {
  const std::string clean = String_Clean(line);
  const std::size_t eq = clean.find('=');
  // The npos test comes first, so clean[0] is read only when the string has a character.
  if (eq == std::string::npos || clean[0] == ';' || clean[0] == '[') return false;
  return !String_Clean(std::string_view(clean).substr(0, eq)).empty() &&
         !String_Clean(std::string_view(clean).substr(eq + 1)).empty();
}

}  // namespace

std::string HomeProblem(const std::string& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(home, ec)) return home + " is not a directory";
  const std::string path = FindExisting(home, kDirTable);
  if (path.empty()) return "no " + std::string(kDirTable) + " in " + home;
  if (!fs::is_regular_file(path, ec)) return path + " is not a file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + path;
  bool entries = false;
  std::size_t at = 0;
  while (at < text.size() && !entries) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    entries = IsEntry(std::string_view(text).substr(at, end - at));
    // After a last line without a newline this is one past the size, which ends the loop.
    at = end + 1;
  }
  // The NUL search covers the whole text, although the loop stopped at the first entry.
  if (!entries || text.find('\0') != std::string::npos) {
    return path + " is not a directory table (no KEY=directory lines)";
  }
  return {};
}

}  // namespace tess::vlman
