/*
 * Translates a UserType to and from its 548-byte file form and computes the hash of a user name.
 * EncodeUser, DecodeUser and MakeLayout all walk VisitFields with a running offset, so the order
 * and types listed there are the file format. The hash goes through NormalName first, which makes
 * case and outer blanks irrelevant to it.
 */
#include "common/user_record.h"

#include <cstring>
#include <type_traits>

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "platform/le.h"

namespace tess {

namespace {

// Visits every field in file order with its name. The codec and the layout table both come
// from this one list, so they cannot disagree; the hand-written fixture in the tests checks
// the list against the documented offsets.
template <class U, class F>
void VisitFields(U& u, F&& f) {
  // Moving, adding or resizing an entry shifts the fields after it. Name starts at 0, Handle at
  // 37, Pass at 74 and Street at 95.
  f("Name", u.Name);
  f("Handle", u.Handle);
  f("Pass", u.Pass);
  f("Street", u.Street);
  f("City", u.City);
  f("Country", u.Country);
  f("Postal", u.Postal);
  f("HomePhone", u.HomePhone);
  f("DataPhone", u.DataPhone);
  f("BirthDay", u.BirthDay);
  f("UserAcc", u.UserAcc);
  f("UserTags", u.UserTags);
  f("Expiry", u.Expiry);
  f("ExpAcc", u.ExpAcc);
  f("ExpTags", u.ExpTags);
  f("Reserved", u.Reserved);
  f("Calls", u.Calls);
  f("LastCall", u.LastCall);
  f("FirstCall", u.FirstCall);
  f("TimeLeft", u.TimeLeft);
  f("Credits", u.Credits);
  f("Profile", u.Profile);
  f("ExpProf", u.ExpProf);
  f("Note", u.Note);
  f("Reserved2", u.Reserved2);
  f("FToday", u.FToday);
  f("KToday", u.KToday);
  f("K_Uled", u.K_Uled);
  f("K_Dled", u.K_Dled);
  f("F_Uled", u.F_Uled);
  f("F_Dled", u.F_Dled);
  // Starts at 438, and its 110 bytes end the record at 548, the size of UserBytes; a longer list
  // would make EncodeUser write past the buffer.
  f("Filler", u.Filler);
}

template <class T>
constexpr std::size_t WireSize(const T& field) {
  if constexpr (std::is_integral_v<T>) {
    return sizeof(T);
  } else {
    // The array fields have one-byte elements, so the element count is also the byte count.
    return field.size();
  }
}

template <class T>
void Put(uint8_t* p, const T& field) {
  if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    p[0] = static_cast<uint8_t>(field);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 2) {
    PutLe16(p, static_cast<uint16_t>(field));
  } else if constexpr (std::is_integral_v<T>) {
    // A wider integer field stops the build here instead of losing its upper bytes.
    static_assert(sizeof(T) == 4);
    PutLe32(p, static_cast<uint32_t>(field));
  } else {
    std::memcpy(p, field.data(), field.size());
  }
}

template <class T>
void Get(const uint8_t* p, T& field) {
  if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    field = static_cast<T>(p[0]);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 2) {
    field = static_cast<T>(GetLe16(p));
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) == 4);
    field = static_cast<T>(GetLe32(p));
  } else {
    std::memcpy(field.data(), p, field.size());
  }
}

std::array<UserFieldSpan, kUserFieldCount> MakeLayout() {
  std::array<UserFieldSpan, kUserFieldCount> out{};
  // Supplies the field types and sizes; its values are not used.
  UserType probe;
  std::size_t i = 0;
  std::size_t offset = 0;
  VisitFields(probe, [&](std::string_view name, const auto& field) {
    const std::size_t size = WireSize(field);
    // Nothing checks i here, so kUserFieldCount must be raised together with a new VisitFields
    // entry. The names are views of string literals and stay valid for the whole run.
    out[i++] = {name, static_cast<uint16_t>(offset), static_cast<uint16_t>(size)};
    offset += size;
  });
  return out;
}

}  // namespace

UserBytes EncodeUser(const UserType& user) {
  UserBytes out{};
  std::size_t offset = 0;
  VisitFields(user, [&](std::string_view, const auto& field) {
    Put(out.data() + offset, field);
    offset += WireSize(field);
  });
  return out;
}

UserType DecodeUser(const uint8_t* bytes) {
  UserType user;
  std::size_t offset = 0;
  VisitFields(user, [&](std::string_view, auto& field) {
    Get(bytes + offset, field);
    offset += WireSize(field);
  });
  return user;
}

const std::array<UserFieldSpan, kUserFieldCount>& UserLayout() {
  // Built on the first call and shared afterwards; the returned reference stays valid, and C++
  // makes this initialisation thread-safe.
  static const std::array<UserFieldSpan, kUserFieldCount> layout = MakeLayout();
  return layout;
}

std::string NormalName(std::string_view name) { return String_Clean(String_UpCase(name)); }

NameCrc GetNameCRC(std::string_view name) {
  const std::string n = NormalName(name);
  // Counts the normalised name, so " ABC " feeds the byte 3 and then "ABC". Only the length byte
  // wraps: a 256-character name feeds 0 and then all 256 characters.
  uint32_t crc = Add_CRC_32(static_cast<uint8_t>(n.size() & 0xFFu), 0);
  crc = CrcUpdate(crc, n.data(), n.size());
  return static_cast<NameCrc>(crc);
}

}  // namespace tess
