// LogonCell ("LOGON_PLATE"): the first cell a caller meets once the session is initialised.
//
// It sends the pull-down menu file ahead, tries the credentials the client typed ahead
// (AutoLogon), and otherwise shows the logon template; it checks the name and password the
// caller types (DoLogon), hands an unknown name to the new-user cell, and on success starts the
// call through the shared call-start routine (StartCall). The call ends when the caller
// cancels or closes the template, after 300 seconds without a logon, or after too many wrong
// passwords in this call.
//
// Rules kept here:
//   - UserRec and the caller's record are set only after the password check has passed; until
//     then the node's copy holds no more than the typed name;
//   - an empty typed password, and a record without any stored password, never log on;
//   - wrong passwords are counted per call, automatic attempts included; at the limit
//     (LogonAttempts in VL_CFG.INI, default 3) the call ends as the time limit ends it;
//   - once the caller is on, or the call is ending, the cell acts on nothing more;
//   - typed passwords go nowhere but the check: no report, console line or record holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/logon_guard.h"
#include "accounts/session_start.h"
#include "cellrt/cell.h"
#include "cellrt/timer.h"

namespace tess {

inline constexpr int kDefaultLogonAttempts = 3;
inline constexpr int32_t kLogonSeconds = 300;
inline constexpr int32_t kLogonRearmTics = 5000;  // after the limit acted: acts once

// The number of wrong passwords a call may have: LogonAttempts, or 3 when missing or below 1.
int LogonAttempts(VlConfig& config);

class LogonCell : public CellProto {
 public:
  LogonCell(CellNetProt& net, std::string_view handle, std::string_view parent,
            SessionServices& port);
  ~LogonCell() override;

  void CommandProc() override;
  void Run() override;

  // The automatic attempt with the typed-ahead credentials; true when the caller is on.
  bool AutoLogon();
  // Checks the name and password in the caller's record as the template filled it.
  void DoLogon();
  // Closes the new-user cell (if any) and this cell, on the client and in the cell net.
  void CloseAll();

  int PassCount() const { return PassCount_; }
  const std::string& NewUser() const { return NewUser_; }

 private:
  enum class Check { kOn, kWrong, kUnknown, kUnavailable, kHeld };
  // Looks `name` up and checks `typed`; on success loads, adjusts and writes the record and
  // starts the call.
  Check TryLogon(const std::string& name, const std::string& typed);
  void StartNewUser();
  // After a wrong password: the note, or the end of the call at the limit. False when the call
  // is ending.
  bool WrongPassword(std::string_view title, std::string_view text, const std::string& name);
  // The account is held after too many wrong passwords over several calls: the note, or the
  // end of the call at the per-call limit.
  void Held(const std::string& name);
  // Wrong passwords across calls, counted in the home (accounts/logon_guard.h).
  LogonGuard Guard();
  // "node N on LINE", for console lines about this call.
  std::string Where();
  // Ends the call: CloseAll, SYSTEM_HALT to the client, APPS_DISPOSEALL, the report and
  // SYSTEM_HALT for "@HOST".
  void EndCall(const std::string& report);
  void LoadPullDown();
  void Note(std::string_view title, std::string_view text);

  SessionServices& port_;
  EventTimer SitAround;
  std::string NewUser_;  // 16
  int PassCount_ = 0;
  int attempts_ = kDefaultLogonAttempts;
  bool finished_ = false;  // logged on, or the call is ending
};

}  // namespace tess
