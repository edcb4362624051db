/*
 * Maps cell handles to counters in a small table keyed by the CRC of the handle, so the handle
 * text itself is not kept. Seq_Add starts a count at 0; the other calls reach the entry through
 * Find.
 */
#include "cellrt/sequence.h"

#include <utility>

#include "common/crc.h"

namespace tess {

const SeqStackElement* SeqTable::Find(std::string_view handle) const {
  const uint32_t crc = StringCRC(handle);
  if (crc == 0) return nullptr;  // 0 marks a free entry
  for (const auto& e : stack_) {
    if (e.Handle == crc) return &e;
  }
  return nullptr;
}

SeqStackElement* SeqTable::Find(std::string_view handle) {
  return const_cast<SeqStackElement*>(std::as_const(*this).Find(handle));
}

void SeqTable::Seq_Add(std::string_view handle) {
  for (auto& e : stack_) {
    if (e.Handle == 0) {
      e.Handle = StringCRC(handle);
      e.Seq = 0;
      return;
    }
  }
}

int32_t SeqTable::Seq_Get(std::string_view handle) const {
  const SeqStackElement* e = Find(handle);
  // Widened to 32 bits, so -1 cannot be mistaken for the count 65535.
  return e ? e->Seq : -1;
}

void SeqTable::Seq_Inc(std::string_view handle) {
  if (SeqStackElement* e = Find(handle)) ++e->Seq;
}

void SeqTable::Seq_Remove(std::string_view handle) {
  if (SeqStackElement* e = Find(handle)) *e = SeqStackElement{};
}

}  // namespace tess
