// Password guessing across calls: wrong passwords are counted per account in a small shared
// file in the home (LOGFAIL.DAT), so the count holds across calls and nodes. After `fails`
// wrong passwords within `window_s` seconds the account refuses logon for a while: `first_hold_s`
// the first time, doubling at each hold that follows without a good logon in between, never
// longer than `max_hold_s`, so nobody can keep another's account (the operator's included)
// shut for long. A right password once the hold is over logs on and clears the account's line.
// Attempts during a hold are refused without being counted.
//
// The file holds one text line per account with a count: "rec,count,window_start,held_until,
// holds" (record number and POSIX seconds), read and rewritten whole under its lock. A file that
// cannot be read or written never stops a logon: the guard then counts nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace tess {

inline constexpr std::string_view kLogonGuardFile = "LOGFAIL.DAT";

struct LogonGuardSettings {
  int fails = 10;
  int32_t window_s = 900;
  int32_t first_hold_s = 30;
  int32_t max_hold_s = 300;
};

class LogonGuard {
 public:
  LogonGuard(std::string path, LogonGuardSettings settings, platform::Console& console)
      : path_(std::move(path)), settings_(settings), console_(console) {}

  // Seconds the account is still held at `now`; 0 when it may log on.
  int32_t HeldFor(int32_t rec, int64_t now) const;
  // Counts a wrong password at `now`; the seconds of the hold it starts, 0 for none.
  int32_t Failed(int32_t rec, int64_t now);
  // A good logon: the account's count and holds are forgotten.
  void Succeeded(int32_t rec);

 private:
  std::string path_;
  LogonGuardSettings settings_;
  platform::Console& console_;
};

}  // namespace tess
