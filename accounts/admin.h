// The administrator test: whether a name is the operator's (the configured AdminName) or on
// the ADMIN_LIST section of VL_CFG.INI; the operator's lock on a caller's logon.
#pragma once

#include <string_view>

#include "accounts/user_base.h"
#include "common/config.h"

namespace tess {

// Names are compared upper-cased and trimmed. The section is extracted, read and closed within
// the call, so calling it once per message costs no RAM-file slot. An empty name is never an
// administrator, whatever the configuration holds.
bool IsAdmin(std::string_view name, std::string_view sysop_name, VlConfig& config);

// A name no caller may take as a name or a handle, compared upper-cased and trimmed: an
// administrator's (IsAdmin), the names the message writer stores as the operator (SYSOP, ADMIN,
// HELP, SUPPORT, TECH), ALL, and X (the second name of every mail look-up).
bool ReservedName(std::string_view name, std::string_view sysop_name, VlConfig& config);

// Whether caller text may go into a record's Name, Handle or City: no "(", ")" or control
// character, which would end or split the KEY=(text) tokens it travels in.
bool SafeCallerText(std::string_view text);

// The profile's guard on identity: a name or handle changed from `before` is accepted only when
// no record but `own` answers to it (as a name or a handle) and it is not a reserved name. An
// unchanged one always passes. False on a lookup error. Call it under the user base's write
// lock (UserObject::WriteRec with a check), so that no other node takes the same text between
// the check and the write.
bool IdentityChangeAllowed(UserObject& base, int32_t own, const UserType& before,
                           const UserType& now, std::string_view sysop_name, VlConfig& config);
// The same for a caller's changes against the snapshot.
bool IdentityChangeAllowed(UserObject& base, const ActiveUser& caller, std::string_view sysop_name,
                           VlConfig& config);

enum class LogonLock { kChanged, kAlready, kNoRecord, kIoError };

// Locks (or unlocks) the logon of record n (2..count-1) through its scheme byte
// (accounts/passwords.h): in place, under the user file's write lock, so that nothing else of
// the record changes and its number stays. The user object's write-back cannot do it, as it
// keeps the stored password bytes whenever no new password is typed. On kChanged and kAlready
// base.UserInfo holds the record as it now is.
LogonLock SetLogonLock(UserObject& base, int32_t n, bool locked);

}  // namespace tess
