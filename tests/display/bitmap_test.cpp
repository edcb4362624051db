// The bitmap loader on fixture files made here: the 24-bit and 8-bit layouts, painting at
// (X, Y), the round trip through EncodeBmp, and every header the loader refuses, each keeping
// the bitmap it had.
#include "display/bitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tess::display {
namespace {

namespace fs = std::filesystem;

// The constructor makes a scratch directory named after the running test and the destructor
// removes it, so tests with different names don't share fixture files. googletest sets
// current_test_info before it builds the fixture, which is why the name can be read this early.
class BitmapTest : public ::testing::Test {
 protected:
  BitmapTest() {
    dir_ = fs::temp_directory_path() /
           ("tl_bitmap_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~BitmapTest() override { fs::remove_all(dir_); }

  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path goes back to a caller who opens the file at once. Binary mode keeps byte 10 as it is.
  // Writing a name again replaces the file, which the BAD.BMP loop relies on.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Red follows the column, green the row and blue their sum, so swapped axes, flipped rows or
  // swapped channels change the result. Pixel (3, 4) is 0x0F1407: 15, 20 and 7.
  static wl::Canvas Picture(int w, int h) {
    wl::Canvas c(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        c.SetPixel(x, y, static_cast<uint32_t>((x * 5) << 16 | (y * 5) << 8 | ((x + y) & 0xFF)));
    return c;
  }

  // Starts at the highest byte so that each shift moves it up: 36 00 00 00 in hex gives 54. The
  // cast to uint8_t matters because char may be signed, and a byte above 127 would otherwise
  // spread its sign bit over the upper bytes.
  static uint32_t Le32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
  }
  // The shift binds tighter than the mask, so byte i is cut out after the value has moved down by
  // 8 * i bits. The string must already reach at + 4.
  static void Set32(std::string& s, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  }

  fs::path dir_;
};

TEST_F(BitmapTest, A24BitPictureHasNoTableAndPaintsAtItsCorner) {
  const wl::Canvas pic = Picture(100, 50);
  const std::string bytes = EncodeBmp(pic, 24, {});
  EXPECT_EQ(Le32(bytes, 10), 54u);     // the rows follow the header: no table
  EXPECT_EQ(Le32(bytes, 34), 15000u);  // 50 rows of 300 bytes
  EXPECT_EQ(bytes.size(), 54u + 15000u);
  BMPMan b;
  b.Init();
  ASSERT_TRUE(b.LoadBitmapFile(Write("P24.BMP", bytes)));
  EXPECT_EQ(b.PixelWidth, 100);
  EXPECT_EQ(b.PixelHeight, 50);
  wl::Canvas dc(200, 120, 0x123456);
  b.Paint(dc, 30, 40);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 200; ++x) {
      // The last column is 30 + 100 - 1 = 129 and the last row 40 + 50 - 1 = 89. The scan covers
      // the margin too, so a picture painted one pixel too far is caught.
      const bool in = x >= 30 && x <= 129 && y >= 40 && y <= 89;
      ASSERT_EQ(dc.RgbAt(x, y), in ? pic.RgbAt(x - 30, y - 40) : 0x123456u) << x << "," << y;
    }
  }
}

TEST_F(BitmapTest, An8BitPictureHasA256EntryTableAndItsPixelsAt1078) {
  std::vector<uint32_t> palette(256);
  // Red equals the index, so no two entries are alike and a wrong index shows as a wrong colour.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = i << 16 | (255 - i) << 8 | (i * 3 & 0xFF);
  wl::Canvas pic(13, 7);
  // With y below 7, x * 7 + y is different at each pixel. It peaks at 12 * 7 + 6 = 90, inside the
  // palette.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) pic.SetPixel(x, y, palette[static_cast<std::size_t>(x * 7 + y)]);
  const std::string bytes = EncodeBmp(pic, 8, palette);
  // 54 header bytes and 256 entries of 4 bytes make 1078.
  EXPECT_EQ(Le32(bytes, 10), 1078u);
  EXPECT_EQ(bytes.size(), 1078u + 7u * 16u);  // rows of 13 bytes padded to 16
  BMPMan b;
  ASSERT_TRUE(b.LoadBitmapFile(Write("P8.BMP", bytes)));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(b.BitmapHandle->RgbAt(x, y), pic.RgbAt(x, y));
  // 1 and 4 bits per pixel round-trip through their tables too.
  for (int bpp : {1, 4}) {
    const std::vector<uint32_t> few = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    // Nine pixels take two bytes at 1 bit and five at 4 bits, so in both layouts the last pixel
    // sits in a partly used byte.
    wl::Canvas c(9, 3);
    for (int x = 0; x < 9; ++x)
      c.SetPixel(x, 1, few[static_cast<std::size_t>(x % (bpp == 1 ? 2 : 4))]);
    ASSERT_TRUE(
        b.LoadBitmapFile(Write("P" + std::to_string(bpp) + ".BMP", EncodeBmp(c, bpp, few))));
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.BitmapHandle->RgbAt(x, 1), c.RgbAt(x, 1)) << bpp;
  }
}

TEST_F(BitmapTest, EveryBadHeaderKeepsThePreviousBitmap) {
  const std::string good = EncodeBmp(Picture(20, 10), 24, {});
  struct Case {
    const char* what;
    std::size_t at;  // 0: no change there
    uint32_t value;
    // Limits the change to the two bytes at offset 28, leaving the field at offset 30 alone.
    bool bpp16 = false;
    std::size_t cut = 0;  // bytes taken off the end
  } cases[] = {
      {"header size 12", 14, 12},
      {"header size 124", 14, 124},
      {"16 bits per pixel", 28, 16, true},
      {"32 bits per pixel", 28, 32, true},
      {"zero height", 22, 0},
      {"negative height", 22, static_cast<uint32_t>(-10)},
      {"zero width", 18, 0},
      {"width over 8192", 18, 8193},
      {"a huge width", 18, 0x7FFFFFFF},
      {"compressed", 30, 1},
      {"truncated", 0, 0, false, 1},
      {"header only", 0, 0, false, good.size() - 54},
      {"shorter than a header", 0, 0, false, good.size() - 20},
  };
  BMPMan b;
  ASSERT_TRUE(b.LoadBitmapFile(Write("GOOD.BMP", good)));
  // A copy, so the comparison below still holds the first picture's pixels if a refused load
  // should touch the live bitmap.
  const wl::Canvas before = *b.BitmapHandle;
  for (const Case& c : cases) {
    std::string bytes = good;
    if (c.bpp16) {
      bytes[c.at] = static_cast<char>(c.value);
      bytes[c.at + 1] = 0;
    } else if (c.at) {
      Set32(bytes, c.at, c.value);
    }
    // The good file has 54 + 10 * 60 = 654 bytes. The cuts leave 653, 54 and 20.
    bytes.resize(bytes.size() - c.cut);
    EXPECT_FALSE(b.LoadBitmapFile(Write("BAD.BMP", bytes))) << c.what;
    ASSERT_TRUE(b.BitmapHandle) << c.what;
    EXPECT_EQ(b.PixelWidth, 20) << c.what;
    EXPECT_EQ(b.PixelHeight, 10) << c.what;
    EXPECT_EQ(b.BitmapHandle->RgbAt(3, 4), before.RgbAt(3, 4)) << c.what;
  }
  EXPECT_FALSE(b.LoadBitmapFile((dir_ / "MISSING.BMP").string()));
  EXPECT_FALSE(b.LoadBitmapFile(dir_.string()));  // a directory
  EXPECT_TRUE(b.BitmapHandle);
  // FileName follows the last path tried, even though that load failed and the bitmap stayed.
  EXPECT_EQ(b.FileName, dir_.string());
  // A picture wider than the old 16-bit row limit (2729 pixels at 24 bits) now loads.
  EXPECT_TRUE(b.LoadBitmapFile(Write("WIDE.BMP", EncodeBmp(wl::Canvas(3000, 2), 24, {}))));
  EXPECT_EQ(b.PixelWidth, 3000);
  b.Done();
  EXPECT_FALSE(b.BitmapHandle);
  wl::Canvas dc(4, 4, 0xABCDEF);
  b.Paint(dc, 0, 0);  // nothing to paint
  EXPECT_EQ(dc.RgbAt(0, 0), 0xABCDEFu);
}

TEST(Dither, EveryPixelBecomesAPaletteColour) {
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF};
  wl::Canvas c(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      c.SetPixel(x, y, static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16));
  DitherToPalette(c, palette);
  int reds = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint32_t p = c.RgbAt(x, y);
      EXPECT_NE(std::find(palette.begin(), palette.end(), p), palette.end());
      // Adds 1 for pure red. Without this count, a result that is black all over would pass the
      // palette check.
      reds += p == 0xFF0000;
    }
  }
  EXPECT_GT(reds, 0);
}

}  // namespace
}  // namespace tess::display
