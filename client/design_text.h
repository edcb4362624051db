// What a person needs of a design to answer it at a prompt: its texts, its fields and its
// buttons, in the design's order, read by the display's design reader (display/design_file.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "display/design_file.h"

namespace tess {

struct DesignItem {
  enum Kind { Text, Field, Button };
  Kind kind = Text;
  std::string name;  // a field's control name (IB, BC, BR); a button's identifier (TB)
  std::string text;  // a text's words (TF, TR); a button's caption
};

std::vector<DesignItem> ReadDesignItems(std::string_view design);

// What names an element: a control's name (IB, BC, BR), a button's identifier (TB), a
// picture's file name (GM), an icon's identifier (GI); "" for the rest.
std::string ElementName(const display::Element& e);

// The design's elements as the display reads them, one a line: the code, both corners after
// the origin shift, the colours, then names and texts.
std::string DesignTable(std::string_view design);

}  // namespace tess
