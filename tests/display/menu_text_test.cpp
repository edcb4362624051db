// Menu texts into the neutral menu tree: the eight-line example, the key column, the quirks the
// texts' authors live with, nesting, a pop-up without END and a missing file.
#include "display/menu_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fakes.h"

namespace tess::display {
namespace {

wl::MenuTree Build(std::string_view text) {
  wl::MenuTree t;
  MenuFromText(t, text);
  return t;
}

wl::MenuItem Popup(std::string text) {
  wl::MenuItem p;
  p.text = std::move(text);
  return p;
}

TEST(MenuText, EightLineExampleGivesFileAndAGreyHelpLast) {
  const wl::MenuTree t = Build(
      "POPUP \"&Help\" HELP\r\nMENUITEM \"&About\", 900, GRAYED\r\nEND\r\n"
      "POPUP \"&File\"\r\nMENUITEM \"&Open\", 102\r\nMENUITEM SEPARATOR\r\n"
      "MENUITEM \"E&xit\", 124\r\nEND\r\n");
  ASSERT_EQ(t.items.size(), 2u);
  const wl::MenuItem& file = t.items[0];
  EXPECT_EQ(file.text, "&File");
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[0].text, "&Open");
  EXPECT_EQ(file.items[0].id, 102);
  EXPECT_TRUE(file.items[0].enabled);
  EXPECT_TRUE(file.items[1].separator);
  EXPECT_EQ(file.items[2].id, 124);
  const wl::MenuItem& help = t.items[1];  // written first, placed last
  EXPECT_EQ(help.text, "&Help");
  ASSERT_EQ(help.items.size(), 1u);
  EXPECT_EQ(help.items[0].id, 900);
  EXPECT_FALSE(help.items[0].enabled);
}

TEST(MenuText, CaptionEscapesAndQuirksAreKept) {
  struct Case {
    const char* line;
    const char* text;
    uint16_t id;
    bool enabled;
  } cases[] = {
      {"MENUITEM \"Save\\tF2\", 5", "Save\tF2", 5, true},
      {"MENUITEM \"Go\\aR\", 6", "Go\tR", 6, true},
      {"MENUITEM \"A\\tB\\tC\", 7", "A\tB\\tC", 7, true},    // only the first is replaced
      {"MENUITEM \"Save, all\", 8", "Save, all", 0, false},  // the comma moves the number
      {"MENUITEM \"Open\" , 9 ,  ", "Open", 9, true},        // a blank third field
      {"MENUITEM \"Half, 10", "Half, 10", 10, true},         // one quote: to the line's end
  };
  for (const Case& c : cases) {
    const wl::MenuTree t = Build(std::string("POPUP \"P\"\r\n") + c.line + "\r\nEND\r\n");
    ASSERT_EQ(t.items.size(), 1u) << c.line;
    ASSERT_EQ(t.items[0].items.size(), 1u) << c.line;
    const wl::MenuItem& m = t.items[0].items[0];
    EXPECT_EQ(m.text, c.text) << c.line;
    EXPECT_EQ(m.id, c.id) << c.line;
    EXPECT_EQ(m.enabled, c.enabled) << c.line;
  }
  // A caption holding END ends its pop-up; the items after it are outside and ignored.
  wl::MenuTree t = Build("POPUP \"P\"\r\nMENUITEM \"SEND\", 1\r\nMENUITEM \"B\", 2\r\nEND\r\n");
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_TRUE(t.items[0].items.empty());
  // A MENUITEM without a quote adds nothing; a line outside pop-ups is a comment.
  t = Build("MENUITEM \"X\", 1\r\nPOPUP \"P\"\r\nMENUITEM 3\r\nEND\r\n");
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_TRUE(t.items[0].items.empty());
}

TEST(MenuText, NestingAndAPopupWithoutEnd) {
  wl::MenuTree t = Build(
      "POPUP \"A\"\r\nPOPUP \"Sub\"\r\nMENUITEM \"In\", 1\r\nEND\r\nMENUITEM \"Out\", 2\r\n"
      "END\r\nPOPUP \"B\"\r\nMENUITEM \"Rest\", 3\r\nPOPUP \"Not a bar entry\"\r\n");
  ASSERT_EQ(t.items.size(), 2u);
  ASSERT_EQ(t.items[0].items.size(), 2u);
  EXPECT_EQ(t.items[0].items[0].text, "Sub");
  ASSERT_EQ(t.items[0].items[0].items.size(), 1u);
  EXPECT_EQ(t.items[0].items[0].items[0].id, 1);
  EXPECT_EQ(t.items[0].items[1].id, 2);
  // B has no END: it takes the rest, so the last POPUP is its sub-menu.
  ASSERT_EQ(t.items[1].items.size(), 2u);
  EXPECT_EQ(t.items[1].items[1].text, "Not a bar entry");
  // Hostile nesting ends without exhausting the stack.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "POPUP\r";
  t = Build(deep);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_TRUE(t.items[0].text.empty());
}

TEST(MenuText, ClearRemovesTheFirst26AndAMissingFileAddsNothing) {
  test::ConsoleCapture console;
  RamFileTable ram(console);
  wl::MenuTree t;
  for (int i = 0; i < 30; ++i) t.items.push_back(Popup("E" + std::to_string(i)));
  MenuFromFile(t, ram, "/nonexistent/menu.dat");
  ASSERT_EQ(t.items.size(), 4u);
  EXPECT_EQ(t.items[0].text, "E26");
  EXPECT_EQ(ram.OpenCount(), 0u);

  const auto dir = std::filesystem::temp_directory_path() / "tl_menu_text_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "DESMENU.DAT").string();
  std::ofstream(path, std::ios::binary) << "POPUP \"&Edit\"\r\nMENUITEM \"&Copy\", 7\r\nEND\r\n";
  MenuFromFile(t, ram, path);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].items[0].id, 7);
  EXPECT_EQ(ram.OpenCount(), 0u);  // closed afterwards
  // Only the first 32000 bytes are read: a pop-up past them is not there.
  std::ofstream(path, std::ios::binary) << "POPUP \"A\"\r\nEND\r\n"
                                        << std::string(32000, ';') << "\r\nPOPUP \"B\"\r\nEND\r\n";
  MenuFromFile(t, ram, path);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].text, "A");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::display
