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

// Slicing by eight: table k steps a byte followed by k zero bytes, so eight bytes go in one
// step; the register is the same as stepping them one at a time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = MakeTable();
  for (uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kSlices = MakeSlices();

}  // namespace

uint32_t Add_CRC_32(uint8_t octet, uint32_t crc) {
  return kTable[(crc ^ octet) & 0xFFu] ^ (crc >> 8);
}

uint32_t CrcUpdate(uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = kSlices[7][lo & 0xFFu] ^ kSlices[6][(lo >> 8) & 0xFFu] ^ kSlices[5][(lo >> 16) & 0xFFu] ^
          kSlices[4][lo >> 24] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^
          kSlices[0][p[7]];
  }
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
