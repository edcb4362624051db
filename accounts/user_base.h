// The user database: VL_USER.DAT (548-byte UserType records) and its index VL_USER.CRC (one
// 8-byte pair of name hashes per record, at the same position), in INDEXDIR, shared by every
// node of the installation.
//
// Records 0 and 1 are all-zero placeholders; real users start at 2. A node never keeps the
// files open: each operation makes a UserObject on INDEXDIR, works, and lets it go.
//
// Rules kept here (the files are shared, and a lookup decides who a caller is):
//   - every write (an append, an in-place update, a rebuilt index) holds an exclusive OFD lock
//     on VL_USER.DAT, taken per operation. VL_USER.DAT is never replaced, so its lock covers
//     the index too; under the lock the index is reopened by name, because a rebuild renames a
//     new one over it. Readers take no lock;
//   - registration re-checks the name and handle, counts and appends (record first, then its
//     index entry) under one lock, so two nodes never get the same number;
//   - a write-back is read-modify-write under the lock against the snapshot taken when the
//     record was loaded: a field the caller did not change keeps what is on disk now, and the
//     running totals (Credits, TimeLeft, Calls, FToday, KToday, K_Uled, K_Dled, F_Uled,
//     F_Dled) are written as the caller's change added to the disk's value, so that what
//     another node added or spent meanwhile is kept;
//   - a lookup confirms the stored name or handle text after a hash match (CRC-32 can be
//     forged), never answers a record below 2 and ignores zero hashes;
//   - lookups go through the process's UserIndexCache when one is given (accounts/user_index.h),
//     else through a block scan of the index; both give the same answers;
//   - the open takes the lock only to create the files or rebuild the index, and an in-place
//     write leaves an index entry whose bytes are unchanged untouched (so other processes'
//     derived maps stay valid);
//   - a failed read is a failure, never a record of zeros: ReadRec, WriteRec and FindRecord say
//     so, and FindRecord keeps an I/O error (FindIoError) apart from Notfound;
//   - the record keeps only a password verifier (accounts/passwords.h); WriteRec turns a
//     non-empty Pass into one, and an empty Pass means "unchanged".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/passwords.h"
#include "accounts/user_index.h"
#include "common/ramfile.h"
#include "common/shared_file.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "platform/pump.h"

namespace tess {

// No record. Record numbers are 16-bit on disk, so 65535 is never a record.
inline constexpr int32_t Notfound = 65535;
// A lookup that could not read the files: not the same as "no such user".
inline constexpr int32_t FindIoError = -2;
inline constexpr int32_t kFirstUserRec = 2;
inline constexpr std::size_t kCrcRecSize = 8;
inline constexpr int32_t kUserBlock = 111;    // records per block read (60828 bytes)
inline constexpr int32_t kCrcBlock = 3999;    // index entries per block read (31992 bytes)
inline constexpr int32_t kSearchBatch = 110;  // records per SearchRecord call

inline constexpr std::string_view kUserDatName = "VL_USER.DAT";
inline constexpr std::string_view kUserCrcName = "VL_USER.CRC";

// One index entry.
struct UserCrcType {
  NameCrc NameCRC{};
  NameCrc HandleCRC{};
  bool operator==(const UserCrcType&) const = default;
};
std::array<uint8_t, kCrcRecSize> EncodeCrc(const UserCrcType& entry);
UserCrcType DecodeCrc(const uint8_t* bytes);
// The entry a record gets: GetNameCRC of its Name and of its Handle.
UserCrcType CrcPair(const UserType& user);

// The logged-on caller as the session sees it.
struct ActiveUser {
  UserType User_ActiveData;
  UserType Snapshot;     // the record as last loaded or written; write-back compares with it
  int32_t UserRec = -1;  // -1: nobody
  void Clear() { *this = ActiveUser{}; }
};

enum class RegisterResult { kOk, kEmptyName, kNameInUse, kHandleInUse, kFull, kIoError };
enum class LogonCheck { kGood, kBad, kIoError };

class UserObject {
 public:
  // Opens both files in `dir`, creating a missing pair (two zero records and two zero entries)
  // and rebuilding an index whose count differs from the user file's. A file that exists but
  // cannot be opened, or is not a user file (not a regular file, or not a whole number of
  // records with the two placeholders), is left alone and the object reports failure from then
  // on. `index` is the process's derived look-up data (owned by the node), or null.
  UserObject(std::string_view dir, platform::Console& console,
             HashCost cost = HashCost::Interactive(), UserIndexCache* index = nullptr);
  ~UserObject();
  UserObject(const UserObject&) = delete;
  UserObject& operator=(const UserObject&) = delete;

  // Both files are open and usable.
  bool IsOpen() const { return dat_ != nullptr && crc_ != nullptr; }
  const std::string& BPath() const { return bpath_; }
  // What went wrong last (the console line's text), "" while nothing has.
  const std::string& Failure() const { return failure_; }

  // The index has exactly one entry per record.
  bool FileSafe() const;
  // Rebuilds the index from the user file under the lock, into a temporary file renamed over
  // VL_USER.CRC. False on any failure (the old index then stays).
  bool ReIndex();

  // Records in the user file (the next record's number), or -1 when it cannot be read.
  int32_t GetMaxRecs() const;
  // Reads record n (2..count-1) into UserInfo and takes the snapshot. On failure UserInfo
  // stays as it was.
  bool ReadRec(int32_t n);
  // Writes UserInfo back over record n (2..count-1) as read-modify-write against the
  // snapshot, with its index entry; UserInfo and the snapshot become the merged record. A
  // non-empty Pass is stored as a verifier; an empty one keeps the stored password. Appending
  // is Register's job: n = count is refused.
  bool WriteRec(int32_t n);
  // WriteRec with a check made under the same lock, on the merged record about to be written
  // (lookups such as FindRecord work inside it): the record is written only when the check
  // passes. kRefused leaves the files, UserInfo and the snapshot as they were.
  enum class CheckedWrite { kOk, kRefused, kIoError };
  using WriteCheck = std::function<bool(UserObject& base, const UserType& merged)>;
  CheckedWrite WriteRec(int32_t n, const WriteCheck& check);
  void CleanRec();
  // UserInfo and its snapshot into / from the session's copy.
  void ToActiveUser(ActiveUser& active) const;
  void FromActiveUser(const ActiveUser& active);
  // The session's write-back: FromActiveUser, WriteRec(UserRec), and on success the merged
  // record and a fresh snapshot back into `active`. Logon code clears a typed Pass once it
  // has been checked, or the write-back stores it again as a new verifier.
  bool WriteBack(ActiveUser& active);

  // The first record from `start` on (never below 2) whose name or handle is `name` (by hash,
  // then by the stored text upper-cased and trimmed); Notfound; FindIoError.
  int32_t FindRecord(int32_t start, std::string_view name);
  // The first record whose name or handle hash is `hash` (zero never matches); Notfound;
  // FindIoError.
  int32_t FindRecordCRC(NameCrc hash);
  // One batch of the name finder: up to 110 records from `start`; the numbers of those whose
  // name matches `text` (first and last word, by prefix) go as decimal lines to a new RAM file
  // "Search.Res." + 8 hexadecimal digits of start, handed back in `result`. Returns the last
  // record read, Notfound once the file's end is reached (the batch's matches are still in the
  // file), or FindIoError. Yields through `slicer` after the read and after each match.
  int32_t SearchRecord(int32_t start, std::string_view text, RamFileTable& ram, RamFileObj*& result,
                       platform::Slicer* slicer = nullptr);

  // Appends `user` as a new record under the lock, after re-checking that neither its name nor
  // its handle is in use (as a name or a handle). A non-empty Pass becomes a verifier. On
  // kOk `number` is the new record's and UserInfo/the snapshot hold it.
  RegisterResult Register(UserType user, int32_t& number);
  // Checks a typed password against record n. A legacy clear record that matches is upgraded
  // on disk (verifier written, Pass zeroed, every other byte as it was). On kGood UserInfo and
  // the snapshot hold the record.
  LogonCheck Logon(int32_t n, std::string_view typed);
  // Stores a new password for record n (the operator's tool).
  bool SetPassword(int32_t n, std::string_view password);

  UserType UserInfo;

 private:
  bool OpenIndex(bool create);
  // Under the lock: the index reopened by name and rebuilt when its count is wrong.
  bool FreshIndexLocked();
  bool RebuildLocked();
  bool ReadRaw(int32_t n, UserType& out) const;
  // The record and its index entry; an in-place write (append false) skips an unchanged entry.
  bool WriteRaw(int32_t n, const UserType& user, bool append = false);
  // When UserInfo.Pass holds a password, turn it into a verifier; else keep the snapshot's.
  bool PreparePassword(UserType& user, const UserType& base);
  int32_t Scan(int32_t start, NameCrc h, std::string_view name);
  void IoError(std::string_view what) const;

  platform::Console& console_;
  HashCost cost_;
  UserIndexCache* index_;
  std::string bpath_;
  std::string dat_path_;
  std::string crc_path_;
  std::unique_ptr<SharedFile> dat_;
  std::unique_ptr<SharedFile> crc_;
  UserType snapshot_;
  mutable std::string failure_;
};

}  // namespace tess
