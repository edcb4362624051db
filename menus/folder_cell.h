// MenuManCell ("MENU_LOAD"): one open folder window of the session.
//
// Created with "CMD=SETRES DATA=" + a folder name (by the host command "FOLDER" or by another
// folder's icon), it shows the folder file (menus/folder_file.h) as a window, opens what the
// caller double-clicks, and lets an operator rearrange the folder. It registers as "FOLDER-" +
// name while it is open and tells the system tree (the cell registered as "SYSTEM-TREE") of
// folders opened (WIN_OPENED), closed (WIN_CLOSED) and changed (WIN_DD).
//
// Rules kept here:
//   - a name that is not plain, or whose folder file does not exist, gets the "missing" note and
//     nothing else: no window, no registration, the cell goes;
//   - the window description travels under a fresh packet name p, in a RAM file of that name;
//   - entries the caller fails (ACC=(, TAGS=() are left out of the window and open nothing;
//   - only an operator (IsAdmin) edits: NEW_ITEM, DD_MENU, SAVE_WIN_LOOK, ADMIN_DEL /
//     DISPOSE_OK and ADMIN_NEW; another caller's edit changes nothing and leaves a console line,
//     and ADMIN_DEL and ADMIN_NEW get a refusal note;
//   - DISPOSE_OK removes only an entry this cell has a removal outstanding for: one the caller
//     was asked to delete (ADMIN_DEL), or one moved to another folder (DD_MENU), whose target
//     folder cell answers DISPOSE_OK only once it has stored the entry. A move whose target is
//     not a live folder cell, or whose NEW_ITEM would pass 255 characters, changes nothing.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "accounts/session_start.h"
#include "cellrt/cell.h"
#include "cellrt/window_cmds.h"
#include "menus/folder_file.h"

namespace tess {

inline constexpr std::string_view kFolderCellType = "MENU_LOAD";
inline constexpr std::string_view kFolderRegPrefix = "FOLDER-";

// The notes the folder cell shows, as (title, text).
namespace folder_text {
inline constexpr std::string_view kMissingTitle = "Folder";
inline constexpr std::string_view kMissing = "The Folder you selected is missing.";
inline constexpr std::string_view kAdminTitle = "Administration";
inline constexpr std::string_view kAdminBusy =
    "Please complete the current administration task first.";
inline constexpr std::string_view kRefused = "Only an operator may change folders.";
inline constexpr std::string_view kRootTitle = "Main Folder";
inline constexpr std::string_view kRootQuestion = "Do you wish to terminate your session?";
}  // namespace folder_text

class MenuManCell : public CellProto {
 public:
  MenuManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
              SessionServices& port);
  ~MenuManCell() override;

  void CommandProc() override;

  // The folder this cell serves (upper-cased), "" before SETRES.
  const std::string& ResName() const { return ResName_; }
  // Whether the window is open (SETRES found the folder).
  bool Opened() const { return opened_; }

  // The window description of the folder for the caller, into `out` (replacing its content).
  // False when the folder file cannot be read (the description is then empty).
  bool ConvertRes(RamFileObj& out);
  // Opens what the first entry with that id (any letter case) that the caller passes leads to.
  void OpenWindow(std::string_view id);
  // Stores the entry a NEW_ITEM line describes and shows it in the window; false when nothing
  // was stored.
  bool AddToMenu(std::string_view line);
  // The first entry with that id as a file line, "" when there is none.
  std::string GetFromMenu(std::string_view id);
  // Removes the entry from the window and the file; false when the file could not be changed.
  bool RemoveFromMenu(std::string_view id);
  // Applies the client's layout file (the RAM file `ram_name`, then closed) to the folder file.
  bool SetMenuXYvals(std::string_view ram_name);

 private:
  void SetRes(std::string_view name);
  void DragDrop(std::string_view data, std::string_view route);
  void AdminNew();
  void Closed();
  void TellTree(std::string_view cmd, std::string_view data);
  bool MayEdit(std::string_view cmd);
  void Note(std::string_view title, std::string_view text);
  std::string Path() const;
  std::string ReadFolder() const;

  SessionServices& port_;
  std::string ResName_;
  bool InAdmin_ = false;
  bool opened_ = false;
  PendingQuestion question_;
  // Ids (upper-cased) whose removal is outstanding: asked (ADMIN_DEL) or moved (DD_MENU).
  std::set<std::string> removals_;
};

}  // namespace tess
