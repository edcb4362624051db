// ProdQueue: the purchase queue, one per node process. Template scripts add to it (ADD_QUEUE), an
// extension's orders too (CallServices::AppendProduct), the order cell lists it and discards it
// when it ends, and the node empties it at every call's end.
//
// Rules kept here:
//   - at most 129 entries since the queue was last emptied: the 130th is refused with a console
//     note, whoever asks;
//   - a quantity is a 16-bit word: anything outside 0..65535 is refused with a note instead of
//     wrapping;
//   - the total counts the entries with a name, quantity times price.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tess::scripts {

struct ProdQueueRec {
  std::string ProdName;  // at most 32; an entry without a name is free
  uint16_t ProdQuant = 0;
  double ProdPrice = 0;
};

class ProdQueue {
 public:
  static constexpr std::size_t kEntries = 129;
  static constexpr std::size_t kNameWidth = 32;
  static constexpr int64_t kMaxQuantity = 65535;

  explicit ProdQueue(platform::Console& console) : console_(console) {}

  // Writes entry ProdQueueIDX and moves on; false, with a console note, when all 129 entries
  // have been used or the quantity is outside 0..65535. The name is cut to 32 characters.
  bool AppendProdQueue(std::string_view name, int64_t quantity, double price);
  // Every entry zeroed, ProdQueueIDX 0.
  void CleanProdQueue();
  double TotalProdQueue() const;

  uint16_t ProdQueueIDX() const { return idx_; }
  const std::array<ProdQueueRec, kEntries>& Entries() const { return entries_; }

 private:
  platform::Console& console_;
  std::array<ProdQueueRec, kEntries> entries_{};
  uint16_t idx_ = 0;
};

}  // namespace tess::scripts
