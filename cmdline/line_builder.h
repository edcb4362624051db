// LineBuilder: the one way a cell puts a command line together.
//
// Free text from outside (a user name, a subject, a file description, a title, a search text)
// must neither close its parenthesised group early nor push the keys after it past the
// 255-character limit. So the builder
//   - writes the plain tokens first, in the order given, and the free-text tokens last, so the
//     substring look-up finds a real key before any copy planted in a text;
//   - replaces ")" in free text by "]" and CR and LF by blanks;
//   - shortens only the free text, so that the whole line fits in 255 characters.
//
//   LineBuilder().Word("CMD=", "SETTITLE").Word("DATA=", size).Text("TITLE=(", title).Str()
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class LineBuilder {
 public:
  // A plain token: key (ending in "=") and a value the system made (a word, handle or number).
  LineBuilder& Word(std::string_view key, std::string_view value);
  LineBuilder& Word(std::string_view key, int32_t value);
  // A parenthesised token of free text; key ends in "=(" and the ")" is added.
  LineBuilder& Text(std::string_view key, std::string_view text);

  // The finished line, at most 255 characters (unless the plain tokens alone are longer, which
  // is a programming error: then the line is cut like any other).
  std::string Str() const;

  // The free-text treatment on its own: ")" to "]", CR and LF to blanks.
  static std::string SafeText(std::string_view text);

 private:
  std::vector<std::string> words_;
  std::vector<std::pair<std::string, std::string>> texts_;  // key, sanitised text
};

}  // namespace tess
