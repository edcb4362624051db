// The drawing engine on a plain canvas: exact pixels, colours, fonts by number, icons from small
// fixture libraries, PAL.DAT and MakeBMPName.
#include "display/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/crc.h"
#include "common/text.h"
#include "platform/wl/messages.h"
#include "tests/support/fake_wl.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;
using Points = std::set<std::pair<int, int>>;

// Checks the drawing engine pixel by pixel: each drawing test draws on a small white canvas, then
// collects the points of one exact colour and compares them, or their count, with what is
// expected. The fixture gives each test its own directory with a PAL.DAT, and a fake toolkit. Icon
// libraries and the screen depth have to be in place before Start, which initialises the engine
// and points it at the canvas. Further tests cover the icon index and cache, palette parsing, the
// font dialog and picture names.
Points Where(const wl::Canvas& c, uint32_t rgb) {
  Points p;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.RgbAt(x, y) == rgb) p.insert({x, y});
  return p;
}

// Entry i is the grey i * 0x010101, so a pixel's colour tells which entry drew it: 200 gives
// "200,200,200". Entry 16 is the caller's; 0x123456 gives "18,52,86".
std::string PaletteText(uint32_t entry16, int lines = 256) {
  std::string t;
  for (int i = 0; i < lines; ++i) {
    const uint32_t v = i == 16 ? entry16 : static_cast<uint32_t>(i) * 0x010101u;
    t += std::to_string(v >> 16 & 0xFF) + "," + std::to_string(v >> 8 & 0xFF) + "," +
         std::to_string(v & 0xFF) + "\r\n";
  }
  return t;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tl-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ofstream(dir_ / "PAL.DAT", std::ios::binary) << PaletteText(0x123456);
    engine_.PalDir = dir_.string();
    engine_.Sysdir = engine_.LibDir = dir_.string();
  }
  void TearDown() override {
    // A test may leave the directory without write permission, and its files could not be removed
    // then.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Not part of SetUp, because tests first write their libraries or change the screen.
  void Start() {
    std::string error;
    engine_.UnitStart();
    ASSERT_TRUE(engine_.T_EngineInit(&error)) << error;
    engine_.SetDC(&canvas_);
  }
  // A fixture library: icon i draws colour i+1 in its first row, 255 elsewhere; data8 holds
  // colour 200 at (1, 1) instead.
  void WriteLibrary(const std::string& name, uint32_t first_id, int count) {
    std::vector<IconSource> icons;
    for (int i = 0; i < count; ++i) {
      IconSource s;
      s.id = first_id + static_cast<uint32_t>(i);
      s.data4.fill(kTransparent);
      s.data8.fill(kTransparent);
      for (int x = 0; x < 32; ++x)
        s.data4[static_cast<size_t>(x)] = static_cast<uint8_t>(i % 200 + 1);
      // Index 33 is row 1, column 1 of the 32-wide icon.
      s.data8[33] = 200;
      icons.push_back(s);
    }
    std::string error;
    ASSERT_TRUE(WriteIconLibrary(dir_.string(), name, icons, &error)) << error;
  }

  fs::path dir_;
  testing::FakeToolkit tk_;
  DrawEngine engine_{tk_.system(), tk_.fonts(), tk_.dialogs()};
  wl::Canvas canvas_{64, 48, 0xFFFFFF};
};

TEST_F(EngineTest, ColourNumbers) {
  Start();
  // The first 16 numbers are fixed colours: PAL.DAT has 0x0F0F0F at 15, yet the answer is white.
  EXPECT_EQ(engine_.GetPalRGB(15), 0xFFFFFFu);
  EXPECT_EQ(engine_.GetPalRGB(16), 0x123456u);  // palette entry 16, whatever PAL.DAT gives it
  EXPECT_EQ(engine_.GetPalRGB(200), 0xC8C8C8u);
  EXPECT_EQ(engine_.TextRGB(200), 0xC8C8C8u);  // text beyond 15 from the palette
  EXPECT_EQ(engine_.TextRGB(256), 0u);         // and black beyond the palette
  EXPECT_EQ(engine_.PenRGB(300), wl::Colour(0u));
  EXPECT_EQ(engine_.PenRGB(1023), wl::Colour(0u));
  // No value means no outline at all, unlike 256 to 1023 and negative numbers, which give a black
  // pen.
  EXPECT_EQ(engine_.PenRGB(1024), std::nullopt);
  EXPECT_EQ(engine_.PenRGB(-3), wl::Colour(0u));
}

TEST_F(EngineTest, AnOutlineOf1024OrMoreGivesAFilledShapeWithNoOutline) {
  Start();
  engine_.T_FBox(2, 2, 8, 6, 1024 + 12, 9);
  Points box;
  for (int y = 2; y <= 6; ++y)
    for (int x = 2; x <= 8; ++x) box.insert({x, y});
  // Both corners are inside the box, 7 by 5 pixels, and the fill reaches the edge. The 12 in 1024
  // + 12 is not used as a colour.
  EXPECT_EQ(Where(canvas_, 0x0000FF), box);
  engine_.T_FEllipse(20, 20, 40, 40, 2000, 12);
  EXPECT_TRUE(Where(canvas_, 0x000000).empty());
  EXPECT_FALSE(Where(canvas_, 0xFF0000).empty());
}

TEST_F(EngineTest, TheThreeDBoxesExactPixels) {
  Start();
  const uint32_t light = 0xFFFFFF, shade = 0x808080, fill = 0xC0C0C0;
  // The white canvas is painted green first, or its untouched pixels would count as light.
  canvas_.Box(0, 0, 63, 47, std::nullopt, 0x00FF00);
  auto expect = [&](const Points& want_light, const Points& want_shade, const Points& want_fill,
                    const char* what) {
    EXPECT_EQ(Where(canvas_, light), want_light) << what;
    EXPECT_EQ(Where(canvas_, shade), want_shade) << what;
    EXPECT_EQ(Where(canvas_, fill), want_fill) << what;
  };
  const Points inside = {{3, 3}, {4, 3}, {5, 3}, {3, 4}, {4, 4}, {5, 4}};
  for (bool swapped : {false, true}) {
    canvas_.Box(0, 0, 63, 47, std::nullopt, 0x00FF00);
    if (swapped)
      engine_.T_SBox(6, 5, 2, 2, 15, 8, 7);
    else
      engine_.T_SBox(2, 2, 6, 5, 15, 8, 7);
    // The 5 by 4 box splits into 8 light, 6 shade and 6 fill pixels. Raised, the top right and
    // bottom left corners are light.
    expect({{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {2, 3}, {2, 4}, {2, 5}},
           {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {6, 3}, {6, 4}}, inside, "raised");
    canvas_.Box(0, 0, 63, 47, std::nullopt, 0x00FF00);
    if (swapped)
      engine_.T_ISBox(6, 5, 2, 2, 15, 8, 7);
    else
      engine_.T_ISBox(2, 2, 6, 5, 15, 8, 7);
    // The light edge is still top left; only the two shared corners, (6, 2) and (2, 5), go to the
    // shade instead.
    expect({{2, 2}, {3, 2}, {4, 2}, {5, 2}, {2, 3}, {2, 4}},
           {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 2}, {6, 3}, {6, 4}, {6, 5}}, inside, "sunk");
  }
  // A -1 slot draws nothing there.
  canvas_.Box(0, 0, 63, 47, std::nullopt, 0x00FF00);
  engine_.T_SBox(2, 2, 6, 5, -1, 8, -1);
  // Without the light, the shade holds the shared corners too: in a raised box the light is what
  // covers them.
  expect({}, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {6, 2}, {6, 3}, {6, 4}}, {}, "no light");
}

TEST_F(EngineTest, UnderTheInvertOpEveryLookDrawnTwiceRestoresTheSurface) {
  Start();
  // Every pixel gets a value of its own, since 47 * 77 is less than 4099, so a change anywhere
  // shows.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) canvas_.SetPixel(x, y, static_cast<uint32_t>(x * 4099 + y * 77));
  const wl::Canvas before = canvas_;
  canvas_.SetRasterOp(wl::RasterOp::kInvert);
  auto looks = [&] {
    engine_.T_SBox(3, 3, 30, 20, 15, 8, 7);
    engine_.T_ISBox(30, 22, 5, 40, 8, 15, -1);
    engine_.T_SBox(40, 5, 41, 6, 15, 8, 7);
    engine_.T_Box(10, 10, 50, 30, 4);
    engine_.T_FBox(12, 12, 20, 18, 1, 2);
    engine_.T_Line(0, 47, 63, 0, 5);
    engine_.T_Ellipse(30, 10, 60, 40, 6);
    engine_.T_FEllipse(1, 1, 11, 9, 1, 3);
  };
  // Inverting is its own inverse: however often one pass flips a pixel where edges overlap, the
  // second pass flips it as often again.
  looks();
  looks();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(canvas_.At(x, y), before.At(x, y)) << x << "," << y;
}

TEST_F(EngineTest, FontsByNumber) {
  Start();
  engine_.T_SetFont(wl::kFntArialBold);
  const wl::FontSpec bold = engine_.GlobFont().spec();
  EXPECT_EQ(bold.face, "Arial");
  EXPECT_EQ(bold.height, 18);
  EXPECT_EQ(bold.weight, 700);
  for (int n : {5, 6, 7, 8, 11, -1}) {
    engine_.T_SetFont(n);
    EXPECT_EQ(engine_.GlobFont().spec(), bold) << n;
  }
  engine_.T_SetFont(wl::kFntSysF);
  EXPECT_EQ(engine_.GlobFont().spec().face, "SYSTERM_1");
  EXPECT_EQ(engine_.GlobFont().spec().height, -14);
  engine_.DisposeFont();
  EXPECT_EQ(engine_.GlobFont().spec(), bold);
  // UnitStart derives BigFonts and ListSpace from the screen, so it has to run again after the
  // size changes.
  tk_.system().SetScreen(1024, 768);
  engine_.UnitStart();
  EXPECT_TRUE(engine_.BigFonts);
  EXPECT_EQ(engine_.ListSpace, 19);
  engine_.T_SetFont(wl::kFntTiny);
  EXPECT_EQ(engine_.GlobFont().spec().height, 15);
}

TEST_F(EngineTest, TextInAPaletteColourAndOnAnOpaqueBackground) {
  Start();
  engine_.T_SetFont(wl::kFntMini);  // 14: boxes of 7 by 14 with the fake fonts
  engine_.T_Write(2, 2, 16, "A");
  EXPECT_FALSE(Where(canvas_, 0x123456).empty());
  // A space has no ink, so the whole 7 by 14 cell shows the background colour.
  engine_.T_WriteBC(20, 20, 15, 4, " ");
  EXPECT_EQ(Where(canvas_, 0x800000).size(), 7u * 14u);
  engine_.T_WriteRight(60, 30, 12, "AB");
  // Points sort by x first, so the last one is rightmost and the first leftmost. Two cells of 7
  // ending at 60 must lie in x 46 to 59.
  const Points red = Where(canvas_, 0xFF0000);
  ASSERT_FALSE(red.empty());
  EXPECT_LT(red.rbegin()->first, 60);
  EXPECT_GE(red.begin()->first, 60 - 14);
}

TEST_F(EngineTest, AfterTheEngineIsDoneFixedColoursAndFontsStillDraw) {
  Start();
  engine_.T_EngineDone();
  engine_.T_FBox(1, 1, 3, 3, 0, 12);
  EXPECT_EQ(Where(canvas_, 0xFF0000).size(), 1u);
  engine_.T_SetFont(wl::kFntSys);
  engine_.T_CustomFont("Times New Roman", -20, true, 700);
  engine_.T_Write(10, 10, 9, "x");
  EXPECT_FALSE(Where(canvas_, 0x0000FF).empty());
}

TEST_F(EngineTest, IconsDrawOnlyTheirOpaquePixels) {
  WriteLibrary("ICONSYS", 0x1000, 3);
  Start();
  engine_.T_Icon(10, 10, 0x1001);
  // Icon 1 draws colour 2 (dark green) in its first row only; the rest is left alone.
  Points row;
  for (int x = 10; x < 42; ++x) row.insert({x, 10});
  EXPECT_EQ(Where(canvas_, 0x008000), row);
  EXPECT_EQ(Where(canvas_, 0xFFFFFF).size(), 64u * 48u - 32u);
  EXPECT_EQ(engine_.T_TotalIcons(), 3u);
  // T_IconIDXHandle counts positions from 0 and answers 0 past the end, while T_GetHandleIDX
  // counts from 1. As that also answers 1 for a missing id, only T_GetIcon's null tells the two
  // apart.
  EXPECT_EQ(engine_.T_IconIDXHandle(2), 0x1002u);
  EXPECT_EQ(engine_.T_IconIDXHandle(3), 0u);
  EXPECT_EQ(engine_.T_GetHandleIDX(0x1002), 3u);
  EXPECT_EQ(engine_.T_GetHandleIDX(0xDEAD), 1u);  // missing: 1, as for the first
  EXPECT_EQ(engine_.T_GetIcon(0xDEAD), nullptr);
}

TEST_F(EngineTest, TheFourBitPathTakesTheSecondHalfAndOffsetsTheKey) {
  WriteLibrary("ICONSYS", 0x1000, 1);
  tk_.system().SetScreen(640, 480, 4);
  engine_.Icon4bitAdd = 4;
  Start();
  EXPECT_EQ(engine_.W_RealScreenBPP, 4);
  engine_.T_Icon(0, 0, 0x1000);
  // Only the pixel from data8 appears; the coloured first row of data4 does not.
  EXPECT_EQ(Where(canvas_, 0xC8C8C8), (Points{{1, 1}}));
  // The key is the id plus Icon4bitAdd, 0x1000 + 4.
  EXPECT_EQ(engine_.CacheSlot(1).IconID, 0x1004u);
}

TEST_F(EngineTest, TheCacheRotatesAndThe76thIconEvictsSlotOne) {
  WriteLibrary("ICONSYS", 0x2000, 80);
  Start();
  for (uint32_t i = 0; i < 75; ++i) ASSERT_NE(engine_.T_GetIcon(0x2000 + i), nullptr);
  EXPECT_EQ(engine_.T_CachePtr, 75);
  EXPECT_EQ(engine_.CacheSlot(1).IconID, 0x2000u);
  ASSERT_NE(engine_.T_GetIcon(0x2000 + 75), nullptr);
  // There are 75 slots, numbered from 1, and T_CachePtr is the slot written last, so the 76th icon
  // wraps round to slot 1.
  EXPECT_EQ(engine_.T_CachePtr, 1);
  EXPECT_EQ(engine_.CacheSlot(1).IconID, 0x2000u + 75);
  EXPECT_EQ(engine_.IconFromCache(0x2000), nullptr);
  EXPECT_NE(engine_.IconFromCache(0x2001), nullptr);
  // A hit does not move anything: the rotation is by write, never by use.
  engine_.T_GetIcon(0x2001);
  EXPECT_EQ(engine_.T_CachePtr, 1);
}

TEST_F(EngineTest, TheIndexIsSearchedAcrossBlocksFirstMatchWinsAndACutRecordIsNone) {
  // Three blocks, the last short; ids repeat at the first block boundary.
  const int count = 2 * static_cast<int>(kIndexScanBlock) + 3;
  std::vector<IconSource> icons(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& s = icons[static_cast<size_t>(i)];
    s.id = 0x100000u + static_cast<uint32_t>(i);
    s.data4.fill(static_cast<uint8_t>(17 + i % 200));  // 16 is not grey here
  }
  // The earlier twin is the last record of the first block, so the search must stop there and not
  // report the next block's.
  icons[kIndexScanBlock].id = icons[kIndexScanBlock - 1].id;  // a twin in the next block
  icons[5].id = icons[6].id = 0xABCDu;                        // twins inside one group of four
  std::string error;
  ASSERT_TRUE(WriteIconLibrary(dir_.string(), "ICONSYS", icons, &error)) << error;
  // Five more bytes: an id with no whole record.
  std::ofstream(dir_ / "ICONSYS.NDX", std::ios::binary | std::ios::app).write("\xEF\xBE\0\0\0", 5);
  Start();
  EXPECT_EQ(engine_.T_TotalIcons(), static_cast<uint32_t>(count));
  const struct {
    uint32_t id;
    uint32_t handle;  // 1-based position of the first record holding it
  } cases[] = {{0x100000u, 1},
               {0x100003u, 4},
               {0xABCDu, 6},
               {icons[kIndexScanBlock - 1].id, kIndexScanBlock},
               {0x100000u + kIndexScanBlock + 1, kIndexScanBlock + 2},
               {0x100000u + 2 * kIndexScanBlock, 2 * kIndexScanBlock + 1},
               {0x100000u + static_cast<uint32_t>(count) - 1, static_cast<uint32_t>(count)}};
  for (const auto& c : cases) {
    EXPECT_EQ(engine_.T_GetHandleIDX(c.id), c.handle) << std::hex << c.id;
    const IconCacheRec* r = engine_.T_GetIcon(c.id);
    ASSERT_NE(r, nullptr) << std::hex << c.id;
    // The handle minus 1 is the icon's index, which gives its fill colour: handle 6 is index 5,
    // colour 22, 0x161616. This shows that the picture too comes from the first match.
    const uint32_t want = 17 + (c.handle - 1) % 200;  // palette entry n is n * 0x010101
    EXPECT_EQ(r->IconBMP->RgbAt(31, 31), want * 0x010101u) << std::hex << c.id;
  }
  // The five appended bytes start with this id in little-endian order, but a record takes eight,
  // so they count neither as an icon nor as a match.
  EXPECT_EQ(engine_.T_GetIcon(0xBEEF), nullptr);
  EXPECT_EQ(engine_.T_GetHandleIDX(0xBEEF), 1u);
}

TEST_F(EngineTest, AnIconBuiltIntoAReusedSlotKeepsNothingOfTheOldOne) {
  // Icon 0 is opaque everywhere; icon 75, which takes its slot, only in its first row.
  std::vector<IconSource> icons(76);
  for (size_t i = 0; i < icons.size(); ++i) {
    icons[i].id = 0x6000u + static_cast<uint32_t>(i);
    icons[i].data4.fill(i == 0 ? 40 : kTransparent);
  }
  for (size_t x = 0; x < 32; ++x) icons[75].data4[x] = 50;
  std::string error;
  ASSERT_TRUE(WriteIconLibrary(dir_.string(), "ICONSYS", icons, &error)) << error;
  Start();
  // These 75 icons fill every slot, with the opaque icon 0 in slot 1, so the next icon built must
  // reuse its bitmap and mask.
  for (uint32_t i = 0; i < 75; ++i) ASSERT_NE(engine_.T_GetIcon(0x6000u + i), nullptr);
  engine_.FreeIconCache();
  EXPECT_EQ(engine_.IconFromCache(0x6000u), nullptr);
  const IconCacheRec* r = engine_.T_GetIcon(0x6000u + 75);
  ASSERT_EQ(r, &engine_.CacheSlot(1));
  // IconRGN has one 32-bit word a row, with a bit set for each opaque pixel. Bits left from icon 0
  // would show in rows 1 to 31.
  for (size_t y = 0; y < 32; ++y) EXPECT_EQ(r->IconRGN[y], y == 0 ? ~0u : 0u) << y;
  EXPECT_EQ(r->IconBMP->RgbAt(5, 0), 50u * 0x010101u);
  EXPECT_EQ(r->IconBMP->RgbAt(5, 5), 0x000000u);  // transparent pixels are black
  engine_.T_Icon(0, 0, 0x6000u + 75);
  EXPECT_EQ(Where(canvas_, 50u * 0x010101u).size(), 32u);
  EXPECT_EQ(Where(canvas_, 0xFFFFFF).size(), 64u * 48u - 32u);
}

TEST_F(EngineTest, AnIconPtrOutsideTheDataFileCountsAsMissing) {
  WriteLibrary("ICONSYS", 0x3000, 2);
  // Record 0 points at -1, record 1 past the end.
  std::fstream ndx(dir_ / "ICONSYS.NDX", std::ios::in | std::ios::out | std::ios::binary);
  // Records are eight bytes long with the pointer in their last two, so 6 and 14 are the pointers
  // of records 0 and 1. Nine lies beyond a library of two icons.
  ndx.seekp(6);
  ndx.put('\xFF').put('\xFF');
  ndx.seekp(14);
  ndx.put('\x09').put('\x00');
  // Closing writes the buffered bytes out before Start reads the index.
  ndx.close();
  Start();
  EXPECT_EQ(engine_.T_GetIcon(0x3000), nullptr);
  EXPECT_EQ(engine_.T_GetIcon(0x3001), nullptr);
  engine_.T_Icon(0, 0, 0x3000);
  EXPECT_EQ(Where(canvas_, 0xFFFFFF).size(), 64u * 48u);
}

TEST_F(EngineTest, AReadOnlyLibraryStillDrawsAndNoLibraryIsEverTruncated) {
  WriteLibrary("ICONSYS", 0x4000, 2);
  WriteLibrary("ICONBASE", 0x5000, 1);
  const auto size = fs::file_size(dir_ / "ICONSYS.DAT");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(dir_ / "ICONSYS.DAT", fs::perms::owner_read);
  Start();
  engine_.T_Icon(0, 0, 0x4001);
  EXPECT_FALSE(Where(canvas_, 0x008000).empty());
  // The name is trimmed and put in upper case before it is used.
  engine_.T_ChangeLib(" iconbase ");
  EXPECT_EQ(engine_.LibName, "ICONBASE");
  EXPECT_NE(engine_.T_GetIcon(0x5000), nullptr);
  engine_.T_ChangeLib("NOSUCH");  // cannot be made here: an empty library
  EXPECT_EQ(engine_.T_TotalIcons(), 0u);
  EXPECT_NE(engine_.T_GetIcon(0x4001), nullptr);  // still cached
  engine_.T_EngineDone();
  // Checked after T_EngineDone, so that closing the library is covered as well.
  EXPECT_EQ(fs::file_size(dir_ / "ICONSYS.DAT"), size);
  fs::permissions(dir_, fs::perms::owner_all);
  // Where the directory allows it, a missing library is made empty.
  engine_.T_ChangeLib("FRESH");
  EXPECT_TRUE(fs::exists(dir_ / "FRESH.NDX"));
  EXPECT_EQ(fs::file_size(dir_ / "FRESH.NDX"), 0u);
}

TEST_F(EngineTest, PalDatShortLinesHighValuesAndAMissingFile) {
  const Palette p = ParsePalette("1,2,3\r\n256,511,300\r\n");
  EXPECT_EQ(p.rgb[0], 0x010203u);
  // Each value keeps only its low byte: 256 becomes 0, 511 becomes 255 and 300 becomes 44 (0x2C).
  // Entries without a line stay black.
  EXPECT_EQ(p.rgb[1], 0x00FF2Cu);
  EXPECT_EQ(p.rgb[2], 0u);
  EXPECT_EQ(p.rgb[255], 0u);
  fs::remove(dir_ / "PAL.DAT");
  std::string error;
  EXPECT_FALSE(engine_.T_EngineInit(&error));
  EXPECT_NE(error.find("PAL.DAT"), std::string::npos) << error;
}

TEST_F(EngineTest, SelectFaceAnswersThroughTheDialogs) {
  Start();
  std::string face = "Arial";
  int height = -20, weight = 400;
  bool italic = false;
  wl::FontSpec chosen;
  chosen.face = "Times New Roman";
  chosen.height = -24;
  chosen.weight = 700;
  chosen.italic = true;
  // The answers are used in order: the first call gets the font, the second a cancelled dialog.
  tk_.scripted().ExpectFont(chosen).ExpectFont(std::nullopt);
  EXPECT_TRUE(engine_.T_SelectFace(nullptr, face, height, italic, weight));
  EXPECT_EQ(face, "Times New Roman");
  EXPECT_EQ(height, -24);
  EXPECT_EQ(weight, 700);
  EXPECT_TRUE(italic);
  // Cancelled: the values stay.
  EXPECT_FALSE(engine_.T_SelectFace(nullptr, face, height, italic, weight));
  EXPECT_EQ(face, "Times New Roman");
  EXPECT_EQ(height, -24);
}

TEST(MakeBMPName, DirectoryFirstThenTheFirstDot) {
  const struct {
    const char* file;
    uint32_t size;
    const char* hashed;
  } cases[] = {
      {"C:\\PICS\\LOGO.GIF", 1234, "LOGO1234"},
      {"LOGO.OLD.GIF", 1234, "LOGO1234"},
      {"C:\\MY.PICS\\LOGO.GIF", 77, "LOGO77"},
      {"/srv/my.pics/logo.gif", 77, "LOGO77"},
      {"plain", 0, "PLAIN0"},
  };
  for (const auto& c : cases) {
    // The name is the hex CRC of the upper-case base name followed by the size in decimal.
    // Removing the directory first keeps the dot in MY.PICS from ending the name, and cutting at
    // the first dot gives LOGO.OLD.GIF and LOGO.GIF of equal size the same result.
    EXPECT_EQ(DrawEngine::MakeBMPName(c.file, c.size), Long2Hex(StringCRC(c.hashed))) << c.file;
  }
}

}  // namespace
}  // namespace tess::display
