/*
 * Turns typed passwords into stored verifiers and checks them at logon. MakeVerifier hashes the
 * normalised text, SetVerifier puts the result into the record, and CheckPassword picks the
 * comparison by the record's scheme byte. Locking changes one bit of that byte, which is enough to
 * make the check fail.
 */
#include "accounts/passwords.h"

#include <sodium.h>

#include <array>

#include "cmdline/cmdline.h"

namespace tess {

namespace {

bool SodiumReady() {
  // sodium_init returns 1 when the library is already initialised and -1 on failure, hence the
  // test for >= 0.
  static const bool ready = sodium_init() >= 0;  // idempotent, thread-safe; no node state
  return ready;
}

// The normalised password as a fixed block (length byte, text, zeros), so that a comparison
// takes the same time whatever the texts.
std::array<unsigned char, kPasswordWidth + 1> Block(std::string_view normalised) {
  std::array<unsigned char, kPasswordWidth + 1> b{};
  // "ABC" becomes 3, A, B, C and sixteen zeros, 20 bytes in all; the length byte keeps texts of
  // different lengths apart.
  b[0] = static_cast<unsigned char>(normalised.size());
  for (std::size_t i = 0; i < normalised.size() && i < kPasswordWidth; ++i) {
    b[i + 1] = static_cast<unsigned char>(normalised[i]);
  }
  return b;
}

}  // namespace

HashCost HashCost::Interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::TestOnly() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::string NormalisePassword(std::string_view typed) {
  // Trimming comes before the cut, so leading blanks do not use up the 19 characters. Characters
  // past the 19th play no part in any check.
  return Cut(String_UpCase(String_Clean(typed)), kPasswordWidth);
}

std::string MakeVerifier(std::string_view typed, const HashCost& cost) {
  const std::string p = NormalisePassword(typed);
  if (p.empty() || !SodiumReady()) return {};
  // The string holds a random salt, so two verifiers of one password differ and cannot be compared
  // as text.
  char out[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str(out, p.data(), p.size(), cost.ops, cost.mem) != 0) return {};
  return std::string(out);
}

uint8_t PassScheme(const UserType& user) { return user.Filler[0]; }

std::string StoredVerifier(const UserType& user) {
  // The whole byte is compared, so a locked record (0x81) yields no verifier here.
  if (PassScheme(user) != kSchemeArgon2id) return {};
  std::string v;
  for (std::size_t i = 1; i < user.Filler.size(); ++i) {
    if (user.Filler[i] == 0) return v;
    v += static_cast<char>(user.Filler[i]);
  }
  return {};  // no NUL: not a verifier
}

bool HasPassword(const UserType& user) {
  if (IsLogonLocked(user)) return false;
  if (PassScheme(user) == kSchemeArgon2id) return !StoredVerifier(user).empty();
  return !NormalisePassword(FieldText(user.Pass)).empty();
}

bool IsLogonLocked(const UserType& user) { return (user.Filler[0] & kSchemeLocked) != 0; }

void LockLogon(UserType& user) {
  user.Filler[0] = static_cast<uint8_t>(user.Filler[0] | kSchemeLocked);
}

void UnlockLogon(UserType& user) {
  user.Filler[0] = static_cast<uint8_t>(user.Filler[0] & ~kSchemeLocked);
}

bool SetVerifier(UserType& user, std::string_view verifier, platform::Console& console) {
  // MakeVerifier returns "" on failure, so refusing it here keeps a failed hash from wiping the
  // existing password.
  if (verifier.empty() || verifier.size() > kMaxVerifier) {
    console.Line("Password verifier refused: " + std::to_string(verifier.size()) + " characters");
    return false;
  }
  // Read before the fill below, which clears the flag together with the rest.
  const bool locked = IsLogonLocked(user);
  user.Filler.fill(0);
  user.Filler[0] = kSchemeArgon2id;
  if (locked) LockLogon(user);
  for (std::size_t i = 0; i < verifier.size(); ++i) {
    user.Filler[i + 1] = static_cast<uint8_t>(verifier[i]);
  }
  user.Pass.fill('\0');
  return true;
}

PassCheck CheckPassword(const UserType& stored, std::string_view typed) {
  const std::string p = NormalisePassword(typed);
  if (p.empty()) return PassCheck::kBad;
  if (PassScheme(stored) == kSchemeArgon2id) {
    const std::string v = StoredVerifier(stored);
    if (v.empty() || !SodiumReady()) return PassCheck::kBad;
    return crypto_pwhash_str_verify(v.c_str(), p.data(), p.size()) == 0 ? PassCheck::kGood
                                                                        : PassCheck::kBad;
  }
  // Locked records end here too, as 0x80 (legacy) or 0x81 (verifier), before any password is
  // compared.
  if (PassScheme(stored) != kSchemeNone) return PassCheck::kBad;  // a scheme we do not know
  const std::string legacy = NormalisePassword(FieldText(stored.Pass));
  if (legacy.empty()) return PassCheck::kBad;
  const auto a = Block(legacy);
  const auto b = Block(p);
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0 ? PassCheck::kGoodLegacy
                                                          : PassCheck::kBad;
}

}  // namespace tess
