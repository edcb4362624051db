#include "accounts/admin.h"

#include <string>

#include "cmdline/cmdline.h"
#include "common/user_record.h"

namespace tess {

bool IsAdmin(std::string_view name, std::string_view sysop_name, VlConfig& config) {
  const std::string n = NormalName(name);
  if (n.empty()) return false;
  if (n == NormalName(sysop_name)) return true;
  ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), "ADMIN_LIST");
  RamFileObj* file = section.get();
  if (!file) return false;
  file->RF_Seek(0);
  while (!file->RF_EOF()) {
    std::string line = String_Clean(file->RF_ReadLn());
    if (line.empty()) continue;
    if (NormalName(RipString(line)) == n) return true;
  }
  return false;
}

namespace {

// Whether `text` may become the caller's: unchanged, or free for the caller's own record.
bool Free(UserObject& base, int32_t own, const std::string& now, const std::string& before) {
  if (NormalName(now) == NormalName(before)) return true;
  if (NormalName(now).empty()) return true;  // nothing to collide with (the form checks)
  const int32_t n = base.FindRecord(0, now);
  if (n == FindIoError) return false;
  if (n == own) return base.FindRecord(own + 1, now) == Notfound;
  return n == Notfound;
}

}  // namespace

bool IdentityChangeAllowed(UserObject& base, const ActiveUser& caller, std::string_view sysop_name,
                           VlConfig& config) {
  const UserType& now = caller.User_ActiveData;
  const UserType& before = caller.Snapshot;
  const std::string name = FieldText(now.Name);
  if (!Free(base, caller.UserRec, name, FieldText(before.Name))) return false;
  if (!Free(base, caller.UserRec, FieldText(now.Handle), FieldText(before.Handle))) return false;
  if (NormalName(name) != NormalName(FieldText(before.Name)) && IsAdmin(name, sysop_name, config)) {
    return false;
  }
  return true;
}

}  // namespace tess
