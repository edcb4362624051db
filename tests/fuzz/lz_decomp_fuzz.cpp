// Fuzz target: arbitrary bytes as a compiled resource. Whatever they hold, the decoder must
// neither crash nor read or write out of bounds, must stay within its output limit, and what it
// decodes must survive the encoder's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/lz_decomp.h"
#include "common/lz_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLimit = 1 << 20;
  std::string out;
  if (tess::LZ_DecodeBytes(src, out, kLimit) == tess::LzResult::kOk) {
    if (out.size() > kLimit) std::abort();
    std::string again;
    if (tess::LZ_DecodeBytes(tess::LZ_Encode(out), again) != tess::LzResult::kOk || again != out) {
      std::abort();
    }
  } else if (!out.empty()) {
    std::abort();
  }
  return 0;
}
