// Windows-1252, the 8-bit text of every file, design and line: its own table for 0x80-0x9F,
// Latin-1 elsewhere. Text is converted only where it meets the toolkit.
#pragma once

#include <string>
#include <string_view>

namespace tess::wl {

// The Unicode code point of a byte. The five codes Windows-1252 leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 controls of the same number, so every byte survives a round
// trip.
char32_t Cp1252ToUnicode(unsigned char c);
// The byte of a code point; -1 when Windows-1252 has none.
int UnicodeToCp1252(char32_t u);

std::string Cp1252ToUtf8(std::string_view text);
// A code point without a byte becomes "?"; malformed UTF-8 bytes each become "?".
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace tess::wl
