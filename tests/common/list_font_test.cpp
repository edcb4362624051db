// The list font's widths: a few measured advances pinned (a regenerated table that moved them
// would change every cut), bytes read unsigned, and the two-bytes-at-a-time cut.
#include "common/list_font.h"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(ListFontTest, WidthsAreTheMeasuredAdvancesIndexedByUnsignedByte) {
  struct Case {
    std::string_view text;
    int32_t px;
  };
  for (const Case c : {Case{"", 0}, Case{"i", 4}, Case{"W", 15}, Case{"m", 13}, Case{" ", 4},
                       Case{"Hello", 9 + 9 + 4 + 4 + 12}, Case{"\xE9", 9}, Case{"\xFF", 8}}) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ListFontWidth(c.text), c.px);
  }
}

TEST(ListFontTest, ACutDropsTwoBytesAtATimeUntilTheTextFits) {
  EXPECT_EQ(CutToListWidth("WWWWWWWWWW", 60), "WWWW");  // 10 -> 8 -> 6 -> 4 (60 px)
  EXPECT_EQ(CutToListWidth("WWW", 1), "W");
  EXPECT_EQ(CutToListWidth("WW", 1), "WW");  // never below two bytes
  EXPECT_EQ(CutToListWidth("short", 125), "short");
}

}  // namespace
}  // namespace tess
