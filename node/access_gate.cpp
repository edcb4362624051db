#include "node/access_gate.h"

#include <memory>

#include "cmdline/cmdline.h"
#include "menus/menu_index.h"
#include "node/node_context.h"

namespace tess {

AccessGate::Key AccessGate::KeyOf(std::string_view command, std::string_view target) {
  return {String_UpCase(String_Clean(command)), TargetKey(target)};
}

void AccessGate::Add(const MenuEntry& entry) {
  if (entry.func.empty()) return;
  // The entry's function is upper-cased and its target trimmed already.
  std::string target = entry.target;
  for (char& c : target) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  const auto index = static_cast<int32_t>(offers_.size());
  offers_.push_back({entry.level, entry.tags, -1});
  const auto [it, fresh] = table_.try_emplace(Key(entry.func, std::move(target)), index);
  if (!fresh) {
    offers_.back().next = it->second;
    it->second = index;
  }
}

void AccessGate::AddDesign(std::string_view design) {
  ForEachMenuEntry(design, [this](const MenuEntry& e) { Add(e); });
}

bool AccessGate::Allows(std::string_view command, std::string_view target,
                        const AccessPair& caller) const {
  const auto it = table_.find(KeyOf(command, target));
  if (it == table_.end()) return false;
  for (int32_t i = it->second; i >= 0; i = offers_[static_cast<std::size_t>(i)].next) {
    const Offer& o = offers_[static_cast<std::size_t>(i)];
    if (AccCheck(o.level, o.tags, caller)) return true;
  }
  return false;
}

void BuildOfferTable(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                     AccessGate& gate) {
  gate.Reserve(8192);
  for (const std::string& name : MenuIndexNames(ram, compiled_dir)) {
    RamFileObj* design = DecompDes(ram, console, compiled_dir, name);
    if (!design) continue;
    gate.AddDesign(design->View());
    ram.RamCloseFile(design);
  }
  gate.MarkBuilt();
}

void BuildOfferTable(NodeContext& node, AccessGate& gate) {
  BuildOfferTable(node.cells.ram, node.cells.console, node.config.VL_GetDir("COMPILEDDIR"), gate);
}

void InstallAccessGate(NodeContext& node) {
  auto gate = std::make_shared<AccessGate>();
  node.SetAccessRule(
      [&node, gate](std::string_view command, std::string_view target) {
        if (!gate->Built()) BuildOfferTable(node, *gate);
        const bool pass = gate->Allows(command, target, node.caller.access);
        return pass;
      },
      [gate] { gate->Clear(); });
}

}  // namespace tess
