/*
 * Turns a Qt key and its modifiers into the scan code, extended flag and modifier bits of a
 * KeyEvent. MapKey gathers the modifiers first, then searches a constant table from top to bottom
 * and builds the event from the matching row. It keeps no state, so the same input gives the same
 * event.
 */
#include "platform/wl_qt/keys.h"

#include <Qt>
#include <array>
#include <cstdint>

namespace tess::wl {

namespace {

// One key of the table. Two keys may share a scan code and differ in the flag: Return is 28 plain,
// Enter on the keypad is 28 extended. Tab and Backtab share 15 with the same flag, so there the
// Shift bit tells them apart.
struct KeyRow {
  int key;
  uint16_t scan;
  bool extended;
};

// Set 1 scan codes of a PC keyboard.
constexpr KeyRow kKeys[] = {
    {Qt::Key_Escape, 1, false},
    {Qt::Key_1, 2, false},
    {Qt::Key_2, 3, false},
    {Qt::Key_3, 4, false},
    {Qt::Key_4, 5, false},
    {Qt::Key_5, 6, false},
    {Qt::Key_6, 7, false},
    {Qt::Key_7, 8, false},
    {Qt::Key_8, 9, false},
    {Qt::Key_9, 10, false},
    {Qt::Key_0, 11, false},
    {Qt::Key_Minus, 12, false},
    {Qt::Key_Equal, 13, false},
    {Qt::Key_Backspace, 14, false},
    {Qt::Key_Tab, 15, false},
    {Qt::Key_Backtab, 15, false},
    {Qt::Key_Q, 16, false},
    {Qt::Key_W, 17, false},
    {Qt::Key_E, 18, false},
    {Qt::Key_R, 19, false},
    {Qt::Key_T, 20, false},
    {Qt::Key_Y, 21, false},
    {Qt::Key_U, 22, false},
    {Qt::Key_I, 23, false},
    {Qt::Key_O, 24, false},
    {Qt::Key_P, 25, false},
    {Qt::Key_BracketLeft, 26, false},
    {Qt::Key_BracketRight, 27, false},
    {Qt::Key_Return, 28, false},
    {Qt::Key_A, 30, false},
    {Qt::Key_S, 31, false},
    {Qt::Key_D, 32, false},
    {Qt::Key_F, 33, false},
    {Qt::Key_G, 34, false},
    {Qt::Key_H, 35, false},
    {Qt::Key_J, 36, false},
    {Qt::Key_K, 37, false},
    {Qt::Key_L, 38, false},
    {Qt::Key_Semicolon, 39, false},
    {Qt::Key_Apostrophe, 40, false},
    {Qt::Key_QuoteLeft, 41, false},
    {Qt::Key_Backslash, 43, false},
    {Qt::Key_Z, 44, false},
    {Qt::Key_X, 45, false},
    {Qt::Key_C, 46, false},
    {Qt::Key_V, 47, false},
    {Qt::Key_B, 48, false},
    {Qt::Key_N, 49, false},
    {Qt::Key_M, 50, false},
    {Qt::Key_Comma, 51, false},
    {Qt::Key_Period, 52, false},
    {Qt::Key_Slash, 53, false},
    {Qt::Key_Asterisk, 55, false},
    {Qt::Key_Space, 57, false},
    {Qt::Key_F1, 59, false},
    {Qt::Key_F2, 60, false},
    {Qt::Key_F3, 61, false},
    {Qt::Key_F4, 62, false},
    {Qt::Key_F5, 63, false},
    {Qt::Key_F6, 64, false},
    {Qt::Key_F7, 65, false},
    {Qt::Key_F8, 66, false},
    {Qt::Key_F9, 67, false},
    {Qt::Key_F10, 68, false},
    {Qt::Key_F11, 87, false},
    {Qt::Key_F12, 88, false},
    {Qt::Key_Home, 71, true},
    {Qt::Key_Up, 72, true},
    {Qt::Key_PageUp, 73, true},
    {Qt::Key_Left, 75, true},
    {Qt::Key_Right, 77, true},
    {Qt::Key_End, 79, true},
    {Qt::Key_Down, 80, true},
    {Qt::Key_PageDown, 81, true},
    {Qt::Key_Insert, 82, true},
    {Qt::Key_Delete, 83, true},
    {Qt::Key_Enter, 28, true},
};

}  // namespace

// The result depends on the key and three modifiers; others, such as Qt's keypad flag, are
// ignored. Control with Up gives scan 72, extended, modifiers 2; Shift and Control together give 1
// | 2 = 3.
std::optional<KeyEvent> MapKey(int qt_key, int qt_modifiers) {
  unsigned mods = 0;
  // Tests one bit of the mask; both sides are made unsigned so that the bitwise test does not mix
  // enum and int.
  const auto held = [qt_modifiers](Qt::KeyboardModifier m) {
    return (static_cast<unsigned>(qt_modifiers) & static_cast<unsigned>(m)) != 0;
  };
  if (held(Qt::ShiftModifier)) mods |= kModShift;
  if (held(Qt::ControlModifier)) mods |= kModControl;
  if (held(Qt::AltModifier)) mods |= kModAlt;
  for (const KeyRow& row : kKeys) {
    // The first match wins, so a second row for the same Qt key would never be reached.
    if (row.key != qt_key) continue;
    KeyEvent e{row.scan, row.extended, mods};
    // Qt names Shift-Tab a key of its own; the programs see Tab with Shift.
    if (qt_key == Qt::Key_Backtab) e.modifiers |= kModShift;
    return e;
  }
  return std::nullopt;  // a modifier alone, or a key the programs never read
}

}  // namespace tess::wl
