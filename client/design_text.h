// What a person needs of a design to answer it at a prompt: its texts, its fields and its
// buttons, in the design's order. The records are read as the display reads them: byte by byte,
// a byte that opens no known record skipped; numbers and pairs are 3 characters, strings a
// length character (32 + length) and the characters; the texts of TF and TR are escaped.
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
