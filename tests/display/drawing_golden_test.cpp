// The drawing engine's sheets as golden images: every primitive, the fonts and faces, icons
// over a checker. Offscreen, with the tests' fonts, the palette of data/ and a 640 by 480
// screen at depth 24 (the big text sheet at 1024 by 768).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>

#include "display/engine.h"
#include "platform/wl/messages.h"
#include "platform/wl_qt/qt_font_engine.h"
#include "tests/support/golden.h"
#include "tests/support/scripted_dialogs.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;

QImage Wrap(const wl::Canvas& c) {
  return QImage(reinterpret_cast<const uchar*>(c.pixels()), c.width(), c.height(), c.width() * 4,
                QImage::Format_RGB32)
      .copy();
}

class DrawingSheet : public ::testing::Test {
 protected:
  void Start(int w, int h, int depth = 24) {
    system_.SetScreen(w, h, depth);
    engine_.PalDir = DATA_DIR;
    engine_.Sysdir = engine_.LibDir = dir_.string();
    engine_.Icon4bitAdd = 4;
    engine_.UnitStart();
    std::string error;
    ASSERT_TRUE(engine_.T_EngineInit(&error)) << error;
    canvas_.Resize(w, h, 0xFFFFFF);
    engine_.SetDC(&canvas_);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tl-sheet-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Pattern(int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x)
        canvas_.SetPixel(x, y, ((x / 4 + y / 4) & 1) ? 0xFFCC00 : 0x3366CC);
  }

  wl::System system_;
  wl::QtFontEngine fonts_;
  testing::ScriptedDialogs dialogs_;
  DrawEngine engine_{system_, fonts_, dialogs_};
  wl::Canvas canvas_;
  fs::path dir_;
};

TEST_F(DrawingSheet, Primitives) {
  Start(640, 480);
  DrawEngine& e = engine_;
  // Lines in every direction, from one centre.
  for (int i = 0; i < 16; ++i) {
    const int dx[] = {60, 60, 60, 30, 0, -30, -60, -60, -60, -60, -60, -30, 0, 30, 60, 60};
    const int dy[] = {0, 30, 60, 60, 60, 60, 60, 30, 0, -30, -60, -60, -60, -60, -60, -30};
    e.T_Line(80, 80, 80 + dx[i], 80 + dy[i], i % 15);
  }
  e.T_Box(170, 20, 250, 80, 4);
  e.T_FBox(170, 90, 250, 140, 0, 14);
  e.T_FBox(260, 90, 330, 140, 1024 + 4, 12);  // no outline
  e.T_Box(260, 20, 261, 21, 0);
  e.T_FBox(270, 20, 300, 80, 300, 200);  // pen and fill beyond 255: black outline
  e.T_Ellipse(340, 20, 420, 80, 1);
  e.T_FEllipse(430, 20, 520, 80, 0, 10);
  e.T_FEllipse(530, 20, 620, 80, 2000, 13);
  e.T_Ellipse(340, 90, 345, 95, 0);
  // The 3-D boxes: raised, sunk, swapped corners, -1 slots, palette shades.
  e.T_SBox(20, 160, 120, 200, 15, 8, 7);
  e.T_ISBox(130, 160, 230, 200, 8, 15, 7);
  e.T_SBox(340, 200, 240, 160, 15, 8, 7);
  e.T_ISBox(450, 200, 350, 160, 15, 8, -1);
  e.T_SBox(460, 160, 560, 200, -1, 8, 7);
  e.T_SBox(570, 160, 620, 200, 15, -1, -1);
  e.T_ISBox(20, 210, 120, 250, wl::kPalDarkGrey, wl::kPalLightGrey, wl::kPalLight);
  e.T_SBox(130, 210, 230, 250, wl::kPalLightGrey, wl::kPalShade, wl::kPalLight);
  // The palette: every entry as a small box.
  for (int n = 0; n < 256; ++n) {
    const int x = 20 + (n % 32) * 12, y = 270 + (n / 32) * 12;
    e.T_FBox(x, y, x + 10, y + 10, 1024, n);
  }
  // Clipped: a clip rectangle, and shapes that reach past it.
  canvas_.SetClip({420, 270, 520, 350});
  e.T_FBox(400, 250, 540, 300, 0, 11);
  e.T_FEllipse(400, 290, 540, 380, 0, 9);
  e.T_Line(400, 250, 560, 400, 0);
  canvas_.ResetClip();
  e.T_Box(419, 269, 521, 351, 12);
  // The invert op once over a pattern.
  Pattern(20, 380, 620, 470);
  canvas_.SetRasterOp(wl::RasterOp::kInvert);
  e.T_FBox(30, 390, 130, 460, 0, 0);
  e.T_SBox(140, 390, 240, 460, 15, 8, 7);
  e.T_FEllipse(250, 390, 350, 460, 0, 0);
  e.T_Line(360, 390, 460, 460, 0);
  e.T_Box(470, 390, 610, 460, 0);
  canvas_.SetRasterOp(wl::RasterOp::kCopy);
  EXPECT_TRUE(tess::testing::MatchesGolden(Wrap(canvas_), TL_GOLDEN_DIR "/drawing_primitives.png"));
}

void TextSheet(DrawEngine& e, wl::Canvas& canvas) {
  int y = 8;
  for (int n : {0, 1, 2, 3, 4, 9, 10}) {
    e.T_SetFont(n);
    e.T_Write(10, y, 0, "Font " + std::to_string(n) + ": The quick brown fox, 0123 \x80\xe9");
    y += e.T_StringHieght("A") + 4;
    e.DisposeFont();
  }
  for (const char* face : {"Arial", "Times New Roman", "Courier New"}) {
    int x = 10;
    for (int height : {16, -16}) {
      for (int weight : {400, 700}) {
        for (bool italic : {false, true}) {
          e.T_CustomFont(face, height, italic, weight);
          const std::string s = std::string(face).substr(0, 5) + std::to_string(height);
          e.T_Write(x, y, 1, s);
          x += e.T_StringWidth(s) + 8;
          e.DisposeFont();
        }
      }
    }
    y += 24;
  }
  // Over a pattern, right-aligned, and on an opaque background.
  for (int yy = y; yy < y + 30; ++yy)
    for (int x = 10; x < 400; ++x)
      canvas.SetPixel(x, yy, ((x / 3 + yy / 3) & 1) ? 0xFFFF00 : 0x00FFFF);
  e.T_SetFont(wl::kFntArialBold);
  e.T_Write(14, y + 4, 4, "Over a pattern");
  e.T_WriteRight(390, y + 4, 200, "Right-aligned");
  e.DisposeFont();
  e.T_SetFont(wl::kFntSys);
  e.T_WriteBC(10, y + 40, 15, 1, " Status line: white on dark blue ");
  e.DisposeFont();
}

TEST_F(DrawingSheet, Text) {
  Start(640, 480);
  TextSheet(engine_, canvas_);
  EXPECT_TRUE(tess::testing::MatchesGolden(Wrap(canvas_), TL_GOLDEN_DIR "/drawing_text.png"));
}

TEST_F(DrawingSheet, TextOnABigScreen) {
  Start(1024, 768);
  ASSERT_TRUE(engine_.BigFonts);
  TextSheet(engine_, canvas_);
  EXPECT_TRUE(tess::testing::MatchesGolden(Wrap(canvas_), TL_GOLDEN_DIR "/drawing_text_big.png"));
}

TEST_F(DrawingSheet, Icons) {
  // A fixture library: a ring with a transparent inside and corners, and a second half (for
  // 4-bit screens) that is a cross.
  std::vector<IconSource> icons;
  for (uint32_t k = 0; k < 3; ++k) {
    IconSource s;
    s.id = 0x100 + k;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const int dx = 2 * x - 31, dy = 2 * y - 31, d = dx * dx + dy * dy;
        s.data4[static_cast<size_t>(y * 32 + x)] =
            d < 700 && d > 300 ? static_cast<uint8_t>(9 + k)
                               : (d <= 300 && (x + y) % 5 == 0 ? 14 : kTransparent);
        s.data8[static_cast<size_t>(y * 32 + x)] =
            (x == y || x == 31 - y) ? static_cast<uint8_t>(12 + k) : kTransparent;
      }
    }
    icons.push_back(s);
  }
  std::string error;
  ASSERT_TRUE(WriteIconLibrary(dir_.string(), "ICONSYS", icons, &error)) << error;
  Start(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      canvas_.SetPixel(x, y, ((x / 8 + y / 8) & 1) ? 0xC0C0C0 : 0xFFFFFF);
  for (uint32_t k = 0; k < 3; ++k) {
    engine_.T_Icon(20 + 40 * static_cast<int>(k), 20, 0x100 + k);
    engine_.T_SmallIcon(20 + 40 * static_cast<int>(k), 60, 0x100 + k);
    engine_.T_TransIcon(20 + 40 * static_cast<int>(k), 100, 0x100 + k);
  }
  engine_.T_Icon(630, 470, 0x100);  // partly off the surface
  // The 4-bit path: the second half, under its own cache key.
  DrawEngine four(system_, fonts_, dialogs_);
  system_.SetScreen(640, 480, 4);
  four.PalDir = DATA_DIR;
  four.Sysdir = dir_.string();
  four.Icon4bitAdd = 4;
  four.UnitStart();
  ASSERT_TRUE(four.T_EngineInit(&error)) << error;
  four.SetDC(&canvas_);
  for (uint32_t k = 0; k < 3; ++k) four.T_Icon(200 + 40 * static_cast<int>(k), 20, 0x100 + k);
  EXPECT_TRUE(tess::testing::MatchesGolden(Wrap(canvas_), TL_GOLDEN_DIR "/drawing_icons.png"));
}

}  // namespace
}  // namespace tess::display
