// Cell and packet handles: "CELL" or "PKT" and four upper-case hexadecimal digits.
//
// Each comes from its own 32-bit counter, incremented before use; the digits are its low 16
// bits, so the first handle of a call ends in 0001 and the sequence wraps from FFFF to 0000.
// Both counters belong to the node context and restart at every call's end.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

struct HandleCounters {
  uint32_t CHandleRoll = 0;
  uint32_t PHandleRoll = 0;

  void Reset() { CHandleRoll = PHandleRoll = 0; }
};

std::string MakeCellHandle(HandleCounters& counters);
std::string MakePktHandle(HandleCounters& counters);

}  // namespace tess
