/*
 * Keeps user records in a data file and, beside it, an index with one pair of name and handle
 * hashes per record, at the same position in both. Reads go to the data file without a lock; a
 * write locks it, reopens or rebuilds the index, reads the record again and merges the caller's
 * changes into it. The merge needs the record as it was loaded, so a load or a successful write
 * sets UserInfo and snapshot_ together. Look-ups by name find candidates by hash and then confirm
 * them against the stored text.
 */
#include "accounts/user_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/le.h"

namespace tess {

// ---------------------------------------------------------------------------------------------
// Index entries

std::array<uint8_t, kCrcRecSize> EncodeCrc(const UserCrcType& entry) {
  std::array<uint8_t, kCrcRecSize> out{};
  PutLe32(out.data(), static_cast<uint32_t>(entry.NameCRC));
  PutLe32(out.data() + 4, static_cast<uint32_t>(entry.HandleCRC));
  return out;
}

UserCrcType DecodeCrc(const uint8_t* bytes) {
  return {static_cast<NameCrc>(GetLe32(bytes)), static_cast<NameCrc>(GetLe32(bytes + 4))};
}

// Used both for a single write and for a full rebuild, so the two give the same entry for the same
// record.
UserCrcType CrcPair(const UserType& user) {
  return {GetNameCRC(FieldText(user.Name)), GetNameCRC(FieldText(user.Handle))};
}

namespace {

constexpr int64_t kRec = static_cast<int64_t>(kUserRecSize);
constexpr int64_t kEntry = static_cast<int64_t>(kCrcRecSize);
// Name and Handle are the record's first two fields, 37 bytes each.
constexpr std::size_t kNameField = 37;

// A running total as a change: what the caller added or took since the snapshot, applied to
// what is on disk now, so that another node's change in the meantime is kept. The sum stays
// within the field's range.
template <class T>
void ApplyChange(T& out, T disk, T snapshot, T mine) {
  // With 100 in the snapshot, 80 here and 150 on disk, the change is -20 and the result 130. The
  // sum is made in 64 bits so that a narrow field cannot wrap before the clamp. An unchanged field
  // can return early because the caller's out already holds the disk's value.
  if (mine == snapshot) return;  // unchanged here: the disk's value stands
  const int64_t sum = int64_t{disk} + (int64_t{mine} - int64_t{snapshot});
  const int64_t lo = std::numeric_limits<T>::min();
  const int64_t hi = std::numeric_limits<T>::max();
  out = static_cast<T>(std::clamp(sum, lo, hi));
}

// The record to write back: each field the caller changed since the snapshot, and what is on
// disk now for every other field; the running totals (credits, time left and the counters)
// carry the caller's change onto the disk's value instead. Pass and Filler (the password) go
// together, but the logon lock in Filler follows the disk when it changed there.
UserType Merge(const UserType& disk, const UserType& snapshot, const UserType& mine) {
  const UserBytes d = EncodeUser(disk);
  const UserBytes s = EncodeUser(snapshot);
  const UserBytes m = EncodeUser(mine);
  UserBytes out = d;
  // Fields are compared and copied as encoded bytes at their layout offsets, so one loop serves
  // fields of every type.
  const auto changed = [&](const UserFieldSpan& f) {
    return std::memcmp(s.data() + f.offset, m.data() + f.offset, f.size) != 0;
  };
  const auto take = [&](const UserFieldSpan& f) {
    std::memcpy(out.data() + f.offset, m.data() + f.offset, f.size);
  };
  const UserFieldSpan* pass = nullptr;
  const UserFieldSpan* filler = nullptr;
  for (const UserFieldSpan& f : UserLayout()) {
    if (f.name == "Pass") {
      pass = &f;
    } else if (f.name == "Filler") {
      filler = &f;
    } else if (changed(f)) {
      take(f);
    }
  }
  // A change in either field takes both, since a mix would pair the Pass of one password with the
  // Filler of another.
  if (pass && filler && (changed(*pass) || changed(*filler))) {
    take(*pass);
    take(*filler);
  }
  UserType merged = DecodeUser(out.data());
  // A lock or unlock the operator made meanwhile stands, whichever password goes back.
  if (IsLogonLocked(disk) != IsLogonLocked(snapshot)) {
    if (IsLogonLocked(disk)) {
      LockLogon(merged);
    } else {
      UnlockLogon(merged);
    }
  }
  // The loop above has already copied the caller's own value for a changed total, which would drop
  // another node's change. These calls must therefore come after it and overwrite that value.
  ApplyChange(merged.Credits, disk.Credits, snapshot.Credits, mine.Credits);
  ApplyChange(merged.TimeLeft, disk.TimeLeft, snapshot.TimeLeft, mine.TimeLeft);
  ApplyChange(merged.Calls, disk.Calls, snapshot.Calls, mine.Calls);
  ApplyChange(merged.FToday, disk.FToday, snapshot.FToday, mine.FToday);
  ApplyChange(merged.KToday, disk.KToday, snapshot.KToday, mine.KToday);
  ApplyChange(merged.K_Uled, disk.K_Uled, snapshot.K_Uled, mine.K_Uled);
  ApplyChange(merged.K_Dled, disk.K_Dled, snapshot.K_Dled, mine.K_Dled);
  ApplyChange(merged.F_Uled, disk.F_Uled, snapshot.F_Uled, mine.F_Uled);
  ApplyChange(merged.F_Dled, disk.F_Dled, snapshot.F_Dled, mine.F_Dled);
  return merged;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // An empty prefix matches nothing, so a blank search text finds nobody rather than everybody.
  return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

// First and last blank-separated word of an upper-cased, trimmed text; the last is empty
// when there is only one word.
void FirstLast(std::string_view text, std::string& first, std::string& last) {
  // "john q public" gives JOHN and PUBLIC; the words between are dropped.
  const std::string t = String_Clean(String_UpCase(text));
  const std::size_t a = t.find(' ');
  if (a == std::string::npos) {
    first = t;
    last.clear();
    return;
  }
  first = t.substr(0, a);
  last = t.substr(t.rfind(' ') + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening

UserObject::UserObject(std::string_view dir, platform::Console& console, HashCost cost,
                       UserIndexCache* index)
    : console_(console), cost_(cost), index_(index), bpath_(WithSlash(dir)) {
  // Each failure below leaves dat_ or crc_ null, and the other methods rely on that to refuse
  // work.
  dat_path_ = CreateName(bpath_, kUserDatName);
  crc_path_ = CreateName(bpath_, kUserCrcName);
  if (bpath_.empty() || dat_path_.empty() || crc_path_.empty()) {
    IoError("no user base directory");
    return;
  }
  SharedFile::Status st;
  dat_ = SharedFile::Open(dat_path_, true, &st);
  if (!dat_) {
    IoError("cannot open " + dat_path_ + ": " + std::strerror(errno));
    return;
  }
  // A user file of whole records with its placeholders needs no lock to be used; anything else
  // (a file just created, or one another node is creating) is looked at again under it.
  const auto shape = [this](bool& regular) {
    struct stat sb {};
    regular = ::fstat(dat_->Fd(), &sb) == 0 && S_ISREG(sb.st_mode);
    // The -1 fails the size test below, so a path that is no regular file takes the same way as a
    // damaged one.
    return regular ? static_cast<int64_t>(sb.st_size) : int64_t{-1};
  };
  bool regular = false;
  int64_t size = shape(regular);
  if (!regular || size < 2 * kRec || size % kRec != 0) {
    FileLock lock(*dat_);
    if (!lock.Held()) {
      IoError("cannot lock " + dat_path_);
      dat_.reset();
      return;
    }
    // Measured again because another node may have written the placeholders between the first look
    // and the lock; then neither branch below applies and the file is used as it is.
    size = shape(regular);
    if (regular && size == 0) {
      // Records 0 and 1 are zero-filled placeholders, so the first user registered in a new base
      // gets number 2.
      const std::vector<uint8_t> zeros(2 * kUserRecSize, 0);
      if (!dat_->WriteAt(0, zeros.data(), zeros.size())) {
        IoError("cannot write " + dat_path_);
        dat_.reset();
        return;
      }
    } else if (!regular || size < 2 * kRec || size % kRec != 0) {
      // Never indexed, extended or appended to: whatever it is, it is not ours to change.
      IoError("not a user base: " + dat_path_);
      dat_.reset();
      return;
    }
  }
  if (!OpenIndex(true)) {
    IoError("cannot open " + crc_path_);
    return;
  }
  // An index whose length does not fit the data is brought up to date under the lock. If that
  // fails, crc_ is dropped, so no look-up runs on the unfit index.
  if (!FileSafe()) {
    FileLock lock(*dat_);
    if (!lock.Held() || !FreshIndexLocked()) {
      IoError("cannot rebuild " + crc_path_);
      crc_.reset();
    }
  }
}

UserObject::~UserObject() = default;

void UserObject::IoError(std::string_view what) const {
  failure_ = std::string(what);
  console_.Line("IO ERROR: user base: " + std::string(what));
}

bool UserObject::OpenIndex(bool create) {
  SharedFile::Status st;
  // The old handle is given up even when the open fails, so crc_ is null afterwards and never
  // points at an outdated index.
  crc_ = SharedFile::Open(crc_path_, create, &st);
  return crc_ != nullptr;
}

bool UserObject::FileSafe() const {
  if (!dat_ || !crc_) return false;
  const int64_t d = dat_->Size();
  const int64_t c = crc_->Size();
  // Only the lengths are compared: 10 records need an index of exactly 80 bytes. Wrong hashes in
  // an index of the right length are not noticed here; ReIndex is the way to renew those.
  return d >= 0 && c >= 0 && c == (d / kRec) * kEntry;
}

int32_t UserObject::GetMaxRecs() const {
  if (!dat_) return -1;
  const int64_t size = dat_->Size();
  if (size < 0) return -1;
  const int64_t n = size / kRec;
  // The count includes the two placeholders and ignores a partial record at the end. -1 means that
  // the size could not be read, which callers must tell apart from an empty file.
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool UserObject::FreshIndexLocked() {
  // The caller must hold the lock on dat_. The index is opened again by path because another
  // process may have replaced the file since, and a write through the old handle would then miss
  // the current one.
  if (!OpenIndex(true)) return false;
  return FileSafe() || RebuildLocked();
}

// Needs the lock on dat_. The new index is built whole in memory and replaces the old one only at
// the end, so a failed read leaves the old index in place.
bool UserObject::RebuildLocked() {
  const int32_t count = GetMaxRecs();
  if (count < 0) return false;
  std::string content;
  content.reserve(static_cast<std::size_t>(count) * kCrcRecSize);
  std::vector<uint8_t> block(static_cast<std::size_t>(kUserBlock) * kUserRecSize);
  for (int32_t at = 0; at < count; at += kUserBlock) {
    const int32_t n = count - at < kUserBlock ? count - at : kUserBlock;
    if (!dat_->ReadAt(at * kRec, block.data(), static_cast<std::size_t>(n) * kUserRecSize)) {
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      const UserType u = DecodeUser(block.data() + static_cast<std::size_t>(i) * kUserRecSize);
      const auto e = EncodeCrc(CrcPair(u));
      content.append(reinterpret_cast<const char*>(e.data()), e.size());
    }
  }
  if (!ReplaceFile(crc_path_, content)) return false;
  // The handle still held may belong to the replaced index. The file must exist by now, so it is
  // not created.
  return OpenIndex(false);
}

bool UserObject::ReIndex() {
  if (!dat_) return false;
  FileLock lock(*dat_);
  if (!lock.Held()) return false;
  // Rebuilds without asking FileSafe first, so that stale hashes in an index of the right length
  // are renewed too.
  if (!RebuildLocked()) {
    IoError("cannot rebuild " + crc_path_);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Records

bool UserObject::ReadRaw(int32_t n, UserType& out) const {
  if (!dat_) return false;
  UserBytes b;
  // There is no range check here; callers check the number first. On a failed read, out keeps its
  // old content.
  if (!dat_->ReadAt(n * kRec, b.data(), b.size())) return false;
  out = DecodeUser(b.data());
  return true;
}

bool UserObject::WriteRaw(int32_t n, const UserType& user, bool append) {
  const UserBytes b = EncodeUser(user);
  // The caller holds the lock and has a fresh crc_. The record goes first: if an append stops
  // after it, the index is one entry short, FileSafe sees the difference and the next
  // FreshIndexLocked rebuilds.
  if (!dat_->WriteAt(n * kRec, b.data(), b.size())) return false;
  const auto e = EncodeCrc(CrcPair(user));
  if (!append) {
    // An entry that stays as it is is not written: its file's stamp stays, and with it every
    // process's map of it.
    std::array<uint8_t, kCrcRecSize> now{};
    if (crc_->ReadAt(n * kEntry, now.data(), now.size()) && now == e) return true;
  }
  return crc_->WriteAt(n * kEntry, e.data(), e.size());
}

bool UserObject::ReadRec(int32_t n) {
  const int32_t count = GetMaxRecs();
  // Refuses the placeholders and anything past the end. On each failure UserInfo and snapshot_
  // keep what they held before.
  if (n < kFirstUserRec || n >= count) return false;
  UserType u;
  if (!ReadRaw(n, u)) {
    IoError("cannot read record " + IToA(n));
    return false;
  }
  // Both get the same record; from here on, a difference between them is what Merge takes for the
  // caller's change.
  UserInfo = u;
  snapshot_ = u;
  return true;
}

bool UserObject::PreparePassword(UserType& user, const UserType& base) {
  // Text in Pass is taken as a password in clear and replaced by its verifier. A blank one takes
  // the pair from base; in WriteRec that is the snapshot, so Merge sees no change and keeps the
  // disk's password.
  if (NormalisePassword(FieldText(user.Pass)).empty()) {
    user.Pass = base.Pass;  // "unchanged"
    user.Filler = base.Filler;
    return true;
  }
  const std::string v = MakeVerifier(FieldText(user.Pass), cost_);
  if (v.empty() || !SetVerifier(user, v, console_)) {
    console_.Line("Password could not be stored");
    return false;
  }
  return true;
}

bool UserObject::WriteRec(int32_t n) { return WriteRec(n, WriteCheck{}) == CheckedWrite::kOk; }

UserObject::CheckedWrite UserObject::WriteRec(int32_t n, const WriteCheck& check) {
  if (!IsOpen() || n < kFirstUserRec || n >= GetMaxRecs()) return CheckedWrite::kIoError;
  // Work is done on a copy, so that after a failed or refused write UserInfo still holds the
  // caller's edits.
  UserType mine = UserInfo;
  // hashed before the lock is taken
  if (!PreparePassword(mine, snapshot_)) return CheckedWrite::kIoError;
  // Hashing is costly by design; with it done already, other nodes do not wait for it. From here
  // to the return, the read, the merge and the write are one step for every node that takes this
  // lock.
  FileLock lock(*dat_);
  if (!lock.Held() || !FreshIndexLocked()) {
    IoError("cannot lock " + dat_path_);
    return CheckedWrite::kIoError;
  }
  UserType disk;
  if (!ReadRaw(n, disk)) {
    IoError("cannot read record " + IToA(n));
    return CheckedWrite::kIoError;
  }
  const UserType merged = Merge(disk, snapshot_, mine);
  if (check) {
    // The check may look records up, which loads nothing into UserInfo; keep ours regardless.
    const UserType info = UserInfo;
    const UserType snap = snapshot_;
    // The check judges the merged record, not the caller's copy, and runs under the lock, so what
    // it finds by a look-up still holds when the record is written.
    const bool pass = check(*this, merged);
    UserInfo = info;
    snapshot_ = snap;
    if (!pass) return CheckedWrite::kRefused;
  }
  if (!WriteRaw(n, merged)) {
    IoError("cannot write record " + IToA(n));
    return CheckedWrite::kIoError;
  }
  // The snapshot must move on with the record. If it stayed, a second WriteRec would add the same
  // change to the running totals again.
  UserInfo = merged;
  snapshot_ = merged;
  return CheckedWrite::kOk;
}

void UserObject::CleanRec() { UserInfo = UserType{}; }

void UserObject::ToActiveUser(ActiveUser& active) const {
  active.User_ActiveData = UserInfo;
  // The snapshot travels with the data, so a later WriteBack, even through another UserObject,
  // still knows what the caller changed.
  active.Snapshot = snapshot_;
}

void UserObject::FromActiveUser(const ActiveUser& active) {
  UserInfo = active.User_ActiveData;
  snapshot_ = active.Snapshot;
}

bool UserObject::WriteBack(ActiveUser& active) {
  // On failure active is left alone and its changes can be written later; on success it also
  // receives what other nodes changed in the meantime.
  FromActiveUser(active);
  if (!WriteRec(active.UserRec)) return false;
  ToActiveUser(active);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lookups

int32_t UserObject::Scan(int32_t start, NameCrc h, std::string_view name) {
  if (!IsOpen()) return FindIoError;
  if (static_cast<uint32_t>(h) == 0) return Notfound;
  const std::string want = NormalName(name);
  // A hash match is a candidate; the stored name or handle (as the hash matched) decides.
  UserBytes rec;
  bool reported = false;
  // Different names can share a 32-bit hash, so the text decides, and only in the field whose hash
  // matched. A read error ends the search instead of passing for a miss.
  auto confirm = [&](int64_t n, bool by_name, bool by_handle) {
    if (name.empty()) return Confirm::kYes;  // a hash lookup: no text to confirm
    if (!dat_->ReadAt(n * kRec, rec.data(), rec.size())) {
      IoError("cannot read record " + IToA(static_cast<int32_t>(n)));
      reported = true;
      return Confirm::kError;
    }
    const auto text = [&](std::size_t at) {
      const char* p = reinterpret_cast<const char*>(rec.data()) + at;
      // strnlen stops after 37 bytes, so a field without a terminating zero does not run on into
      // the next one.
      return NormalName(std::string_view(p, ::strnlen(p, kNameField)));
    };
    return (by_name && text(0) == want) || (by_handle && text(kNameField) == want) ? Confirm::kYes
                                                                                   : Confirm::kNo;
  };
  const CandidateCheck check(confirm);
  const uint32_t hash = static_cast<uint32_t>(h);
  const int64_t found = index_ ? index_->Find(crc_->Fd(), hash, start, check)
                               : ScanUserIndex(crc_->Fd(), hash, start, check);
  if (found == kIndexIoError) {
    // The confirm step has already reported its own read error; this message is for a failure on
    // the index itself.
    if (!reported) IoError("cannot read " + crc_path_);
    return FindIoError;
  }
  // Notfound is itself a number in the range of record numbers, so a record at or above it could
  // not be told from a miss. Register stops the base from growing to that point.
  if (found < 0 || found >= Notfound) return Notfound;
  return static_cast<int32_t>(found);
}

int32_t UserObject::FindRecord(int32_t start, std::string_view name) {
  // Has to stop here: Scan takes an empty name for a pure hash look-up and would accept a match
  // without comparing text.
  if (NormalName(name).empty()) return Notfound;
  return Scan(start, GetNameCRC(name), name);
}

// With no name to compare, the first record whose name or handle has this hash is the answer, even
// if another name shares it.
int32_t UserObject::FindRecordCRC(NameCrc hash) { return Scan(0, hash, {}); }

int32_t UserObject::SearchRecord(int32_t start, std::string_view text, RamFileTable& ram,
                                 RamFileObj*& result, platform::Slicer* slicer) {
  std::string want_first, want_last;
  FirstLast(text, want_first, want_last);
  const int32_t s = start < 0 ? 0 : start;
  // Set before the first return, so the caller gets the file, or null, whatever the outcome. It is
  // not closed here.
  result = ram.RamOpenFile("Search.Res." + Long2Hex(static_cast<uint32_t>(s)), 1024, 1, 64000);
  const int32_t count = GetMaxRecs();
  if (count < 0) return FindIoError;
  if (s >= count) return Notfound;
  // One call reads one batch at most, which bounds both the memory and the time spent before the
  // caller gets control back.
  const int32_t n = count - s < kSearchBatch ? count - s : kSearchBatch;
  std::vector<uint8_t> block(static_cast<std::size_t>(n) * kUserRecSize);
  if (!dat_->ReadAt(s * kRec, block.data(), block.size())) {
    IoError("cannot read " + dat_path_);
    return FindIoError;
  }
  if (slicer) slicer->WinSlice();
  for (int32_t i = 0; i < n; ++i) {
    const UserType u = DecodeUser(block.data() + static_cast<std::size_t>(i) * kUserRecSize);
    if (!FieldTerminated(u.Name)) continue;
    std::string first, last;
    FirstLast(FieldText(u.Name), first, last);
    // A single word may start either the first or the last name, so "smi" finds JOHN SMITH. Two
    // words must fit in order: "jo sm" finds him, "sm jo" does not.
    const bool match = want_last.empty()
                           ? StartsWith(first, want_first) || StartsWith(last, want_first)
                           : StartsWith(first, want_first) && StartsWith(last, want_last);
    if (!match) continue;
    if (result) result->RF_WriteLn(IToA(s + i));
    if (slicer) slicer->WinSlice();
  }
  // Tells how far the search came, not whether it matched: Notfound means the end was reached,
  // even with numbers in result. Otherwise it is the last record looked at, and the next call
  // starts one higher; if a batch were 100, start 0 in 250 records would return 99.
  return s + n >= count ? Notfound : s + n - 1;
}

// ---------------------------------------------------------------------------------------------
// Locked operations

RegisterResult UserObject::Register(UserType user, int32_t& number) {
  number = Notfound;
  if (!IsOpen()) return RegisterResult::kIoError;
  const std::string name = FieldText(user.Name);
  const std::string handle = FieldText(user.Handle);
  if (NormalName(name).empty()) return RegisterResult::kEmptyName;
  if (!PreparePassword(user, UserType{})) return RegisterResult::kIoError;
  // The lock spans the look-ups, the count and the append. Without it, two nodes could both find a
  // name free, or both append at the same number.
  FileLock lock(*dat_);
  if (!lock.Held() || !FreshIndexLocked()) {
    IoError("cannot lock " + dat_path_);
    return RegisterResult::kIoError;
  }
  // FindRecord matches names and handles alike, so a new name that is already someone's handle is
  // refused too.
  const int32_t by_name = FindRecord(0, name);
  if (by_name == FindIoError) return RegisterResult::kIoError;
  if (by_name != Notfound) return RegisterResult::kNameInUse;
  // A blank handle comes back as Notfound, so any number of users can go without one.
  const int32_t by_handle = FindRecord(0, handle);
  if (by_handle == FindIoError) return RegisterResult::kIoError;
  if (by_handle != Notfound) return RegisterResult::kHandleInUse;
  const int32_t count = GetMaxRecs();
  if (count < 0) return RegisterResult::kIoError;
  if (count >= Notfound) return RegisterResult::kFull;
  // The count is the new record's number, since numbering starts at 0 and the file ends there.
  if (!WriteRaw(count, user, true)) {
    IoError("cannot append record " + IToA(count));
    return RegisterResult::kIoError;
  }
  number = count;
  UserInfo = user;
  snapshot_ = user;
  return RegisterResult::kOk;
}

LogonCheck UserObject::Logon(int32_t n, std::string_view typed) {
  if (!ReadRec(n)) return LogonCheck::kIoError;
  const PassCheck check = CheckPassword(UserInfo, typed);
  if (check == PassCheck::kBad) return LogonCheck::kBad;
  if (check == PassCheck::kGood) return LogonCheck::kGood;
  // A legacy clear record: store a verifier instead, touching nothing else.
  const std::string v = MakeVerifier(typed, cost_);
  if (v.empty()) return LogonCheck::kGood;  // the caller is right; the upgrade waits
  FileLock lock(*dat_);
  // The password has been accepted by now, so a failure from here on only puts off the upgrade and
  // does not turn the caller away.
  if (!lock.Held() || !FreshIndexLocked()) return LogonCheck::kGood;
  UserType disk;
  if (!ReadRaw(n, disk)) return LogonCheck::kGood;
  // The record is checked again as it stands under the lock: another node may have upgraded it or
  // changed its password since ReadRec, and that must not be overwritten.
  if (CheckPassword(disk, typed) == PassCheck::kGoodLegacy && SetVerifier(disk, v, console_)) {
    if (!WriteRaw(n, disk)) {
      IoError("cannot write record " + IToA(n));
      return LogonCheck::kGood;
    }
  }
  UserInfo = disk;
  snapshot_ = disk;
  return LogonCheck::kGood;
}

bool UserObject::SetPassword(int32_t n, std::string_view password) {
  // A blank password is refused here because WriteRec would read it as "unchanged" and report
  // success with the old one still in force.
  if (NormalisePassword(password).empty() || !ReadRec(n)) return false;
  SetFieldText(UserInfo.Pass, NormalisePassword(password), kPasswordWidth);
  // Pass holds the clear text only in memory; WriteRec replaces it with a verifier in its own copy
  // before anything reaches the file.
  return WriteRec(n);
}

}  // namespace tess
