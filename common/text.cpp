/*
 * Converts short byte strings for display, fixed-width fields and hexadecimal text, and packs
 * 32-bit values into a word-swapped form. The functions are independent and keep no state, so they
 * can be called in any order. Internally, the hex writers share WriteHex, the hex readers share
 * LeadingHex, and SplitFileName relies on FindRight counting positions from 1.
 */
#include "common/text.h"

#include <algorithm>

#include "cmdline/cmdline.h"

namespace tess {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters after which a word starts.
bool StartsWordAfter(char c) {
  constexpr std::string_view kBreaks = "\"'(),[]<>+=:; .-";
  return kBreaks.find(c) != std::string_view::npos;
}

std::string WriteHex(uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  // Fills from the right, lowest four bits first: 0x1F with 2 digits writes "F", then "1". Bits
  // beyond the requested digits are dropped.
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHexDigits[value & 0xFu];
    value >>= 4;
  }
  return out;
}

}  // namespace

std::string String_UpCaseFancy(std::string_view s) {
  std::string out(s);
  if (out.empty()) return out;
  out[0] = UpCaseChar(out[0]);
  for (std::size_t i = 1; i < out.size(); ++i) {
    // Looks at the previous character after its own conversion; that is harmless because case
    // changes touch letters only and no break character is a letter.
    out[i] = StartsWordAfter(out[i - 1]) ? UpCaseChar(out[i]) : Lower(out[i]);
  }
  return out;
}

std::string StrPad(std::string_view s, std::size_t n) {
  // With n = 5, "ABCDEF" is cut to "ABCD" and the resize adds the closing blank.
  std::string out(s.size() > n ? s.substr(0, n == 0 ? 0 : n - 1) : s);
  out.resize(n, ' ');
  return out;
}

std::string StrRPad(std::string_view s, std::size_t n) {
  if (s.size() >= n) return std::string(s);
  return std::string(n - s.size(), ' ') + std::string(s);
}

std::string StrTrunc(std::string_view s, std::size_t n) {
  // The test for 0 keeps n - 1 from wrapping to a huge length, which would return the whole text.
  if (s.size() > n) return std::string(s.substr(0, n == 0 ? 0 : n - 1));
  return std::string(s);
}

std::size_t FindRight(char c, std::string_view s) {
  const std::size_t at = s.rfind(c);
  return at == std::string_view::npos ? 0 : at + 1;
}

void SplitFileName(std::string_view path, std::string& name, std::string& dir) {
  // A position counted from 1 is also the length of the prefix that includes the separator:
  // "C:\A\F.TXT" gives 5, so dir is "C:\A\" and name is "F.TXT".
  const std::size_t p = std::max(FindRight('\\', path), FindRight('/', path));
  if (p > 0) {
    dir = std::string(path.substr(0, p));
    name = std::string(path.substr(p));
  } else {
    name = std::string(path);
    dir.clear();
  }
}

std::string Byte2Hex(uint8_t b) { return WriteHex(b, 2); }
std::string Word2Hex(uint16_t w) { return WriteHex(w, 4); }
std::string Long2Hex(uint32_t l) { return WriteHex(l, 8); }

uint8_t Hex2Byte(std::string_view s) { return static_cast<uint8_t>(LeadingHex(s, 2)); }
uint16_t Hex2Word(std::string_view s) { return static_cast<uint16_t>(LeadingHex(s, 4)); }
int32_t Hex2Long(std::string_view s) { return static_cast<int32_t>(LeadingHex(s, 8)); }

void SetHLLong(uint8_t* dest, uint32_t value) {
  // 0x12345678 is stored as 34 12 78 56; GetHLLong undoes exactly this order.
  dest[0] = static_cast<uint8_t>(value >> 16);
  dest[1] = static_cast<uint8_t>(value >> 24);
  dest[2] = static_cast<uint8_t>(value);
  dest[3] = static_cast<uint8_t>(value >> 8);
}

uint32_t GetHLLong(const uint8_t* src) {
  // Widened before shifting, since a byte of 0x80 or more moved up 24 bits would not fit a signed
  // int.
  return (uint32_t{src[1]} << 24) | (uint32_t{src[0]} << 16) | (uint32_t{src[3]} << 8) |
         uint32_t{src[2]};
}

std::string Printable(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Where char is signed, bytes from 128 up would otherwise be negative and count as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 32 || c == 127;
  });
}

std::string ColumnTable(const std::vector<std::vector<std::string>>& rows) {
  // The first row fixes how many columns are aligned; cells past that count are appended without
  // padding.
  std::vector<std::size_t> width(rows.empty() ? 0 : rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) {
      width[c] = std::max(width[c], row[c].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::string cell = row[c];
      // The width is the longest cell of the column, so this resize pads and never cuts. A row's
      // last cell is left unpadded.
      if (c + 1 < row.size() && c < width.size()) cell.resize(width[c] + 2, ' ');
      line += cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace tess
