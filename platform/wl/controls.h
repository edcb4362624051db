// The toolkit's own controls the programs use: the one-line edit control and scroll bars.
#pragma once

#include <cstdint>
#include <string>

namespace tess::wl {

// A single-line edit. Tab, Shift-Tab, Enter and Escape never reach the control: they are sent to
// its owner window as kMsgTab (w = 1 for Shift-Tab), kMsgEnter and kMsgEscape, with the
// control's id in l; up and down arrive at the owner's OnKeyDown (scan codes 72 and 80).
class Edit {
 public:
  virtual ~Edit() = default;
  virtual std::string Text() const = 0;  // Windows-1252
  virtual void SetText(const std::string& text) = 0;
  virtual void SetMaxLength(int n) = 0;
  virtual void SetPassword(bool on) = 0;
  virtual void SelectAll() = 0;
  virtual void SetFocus() = 0;
  virtual void SetGeometry(int x, int y, int w, int h) = 0;
  virtual void Show(bool visible) = 0;
};

struct EditSpec {
  uint16_t id = 0;
  bool password = false;
  bool frame = false;
  int max_length = 255;
  int x = 0, y = 0, w = 0, h = 0;
};

// What a scroll bar reports (as the Windows codes, so the Parts' handlers read the same).
enum class ScrollCode { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumb = 5 };

class ScrollBar {
 public:
  virtual ~ScrollBar() = default;
  virtual void SetRange(int min, int max) = 0;
  virtual void SetPos(int pos) = 0;
  virtual int Pos() const = 0;
};

}  // namespace tess::wl
