// Fuzz target: arbitrary bytes as a design file, read in both modes. No crash; no element holds
// a value the format cannot store; and in designer mode what was read, written and read again
// is stable: writing and reading it once more gives the same elements (the first write may cut
// a text whose escaped form outgrows 223 characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "display/design_file.h"

namespace {

using namespace tess::display;

bool InRange(int x, int y) {
  return x >= 0 && x <= kMaxX && y >= 0 && y <= kMaxY && (y < kMaxY || x <= kMaxXOnLastRow);
}

// Corners as stored: the designer's widening of the frame and its fixed sizes undone.
void CheckStored(const Element& e) {
  const Shape& s = ShapeOf(e);
  if (s.fc < 0 || s.fc > kMaxX || s.bc < 0 || s.bc > kMaxY) std::abort();
  const DesignCode code = CodeOf(e);
  if (code == DesignCode::W) {
    if (!InRange(s.x1 + 4, s.y1 + 26) || !InRange(s.x2 - 4, s.y2 - 4)) std::abort();
    return;
  }
  if (!InRange(s.x1, s.y1)) std::abort();
  const bool fixed = code == DesignCode::GI || code == DesignCode::GM || code == DesignCode::TR ||
                     code == DesignCode::IB || code == DesignCode::BC || code == DesignCode::BR;
  if (!fixed && !InRange(s.x2, s.y2)) std::abort();
  if (fixed && code != DesignCode::GM && code != DesignCode::GI && !InRange(s.x2, s.y1))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadOptions display;
  display.mode = ReadMode::kDisplay;
  for (const Element& e : ReadDesign(bytes, display).elements) {
    if (ShapeOf(e).fc < 0 || ShapeOf(e).bc < 0) std::abort();
  }
  const DesignRead first = ReadDesign(bytes);
  if (first.elements.empty() || first.elements.size() > 1000) std::abort();
  for (const Element& e : first.elements) CheckStored(e);
  const DesignRead second = ReadDesign(EncodeDesign(first.elements));
  if (!second.clean()) std::abort();
  const DesignRead third = ReadDesign(EncodeDesign(second.elements));
  if (!third.clean() || third.elements != second.elements) std::abort();
  return 0;
}
