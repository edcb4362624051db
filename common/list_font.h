// The client's list font as the host measures it: Arial with a cell height of 18 pixels and
// weight 300, the font the graphical client draws list rows in. The widths were measured in
// Liberation Sans (the face the client draws Arial with) by tools/fontgen/list_font_widths.py
// and are checked in as a table, indexed by the byte (Windows-1252; control and undefined bytes
// draw the missing-glyph box).
//
// The message lists cut their name and subject columns with it, and the file base wraps file
// descriptions with it, so both measure alike.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tess {

extern const std::array<uint8_t, 256> kListFontWidths;

// The width in pixels of s in the list font: the sum of its bytes' advances.
int32_t ListFontWidth(std::string_view s);

// The longest head of s no wider than max_px, shortened two bytes at a time while it is wider
// and longer than two bytes, as the list columns are cut.
std::string_view CutToListWidth(std::string_view s, int32_t max_px);

}  // namespace tess
