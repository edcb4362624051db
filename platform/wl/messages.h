// The numbers every graphical program shares: the messages windows send each other, the menu
// commands, the fixed icon identifiers, the sixteen fixed colours, the palette entries the
// controls use literally and the font numbers.
#pragma once

#include <array>
#include <cstdint>

namespace tess::wl {

// Messages the layer itself delivers to Window::OnMessage.
inline constexpr uint32_t kMsgCommand = 0x0111;  // a menu command: w = the command id
inline constexpr uint32_t kMsgClose = 0x0010;    // a close request, after CanClose said yes

// Messages between the program's own windows (w is 16 bits, l 32 bits).
inline constexpr uint32_t kMsgButtonPressed = 1025;  // a button (or an input box's border) pressed
inline constexpr uint32_t kMsgIconPickerDouble = 1027;  // an icon picker's double click
inline constexpr uint32_t kMsgRadioPressed = 1030;
inline constexpr uint32_t kMsgCheckPressed = 1031;
inline constexpr uint32_t kMsgPlateOk = 1524;      // a template closed with OK
inline constexpr uint32_t kMsgPlateCancel = 1525;  // a template closed with Cancel
inline constexpr uint32_t kMsgGizmoBar = 1925;     // switch the menu set: w = MenuClass
inline constexpr uint32_t kMsgBusyCursor = 1929;
inline constexpr uint32_t kMsgNormalCursor = 1930;
inline constexpr uint32_t kMsgTab = 1974;  // edit -> input box -> parent; w = 1 for Shift-Tab
inline constexpr uint32_t kMsgEnter = 1975;
inline constexpr uint32_t kMsgEscape = 1976;
inline constexpr uint32_t kMsgStoreEnt = 2024;   // element or picker -> designer
inline constexpr uint32_t kMsgDeleteEnt = 2025;  // l = the element's id
inline constexpr uint32_t kMsgRoutedKey = 2034;

// The designer's menu commands.
inline constexpr std::array<uint16_t, 27> kDesignerCommands = {
    101, 102, 103, 104, 124, 205, 210, 215, 220, 225, 230, 232, 235, 238,
    240, 245, 250, 255, 270, 275, 280, 399, 400, 405, 410, 415, 420};

// The edit control's id, and the scan codes an input box reads from it.
inline constexpr uint16_t kEditControlId = 101;
inline constexpr uint16_t kScanShiftTab = 15;
inline constexpr uint16_t kScanUp = 72;
inline constexpr uint16_t kScanDown = 80;

// Icons the controls draw: radio marks, check marks (ICONSYS) and the grey list rows.
inline constexpr uint32_t kIconRadioOff = 0xC6C8E04A;
inline constexpr uint32_t kIconRadioOn = 0x3B01FCED;
inline constexpr uint32_t kIconCheckOff = 0x16E3EF2E;
inline constexpr uint32_t kIconCheckOn = 0x131AD2F0;
inline constexpr uint32_t kIconListRowA = 0xF8F895CB;
inline constexpr uint32_t kIconListRowB = 0x2E2EBD02;

// The sixteen fixed colours, as 0xRRGGBB.
inline constexpr std::array<uint32_t, 16> kRgb16 = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Palette entries the controls use by number: two dark greys and two light greys.
inline constexpr uint16_t kPalDarkGrey = 16;
inline constexpr uint16_t kPalShade = 103;
inline constexpr uint16_t kPalLight = 213;
inline constexpr uint16_t kPalLightGrey = 221;

// The numbered fonts.
inline constexpr int kFntSysF = 0;
inline constexpr int kFntSys = 1;
inline constexpr int kFntTiny = 2;
inline constexpr int kFntRoman16 = 3;
inline constexpr int kFntArialBold = 4;
inline constexpr int kFntRoman36 = 5;
inline constexpr int kFntHelv16 = 6;
inline constexpr int kFntHelv25 = 7;
inline constexpr int kFntHelv36 = 8;
inline constexpr int kFntSpacer = 9;
inline constexpr int kFntMini = 10;

}  // namespace tess::wl
