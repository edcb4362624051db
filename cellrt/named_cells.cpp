/*
 * Keeps the handles of the cells that serve registered names in a fixed table, searched from front
 * to back. Handles and names go through the same Key when stored and when looked up, so case and
 * outer blanks make no difference.
 */
#include "cellrt/named_cells.h"

#include "cmdline/cmdline.h"

namespace tess {

namespace {

std::string Key(std::string_view s) { return Cut(String_UpCase(String_Clean(s)), kRouteWidth); }

}  // namespace

void NamedCells::MakeCellActive(std::string_view handle, std::string_view true_name) {
  for (auto& e : list_) {
    if (e.CellHandle.empty()) {
      e.CellHandle = Key(handle);
      e.TrueName = Key(true_name);
      return;
    }
  }
}

bool NamedCells::IsCellActive(std::string_view true_name) const {
  return !GetActiveCell(true_name).empty();
}

std::string NamedCells::GetActiveCell(std::string_view true_name) const {
  const std::string want = Key(true_name);
  for (const auto& e : list_) {
    // A free entry has an empty name too; without the handle test, an empty name would stop the
    // search there.
    if (!e.CellHandle.empty() && e.TrueName == want) return e.CellHandle;
  }
  return {};
}

void NamedCells::DeActivate(std::string_view handle) {
  const std::string want = Key(handle);
  if (want.empty()) return;
  for (auto& e : list_) {
    if (e.CellHandle == want) e = ActiveType{};
  }
}

void NamedCells::ResetSysVars() {
  list_.fill(ActiveType{});
  AdminHandle.clear();
  PullName.clear();
}

}  // namespace tess
