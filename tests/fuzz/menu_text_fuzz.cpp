// Fuzz target: arbitrary bytes as a menu text. It ends, and builds no more entries than the text
// has lines (each line makes at most one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "display/menu_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tess::wl::MenuTree tree;
  tess::display::MenuFromText(tree, text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\r';
  std::size_t entries = 0;
  std::vector<const std::vector<tess::wl::MenuItem>*> todo{&tree.items};
  while (!todo.empty()) {
    const auto* level = todo.back();
    todo.pop_back();
    entries += level->size();
    for (const auto& m : *level)
      if (!m.items.empty()) todo.push_back(&m.items);
  }
  if (entries > lines) std::abort();
  return 0;
}
