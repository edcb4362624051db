/*
 * Takes a caller through registration, from showing the template to the start of the call. The
 * constructor opens the template, and CommandProc then handles one message at a time. An accepted
 * template is tested for blanks, imported into an empty record and passed to ProcessNewUser, which
 * refuses bad names, adds the configured rights, has the user base append the record and hands
 * over to StartCall. A refusal leaves finished_ false, so the same cell can take corrected
 * answers. Once finished_ is true, because the call is starting or the cell is closing, later
 * commands are read and dropped.
 */
#include "accounts/new_user.h"

#include <limits>

#include "accounts/admin.h"
#include "accounts/logon_texts.h"
#include "accounts/passwords.h"
#include "accounts/user_base.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "common/dates.h"
#include "common/text.h"

namespace tess {

namespace {
constexpr std::size_t kDataWidth = 64;
constexpr int64_t kDaySeconds = 86400;
}  // namespace

bool ValidateData(RamFileTable& ram, std::string_view file_name, bool empty_pass_ok) {
  const RamFileObj* file = ram.GetFileHandle(file_name);
  if (!file) return false;
  bool complete = true;
  // Returning true goes on to the next line, returning false stops at the first blank answer.
  // "U_CITY,Oslo" passes and "U_CITY," does not. A file that exists but has no lines counts as
  // complete, so ProcessNewUser must still test Name and Pass itself.
  ForEachLine(file->View(), [&](std::string_view line) {
    if (String_Clean(line).empty()) return true;
    std::string rest(line);
    const std::string name = String_UpCase(RipStringX(rest, ','));
    if (!String_Clean(rest).empty()) return true;
    if (empty_pass_ok && name == "U_PASS") return true;
    complete = false;
    return false;
  });
  return complete;
}

int16_t Store16(int32_t value, std::string_view key, platform::Console& console) {
  // The upper bound is that of an unsigned field, so 65535 is stored without a console line
  // although it reads back as -1. 70000 is reported and stored as 70000 - 65536 = 4464.
  if (value < std::numeric_limits<int16_t>::min() || value > 0xFFFF) {
    console.Line("New user: " + std::string(key) + "=" + std::to_string(value) +
                 " does not fit 16 bits; its low 16 bits are stored");
  }
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

int32_t ExpiryFor(int32_t now, int32_t days) {
  // Zero means the account does not expire: ApplyExpiryAndDay skips a record whose Expiry is 0.
  if (days <= 0) return 0;
  // 30000 days are 2,592,000,000 seconds, already past the 32-bit limit of 2,147,483,647, so both
  // the product and the sum need 64 bits before the clamp.
  const int64_t at = int64_t{now} + int64_t{days} * kDaySeconds;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(at > kMax ? kMax : at);
}

UserType NewUserRecord(const UserType& answers, VlConfig& config, int32_t now,
                       platform::Console& console) {
  // Starting from a copy carries over City and the typed Pass, which Register still needs. The
  // lines below overwrite the rights, so the answers cannot decide them.
  UserType u = answers;
  SetFieldText(u.Name, String_Clean(FieldText(answers.Name)));
  SetFieldText(u.Handle, String_Clean(FieldText(answers.Handle)));
  u.UserAcc = Store16(config.VL_GetVarLong("NewUserAccess"), "NewUserAccess", console);
  SetFieldText(u.UserTags, String_Clean(config.VL_GetVarString("NewUserTags")));
  SetFieldText(u.Profile, String_Clean(config.VL_GetVarString("NewUserProf")));
  u.Credits = config.VL_GetVarLong("NewUserCred");
  // The three Exp values lie unused until Expiry passes; ApplyExpiryAndDay then copies them over
  // UserAcc, UserTags and Profile.
  u.ExpAcc = Store16(config.VL_GetVarLong("NewUserExpAccess"), "NewUserExpAccess", console);
  SetFieldText(u.ExpTags, String_Clean(config.VL_GetVarString("NewUserExpTags")));
  SetFieldText(u.ExpProf, String_Clean(config.VL_GetVarString("NewUserExpProf")));
  u.Expiry = ExpiryFor(now, config.VL_GetVarLong("NewUserExpDays"));
  // LastCall and TimeLeft go together: ApplyExpiryAndDay refills TimeLeft only when LastCall falls
  // on another day.
  u.LastCall = now;
  u.FirstCall = now;
  // Reads u.Profile, so it has to follow the line that sets it from NewUserProf.
  u.TimeLeft = GetProfile_Time(config, FieldText(u.Profile));
  return u;
}

NewUserCell::NewUserCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                         SessionServices& port)
    : CellProto(net, handle, parent), port_(port) {
  port_.Report(ReportCode::kStatus, logon_text::kNewUserLoggingOn);
  CellContext& ctx = Ctx();
  if (LinkPort* link = ctx.link) {
    ShowPlate(*link, ctx, Handle(), "", logon_text::kNewUserPlate);
    SetTitle(*link, Handle(), logon_text::kNewUserTitle);
  }
  port_.Report(ReportCode::kLog, logon_text::kNewUserStarted);
}

// The parent is told whichever way the cell ends, by Close or by the disposal in StartCall, so the
// message alone does not mean that registration was cancelled.
NewUserCell::~NewUserCell() {
  SendMsg(Parent, std::string(kKeyCmd) + std::string(kCmdNewUserClosed));
  if (LinkPort* link = Ctx().link) link->SendCMD(kFactoryAddress, DisposeLine(Handle()));
}

void NewUserCell::Note(std::string_view text) {
  if (LinkPort* link = Ctx().link) SendNote(*link, Ctx(), logon_text::kPlateTitle, text);
}

void NewUserCell::Close() {
  // Set before the disposal is asked for, so that commands reaching the cell in the meantime are
  // ignored.
  finished_ = true;
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
}

// The checks run from cheap to costly: the answers alone, then the reserved names, then the user
// base. The argument is a copy of its own, so Pass can be blanked here.
bool NewUserCell::ProcessNewUser(UserType answers) {
  CellContext& ctx = Ctx();
  VlConfig& config = port_.Config();
  const auto incomplete = [&] {
    if (LinkPort* link = ctx.link) {
      SendNote(*link, ctx, logon_text::kNewUserTitle, logon_text::kNewUserIncomplete);
    }
    return false;
  };
  const std::string name = String_Clean(FieldText(answers.Name));
  const std::string handle = String_Clean(FieldText(answers.Handle));
  // A password of blanks only normalises to nothing, and CheckPassword refuses an empty password,
  // so such an account could not be logged on to.
  if (name.empty() || NormalisePassword(FieldText(answers.Pass)).empty()) return incomplete();
  if (!SafeCallerText(name) || !SafeCallerText(handle) ||
      !SafeCallerText(FieldText(answers.City))) {
    Note(logon_text::kBadCharacters);
    return false;
  }
  const std::string sysop = port_.SysOpName();
  if (ReservedName(name, sysop, config)) {
    Note(logon_text::kNameInUse);
    return false;
  }
  if (ReservedName(handle, sysop, config)) {
    Note(logon_text::kHandleInUse);
    return false;
  }
  // The reason goes to the console only; the caller gets one general note for all of these cases.
  const auto unavailable = [&](const std::string& why) {
    ctx.console.Line("New user: registration not possible: " + why);
    Note(logon_text::kRegisterUnavailable);
    return false;
  };
  const std::string dir = config.VL_GetDir("INDEXDIR");
  if (dir.empty()) return unavailable("no INDEXDIR");
  UserObject base(dir, ctx.console, port_.PasswordCost(), port_.UserIndex());
  if (!base.IsOpen()) return unavailable("user base: " + base.Failure());
  UserType record = NewUserRecord(answers, config, UnixNow(ctx.clock), ctx.console);
  // The record now holds the password that Register needs, so this copy is emptied; the record's
  // own copy follows right after Register.
  SetFieldText(answers.Pass, "");
  int32_t number = Notfound;
  const RegisterResult result = base.Register(record, number);
  SetFieldText(record.Pass, "");
  // Only kOk goes on to the call start. The in-use results can still come up after the
  // reserved-name tests, because Register compares with the accounts in the user base.
  switch (result) {
    case RegisterResult::kOk:
      break;
    case RegisterResult::kNameInUse:
      Note(logon_text::kNameInUse);
      return false;
    case RegisterResult::kHandleInUse:
      Note(logon_text::kHandleInUse);
      return false;
    case RegisterResult::kFull:
      return unavailable("the user base is full");
    case RegisterResult::kEmptyName:
      return unavailable("an empty name");
    case RegisterResult::kIoError:
      return unavailable("user base: " + base.Failure());
  }

  // Set before StartCall, which asks for the disposal of this very cell; a repeated command must
  // not register the caller twice.
  finished_ = true;
  CallerState& caller = port_.Caller();
  base.ToActiveUser(caller.user);
  caller.user.UserRec = number;
  SetFieldText(caller.user.User_ActiveData.Pass, "");  // only the verifier, in the snapshot
  CallStartPlan plan;
  plan.self = Handle();
  // The logon cell goes as well as this one, since the call replaces both.
  plan.dispose = {Parent, Handle()};
  plan.new_user = true;
  plan.welcome = String_Clean(config.VL_GetVarString("NewUserTxt"));
  StartCall(port_, plan);
  return true;
}

void NewUserCell::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  // Command and data have to be taken out before SetMsg empties the message. The cut bounds the
  // word that becomes a RAM file name below.
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  SetMsg("");
  if (finished_) return;
  CellContext& ctx = Ctx();
  if (cmd == kCmdPlateOk) {
    const std::string file = data + std::string(kDatExt);
    if (port_.UserOn()) {  // a caller already on is left alone
      ctx.ram.RamCloseFile(file);
      return;
    }
    if (!ValidateData(ctx.ram, file)) {
      ctx.ram.RamCloseFile(file);
      if (LinkPort* link = ctx.link) {
        SendNote(*link, ctx, logon_text::kNewUserTitle, logon_text::kNewUserIncomplete);
      }
      return;
    }
    // The record starts empty but for the name typed at logon.
    CallerState& caller = port_.Caller();
    UserType answers;
    answers.Name = caller.user.User_ActiveData.Name;
    SessionVars(answers, caller.folder, caller.vars, ctx.ram)
        .VarImport(file, ImportAllow::NewUser());
    // The result is not needed: after a refusal the cell just waits for the next command.
    ProcessNewUser(answers);
  } else if (cmd == kCmdClosed) {
    Close();
  } else if (cmd == kCmdPlateCancel) {
    // The report below still uses port_, so this relies on the cell outliving the call to Close.
    Close();
    port_.Report(ReportCode::kLog, logon_text::kNewUserCancelled);
  }
}

}  // namespace tess
