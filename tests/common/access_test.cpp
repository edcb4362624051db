// The access test and the menu entry reader: the one rule the host's gate, the client's menu
// filter and the system tree share.
#include "common/access.h"

#include <gtest/gtest.h>

#include "common/menu_entries.h"

namespace tess {
namespace {

TEST(AccessTest, AccCheckAsOneTable) {
  struct Case {
    uint16_t level;
    const char* tags;
    int32_t need;
    const char* need_tags;
    bool want;
  } cases[] = {
      {0, "", 0, "", true},          // open to everyone
      {0, "", 1, "", false},         // level 1 at level 0
      {0, "", -1, "", true},         // a negative level always passes
      {0, "", -40000, "", true},     //
      {5, "", 5, "", true},          // level 5 passes level 5
      {5, "", 6, "", false},         //
      {0, "", 0, "A", false},        // any required tag fails without tags
      {0, "ABC", 0, "BA", true},     // every required letter held
      {0, "ABC", 0, "BD", false},    //
      {0, "A", 0, "a", true},        // letter case does not count
      {0, " abc ", 0, " C ", true},  // trimmed
      {0, "A", 0, "  ", true},       // blanks require nothing
      {65535, "", 40000, "", true},  // the caller's word is unsigned
      {100, "", 40000, "", false},   // 40000 is no negative level
      {255, "AB", 100, "B", true},   //
      {10, "A", 50, "", false},      //
      {10, "A", 0, "B", false},      //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.level << " " << c.tags << " vs " << c.need << " " << c.need_tags);
    EXPECT_EQ(AccCheck(c.need, c.need_tags, AccessPair{c.level, c.tags}), c.want);
  }
}

TEST(AccessTest, RequiredLevelsAreRead32Bit) {
  EXPECT_EQ(RequiredLevel("40000"), 40000);
  EXPECT_EQ(RequiredLevel(" -5 "), -5);
  EXPECT_EQ(RequiredLevel(""), 0);
  EXPECT_EQ(RequiredLevel("abc"), 0);
  EXPECT_EQ(RequiredLevel("99999999999"), 2147483647);
  EXPECT_EQ(RequiredLevel("-99999999999"), -2147483647 - 1);
}

TEST(MenuEntriesTest, EntriesFollowTheDataLineAndSkipComments) {
  const auto entries = MenuEntries(
      "[WINDOW]\r\nFUNC=(MSGLIST) DATA=(11111111)\r\n[DATA]\r\n; FUNC=(BULLETIN) DATA=(X)\r\n"
      "\r\nXY=(1,2) DISP=(Mail) ID=(M) FUNC=(msglist) DATA=( 6c00172e ) ACC=(50) TAGS=(B)\n"
      "FUNC=(EXT_DLL) DATA=(GAME) EXTRA=(fast) ACC=(40000)\rFUNC=(TEMPLATE) DATA=(FORM)");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].func, "MSGLIST");
  EXPECT_EQ(TargetKey(entries[0].target), "6C00172E");
  EXPECT_EQ(entries[0].level, 50);
  EXPECT_EQ(entries[0].tags, "B");
  EXPECT_EQ(entries[0].disp, "Mail");
  EXPECT_EQ(entries[0].id, "M");
  EXPECT_EQ(entries[1].level, 40000);
  EXPECT_EQ(entries[1].extra, "fast");
  EXPECT_EQ(entries[2].func, "TEMPLATE");
  EXPECT_EQ(entries[2].level, 0);
  EXPECT_TRUE(IsLevelText("-3"));
  EXPECT_FALSE(IsLevelText("ten"));
  EXPECT_FALSE(IsLevelText(""));
}

}  // namespace
}  // namespace tess
