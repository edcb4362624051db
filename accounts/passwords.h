// Passwords in the user record.
//
// The record keeps no password in the clear. Its 110 reserved bytes (Filler) hold a scheme
// byte and a NUL-terminated verifier string:
//   0  no verifier: the record has no password, or is a legacy record whose clear Pass field
//      still holds one (compared once as text, then upgraded by the accounts layer);
//   1  a libsodium crypto_pwhash_str (Argon2id) string, at most 108 characters.
// Pass is written as zeros once a verifier exists.
//
// A locked record (the operator's "vluser lock") has the high bit of its scheme byte set. No
// check knows such a scheme, so the record verifies no password and the caller cannot log on;
// unlocking clears the bit and the verifier (or legacy Pass) works as before. Storing a new
// verifier keeps a record locked.
//
// Every path normalises a typed password the same way before hashing or comparing: trimmed,
// a-z upper-cased, cut to 19 characters. Logon thus stays case-insensitive. An empty password
// never verifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/user_record.h"
#include "platform/console.h"

namespace tess {

// The Argon2id cost of a new verifier. Verification reads the cost from the verifier itself.
struct HashCost {
  unsigned long long ops;
  std::size_t mem;
  // libsodium's interactive limits: one verification takes about 90 ms on the reference
  // machine, on the node's only thread.
  static HashCost Interactive();
  // The lowest cost libsodium accepts. For tests only: it protects nothing.
  static HashCost TestOnly();
};

inline constexpr uint8_t kSchemeNone = 0;
inline constexpr uint8_t kSchemeArgon2id = 1;
inline constexpr uint8_t kSchemeLocked = 0x80;    // a flag over the scheme
inline constexpr std::size_t kMaxVerifier = 108;  // 110 bytes less the scheme byte and the NUL
inline constexpr std::size_t kPasswordWidth = 19;

std::string NormalisePassword(std::string_view typed);

// A verifier of the normalised password; "" when it is empty or hashing failed.
std::string MakeVerifier(std::string_view typed, const HashCost& cost);

uint8_t PassScheme(const UserType& user);
// The stored verifier, read bounded; "" for scheme 0 or a verifier without its NUL.
std::string StoredVerifier(const UserType& user);
// True when the record can verify any password (a verifier, or a legacy clear Pass, and not
// locked).
bool HasPassword(const UserType& user);

bool IsLogonLocked(const UserType& user);
// Set or clear the lock flag; nothing else of the record changes.
void LockLogon(UserType& user);
void UnlockLogon(UserType& user);

// Stores a verifier: Filler := scheme 1 (kept locked when it was), the string, zeros; Pass :=
// zeros. A string longer than kMaxVerifier is refused with a console line and changes nothing.
bool SetVerifier(UserType& user, std::string_view verifier, platform::Console& console);

enum class PassCheck {
  kBad,         // wrong, empty, or the record has none
  kGood,        // matches the verifier
  kGoodLegacy,  // matches a legacy clear Pass: the record wants upgrading
};
PassCheck CheckPassword(const UserType& stored, std::string_view typed);

}  // namespace tess
