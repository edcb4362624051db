/*
 * Compares an item's level and tag letters with the caller's, without keeping any state.
 * RequiredLevel turns the written level into the 32-bit number AccPass expects, and AccCheck lets
 * a caller through when both the level and the tag test pass.
 */
#include "common/access.h"

#include <limits>

#include "cmdline/cmdline.h"

namespace tess {

bool AccPass(int32_t required, uint16_t level) {
  return required < 0 || required <= static_cast<int32_t>(level);
}

bool TagPass(std::string_view required, std::string_view current) {
  const std::string want = String_UpCase(String_Clean(required));
  if (want.empty()) return true;
  const std::string have = String_UpCase(String_Clean(current));
  if (have.empty()) return false;
  for (const char c : want) {
    // Order and repeats do not matter: "AAB" is met by "BA".
    if (have.find(c) == std::string::npos) return false;
  }
  return true;
}

bool AccCheck(int32_t required_level, std::string_view required_tags, const AccessPair& caller) {
  return AccPass(required_level, caller.level) && TagPass(required_tags, caller.tags);
}

int32_t RequiredLevel(std::string_view text) {
  const std::string t = String_Clean(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  int64_t value = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    value = value * 10 + (t[i] - '0');
    // Without this stop a long run of digits would overflow even the 64-bit value.
    if (value > int64_t{1} << 40) break;  // far beyond the clamp
  }
  if (negative) value = -value;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  // "3000000000" gives 2147483647, and "-5x" gives -5.
  return static_cast<int32_t>(value < lo ? lo : (value > hi ? hi : value));
}

}  // namespace tess
