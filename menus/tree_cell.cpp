/*
 * Keeps one folder outline window per call in step with the compiled menus. The constructor looks
 * for an existing tree, sends the window description, registers, fills walk_ from the menus and
 * turns walk_ into the data packet; a rebuild command repeats the last two steps. MakeData has to
 * run before PrepData, which only formats what walk_ holds. Once duplicate_ or closed_ is set, the
 * cell ignores further commands.
 */
#include "menus/tree_cell.h"

#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/text.h"

namespace tess {

namespace {

constexpr std::size_t kCmdWidth = 32;
constexpr std::size_t kDataWidth = 64;
constexpr int32_t kListMax = 2048;
constexpr int32_t kDataMax = 32000;

}  // namespace

TreeManCell::TreeManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                         SessionServices& session)
    : CellProto(net, handle, parent), session_(session) {
  CellContext& ctx = Ctx();
  const std::string open = ctx.active.GetActiveCell(kTreeRegistration);
  if (!open.empty()) {
    duplicate_ = true;
    if (ctx.link) {
      ctx.link->SendCMD(kFactoryAddress,
                        LineBuilder().Word(kKeyCmd, kCmdAppsMakeTop).Word(kKeyDest, open).Str());
    }
    DisposeSelf();
    return;
  }
  if (ctx.link) {
    SendWithData(*ctx.link, ctx, kFactoryAddress,
                 LineBuilder().Word(kKeyCmd, kCmdDisplayTree).Word(kKeyDest, Handle()),
                 ConvertRes(), P_ResPkt);
  }
  ctx.active.MakeCellActive(Handle(), kTreeRegistration);
  MakeData();
  PrepData();
}

TreeManCell::~TreeManCell() {
  // A duplicate left the constructor before MakeCellActive, so the registration belongs to the
  // other tree.
  if (!duplicate_) Ctx().active.DeActivate(Handle());
}

RamFileObj* TreeManCell::ConvertRes() {
  CellContext& ctx = Ctx();
  RamFileObj* f = ctx.ram.RamOpenFile(MakePktHandle(ctx.handles), 128, 1, kListMax);
  f->RF_WriteLn("[WINDOW]");
  f->RF_WriteLn("TITLE=System Tree");
  f->RF_WriteLn("SIZE=20,20,210,275");
  return f;
}

// Each walk gets a new source, so its alias map is not carried over from the last one. With no
// user logged on the pair is null and walk_ holds the root alone.
void TreeManCell::MakeData() {
  CallerState& caller = session_.Caller();
  const AccessPair* pair = session_.UserOn() ? &caller.access : nullptr;
  CellContext& ctx = Ctx();
  walk_ = WalkTree(CompiledMenuSource(ctx.ram, ctx.console, session_.Dir("COMPILEDDIR")), pair);
  // A guard shortens the outline but does not keep it from being sent. At the node limit the line
  // reads "System tree: more than 2000 folders; the tree shows 2000 folders".
  if (!walk_.guard.empty()) {
    const std::string line = "System tree: " + walk_.guard + "; the tree shows " +
                             std::to_string(walk_.nodes.size()) + " folders";
    ctx.console.Line(line);
    session_.Report(ReportCode::kLog, line);
  }
}

void TreeManCell::PrepData() {
  CellContext& ctx = Ctx();
  if (!ctx.link) return;
  // The walk counts each line plus two line-end bytes towards 32000, using the closed icon. All
  // three icons are 8 characters long, so the icons chosen here leave that total unchanged.
  RamFileObj* f = ctx.ram.RamOpenFile(MakePktHandle(ctx.handles), 128, 1, kDataMax + 2);
  for (const TreeNode& node : walk_.nodes)
    f->RF_WriteLn(TreeLine(node, TreeIcon(node, ctx.active)));
  SendWithDataAs(*ctx.link, Handle(),
                 LineBuilder().Word(kKeyCmd, kCmdSetData).Word(kKeyData, f->Name()), f, f->Name(),
                 P_DatPkt);
}

void TreeManCell::CommandProc() {
  const std::string line = In_Msg;
  SetMsg("");
  if (duplicate_ || closed_) return;
  CellContext& ctx = Ctx();
  const std::string cmd = Cut(ExtractToken(line, kKeyCmd, 0), kCmdWidth);
  if (cmd == kCmdClosed) {
    // Set before the closing starts, so a second CLOSED returns at the check above.
    closed_ = true;
    if (ctx.link) {
      CloseWindowAndCell(*ctx.link, *this);
    } else {
      DisposeSelf();
    }
  } else if (cmd == kCmdWinOpened || cmd == kCmdWinClosed) {
    if (!ctx.link) return;
    const std::string id = Cut(ExtractToken(line, kKeyData, 0), kDataWidth);
    ctx.link->SendCMD(
        Handle(), LineBuilder()
                      .Word(kKeyCmd, kCmdChangeIcon)
                      .Word(kKeyData, id)
                      .Word(kKeyExtra, cmd == kCmdWinOpened ? kIconFolderOpen : kIconFolderClosed)
                      .Str());
  } else if (cmd == kCmdWinDd) {
    MakeData();
    PrepData();
  }
}

}  // namespace tess
