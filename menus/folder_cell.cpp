/*
 * Runs the server side of a folder window: a SETRES command ties the cell to one folder, registers
 * it and sends its contents to the client, and CommandProc then turns later commands into opened
 * entries or edits of the folder file. Until SETRES has succeeded, other commands are dropped.
 * Edits change the file first and then tell the client window and the tree cell. Deletions and
 * moves between folders take two steps: the id waits in `removals_` until a DISPOSE_OK arrives,
 * and only then does the entry leave the file.
 */
#include "menus/folder_cell.h"

#include "accounts/admin.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/atomic_file.h"
#include "menus/tree_walk.h"

namespace tess {

namespace {

constexpr std::string_view kAdminCellType = "MENUADM_LOAD";
constexpr std::string_view kMsgFolderCellType = "MSGLISTER";
// The drop point is the cursor; the icon's corner sits this far up and left of it.
constexpr int32_t kDropOffset = 15;
// Outstanding removals kept at most (a move whose target never answers stays outstanding).
constexpr std::size_t kRemovalsMax = 32;
constexpr int32_t kDescInitial = 4096;
constexpr int32_t kDescMaximum = 512000;

std::string SetResLine(std::string_view data) {
  return LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, data).Str();
}

}  // namespace

MenuManCell::MenuManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                         SessionServices& port)
    : CellProto(net, handle, parent), port_(port) {}

// AdminHandle sits in the shared context, so only the folder that set it, marked by InAdmin_,
// disposes of that cell. The tree hears of a closing only if it was told of the opening: a cell
// that ended inside SetRes as a duplicate must not report the folder closed while its first window
// is still up.
MenuManCell::~MenuManCell() {
  CellContext& ctx = Ctx();
  if (InAdmin_ && !ctx.active.AdminHandle.empty()) {
    if (ctx.link) ctx.link->SendCMD(kFactoryAddress, DisposeLine(ctx.active.AdminHandle));
    ctx.active.AdminHandle.clear();
  }
  if (opened_) TellTree(kCmdWinClosed, ResName_);
}

std::string MenuManCell::Path() const { return FolderPath(FoldersDir(port_.Config()), ResName_); }

// Each caller gets the file as it stands now; no copy is kept between commands. Without a usable
// path the text is empty, which reads as a folder without entries.
std::string MenuManCell::ReadFolder() const {
  std::string text;
  const std::string path = Path();
  if (!path.empty()) ReadWholeFile(path, text);
  return text;
}

void MenuManCell::Note(std::string_view title, std::string_view text) {
  if (LinkPort* link = Ctx().link) SendNote(*link, Ctx(), title, text);
}

// Without a registered tree cell the message is dropped, and the folder works on without it.
void MenuManCell::TellTree(std::string_view cmd, std::string_view data) {
  const std::string tree = Ctx().active.GetActiveCell(kTreeRegistration);
  if (tree.empty()) return;
  SendMsg(tree, LineBuilder().Word(kKeyCmd, cmd).Word(kKeyData, data).Str());
}

// The permission test for edits. AddToMenu, RemoveFromMenu, SetMenuXYvals, DragDrop and AdminNew
// do not test it themselves, so CommandProc has to call this before each of them.
bool MenuManCell::MayEdit(std::string_view cmd) {
  if (IsAdmin(port_.CallerName(), port_.SysOpName(), port_.Config())) return true;
  Ctx().console.Line("Folder " + ResName_ + ": " + std::string(cmd) + " from " +
                     port_.CallerName() + ", who is no operator, ignored");
  return false;
}

// ---------------------------------------------------------------------------------------------
// Commands

void MenuManCell::CommandProc() {
  // The whole line is kept beside `cmd` and `data`, because NEW_ITEM reads its entry fields and
  // ROUTE= from it again.
  const std::string line = In_Msg;
  In_Msg.clear();
  const std::string cmd = ExtractToken(line, kKeyCmd, 0);
  const std::string data = ExtractToken(line, kKeyData, 0);
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;

  // The answer to the question Closed asks is looked for before any other command. A no ends here
  // and leaves the folder open; a yes halts the client, then the host.
  if (std::optional<PendingQuestion::Answer> answer = question_.Take(cmd)) {
    if (!answer->yes) return;
    if (link) {
      link->SendCMD(kFactoryAddress, LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
      link->SendCMD(kFactoryAddress, DisposeLine(Handle()));
      link->SendCMD(kFactoryAddress,
                    LineBuilder().Word(kKeyCmd, kCmdAppsDisposeAll).Word(kKeyDest, Handle()).Str());
    }
    DisposeSelf();
    // The host ends the call even when the client lingers.
    port_.HostCommand(LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
    return;
  }
  if (cmd == kCmdSetRes) {
    SetRes(data);
    return;
  }
  // `opened_` also stays false after a failed or duplicate SETRES, so a cell on its way out
  // ignores whatever still reaches it.
  if (!opened_) return;
  if (cmd == kCmdDoubleClick) {
    OpenWindow(data);
  } else if (cmd == kCmdSaveWinLook) {
    const std::string file = data + std::string(kDatExt);
    if (!MayEdit(cmd)) {
      // SetMenuXYvals closes the uploaded RAM file when the layout is accepted; a refused one has
      // to be closed here.
      ctx.ram.RamCloseFile(ctx.ram.GetFileHandle(file));
      return;
    }
    SetMenuXYvals(file);
  } else if (cmd == kCmdNewItem) {
    if (!MayEdit(cmd)) return;
    // Storing comes before the reply to the source folder. If it fails, no DISPOSE_OK goes out and
    // the source keeps its entry, so a broken move cannot lose it.
    if (!AddToMenu(line)) return;
    TellTree(kCmdWinDd, ResName_);
    // A move from another folder: that folder removes the entry now that it is stored here.
    const std::string route = ExtractToken(line, kKeyRoute, 0);
    // Only another live folder cell is answered. A route back to this cell is left out, since the
    // reply would ask it to remove the entry it has just stored.
    if (!route.empty() && Net().FindCell(route) != this &&
        dynamic_cast<MenuManCell*>(Net().FindCell(route))) {
      const std::string id = EntryFromCommand(line).value_or(FolderEntry{}).id;
      SendMsg(route, LineBuilder().Word(kKeyCmd, kCmdDisposeOk).Word(kKeyData, id).Str());
    }
  } else if (cmd == kCmdDdMenu) {
    if (!MayEdit(cmd)) return;
    DragDrop(data, ExtractToken(line, kKeyRoute, 0));
  } else if (cmd == kCmdAdminDel) {
    if (!MayEdit(cmd)) {
      Note(folder_text::kAdminTitle, folder_text::kRefused);
      return;
    }
    const std::string id = String_Clean(data);
    if (!FindFolderEntry(ReadFolder(), id)) {
      ctx.console.Line("Folder " + ResName_ + ": ADMIN_DEL of " + Cut(id, 40) + ", no such entry");
      return;
    }
    // Nothing is deleted yet: the id is noted in upper case, the form DISPOSE_OK looks up, and the
    // client is asked first through the QUESTION word. The file changes when the confirmation
    // comes back.
    if (removals_.size() < kRemovalsMax) removals_.insert(String_UpCase(id));
    if (link) {
      link->SendCMD(Handle(), LineBuilder()
                                  .Word(kKeyCmd, kCmdDisposeEntry)
                                  .Word(kKeyData, id)
                                  .Word(kKeyExtra, "QUESTION")
                                  .Str());
    }
  } else if (cmd == kCmdDisposeOk) {
    if (!MayEdit(cmd)) return;
    const std::string id = String_UpCase(String_Clean(data));
    // Confirmed deletions and finished moves both end here. The erase lets one noted id pay for
    // one DISPOSE_OK, so a repeated or unasked one cannot remove an entry. The id is spent even if
    // the file edit below fails.
    if (removals_.erase(id) == 0) {
      ctx.console.Line("Folder " + ResName_ + ": DISPOSE_OK for " + id +
                       " without a removal outstanding, ignored");
      return;
    }
    if (RemoveFromMenu(id)) TellTree(kCmdWinDd, ResName_);
  } else if (cmd == kCmdAdminNew) {
    if (!MayEdit(cmd)) {
      Note(folder_text::kAdminTitle, folder_text::kRefused);
      return;
    }
    AdminNew();
  } else if (cmd == kCmdClosed) {
    Closed();
  }
  // Anything else is consumed.
}

void MenuManCell::SetRes(std::string_view name) {
  CellContext& ctx = Ctx();
  if (opened_) {
    ctx.console.Line("Folder " + ResName_ + ": a second SETRES ignored");
    return;
  }
  const std::string clean = String_Clean(name);
  const std::string dir = FoldersDir(port_.Config());
  // An empty path covers both a missing folder and a name that is not plain. It is tested before
  // ResName_ is set, so Path() later works on a name that has passed.
  if (FolderPath(dir, clean).empty()) {
    ctx.console.Line("Folder \"" + Cut(clean, 40) + "\" is missing or not a plain name");
    Note(folder_text::kMissingTitle, folder_text::kMissing);
    DisposeSelf();
    return;
  }
  // Upper case makes the registration independent of how the name was typed: "News" and "NEWS"
  // lead to the same key, and the search for an open window finds either.
  ResName_ = String_UpCase(clean);
  const std::string reg = std::string(kFolderRegPrefix) + ResName_;
  // One window per folder: a second request brings the open one to the front.
  const std::string open = ctx.active.GetActiveCell(reg);
  if (!open.empty()) {
    if (ctx.link) {
      ctx.link->SendCMD(kFactoryAddress,
                        LineBuilder().Word(kKeyCmd, kCmdAppsMakeTop).Word(kKeyDest, open).Str());
    }
    DisposeSelf();
    return;
  }
  const std::string packet = MakePktHandle(ctx.handles);
  ctx.active.MakeCellActive(Handle(), reg);
  // Set only after the missing and duplicate exits. From here on commands are served and the
  // destructor reports the window as closed.
  opened_ = true;
  TellTree(kCmdWinOpened, ResName_);
  if (ResName_ == kRootFolder && ctx.link) {
    // The client consumed the logon's pull-down file long ago: it travels again.
    QueuePullDown(port_);
    SendPullDown(*ctx.link, port_.Caller().PullName, port_.Caller().PullSize);
  }
  RamFileObj* desc = ctx.ram.RamOpenFile(packet, kDescInitial, 1, kDescMaximum);
  if (!desc) return;
  // The result is not needed: if the file cannot be read, a description made from empty text is
  // sent and the window still opens.
  ConvertRes(*desc);
  LineBuilder show;
  show.Word(kKeyCmd, kCmdDisplayShowMenu).Word(kKeyDest, Handle()).Word(kKeyData, packet);
  // The RAM file is closed here only when there is no link or the send fails.
  if (!ctx.link ||
      !SendWithDataAs(*ctx.link, kFactoryAddress, std::move(show), desc, packet, P_ResPkt)) {
    ctx.ram.RamCloseFile(desc);
  }
}

// Builds the window description for this caller's access. The `tess::` is needed because the
// member's own name hides the free function that does the conversion. The last seek puts the
// position back at the start after the write.
bool MenuManCell::ConvertRes(RamFileObj& out) {
  std::string text;
  const std::string path = Path();
  const bool read = !path.empty() && ReadWholeFile(path, text);
  const std::string desc = tess::ConvertRes(text, port_.Caller().access);
  out.RF_Seek(0);
  out.RF_BlockWrite(desc.data(), static_cast<int32_t>(desc.size()));
  out.RF_Seek(0);
  return read;
}

// Ids need not be unique in a folder. Entries the caller may not use are passed over, so of two
// entries with the id NEWS, the first closed to the caller and the second open to them, the second
// is opened. Access is tested here against the file as it stands, whatever the window shows.
void MenuManCell::OpenWindow(std::string_view id) {
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  const std::string want = String_UpCase(String_Clean(id));
  if (want.empty()) return;
  const std::string text = ReadFolder();
  const AccessPair& caller = port_.Caller().access;
  bool done = false;
  ForEachFolderEntry(text, [&](const FolderEntry& e) {
    // Returning from the lambda skips just this entry and the walk goes on; `done` is what keeps
    // later entries from opening as well.
    if (done || e.Key() != want || !e.Admits(caller)) return;
    const std::string target = e.Target();
    // Folders and lists register "FOLDER-" + their target while open.
    const std::string open = target.empty()
                                 ? std::string()
                                 : ctx.active.GetActiveCell(std::string(kFolderRegPrefix) + target);
    if (!open.empty()) {
      if (link) {
        link->SendCMD(kFactoryAddress,
                      LineBuilder().Word(kKeyCmd, kCmdAppsMakeTop).Word(kKeyDest, open).Str());
      }
      return;  // a later entry of the same id is treated the same way
    }
    done = true;
    const std::string func = e.Func();
    // The order decides: a message list or a host command is recognised by its function, and only
    // what is left is taken as a folder name and must exist.
    if (func == kFuncMsgFolderList) {
      SendMsg(NewCell(kMsgFolderCellType, Handle()), SetResLine(target));
    } else if (IsFolderHostCommand(func)) {
      // As if the client had sent it: the master's logon rule, gate and cells apply.
      port_.HostCommand(FolderHostLine(e));
    } else if (!FolderPath(FoldersDir(port_.Config()), target).empty()) {
      // SETRES follows the creation at once, since a new folder cell drops other commands until it
      // has its name.
      SendMsg(NewCell(kFolderCellType, Handle()), SetResLine(target));
    } else {
      Note(folder_text::kMissingTitle, folder_text::kMissing);
    }
  });
}

// Returns true once the entry is in the file, with or without a link to show it on; CommandProc
// tells the tree and the source folder only then.
bool MenuManCell::AddToMenu(std::string_view line) {
  CellContext& ctx = Ctx();
  const std::optional<FolderEntry> e = EntryFromCommand(line);
  if (!e) {
    ctx.console.Line("Folder " + ResName_ + ": NEW_ITEM without a plain ID=( ignored");
    return false;
  }
  const FolderEdit edit = AppendFolderEntry(Path(), *e);
  if (edit != FolderEdit::kDone) {
    ctx.console.Line("Folder " + ResName_ + ": the entry " + e->id + " could not be stored");
    return false;
  }
  if (ctx.link) {
    // The client gets a copy without `extra`, `acc` and `tags`; the stored entry keeps them.
    FolderEntry shown = *e;
    shown.extra.clear();
    shown.acc.clear();
    shown.tags.clear();
    ctx.link->SendCMD(
        Handle(), std::string(kKeyCmd) + std::string(kCmdAddEntry) + " " + FolderEntryLine(shown));
  }
  return true;
}

// Gives the entry as a line of key words, or an empty string when the id is not in the folder.
std::string MenuManCell::GetFromMenu(std::string_view id) {
  const std::optional<FolderEntry> e = FindFolderEntry(ReadFolder(), id);
  return e ? FolderEntryLine(*e) : std::string();
}

// The file is edited first, so on failure the window goes on showing an entry that still exists.
// The line to the client carries no QUESTION word here, unlike the one ADMIN_DEL sends.
bool MenuManCell::RemoveFromMenu(std::string_view id) {
  CellContext& ctx = Ctx();
  const std::string key = String_UpCase(String_Clean(id));
  if (FolderEdit edit = RemoveFolderEntries(Path(), key); edit != FolderEdit::kDone) {
    ctx.console.Line("Folder " + ResName_ + ": the entry " + key + " could not be removed");
    return false;
  }
  if (ctx.link) {
    ctx.link->SendCMD(Handle(),
                      LineBuilder().Word(kKeyCmd, kCmdDisposeEntry).Word(kKeyData, key).Str());
  }
  return true;
}

bool MenuManCell::SetMenuXYvals(std::string_view ram_name) {
  CellContext& ctx = Ctx();
  RamFileObj* file = ctx.ram.GetFileHandle(ram_name);
  if (!file) {
    ctx.console.Line("Folder " + ResName_ + ": SAVE_WIN_LOOK without its file " +
                     std::string(ram_name));
    return false;
  }
  // The layout is taken out of the RAM file before that is closed, and the file is closed whether
  // or not the save then succeeds.
  const FolderLayout layout = ReadFolderLayout(file->View());
  ctx.ram.RamCloseFile(file);
  if (SaveFolderLayout(Path(), layout) != FolderEdit::kDone) {
    ctx.console.Line("Folder " + ResName_ + ": the layout could not be saved");
    return false;
  }
  return true;
}

// Handles an entry dropped on a folder window. ROUTE= names the window it landed on: this one
// means a new position, another folder cell means a move. In the NEW_ITEM sent on, ROUTE= names
// this cell instead, so the target knows where to send DISPOSE_OK.
void MenuManCell::DragDrop(std::string_view data, std::string_view route) {
  CellContext& ctx = Ctx();
  std::string list(data);
  const std::string id = String_UpCase(RipString(list));
  const std::optional<std::string> at = ParseXY(list);
  const auto refuse = [&](std::string_view why) {
    ctx.console.Line("Folder " + ResName_ + ": DD_MENU " + Cut(data, 40) + " refused (" +
                     std::string(why) + ")");
  };
  if (id.empty() || !at) return refuse("no id or position");
  std::string rest = *at;
  // A drop at 115,65 stores the icon at 100,50. Near the edge the result goes below zero: a drop
  // at 5 gives -10.
  const int32_t x = AToL(RipString(rest)) - kDropOffset;
  const int32_t y = AToL(rest) - kDropOffset;
  const std::string xy = std::to_string(x) + "," + std::to_string(y);
  std::optional<FolderEntry> e = FindFolderEntry(ReadFolder(), id);
  if (!e) return refuse("no such entry");
  // Within the same window only the position in the file changes; nothing is sent and no removal
  // is noted.
  if (Net().FindCell(route) == this) {
    if (SetFolderEntryXY(Path(), id, xy) != FolderEdit::kDone) refuse("the folder file");
    return;
  }
  // The cast of an unknown handle's null result is null too, so a closed window and a cell of
  // another type are refused alike.
  if (route.empty() || !dynamic_cast<MenuManCell*>(Net().FindCell(route))) {
    return refuse("no folder window at ROUTE=");
  }
  // The target takes each value cut to 32 characters: a longer one (a hand-made file's) would
  // arrive changed.
  for (const std::string* v :
       {&e->disp, &e->id, &e->icon, &e->func, &e->dat1, &e->extra, &e->acc, &e->tags}) {
    if (v->size() > kFolderValueWidth) return refuse("a value longer than the target keeps");
  }
  e->xy = xy;
  const std::string item = std::string(kKeyCmd) + std::string(kCmdNewItem) + " " +
                           FolderEntryLine(*e) + std::string(kKeyRoute) + Handle();
  // Measured with the route included, because the line has to arrive whole: a cut one could lose
  // part of the entry or the way back.
  if (item.size() > kLineWidth) return refuse("longer than a command line");
  if (removals_.size() >= kRemovalsMax) return refuse("too many moves outstanding");
  // Noted before the message goes out, since the target's DISPOSE_OK counts only for an id already
  // in the set. The entry stays in this folder's file until then.
  removals_.insert(id);
  SendMsg(route, item);
}

// The handle in the shared context allows one administration request at a time across folders; a
// second gets the busy note. InAdmin_ marks this folder as the one whose destructor clears it.
void MenuManCell::AdminNew() {
  CellContext& ctx = Ctx();
  if (!ctx.active.AdminHandle.empty()) {
    Note(folder_text::kAdminTitle, folder_text::kAdminBusy);
    return;
  }
  // The administration cell is not built: the request is dropped by the factory and stays
  // pending until this folder closes.
  ctx.active.AdminHandle = NewCell(kAdminCellType, Handle());
  InAdmin_ = true;
  SendMsg(ctx.active.AdminHandle, SetResLine(ResName_));
}

// Closing the root folder means ending the session, so it only asks; the window stays until the
// answer reaches CommandProc. Without a link the root does nothing here, while other folders
// dispose of their cell.
void MenuManCell::Closed() {
  CellContext& ctx = Ctx();
  if (ResName_ == kRootFolder) {
    if (ctx.link) {
      question_.Ask(*ctx.link, ctx, Handle(), folder_text::kRootTitle, folder_text::kRootQuestion);
    }
    return;
  }
  if (ctx.link) {
    CloseWindowAndCell(*ctx.link, *this);
  } else {
    DisposeSelf();
  }
}

}  // namespace tess
