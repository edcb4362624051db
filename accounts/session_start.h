// The start of a caller's session, shared by the logon cell and the new-user cell: the caller's
// state for one call (CallerState), what the services need of the node (SessionServices), and the
// services themselves: opening a menu by name (NavMenu), the intro sequence (ShowIntro), the
// access profiles' daily time (GetProfile_Time), the who-called log (UpdateWhoCalled), the
// access filter (SetAccVars) and the one call-start routine (StartCall).
//
// Rules kept here:
//   - the caller is logged on (UserOn) only at the end of StartCall, and the chat monitor is
//     asked for only there, so a call that never logged on never gets one;
//   - the who-called log is changed only under its lock (LockedTextFile): a line is added with
//     a single append, and the first call of a new local date replaces the log through a
//     temporary file; an open failure never re-creates the log over an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounting.h"
#include "accounts/passwords.h"
#include "accounts/user_base.h"
#include "cellrt/call_services.h"
#include "cellrt/cell.h"
#include "cellrt/context.h"
#include "common/access.h"
#include "common/config.h"
#include "common/ramfile.h"
#include "common/vars.h"

namespace tess {

class ChatManObj;

// Everything a node holds about the caller of the current call. The end of a call clears it
// (after the record has been written back).
struct CallerState {
  ActiveUser user;  // User_ActiveData, its snapshot and UserRec
  VarStore vars;
  FolderItemType folder;
  Accounting acc;
  std::string PullName;  // the packet name the pull-down menu file travels under
  int32_t PullSize = 0;  // its size, kept: the link closes the RAM file once it is sent
  // LastCall as it stood before this call's logon replaced it with today (0: never called);
  // the new-files search offers the files since then.
  int32_t PrevLastCall = 0;
  // The host's access pair (level and tags) for the call's gate: set by StartCall from the
  // record as it starts the call, after expiry; level 0 and no tags until then.
  AccessPair access;

  void Clear() { *this = CallerState{}; }
  SessionVars Vars(RamFileTable& ram) {
    return SessionVars(user.User_ActiveData, folder, vars, ram);
  }
};

// The call services at the accounts level: what the session cells and the services of this
// layer need beyond CallServices (cellrt/call_services.h). The node implements it; tests use a
// stand-in.
class SessionServices : public virtual CallServices {
 public:
  virtual CellContext& Cells() = 0;
  virtual VlConfig& Config() = 0;
  // The caller of the current call.
  virtual CallerState& Caller() = 0;
  // A compiled design decompressed into a RAM file, or null (the caller closes it).
  virtual RamFileObj* DecompDes(std::string_view name) = 0;
  // The cost of the verifier a legacy password is upgraded to.
  virtual HashCost PasswordCost() const { return HashCost::Interactive(); }
  // The process's derived user-base look-up data, handed to every UserObject it makes; null
  // for none (each look-up then scans the index).
  virtual UserIndexCache* UserIndex() { return nullptr; }
  // The node's chat bus (CHATSEM.DAT in CHATDIR); null without one.
  virtual ChatManObj* ChatFile() { return nullptr; }
  // The caller's name or handle changed during the call (a profile save): whatever answers
  // for the caller (the message base's user) follows.
  virtual void CallerIdentityChanged() {}
};

// -- Menus and the intro

// Opens the menu or folder design `name` on the client: OPENBUTTONMENU, OPENTREEMENU,
// OPENLISTMENU or OPENMENU by the design's "TYPE=" line, with a fresh window handle. A design
// that cannot be found sends nothing. Returns the command sent, "" for none.
std::string NavMenu(SessionServices& port, std::string_view name);

// The pull-down menu file (PullDownFile in VLLAUNCHDIR, empty when missing) queued for the
// client as a data packet (kind 3) under a fresh packet name; CallerState::PullName and PullSize
// keep that name and the size it was announced with. The logon sends it first; the main folder
// sends it again, with its data, each time it opens (the client consumed the first one).
void QueuePullDown(SessionServices& port);

// The INTRO_SEQUENCE section, one "file, title" item a line: a design under DesignsDir
// (a name with ".DES" in any case) opens as DISPLAY_DES with its title; any other existing file
// opens in a bulletin reader. Missing and empty files are skipped.
void ShowIntro(SessionServices& port);

// -- Access profiles

// The ACCESS_PROFILES line of a profile, trimmed and upper-cased: the first line that starts
// with the upper-cased name followed by a blank, a comma or the end of the line (so GOLD never
// takes a GOLDPLUS line); else the first "DEFAULT" line; else "". An empty name matches only
// the default.
std::string ProfileLine(VlConfig& config, std::string_view profile);
// The daily minutes of a profile: its TIME=( value; 1000 (unlimited) when that is empty or
// begins with N.
int16_t GetProfile_Time(VlConfig& config, std::string_view profile);

// -- The who-called log

inline constexpr std::string_view kDayCallName = "DAYCALL.LOG";

// `Name`,`City`,connection with name and city $-escaped; connection "NetWork" or "<speed> bps".
std::string WhoCalledLine(const UserType& user, bool net_mode, int32_t con_speed);
// Adds `line` to the log at `path` under its lock: appended when the log holds something and
// was last changed on the local date of `today` (a time value), else the log is replaced by
// the one line. False, with a console line, when the log cannot be opened or written.
bool AppendWhoCalled(const std::string& path, std::string_view line, int32_t today,
                     platform::Console& console);
// The caller's line into DAYCALL.LOG in VLLAUNCHDIR.
bool UpdateWhoCalled(SessionServices& port);

// -- The access filter

// "CMD=ACCESS_FILT DATA=" level " EXTRA=" tags (upper-cased, trimmed).
std::string AccessFiltLine(const UserType& user);
// The access pair a record gives: its level as the unsigned word and its tags, upper-cased and
// trimmed.
AccessPair AccessOf(const UserType& user);
void SetAccVars(SessionServices& port);

// -- Logon checks shared by both paths

// Applies expiry and the daily allowance to the caller's record as loaded: an expiry at or
// before now gives the Exp* rights and Expiry 0 (true: the note is due); a LastCall before
// today's date starts the day's allowance from the profile. The caller writes the record.
bool ApplyExpiryAndDay(SessionServices& port, UserType& user);
// The expiry note with the new level.
std::string ExpiredText(int16_t level);

// -- The call start

// What differs between the two cells that start a call.
struct CallStartPlan {
  std::string self;                  // the starting cell: parent of the cells it asks for
  std::vector<std::string> dispose;  // cells whose windows and cells close, in this order
  bool new_user = false;  // the new-user order: transfer manager before the intro, welcome text
  std::string welcome;    // new user: a text file shown in a bulletin reader when not empty
};

// The call-start routine, run once the caller's record is loaded, checked and written, and
// InitUserTimers has run. In order: the disposals; SetSysVars and SetUserVars; NavMenu "ROOT";
// DISPLAY_PULLDOWN; the node status line; the intro (and for a new user first the transfer
// manager, last the welcome text); the transfer manager; the first session variables
// (U_NAME, the filters, CHATMON's handle); the who-called line; the reports; the access filter
// and the host's access pair; UserOn; and the chat monitor. Returns at once, doing nothing, when
// the caller is already on.
void StartCall(SessionServices& port, const CallStartPlan& plan);

}  // namespace tess
