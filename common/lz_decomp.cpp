#include "common/lz_decomp.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tess {

namespace {

// MSB-first reader over the source bytes, refilled a byte at a time into a 64-bit window.
class BitReader {
 public:
  explicit BitReader(std::string_view src)
      : p_(reinterpret_cast<const uint8_t*>(src.data())), end_(p_ + src.size()) {}

  // Bits still unread, in the window and in the source.
  uint64_t Left() const { return bits_ + 8u * static_cast<uint64_t>(end_ - p_); }

  // The next n (<= 24) bits; the caller has checked Left().
  uint32_t Take(unsigned n) {
    while (bits_ < n) {
      acc_ = (acc_ << 8) | *p_++;
      bits_ += 8;
    }
    bits_ -= n;
    return static_cast<uint32_t>((acc_ >> bits_) & ((uint64_t{1} << n) - 1));
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

}  // namespace

LzResult LZ_DecodeBytes(std::string_view src, std::string& out, std::size_t limit) {
  out.clear();
  // Compiled resources expand a few times; a first guess saves most of the regrowth.
  out.reserve(std::min(limit, src.size() * 4 + 64));
  std::array<uint8_t, kLzRingSize> ring;
  ring.fill(0xFF);
  std::size_t w = kLzRingSize - 1;
  const auto put = [&](uint8_t b) {
    ring[w] = b;
    w = (w + 1) & (kLzRingSize - 1);
    out.push_back(static_cast<char>(b));
  };
  const auto too_large = [&](std::size_t more) {
    if (out.size() + more <= limit) return false;
    out.clear();
    out.shrink_to_fit();
    return true;
  };

  BitReader in(src);
  while (in.Left() >= 1) {
    if (in.Take(1) == 1) {  // literal
      if (in.Left() < 8) break;
      if (too_large(1)) return LzResult::kTooLarge;
      put(static_cast<uint8_t>(in.Take(8)));
      continue;
    }
    if (in.Left() < 1) break;
    if (in.Take(1) == 1) {  // run or end
      if (in.Left() < 14) break;
      const auto b = static_cast<uint8_t>(in.Take(8));
      const uint32_t c = in.Take(6);
      if (c == 0) break;
      if (too_large(c + 1)) return LzResult::kTooLarge;
      for (uint32_t i = 0; i <= c; ++i) put(b);
      continue;
    }
    if (in.Left() < 16) break;  // copy
    const uint32_t p = in.Take(11);
    const uint32_t c = in.Take(5);
    if (too_large(c + 1)) return LzResult::kTooLarge;
    std::array<uint8_t, 32> bytes;
    for (uint32_t i = 0; i <= c; ++i) bytes[i] = ring[(p + i) & (kLzRingSize - 1)];
    for (uint32_t i = 0; i <= c; ++i) put(bytes[i]);
  }
  return LzResult::kOk;
}

RamFileObj* LZ_Decomp(RamFileTable& ram, platform::Console& console, std::string_view source,
                      std::string_view target, std::size_t limit) {
  return LZ_Decomp(ram, console, ram.GetFileHandle(source), target, limit);
}

RamFileObj* LZ_Decomp(RamFileTable& ram, platform::Console& console, const RamFileObj* src,
                      std::string_view target, std::size_t limit) {
  std::string out;
  if (src) {
    // A RAM file cannot hold more than its 32-bit size says.
    const std::size_t cap =
        std::min(limit, static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - 4096));
    if (LZ_DecodeBytes(src->View(), out, cap) == LzResult::kTooLarge) {
      console.Line("DECOMP: " + src->Name() + " expands past " + std::to_string(cap) + " bytes; " +
                   std::string(target) + " not made");
      return nullptr;
    }
  }
  const auto size = static_cast<int32_t>(out.size());
  RamFileObj* file = ram.RamOpenFile(target, size, 1, size);
  file->RF_BlockWrite(out.data(), size);
  file->RF_Seek(0);
  return file;
}

}  // namespace tess
