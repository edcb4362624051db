// LZ_Decomp: the decoder of compiled resources (designs, menus, images).
//
// The compressed form is a bit stream, each byte read from its most significant bit, with four
// codes:
//   1  + 8 bits b                      a literal b
//   01 + 8 bits b + 6 bits c (c != 0)  a run: b, c + 1 times
//   01 + 8 bits   + 6 zero bits        the end of the stream
//   00 + 11 bits p + 5 bits c          a copy of c + 1 bytes from ring slots p+1, p+2, ...
// Every byte produced also goes into a 2048-byte history ring, all 0xFF at the start, written
// from slot 2048 on and wrapping to slot 1 (0-based: the write index starts at 2047). A copy
// reads all its bytes before it writes any, so a source that overlaps the write position
// repeats the ring as it was. A stream without an end code stops where no whole code is left,
// so the zero bits that pad the last byte never decode as a copy.
//
// The output grows in one buffer up to a safety limit of 16 MB; an expansion past it fails
// visibly (nothing is made, a console note says why) instead of being cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ramfile.h"
#include "platform/console.h"

namespace tess {

inline constexpr std::size_t kLzRingSize = 2048;
inline constexpr std::size_t kLzSafetyLimit = std::size_t{16} << 20;

enum class LzResult {
  kOk,        // an end code, or the end of the source
  kTooLarge,  // the output would pass the limit; out is left empty
};

// Decodes `src` into `out` (replacing its content).
LzResult LZ_DecodeBytes(std::string_view src, std::string& out, std::size_t limit = kLzSafetyLimit);

// Decodes the open RAM file `source` (from its start) into a new RAM file `target` of exactly
// the output's size and returns it. A source that is not open gives an empty target. Past the
// limit no target is made, a console note is written, and the result is null.
RamFileObj* LZ_Decomp(RamFileTable& ram, platform::Console& console, std::string_view source,
                      std::string_view target, std::size_t limit = kLzSafetyLimit);
// The same for a source the caller holds (null: not open), so a repeated name cannot pick
// another file.
RamFileObj* LZ_Decomp(RamFileTable& ram, platform::Console& console, const RamFileObj* source,
                      std::string_view target, std::size_t limit = kLzSafetyLimit);

}  // namespace tess
