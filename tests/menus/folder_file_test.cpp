// The folder-file module: the window description, entries read by key wherever they stand,
// plain folder names, and rewrites that keep every other line byte for byte and never create a
// folder that is not there.
#include "menus/folder_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/atomic_file.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

// Window lines, comments and blank lines in both sections, tokens in odd orders, LF-only and
// CR LF line ends mixed, an entry for operators only and one for tag B.
constexpr std::string_view kFolder =
    "[WINDOW]\r\n"
    "TITLE=Desk Top\r\n"
    "; the window's place\r\n"
    "SIZE=20,20,210,275\r\n"
    "[DATA]\r\n"
    "XY=(10,10) DISP=(Community) ID=(COMMUNITY) ICON=(FOLDER) FUNC=(FOLDER) DAT1=(COMMUNITY) \r\n"
    "\r\n"
    "; a comment between entries\n"
    "ID=(tree) FUNC=(SYS_TREE) ICON=(TREE) XY=(70,10) DISP=(Tree)\n"
    "   \r\n"
    "XY=(130,10) DISP=(Ops) ID=(SYSOP) ICON=(FOLDER) FUNC=(FOLDER) DAT1=(SYSOP) ACC=(255) \r\n"
    "XY=(190,10) DISP=(Beta) ID=(BETA) ICON=(X) FUNC=(BULLETIN) DAT1=(B.TXT) TAGS=(B) \r\n";

// A listed entry comes out as XY, DISP, ID and ICON in that order, whatever order its own line
// had, and FUNC, DAT1, ACC and TAGS are left out. The comment under [WINDOW] passes through, while
// the comment and blank lines among the entries do not.
TEST(FolderFile, ConvertResGivesTheExactDescriptionForEachCaller) {
  const std::string window =
      "[WINDOW]\r\nTITLE=Desk Top\r\n; the window's place\r\nSIZE=20,20,210,275\r\n[DATA]\r\n";
  const std::string community = "XY=(10,10) DISP=(Community) ID=(COMMUNITY) ICON=(FOLDER)\r\n";
  // In kFolder this entry starts with ID and ends in a bare LF; the description puts XY first and
  // ends the line with CR LF.
  const std::string tree = "XY=(70,10) DISP=(Tree) ID=(tree) ICON=(TREE)\r\n";
  // Level 10 falls short of ACC=(255), and the empty tag set lacks the B that BETA asks for, so
  // both of those entries disappear without a trace in the text.
  EXPECT_EQ(ConvertRes(kFolder, AccessPair{10, ""}), window + community + tree);
  EXPECT_EQ(ConvertRes(kFolder, AccessPair{255, "B"}),
            window + community + tree + "XY=(130,10) DISP=(Ops) ID=(SYSOP) ICON=(FOLDER)\r\n" +
                "XY=(190,10) DISP=(Beta) ID=(BETA) ICON=(X)\r\n");
  // No [DATA] line: every line is a window line, nothing is an entry.
  EXPECT_EQ(ConvertRes("[WINDOW]\nXY=(1,1) ID=(A)\n", {}), "[WINDOW]\r\nXY=(1,1) ID=(A)\r\n");
  EXPECT_EQ(ConvertRes("", {}), "");
}

// A value ends at the first ")" after its "(", and the search for the next key goes on behind that
// point. Text inside a value therefore cannot pass for a token: in "XY=(1,1 DAT1=(X) DAT1=(REAL)"
// the XY value is "1,1 DAT1=(X" and DAT1 is REAL.
TEST(FolderFile, TokensAreTakenByKeyAndAValueCannotPlantAnother) {
  struct Case {
    std::string_view line;
    // An empty expectation means the key must read as empty, either because the line lacks it or
    // because, as with XDAT1, only a longer key resembles it.
    std::string_view id, xy, dat1, disp;
  };
  const Case cases[] = {
      {"DAT1=(T) ID=(A) XY=(1,2)", "A", "1,2", "T", ""},
      // A value runs to its ")" only: the DISP text holds what looks like other tokens.
      {"DISP=(x ID=(EVIL) ID=(REAL) XY=(5,5) DAT1=(ok)", "REAL", "5,5", "ok", "x ID=(EVIL"},
      {"XY=(1,1 DAT1=(X) DAT1=(REAL) ID=(A)", "A", "1,1 DAT1=(X", "REAL", ""},
      // DAT1 is not the tail of another key; the first of each key counts.
      {"XDAT1=(no) DAT1=(yes) DAT1=(later) ID=(A) ID=(B)", "A", "", "yes", ""},
      {"ID=(A) DISP=(open to the end", "A", "", "", "open to the end"},
  };
  for (const Case& c : cases) {
    const FolderEntry e = ReadFolderEntry(c.line);
    EXPECT_EQ(e.id, c.id) << c.line;
    EXPECT_EQ(e.xy, c.xy) << c.line;
    EXPECT_EQ(e.dat1, c.dat1) << c.line;
    EXPECT_EQ(e.disp, c.disp) << c.line;
  }
}

// FolderPath gives "" both for a refused name and for a plain name with no file behind it. The
// files outside FOLDERS exist so that a name which did climb out would find something and fail the
// test.
TEST(FolderFile, HostileFolderNamesNameNoFile) {
  test::TempDir dir;
  dir.Write("FOLDERS/ROOT.FLD", kFolder);
  dir.Write("INDEX/X.FLD", kFolder);
  dir.Write("SECRET.FLD", kFolder);
  const std::string folders = dir.str() + "FOLDERS/";
  // The name with a NUL inside is built with an explicit length of 4; a plain literal would stop
  // at the NUL and test just "RO".
  const std::string_view hostile[] = {"",
                                      "..",
                                      "../SECRET",
                                      "..\\INDEX\\X",
                                      "/etc/passwd",
                                      "ROOT.FLD",
                                      "ROOT ",
                                      " ROOT",
                                      "RO OT",
                                      "C:ROOT",
                                      "ROOT\r",
                                      "ROOT/",
                                      "*",
                                      "ROO?",
                                      ".",
                                      "ROOT\\..",
                                      "%2e%2e",
                                      std::string_view("RO\0T", 4),
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};  // 26 characters
  for (std::string_view name : hostile) {
    // Checked apart from the path, since an empty path alone would not tell a refused name from a
    // missing file.
    EXPECT_FALSE(IsFolderName(name)) << name;
    EXPECT_EQ(FolderPath(folders, name), "") << name;
  }
  EXPECT_EQ(FolderPath(folders, "root"), folders + "ROOT.FLD") << "any letter case";
  EXPECT_EQ(FolderPath(folders, "Some_Folder-2"), "") << "plain but missing";
  // With 25 characters this is the longest name accepted; the last one in the list above has 26
  // and is refused.
  EXPECT_TRUE(IsFolderName("ABCDEFGHIJKLMNOPQRSTUVWXY"));
}

// The long entry must keep its bytes and stay one line while a neighbour is moved and then
// removed. A reader or writer working with a fixed line length would cut it or split it in two.
TEST(FolderFile, LongEntriesSurviveARewriteWhole) {
  test::TempDir dir;
  const std::string label(30, 'L');
  std::string long_entry = "XY=(1,1) DISP=(" + label + ") ID=(LONG) ICON=(" + std::string(30, 'I') +
                           ") FUNC=(BULLETIN) DAT1=(" + std::string(30, 'D') + ") EXTRA=(" +
                           std::string(60, 'E') + ") ACC=(0) TAGS=(ABCDEFGHIJKLMNOP)";
  // Guards the test's own data: if the entry were shortened, its TAGS token might no longer lie
  // past the 200th character and the last check would prove nothing.
  ASSERT_GE(long_entry.size(), 230u);
  const std::string text = "[WINDOW]\r\nSIZE=1,2,3,4\r\n[DATA]\r\n" + long_entry +
                           "\r\n; gone on removal\r\nXY=(5,5) ID=(B) DAT1=(B)\r\n";
  const std::string path = dir.Write("F.FLD", text);

  // The id is matched without regard to case, and a move changes just the coordinates. The comment
  // line is still there afterwards, unlike after the removal below.
  ASSERT_EQ(SetFolderEntryXY(path, "b", "9,9"), FolderEdit::kDone);
  EXPECT_EQ(dir.Read("F.FLD"), "[WINDOW]\r\nSIZE=1,2,3,4\r\n[DATA]\r\n" + long_entry +
                                   "\r\n; gone on removal\r\nXY=(9,9) ID=(B) DAT1=(B)\r\n");
  ASSERT_EQ(RemoveFolderEntries(path, "B"), FolderEdit::kDone);
  EXPECT_EQ(dir.Read("F.FLD"), "[WINDOW]\r\nSIZE=1,2,3,4\r\n[DATA]\r\n" + long_entry + "\r\n")
      << "the long entry is one line; the comment went with the rewrite";
  const std::optional<FolderEntry> e = FindFolderEntry(dir.Read("F.FLD"), "long");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->tags, "ABCDEFGHIJKLMNOP") << "a token past the 200th character is read";
}

// Edits report kMissing instead of making the file, so a folder that was deleted cannot come back
// as a stub holding one entry.
TEST(FolderFile, EditsOfAMissingFolderCreateNothing) {
  test::TempDir dir;
  const std::string path = dir.str() + "GONE.FLD";
  FolderEntry e;
  // The entry has an id, so an append cannot be turned down for lacking one; the absent file is
  // the reason left.
  e.id = "A";
  EXPECT_EQ(AppendFolderEntry(path, e), FolderEdit::kMissing);
  EXPECT_EQ(RemoveFolderEntries(path, "A"), FolderEdit::kMissing);
  EXPECT_EQ(SetFolderEntryXY(path, "A", "1,1"), FolderEdit::kMissing);
  EXPECT_EQ(SaveFolderLayout(path, {}), FolderEdit::kMissing);
  // FolderPath returns "" for a refused name, so its result can go straight to an edit and ends in
  // kMissing.
  EXPECT_EQ(AppendFolderEntry("", e), FolderEdit::kMissing);
  // Stronger than looking for GONE.FLD alone: no temporary or lock file may be left in the
  // directory either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FolderFile, AppendKeepsTheFileAndAddsOneWholeLine) {
  test::TempDir dir;
  // The last entry has no line end. The append has to finish that line first, with LF as in the
  // rest of the file, or the two entries would run together into one.
  const std::string path = dir.Write("F.FLD", "[WINDOW]\nSIZE=1,2,3,4\n[DATA]\nXY=(1,1) ID=(A)");
  // DISP ends at its first ")", giving "A (b", and the remaining "(" is stored as "[". CMD and
  // ROUTE are not part of an entry and do not reach the file.
  const std::optional<FolderEntry> e = EntryFromCommand(
      "CMD=NEW_ITEM XY=(85,65) XY=(1,1) DISP=(A (b)) ID=(NEW) ICON=(I) FUNC=(MSGLIST) "
      "DAT1=(6C00172E) ACC=(255) TAGS=(C) ROUTE=CELL0001");
  ASSERT_TRUE(e);
  ASSERT_EQ(AppendFolderEntry(path, *e), FolderEdit::kDone);
  EXPECT_EQ(dir.Read("F.FLD"),
            "[WINDOW]\nSIZE=1,2,3,4\n[DATA]\nXY=(1,1) ID=(A)\n"
            "XY=(85,65) DISP=(A [b) ID=(NEW) ICON=(I) FUNC=(MSGLIST) DAT1=(6C00172E) ACC=(255) "
            "TAGS=(C) \n")
      << "the file's own line ends; the first XY counts; '(' cannot open a group";

  // A file without a data section gets one first.
  const std::string bare = dir.Write("G.FLD", "[WINDOW]\r\n");
  ASSERT_EQ(AppendFolderEntry(bare, *e), FolderEdit::kDone);
  EXPECT_EQ(FindFolderEntry(dir.Read("G.FLD"), "new")->dat1, "6C00172E");

  // No id, or one with a blank: nothing to store.
  EXPECT_FALSE(EntryFromCommand("CMD=NEW_ITEM XY=(1,1) DISP=(x)"));
  // A blank inside the id makes the whole command unusable; the id is not trimmed or cut at the
  // blank.
  EXPECT_FALSE(EntryFromCommand("CMD=NEW_ITEM ID=(A B)"));
  // The XY value runs to the first ")" and is "1,1 DAT1=(X". That is not a pair of integers, so
  // the entry is still made, but at "0,0".
  EXPECT_EQ(EntryFromCommand("CMD=NEW_ITEM ID=(A) XY=(1,1 DAT1=(X)")->xy, "0,0")
      << "a position that is not two integers is not copied";
  // Forty characters go in and 32 are kept: an overlong label is cut, not refused.
  EXPECT_EQ(EntryFromCommand("ID=(A) DISP=(" + std::string(40, 'x') + ")")->disp.size(), 32u);
}

// The layout comes from outside, so only numbers are taken from it. Other tokens on its lines,
// such as a DAT1, never reach the folder text, and a value that fails to parse leaves the old line
// as it was.
TEST(FolderFile, LayoutReplacesSizeAndPositionsOnlyWithIntegers) {
  // FONTSIZE stands before SIZE so that a search for "SIZE=" anywhere in a line would change the
  // wrong one. Entry D has no XY, to show where a new one is put.
  const std::string text =
      "[WINDOW]\r\nTITLE=T\r\nFONTSIZE=9\r\nSIZE=20,20,210,275\r\n[DATA]\r\n"
      "XY=(10,10) DISP=(A) ID=(A) DAT1=(A)\r\n"
      "; kept: a layout rewrite keeps every line\r\n"
      "DISP=(B) ID=(b) XY=(20,20) DAT1=(B)\r\n"
      "XY=(30,30) ID=(C) DAT1=(C)\r\n"
      "ID=(D) DAT1=(D)\r\n";
  struct Case {
    std::string_view name;
    std::string_view layout;
    std::string_view expect;  // the text after the rewrite; "" for unchanged
  };
  // In the first case B's new XY stays behind its ID, where the old one stood, while D gets its XY
  // at the front of the line. In the second, A's value reads "1,1 DAT1=(X" and is refused, but B
  // still moves to 1,1: one bad line does not spoil the others. In the third, wrong counts,
  // letters, trailing text after SIZE and the out-of-range 99999 all leave the text unchanged.
  const Case cases[] = {
      {"ids in any order and case, C left out keeps its place",
       "ID=(B) XY=(200,40)\r\nSIZE=1,2,300,400\r\nXY=(-5,7) ID=(a)\r\nID=(D) XY=(1,1)\r\n",
       "[WINDOW]\r\nTITLE=T\r\nFONTSIZE=9\r\nSIZE=1,2,300,400\r\n[DATA]\r\n"
       "XY=(-5,7) DISP=(A) ID=(A) DAT1=(A)\r\n"
       "; kept: a layout rewrite keeps every line\r\n"
       "DISP=(B) ID=(b) XY=(200,40) DAT1=(B)\r\n"
       "XY=(30,30) ID=(C) DAT1=(C)\r\n"
       "XY=(1,1) ID=(D) DAT1=(D)\r\n"},
      {"an injected value is refused", "ID=(A) XY=(1,1 DAT1=(X)\r\nID=(B) XY=(1,1) DAT1=(X)\r\n",
       "[WINDOW]\r\nTITLE=T\r\nFONTSIZE=9\r\nSIZE=20,20,210,275\r\n[DATA]\r\n"
       "XY=(10,10) DISP=(A) ID=(A) DAT1=(A)\r\n"
       "; kept: a layout rewrite keeps every line\r\n"
       "DISP=(B) ID=(b) XY=(1,1) DAT1=(B)\r\n"
       "XY=(30,30) ID=(C) DAT1=(C)\r\n"
       "ID=(D) DAT1=(D)\r\n"},
      {"malformed values",
       "SIZE=1,2,3\r\nSIZE=1,2,3,4 ID=(x)\r\nID=(A) XY=(1)\r\nID=(C) XY=(a,b)\r\n"
       "ID=(D) XY=(99999,1)\r\n",
       ""},
  };
  for (const Case& c : cases) {
    const std::string out = ApplyFolderLayout(text, ReadFolderLayout(c.layout));
    EXPECT_EQ(out, c.expect.empty() ? text : std::string(c.expect)) << c.name;
  }
  // The same numbers written another way keep their lines.
  const std::string spaced = "[WINDOW]\r\nSIZE=20, 20,210,275\r\n[DATA]\r\nXY=( 10,10) ID=(A)\r\n";
  // Old and new values are compared as numbers, so "20, 20,210,275" equals "20,20,210,275" and the
  // line keeps its blank.
  EXPECT_EQ(ApplyFolderLayout(spaced, ReadFolderLayout("SIZE=20,20,210,275\r\nID=(A) XY=(10,10)")),
            spaced);
  // Parsing returns a normal form without blanks; a negative number is allowed.
  EXPECT_EQ(ParseSize(" 1, -2 ,3,4"), "1,-2,3,4");
  EXPECT_FALSE(ParseXY("1,2,3"));
  EXPECT_FALSE(ParseXY("1,"));
}

// LaunchOf upper-cases the command but leaves the target as written: msglist with 6c00172e gives
// MSGLIST and 6c00172e. An entry without FUNC counts as a FOLDER. A folder has a launch but no
// host command, and MFOLDLST has neither.
TEST(FolderFile, WhatAnEntryOpensAndItsHostLine) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string, std::string>> launch;
    std::string_view host;  // "" for no host command
  };
  // The two EXT_DLL cases differ in EXTRA: given, it is sent as LEVEL1; absent, the host line
  // repeats DAT1 and sends EXTRA=GAME.
  const Case cases[] = {
      {"ID=(G) FUNC=(msglist) DAT1=(6c00172e) DISP=(General)",
       std::pair<std::string, std::string>{"MSGLIST", "6c00172e"},
       "CMD=MSGLIST DATA=6c00172e TITLE=(General)"},
      {"ID=(N) FUNC=(BULLETIN) DAT1=(NEWS.TXT) DISP=(News)",
       std::pair<std::string, std::string>{"BULLETIN", "NEWS.TXT"},
       "CMD=BULLETIN DATA=NEWS.TXT TITLE=(News)"},
      {"ID=(E) FUNC=(EXT_DLL) DAT1=(GAME) EXTRA=(LEVEL1) DISP=(Game)",
       std::pair<std::string, std::string>{"EXT_DLL", "GAME"},
       "CMD=EXT_DLL DATA=GAME EXTRA=LEVEL1 TITLE=(Game)"},
      {"ID=(E) FUNC=(EXT_DLL) DAT1=(GAME) DISP=(Game)",
       std::pair<std::string, std::string>{"EXT_DLL", "GAME"},
       "CMD=EXT_DLL DATA=GAME EXTRA=GAME TITLE=(Game)"},
      {"ID=(T) FUNC=(SYS_TREE) DISP=(Tree)", std::pair<std::string, std::string>{"SYS_TREE", ""},
       "CMD=SYS_TREE DATA= TITLE=(Tree)"},
      {"ID=(F) FUNC=(FOLDER) DAT1=(SHOP)", std::pair<std::string, std::string>{"FOLDER", "SHOP"},
       ""},
      {"ID=(F) DAT1=(SHOP)", std::pair<std::string, std::string>{"FOLDER", "SHOP"}, ""},
      {"ID=(M) FUNC=(MFOLDLST) DAT1=(X)", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const FolderEntry e = ReadFolderEntry(c.line);
    const std::optional<FolderLaunch> l = LaunchOf(e);
    // Fatal on a mismatch, because the block below reads c.launch whenever l holds a value.
    ASSERT_EQ(l.has_value(), c.launch.has_value()) << c.line;
    if (l) {
      EXPECT_EQ(l->command, c.launch->first) << c.line;
      EXPECT_EQ(l->target, c.launch->second) << c.line;
    }
    if (!c.host.empty()) {
      EXPECT_TRUE(IsFolderHostCommand(e.Func())) << c.line;
      EXPECT_EQ(FolderHostLine(e), c.host);
    } else {
      EXPECT_FALSE(IsFolderHostCommand(e.Func())) << c.line;
    }
  }
}

// Two writers (as two nodes) append 50 entries each while one of them also moves an icon and a
// reader keeps opening the folder: every entry is there once, the old lines stand, and every
// description the reader got held whole entries only.
TEST(FolderFile, TwoNodesEditingAtOnceLoseNothingAndReadersSeeWholeFiles) {
  test::TempDir dir;
  const std::string head = "[WINDOW]\r\nSIZE=1,2,3,4\r\n[DATA]\r\nXY=(1,1) ID=(OLD) DAT1=(X) \r\n";
  const std::string path = dir.Write("F.FLD", head);
  constexpr int kEach = 50;
  std::vector<pid_t> kids;
  for (int w = 0; w < 2; ++w) {
    // Separate processes, not threads, so the edits have to exclude each other across processes; a
    // mutex in memory would not do.
    const pid_t pid = fork();
    if (pid == 0) {
      // A failed expectation in the child would not reach the parent's test result, so failures
      // are counted and passed on as the exit status.
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        FolderEntry e;
        e.xy = "5,5";
        e.id = "W" + std::to_string(w) + "E" + std::to_string(i);
        e.disp = std::string(30, static_cast<char>('a' + w));
        // Repeating the id in DAT1 lets the reader notice a line pieced together from two entries.
        e.dat1 = e.id;
        bad += AppendFolderEntry(path, e) == FolderEdit::kDone ? 0 : 1;
        if (w == 0) {
          FolderLayout look;
          look.xy["OLD"] = std::to_string(i) + ",1";
          bad += SaveFolderLayout(path, look) == FolderEdit::kDone ? 0 : 1;
        }
      }
      // Leaves without running destructors or exit handlers, so the child's copy of dir is not
      // destroyed under the others and the child does not go on into the parent's half of the
      // test.
      _exit(bad == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  // The reader takes no lock.
  int reads = 0;
  bool whole = true;
  // -1 marks a child not yet reaped. It cannot be 0, which is the status of a clean exit.
  std::vector<int> status(kids.size(), -1);
  for (bool running = true; running;) {
    running = false;
    for (std::size_t k = 0; k < kids.size(); ++k) {
      // With WNOHANG, 0 means the child is still running; the mark is then set again and the loop
      // takes another round. Once both are reaped the body still runs to its end, so the file is
      // read once more after the last write.
      if (status[k] == -1 && waitpid(kids[k], &status[k], WNOHANG) == 0) {
        status[k] = -1;
        running = true;
      }
    }
    std::string text;
    if (!ReadWholeFile(path, text)) continue;
    ++reads;
    const std::string desc = ConvertRes(text, {});
    // Stored entries end in a blank before CR LF, and the description's lines end in ")". A file
    // cut off anywhere inside a line fails one of these tests.
    whole = whole && text.starts_with("[WINDOW]\r\nSIZE=1,2,3,4\r\n[DATA]\r\n") &&
            text.ends_with(" \r\n") && desc.ends_with(")\r\n");
    ForEachFolderEntry(text, [&whole](const FolderEntry& e) {
      whole = whole && !e.id.empty() && e.dat1 == (e.id == "OLD" ? "X" : e.id);
    });
  }
  for (const int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_TRUE(whole) << "over " << reads << " reads";
  std::multiset<std::string> ids;
  ForEachFolderEntry(dir.Read("F.FLD"), [&ids](const FolderEntry& e) { ids.insert(e.id); });
  // 2 * 50 appended entries plus OLD make 101. Fewer means one writer overwrote the other's
  // append; the set comparison below finds an id stored twice.
  EXPECT_EQ(ids.size(), 2u * kEach + 1) << dir.Read("F.FLD");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "once each";
  // Writer 0 moved OLD to "i,1" in each round, the last with i = 49, so no later append by writer
  // 1 may have brought back an older position.
  EXPECT_EQ(FindFolderEntry(dir.Read("F.FLD"), "OLD")->xy, "49,1");
}

}  // namespace
}  // namespace tess
