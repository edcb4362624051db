// Pictures through Qt's readers into TEMPDRAW.BMP and back into a BMPMan: GIF, JPEG and PNG made
// here, the format taken from the content, the refusals (CMP, undecodable, too large, a format
// that is not ours) keeping the previous picture, the dithering at 8 bits, and one golden of a
// 24-bit picture painted at (X, Y).
#include "display/picture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/wl_qt/qt_image_codec.h"
#include "tests/support/golden.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;

// A GIF of `img` (at most 256 colours) without compression: every pixel a literal code of 9
// bits, with a clear code often enough that the code size never grows.
std::string Gif(const QImage& src) {
  // ThresholdDither takes the nearest palette entry for each pixel without spreading the error, so
  // flat areas stay flat, and the indexed format is what pixelIndex needs further down.
  const QImage img = src.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  std::string s = "GIF89a";
  auto u16 = [&](int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
  };
  u16(img.width());
  u16(img.height());
  s += static_cast<char>(0xF7);  // a global table of 256 entries
  s += '\0';
  s += '\0';
  QList<QRgb> table = img.colorTable();
  // The header promises 256 entries, so a shorter table is padded with zeros; otherwise a reader
  // would take the bytes that follow as colours.
  table.resize(256);
  for (QRgb c : table) {
    s += static_cast<char>(qRed(c));
    s += static_cast<char>(qGreen(c));
    s += static_cast<char>(qBlue(c));
  }
  s += ',';
  u16(0);
  u16(0);
  u16(img.width());
  u16(img.height());
  s += '\0';
  s += static_cast<char>(8);  // minimum code size
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  // Codes are packed from the low bit up. For 256 and then 5: 256 emits 00 and leaves one bit set,
  // then 5 << 1 | 1 = 11 emits 0B and leaves two bits. Fewer than 8 bits stay behind after a call,
  // so acc never holds more than 16.
  auto put = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += 9;
    while (bits >= 8) {
      data += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  int run = 0;
  put(256);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      put(img.pixelIndex(x, y));
      // After a clear, a decoder adds one table entry for each literal but the first, starting at
      // 258. 250 literals take it to 506, short of 512, where it would begin to read 10-bit codes.
      if (++run == 250) {
        put(256);
        run = 0;
      }
    }
  }
  put(257);
  // Up to 7 bits can still be waiting after the end code; they go out as a last byte padded with
  // zero bits.
  if (bits) data += static_cast<char>(acc & 0xFF);
  // Image data travels in sub-blocks whose length is a single byte, hence 255 bytes at most; the
  // zero length written after the loop ends the chain.
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    s += static_cast<char>(block.size());
    s += block;
  }
  s += '\0';
  s += ';';
  return s;
}

// A 100 by 50 picture with bands, a diagonal and a disc: no text, so no font takes part.
QImage Sample() {
  QImage img(100, 50, QImage::Format_RGB32);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) img.setPixel(x, y, qRgb(x * 255 / 99, y * 5, 255 - x * 2));
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 220, 0));
  p.drawEllipse(60, 10, 30, 30);
  p.setPen(QPen(Qt::black, 3));
  p.drawLine(5, 45, 45, 5);
  p.end();
  return img;
}

// Gives each test a directory named after it, emptied before and removed afterwards. The source
// pictures and TEMPDRAW.BMP share it, because the tests pass dir_ as the place to convert into.
class PictureTest : public ::testing::Test {
 protected:
  PictureTest() {
    dir_ = fs::temp_directory_path() /
           ("tl_picture_test_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~PictureTest() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the path is handed back.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  // The encoding follows `format`, not the extension in `name`, which lets a test store a PNG as
  // D.GIF or an XPM as X.PNG.
  std::string Save(const QImage& img, const std::string& name, const char* format) {
    EXPECT_TRUE(img.save(QString::fromStdString(Path(name)), format)) << name;
    return Path(name);
  }
  std::string TempDraw() const {
    std::ifstream in(Path(kTempDrawName), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Reads a little-endian number by going from its last byte to its first: 28 00 00 00 gives 0x28,
  // or 40. The index is not checked, so at + bytes must stay within s.
  static uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
  }

  wl::QtImageCodec codec_;
  fs::path dir_;
};

TEST_F(PictureTest, GifJpegAndPngBecomeA24BitTempDrawOfTheirSize) {
  const QImage sample = Sample();
  const std::string files[] = {WriteBytes("A.GIF", Gif(sample)), Save(sample, "B.JPG", "JPEG"),
                               Save(sample, "C.PNG", "PNG"), Save(sample, "E.TIF", "TIFF"),
                               // the content decides, not the name
                               Save(sample, "D.GIF", "PNG")};
  for (const std::string& f : files) {
    BMPMan b;
    std::string error;
    ASSERT_EQ(ConvertPicture(codec_, f, dir_.string(), 24, {}, b, &error), kPictureOk)
        << f << ": " << error;
    const std::string bmp = TempDraw();
    // In a BMP, offset 14 holds the info header's size, 18 the width, 22 the height and 28 the
    // bits per pixel.
    EXPECT_EQ(Le(bmp, 14, 4), 40u) << f;
    EXPECT_EQ(Le(bmp, 28, 2), 24u) << f;
    EXPECT_EQ(Le(bmp, 18, 4), 100u) << f;
    EXPECT_EQ(Le(bmp, 22, 4), 50u) << f;
    // The headers take 14 + 40 = 54 bytes. A row is 100 * 3 = 300 bytes, already a multiple of 4
    // and so unpadded, and 50 rows make 15000.
    EXPECT_EQ(bmp.size(), 54u + 15000u) << f;
    EXPECT_EQ(b.PixelWidth, 100) << f;
    EXPECT_EQ(b.PixelHeight, 50) << f;
    // Lossless formats keep the pixels; JPEG comes near.
    const QRgb want = sample.pixel(70, 25);
    // The point lies well inside the yellow disc, 5 pixels from its centre with a radius of 15, so
    // JPEG's blur at edges hardly reaches it.
    const uint32_t got = b.BitmapHandle->RgbAt(70, 25);
    EXPECT_NEAR(static_cast<int>(got >> 16 & 0xFF), qRed(want), 24) << f;
    EXPECT_NEAR(static_cast<int>(got & 0xFF), qBlue(want), 24) << f;
  }
}

TEST_F(PictureTest, RefusalsGiveAFailureAndKeepThePreviousPicture) {
  const QImage sample = Sample();
  BMPMan b;
  ASSERT_EQ(
      ConvertPicture(codec_, Save(sample, "OK.PNG", "PNG"), dir_.string(), 24, {}, b, nullptr),
      kPictureOk);
  // One pixel wider than the 8192 that the message must name.
  QImage wide(8193, 1, QImage::Format_RGB32);
  wide.fill(Qt::red);
  // REALLY_PNG.cmp holds a valid PNG, so this refusal goes by the name, in lower case too, while
  // X.PNG is refused for its XPM content.
  struct Case {
    std::string file;
    std::string error;  // a part of the message
  } cases[] = {
      {WriteBytes("PHOTO.CMP", "CMP\x01 whatever"), wl::kCmpRefused},
      {Save(sample, "REALLY_PNG.cmp", "PNG"), wl::kCmpRefused},
      {WriteBytes("JUNK.GIF", std::string(300, '\x5A')), "JUNK.GIF"},
      {WriteBytes("CUT.PNG", std::string("\x89PNG\r\n\x1a\n", 8) + "\0\0\0\rIHDR"), "CUT.PNG"},
      {Save(wide, "WIDE.PNG", "PNG"), "8192"},
      {Save(sample, "X.PNG", "XPM"), "not one this system reads"},
      {Path("MISSING.GIF"), "MISSING.GIF"},
  };
  for (const Case& c : cases) {
    std::string error;
    const int r = ConvertPicture(codec_, c.file, dir_.string(), 24, {}, b, &error);
    EXPECT_LT(r, 0) << c.file;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.file << ": " << error;
    // b is shared by all the cases and was filled from OK.PNG, so a refusal that cleared it would
    // show here.
    ASSERT_TRUE(b.BitmapHandle) << c.file;
    EXPECT_EQ(b.PixelWidth, 100) << c.file;
  }
  std::string error;
  EXPECT_EQ(codec_.Info(Path("PHOTO.CMP"), &error), std::nullopt);
  EXPECT_EQ(error, "CMP pictures cannot be read on this system.");
}

TEST_F(PictureTest, OnlyADisplayOf8BitsOrFewerIsDithered) {
  // Eight reds, eight greens and four blues fill the 256 entries; steps of 36 and 85 reach 252 and
  // 255.
  std::vector<uint32_t> palette;
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t g = 0; g < 8; ++g)
      for (uint32_t b = 0; b < 4; ++b) palette.push_back((r * 36) << 16 | (g * 36) << 8 | b * 85);
  BMPMan b;
  const std::string png = Save(Sample(), "S.PNG", "PNG");
  ASSERT_EQ(ConvertPicture(codec_, png, dir_.string(), 8, palette, b, nullptr), kPictureOk);
  const std::string bmp = TempDraw();
  EXPECT_EQ(Le(bmp, 28, 2), 8u);
  // Pixels start after the headers and the colour table: 14 + 40 + 256 * 4 = 1078.
  EXPECT_EQ(Le(bmp, 10, 4), 1078u);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_NE(std::find(palette.begin(), palette.end(), b.BitmapHandle->RgbAt(x, y)),
                palette.end());
  // At 16 and 24 bits the picture is written at 24 untouched.
  for (int depth : {16, 24}) {
    ASSERT_EQ(ConvertPicture(codec_, png, dir_.string(), depth, palette, b, nullptr), kPictureOk);
    EXPECT_EQ(Le(TempDraw(), 28, 2), 24u);
    // The sample at (3, 3) is 7,15,249, which the palette lacks, so dithering would change it. The
    // mask drops the alpha byte that QImage sets.
    EXPECT_EQ(b.BitmapHandle->RgbAt(3, 3), Sample().pixel(3, 3) & 0xFFFFFFu);
  }
}

TEST_F(PictureTest, A24BitPicturePaintedAtItsCornerMatchesTheGolden) {
  BMPMan b;
  ASSERT_EQ(
      ConvertPicture(codec_, Save(Sample(), "G.PNG", "PNG"), dir_.string(), 24, {}, b, nullptr),
      kPictureOk);
  // The canvas is larger than the picture on all sides, so the golden also fixes the position and
  // the untouched grey around it.
  wl::Canvas dc(160, 90, 0xC0C0C0);
  b.Paint(dc, 30, 20);
  // This QImage only wraps the canvas's memory, four bytes to a pixel, so dc must outlive it;
  // copy() below makes an image that owns its pixels.
  const QImage shot(reinterpret_cast<const uchar*>(dc.pixels()), dc.width(), dc.height(),
                    dc.width() * 4, QImage::Format_RGB32);
  EXPECT_TRUE(testing::MatchesGolden(shot.copy(), TL_GOLDEN_DIR "/picture_24.png"));
}

}  // namespace
}  // namespace tess::display
