/*
 * Works out what a caller has left from the balances stored at logon and the whole seconds since
 * InitUserTimers, and changes the record only in ChargeCall.
 */
#include "accounts/accounting.h"

#include <algorithm>
#include <limits>

namespace tess {

namespace {

// Whole seconds since the clock started.
int64_t Elapsed(const Accounting& acc, platform::Clock& clock) {
  if (!acc.UserStart) return 0;
  const uint64_t now = clock.MonotonicMs();
  // The comparison keeps the unsigned subtraction from wrapping if the clock reads earlier than
  // the start.
  return now > *acc.UserStart ? static_cast<int64_t>((now - *acc.UserStart) / 1000) : 0;
}

template <typename T>
T Clamp(int64_t v) {
  return static_cast<T>(
      std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

void InitUserTimers(Accounting& acc, VlConfig& config, platform::Clock& clock) {
  acc.UserStart = clock.MonotonicMs();
  acc.CredsPerSec = Clamp<int16_t>(config.VL_GetVarLong("CREDSPERSEC"));
  acc.UseCreds = config.VL_GetVarBool("USECREDITS");
}

int32_t RemainingCreds(const Accounting& acc, const UserType& user, platform::Clock& clock) {
  return Clamp<int32_t>(int64_t{user.Credits} - Elapsed(acc, clock) * acc.CredsPerSec);
}

int32_t RemainingMins(const Accounting& acc, const UserType& user, platform::Clock& clock) {
  // 119 seconds online cost 1 minute and 120 cost 2; an overdrawn balance comes out negative.
  return Clamp<int32_t>(int64_t{user.TimeLeft} - Elapsed(acc, clock) / 60);
}

// The clock is not restarted here, so a second call on the same record would subtract the same
// elapsed time again.
void ChargeCall(const Accounting& acc, UserType& user, platform::Clock& clock) {
  const int32_t mins = RemainingMins(acc, user, clock);
  const int32_t creds = RemainingCreds(acc, user, clock);
  user.TimeLeft = Clamp<int16_t>(mins);
  if (acc.UseCreds) user.Credits = creds;
}

}  // namespace tess
