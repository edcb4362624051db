// TreeManCell "SYS_TREE": the system tree window, an outline of every folder the caller can
// reach from the main menu (menus/tree_walk.h), each with the icon of its window's state.
//
// At creation it shows the window ("DISPLAY_TREE", its three-line description as resource
// packet p), registers as "SYSTEM-TREE", walks the compiled menus and sends the outline
// ("SET_DATA", data packet q). One tree per call: with a tree already registered, the new cell
// brings that one to the front ("APPS_MAKETOP") and disposes of itself.
//
// Folder cells keep it informed: WIN_OPENED / WIN_CLOSED DATA= id change that node's icon
// ("CHANGE_ICON"), WIN_DD rebuilds and re-sends the whole outline. The outline comes from the
// compiled menus, so a folder edit shows only once the menus are compiled again. CLOSED closes
// window and cell.
//
// A menu is read from the RAM file "MENU." + id when one is open (and left open), else
// decompressed on demand and closed after use; a menu that cannot be found is a folder without
// branches. Entries are tested with the caller's own access pair; before logon only the root
// shows. A guard reached during a walk writes one log line.
#pragma once

#include <string>
#include <string_view>

#include "accounts/session_start.h"
#include "cellrt/cell.h"
#include "menus/tree_walk.h"

namespace tess {

class TreeManCell final : public CellProto {
 public:
  TreeManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
              SessionServices& session);
  ~TreeManCell() override;

  void CommandProc() override;

  const TreeWalk& Walk() const { return walk_; }

 private:
  // The window description, as a RAM file named by a fresh packet handle.
  RamFileObj* ConvertRes();
  // The walk over the menus.
  void MakeData();
  // The outline with today's icons, sent as a data packet.
  void PrepData();

  SessionServices& session_;
  bool duplicate_ = false;  // another tree serves the call
  bool closed_ = false;
  TreeWalk walk_;
};

}  // namespace tess
