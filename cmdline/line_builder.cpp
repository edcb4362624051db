/*
 * Collects tokens in two lists and joins them only when Str() runs, so Word and Text calls may be
 * mixed freely. Text cleans its value at once, while the shortening is left to Str(), which
 * changes no member and can be called again after more tokens are added.
 */
#include "cmdline/line_builder.h"

#include <algorithm>

#include "cmdline/cmdline.h"

namespace tess {

LineBuilder& LineBuilder::Word(std::string_view key, std::string_view value) {
  std::string token(key);
  token += value;
  words_.push_back(std::move(token));
  return *this;
}

LineBuilder& LineBuilder::Word(std::string_view key, int32_t value) {
  return Word(key, LToA(value));
}

LineBuilder& LineBuilder::Text(std::string_view key, std::string_view text) {
  texts_.emplace_back(std::string(key), SafeText(text));
  return *this;
}

std::string LineBuilder::SafeText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ')')
      c = ']';
    else if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

std::string LineBuilder::Str() const {
  std::string line;
  for (const auto& w : words_) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  // What the free texts may take: the width less the keys, the separators and the ")"s.
  std::size_t fixed = line.size();
  // With 20 characters of plain tokens and the key "TITLE=(", fixed is 20 + 1 + 7 + 1 = 29, which
  // leaves 226 for the text.
  for (const auto& [key, text] : texts_) fixed += (fixed > 0 ? 1 : 0) + key.size() + 1;
  std::size_t budget = fixed < kLineWidth ? kLineWidth - fixed : 0;
  for (const auto& [key, text] : texts_) {
    if (!line.empty()) line += ' ';
    line += key;
    // Texts are served in order, so a long one can leave a later one empty, though still closed.
    const std::size_t take = std::min(budget, text.size());
    line.append(text, 0, take);
    budget -= take;
    line += ')';
  }
  return Cut(line, kLineWidth);
}

}  // namespace tess
