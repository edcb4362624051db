// Folder windows and the system tree as the client keeps them.
//
// A folder window (DISPLAY_SHOWMENU) is its description: the window section (KEY=value lines,
// TITLE= and SIZE= among them) through "[DATA]", then one icon a line ("XY=(x,y) DISP=(label)
// ID=(id) ICON=(icon)"). ADD_ENTRY adds an icon, DISPOSE_ENTRY removes one. The tree window
// (DISPLAY_TREE) holds the outline SET_DATA brought ("ID=(..) DISP=(..) ICON=(..) DEPTH=(..)"
// lines); CHANGE_ICON changes one node's icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct FolderIcon {
  std::string id, label, icon;
  int32_t x = 0, y = 0;
};

struct FolderWindow {
  std::string window;  // the handle
  std::string title;   // the TITLE= line
  std::string name;    // the folder name or icon id that opened it
  std::string size;    // the SIZE= value, as it came
  std::vector<FolderIcon> icons;
  bool closed = false;
  int32_t serial = 0;  // larger is newer
  int32_t broken = 0;  // description lines that are no whole entry (cut short, no id)

  // Reads a window description; false when it holds no "[DATA]" line.
  bool Describe(std::string_view text);
  // One icon from an entry line (ADD_ENTRY); false when it has no id.
  bool AddEntry(std::string_view line);
  // Removes the icon (any letter case); false when there is none.
  bool Remove(std::string_view id);
  // The icon of that id (any letter case), or null.
  const FolderIcon* Find(std::string_view id) const;
  FolderIcon* Find(std::string_view id);
  // The layout the client reports with SAVE_WIN_LOOK: the "SIZE=" line and one "ID=(id)
  // XY=(x,y)" line per icon.
  std::string Layout() const;
  // The printed form: the title and a table of icons (id, label, position).
  std::string Table() const;
};

struct TreeBranch {
  std::string id, label, icon;
  int32_t depth = 0;
};

struct TreeWindow {
  std::string window;
  std::vector<TreeBranch> branches;
  int32_t outlines = 0;  // how many outlines have come
  bool closed = false;

  void TakeOutline(std::string_view text);
  // False when no node has that id.
  bool ChangeIcon(std::string_view id, std::string_view icon);
  const TreeBranch* Find(std::string_view id) const;
  // The printed form: an indented outline, open folders marked.
  std::string Outline() const;
};

}  // namespace tess
