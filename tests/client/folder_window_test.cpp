// The client's folder and tree windows, and the folder steps' words.
#include "client/folder_window.h"

#include <gtest/gtest.h>

#include "client/script.h"

namespace tess {
namespace {

// Checks the client's models of a folder window and a tree window, and the script steps that act
// on them. Both windows are filled from lines of KEY=(value) tokens, changed by id and then turned
// back into text, which is what the tests compare. The script test covers parsing alone: each line
// becomes a step with its arguments, number, text and seconds, and nothing is carried out.
TEST(FolderWindowTest, DescriptionEntriesAndLayout) {
  FolderWindow f;
  ASSERT_TRUE(
      f.Describe("[WINDOW]\r\nTITLE=Desk Top\r\nSIZE=40,40,360,200\r\n[DATA]\r\n"
                 "XY=(20,20) DISP=(Community) ID=(COMMUNITY) ICON=(C6ABB230)\r\n"
                 "XY=(110,20) DISP=(Library) ID=(LIBRARY) ICON=(C6ABB230)\r\n"
                 "XY=(5,5) DISP=(Cut sh\r\n"));
  EXPECT_EQ(f.title, "Desk Top");
  EXPECT_EQ(f.size, "40,40,360,200");
  ASSERT_EQ(f.icons.size(), 2u);
  // The cut line is counted but does not make Describe fail, so the two whole entries stay usable.
  EXPECT_EQ(f.broken, 1) << "a line cut short is no whole entry";
  ASSERT_NE(f.Find("library"), nullptr);
  EXPECT_EQ(f.Find("library")->x, 110);

  // Spaces around the entry and tokens beyond the basic four are accepted, but an entry without an
  // ID is refused.
  EXPECT_TRUE(f.AddEntry(" XY=(1,2) DISP=(New) ID=(NEW) ICON=(X) FUNC=(FOLDER) DAT1=(N) "));
  EXPECT_FALSE(f.AddEntry("XY=(1,2) DISP=(No id)"));
  EXPECT_TRUE(f.Remove("community"));
  EXPECT_FALSE(f.Remove("community"));
  // Entries keep the order in which they were added. The removed one and the refused one leave no
  // trace.
  EXPECT_EQ(f.Layout(), "SIZE=40,40,360,200\r\nID=(LIBRARY) XY=(110,20)\r\nID=(NEW) XY=(1,2)\r\n");
  EXPECT_FALSE(FolderWindow{}.Describe("TITLE=No data line\r\n"));
}

TEST(TreeWindowTest, OutlineIconsAndPrintedForm) {
  TreeWindow t;
  t.window = "CELL0007";
  t.TakeOutline(
      "ID=(ROOT) DISP=(Desk Top) ICON=(DD6A871C) DEPTH=(1)\r\n"
      "ID=(LIBRARY) DISP=(Library) ICON=(C6ABB230) DEPTH=(2)\r\n"
      "ID=(SHOP) DISP=(Shop) ICON=(C6ABB230) DEPTH=(3)\r\n");
  ASSERT_EQ(t.branches.size(), 3u);
  EXPECT_EQ(t.outlines, 1);
  EXPECT_TRUE(t.ChangeIcon("library", "DD6A871C"));
  EXPECT_FALSE(t.ChangeIcon("NOPE", "DD6A871C"));
  // Each level of depth indents by two spaces, and the branches whose icon is DD6A871C are marked
  // open. Library gained its mark through ChangeIcon, which found it despite the lower case.
  EXPECT_EQ(t.Outline(),
            "system tree [CELL0007]\n"
            "  Desk Top (ROOT)  [open]\n"
            "    Library (LIBRARY)  [open]\n"
            "      Shop (SHOP)");
  EXPECT_EQ(t.Find("shop")->depth, 3);
}

TEST(FolderStepsTest, WordsTimesAndBadLines) {
  std::string error;
  const auto steps = ParseScript(
      "folder ROOT\n"
      "click \"Desk Top\" COMMUNITY\n"
      "icon - LIBRARY 200,40 5\n"
      "icon Library SHOP gone\n"
      "icon Library SHOP 3\n"
      "move \"Desk Top\" LIBRARY 200 40\n"
      "drag \"Desk Top\" SYSOP Community 100 80\n"
      "add Shop XY=(1,1) DISP=(A mug) ID=(MUG)\n"
      "remove Community SYSOP\n"
      "close Community\n"
      "tree 20\n"
      "branch SHOP 3 C6ABB230 4\n"
      "branch SHOP 3 5\n",
      &error);
  ASSERT_TRUE(steps) << error;
  const auto& s = *steps;
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s[1].args, (std::vector<std::string>{"Desk Top", "COMMUNITY"}));
  // A trailing plain number is taken as seconds, while "200,40" with its comma stays an argument.
  EXPECT_EQ(s[2].args, (std::vector<std::string>{"-", "LIBRARY", "200,40"}));
  EXPECT_DOUBLE_EQ(s[2].seconds, 5);
  EXPECT_EQ(s[3].args.back(), "gone");
  EXPECT_EQ(s[4].args.size(), 2u);
  EXPECT_DOUBLE_EQ(s[4].seconds, 3);
  EXPECT_EQ(s[7].text, "XY=(1,1) DISP=(A mug) ID=(MUG)");
  EXPECT_EQ(s[9].args, std::vector<std::string>{"Community"});
  EXPECT_DOUBLE_EQ(s[10].seconds, 20);
  EXPECT_EQ(s[11].number, 3);
  EXPECT_EQ(s[11].args[2], "C6ABB230");
  EXPECT_DOUBLE_EQ(s[11].seconds, 4);
  // The icon may be left out: the 3 is still the depth, and the 5 is read as seconds and not as an
  // icon.
  EXPECT_EQ(s[12].args.size(), 2u);
  EXPECT_DOUBLE_EQ(s[12].seconds, 5);

  // Each line lacks a required word, has one too many or puts a word where a number belongs.
  // Besides failing, the parser must give a reason.
  for (const char* bad :
       {"folder", "click Desk", "move W ID 1", "move W ID x 1", "drag W ID TO 1", "add W",
        "remove W", "branch SHOP", "branch SHOP deep", "icon W", "close A B", "tree now"}) {
    std::string why;
    EXPECT_FALSE(ParseScript(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace
}  // namespace tess
