// Per-cell sequence numbers for numbered commands (SEQ=n): a cell registers its handle, counts
// up after each numbered command it handles, and the link releases command n only when the
// count equals n.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tess {

struct SeqStackElement {
  uint32_t Handle = 0;  // StringCRC of the cell handle; 0 when free
  uint16_t Seq = 0;
};

class SeqTable {
 public:
  static constexpr std::size_t kSize = 65;

  void Seq_Add(std::string_view handle);           // a full table ignores it
  int32_t Seq_Get(std::string_view handle) const;  // -1 when not registered
  void Seq_Inc(std::string_view handle);
  void Seq_Remove(std::string_view handle);
  void Clear() { stack_.fill(SeqStackElement{}); }

 private:
  SeqStackElement* Find(std::string_view handle);
  const SeqStackElement* Find(std::string_view handle) const;

  std::array<SeqStackElement, kSize> stack_{};
};

}  // namespace tess
