// The golden comparison itself: a matching image passes, and a changed pixel fails, names the
// pixel and leaves actual.png and diff.png behind.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

namespace {

// The channels stay within a byte: x * 4 ends at 63 * 4 = 252 and y * 5 at 47 * 5 = 235. Blue
// flips with the parity of x ^ y, so pixels side by side differ and a shifted image can't pass as
// the same.
QImage Pattern() {
  QImage image(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) & 1 ? 255 : 0));
    }
  }
  return image;
}

TEST(Golden, TheSamePixelsPass) {
  EXPECT_TRUE(tess::testing::MatchesGolden(Pattern(), TL_GOLDEN_DIR "/golden_pattern.png"));
}

TEST(Golden, OneChangedPixelFailsAndLeavesThePictures) {
  if (const char* u = std::getenv("UPDATE_GOLDENS"); u && std::string(u) == "1") GTEST_SKIP();
  QImage changed = Pattern();
  // The pattern holds (68, 45, 0) here: 17 * 4, 9 * 5, and 17 ^ 9 = 24 is even. All three channels
  // therefore change, yet it counts as one pixel.
  changed.setPixel(17, 9, qRgb(1, 2, 3));
  const auto result = tess::testing::MatchesGolden(changed, TL_GOLDEN_DIR "/golden_pattern.png");
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("1 pixels differ, the first at (17,9)"),
            std::string::npos)
      << result.message();
  const std::filesystem::path out = std::filesystem::path(std::getenv("TL_TEST_OUTPUT")) /
                                    "Golden.OneChangedPixelFailsAndLeavesThePictures" /
                                    "golden_pattern";
  const QImage diff(QString::fromStdString((out / "diff.png").string()));
  ASSERT_FALSE(diff.isNull());
  EXPECT_EQ(diff.pixel(17, 9), qRgb(255, 0, 0));
  // An unchanged neighbour must not be marked, or a diff painted red all over would pass.
  EXPECT_NE(diff.pixel(16, 9), qRgb(255, 0, 0));
  EXPECT_EQ(QImage(QString::fromStdString((out / "actual.png").string())).pixel(17, 9),
            qRgb(1, 2, 3));
}

}  // namespace
