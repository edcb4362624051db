// Helpers the user-base tests share: the hand-written golden record, user bases made byte by
// byte, and a name forged to any chosen name hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/user_base.h"
#include "tests/support/fakes.h"

namespace tess::test {

// The golden record's bytes and the (offset, field) of each of its lines.
struct HexFixture {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint16_t, std::string>> fields;
  std::string error;  // why the file could not be read; empty when fine
};
HexFixture LoadHexFixture(const std::string& file_name);

UserType MakeUser(std::string_view name, std::string_view handle = {});

// VL_USER.DAT = the two placeholders and then these raw records; VL_USER.CRC removed, so the
// next UserObject rebuilds it.
void WriteBase(const TempDir& dir, const std::vector<UserBytes>& records);
void WriteBase(const TempDir& dir, const std::vector<UserType>& users);

std::string FileBytes(const std::string& path);

// A name of `prefix` plus four bytes whose GetNameCRC is `target`, using the linearity of the
// CRC. It normalises to itself and holds no NUL, so it can be stored. Empty when no variant of
// the prefix gives such a name.
std::string ForgeName(std::string_view prefix, uint32_t target);

}  // namespace tess::test
