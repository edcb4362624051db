// The design's controls without any window: the list of up to 64 controls a design makes, the
// control pass that builds it from the design's records, the presets, and the focus rules.
// The headless client and most tests use it as it is; ShowObj (show.h) gives each entry a
// control window and lets the windows report focus changes back through the hooks.
//
// Numbers are 1-based, as the controls post them; an empty list makes every focus operation do
// nothing. The purchase list is kept apart from the list and does not count towards its 64.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/design_file.h"

namespace tess::display {

inline constexpr int kMaxCon = 64;
inline constexpr size_t kMaxHandle = 16;
inline constexpr size_t kMaxBoxText = 128;

// The control's kind, as its style letter.
enum class ConKind : char { kButton = 'B', kCheck = 'C', kRadio = 'R', kInput = 'I' };

// A control's name as it is kept: the first 16 characters.
std::string CutHandle(std::string_view name);

// A check box's or radio button's name split into its group and its choice: the group is the
// trimmed part before "(" (the whole trimmed name when there is none), the choice the trimmed
// part after it without its final ")". The template export groups its controls by the same
// split.
struct GroupChoice {
  std::string group;
  std::string choice;
  bool has_choice = false;  // the name holds "("
};
GroupChoice SplitGroupChoice(std::string_view name);

// The owner's variables (the client's VarStore, the installer's list).
using VarLookup = std::function<std::string(std::string_view)>;

// Whether a radio button named GROUP(CHOICE) starts set: the variable GROUP holds CHOICE, both
// trimmed and compared in upper case. A name without "(" never starts set.
bool RadioPreset(std::string_view name, const VarLookup& lookup);

// Key classes for FeedText: a character key, or a navigation key by its scan code.
enum class KeyClass { kPlain, kExtended };
inline constexpr int kGoNone = 0, kGoNext = 6, kGoPrev = 7;
// Tab (plain 9) and down (extended 80) give kGoNext; Shift-Tab (extended 15) and up (extended
// 72) kGoPrev; anything else kGoNone.
int FeedText(uint16_t key, KeyClass cls);

struct ConEntry {
  std::string BHandle;  // cut to 16
  ConKind BStyle = ConKind::kButton;
  bool BoxActive = false;
  bool Flagged = false;
  std::string text;  // a button's caption, an input box's text
  uint32_t crc = 0;  // StringCRC(BHandle): what the control posts
  bool password = false;
  int x = 0, y = 0, w = 0, h = 0;  // the control window, in the owner's client pixels
};

struct ListPlace {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ControlPassOptions {
  bool big_fonts = false;
  VarLookup lookup;  // none: every variable is empty
  // One console line when the design holds more than 64 controls.
  std::function<void(const std::string&)> note;
  std::string design_name;  // named in that line
};

class PlateControls {
 public:
  // The control pass over elements read in display mode for the control pass. Replaces what
  // was built before; the first control gets the focus.
  void Build(const std::vector<Element>& elements, const ControlPassOptions& options);
  // The same from the design's bytes.
  void BuildFrom(std::string_view design, const ControlPassOptions& options);

  int ConCount() const { return static_cast<int>(list_.size()); }
  const ConEntry& At(int n) const { return list_.at(static_cast<size_t>(n - 1)); }
  ConEntry& At(int n) { return list_.at(static_cast<size_t>(n - 1)); }
  const std::vector<ConEntry>& list() const { return list_; }
  // The number of the control posting crc, or 0.
  int Find(uint32_t crc) const;
  int FindName(std::string_view name) const;  // by BHandle, case-insensitive; 0 when none
  int PassCon() const { return pass_con_; }   // the password box, or 0
  const std::optional<ListPlace>& OrdList() const { return ord_list_; }
  int dropped() const { return dropped_; }  // controls beyond 64, not created
  // The size a window needs for the design's client area (the frame's, plus the caption).
  int PicWidth() const { return pic_width_; }
  int PicHeight(int caption_height) const { return pic_height_ + caption_height; }

  // The focus. GetActive: the input box whose edit has the keyboard focus, or -1.
  // GetActiveButton: the last non-input control with BoxActive, or -1.
  int GetActive() const;
  int GetActiveButton() const;
  void TabField();
  void DeActivate();
  void Activate();
  int ActiveCon() const { return active_con_; }
  void MakeActive(int n);
  void MakeDosile(int n);
  // The window layer reports where the keyboard focus went (0: to none of the edits).
  void SetEditFocus(int n) { edit_focus_ = n; }
  void SetFlag(int n, bool on);
  // Appends a control (its crc from its handle; the first one takes the focus); beyond 64 it
  // is dropped, with one console line for the whole design.
  bool Append(ConEntry e, const ControlPassOptions& options);

  // Called when a control's focus mark or flag changes, so its window can redraw; and when an
  // input box is to take (true) or give back (false) the keyboard focus.
  std::function<void(int n)> on_changed;
  std::function<void(int n, bool take)> on_edit_focus;

 private:
  std::vector<ConEntry> list_;
  std::optional<ListPlace> ord_list_;
  int pass_con_ = 0, dropped_ = 0, edit_focus_ = 0, active_con_ = 0;
  int pic_width_ = 0, pic_height_ = 0;
};

}  // namespace tess::display
