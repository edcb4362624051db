#include "menus/menu_index.h"

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/files.h"
#include "common/lz_decomp.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

namespace {

// Room for the decoder's look-ahead past the compressed bytes.
constexpr int32_t kDesSlack = 1024;
constexpr std::size_t kAliasWidth = 64;

// Whether the key, trimmed as String_Clean trims and upper-cased, is `upper`.
bool SameKey(std::string_view key, std::string_view upper) {
  while (!key.empty() && static_cast<unsigned char>(key.front()) <= ' ' && key.front() != 1) {
    key.remove_prefix(1);
  }
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  if (key.size() != upper.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

RamFileObj* OpenMenuIndex(RamFileTable& ram, std::string_view dir) {
  while (RamFileObj* old = ram.GetFileHandle(kMenuIndexName)) ram.RamCloseFile(old);
  const std::string path = dir.empty() ? std::string() : FindExisting(dir, kMenuIndexFile);
  const int32_t size = path.empty() ? 0 : fcheck(path);
  RamFileObj* f = ram.RamOpenFile(kMenuIndexName, size, 1, size);
  if (!path.empty()) f->RF_LoadFile(path);
  return f;
}

std::vector<std::string> MenuIndexNames(RamFileTable& ram, std::string_view compiled_dir) {
  const RamFileObj* index = ram.GetFileHandle(kMenuIndexName);
  if (!index) index = OpenMenuIndex(ram, compiled_dir);
  std::vector<std::string> names;
  ForEachLine(index->View(), [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name = String_UpCase(String_Clean(line.substr(0, eq)));
    if (name.empty()) return;
    for (const std::string& n : names) {
      if (n == name) return;
    }
    names.push_back(std::move(name));
  });
  return names;
}

std::string FindMenuAlias(RamFileTable& ram, std::string_view compiled_dir, std::string_view name) {
  const RamFileObj* index = ram.GetFileHandle(kMenuIndexName);
  if (!index) index = OpenMenuIndex(ram, compiled_dir);
  const std::string want = String_UpCase(name);
  std::string found;
  // Every look-up scans the index, so a line is compared in place, without copies.
  ForEachLine(index->View(), [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    if (!SameKey(line.substr(0, eq), want)) return true;
    found = Cut(String_UpCase(String_Clean(line.substr(eq + 1))), kAliasWidth);
    return false;  // the first match wins
  });
  return found;
}

std::unordered_map<std::string, std::string> MenuAliases(RamFileTable& ram,
                                                         std::string_view compiled_dir) {
  const RamFileObj* index = ram.GetFileHandle(kMenuIndexName);
  if (!index) index = OpenMenuIndex(ram, compiled_dir);
  std::unordered_map<std::string, std::string> out;
  ForEachLine(index->View(), [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // The first line of a name wins, as FindMenuAlias reads it.
    out.emplace(String_UpCase(String_Clean(line.substr(0, eq))),
                Cut(String_UpCase(String_Clean(line.substr(eq + 1))), kAliasWidth));
  });
  return out;
}

RamFileObj* DecompDes(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                      std::string_view name) {
  return DecompAlias(ram, console, compiled_dir, name, FindMenuAlias(ram, compiled_dir, name));
}

RamFileObj* DecompAlias(RamFileTable& ram, platform::Console& console,
                        std::string_view compiled_dir, std::string_view name,
                        std::string_view alias) {
  if (alias.empty()) return nullptr;
  // The exact name first (one open, no directory scan); another letter case only when that
  // fails, as the compiler writes upper case.
  const std::string file = std::string(alias) + ".RES";
  std::string bytes;
  if (!ReadWholeFile(SafeJoin(compiled_dir, file), bytes) || bytes.empty()) {
    const std::string path = FindExisting(compiled_dir, file);
    if (path.empty() || !ReadWholeFile(path, bytes)) return nullptr;
  }
  const auto size = static_cast<int32_t>(bytes.size());
  if (size <= 0) return nullptr;
  ScopedRamFile temp(ram, ram.RamOpenFile("TEMP.DAT", size, 1, size + kDesSlack));
  if (temp->RF_BlockWrite(bytes.data(), size) != size) return nullptr;
  // Callers look the design up by name each time, so an open one is replaced, not doubled.
  const std::string target = "MENU." + std::string(name);
  while (RamFileObj* old = ram.GetFileHandle(target)) ram.RamCloseFile(old);
  return LZ_Decomp(ram, console, temp.get(), target);
}

}  // namespace tess
