// The drawing engine every graphical program draws with: one current canvas, colour numbers
// (sixteen fixed colours and the 256 entries of PAL.DAT), lines, boxes, ellipses, two 3-D frame
// boxes, text in numbered or named fonts, and 32 by 32 icons from the icon libraries through a
// 75-slot cache of built bitmaps.
//
// One DrawEngine per program, made and owned by the program and handed to its windows; there is
// no global state. Everything runs on the program's one thread.
//
// Colour numbers: below 16 the fixed table; 16 to 255 the palette's entry (always by RGB, there
// is no palette manager); a pen of 1024 or more is no outline at all; any other number, for a
// pen, a brush or text, is black.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/icon_library.h"
#include "display/palette.h"
#include "platform/wl/canvas.h"
#include "platform/wl/dialogs.h"
#include "platform/wl/font.h"
#include "platform/wl/system.h"

namespace tess::display {

inline constexpr int kIconCacheSlots = 75;

// A built icon: its key, which pixels it draws, and the bitmap.
struct IconCacheRec {
  uint32_t IconID = 0;  // the key; 0 marks a free slot
  wl::IconMask IconRGN{};
  std::unique_ptr<wl::Canvas> IconBMP;
};

class DrawEngine {
 public:
  DrawEngine(wl::System& system, wl::FontEngine& fonts, wl::Dialogs& dialogs);
  ~DrawEngine();
  DrawEngine(const DrawEngine&) = delete;
  DrawEngine& operator=(const DrawEngine&) = delete;

  // Unit start: the screen size from the system, and what BigFonts changes.
  void UnitStart();
  // Engine start: the cache, the system library, PAL.DAT (from PalDir) and the screen's depth.
  // False, with `error` naming PAL.DAT, when the palette cannot be read: the program shows
  // that and ends.
  bool T_EngineInit(std::string* error);
  // Closes the libraries and frees the cache. Fixed colours, font 1 and T_CustomFont keep
  // working afterwards (the installer paints on).
  void T_EngineDone();

  // Contexts.
  void T_SetWork();
  void T_CloseWork();
  wl::Canvas* WorkDC() { return work_.get(); }
  void SetDC(wl::Canvas* dc) { GlobDC = dc; }
  // A context for measuring before any window exists.
  void SetTempDC();
  void SetFixedPal() {}
  void RestorePal() {}

  void T_SetPointer() { system_.SetCursor(wl::Cursor::kArrow); }
  void T_SetHour() { system_.SetCursor(wl::Cursor::kHourglass); }

  // Colours.
  uint32_t GetPalRGB(int n) const;
  // The colour of a pen number: none from 1024 on.
  wl::Colour PenRGB(int n) const;
  // The colour of a text number: the fixed table, then the palette, else black.
  uint32_t TextRGB(int n) const { return GetPalRGB(n); }
  void PenColor(int n);
  void DisposePen();
  void SetBrush(int n);
  void DisposeBrush();
  const wl::Colour& GlobPen() const { return pen_; }
  uint32_t GlobBrush() const { return brush_; }

  // Primitives. Each tests its rectangle against the clip first.
  bool IsClipped(int x1, int y1, int x2, int y2) const;
  void T_Line(int x1, int y1, int x2, int y2, int colour);
  void T_Box(int x1, int y1, int x2, int y2, int colour);
  void T_FBox(int x1, int y1, int x2, int y2, int outline, int fill);
  void T_Ellipse(int x1, int y1, int x2, int y2, int colour);
  void T_FEllipse(int x1, int y1, int x2, int y2, int outline, int fill);
  void T_SBox(int x1, int y1, int x2, int y2, int light, int shade, int fill);
  void T_ISBox(int x1, int y1, int x2, int y2, int light, int shade, int fill);

  // Icons of the open library.
  void T_Icon(int x, int y, uint32_t icon_id);
  void T_SmallIcon(int x, int y, uint32_t icon_id);
  void T_TransIcon(int x, int y, uint32_t icon_id);

  // Text.
  void T_SetFont(int n);
  void T_CustomFont(const std::string& face, int height, bool italic, int weight);
  void DisposeFont();
  bool T_SelectFace(wl::Window* owner, std::string& face, int& height, bool& italic, int& weight);
  int T_StringWidth(const std::string& s);
  int T_StringHieght(const std::string& s);
  void T_Write(int x, int y, int colour, const std::string& s);
  void T_WriteRight(int x, int y, int colour, const std::string& s);
  void T_WriteBC(int x, int y, int colour, int back, const std::string& s);
  const wl::Font& GlobFont();

  // Icon libraries.
  void T_ChangeLib(const std::string& name);
  // The icon's cache record (built when not cached); null when the open library lacks it. The
  // record stays valid until its slot is written again.
  const IconCacheRec* T_GetIcon(uint32_t icon_id);
  uint32_t T_TotalIcons() const { return lib_.Count(); }
  uint32_t T_IconIDXHandle(uint32_t n) const;
  uint32_t T_GetHandleIDX(uint32_t icon_id) const;
  void AllocIconCache();
  void FreeIconCache();
  const IconCacheRec& IconToCache(IconCacheRec rec);
  const IconCacheRec* IconFromCache(uint32_t icon_id) const;
  const IconCacheRec& CacheSlot(int n) const { return cache_[static_cast<size_t>(n - 1)]; }

  static std::string MakeBMPName(const std::string& file_name, uint32_t size);
  static void SwapInt(int16_t& a, int16_t& b) { std::swap(a, b); }

  const Palette& AppPal() const { return pal_; }
  void SetPalette(const Palette& p) {
    pal_ = p;
    RefreshIconColours();
  }

  // Engine state, as the programs read and set it.
  wl::Canvas* GlobDC = nullptr;
  uint16_t W_RealScreenBPP = 24;
  uint16_t Icon4bitAdd = 0;
  bool BigFonts = false;
  uint16_t ListSpace = 17;
  uint16_t PlateXMul = 7, PlateYMul = 14;
  int16_t ScrWidth = 640, ScrHieght = 480;
  std::string Sysdir, LibDir, PalDir;
  std::string LibName = "ICONSYS";
  uint16_t T_CachePtr = 0;

 private:
  uint32_t Key(uint32_t icon_id) const {
    return W_RealScreenBPP == 4 ? icon_id + Icon4bitAdd : icon_id;
  }
  void OpenLibrary();
  // The device pixel of each colour number an icon holds (kTransparent: black, never drawn).
  void RefreshIconColours();
  void DrawIcon(int x, int y, uint32_t icon_id, int x2, int y2);
  // 3-D boxes: the four strokes in order, each pixel written once in the colour of the last
  // stroke that covers it (so the look is the same as drawing them one over the other, and
  // the invert op toggles each pixel once).
  struct Stroke {
    int x1, y1, x2, y2;  // a T_Line: the end point left out
    int colour;
  };
  void Strokes(const std::array<Stroke, 4>& s);
  void FrameBox(int x1, int y1, int x2, int y2, int light, int shade, int fill, bool raised);
  const wl::Font& Make(const wl::FontSpec& spec);

  wl::System& system_;
  wl::FontEngine& fonts_;
  wl::Dialogs& dialogs_;
  Palette pal_;
  IconLibrary lib_;
  bool lib_open_ = false;
  std::array<IconCacheRec, kIconCacheSlots> cache_;
  std::array<wl::Pixel, 256> icon_pixel_{};
  std::unique_ptr<wl::Canvas> work_, temp_;
  wl::Colour pen_ = 0x000000, old_pen_ = 0x000000;
  uint32_t brush_ = 0xFFFFFF, old_brush_ = 0xFFFFFF;
  // Fonts made so far, by spec (made once; Qt fonts are not cheap), and the selection stack.
  std::vector<std::pair<wl::FontSpec, std::unique_ptr<wl::Font>>> made_;
  std::vector<const wl::Font*> font_stack_;
};

}  // namespace tess::display
