// The application palette, PAL.DAT: 256 lines, line N giving entry N as "red,green,blue" in
// decimal. A line missing at the end gives a black entry; a value above 255 keeps its low 8 bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess::display {

inline constexpr const char* kPaletteFile = "PAL.DAT";

struct Palette {
  std::array<uint32_t, 256> rgb{};  // 0xRRGGBB
};

Palette ParsePalette(std::string_view text);
// PAL.DAT in `dir` ("" for the start directory); none, with `error` naming the file and the
// reason, when it cannot be read.
std::optional<Palette> LoadPalette(const std::string& dir, std::string* error);

}  // namespace tess::display
