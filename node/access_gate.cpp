/*
 * Decides whether the current caller may open a target by looking up offers gathered from two
 * places. Menu designs fill one AccessGate per call; folder files are consulted, and reread where
 * changed, only when the menu offers do not allow the request. Both sources use the same keys and
 * offer chains, and apart from the root folder a request without a passing offer is refused. The
 * installed rule and its end-of-call callback share both tables.
 */
#include "node/access_gate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_set>

#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "menus/folder_file.h"
#include "menus/menu_index.h"
#include "node/node_context.h"

namespace tess {

AccessGate::Key AccessGate::KeyOf(std::string_view command, std::string_view target) {
  return {String_UpCase(String_Clean(command)), TargetKey(target)};
}

// Offers with the same key form a chain through offers_, newest first, and table_ holds the index
// of its head. If offers 0 and 5 share a key, table_ gives 5, offer 5 has next 0 and offer 0 has
// next -1. Indices stay valid when the vector grows, where pointers would not.
void AccessGate::Add(const MenuEntry& entry) {
  if (entry.func.empty()) return;
  // The entry's function is upper-cased and its target trimmed already.
  std::string target = entry.target;
  // The stored key must equal the one KeyOf builds for a request, or Allows would not find the
  // offer.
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

void AddFolderOffers(std::string_view folder_text, AccessGate& gate) {
  ForEachFolderEntry(folder_text, [&gate](const FolderEntry& e) {
    const std::optional<FolderLaunch> launch = LaunchOf(e);
    if (!launch || launch->target.empty()) return;
    MenuEntry offer;
    offer.func = launch->command;
    offer.target = launch->target;
    offer.level = e.Level();
    offer.tags = e.tags;
    gate.Add(offer);
  });
}

void FolderOffers::Refresh(const std::string& dir) {
  // Files are keyed by bare name, so entries from another directory could pass for unchanged ones.
  // The path is joined below as dir + name, so dir must end with a slash.
  if (dir != dir_) {
    files_.clear();
    dir_ = dir;
  }
  if (dir.empty()) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A directory that cannot be opened offers nothing; old offers are not kept.
    files_.clear();
    return;
  }
  std::unordered_set<std::string> seen;
  while (const dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name.size() <= kFolderExt.size() ||
        String_UpCase(name.substr(name.size() - kFolderExt.size())) != kFolderExt) {
      continue;
    }
    struct stat st {};
    // A file skipped here is not in seen, so offers it gave earlier are erased after the scan.
    if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    seen.insert(name);
    const int64_t mtime_ns =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    File& f = files_[name];
    // A new entry starts with size -1, which no real file has, so it is read the first time.
    if (f.size == static_cast<int64_t>(st.st_size) && f.mtime_ns == mtime_ns) continue;
    std::string text;
    // Cleared before the read, so a failed read leaves no offers from the old contents.
    f.offers.Clear();
    if (ReadWholeFile(dir + name, text)) AddFolderOffers(text, f.offers);
    f.size = static_cast<int64_t>(st.st_size);
    f.mtime_ns = mtime_ns;
  }
  ::closedir(d);
  std::erase_if(files_, [&seen](const auto& kv) { return !seen.contains(kv.first); });
}

bool FolderOffers::Allows(std::string_view command, std::string_view target,
                          const AccessPair& caller) const {
  for (const auto& [name, f] : files_) {
    if (f.offers.Allows(command, target, caller)) return true;
  }
  return false;
}

void BuildOfferTable(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                     AccessGate& gate) {
  gate.Reserve(8192);
  for (const std::string& name : MenuIndexNames(ram, compiled_dir)) {
    RamFileObj* design = DecompDes(ram, console, compiled_dir, name);
    // A design that cannot be decompressed adds no offers, and the others still count.
    if (!design) continue;
    gate.AddDesign(design->View());
    ram.RamCloseFile(design);
  }
  // Marked even when no design was found, so an empty index is not read again at each request.
  gate.MarkBuilt();
}

void BuildOfferTable(NodeContext& node, AccessGate& gate) {
  BuildOfferTable(node.cells.ram, node.cells.console, node.config.VL_GetDir("COMPILEDDIR"), gate);
}

void InstallAccessGate(NodeContext& node) {
  auto gate = std::make_shared<AccessGate>();
  auto folders = std::make_shared<FolderOffers>();
  node.SetAccessRule(
      [&node, gate, folders](std::string_view command, std::string_view target) {
        const std::string cmd = String_UpCase(String_Clean(command));
        // Tested first, so opening the main folder does not need the offer table.
        if (cmd == kCmdFolder && TargetKey(target) == kRootFolder) return true;
        if (!gate->Built()) BuildOfferTable(node, *gate);
        if (gate->Allows(command, target, node.caller.access)) return true;
        // The directory scan runs only after the menu offers have failed to allow the request.
        folders->Refresh(FoldersDir(node.config));
        return folders->Allows(command, target, node.caller.access);
      },
      [gate, folders] {
        gate->Clear();
        folders->Clear();
      });
}

}  // namespace tess
