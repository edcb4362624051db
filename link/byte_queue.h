// ByteQueue: a growable first-in-first-out run of bytes, the stream buffer between frames and
// blocks in either direction. Consumed bytes are dropped from the front only once more than
// 4096 of them have gathered and they are at least half of what is held (all at once when
// nothing is left), so each byte is moved at most about once however full the queue runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tess {

class ByteQueue {
 public:
  std::size_t Size() const { return bytes_.size() - head_; }
  bool Empty() const { return Size() == 0; }
  // The waiting bytes, valid until the next change.
  std::string_view View() const {
    return {reinterpret_cast<const char*>(bytes_.data()) + head_, Size()};
  }
  void Append(std::string_view data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // Drops n bytes (at most what waits) from the front.
  void Consume(std::size_t n) {
    head_ += n < Size() ? n : Size();
    if (head_ == bytes_.size()) {
      Clear();
    } else if (head_ > kCompactAt && head_ >= bytes_.size() / 2) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void Clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  static constexpr std::size_t kCompactAt = 4096;
  std::vector<uint8_t> bytes_;
  std::size_t head_ = 0;
};

}  // namespace tess
