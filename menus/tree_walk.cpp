#include "menus/tree_walk.h"

#include <memory>
#include <unordered_map>

#include "cellrt/named_cells.h"
#include "cmdline/cmdline.h"
#include "common/menu_entries.h"
#include "common/text.h"
#include "menus/menu_index.h"

namespace tess {

namespace {

constexpr std::size_t kFieldWidth = 32;
constexpr std::size_t kLineEnd = 2;  // CR LF in the outline file
constexpr std::string_view kFolderFunc = "FOLDER";
constexpr std::string_view kMessageFolderMark = "MFOLDLST";

class Walker {
 public:
  Walker(const TreeMenuSource& menus, TreeWalk& out) : menus_(menus), out_(out) {}

  // Adds the node; false when a size guard stops the walk.
  bool Add(TreeNode node) {
    if (out_.nodes.size() >= kTreeMaxNodes) return Stop("more than 2000 folders");
    const std::size_t size = TreeLine(node, kIconFolderClosed).size() + kLineEnd;
    if (bytes_ + size > kTreeMaxBytes) return Stop("the outline passed 32000 bytes");
    bytes_ += size;
    out_.nodes.push_back(std::move(node));
    return true;
  }

  // The branches of the node last added, depth first; false once the walk has stopped.
  bool Walk(const AccessPair& caller, std::vector<std::string>& path) {
    const TreeNode node = out_.nodes.back();
    if (node.message_folder) return true;
    const std::optional<std::string> design = menus_(node.id);
    if (!design) return true;
    // The entries are read before the walk goes down, so no branch's menu can disturb them.
    std::vector<TreeNode> branches;
    ForEachMenuEntryLine(*design, [&](const MenuEntry& e, std::string_view line) {
      if (e.func != kFolderFunc || e.target.empty()) return;
      if (!AccCheck(e.level, e.tags, caller)) return;
      TreeNode b;
      b.id = Cut(e.target, kFieldWidth);
      b.target = b.id;
      b.label = Cut(e.disp, kFieldWidth);
      b.depth = node.depth + 1;
      b.message_folder = line.find(kMessageFolderMark) != std::string_view::npos;
      branches.push_back(std::move(b));
    });
    for (TreeNode& b : branches) {
      const std::string key = String_UpCase(b.id);
      bool on_path = false;
      for (const std::string& p : path) on_path = on_path || p == key;
      // A menu that offers its own folder (the main menu's "Desk Top") is no cycle worth a
      // log line; it is skipped all the same.
      if (on_path && key == path.back()) continue;
      if (on_path) {
        Note("a menu leads back to " + key);
        continue;
      }
      if (b.depth > kTreeMaxDepth) {
        Note("menus nested deeper than 32");
        continue;
      }
      if (!Add(std::move(b))) return false;
      path.push_back(key);
      const bool go_on = Walk(caller, path);
      path.pop_back();
      if (!go_on) return false;
    }
    return true;
  }

 private:
  bool Stop(std::string why) {
    Note(std::move(why));
    return false;
  }
  void Note(std::string why) {
    if (out_.guard.empty()) out_.guard = std::move(why);
  }

  const TreeMenuSource& menus_;
  TreeWalk& out_;
  std::size_t bytes_ = 0;
};

}  // namespace

TreeMenuSource CompiledMenuSource(RamFileTable& ram, platform::Console& console,
                                  std::string compiled_dir) {
  // Filled at the first menu that is not open, and kept for the rest of the walk.
  auto aliases = std::make_shared<std::optional<std::unordered_map<std::string, std::string>>>();
  return [&ram, &console, dir = std::move(compiled_dir),
          aliases](std::string_view id) -> std::optional<std::string> {
    const std::string name = "MENU." + std::string(id);
    if (const RamFileObj* open = ram.GetFileHandle(name)) return std::string(open->View());
    if (dir.empty()) return std::nullopt;
    if (!*aliases) *aliases = MenuAliases(ram, dir);
    const auto it = (*aliases)->find(String_UpCase(String_Clean(id)));
    if (it == (*aliases)->end()) return std::nullopt;
    RamFileObj* made = DecompAlias(ram, console, dir, id, it->second);
    if (!made) return std::nullopt;
    std::string text(made->View());
    ram.RamCloseFile(made);
    return text;
  };
}

TreeWalk WalkTree(const TreeMenuSource& menus, const AccessPair* caller) {
  TreeWalk out;
  Walker walker(menus, out);
  TreeNode root;
  root.id = "ROOT";
  root.target = "ROOT";
  root.label = std::string(kTreeRootName);
  walker.Add(std::move(root));
  if (caller) {
    std::vector<std::string> path{"ROOT"};
    walker.Walk(*caller, path);
  }
  return out;
}

std::string_view TreeIcon(const TreeNode& node, const NamedCells& active) {
  if (active.IsCellActive("FOLDER-" + node.id)) return kIconFolderOpen;
  return node.message_folder ? kIconMessageFolder : kIconFolderClosed;
}

std::string TreeLine(const TreeNode& node, std::string_view icon) {
  std::string line = "ID=(" + node.id + ") DISP=(" + node.label + ") ICON=(";
  line += icon;
  line += ") DEPTH=(" + std::to_string(node.depth) + ")";
  return line;
}

}  // namespace tess
