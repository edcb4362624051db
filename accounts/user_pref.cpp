/*
 * Puts the caller's stored record on the client as a template and writes the edited answers back
 * to the user base. The constructor fills the session variables before it sends the plate,
 * CommandProc turns the client's reply into a RAM file name, and ProcessNewUser merges that file
 * into a copy of the record. The session's own record is replaced only after the write has
 * succeeded. Once finished_ is set, later commands are dropped.
 */
#include "accounts/user_pref.h"

#include "accounts/admin.h"
#include "accounts/logon_texts.h"
#include "accounts/new_user.h"
#include "accounts/set_vars.h"
#include "accounts/user_base.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "common/user_record.h"

namespace tess {

namespace {
constexpr std::size_t kDataWidth = 64;
}  // namespace

UserPrefCell::UserPrefCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           SessionServices& port)
    : CellProto(net, handle, parent), port_(port) {
  CellContext& ctx = Ctx();
  CallerState& caller = port_.Caller();
  // The record range is half open: kFirstUserRec itself is accepted, Notfound and anything above
  // it is refused. Returning here leaves shown_ false, so the destructor sends the client nothing.
  if (!port_.UserOn() || caller.user.UserRec < kFirstUserRec || caller.user.UserRec >= Notfound) {
    ctx.console.Line("Profile refused: no caller is on with a record");
    finished_ = true;
    DisposeSelf();
    return;
  }
  SetUserVars(ctx, port_.Config(), caller.user, caller.Vars(ctx.ram));
  if (LinkPort* link = ctx.link) {
    ShowPlate(*link, ctx, Handle(), "", logon_text::kProfilePlate);
    shown_ = true;
    SetTitle(*link, Handle(), logon_text::kProfileTitle);
  }
}

UserPrefCell::~UserPrefCell() {
  // The link is looked up again below because a plate sent earlier does not prove that a link
  // still exists now.
  if (!shown_) return;
  if (LinkPort* link = Ctx().link) link->SendCMD(kFactoryAddress, DisposeLine(Handle()));
}

void UserPrefCell::Note(std::string_view title, std::string_view text) {
  if (LinkPort* link = Ctx().link) SendNote(*link, Ctx(), title, text);
}

void UserPrefCell::Close() {
  finished_ = true;
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
}

bool UserPrefCell::ProcessNewUser(std::string_view file) {
  CellContext& ctx = Ctx();
  VlConfig& config = port_.Config();
  CallerState& caller = port_.Caller();
  ActiveUser copy = caller.user;
  UserType& mine = copy.User_ActiveData;
  SetFieldText(mine.Pass, "");  // only a typed password is a change
  SessionVars(mine, caller.folder, caller.vars, ctx.ram).VarImport(file, ImportAllow::Profile());
  mine.Name = caller.user.User_ActiveData.Name;  // the name stays as stored
  const std::string handle = FieldText(mine.Handle);
  // Compared in normalized form, so a handle whose NormalName is the same counts as unchanged. An
  // unchanged handle skips the character test below, while City is tested on each save.
  const bool handle_changed = NormalName(handle) != NormalName(FieldText(copy.Snapshot.Handle));
  if (!SafeCallerText(FieldText(mine.City)) || (handle_changed && !SafeCallerText(handle))) {
    Note(logon_text::kPlateTitle, logon_text::kBadCharacters);
    return false;
  }
  const std::string dir = config.VL_GetDir("INDEXDIR");
  UserObject base(dir, ctx.console, port_.PasswordCost(), port_.UserIndex());
  if (dir.empty() || !base.IsOpen()) {
    ctx.console.Line("Profile not saved: the user base cannot be opened");
    Note(logon_text::kProfileTitle, logon_text::kProfileUnavailable);
    return false;
  }
  base.FromActiveUser(copy);
  const std::string sysop = port_.SysOpName();
  const int32_t own = copy.UserRec;
  const UserType before = copy.Snapshot;
  const UserObject::CheckedWrite result =
      base.WriteRec(own, [&](UserObject& locked, const UserType& merged) {
        return IdentityChangeAllowed(locked, own, before, merged, sysop, config);
      });
  if (result == UserObject::CheckedWrite::kRefused) {
    Note(logon_text::kPlateTitle, logon_text::kHandleInUse);
    return false;
  }
  if (result == UserObject::CheckedWrite::kIoError) {
    ctx.console.Line("Profile not saved: " + base.Failure());
    Note(logon_text::kProfileTitle, logon_text::kProfileUnavailable);
    return false;
  }
  // Taken back from the base, so the session holds the record as merged. This has to precede
  // CallerIdentityChanged, which announces the new handle.
  base.ToActiveUser(caller.user);
  SetFieldText(caller.user.User_ActiveData.Pass, "");
  if (handle_changed) port_.CallerIdentityChanged();
  Close();
  return true;
}

void UserPrefCell::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  SetMsg("");
  if (finished_) return;
  CellContext& ctx = Ctx();
  if (cmd == kCmdPlateOk) {
    const std::string file = data + std::string(kDatExt);
    // ValidateData must pass before the import; a failed check closes the RAM file here, since
    // VarImport is not reached on this path.
    if (!port_.UserOn() || !ValidateData(ctx.ram, file, true)) {
      ctx.ram.RamCloseFile(file);
      Note(logon_text::kProfileTitle, logon_text::kProfileIncomplete);
      return;
    }
    ProcessNewUser(file);
    ctx.ram.RamCloseFile(file);  // VarImport closed it; a second close finds nothing
  } else if (cmd == kCmdClosed || cmd == kCmdPlateCancel) {
    Close();
  }
}

}  // namespace tess
