// The node's access gate: which host commands that open an area, a template, a bulletin or an
// extension the caller of the current call may use, decided from what the menus offer.
//
// Rules kept here:
//   - the offer table is built at the first gated request of a call: every design the menu
//     index lists is decompressed, its entries read (common/menu_entries.h) and its RAM file
//     closed at once; the table lives outside the RAM-file table and is dropped at the call's
//     end, so a recompiled menu counts from the next call;
//   - a request passes when at least one entry with its command (FUNC=) and target (DATA=)
//     passes AccCheck with the caller's pair (CallerState::access); nothing offered, refused;
//   - targets compare upper-cased and trimmed (an area handle's 8 hexadecimal digits in either
//     case are one handle).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/access.h"
#include "common/menu_entries.h"

namespace tess {

class NodeContext;

class AccessGate {
 public:
  struct Offer {
    int32_t level = 0;
    std::string tags;
  };

  // Adds what a design's text offers.
  void AddDesign(std::string_view design);
  void Add(const MenuEntry& entry);
  // Whether `caller` may use `command` on `target`.
  bool Allows(std::string_view command, std::string_view target, const AccessPair& caller) const;
  void Clear() {
    table_.clear();
    built_ = false;
  }
  bool Built() const { return built_; }
  void MarkBuilt() { built_ = true; }
  std::size_t Size() const;

 private:
  static std::string Key(std::string_view command, std::string_view target);
  std::unordered_map<std::string, std::vector<Offer>> table_;
  bool built_ = false;
};

// Reads every design of the node's menu index into `gate` (each RAM file closed at once).
void BuildOfferTable(NodeContext& node, AccessGate& gate);

// Sets the node's access rule to a gate of its own, built at the first gated request of each
// call and dropped at the call's end.
void InstallAccessGate(NodeContext& node);

}  // namespace tess
