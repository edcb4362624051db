/*
 * Decides who counts as an administrator and which names and texts a caller may take, and carries
 * out the lock on a logon. The name tests build on each other: IdentityChangeAllowed asks Free
 * whether another record holds the text and then ReservedName, which ends in IsAdmin. SetLogonLock
 * stands apart: it edits the record's bytes in the user file directly, then reloads the record
 * through the user object.
 */
#include "accounts/admin.h"

#include <memory>
#include <string>

#include "cmdline/cmdline.h"
#include "common/paths.h"
#include "common/shared_file.h"
#include "common/user_record.h"

namespace tess {

bool IsAdmin(std::string_view name, std::string_view sysop_name, VlConfig& config) {
  const std::string n = NormalName(name);
  if (n.empty()) return false;
  // Tested before the section is opened, so the operator passes even with no ADMIN_LIST at all.
  if (n == NormalName(sysop_name)) return true;
  ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), "ADMIN_LIST");
  RamFileObj* file = section.get();
  if (!file) return false;
  file->RF_Seek(0);
  while (!file->RF_EOF()) {
    std::string line = String_Clean(file->RF_ReadLn());
    if (line.empty()) continue;
    // Only the item RipString takes off the line is compared; the rest of the line is ignored.
    if (NormalName(RipString(line)) == n) return true;
  }
  return false;
}

bool ReservedName(std::string_view name, std::string_view sysop_name, VlConfig& config) {
  constexpr std::string_view kReserved[] = {"SYSOP", "ADMIN", "HELP", "SUPPORT",
                                            "TECH",  "ALL",   "X"};
  const std::string n = NormalName(name);
  if (n.empty()) return false;
  for (const std::string_view r : kReserved) {
    if (n == r) return true;
  }
  return IsAdmin(name, sysop_name, config);
}

bool SafeCallerText(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned copy matters where char is signed: a byte such as 0x80 would otherwise be
    // negative and be refused as a control character.
    if (c == '(' || c == ')' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

namespace {

// Whether `text` may become the caller's: unchanged, or free for the caller's own record.
bool Free(UserObject& base, int32_t own, const std::string& now, const std::string& before) {
  if (NormalName(now) == NormalName(before)) return true;
  if (NormalName(now).empty()) return true;  // nothing to collide with (the form checks)
  const int32_t n = base.FindRecord(0, now);
  if (n == FindIoError) return false;
  // The first match may be the caller's own record and hide a later one, so the search goes on
  // behind it: with own = 5 it resumes at record 6.
  if (n == own) return base.FindRecord(own + 1, now) == Notfound;
  return n == Notfound;
}

}  // namespace

bool IdentityChangeAllowed(UserObject& base, int32_t own, const UserType& before,
                           const UserType& now, std::string_view sysop_name, VlConfig& config) {
  const auto allowed = [&](const std::string& text, const std::string& was) {
    if (NormalName(text) == NormalName(was)) return true;
    if (!Free(base, own, text, was)) return false;
    return NormalName(text).empty() || !ReservedName(text, sysop_name, config);
  };
  return allowed(FieldText(now.Name), FieldText(before.Name)) &&
         allowed(FieldText(now.Handle), FieldText(before.Handle));
}

bool IdentityChangeAllowed(UserObject& base, const ActiveUser& caller, std::string_view sysop_name,
                           VlConfig& config) {
  return IdentityChangeAllowed(base, caller.UserRec, caller.Snapshot, caller.User_ActiveData,
                               sysop_name, config);
}

LogonLock SetLogonLock(UserObject& base, int32_t n, bool locked) {
  if (!base.IsOpen()) return LogonLock::kIoError;
  const std::string path = FindExisting(base.BPath(), kUserDatName);
  SharedFile::Status status;
  std::unique_ptr<SharedFile> file =
      path.empty() ? nullptr : SharedFile::Open(path, false, &status);
  if (!file) return LogonLock::kIoError;
  FileLock lock(*file);
  if (!lock.Held()) return LogonLock::kIoError;
  const int64_t size = file->Size();
  if (size < 0) return LogonLock::kIoError;
  const int64_t rec = static_cast<int64_t>(kUserRecSize);
  // The division counts whole records only: with 10 records and a partial eleventh, n = 10 is
  // refused.
  if (n < kFirstUserRec || n >= size / rec) return LogonLock::kNoRecord;
  UserBytes bytes;
  // Read again under the lock rather than taken from base, so that the write below does not put
  // back an older copy of the record.
  if (!file->ReadAt(n * rec, bytes.data(), bytes.size())) return LogonLock::kIoError;
  UserType user = DecodeUser(bytes.data());
  LogonLock result = LogonLock::kAlready;
  if (IsLogonLocked(user) != locked) {
    locked ? LockLogon(user) : UnlockLogon(user);
    bytes = EncodeUser(user);
    if (!file->WriteAt(n * rec, bytes.data(), bytes.size())) return LogonLock::kIoError;
    result = LogonLock::kChanged;
  }
  if (!base.ReadRec(n)) return LogonLock::kIoError;
  return result;
}

}  // namespace tess
