// The page model: where characters and boxes land, and where a page ends.
#include "scripts/print/page_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::scripts {
namespace {

constexpr double kEps = 1e-9;

TEST(PageModel, PlacesEachCharacterByItsPosition) {
  struct Case {
    std::vector<std::string> lines;
    std::size_t glyph;  // which painted glyph of the first page
    char ch;
    double x, top;
  };
  const Case cases[] = {
      {{"A"}, 0, 'A', 15.8, 0},             // position 1: 5 + 1 * 10.8
      {{" Hello"}, 0, 'H', 26.6, 0},        // the leading blank paints nothing but takes its cell
      {{" Hello"}, 4, 'o', 69.8, 0},        // position 6
      {{"x", "", "yz"}, 2, 'z', 26.6, 40},  // the third line's top, an empty line between
      {{std::string(79, ' ') + "Q"}, 0, 'Q', 869, 0},  // no cut at the page's right edge
  };
  for (const Case& c : cases) {
    const PageModel m = LayOutPages(c.lines);
    ASSERT_EQ(m.pages.size(), 1u);
    ASSERT_LT(c.glyph, m.pages[0].glyphs.size()) << c.lines[0];
    const Glyph& g = m.pages[0].glyphs[c.glyph];
    EXPECT_EQ(g.ch, c.ch) << c.lines[0];
    EXPECT_NEAR(g.x, c.x, kEps) << c.lines[0];
    EXPECT_NEAR(g.top, c.top, kEps) << c.lines[0];
  }
}

TEST(PageModel, BlanksAndControlsPaintNothing) {
  const PageModel m = LayOutPages({" a\tb\x7F c "});
  ASSERT_EQ(m.pages[0].glyphs.size(), 3u);
  EXPECT_NEAR(m.pages[0].glyphs[1].x, GlyphX(4), kEps);
  EXPECT_NEAR(m.pages[0].glyphs[2].x, GlyphX(7), kEps);
}

TEST(PageModel, MarkersDrawRoundedBoxesAndPrintAsBlanks) {
  // Line 2 (top 20): "\x01" at position 3, "\x02" at position 10.
  const PageModel m = LayOutPages({"first", "ab\x01 VISA \x02z"});
  const Page& p = m.pages[0];
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_NEAR(p.boxes[0].left, GlyphX(3), kEps);
  EXPECT_NEAR(p.boxes[0].right, GlyphX(10), kEps);
  EXPECT_NEAR(p.boxes[0].top, 21, kEps);
  EXPECT_NEAR(p.boxes[0].bottom, 40, kEps);
  std::string painted;
  for (const Glyph& g : p.glyphs) {
    if (g.top == 20) painted += g.ch;
  }
  EXPECT_EQ(painted, "abVISAz");  // the markers themselves paint nothing
}

TEST(PageModel, UnpairedMarkersOpenNoBox) {
  struct Case {
    std::string line;
    std::size_t boxes;
  };
  const Case cases[] = {
      {"\x01 open only", 0},
      {"\x02 close first \x01", 0},
      {"\x01\x01 x \x02 \x02", 1},  // the first opener and the next closer
      {"\x01"
       "a\x02 \x01"
       "b\x02",
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayOutPages({c.line}).pages[0].boxes.size(), c.boxes) << c.line;
  }
  const Box b = LayOutPages({"\x01\x01 x \x02 \x02"}).pages[0].boxes.at(0);
  EXPECT_NEAR(b.left, GlyphX(1), kEps);
  EXPECT_NEAR(b.right, GlyphX(6), kEps);
}

TEST(PageModel, FiftySixthLineStartsANewPageAtTheTop) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 111; ++i) lines.push_back("L" + std::to_string(i));
  const PageModel m = LayOutPages(lines);
  ASSERT_EQ(m.pages.size(), 3u);
  // Each line paints "L" first: its top tells where it went.
  auto tops = [](const Page& p) {
    std::vector<double> out;
    for (const Glyph& g : p.glyphs) {
      if (g.ch == 'L') out.push_back(g.top);
    }
    return out;
  };
  const auto first = tops(m.pages[0]);
  ASSERT_EQ(first.size(), 55u);
  EXPECT_NEAR(first.back(), 1080, kEps);  // the last line fits: 1080 + 20 = 1100
  const auto second = tops(m.pages[1]);
  ASSERT_EQ(second.size(), 55u);
  EXPECT_NEAR(second.front(), 0, kEps);
  EXPECT_EQ(m.pages[1].glyphs[1].ch, '5');
  EXPECT_EQ(m.pages[1].glyphs[2].ch, '6');
  EXPECT_EQ(tops(m.pages[2]).size(), 1u);  // line 111
  // A box on the first line of a later page is measured from that page's top.
  lines.assign(56, "x");
  lines.back() = "\x01 box \x02";
  const PageModel boxed = LayOutPages(lines);
  ASSERT_EQ(boxed.pages.size(), 2u);
  ASSERT_EQ(boxed.pages[1].boxes.size(), 1u);
  EXPECT_NEAR(boxed.pages[1].boxes[0].top, 1, kEps);
}

TEST(PageModel, EmptyJobIsOneBlankPage) {
  const PageModel m = LayOutPages({});
  ASSERT_EQ(m.pages.size(), 1u);
  EXPECT_TRUE(m.pages[0].glyphs.empty());
}

}  // namespace
}  // namespace tess::scripts
