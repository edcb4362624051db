/*
 * Converts text between Windows-1252 and UTF-8, one code point at a time. Both directions share
 * one table for bytes 0x80 to 0x9F, which keeps the two mappings inverse to each other. Decoding
 * UTF-8 never fails as a whole: what cannot be converted becomes a question mark.
 */
#include "platform/wl/cp1252.h"

#include <array>
#include <cstdint>

namespace tess::wl {

namespace {

constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Splits the code point into six-bit groups below a lead byte: 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

char32_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80u];
  return c;
}

int UnicodeToCp1252(char32_t u) {
  if (u < 0x80 || (u >= 0xA0 && u < 0x100)) return static_cast<int>(u);
  // The index found is the offset from 0x80, so 0x20AC at index 0 gives byte 0x80.
  for (unsigned i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == u) return static_cast<int>(0x80 + i);
  }
  return -1;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t u = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    // Checked before the loop so that a sequence cut short is not read past the end.
    bool ok = len > 0 && i + static_cast<size_t>(len) <= utf8.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
      ok = (c & 0xC0) == 0x80;
      u = u << 6 | (c & 0x3Fu);
    }
    if (!ok) {
      out += '?';
      // Skipping one byte only keeps a valid character after a broken lead: C3 41 gives "?A".
      ++i;
      continue;
    }
    const int byte = UnicodeToCp1252(u);
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace tess::wl
