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
//     case are one handle);
//   - folder entries offer too: every .FLD file of FOLDERSDIR, each read again when its size or
//     modification time changes (operators edit folders during calls). An entry offers what a
//     double-click on it asks the host for (menus/folder_file.h, LaunchOf): its host command
//     with its DAT1=(, or "FOLDER" with the folder it opens. Each entry's ACC=( and TAGS=( are
//     its own: a folder's access does not pass to the icons inside it;
//   - "FOLDER" with "ROOT" always passes (the main folder is every caller's desk top).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/access.h"
#include "common/menu_entries.h"
#include "common/ramfile.h"
#include "platform/console.h"

namespace tess {

class NodeContext;

class AccessGate {
 public:
  struct Offer {
    int32_t level = 0;
    std::string tags;
    int32_t next = -1;  // the next offer of the same command and target, -1 for none
  };

  // Adds what a design's text offers.
  void AddDesign(std::string_view design);
  void Add(const MenuEntry& entry);
  // Whether `caller` may use `command` on `target`.
  bool Allows(std::string_view command, std::string_view target, const AccessPair& caller) const;
  void Clear() {
    table_.clear();
    offers_.clear();
    built_ = false;
  }
  bool Built() const { return built_; }
  void MarkBuilt() { built_ = true; }
  void Reserve(std::size_t keys) {
    table_.reserve(keys);
    offers_.reserve(keys);
  }
  std::size_t Size() const { return offers_.size(); }

 private:
  // (command upper-cased and trimmed, TargetKey of the target): two short strings.
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const std::size_t a = std::hash<std::string>()(k.first);
      return a ^ (std::hash<std::string>()(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
  };
  static Key KeyOf(std::string_view command, std::string_view target);
  std::unordered_map<Key, int32_t, KeyHash> table_;  // the first offer of each
  std::vector<Offer> offers_;
  bool built_ = false;
};

// The offers of the folder files of one directory, kept per file with the size and time it was
// read at.
class FolderOffers {
 public:
  // Reads again the files that are new or changed since the last look and forgets the files
  // that have gone; `dir` "" forgets everything.
  void Refresh(const std::string& dir);
  bool Allows(std::string_view command, std::string_view target, const AccessPair& caller) const;
  void Clear() { files_.clear(); }
  std::size_t Files() const { return files_.size(); }

 private:
  struct File {
    int64_t size = -1;
    int64_t mtime_ns = -1;
    AccessGate offers;
  };
  std::unordered_map<std::string, File> files_;  // by file name
  std::string dir_;
};

// Adds what a folder file's entries offer.
void AddFolderOffers(std::string_view folder_text, AccessGate& gate);

// Reads every design of the menu index in `compiled_dir` into `gate` (each RAM file closed at
// once).
void BuildOfferTable(RamFileTable& ram, platform::Console& console, std::string_view compiled_dir,
                     AccessGate& gate);
// The same for the node's COMPILEDDIR.
void BuildOfferTable(NodeContext& node, AccessGate& gate);

// Sets the node's access rule to a gate of its own, built at the first gated request of each
// call and dropped at the call's end.
void InstallAccessGate(NodeContext& node);

}  // namespace tess
