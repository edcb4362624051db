// The system tree's walk: every folder the caller can reach from the main menu, depth first,
// read from the compiled menu designs.
//
// A node's branches are the entries of the menu design named by its id whose function is
// exactly "FOLDER", whose target is not empty and whose ACC=( and TAGS=( the caller passes; the
// branch's id and target are that target, its label the entry's DISP=(. An entry line holding
// "MFOLDLST" anywhere is a message folder: a leaf that is never walked. The root is "ROOT",
// shown as "Desk Top".
//
// Guards, each ending the walk where it stands with what fits: an id already on the current
// path (any letter case) is skipped, the depth stays at most 32, the walk at most 2000 nodes and
// the outline at most 32000 bytes. The first guard reached is kept for the one log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/access.h"
#include "common/ramfile.h"
#include "platform/console.h"

namespace tess {

class NamedCells;

inline constexpr std::string_view kTreeRegistration = "SYSTEM-TREE";
inline constexpr std::string_view kIconFolderClosed = "C6ABB230";
inline constexpr std::string_view kIconFolderOpen = "DD6A871C";
inline constexpr std::string_view kIconMessageFolder = "E4432874";
inline constexpr std::string_view kTreeRootName = "Desk Top";

inline constexpr int kTreeMaxDepth = 32;
inline constexpr std::size_t kTreeMaxNodes = 2000;
inline constexpr std::size_t kTreeMaxBytes = 32000;

struct TreeNode {
  std::string id;      // 32 characters; "ROOT" for the root
  std::string label;   // DISP=(, 32 characters
  std::string target;  // what the node opens; the id for every node
  int depth = 1;       // 1 for the root
  bool message_folder = false;
};

struct TreeWalk {
  std::vector<TreeNode> nodes;  // in walk order, the root first
  std::string guard;            // the first guard reached ("" when none), for the log line
};

// The text of the menu design `id` (from "[DATA]" on it is read as menu entries), or nothing
// when there is no such menu (a folder without branches).
using TreeMenuSource = std::function<std::optional<std::string>(std::string_view id)>;

// The menus as a walk reads them: the RAM file "MENU." + id when one is open (used as it is and
// left open), else the compiled design decompressed on demand and closed after use; the menu
// index is read once per source.
TreeMenuSource CompiledMenuSource(RamFileTable& ram, platform::Console& console,
                                  std::string compiled_dir);

// The walk for a caller with this access pair; without a caller only the root.
TreeWalk WalkTree(const TreeMenuSource& menus, const AccessPair* caller);

// The icon a node shows now: open while "FOLDER-" + id is registered, else a message folder's
// or a closed folder's.
std::string_view TreeIcon(const TreeNode& node, const NamedCells& active);

// One outline line as the client gets it: "ID=(" id ") DISP=(" label ") ICON=(" icon ")
// DEPTH=(" depth ")".
std::string TreeLine(const TreeNode& node, std::string_view icon);

}  // namespace tess
