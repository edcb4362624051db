// What a person needs of a design to answer it at a prompt: its texts, its fields and its
// buttons, in the design's order, read by the display's design reader (display/design_file.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct DesignItem {
  enum Kind { Text, Field, Button };
  Kind kind = Text;
  std::string name;  // a field's control name (IB, BC, BR); a button's identifier (TB)
  std::string text;  // a text's words (TF, TR); a button's caption
};

std::vector<DesignItem> ReadDesignItems(std::string_view design);

}  // namespace tess
