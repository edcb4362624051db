#include "common/crc.h"

#include <array>

namespace tess {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Add_CRC_32(uint8_t octet, uint32_t crc) {
  return kTable[(crc ^ octet) & 0xFFu] ^ (crc >> 8);
}

uint32_t CrcUpdate(uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = Add_CRC_32(p[i], crc);
  return crc;
}

uint32_t StringCRC(std::string_view s) {
  return CrcUpdate(kIdentifierCrcStart, s.data(), s.size());
}

uint32_t LinkCRC(const void* data, std::size_t size) {
  return CrcUpdate(kLinkCrcStart, data, size);
}

}  // namespace tess
