/*
 * Reads the palette file and packs each line's three comma-separated decimals into one entry, the
 * first in the highest byte; malformed text is never refused, so only a failed read gives no
 * palette.
 */
#include "display/palette.h"

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess::display {

Palette ParsePalette(std::string_view text) {
  Palette p;
  size_t n = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (n >= p.rgb.size()) return false;
    uint32_t parts[3] = {0, 0, 0};
    size_t at = 0;
    for (char c : line) {
      if (c == ',') {
        if (++at == 3) break;
      } else if (c >= '0' && c <= '9') {
        // The mask prevents overflow on long digit runs yet leaves the low byte exact: 300 ends as
        // 44.
        parts[at] = (parts[at] * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFFFu;
      }
    }
    // A line without digits still takes an entry, as 0, so later lines keep their numbers.
    p.rgb[n++] = (parts[0] & 0xFF) << 16 | (parts[1] & 0xFF) << 8 | (parts[2] & 0xFF);
    return true;
  });
  return p;
}

std::optional<Palette> LoadPalette(const std::string& dir, std::string* error) {
  const std::string d = dir.empty() ? std::string("./") : WithSlash(dir);
  std::string path = FindExisting(d, kPaletteFile);
  if (path.empty()) path = d + kPaletteFile;
  std::string text;
  // Cleared so that an earlier call's error is not reported here.
  errno = 0;
  if (!ReadWholeFile(path, text)) {
    if (error) {
      *error = "cannot read the palette " + path + ": " +
               (errno ? std::strerror(errno) : "no such file");
    }
    return std::nullopt;
  }
  return ParsePalette(text);
}

}  // namespace tess::display
