#include "common/lz_encode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tess {

namespace {

constexpr std::size_t kRing = 2048;
constexpr std::size_t kMaxRun = 64;
constexpr std::size_t kMaxCopy = 32;
constexpr std::size_t kMinCopy = 3;  // two bytes cost as much as two literals
constexpr std::size_t kHashBits = 13;
constexpr int kChainDepth = 512;

class BitWriter {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      acc_ = static_cast<uint8_t>((static_cast<uint32_t>(acc_) << 1) | ((value >> i) & 1u));
      if (++bits_ == 8) {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  std::string Finish() {
    if (bits_ > 0) out_.push_back(static_cast<char>(acc_ << (8 - bits_)));
    bits_ = 0;
    return std::move(out_);
  }
  void Reserve(std::size_t n) { out_.reserve(n); }

 private:
  std::string out_;
  uint8_t acc_ = 0;
  unsigned bits_ = 0;
};

uint32_t Hash3(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::string LZ_Encode(std::string_view data) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const std::size_t n = data.size();
  BitWriter out;
  out.Reserve(n + n / 8 + 4);

  // Chains of earlier positions with the same three-byte prefix, newest first.
  std::vector<int64_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<int64_t> prev(kRing, -1);  // by position mod kRing: only the window is followed
  std::size_t hashed = 0;                // positions below this are in the chains
  const auto hash_up_to = [&](std::size_t end) {
    for (; hashed < end && hashed + 2 < n; ++hashed) {
      const uint32_t h = Hash3(d + hashed);
      prev[hashed % kRing] = head[h];
      head[h] = static_cast<int64_t>(hashed);
    }
    hashed = std::max(hashed, end);
  };

  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (run < kMaxRun && i + run < n && d[i + run] == d[i]) ++run;

    std::size_t best_len = 0;
    std::size_t best_pos = 0;
    if (i + kMinCopy <= n) {
      hash_up_to(i);
      int depth = kChainDepth;
      for (int64_t j = head[Hash3(d + i)]; j >= 0 && depth-- > 0;
           j = prev[static_cast<std::size_t>(j) % kRing]) {
        const std::size_t dist = i - static_cast<std::size_t>(j);
        if (dist >= kRing) break;  // older entries are further away still
        // Source and target must not share a slot: dist >= len and kRing - dist >= len.
        const std::size_t cap = std::min({kMaxCopy, dist, kRing - dist, n - i});
        if (cap <= best_len) continue;
        std::size_t len = 0;
        while (len < cap && d[static_cast<std::size_t>(j) + len] == d[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_pos = static_cast<std::size_t>(j);
          if (len == kMaxCopy) break;
        }
      }
    }

    if (run >= 2 && run >= best_len) {
      out.Put(0b01, 2);
      out.Put(d[i], 8);
      out.Put(static_cast<uint32_t>(run - 1), 6);
      i += run;
    } else if (best_len >= kMinCopy) {
      // Output position k sits in ring slot index (kRing - 1 + k) mod kRing.
      const auto slot = static_cast<uint32_t>((kRing - 1 + best_pos) % kRing);
      out.Put(0b00, 2);
      out.Put(slot, 11);
      out.Put(static_cast<uint32_t>(best_len - 1), 5);
      i += best_len;
    } else {
      out.Put(1, 1);
      out.Put(d[i], 8);
      ++i;
    }
  }
  out.Put(0b01, 2);
  out.Put(0, 8);
  out.Put(0, 6);
  return out.Finish();
}

}  // namespace tess
