// ByteFifo: the unbounded first-in-first-out byte queue the line backends keep in userspace for
// output the kernel cannot take yet and for input waiting to be read. Consumed bytes are dropped
// from the front only once they outnumber the live ones, so moving data stays linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tess::platform {

class ByteFifo {
 public:
  std::size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()) + head_; }
  void append(const uint8_t* p, std::size_t n) {
    bytes_.append(reinterpret_cast<const char*>(p), n);
  }
  void append(std::string_view s) { bytes_.append(s); }
  void consume(std::size_t n) {
    head_ += n < size() ? n : size();
    if (head_ == bytes_.size()) {
      clear();
    } else if (head_ > 4096 && head_ > bytes_.size() / 2) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
  }
  // Moves up to room bytes out; returns how many.
  std::size_t take(uint8_t* out, std::size_t room) {
    const std::size_t n = room < size() ? room : size();
    if (n > 0) std::memcpy(out, data(), n);
    consume(n);
    return n;
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

}  // namespace tess::platform
