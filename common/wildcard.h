// DOS file-name patterns, matched by our own rules rather than glob(3):
//   "*" any run of characters (dots included), "?" exactly one character;
//   letters compare without regard to case (A-Z/a-z only);
//   a pattern ending in ".*" also matches the name without that dot, so "*.*" is every file
//   and "README.*" matches "README";
//   a pattern ending in "." matches names without any dot ("*." is every name without one).
#pragma once

#include <string_view>

namespace tess {

bool HasWildcards(std::string_view pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace tess
