// NewUserCell ("NEWUSER_PLATE"): registration of a caller whose name the logon cell did not
// find. It shows the NEWUSER template, checks the answers, appends the record and starts the
// call in the new-user order, in place of the logon cell (its parent). UserPrefCell
// (accounts/user_pref.h) shares its template checks.
//
// Rules kept here:
//   - the record starts empty: the name typed at logon, the template's descriptive fields, the
//     rights from the NewUser* keys, Expiry computed in 64 bits and clamped to the largest
//     32-bit time, LastCall and FirstCall now, the profile's daily time, counters 0;
//   - nothing is written unless every field was filled (a missing data file is incomplete),
//     Name and Pass are not empty after trimming, Name, Handle and City hold no "(", ")" or
//     control character, and neither Name nor Handle is reserved (accounts/admin.h);
//   - the record is appended by UserObject::Register, which re-checks name and handle under
//     the user base's lock: two nodes registering one name make one record;
//   - a refusal leaves the template open with its note; the typed password reaches only the
//     user base, which keeps a verifier;
//   - the call starts only through StartCall, with the new-user plan; a caller already on is
//     left alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/session_start.h"
#include "cellrt/cell.h"

namespace tess {

// Whether the template's answers in the RAM file `file_name` are complete: a missing file is
// not; blank lines are skipped; a line whose value (after the first comma, trimmed) is empty
// makes the data incomplete, except a U_PASS line when `empty_pass_ok` (the profile, where an
// empty password box means "unchanged").
bool ValidateData(RamFileTable& ram, std::string_view file_name, bool empty_pass_ok = false);

// A 32-bit configuration value stored in a 16-bit field: the low 16 bits, and a console line
// naming the key when the value does not fit (outside -32768..65535).
int16_t Store16(int32_t value, std::string_view key, platform::Console& console);

// The expiry time of an account made at `now` with NewUserExpDays `days`: 0 for days <= 0,
// else now + days * 86400 in 64 bits, clamped to the largest 32-bit time.
int32_t ExpiryFor(int32_t now, int32_t days);

// The record a new caller gets from `answers` (name and descriptive fields, trimmed, and the
// typed Pass): the rights of the NewUser* keys, the times and the daily allowance.
UserType NewUserRecord(const UserType& answers, VlConfig& config, int32_t now,
                       platform::Console& console);

class NewUserCell : public CellProto {
 public:
  NewUserCell(CellNetProt& net, std::string_view handle, std::string_view parent,
              SessionServices& port);
  ~NewUserCell() override;

  void CommandProc() override;

  // Checks the answers in the caller's record and registers; true when the call started.
  bool ProcessNewUser(UserType answers);

 private:
  void Note(std::string_view text);
  void Close();

  SessionServices& port_;
  bool finished_ = false;
};

}  // namespace tess
