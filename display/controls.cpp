/*
 * Turns a design's records into a numbered list of controls and keeps the focus rules for it,
 * without needing a window. Build walks the elements in order, computes each control's place, text
 * and preset, and hands it to Append, which sets the crc and enforces the limit. The focus has two
 * parts: edit_focus_ names the input box with the keyboard, while BoxActive marks entries, and the
 * moving methods keep both up to date. Changes reach a window layer through the two optional
 * hooks, which can already fire during Build, when the first control is added.
 */
#include "display/controls.h"

#include <type_traits>

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/vars.h"

namespace tess::display {

namespace {

// Everything up to code 32 counts as blank, control characters included; the unsigned cast keeps
// bytes of 128 and above from being taken for blanks.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

// The crc is made from this cut name, so two controls can only be told apart if they differ within
// their first 16 characters.
std::string CutHandle(std::string_view name) {
  return std::string(name.substr(0, std::min(name.size(), kMaxHandle)));
}

GroupChoice SplitGroupChoice(std::string_view name) {
  GroupChoice out;
  const size_t open = name.find('(');
  if (open == std::string_view::npos) {
    out.group = Trim(name);
    return out;
  }
  out.has_choice = true;
  out.group = Trim(name.substr(0, open));
  std::string choice = Trim(name.substr(open + 1));
  if (!choice.empty() && choice.back() == ')') choice.pop_back();
  // Trimmed a second time for blanks before the bracket: "SIZE( large )" first gives "large )",
  // then "large " and at last "large".
  out.choice = Trim(choice);
  return out;
}

// An empty choice matches an empty variable, so "SIZE()" starts set while SIZE has no value.
bool RadioPreset(std::string_view name, const VarLookup& lookup) {
  const GroupChoice gc = SplitGroupChoice(name);
  if (!gc.has_choice || gc.group.empty() || !lookup) return false;
  return String_UpCase(Trim(lookup(gc.group))) == String_UpCase(gc.choice);
}

int FeedText(uint16_t key, KeyClass cls) {
  // The class is tested first because the same number means different keys: plain 80 is the letter
  // P, extended 80 is down.
  if (cls == KeyClass::kPlain) return key == 9 ? kGoNext : kGoNone;
  if (key == 80) return kGoNext;
  if (key == 15 || key == 72) return kGoPrev;
  return kGoNone;
}

bool PlateControls::Append(ConEntry e, const ControlPassOptions& options) {
  if (ConCount() >= kMaxCon) {
    // The counter grows with each dropped control, but only the first one, when it is still 0,
    // writes the note.
    if (dropped_++ == 0 && options.note)
      options.note("design " + (options.design_name.empty() ? "" : options.design_name + " ") +
                   "holds more than 64 controls; those after the 64th are not shown");
    return false;
  }
  e.crc = StringCRC(e.BHandle);
  list_.push_back(std::move(e));
  // Runs the hooks while the list holds just this one entry, so a handler must not expect the rest
  // of the design yet.
  if (list_.size() == 1) MakeActive(1);
  return true;
}

void PlateControls::Build(const std::vector<Element>& elements, const ControlPassOptions& options) {
  list_.clear();
  ord_list_.reset();
  pass_con_ = dropped_ = edit_focus_ = active_con_ = 0;
  pic_width_ = pic_height_ = 0;
  const VarLookup lookup =
      options.lookup ? options.lookup : VarLookup([](std::string_view) { return std::string(); });
  const int small = options.big_fonts ? 0 : 1;
  for (const Element& el : elements) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, Frame>) {
            // A frame from 10 to 209 gives a width of 201. If a design has several frames, the
            // last one counts.
            pic_width_ = e.x2 - e.x1 + 2;
            pic_height_ = e.y2 - e.y1 + 4;
          } else if constexpr (std::is_same_v<T, CheckBox> || std::is_same_v<T, RadioButton>) {
            ConEntry c;
            c.BHandle = CutHandle(e.name);
            c.BStyle = std::is_same_v<T, CheckBox> ? ConKind::kCheck : ConKind::kRadio;
            // Uses the full name, not the handle, since the cut to 16 characters could remove the
            // choice.
            if constexpr (std::is_same_v<T, RadioButton>) c.Flagged = RadioPreset(e.name, lookup);
            // The window starts left of and above the record's point because the mark is drawn
            // inside it: a check mark painted at (1, 2) lands on (x1, y1).
            c.x = e.x1 - 1;
            c.y = e.y1 - 2;
            c.w = 25;  // the mark and an empty caption
            c.h = 18;
            Append(std::move(c), options);
          } else if constexpr (std::is_same_v<T, InputBox>) {
            const std::string name = String_UpCase(e.name);
            ConEntry c;
            c.BHandle = CutHandle(name);
            c.BStyle = ConKind::kInput;
            c.x = e.x1;
            c.y = e.y1 + 2 * small;
            c.w = e.x2 - e.x1;
            c.h = options.big_fonts ? 25 : 21;
            // The expansion never rescans what it inserted, so a variable naming itself ends.
            c.text = Trim(DecodeString("{" + name + "}", lookup));
            if (c.text.size() > kMaxBoxText) c.text.resize(kMaxBoxText);
            // A password box is masked in every design, whatever its file is called.
            c.password = name == "U_PASS";
            // The box is recorded as the password box only if Append kept it; it is then the last
            // entry, so its number is ConCount().
            const bool first_pass = c.password && pass_con_ == 0;
            if (Append(std::move(c), options) && first_pass) pass_con_ = ConCount();
          } else if constexpr (std::is_same_v<T, Button>) {
            if (e.id == "ORDERLIST") {
              // The first list wins and later ones are ignored. The return leaves only the
              // visitor, so the loop goes on with the next element.
              if (!ord_list_) ord_list_ = ListPlace{e.x1, e.y1, e.x2 - e.x1 + 1, e.y2 - e.y1 + 1};
              return;
            }
            ConEntry c;
            c.BHandle = CutHandle(e.id);
            c.BStyle = ConKind::kButton;
            c.text = e.caption;
            int x1 = e.x1, y1 = e.y1, x2 = e.x2, y2 = e.y2;
            // Small fonts shrink the button inside its record: 100 to 180 across and 50 to 74 down
            // become x 104, w 72 and y 52, h 20.
            if (small) x1 += 4, x2 -= 4, y1 += 2, y2 -= 2;
            c.x = x1;
            c.y = y1;
            c.w = x2 - x1;
            c.h = y2 - y1;
            Append(std::move(c), options);
          }
        },
        el);
  }
}

void PlateControls::BuildFrom(std::string_view design, const ControlPassOptions& options) {
  ReadOptions ro;
  ro.mode = ReadMode::kDisplay;
  ro.pass = DisplayPass::kControls;
  Build(ReadDesign(design, ro).elements, options);
}

// Where handles repeat, their crc does too, and the lowest number is returned.
int PlateControls::Find(uint32_t crc) const {
  for (int n = 1; n <= ConCount(); ++n)
    if (At(n).crc == crc) return n;
  return 0;
}

int PlateControls::FindName(std::string_view name) const {
  // The wanted name is not cut, so a name longer than 16 characters needs CutHandle first to match
  // a handle made by Build.
  const std::string want = String_UpCase(name);
  for (int n = 1; n <= ConCount(); ++n)
    if (String_UpCase(At(n).BHandle) == want) return n;
  return 0;
}

int PlateControls::GetActive() const {
  // SetEditFocus stores any number unchecked, so range and kind are tested here before it is
  // trusted as an input box.
  if (edit_focus_ >= 1 && edit_focus_ <= ConCount() && At(edit_focus_).BStyle == ConKind::kInput)
    return edit_focus_;
  return -1;
}

int PlateControls::GetActiveButton() const {
  int found = -1;
  for (int n = 1; n <= ConCount(); ++n)
    if (At(n).BStyle != ConKind::kInput && At(n).BoxActive) found = n;
  return found;
}

// Does not clear the mark of any other control; a caller moving the focus does that first, as
// TabField does. The state is set before the hooks run, so a handler already sees the new focus.
void PlateControls::MakeActive(int n) {
  if (n < 1 || n > ConCount()) return;
  ConEntry& c = At(n);
  c.BoxActive = true;
  if (c.BStyle == ConKind::kInput) {
    edit_focus_ = n;
    if (on_edit_focus) on_edit_focus(n, true);
  }
  if (on_changed) on_changed(n);
}

void PlateControls::MakeDosile(int n) {
  if (n < 1 || n > ConCount()) return;
  ConEntry& c = At(n);
  c.BoxActive = false;
  if (c.BStyle == ConKind::kInput) {
    // Clears the keyboard focus only if this box had it; releasing another box leaves it alone.
    if (edit_focus_ == n) edit_focus_ = 0;
    if (on_edit_focus) on_edit_focus(n, false);
  }
  if (on_changed) on_changed(n);
}

void PlateControls::SetFlag(int n, bool on) {
  if (n < 1 || n > ConCount()) return;
  At(n).Flagged = on;
  if (on_changed) on_changed(n);
}

void PlateControls::TabField() {
  if (list_.empty()) return;
  int current = GetActive();
  if (current < 0) current = GetActiveButton();
  // With nothing active the move starts from control 1 and so goes to control 2, or back to 1 if
  // it is alone.
  if (current < 0) current = 1;
  MakeDosile(current);
  const int next = current >= ConCount() ? 1 : current + 1;
  // A button may still be marked while an edit has the focus. Moving to another non-input control
  // clears such marks so that only one remains; moving to an input box leaves them.
  if (At(next).BStyle != ConKind::kInput)
    for (int n = 1; n <= ConCount(); ++n)
      if (At(n).BStyle != ConKind::kInput && At(n).BoxActive) MakeDosile(n);
  MakeActive(next);
}

void PlateControls::DeActivate() {
  if (list_.empty()) return;
  int current = GetActive();
  if (current < 0) current = GetActiveButton();
  // Remembers the control for Activate, with 0 for none. An input box keeps its mark here, while a
  // button loses it until Activate sets it again.
  active_con_ = current < 0 ? 0 : current;
  if (current > 0 && At(current).BStyle != ConKind::kInput) {
    At(current).BoxActive = false;
    if (on_changed) on_changed(current);
  }
}

void PlateControls::Activate() {
  if (list_.empty()) return;
  // A remembered 0, or a number no longer in the list, falls back to the first control.
  const int n = active_con_ < 1 || active_con_ > ConCount() ? 1 : active_con_;
  MakeActive(n);
}

}  // namespace tess::display
