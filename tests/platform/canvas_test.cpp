// The canvas's pixel rules, asserted exactly: which pixels each primitive writes.
#include "platform/wl/canvas.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace tess::wl {
namespace {

// Three distinct colours, so a pixel's value tells whether the background, the outline or the fill
// is there.
constexpr uint32_t kWhite = 0xFFFFFF, kInk = 0x123456, kFill = 0xABCDEF;

using Points = std::set<std::pair<int, int>>;

// The pixels of c holding rgb.
Points Where(const Canvas& c, uint32_t rgb) {
  // Scans in surface coordinates, whatever origin or clip c has; the clip test below relies on
  // that.
  Points p;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.RgbAt(x, y) == rgb) p.insert({x, y});
  return p;
}

TEST(Canvas, ALineLeavesItsEndPointOut) {
  // The start pixel is written and the end pixel is not, so direction matters: x 2 to 6 writes
  // 2..5, but 6 to 2 writes 6..3. Equal ends write nothing.
  struct Case {
    int x1, y1, x2, y2;
    Points want;
  } cases[] = {
      {2, 3, 6, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {6, 3, 2, 3, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
      {4, 1, 4, 4, {{4, 1}, {4, 2}, {4, 3}}},
      {1, 1, 4, 4, {{1, 1}, {2, 2}, {3, 3}}},
      {5, 5, 5, 5, {}},
  };
  for (const Case& c : cases) {
    Canvas canvas(10, 10, kWhite);
    canvas.Line(c.x1, c.y1, c.x2, c.y2, kInk);
    EXPECT_EQ(Where(canvas, kInk), c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST(Canvas, ABoxDrawsEveryCornerAndAFillCoversBothCornersInclusive) {
  Canvas c(12, 12, kWhite);
  c.Box(2, 3, 6, 8, kInk, kFill);
  Points outline, inside;
  // Both corners count, so the box is 5 by 6: 18 border pixels go to outline and the other 12 to
  // inside.
  for (int y = 3; y <= 8; ++y)
    for (int x = 2; x <= 6; ++x)
      (x == 2 || x == 6 || y == 3 || y == 8 ? outline : inside).insert({x, y});
  EXPECT_EQ(Where(c, kInk), outline);
  EXPECT_EQ(Where(c, kFill), inside);

  Canvas f(12, 12, kWhite);
  f.Box(6, 8, 2, 3, std::nullopt, kFill);  // swapped corners, no outline
  // Without an outline the fill takes the border too, so all 30 pixels are expected. merge empties
  // outline, so it has to come after the first box's checks.
  inside.merge(outline);
  EXPECT_EQ(Where(f, kFill), inside);
}

TEST(Canvas, AnEllipseLiesInItsBoxIsSymmetricAndTouchesEachSide) {
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 2}, {5, 3}, {8, 8}, {13, 7}, {30, 11}, {4, 19}}) {
    Canvas c(40, 40, kWhite);
    const int x1 = 3, y1 = 4, x2 = x1 + w - 1, y2 = y1 + h - 1;
    c.Ellipse(x1, y1, x2, y2, kInk, kFill);
    Points all = Where(c, kInk);
    all.merge(Where(c, kFill));
    // Starting values beyond the 40 by 40 surface make an ellipse that drew nothing fail the four
    // side checks.
    int minx = 99, maxx = -1, miny = 99, maxy = -1;
    for (auto [x, y] : all) {
      minx = std::min(minx, x), maxx = std::max(maxx, x);
      miny = std::min(miny, y), maxy = std::max(maxy, y);
      // Reflects x about the box's middle: for width 5 the box spans 3..7, and column 4 needs
      // column 6.
      EXPECT_TRUE(all.count({x1 + x2 - x, y})) << w << "x" << h << " mirror of " << x;
      EXPECT_TRUE(all.count({x, y1 + y2 - y})) << w << "x" << h << " mirror of " << y;
    }
    EXPECT_EQ(minx, x1) << w << "x" << h;
    EXPECT_EQ(maxx, x2) << w << "x" << h;
    EXPECT_EQ(miny, y1) << w << "x" << h;
    EXPECT_EQ(maxy, y2) << w << "x" << h;
  }
}

TEST(Canvas, UnderTheInvertOpEveryPrimitiveTouchesEachPixelOnce) {
  Canvas pattern(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pattern.SetPixel(x, y, static_cast<uint32_t>(x * 977 + y * 131));
  // The copy is taken before the raster op is set, so pattern keeps the plain pixels to compare
  // with.
  Canvas c = pattern;
  c.SetRasterOp(RasterOp::kInvert);
  auto draw = [&] {
    c.Line(1, 1, 40, 30, kInk);
    c.Line(50, 2, 3, 45, kInk);
    c.Box(5, 5, 30, 20, kInk, kFill);
    c.Box(10, 25, 10, 25, kInk, std::nullopt);
    c.Ellipse(20, 10, 60, 40, kInk, kFill);
    c.Ellipse(2, 30, 9, 33, kInk, std::nullopt);
    c.RoundBox(33, 3, 60, 20, 6, kInk, kFill);
    c.SetPixel(63, 47, kInk);
  };
  draw();
  // Without this check, primitives that drew nothing would pass the final comparison.
  bool changed = false;
  for (int y = 0; y < 48 && !changed; ++y)
    for (int x = 0; x < 64; ++x) changed = changed || c.At(x, y) != pattern.At(x, y);
  EXPECT_TRUE(changed);
  // Inverting is its own inverse, so repeating the same drawing must bring the pattern back.
  draw();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(c.At(x, y), pattern.At(x, y)) << x << "," << y;
}

TEST(Canvas, ClipAndOriginDecideWhatIsWritten) {
  Canvas c(20, 20, kWhite);
  c.SetOrigin(5, 5);
  // The clip is in surface coordinates and leaves out its right and bottom edges, so pixels 6..9
  // stay writable.
  c.SetClip({6, 6, 10, 10});
  // The origin shifts this to 0..5, just short of the clip. The next one becomes 5..6 and touches
  // it at (6, 6), because the far corner counts.
  EXPECT_FALSE(c.RectVisible(-5, -5, 0, 0));
  EXPECT_TRUE(c.RectVisible(0, 0, 1, 1));
  // Shifted, this covers the whole surface, so only the clip limits what is written.
  c.Box(-5, -5, 30, 30, std::nullopt, kFill);
  Points want;
  for (int y = 6; y < 10; ++y)
    for (int x = 6; x < 10; ++x) want.insert({x, y});
  EXPECT_EQ(Where(c, kFill), want);
}

TEST(Canvas, ABlitWithinOneSurfaceMayOverlap) {
  Canvas c(8, 8, kWhite);
  // Each pixel gets its own value, 0 to 63, so one copied from the wrong place shows.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) c.SetPixel(x, y, static_cast<uint32_t>(y * 8 + x));
  const Canvas before = c;
  // Rows 2..5 are both source and target. Copying from the top down would overwrite row 2 before
  // it is read for row 4.
  c.Blit(c, 0, 0, 8, 6, 0, 2);  // everything two rows down
  for (int y = 2; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, y), before.At(x, y - 2)) << x << "," << y;
  // Moving up needs the opposite row order from the case above.
  Canvas d = before;
  d.Blit(d, 0, 2, 8, 6, 0, 0);  // two rows up
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d.At(x, y), before.At(x, y + 2));
  Canvas e = before;
  // Here the overlap lies within each row, so the order of pixels matters, not the order of rows.
  e.Blit(e, 0, 0, 6, 8, 2, 0);  // two columns right
  for (int y = 0; y < 8; ++y)
    for (int x = 2; x < 8; ++x) EXPECT_EQ(e.At(x, y), before.At(x - 2, y));
}

TEST(Canvas, AMaskedBlitCopiesOnlyTheMaskedPixels) {
  Canvas icon(32, 32, kInk);
  IconMask mask{};
  // Each word is a row, with its lowest bit at the left. The blit adds (4, 4), so (1, 5) lands on
  // (5, 9).
  mask[0] = 1u;         // (0, 0)
  mask[31] = 1u << 31;  // (31, 31)
  mask[5] = 0b1010u;    // (1, 5) and (3, 5)
  Canvas c(40, 40, kWhite);
  c.MaskedBlit(icon, mask, 4, 4);
  EXPECT_EQ(Where(c, kInk), (Points{{4, 4}, {35, 35}, {5, 9}, {7, 9}}));
}

}  // namespace
}  // namespace tess::wl
