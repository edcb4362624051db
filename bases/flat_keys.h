// A set of 64-bit keys in one array (open addressing, linear probing): taking a run of keys
// costs no allocation per key, and a look-up is a probe or two in the same array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tess {

class FlatKeys {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    slots_.clear();
    size_ = 0;
    has_zero_ = false;
  }
  // Room for n keys in all without growing.
  void reserve(std::size_t n) {
    if (n * 2 > slots_.size()) Rehash(n * 2);
  }
  void insert(uint64_t key) {
    if (key == 0) {
      size_ += has_zero_ ? 0 : 1;
      has_zero_ = true;
      return;
    }
    if ((size_ + 1) * 2 > slots_.size()) Rehash((size_ + 1) * 2);
    if (Place(slots_, key)) ++size_;
  }
  std::size_t count(uint64_t key) const {
    if (key == 0) return has_zero_ ? 1 : 0;
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Slot(key, mask);; i = (i + 1) & mask) {
      if (slots_[i] == key) return 1;
      if (slots_[i] == 0) return 0;
    }
  }

 private:
  static std::size_t Slot(uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  // False when the key was there already.
  static bool Place(std::vector<uint64_t>& slots, uint64_t key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = Slot(key, mask);; i = (i + 1) & mask) {
      if (slots[i] == key) return false;
      if (slots[i] == 0) {
        slots[i] = key;
        return true;
      }
    }
  }
  void Rehash(std::size_t want) {
    std::size_t cap = 16;
    while (cap < want) cap *= 2;
    std::vector<uint64_t> grown(cap, 0);
    for (uint64_t k : slots_) {
      if (k != 0) Place(grown, k);
    }
    slots_ = std::move(grown);
  }

  std::vector<uint64_t> slots_;  // 0: empty
  std::size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace tess
