// Little-endian integers in byte buffers: the one place the host reads and writes the 16- and
// 32-bit fields of its records, blocks and packets. Unaligned access is fine; nothing here
// depends on the machine's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}

// The same over text buffers: `at` is a byte offset the caller has checked.
inline uint16_t GetLe16(std::string_view s, std::size_t at) {
  return GetLe16(reinterpret_cast<const uint8_t*>(s.data() + at));
}
inline uint32_t GetLe32(std::string_view s, std::size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(s.data() + at));
}
inline void PutLe16(std::string& s, std::size_t at, uint16_t v) {
  PutLe16(reinterpret_cast<uint8_t*>(s.data() + at), v);
}
inline void PutLe32(std::string& s, std::size_t at, uint32_t v) {
  PutLe32(reinterpret_cast<uint8_t*>(s.data() + at), v);
}

// Appends the field's bytes.
inline void AppendLe16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFFu));
  s.push_back(static_cast<char>(v >> 8));
}
inline void AppendLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

}  // namespace tess
