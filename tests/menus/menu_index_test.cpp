// The menu index: aliases by trimmed, upper-cased name, the first match winning, and designs
// decompressed into one RAM file per name.
#include "menus/menu_index.h"

#include <gtest/gtest.h>

#include "common/lz_encode.h"
#include "common/text.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

constexpr std::string_view kLogonText = "LOGON FORM\r\nINPUT NAME\r\nINPUT PASS\r\n";
constexpr std::string_view kMainText = "MAIN MENU\r\nBUTTON 1\r\n";

class MenuIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compiled = dir.str() + "COMPILED/";
    dir.Write("COMPILED/MENUIDX.RES", "LOGON=1111AAAA\r\n  main =2222BBBB\r\n");
    dir.Write("COMPILED/1111AAAA.RES", LZ_Encode(kLogonText));
    dir.Write("COMPILED/2222BBBB.RES", LZ_Encode(kMainText));
  }
  std::string Alias(std::string_view name) { return FindMenuAlias(ram, compiled, name); }
  RamFileObj* Des(std::string_view name) { return DecompDes(ram, console, compiled, name); }

  test::TempDir dir;
  test::ConsoleCapture console;
  RamFileTable ram{console};
  std::string compiled;
};

TEST_F(MenuIndexTest, FindMenuAliasAndDecompDes) {
  EXPECT_EQ(Alias("logon"), "1111AAAA");
  EXPECT_EQ(Alias("MAIN"), "2222BBBB") << "the key is trimmed";
  EXPECT_EQ(Alias("NOPE"), "");

  RamFileObj* des = Des("Logon");
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(des->View(), kLogonText);
  EXPECT_EQ(des->Name(), "MENU.LOGON");
  // Asked again, the open copy is replaced, never doubled.
  RamFileObj* again = Des("LOGON");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ram.GetFileHandle("MENU.LOGON"), again);
  ram.RamCloseFile(again);
  EXPECT_EQ(ram.GetFileHandle("MENU.LOGON"), nullptr);

  // None: not in the index, compiled file missing or empty.
  EXPECT_EQ(Des("NOPE"), nullptr);
  dir.Write("COMPILED/2222BBBB.RES", "");
  EXPECT_EQ(Des("MAIN"), nullptr);
  EXPECT_EQ(ram.GetFileHandle("MENU.MAIN"), nullptr);
  EXPECT_EQ(ram.GetFileHandle("TEMP.DAT"), nullptr);
}

TEST_F(MenuIndexTest, LargeIndexStillResolvesItsLastLineAndFirstMatchWins) {
  std::string index;
  for (int i = 0; i < 400; ++i)
    index += "DESIGN" + std::to_string(i) + "=0000" + Word2Hex(static_cast<uint16_t>(i)) + "\r\n";
  index += "Big=1111AAAA\r\nBIG=2222BBBB\r\n";
  ASSERT_GT(index.size(), 6144u);
  dir.Write("COMPILED/MENUIDX.RES", index);
  OpenMenuIndex(ram, compiled);
  EXPECT_EQ(Alias("big"), "1111AAAA");
  RamFileObj* des = Des("BIG");
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(des->View(), kLogonText);

  // The end of a call closes every RAM file; the next look-up opens the index again.
  ram.RamCloseAll();
  EXPECT_EQ(Alias("DESIGN399"), "0000018F");
}

}  // namespace
}  // namespace tess
