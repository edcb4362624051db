// Small text helpers: capitalising names, padding and cutting to field widths, splitting
// paths, and the fixed-width upper-case hexadecimal forms of bytes, words and longs.
//
// Texts are 8-bit bytes; only a-z and A-Z change case. Positions count from 1 (0 = none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tess {

// Each word capitalised, the rest of it lower-cased: a letter is upper-cased at the start and
// after a blank or one of "'(),[]<>+=:;.- (and the double quote); other A-Z are lower-cased.
// "JOHN o'NEIL-SMITH" gives "John O'Neil-Smith". Bytes outside a-z/A-Z stay.
std::string String_UpCaseFancy(std::string_view s);

// Exactly n characters, left-aligned. A longer text keeps its first n-1 characters, so a cut
// text always ends in a blank.
std::string StrPad(std::string_view s, std::size_t n);
// Blanks in front up to a length of n; a longer text stays as it is.
std::string StrRPad(std::string_view s, std::size_t n);
// A text longer than n keeps its first n-1 characters; a shorter one stays.
std::string StrTrunc(std::string_view s, std::size_t n);

// Without the control characters and blanks (codes 0..32) at either end, as a view of s.
inline std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Position (from 1) of the last c in s; 0 when there is none.
std::size_t FindRight(char c, std::string_view s);

// Splits at the last separator ("\" or "/"): dir keeps it ("C:\A\"), name is the rest. Without
// a separator, name is the whole path and dir is empty.
void SplitFileName(std::string_view path, std::string& name, std::string& dir);

// Upper-case hexadecimal with leading zeros: 2, 4 and 8 digits.
std::string Byte2Hex(uint8_t b);
std::string Word2Hex(uint16_t w);
std::string Long2Hex(uint32_t l);

// Read up to 2, 4 or 8 hexadecimal digits of either case from the start of s, stopping at the
// first other character; the digits read are the value ("1F" is 31). Empty or non-hexadecimal
// input gives 0. "FFFFFFFF" reads as -1.
uint8_t Hex2Byte(std::string_view s);
uint16_t Hex2Word(std::string_view s);
int32_t Hex2Long(std::string_view s);

// The message base's word-swapped layout: the high 16-bit word, then the low one, each low
// byte first. dest and src hold 4 bytes.
void SetHLLong(uint8_t* dest, uint32_t value);
uint32_t GetHLLong(const uint8_t* src);

// Calls fn(line) for each line of `text`: CR LF, LF and CR each end a line, and a last line
// without an ending counts. A fn that returns bool ends the walk by returning false.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A plain loop: find_first_of calls memchr on the set for every character.
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(pos, end - pos);
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, std::string_view>, bool>) {
      if (!fn(line)) return;
    } else {
      fn(line);
    }
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
}

// A text as it may go to a terminal: printable bytes (and 8-bit ones) as they are, control
// characters as \xNN.
std::string Printable(std::string_view s);
// Whether s holds a control character (below 32, or 127).
bool HasControl(std::string_view s);

// Rows as aligned columns, one line each (two blanks between columns, none at a line's end);
// a row shorter or longer than the first is laid out as far as it goes.
std::string ColumnTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace tess
