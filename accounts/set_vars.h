// Sending the session variables to the client as SETVARS files: the system's (slots 400-404)
// and the caller's (450-483 for the named fields U_NAME ... U_F_DLED, then 485 PAGENOTE).
//
// The caller's set never carries a password: slot 452 always goes as "452=U_PASS,".
#pragma once

#include "accounts/user_base.h"
#include "cellrt/context.h"
#include "common/config.h"
#include "common/vars.h"

namespace tess {

// ADMINNAME (each word capitalised), SYSNAME, CALLSTODAY, CALLSTOTAL and NUMUSERS (the size of
// VL_USER.CRC in INDEXDIR over 8, the two placeholders included). False when nothing was sent.
bool SetSysVars(CellContext& ctx, VlConfig& config);

// Re-reads the caller's record first, so unsaved changes in memory give way to the stored
// record, and the snapshot is renewed. The record is taken only when the read succeeds and
// its name hash is the caller's; otherwise User_ActiveData stays as it is. `vars` must be
// bound to user.User_ActiveData. False when nothing was sent.
bool SetUserVars(CellContext& ctx, VlConfig& config, ActiveUser& user, const SessionVars& vars);

// The SETVARS command for `lines`, as a resource under a fresh packet name.
bool SendSetVars(CellContext& ctx, const std::vector<std::string>& lines);

}  // namespace tess
