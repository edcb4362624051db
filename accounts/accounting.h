// The accounting clock of a logged-on caller: when the clock started and how credits are
// charged. The balances themselves stay in the caller's record (Credits, TimeLeft) as they were
// at logon; what is left is worked out from the elapsed time whenever it is asked for, and
// stored back into the record when the call ends. Elapsed time is measured on the monotonic
// clock (MonotonicMs), never the wall clock: setting the wall clock back or forward during a
// call (by hand, or a time-zone or daylight-saving change) neither refunds nor charges.
#pragma once

#include <cstdint>
#include <optional>

#include "common/config.h"
#include "common/user_record.h"
#include "platform/clock.h"

namespace tess {

struct Accounting {
  std::optional<uint64_t> UserStart;  // MonotonicMs when the clock started; empty: not started
  int16_t CredsPerSec = 0;            // credits charged per second online
  bool UseCreds = false;              // whether credits are charged at all
  bool CredWarn = false;              // the low-credit note has been shown this call
  bool TimeWarn = false;              // the low-time note has been shown this call

  void Clear() { *this = Accounting{}; }
};

// Starts the clock now, with CREDSPERSEC and USECREDITS from the configuration.
void InitUserTimers(Accounting& acc, VlConfig& config, platform::Clock& clock);

// Credits - elapsed whole seconds * CredsPerSec. A clock that was never started has charged
// nothing.
int32_t RemainingCreds(const Accounting& acc, const UserType& user, platform::Clock& clock);
// TimeLeft - elapsed whole minutes, on the same terms.
int32_t RemainingMins(const Accounting& acc, const UserType& user, platform::Clock& clock);

// The end of a call: the minutes left (and, when credits are charged, the credits left) into
// the record, each kept within its field's range.
void ChargeCall(const Accounting& acc, UserType& user, platform::Clock& clock);

}  // namespace tess
