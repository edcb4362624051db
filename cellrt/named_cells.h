// The registry of named cells: which cell serves a name such as "SYSTEM-TREE" or
// "FOLDER-MAIN", so that a second request for the same window finds the open one.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tess {

struct ActiveType {
  std::string CellHandle;  // upper-cased, trimmed, 32 characters; empty when free
  std::string TrueName;    // upper-cased, trimmed, 32 characters
};

class NamedCells {
 public:
  static constexpr std::size_t kSize = 128;

  // Stores the pair in the first free entry; a full registry ignores it. A name may be
  // registered twice.
  void MakeCellActive(std::string_view handle, std::string_view true_name);
  bool IsCellActive(std::string_view true_name) const;
  // The handle of the first entry with that name, or "".
  std::string GetActiveCell(std::string_view true_name) const;
  // Frees every entry of that handle.
  void DeActivate(std::string_view handle);
  // Empties the registry and the two node-wide handles.
  void ResetSysVars();

  // Node-wide handles kept with the registry: the administration window and the pull-down menu.
  std::string AdminHandle;
  std::string PullName;

 private:
  std::array<ActiveType, kSize> list_{};
};

}  // namespace tess
