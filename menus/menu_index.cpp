#include "menus/menu_index.h"

#include "cmdline/cmdline.h"
#include "common/files.h"
#include "common/lz_decomp.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

namespace {

// Room for the decoder's look-ahead past the compressed bytes.
constexpr int32_t kDesSlack = 1024;
constexpr std::size_t kAliasWidth = 64;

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
  ForEachLine(index->View(), [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    if (String_UpCase(String_Clean(line.substr(0, eq))) != want) return true;
    found = Cut(String_UpCase(String_Clean(line.substr(eq + 1))), kAliasWidth);
    return false;  // the first match wins
  });
  return found;
}

RamFileObj* DecompDes(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                      std::string_view name) {
  const std::string alias = FindMenuAlias(ram, compiled_dir, name);
  if (alias.empty()) return nullptr;
  const std::string path = FindExisting(compiled_dir, alias + ".RES");
  const int32_t size = path.empty() ? 0 : fcheck(path);
  if (size <= 0) return nullptr;
  ScopedRamFile temp(ram, ram.RamOpenFile("TEMP.DAT", size, 1, size + kDesSlack));
  if (!temp->RF_LoadFile(path) || temp->ActiveSize() == 0) return nullptr;
  // Callers look the design up by name each time, so an open one is replaced, not doubled.
  const std::string target = "MENU." + std::string(name);
  while (RamFileObj* old = ram.GetFileHandle(target)) ram.RamCloseFile(old);
  return LZ_Decomp(ram, console, temp.get(), target);
}

}  // namespace tess
