// Menus: a neutral tree the programs build (from a pull-down file or by hand), and the bar a
// toolkit makes of it. A chosen command arrives as OnMessage(kMsgCommand, id, 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::wl {

struct MenuItem {
  std::string text;  // Windows-1252; "&" marks the mnemonic; a leading "\b" aligns it right
  uint16_t id = 0;   // the command; 0 for a pop-up or a separator
  bool separator = false;
  bool checked = false;
  bool enabled = true;
  std::vector<MenuItem> items;  // a pop-up when not empty
};

struct MenuTree {
  std::vector<MenuItem> items;  // the bar's entries, left to right
};

// A menu bar made from a tree. Positions are 0-based: `popup` on the bar, `item` within that
// pop-up; an item of -1 means the bar entry itself.
class MenuBar {
 public:
  virtual ~MenuBar() = default;
  virtual void Set(const MenuTree& tree) = 0;
  virtual void Check(int popup, int item, bool checked) = 0;
  virtual void Enable(int popup, int item, bool enabled) = 0;
  virtual void Delete(int popup, int item) = 0;
  virtual const MenuTree& tree() const = 0;
};

// The bookkeeping every menu bar shares: the tree kept in step with the calls.
class MenuModel {
 public:
  const MenuTree& tree() const { return tree_; }
  void Set(const MenuTree& tree) { tree_ = tree; }
  // The addressed item, or null when the position names none.
  MenuItem* At(int popup, int item) {
    if (popup < 0 || popup >= static_cast<int>(tree_.items.size())) return nullptr;
    MenuItem& p = tree_.items[static_cast<size_t>(popup)];
    if (item < 0) return &p;
    if (item >= static_cast<int>(p.items.size())) return nullptr;
    return &p.items[static_cast<size_t>(item)];
  }
  bool Delete(int popup, int item) {
    if (!At(popup, item)) return false;
    if (item < 0) {
      tree_.items.erase(tree_.items.begin() + popup);
    } else {
      auto& items = tree_.items[static_cast<size_t>(popup)].items;
      items.erase(items.begin() + item);
    }
    return true;
  }

 private:
  MenuTree tree_;
};

}  // namespace tess::wl
