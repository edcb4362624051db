// The encoder of compiled resources: the resource compiler's half of common/lz_decomp.h.
//
// A greedy longest match over the 2048-byte history ring. The rules keep every decoder of the
// format happy, including ones that write a copy's bytes as they read them:
//   - a copy reads only bytes this stream wrote and the ring still holds;
//   - a copy's source never overlaps the slots the copy writes;
//   - runs stay within 64 bytes and copies within 32.
// The stream always ends with the end code; the last byte is padded with zero bits.
#pragma once

#include <string>
#include <string_view>

namespace tess {

std::string LZ_Encode(std::string_view data);

}  // namespace tess
