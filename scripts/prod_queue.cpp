/*
 * Entries fill from the front and idx_ counts them; a refused append changes neither, and cleaning
 * is the one way to get room back.
 */
#include "scripts/prod_queue.h"

#include "cmdline/cmdline.h"

namespace tess::scripts {

bool ProdQueue::AppendProdQueue(std::string_view name, int64_t quantity, double price) {
  if (idx_ >= kEntries) {
    console_.Line("Purchase queue full (" + std::to_string(kEntries) + " entries): \"" +
                  Cut(name, kNameWidth) + "\" refused");
    return false;
  }
  if (quantity < 0 || quantity > kMaxQuantity) {
    console_.Line("Purchase refused: quantity " + std::to_string(quantity) + " of \"" +
                  Cut(name, kNameWidth) + "\" is outside 0-65535");
    return false;
  }
  ProdQueueRec& rec = entries_[idx_];
  rec.ProdName = Cut(name, kNameWidth);
  // Exact, since the range check has already refused what 16 bits cannot hold.
  rec.ProdQuant = static_cast<uint16_t>(quantity);
  rec.ProdPrice = price;
  ++idx_;
  return true;
}

void ProdQueue::CleanProdQueue() {
  entries_.fill(ProdQueueRec{});
  idx_ = 0;
}

double ProdQueue::TotalProdQueue() const {
  double total = 0;
  for (const ProdQueueRec& rec : entries_) {
    // An entry appended with an empty name uses up a slot but adds nothing here.
    if (!rec.ProdName.empty()) total += rec.ProdQuant * rec.ProdPrice;
  }
  return total;
}

}  // namespace tess::scripts
