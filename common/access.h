// The access test: whether an item's required level and tags admit a caller. One rule for the
// host (the node's gate), the client (menus filtered by ACCESS_FILT) and the system tree.
//
// Rules kept here:
//   - a required level is a 32-bit number: a negative one admits everyone, and one above 65535
//     admits no one (read in 16 bits, 40000 would turn negative and open the item to all);
//   - the caller's level is the unsigned 16-bit word the record stores;
//   - tags are letters compared upper-cased and trimmed; every required tag must be held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

// The caller's side of the test: the level and the tag letters of the current call.
struct AccessPair {
  uint16_t level = 0;
  std::string tags;  // as stored; compared upper-cased and trimmed
  bool operator==(const AccessPair&) const = default;
};

// True when `required` is negative or not above `level`.
bool AccPass(int32_t required, uint16_t level);
// True when the required tags are empty (trimmed); false when the caller holds none; else true
// exactly when every required letter is among the caller's.
bool TagPass(std::string_view required, std::string_view current);
// AccPass and TagPass.
bool AccCheck(int32_t required_level, std::string_view required_tags, const AccessPair& caller);

// A required level as written in an entry ("ACC=(40000)"): the leading decimal number, read in
// 64 bits and clamped to the 32-bit range; "" and text without digits read 0.
int32_t RequiredLevel(std::string_view text);

}  // namespace tess
