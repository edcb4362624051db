// UserType: one caller's record in the user file VL_USER.DAT, and the name hash its index
// VL_USER.CRC holds.
//
// The record is 548 bytes, little-endian, read and written field by field (never a struct
// copy). Text fields are kept as the raw bytes of their fixed width, so a record read from disk
// writes back byte for byte, bytes after a field's NUL included; FieldText reads a field up to
// its NUL and never past its width. The 110 reserved bytes at the end (Filler) hold the
// password verifier; see accounts/passwords.h.
//
// The record layout lives here, below the accounts layer, because the session variables
// (common/vars.h) read and write its fields in every program; opening and locking the shared
// files is the accounts layer's business (accounts/user_base.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

inline constexpr std::size_t kUserRecSize = 548;

template <std::size_t N>
using CharField = std::array<char, N>;

struct UserType {
  CharField<37> Name{};     // full name, at most 35
  CharField<37> Handle{};   // alias, at most 35
  CharField<21> Pass{};     // the legacy clear password; written as zeros
  CharField<37> Street{};   // at most 35
  CharField<37> City{};     // at most 35
  CharField<37> Country{};  // at most 35
  CharField<17> Postal{};   // at most 15
  CharField<17> HomePhone{};
  CharField<17> DataPhone{};
  int32_t BirthDay = 0;  // time value
  int16_t UserAcc = 0;
  CharField<27> UserTags{};  // at most 26
  int32_t Expiry = 0;        // 0 = never
  int16_t ExpAcc = 0;
  CharField<27> ExpTags{};
  int16_t Reserved = 0;
  int16_t Calls = 0;
  int32_t LastCall = 0;
  int32_t FirstCall = 0;
  int16_t TimeLeft = 0;  // minutes left today
  int32_t Credits = 0;
  CharField<9> Profile{};  // at most 8; empty means "DEFAULT"
  CharField<9> ExpProf{};
  CharField<61> Note{};  // at most 60
  int16_t Reserved2 = 0;
  int16_t FToday = 0;
  int16_t KToday = 0;
  int32_t K_Uled = 0;
  int32_t K_Dled = 0;
  int16_t F_Uled = 0;
  int16_t F_Dled = 0;
  std::array<uint8_t, 110> Filler{};  // scheme byte + NUL-terminated verifier, then zeros

  bool operator==(const UserType&) const = default;
};

using UserBytes = std::array<uint8_t, kUserRecSize>;

UserBytes EncodeUser(const UserType& user);
// Reads kUserRecSize bytes.
UserType DecodeUser(const uint8_t* bytes);

// One field of the layout: its name, offset and size in the 548 bytes.
struct UserFieldSpan {
  std::string_view name;
  uint16_t offset;
  uint16_t size;
};
inline constexpr std::size_t kUserFieldCount = 32;
const std::array<UserFieldSpan, kUserFieldCount>& UserLayout();

// The text of a field: up to its first NUL, at most its width.
template <std::size_t N>
std::string FieldText(const CharField<N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field.data(), n);
}

// True when the field holds a NUL (a field without one is not a valid text).
template <std::size_t N>
bool FieldTerminated(const CharField<N>& field) {
  for (char c : field) {
    if (c == '\0') return true;
  }
  return false;
}

// Stores the text cut to max characters (max < N) and fills the rest of the field with NULs.
template <std::size_t N>
void SetFieldText(CharField<N>& field, std::string_view text, std::size_t max = N - 1) {
  static_assert(N > 0);
  if (max > N - 1) max = N - 1;
  const std::size_t n = text.size() < max ? text.size() : max;
  field.fill('\0');
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
}

// The user-name hash: a type of its own so that it never meets StringCRC's identifiers.
enum class NameCrc : uint32_t {};

// CRC-32 (reflected EDB88320, register 0, no final inversion) over the length byte and then
// the characters of the name upper-cased (a-z) and trimmed. "" gives 0; "abc" and " ABC "
// give 4E7775B4. Names of more than 255 characters count their length modulo 256, as the
// one-byte length always did.
NameCrc GetNameCRC(std::string_view name);

// The name as lookups compare it: upper-cased, then trimmed.
std::string NormalName(std::string_view name);

}  // namespace tess
