/*
 * Starts a caller's session and holds the steps it is built from. ApplyExpiryAndDay brings a
 * record's rights and daily time up to date, and QueuePullDown sends the menu file ahead and notes
 * its name and size in the caller's state. StartCall then removes the logon cells, sends
 * variables, menu and intro, updates the node table and the who-called log, and marks the user as
 * on. Most steps take their settings from the configuration and go without what is not configured.
 * Without a link StartCall stops early and the user is not marked as on.
 */
#include "accounts/session_start.h"

#include "accounts/locked_file.h"
#include "accounts/logon_texts.h"
#include "accounts/node_status.h"
#include "accounts/set_vars.h"
#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

namespace {

constexpr int32_t kDaySeconds = 86400;
constexpr int16_t kUnlimitedMinutes = 1000;

// Rounds down for times before 0 as well: -1 gives (-1 - 86400 + 1) / 86400 = -1, where plain
// division would give 0 and merge it with the day after.
int32_t DayOf(int64_t time) {
  return static_cast<int32_t>(time >= 0 ? time / kDaySeconds
                                        : (time - kDaySeconds + 1) / kDaySeconds);
}

// Each line of a RAM file, from its start.
template <typename F>
void EachLine(RamFileObj& file, F&& each) {
  file.RF_Seek(0);
  while (!file.RF_EOF()) each(file.RF_ReadLn());
}

std::string CallerName(SessionServices& port) {
  return String_UpCaseFancy(FieldText(port.Caller().user.User_ActiveData.Name));
}

// "0=U_NAME,...", the filters, and "200=CHATMON," + the monitor's handle, as a SETVARS file
// r sent under the packet name p.
void SendFirstVars(SessionServices& port, const std::string& chat_hand) {
  CellContext& ctx = port.Cells();
  const std::string p = MakePktHandle(ctx.handles);
  const std::string r = MakePktHandle(ctx.handles);
  RamFileObj* file = ctx.ram.RamOpenFile(r, 1024, 1, 8192);
  if (!file || !ctx.link) return;
  file->RF_WriteLn(SetVarsLine(0, "U_NAME", CallerName(port)));
  file->RF_WriteLn(SetVarsLine(100, "FILEFILT", "*.*"));
  file->RF_WriteLn(SetVarsLine(101, "DATEFILT", "01/01/80"));
  file->RF_WriteLn(SetVarsLine(102, "SRCHSTR", ""));
  file->RF_WriteLn(SetVarsLine(200, "CHATMON", chat_hand));
  LineBuilder line;
  line.Word(kKeyCmd, kCmdSetVars).Word(kKeyData, p);
  // Closed here only when the send fails; after a successful one the file must stay open for the
  // transfer.
  if (!SendWithDataAs(*ctx.link, kFactoryAddress, std::move(line), file, p, P_ResPkt)) {
    ctx.ram.RamCloseFile(file);
  }
}

void AskFactory(CellContext& ctx, std::string_view type, std::string_view handle,
                std::string_view parent) {
  RequestNewCell(ctx.CellDrv, type, handle, parent);
}

// A bulletin reader on a text file.
void OpenBulletin(CellContext& ctx, std::string_view file, std::string_view title) {
  // The handle is chosen here so that the same name serves for the cell request and for the
  // message telling the cell which file to show.
  const std::string h = MakeCellHandle(ctx.handles);
  AskFactory(ctx, logon_text::kBullReadType, h, "0");
  ctx.CellDrv.AddMsg(
      h, LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, file).Text(kKeyTitle, title).Str());
}

// A configuration file value as an existing path, found in any letter case; "" when none.
std::string ExistingPath(VlConfig& config, std::string_view value) {
  const std::string path = config.ResolvePath(String_Clean(value));
  // A path ending in a slash is a directory, not a file to show, and counts as none.
  if (path.empty() || path.back() == '/') return {};
  return ResolveCase(path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Menus and the intro

void QueuePullDown(SessionServices& port) {
  constexpr int32_t kPullInitial = 4096;
  constexpr int32_t kPullMaximum = 64000;
  CellContext& ctx = port.Cells();
  CallerState& caller = port.Caller();
  // Name and size stay in the caller's state because StartCall announces the pull-down with them,
  // so this has to run before StartCall.
  caller.PullName = MakePktHandle(ctx.handles);
  // Named by its packet: a second sending while the first is still queued opens no duplicate.
  RamFileObj* pull = ctx.ram.RamOpenFile(caller.PullName, kPullInitial, 1, kPullMaximum);
  if (!pull) return;
  VlConfig& config = port.Config();
  const std::string launch = config.VL_GetDir("VLLAUNCHDIR");
  const std::string name = String_Clean(config.VL_GetVarString("PullDownFile"));
  const std::string path =
      launch.empty() || name.empty() ? std::string() : FindExisting(launch, name);
  // No menu file is not an error: the packet is still queued without content, and PullSize records
  // what was loaded.
  if (!path.empty()) pull->RF_LoadFile(path);
  caller.PullSize = pull->ActiveSize();
  if (!ctx.link || !ctx.link->StackSetFile(P_DatPkt3, pull, caller.PullName)) {
    ctx.ram.RamCloseFile(pull);
  }
}

// Opens a menu with the command that suits its design, and returns the line sent, or "" when there
// is no design or no link.
std::string NavMenu(SessionServices& port, std::string_view name) {
  CellContext& ctx = port.Cells();
  RamFileObj* design = port.DecompDes(name);
  if (!design) return {};
  // An upper-case copy, so the words below match in any letter case and the RAM file can be closed
  // at once.
  const std::string text = String_UpCase(design->View());
  ctx.ram.RamCloseFile(design);
  std::string type_line;
  if (const std::size_t at = text.find("TYPE="); at != std::string::npos) {
    // Widens the hit to its whole line: from after the previous line end, or the start of the
    // text, up to the next line end or the end of the text.
    const std::size_t start = text.find_last_of("\r\n", at);
    const std::size_t end = text.find_first_of("\r\n", at);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    type_line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  std::string_view cmd = kCmdOpenMenu;
  // The first match wins, so a line holding both BUTTON and LIST opens a button menu. A design
  // without a TYPE= line, or with none of these words, keeps the plain open command.
  if (type_line.find("BUTTON") != std::string::npos) {
    cmd = kCmdOpenButtonMenu;
  } else if (type_line.find("TREE") != std::string::npos) {
    cmd = kCmdOpenTreeMenu;
  } else if (type_line.find("LIST") != std::string::npos) {
    cmd = kCmdOpenListMenu;
  }
  if (!ctx.link) return {};
  const std::string line = LineBuilder()
                               .Word(kKeyCmd, cmd)
                               .Word(kKeyData, name)
                               .Word(kKeyDest, MakeCellHandle(ctx.handles))
                               .Str();
  ctx.link->SendCMD(kFactoryAddress, line);
  return line;
}

// Shows the configured intro screens in the order of their lines, each a file followed by its
// title. A line whose file is not found is passed over and the next one is tried.
void ShowIntro(SessionServices& port) {
  CellContext& ctx = port.Cells();
  VlConfig& config = port.Config();
  ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), "INTRO_SEQUENCE");
  if (!section || !ctx.link) return;
  const std::string designs = config.VL_GetDir("DesignsDir");
  EachLine(*section.get(), [&](std::string line) {
    line = String_Clean(line);
    if (line.empty()) return;
    const std::string file = RipString(line);
    const std::string title = String_Clean(line);
    if (file.empty()) return;
    const std::string upper = String_UpCase(file);
    const std::size_t des = upper.find(".DES");
    const std::string design = designs.empty() ? std::string() : FindExisting(designs, file);
    // "HELLO.DES Welcome" sends the name HELLO, cut at the position found in the upper-case copy,
    // with Welcome as the title. A .DES name that is not in the designs directory goes on to the
    // text file attempt below.
    if (des != std::string::npos && !design.empty() && fcheck(design) > 0) {
      const std::string h = MakeCellHandle(ctx.handles);
      ctx.link->SendCMD(kFactoryAddress, LineBuilder()
                                             .Word(kKeyCmd, kCmdDisplayDes)
                                             .Word(kKeyData, file.substr(0, des))
                                             .Word(kKeyDest, h)
                                             .Str());
      SetTitle(*ctx.link, h, title);
      return;
    }
    const std::string path = ExistingPath(config, file);
    if (!path.empty() && fcheck(path) > 0) OpenBulletin(ctx, file, title);
  });
}

// ---------------------------------------------------------------------------------------------
// Access profiles

std::string ProfileLine(VlConfig& config, std::string_view profile) {
  // Looks up a profile's line in upper case. A name that is not listed gets the DEFAULT line, and
  // "" comes back when there is neither.
  const std::string name = String_UpCase(String_Clean(profile));
  ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), "ACCESS_PROFILES");
  if (!section) return {};
  auto starts = [](const std::string& line, const std::string& word) {
    // The name must match as a whole word: SYS does not match a line starting with SYSOP. An empty
    // name matches nothing, so a user without a profile gets DEFAULT.
    if (word.empty() || line.compare(0, word.size(), word) != 0) return false;
    return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == ',';
  };
  std::string fallback;
  bool have_default = false;
  std::string found;
  bool have_found = false;
  EachLine(*section.get(), [&](const std::string& raw) {
    // EachLine cannot be stopped from here, so the lines after the match are skipped; the first
    // matching line counts.
    if (have_found) return;
    const std::string line = String_UpCase(String_Clean(raw));
    // DEFAULT is noted wherever it stands, before or after other profiles, and used only when the
    // whole section has no match.
    if (!have_default && starts(line, "DEFAULT")) {
      fallback = line;
      have_default = true;
    }
    if (starts(line, name)) {
      found = line;
      have_found = true;
    }
  });
  return have_found ? found : fallback;
}

int16_t GetProfile_Time(VlConfig& config, std::string_view profile) {
  const std::string value = String_Clean(ExtractToken(ProfileLine(config, profile), "TIME=(", 1));
  // A missing section, profile or TIME entry counts as no limit, just like a value starting with N
  // in either case, since the line was upper-cased. The result is then the plain number 1000.
  if (value.empty() || value[0] == 'N') return kUnlimitedMinutes;
  return AToI(value);
}

// ---------------------------------------------------------------------------------------------
// The who-called log

std::string WhoCalledLine(const UserType& user, bool net_mode, int32_t con_speed) {
  return EncodeString(FieldText(user.Name)) + "," + EncodeString(FieldText(user.City)) + "," +
         (net_mode ? std::string("NetWork") : LToA(con_speed) + " bps");
}

// Keeps a log of one day: the first call of a day replaces the old contents, later calls append.
// The argument today is a time in seconds, which DayOf turns into a day.
bool AppendWhoCalled(const std::string& path, std::string_view line, int32_t today,
                     platform::Console& console) {
  std::unique_ptr<LockedTextFile> log = path.empty() ? nullptr : LockedTextFile::Open(path);
  if (!log) {
    console.Line("DAYCALL.LOG cannot be opened");
    return false;
  }
  const std::string text = std::string(line) + "\r\n";
  // Size and time are read while the lock is held and before writing, since the write itself would
  // make the log look like today's.
  const int64_t size = log->Size();
  const int64_t modified = log->ModifiedPosix();
  // An empty log, or one whose time is negative, is started afresh. PosixToUnixDate brings the
  // file time to the same base as today before the days are compared.
  const bool today_log =
      size > 0 && modified >= 0 && DayOf(PosixToUnixDate(modified)) == DayOf(today);
  const bool ok = today_log ? log->Append(text) : log->Replace(text);
  if (!ok) console.Line("DAYCALL.LOG cannot be written");
  return ok;
}

bool UpdateWhoCalled(SessionServices& port) {
  CellContext& ctx = port.Cells();
  const std::string dir = port.Config().VL_GetDir("VLLAUNCHDIR");
  // Without a launch directory there is no log, and no console line about it.
  if (dir.empty()) return false;
  return AppendWhoCalled(
      CreateName(dir, kDayCallName),
      WhoCalledLine(port.Caller().user.User_ActiveData, port.NetMode(), port.ConSpeed()),
      UnixNow(ctx.clock), ctx.console);
}

// ---------------------------------------------------------------------------------------------
// The access filter

std::string AccessFiltLine(const UserType& user) {
  return LineBuilder()
      .Word(kKeyCmd, kCmdAccessFilt)
      .Word(kKeyData, user.UserAcc)
      .Word(kKeyExtra, String_UpCase(String_Clean(FieldText(user.UserTags))))
      .Str();
}

AccessPair AccessOf(const UserType& user) {
  // Reads the 16 bits as unsigned, so an access of 65535, which Store16 keeps as -1, comes out as
  // 65535 again.
  return {static_cast<uint16_t>(user.UserAcc),
          String_UpCase(String_Clean(FieldText(user.UserTags)))};
}

void SetAccVars(SessionServices& port) {
  if (LinkPort* link = port.Cells().link) {
    link->SendCMD(kFactoryAddress, AccessFiltLine(port.Caller().user.User_ActiveData));
  }
}

// ---------------------------------------------------------------------------------------------
// Logon checks

std::string ExpiredText(int16_t level) {
  return std::string(logon_text::kExpiredBefore) + IToA(level) +
         std::string(logon_text::kExpiredAfter);
}

// Changes only the record passed in; saving it is left to the caller. Expiry comes before the day
// test, so that a new day's time is taken from the profile the user has now, not the expired one.
bool ApplyExpiryAndDay(SessionServices& port, UserType& user) {
  CellContext& ctx = port.Cells();
  const int32_t now = UnixNow(ctx.clock);
  bool expired = false;
  if (user.Expiry != 0 && now >= user.Expiry) {
    expired = true;
    // Cleared so that the change of rights and its note happen once and not at each later logon.
    user.Expiry = 0;
    user.UserAcc = user.ExpAcc;
    user.UserTags = user.ExpTags;
    user.Profile = user.ExpProf;
    if (ctx.link) {
      SendNote(*ctx.link, ctx, logon_text::kExpiredTitle, ExpiredText(user.UserAcc));
    }
  }
  if (!SameDay(user.LastCall, ctx.clock)) {
    user.LastCall = now;
    user.TimeLeft = GetProfile_Time(port.Config(), FieldText(user.Profile));
  }
  return expired;
}

// ---------------------------------------------------------------------------------------------
// The call start

void StartCall(SessionServices& port, const CallStartPlan& plan) {
  // Paired with SetUserOn near the end: a second start while a caller is on does nothing.
  if (port.UserOn()) return;
  CellContext& ctx = port.Cells();
  VlConfig& config = port.Config();
  CallerState& caller = port.Caller();
  InitUserTimers(caller.acc, config, ctx.clock);
  // Nothing below makes sense without a link. The timers are set by now, but UserOn stays false.
  if (!ctx.link) return;
  LinkPort& link = *ctx.link;

  // Each cell is ended on both sides, by a command to the client's factory and by a request to the
  // local driver. The list can hold the cell that is running now, as NewUserCell's plan does, so
  // this relies on the disposal being carried out later.
  for (const std::string& h : plan.dispose) {
    link.SendCMD(kFactoryAddress, DisposeLine(h));
    RequestDisposal(ctx.CellDrv, h);
  }
  SetSysVars(ctx, config);
  SetUserVars(ctx, config, caller.user, caller.Vars(ctx.ram));
  std::string trans;
  // Handles are drawn in call order. A new user's handle is taken before the menu draws one, that
  // of a known user after the intro, so moving either line changes the handles that cells get.
  if (plan.new_user) trans = MakeCellHandle(ctx.handles);
  NavMenu(port, "ROOT");
  // Uses the name and size that QueuePullDown stored earlier.
  SendPullDown(link, caller.PullName, caller.PullSize);

  const std::string name = FieldText(caller.user.User_ActiveData.Name);
  const std::string chat_dir = config.VL_GetDir("CHATDIR");
  // NodeStat_Add only appends, so a line left from an earlier call has to go first, or the node
  // would be listed twice.
  NodeStat_Sub(chat_dir, port.NodeNum(), ctx.console);
  NodeStat_Add(chat_dir, port.NodeNum(), name, !port.NetMode(), ctx.console);

  if (plan.new_user) {
    AskFactory(ctx, logon_text::kTransManType, trans, plan.self);
    ShowIntro(port);
    if (!plan.welcome.empty()) {
      const std::string path = ExistingPath(config, plan.welcome);
      // The path is only for the test; the reader gets the value as configured.
      if (!path.empty() && fcheck(path) > 0)
        OpenBulletin(ctx, plan.welcome, logon_text::kWelcomeTitle);
    }
  } else {
    ShowIntro(port);
    trans = MakeCellHandle(ctx.handles);
    AskFactory(ctx, logon_text::kTransManType, trans, plan.self);
  }
  // The client learns this handle from the CHATMON variable now, while the cell itself is asked
  // for as the last step, under the same handle.
  const std::string chat_hand = MakeCellHandle(ctx.handles);
  SendFirstVars(port, chat_hand);
  UpdateWhoCalled(port);

  const std::string fancy = String_UpCaseFancy(name);
  port.Report(ReportCode::kStatus, fancy);
  // A new user is reported with the name as stored, a known one with each word capitalised.
  port.Report(ReportCode::kLog, std::string(plan.new_user ? logon_text::kNewUserLoggedOnAs
                                                          : logon_text::kLoggedOnAs) +
                                    "\"" + (plan.new_user ? name : fancy) + "\"");
  ctx.console.Line(std::string(plan.new_user ? "New caller logged on as \"" : "Logged on as \"") +
                   (plan.new_user ? name : fancy) + "\", record " +
                   std::to_string(caller.user.UserRec));
  SetAccVars(port);
  caller.access = AccessOf(caller.user.User_ActiveData);  // the same pair the client filters by
  // Set once the call is set up and before the last cell is asked for, so that cell is created
  // with the user already on.
  port.SetUserOn(true);
  AskFactory(ctx, logon_text::kChatMonType, chat_hand, plan.self);
}

}  // namespace tess
