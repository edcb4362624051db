// Command lines: the one-line texts of blank-separated KEY=value tokens that carry every
// conversation inside a node, between host and client, and in configuration sections.
//
// A line is 8-bit text of at most 255 characters. A token is a key ending in "=" followed by
// its value: plain ("CMD=SETRES", running to the next blank) or parenthesised
// ("TITLE=(Logon)", running to the first ")", no nesting, no escape). A parenthesised key is
// written and looked up with its "(" ("TITLE=("). Look-up is a plain case-sensitive substring
// search, so a key that is the tail of another ("DATA=" in "PENDDATA=") is found inside it when
// the longer one stands first; writers put the shorter key first. Lines that carry free text
// are built with LineBuilder (line_builder.h), never by concatenation.
//
// This is the leaf library: it depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

// The widths the system cuts texts to. Each is applied by Cut() exactly where it is stated.
inline constexpr std::size_t kLineWidth = 255;     // a command line, an inbox, a queued message
inline constexpr std::size_t kFactoryWidth = 128;  // the text of an "N" request to the factory
inline constexpr std::size_t kPendWidth = 64;      // the value of a PEND= token
inline constexpr std::size_t kRouteWidth = 32;     // a pipe route, a registry entry
inline constexpr std::size_t kHandleWidth = 16;    // a cell handle, a message destination
inline constexpr std::size_t kWireDestWidth = 8;   // a destination as it travels on the link

// The reserved addresses.
inline constexpr std::string_view kFactoryAddress = "*";
inline constexpr std::string_view kMasterAddress = "@MASTER";
inline constexpr std::string_view kHostAddress = "@HOST";

// The first `width` characters of s.
std::string Cut(std::string_view s, std::size_t width);

// The value of `key` in `line`; paren is 1 for a parenthesised key (written with its "("),
// 0 for a plain one. Absent key: "". The value is not trimmed.
std::string ExtractToken(std::string_view line, std::string_view key, int paren);

// Removes and returns the first item of a list separated by `sep`, trimmed by String_Clean.
// The remainder keeps its blanks. With no separator the whole list is the item.
std::string RipStringX(std::string& list, char sep);
inline std::string RipString(std::string& list) { return RipStringX(list, ','); }
// RipString, then AToI.
int16_t RipNum(std::string& list);

// Trims: leading characters of code 0..32 other than 1, then trailing blanks (32) only.
std::string String_Clean(std::string_view s);
// Maps a..z onto A..Z; every other byte stays.
std::string String_UpCase(std::string_view s);
// The same for one byte: the host's texts are single-byte, so no locale takes part.
constexpr char UpCaseChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// s read wholly as hexadecimal digits (either case, no blanks, no sign): nothing when s is
// empty, holds any other byte or is longer than max_digits (at most 8, which fills 32 bits).
std::optional<uint32_t> ParseHex(std::string_view s, std::size_t max_digits = 8);
// The leading hexadecimal digits of s, at most max_digits of them, as a number: the reading
// stops at the first other byte, and no digit at all gives 0.
uint32_t LeadingHex(std::string_view s, std::size_t max_digits);

// The trimmed text as a number: decimal with an optional sign, or hexadecimal (either case)
// after "$". A text that is not wholly a number gives 0. Arithmetic is modulo 2^32; AToI keeps
// the low 16 bits.
int32_t AToL(std::string_view s);
int16_t AToI(std::string_view s);

// Decimal text without leading zeros or blanks; PIToA adds a leading "0" below 10 (dates and
// times). A negative number is written as LToA writes it.
std::string IToA(int32_t n);
std::string LToA(int32_t n);
std::string PIToA(int32_t n);

// Cuts a line as it enters a command stack: at the first CR, then at the first LF, then to 255.
std::string StackLine(std::string_view raw);

}  // namespace tess

namespace tess {

// The line with the value of every key that contains "PASS" (any letter case; "PASS=(",
// "NEWPASS=") replaced by "*****", for dumps, console and log lines. Nothing else changes.
std::string MaskSecrets(std::string_view line);

}  // namespace tess
