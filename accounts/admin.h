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

// The profile's guard on identity: a name or handle changed since the caller's snapshot is
// accepted only when no other record answers to it (as a name or a handle) and the new name
// is not an administrator's. An unchanged one always passes. False on a lookup error.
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
