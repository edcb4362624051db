// The control windows a shown design makes: children of the owner's window, one for each entry
// of its PlateControls. Each posts its message to the owner with StringCRC of its name as the
// long parameter: a push button 1025 on release over it, a radio button 1030 and a check box
// 1031 on release over their mark (x 1 to 17), an input box 1974/1975/1976 for the Tab, Enter
// and Escape its edit turned into messages.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/handles.h"
#include "common/ramfile.h"
#include "display/controls.h"
#include "display/engine.h"
#include "platform/wl/window.h"

namespace tess::display {

// What every control window shares: its entry in the model and the engine it draws with.
class TPlateCon : public wl::Window {
 public:
  TPlateCon(wl::Toolkit& tk, wl::WindowSpec spec, DrawEngine& engine, PlateControls& model, int n);
  const ConEntry& entry() const { return model_.At(n_); }
  int number() const { return n_; }
  virtual std::string GetData() const { return {}; }
  // The model changed this control's mark or flag.
  virtual void Changed() { Invalidate(false); }

 protected:
  // Runs fn with the engine drawing on canvas.
  void Draw(wl::Canvas& canvas, const std::function<void()>& fn);
  void PostToParent(uint32_t msg);
  DrawEngine& engine_;
  PlateControls& model_;
  int n_;
};

// A push button with its caption ("B").
class TextButtonObj : public TPlateCon {
 public:
  TextButtonObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n);
  void Paint(wl::Canvas& canvas, const wl::Rect& dirty) override;
  void OnMouse(const wl::MouseEvent& e) override;
  void DrawFrames(wl::Canvas& canvas);
  void DrawIt(wl::Canvas& canvas);
  bool Down = false, Hot = false;

 private:
  void ShiftDown();
  void ShiftUp();
};

// A radio button ("R") and, with its own marks, a check box ("C"): transparent windows.
class RoundButtonObj : public TPlateCon {
 public:
  RoundButtonObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n);
  void Paint(wl::Canvas& canvas, const wl::Rect& dirty) override;
  void OnMouse(const wl::MouseEvent& e) override;

 private:
  bool pressed_ = false;
};

// An input box ("I") holding its edit control (id 101) at (6, 2).
class TextBoxObj : public TPlateCon {
 public:
  TextBoxObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n);
  void Setup() override;
  void Paint(wl::Canvas& canvas, const wl::Rect& dirty) override;
  void OnMessage(uint32_t msg, uint32_t w, int32_t l) override;
  void OnMouse(const wl::MouseEvent& e) override;
  std::string GetData() const override;
  // The model's focus: take the keyboard focus and select all, or give it back to the owner.
  void Focus(bool take);
  wl::Edit* edit() { return edit_.get(); }

 private:
  std::unique_ptr<wl::Edit> edit_;
};

// The purchase list's rows: {u32 Icon, u32 ID, a length byte and 128 characters}, little-endian.
inline constexpr size_t kListRowSize = 137;
struct ListRow {
  uint32_t Icon = 0;
  uint32_t ID = 0;
  std::string Disp;  // the columns separated by "|", at most 128 characters
};
std::string EncodeListRow(const ListRow& row);
ListRow DecodeListRow(std::string_view bytes);  // short input reads as zeros

// Sends a command line to a cell over the link; the installer and the viewers give none.
using RouteSender = std::function<void(const std::string& route, const std::string& line)>;

// What the owner gives a purchase list: its RAM file table and handle counters (for the rows'
// file), the sender of its double clicks, and the variables its columns expand.
struct ListServices {
  RamFileTable* ram = nullptr;
  HandleCounters* handles = nullptr;
  RouteSender send;
  VarLookup lookup;
};

class PurchaseListObj : public wl::Window {
 public:
  PurchaseListObj(wl::Toolkit& tk, DrawEngine& engine, const ListPlace& place,
                  ListServices services);
  ~PurchaseListObj() override;
  void Setup() override;
  void Paint(wl::Canvas& canvas, const wl::Rect& dirty) override;
  void OnMouse(const wl::MouseEvent& e) override;
  void OnScroll(bool vertical, wl::ScrollCode code, int pos) override;

  // Replaces the rows (at most ListMax) and repaints.
  void SetRows(const std::vector<ListRow>& rows);
  ListRow Row(int n) const;  // 1-based; beyond the file an empty row

  uint16_t ListSize = 1, ListMax = 256;
  std::string ListName, WRoute;
  int16_t Selected = 1, ScrollFrom = 1, Columns = 3;
  std::array<int, 12> ColumnTabs{5, 380, 461};

 private:
  int RowsInFile() const;
  void Select(int y);
  DrawEngine& engine_;
  ListServices services_;
  RamFileObj* file_ = nullptr;
  int scroll_ = 0;
};

// Makes the window for control n of the model as a child of parent.
TPlateCon& MakeControlWindow(wl::Window& parent, DrawEngine& engine, PlateControls& model, int n);

}  // namespace tess::display
