#include "node/access_gate.h"

#include <memory>

#include "cmdline/cmdline.h"
#include "menus/menu_index.h"
#include "node/node_context.h"

namespace tess {

std::string AccessGate::Key(std::string_view command, std::string_view target) {
  return String_UpCase(String_Clean(command)) + '\n' + TargetKey(target);
}

void AccessGate::Add(const MenuEntry& entry) {
  if (entry.func.empty()) return;
  table_[Key(entry.func, entry.target)].push_back({entry.level, entry.tags});
}

void AccessGate::AddDesign(std::string_view design) {
  for (const MenuEntry& e : MenuEntries(design)) Add(e);
}

bool AccessGate::Allows(std::string_view command, std::string_view target,
                        const AccessPair& caller) const {
  const auto it = table_.find(Key(command, target));
  if (it == table_.end()) return false;
  for (const Offer& o : it->second) {
    if (AccCheck(o.level, o.tags, caller)) return true;
  }
  return false;
}

std::size_t AccessGate::Size() const {
  std::size_t n = 0;
  for (const auto& [key, offers] : table_) n += offers.size();
  return n;
}

void BuildOfferTable(NodeContext& node, AccessGate& gate) {
  RamFileTable& ram = node.cells.ram;
  const std::string dir = node.config.VL_GetDir("COMPILEDDIR");
  for (const std::string& name : MenuIndexNames(ram, dir)) {
    RamFileObj* design = DecompDes(ram, node.cells.console, dir, name);
    if (!design) continue;
    gate.AddDesign(design->View());
    ram.RamCloseFile(design);
  }
  gate.MarkBuilt();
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
