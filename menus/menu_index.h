// The menu index: which compiled file holds each design, and the design decompressed on demand.
//
// COMPILEDDIR/MENUIDX.RES is a text of "NAME=ALIAS" lines; the compiled design is
// COMPILEDDIR/ALIAS.RES, LZ-compressed. The index lives in the RAM file "MENUINDEX", loaded at
// start-up and again on the first look-up of every call (the end of a call closes every RAM
// file). A design is decompressed into the RAM file "MENU." + name, which the caller closes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ramfile.h"
#include "platform/console.h"

namespace tess {

inline constexpr std::string_view kMenuIndexName = "MENUINDEX";
inline constexpr std::string_view kMenuIndexFile = "MENUIDX.RES";

// dir + MENUIDX.RES in the RAM file "MENUINDEX", sized from the file (an open one is closed
// first); an empty index when the file is missing.
RamFileObj* OpenMenuIndex(RamFileTable& ram, std::string_view dir);
// Every design name the index lists, in order, each once (upper-cased and trimmed); the index
// is loaded as FindMenuAlias loads it.
std::vector<std::string> MenuIndexNames(RamFileTable& ram, std::string_view compiled_dir);
// The compiled file's base name for a design (upper case, 64 characters): the first index line
// whose trimmed key equals the name, both upper-cased; "" when there is none.
std::string FindMenuAlias(RamFileTable& ram, std::string_view compiled_dir, std::string_view name);
// The design decompressed into the RAM file "MENU." + name (an open one is replaced), or null
// when the name is not in the index, the compiled file is missing or empty, or decompression
// fails.
RamFileObj* DecompDes(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                      std::string_view name);
// Every name of the index with its alias (both as FindMenuAlias gives them, the first line of a
// name winning), for a caller that looks up many designs at once (the system tree's walk).
std::unordered_map<std::string, std::string> MenuAliases(RamFileTable& ram,
                                                         std::string_view compiled_dir);
// DecompDes with the alias already found ("" finds nothing).
RamFileObj* DecompAlias(RamFileTable& ram, platform::Console& console,
                        std::string_view compiled_dir, std::string_view name,
                        std::string_view alias);

}  // namespace tess
