/*
 * Takes a new call from its first cell to a started session or a hang-up. Typed-ahead credentials
 * (AutoLogon) and the template's answers (CommandProc, then DoLogon) meet in TryLogon, whose Check
 * result decides which note, registration cell or ending follows. TryLogon looks the name up, asks
 * the guard about a hold, checks the password and only then loads the record. PassCount_ and
 * finished_ carry the state between messages: the first decides when WrongPassword and Held end
 * the call, the second stops CommandProc and Run from acting once the call has started or is
 * ending.
 */
#include "accounts/logon.h"

#include <filesystem>
#include <type_traits>

#include "accounts/logon_texts.h"
#include "accounts/passwords.h"
#include "accounts/user_base.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/com_port.h"

namespace tess {

namespace {
// Longest DATA value accepted from the client; anything beyond it is cut before CommandProc makes
// a file name of it.
constexpr std::size_t kDataWidth = 64;
}  // namespace

LogonGuardSettings LogonGuardFrom(VlConfig& config) {
  LogonGuardSettings s;
  // Zero or a negative number leaves the default in place, so a setting can neither make a limit
  // of no attempts nor a hold of no length.
  const auto take = [&config](std::string_view key, auto& field) {
    const int32_t v = config.VL_GetVarLong(key);
    if (v > 0) field = static_cast<std::remove_reference_t<decltype(field)>>(v);
  };
  take("LogonGuardFails", s.fails);
  take("LogonGuardWindow", s.window_s);
  take("LogonGuardHold", s.first_hold_s);
  take("LogonGuardMaxHold", s.max_hold_s);
  // With LogonGuardHold at 600 and LogonGuardMaxHold at 300, the first hold would be cut to 300;
  // the maximum is raised to 600 instead.
  if (s.max_hold_s < s.first_hold_s) s.max_hold_s = s.first_hold_s;
  return s;
}

int LogonAttempts(VlConfig& config) {
  const int32_t n = config.VL_GetVarLong("LogonAttempts");
  return n >= 1 ? static_cast<int>(n) : kDefaultLogonAttempts;
}

LogonCell::LogonCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                     SessionServices& port)
    : CellProto(net, handle, parent), port_(port) {
  CellContext& ctx = Ctx();
  if (port_.UserOn()) {
    // A second logon cell in a call that already has its caller: it only goes away.
    finished_ = true;
    DisposeSelf();
    return;
  }
  NewTimer(SitAround, Secs2Tics(kLogonSeconds), ctx.clock.Ticks());
  port_.Report(ReportCode::kStatus, logon_text::kLoggingOn);
  // Read before AutoLogon runs, because a wrong typed-ahead password is already measured against
  // this limit.
  attempts_ = LogonAttempts(port_.Config());
  LoadPullDown();
  port_.Caller().user.Clear();
  // AutoLogon can return false and still have ended the call, for example after one wrong password
  // with LogonAttempts at 1; finished_ then keeps the template from being shown.
  if (!AutoLogon() && !finished_) {
    if (LinkPort* link = ctx.link) {
      ShowPlate(*link, ctx, Handle(), "", logon_text::kLogonPlate);
      SetTitle(*link, Handle(), logon_text::kLogonWindowTitle);
    }
    port_.Report(ReportCode::kLog, logon_text::kLogonStarted);
  }
  SetUrgency(Urg_Green);
}

LogonCell::~LogonCell() = default;

void LogonCell::LoadPullDown() { QueuePullDown(port_); }

void LogonCell::Note(std::string_view title, std::string_view text) {
  if (LinkPort* link = Ctx().link) SendNote(*link, Ctx(), title, text);
}

// The new-user cell goes first, then this one. Without a link there is no client window to close,
// so the cells are only disposed of in the cell net.
void LogonCell::CloseAll() {
  LinkPort* link = Ctx().link;
  if (!NewUser_.empty()) {
    if (link) link->SendCMD(kFactoryAddress, DisposeLine(NewUser_));
    RequestDisposal(Net(), NewUser_);
  }
  if (link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
}

// One registration cell at a time: NewUser_ keeps its handle until CommandProc hears that it has
// closed, so another unknown name in the meantime opens nothing.
void LogonCell::StartNewUser() {
  if (!NewUser_.empty()) return;
  // Without a registration template there is nothing to open: the caller is told so, and the
  // logon template stays open for another name.
  if (RamFileObj* design = port_.DecompDes(logon_text::kNewUserPlate)) {
    // The design was opened only to learn that it exists, so it is closed again at once.
    Ctx().ram.RamCloseFile(design);
  } else {
    Ctx().console.Line("Logon: no " + std::string(logon_text::kNewUserPlate) +
                       " design in the menu index, so new callers cannot register");
    Note(logon_text::kPlateTitle, logon_text::kNoRegistration);
    return;
  }
  NewUser_ = NewCell(logon_text::kNewUserType, Handle());
}

// The windows are closed before the client is told to halt, and the host's own halt comes last,
// after the report has been made.
void LogonCell::EndCall(const std::string& report) {
  finished_ = true;
  CloseAll();
  if (LinkPort* link = Ctx().link) {
    link->SendCMD(kFactoryAddress, LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
    link->SendCMD(kFactoryAddress,
                  LineBuilder().Word(kKeyCmd, kCmdAppsDisposeAll).Word(kKeyDest, Handle()).Str());
  }
  port_.Report(ReportCode::kLog, report);
  port_.HostCommand(LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
}

// TryLogon has already raised PassCount_ when this runs. With the default limit of 3, the first
// and second wrong passwords give the note and the third ends the call.
bool LogonCell::WrongPassword(std::string_view title, std::string_view text,
                              const std::string& name) {
  if (PassCount_ >= attempts_) {
    EndCall(std::string(logon_text::kTooManyTries) + "\"" + String_UpCaseFancy(name) + "\"");
    return false;
  }
  Note(title, text);
  return true;
}

// Refused attempts use up the call's limit too, so a caller who keeps trying a held account is cut
// off like one who keeps guessing.
void LogonCell::Held(const std::string& name) {
  if (PassCount_ >= attempts_) {
    EndCall(std::string(logon_text::kTooManyTries) + "\"" + String_UpCaseFancy(name) + "\"");
    return;
  }
  Note(logon_text::kHeldTitle, logon_text::kHeldText);
}

// A new guard with freshly read settings each time; nothing is lost, because the counts live in
// the file and not in the object.
LogonGuard LogonCell::Guard() {
  VlConfig& config = port_.Config();
  return LogonGuard(config.VL_HomeDir() + std::string(kLogonGuardFile), LogonGuardFrom(config),
                    Ctx().console);
}

// Gives, for example, "node 3 on COM1". In net mode the spool root stands in place of the port,
// and with neither the text is just "node 3".
std::string LogonCell::Where() {
  std::string line;
  if (port_.NetMode()) {
    line = "spool " + port_.SpoolRoot();
  } else if (platform::ComPort* port = port_.Line()) {
    line = port->name();
  }
  return "node " + std::to_string(port_.NodeNum()) + (line.empty() ? "" : " on " + line);
}

// The lookup works on a UserObject local to this method, and the caller's record is filled only
// after the password has passed, so the early returns leave that record as it was.
LogonCell::Check LogonCell::TryLogon(const std::string& name, const std::string& typed) {
  CellContext& ctx = Ctx();
  // A user base that cannot be used is said so, to the caller and to the manager: never silence.
  const auto unavailable = [&](std::string_view why) {
    ctx.console.Line("Logon: " + std::string(why));
    port_.Report(ReportCode::kLog, std::string(logon_text::kUnavailableReport) + std::string(why));
    Note(logon_text::kUnavailableTitle, logon_text::kUnavailableText);
    return Check::kUnavailable;
  };
  const std::string dir = port_.Config().VL_GetDir("INDEXDIR");
  if (dir.empty()) return unavailable("no INDEXDIR");
  if (std::error_code ec; !std::filesystem::is_directory(dir, ec)) {
    return unavailable("INDEXDIR " + dir + " is not a directory");
  }
  UserObject base(dir, ctx.console, port_.PasswordCost(), port_.UserIndex());
  if (!base.IsOpen()) return unavailable("user base: " + base.Failure());
  // The number found stays here until the password has been checked.
  const int32_t found = String_Clean(name).empty() ? Notfound : base.FindRecord(0, name);
  if (found == FindIoError) return unavailable("user base: " + base.Failure());
  // A blank name also ends here, without a lookup, and is treated as a new caller.
  if (found == Notfound) return Check::kUnknown;
  // Raised before the hold and the password are tested, so both outcomes count. Unknown names and
  // a user base that cannot be opened or searched have returned above and cost no attempt.
  ++PassCount_;
  const std::string shown = String_UpCaseFancy(String_Clean(name));
  LogonGuard guard = Guard();
  const int32_t now = UnixNow(ctx.clock);
  // Tested before the password, so even the right one is refused while the hold lasts and does not
  // clear the count.
  if (const int32_t held = guard.HeldFor(found, now); held > 0) {
    ctx.console.Line("Logon refused: " + shown + " is held for " + std::to_string(held) +
                     " s after too many wrong passwords (" + Where() + ")");
    return Check::kHeld;
  }
  LogonCheck check = LogonCheck::kBad;
  // An empty password never reaches base.Logon: the result stays kBad and is counted as a wrong
  // password.
  if (!NormalisePassword(typed).empty()) check = base.Logon(found, typed);
  if (check == LogonCheck::kIoError) return unavailable("user base: " + base.Failure());
  if (check != LogonCheck::kGood || !HasPassword(base.UserInfo)) {
    // Never the password: the name, the node and the line.
    ctx.console.Line("Wrong password for " + shown + " (" + Where() + ")");
    // Failed returns seconds only for the attempt that starts a hold. That attempt still ends as
    // kWrong; the next one meets kHeld.
    if (const int32_t hold = guard.Failed(found, now); hold > 0) {
      ctx.console.Line("Logon to " + shown + " held for " + std::to_string(hold) +
                       " s after too many wrong passwords");
    }
    return Check::kWrong;
  }
  guard.Succeeded(found);

  CallerState& caller = port_.Caller();
  base.ToActiveUser(caller.user);
  caller.user.UserRec = found;
  SetFieldText(caller.user.User_ActiveData.Pass, "");  // the write-back must not rehash it
  // Saved before ApplyExpiryAndDay and the write-back, so it keeps the value loaded from the user
  // base.
  caller.PrevLastCall = caller.user.User_ActiveData.LastCall;
  ApplyExpiryAndDay(port_, caller.user.User_ActiveData);
  // A failed write is only put on the console; the password was right, so the call starts all the
  // same.
  if (!base.WriteBack(caller.user)) ctx.console.Line("Logon: the caller's record was not written");

  finished_ = true;
  CallStartPlan plan;
  plan.self = Handle();
  // A registration cell left open by an earlier unknown name goes together with this cell.
  if (!NewUser_.empty()) plan.dispose.push_back(NewUser_);
  plan.dispose.push_back(Handle());
  StartCall(port_, plan);
  return Check::kOn;
}

bool LogonCell::AutoLogon() {
  // Taken, and so forgotten: the check below is the only use it has.
  const std::string typed_pass = port_.TakeTypedPass();
  const std::string name = port_.TypedName();
  // With either half missing nothing is reported or counted, and the caller simply gets the
  // template.
  if (String_Clean(name).empty() || String_Clean(typed_pass).empty()) return false;
  const std::string typed = NormalisePassword(typed_pass);
  UserType& data = port_.Caller().user.User_ActiveData;
  SetFieldText(data.Name, name);
  port_.Report(ReportCode::kLog, logon_text::kAutoInitiated);
  switch (TryLogon(name, typed)) {
    case Check::kOn:
      return true;
    case Check::kUnknown:
      Note(logon_text::kAutoTitle, logon_text::kAutoNotFound);
      // Returning false after this makes the constructor show the logon template as well, so the
      // caller may register or try another name.
      StartNewUser();
      return false;
    case Check::kWrong:
      // The result can be ignored: if the limit was reached, finished_ already tells the
      // constructor.
      WrongPassword(logon_text::kAutoTitle, logon_text::kAutoWrongPass, name);
      return false;
    case Check::kHeld:
      Held(name);
      return false;
    case Check::kUnavailable:
      return false;
  }
  return false;
}

void LogonCell::DoLogon() {
  if (port_.UserOn() || finished_) return;
  UserType& data = port_.Caller().user.User_ActiveData;
  const std::string name = String_Clean(FieldText(data.Name));
  const std::string typed = NormalisePassword(FieldText(data.Pass));
  // Blanked as soon as the working copy is taken, so no outcome below leaves the password in the
  // record.
  SetFieldText(data.Pass, "");
  switch (TryLogon(name, typed)) {
    case Check::kOn:
      return;
    case Check::kUnknown:
      StartNewUser();  // the template stays open
      return;
    case Check::kWrong:
      WrongPassword(logon_text::kPlateTitle, logon_text::kPlateWrongPass, name);
      return;
    case Check::kHeld:
      Held(name);
      return;
    case Check::kUnavailable:
      return;
  }
}

void LogonCell::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  // Cleared only after both tokens have been read from it, and even when finished_ is set, so that
  // Run does not meet the same message again.
  SetMsg("");
  if (finished_) return;
  if (cmd == kCmdPlateOk) {
    CellContext& ctx = Ctx();
    // The template's answers are all the record holds before the check.
    port_.Caller().user.Clear();
    port_.Caller().Vars(ctx.ram).VarImport(data + std::string(kDatExt), ImportAllow::Logon());
    DoLogon();
  } else if (cmd == kCmdClosed) {
    finished_ = true;
    if (LinkPort* link = Ctx().link) {
      CloseWindowAndCell(*link, *this);
    } else {
      DisposeSelf();
    }
    port_.Report(ReportCode::kLog, logon_text::kLogonCancelled);
    port_.HostCommand(LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
  } else if (cmd == kCmdNewUserClosed) {
    // The empty handle lets StartNewUser open another registration and keeps CloseAll from
    // disposing of a cell that has gone.
    NewUser_.clear();
  } else if (cmd == kCmdPlateCancel) {
    EndCall(std::string(logon_text::kLogonCancelled));
  }
}

void LogonCell::Run() {
  // Messages come before the timer: a logon that succeeds in the same pass as the time limit sets
  // finished_ and wins.
  if (HasMessage()) CommandProc();
  if (finished_) return;
  CellContext& ctx = Ctx();
  if (TimerExpired(SitAround, ctx.clock.Ticks())) {
    NewTimer(SitAround, kLogonRearmTics, ctx.clock.Ticks());
    ctx.call.NoteEnd(CallEnd::kTimeLimit,
                     "no logon within " + std::to_string(kLogonSeconds) + " s");
    EndCall(std::string(logon_text::kLogonCancelled));
  }
}

}  // namespace tess
