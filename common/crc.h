// The one CRC-32 module: the standard table of the reflected polynomial EDB88320, stepped one
// octet at a time, with the start value as the caller's choice and no final inversion.
//
//   StringCRC  register 0, over the characters: identifiers ("MAILBOX" gives 04B6C36F)
//   LinkCRC    register FFFFFFFF: the link's frame and block checks ("123456789" gives 340BC6D9)
//
// The user-name hash (GetNameCRC) uses the same step but its own rule and is never mixed
// with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tess {

// One octet into the register.
uint32_t Add_CRC_32(uint8_t octet, uint32_t crc);
// A run of octets into the register.
uint32_t CrcUpdate(uint32_t crc, const void* data, std::size_t size);

inline constexpr uint32_t kIdentifierCrcStart = 0;
inline constexpr uint32_t kLinkCrcStart = 0xFFFFFFFFu;

uint32_t StringCRC(std::string_view s);
uint32_t LinkCRC(const void* data, std::size_t size);

}  // namespace tess
