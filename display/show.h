// A design shown live: the graphics pass that paints the design into its window, and the
// control pass that makes its controls (the model in controls.h). The owner gives the design's
// bytes, the directory it came from and its window, calls CreateControls before showing the
// window, sizes the window by GetBounds and calls Paint from its paint handler.
//
// Texts (TF, TR) and input boxes' values are expanded through the owner's lookup; the
// expansion never rescans what it inserted, so a variable that names itself ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/controls.h"
#include "display/design_file.h"
#include "display/engine.h"

namespace tess::wl {
class Window;
}

namespace tess::display {

class TPlateCon;
class PurchaseListObj;
struct ListServices;

class ShowObj {
 public:
  explicit ShowObj(DrawEngine& engine);
  ~ShowObj();

  // Active, no controls, origin 0; `design` is the design file's bytes, its RAM file's name is
  // kept for the console lines only.
  void Init(std::string design, std::string ram_name, std::string dir, wl::Window* parent);
  // The graphics pass into the engine's current canvas (the owner's SetDC).
  void DisplayTQZ();
  // The control pass, once; later calls do nothing.
  void CreateControls();
  // DisplayTQZ, then the sunken frame around the purchase list.
  void Paint();
  void GetBounds(int& w, int& h) const {
    w = PicWidth;
    h = PicHeight;
  }
  // Appends a control made by the owner; false (with the console line) beyond 64.
  bool AddCon(ConEntry entry);

  void Activate() { controls_.Activate(); }
  void DeActivate() { controls_.DeActivate(); }
  int GetActive() const { return controls_.GetActive(); }
  int GetActiveButton() const { return controls_.GetActiveButton(); }
  void TabField() { controls_.TabField(); }

  PlateControls& controls() { return controls_; }
  // The window of control n (1-based), or null without a parent window.
  TPlateCon* Window(int n) const {
    return n >= 1 && n <= static_cast<int>(windows_.size()) ? windows_[static_cast<size_t>(n - 1)]
                                                            : nullptr;
  }
  const PlateControls& controls() const { return controls_; }
  int ConCount() const { return controls_.ConCount(); }
  int PassCon() const { return controls_.PassCon(); }
  int ActiveCon() const { return controls_.ActiveCon(); }

  ControlPassOptions options;  // BigFonts, the lookup and the console line, set by the owner
  bool Active = false;
  std::string ShowFile, ShowName, ResourceDir;
  wl::Window* ParentWin = nullptr;
  PurchaseListObj* OrdList = nullptr;           // a child of ParentWin, when the design has one
  std::unique_ptr<ListServices> list_services;  // what the owner gives the purchase list
  int16_t ShiftX = 0, ShiftY = 0;
  int16_t PicWidth = 0, PicHeight = 0;

 private:
  DrawEngine& engine_;
  PlateControls controls_;
  std::vector<TPlateCon*> windows_;  // children of ParentWin, which owns them
  bool created_ = false;
};

}  // namespace tess::display
