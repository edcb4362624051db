/*
 * Builds handles from a prefix and a counter that the caller owns.
 */
#include "cmdline/handles.h"

#include <cstdio>

namespace tess {

namespace {

std::string Make(const char* prefix, uint32_t& roll) {
  ++roll;
  char digits[8];
  // The mask keeps four digits, which fit the buffer: 0x1000A gives "000A".
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(roll & 0xFFFFu));
  return std::string(prefix) + digits;
}

}  // namespace

std::string MakeCellHandle(HandleCounters& counters) { return Make("CELL", counters.CHandleRoll); }
std::string MakePktHandle(HandleCounters& counters) { return Make("PKT", counters.PHandleRoll); }

}  // namespace tess
