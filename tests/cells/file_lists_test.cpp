// The file lists at command level, over a file area written through the file base (a second
// GoFObj, as another node) with the list font's width table: rows, the key table's end, the
// search and its form, queueing (unsafe stored names, a full queue, deep paths), previews, and
// rows that keep their files while other nodes add to the area.
#include "cells/file_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "bases/file_base.h"
#include "cellrt/cellnet.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/list_font.h"
#include "common/text.h"
#include "common/user_record.h"
#include "tests/cells/file_fixture.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using test::Hex;
using test::kArea;
using test::kDay;
using test::kList;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The using line in the class is needed because testing::Test has a member named Run too, and the
// name would be ambiguous in the tests.
class FileListTest : public ::testing::Test, public test::FileHome {
 protected:
  explicit FileListTest(std::string files_dir = {}) : FileHome(std::move(files_dir)) {}
  using FileHome::Run;
};

// Classes 9 and 12 have no icon, which a row shows as an empty P(). Date 0 is shown as 01/01/80,
// and an hour past midnight still gives the same day.
TEST(FileListTexts, IconsDatesAndSearchValues) {
  EXPECT_EQ(FileIcon(0), "D8A6C313");
  EXPECT_EQ(FileIcon(6), "DD6A871C");
  EXPECT_EQ(FileIcon(8), "9945F626");
  EXPECT_EQ(FileIcon(9), "");
  EXPECT_EQ(FileIcon(12), "");
  EXPECT_EQ(SearchFormDate(0), "01/01/80");
  EXPECT_EQ(SearchFormDate(kDay + 3600), "01/02/95");
  // The value is split at its first two commas: ZZ,A?,x,y gives date 0, pattern A? and text X,Y.
  // Pattern and text come out upper-cased, and a date that isn't plain hex of at most eight digits
  // counts as 0.
  struct Case {
    std::string_view value;
    int32_t date;
    std::string_view pattern, text;
  } cases[] = {
      {"2F0BB6C0,*.txt,big word", 0x2F0BB6C0, "*.TXT", "BIG WORD"},
      {"2f0bb6c0,,", 0x2F0BB6C0, "", ""},
      {"ZZ,A?,x,y", 0, "A?", "X,Y"},  // malformed hex gives 0; the text keeps its commas
      {"12 34,,", 0, "", ""},
      {"123456789,,", 0, "", ""},  // more than eight digits
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    const FileSearchSpec s = ParseFileSearch(c.value);
    EXPECT_EQ(s.date, c.date);
    EXPECT_EQ(s.pattern, c.pattern);
    EXPECT_EQ(s.text, c.text);
  }
}

// Returns break the description into rows, so three.txt takes three, and the empty description of
// none.bin still takes one. Name, size, date and icon stand on a file's first row; the id is
// repeated on the others, so a later row still names its file. A comma in the text travels as $2C,
// since plain commas separate the columns.
TEST_F(FileListTest, RowsCarryTheFileOnTheFirstLineOnlyAndEveryFileHasARow) {
  const uint32_t three = Add("three.txt", "First line\rSecond line\rThird, with a comma", 6);
  const uint32_t none = Add("none.bin", "", 12);
  FlistObj& list = OpenList();
  const auto sent = Run();
  ASSERT_TRUE(list.Inited());
  const auto rows = Rows(sent);
  const std::string date = UnixToShortString(kDay);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.at(0), "D(THREE.TXT,9 b," + date + ",First line)P(DD6A871C)I(" + Hex(three) + ")");
  EXPECT_EQ(rows.at(1), "D(,,,Second line)P()I(" + Hex(three) + ")");
  EXPECT_EQ(rows.at(2), "D(,,,Third$2C with a comma)P()I(" + Hex(three) + ")");
  EXPECT_EQ(rows.at(3), "D(NONE.BIN,8 b," + date + ",)P()I(" + Hex(none) + ")");
  EXPECT_EQ(list.TotFiles(), 2);
  EXPECT_EQ(list.WinTitle(), "Demo Files - ## Files.");
  EXPECT_FALSE(list.Generating());
  EXPECT_THAT(node.reports, Contains("Opened File List for \"Demo Files - ## Files.\""));
  const auto out = test::ReadList(sent);
  ASSERT_FALSE(out.files.empty());
  EXPECT_THAT(out.files[0].bytes, HasSubstr("Demo Files - ## Files."));
  EXPECT_THAT(out.files[0].bytes, HasSubstr("25,160,226,308"));
  EXPECT_THAT(out.files[0].bytes, HasSubstr("96BD7C67"));
  Send("CMD=CLOSE");
  Run(2);
  EXPECT_THAT(node.reports, Contains("Closed File List for \"Demo Files - ## Files.\""));
}

TEST_F(FileListTest, ALongDescriptionIsCutAtTheLastRowOfTheTableAndEndsTheGeneration) {
  std::string desc;
  for (int i = 0; i < 1200; ++i) desc += "line " + std::to_string(i) + "\r";
  Add("long.txt", desc);
  Add("after.txt", "never listed");
  FlistObj& list = OpenList();
  const auto rows = Rows(Run(40));
  EXPECT_EQ(list.NumFound(), 999);
  ASSERT_EQ(rows.size(), 999u);
  EXPECT_FALSE(list.Generating());
  EXPECT_EQ(rows.rbegin()->first, 998);
  EXPECT_THAT(rows.rbegin()->second, HasSubstr("line 998"));

  // A second handle, as the first list was opened as CELL0100. The search has no filter, stops at
  // the same 999 rows and still has to announce completion.
  FileSearchObj& search =
      Open<FileSearchObj>("CMD=SETRES EXTRA=" + Hex(kArea) + " SEARCH=(00000000,,)", "CELL0200");
  const auto cmds = Commands(Run(40));
  EXPECT_EQ(search.NumFound(), 999);
  EXPECT_THAT(cmds, Contains("CELL0200: CMD=SETTITLE TITLE=(File Search - Search Complete.)"));
}

// The dates run from a day before kDay to two days after it. The start date is inclusive: a search
// from kDay keeps alpha.txt, dated exactly kDay, and drops delta.txt. A date that isn't hex counts
// as 0, so the last case filters by G* alone.
TEST_F(FileListTest, TheSearchListsExactlyTheFilesThatPass) {
  Add("alpha.txt", "a rare needle here", 0, kDay);
  Add("beta.doc", "nothing", 0, kDay + 86400);
  Add("gamma.txt", "", 0, kDay + 2 * 86400);
  Add("delta.txt", "needle again", 0, kDay - 86400);
  struct Case {
    std::string search;
    std::set<std::string> names;
  } cases[] = {
      {"SEARCH=(" + Hex(Ascii2Unix("01/01/80")) + ",,)",
       {"ALPHA.TXT", "BETA.DOC", "GAMMA.TXT", "DELTA.TXT"}},
      {"SEARCH=(" + Hex(kDay) + ",,)", {"ALPHA.TXT", "BETA.DOC", "GAMMA.TXT"}},
      {"SEARCH=(00000000,*.TXT,)", {"ALPHA.TXT", "GAMMA.TXT", "DELTA.TXT"}},
      {"SEARCH=(00000000,,Needle)", {"ALPHA.TXT", "DELTA.TXT"}},
      {"SEARCH=(" + Hex(kDay) + ",*.txt,needle)", {"ALPHA.TXT"}},
      {"SEARCH=(nothex,G*,)", {"GAMMA.TXT"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    const std::string h = "CELL03" + std::to_string(10 + n++);
    Open<FileSearchObj>("CMD=SETRES EXTRA=" + Hex(kArea) + " " + c.search, h);
    const auto sent = Run(6);
    std::set<std::string> names;
    for (const auto& [row, text] : Rows(sent)) {
      // Takes what stands between D( and the first comma: in D(ALPHA.TXT, the comma is at 11, so 9
      // characters from 2. Later rows of a file begin with D(, and give an empty name, skipped
      // below.
      const std::string name = text.substr(2, text.find(',') - 2);
      if (!name.empty()) names.insert(name);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_THAT(Commands(sent),
                Contains(h + ": CMD=SETTITLE TITLE=(File Search - Search Complete.)"));
  }
}

// No description holds NOTHERE, so the 300 files produce titles and no rows. 33% and 66% fit 100
// and 200 of 300, rounded down, and the completion title must be the last command.
TEST_F(FileListTest, TheSearchReportsItsProgress) {
  for (int i = 0; i < 300; ++i) Add("f" + std::to_string(i) + ".txt", "d");
  Open<FileSearchObj>("CMD=SETRES EXTRA=" + Hex(kArea) + " SEARCH=(0,,NOTHERE)");
  const auto cmds = Commands(Run(10));
  EXPECT_THAT(cmds,
              Contains(std::string(kList) + ": CMD=SETTITLE TITLE=(File Search - 33% Complete.)"));
  EXPECT_THAT(cmds,
              Contains(std::string(kList) + ": CMD=SETTITLE TITLE=(File Search - 66% Complete.)"));
  EXPECT_EQ(cmds.back(),
            std::string(kList) + ": CMD=SETTITLE TITLE=(File Search - Search Complete.)");
}

// The question names the file but the answer names nothing, so the list has to remember which file
// it asked about. One yes uses that up: a second must not queue the file again.
TEST_F(FileListTest, WantfileAsksAndYesQueuesTheFileOfTheArea) {
  const uint32_t id = Add("Pic.gif", "A picture");
  OpenList();
  Run();
  for (std::string_view cmd : {"CMD=WANTFILE DATA=", "CMD=DOUBLE_CLICK DATA="}) {
    SCOPED_TRACE(std::string(cmd));
    env.ctx.SendQ.Clear();
    Send(std::string(cmd) + Hex(id));
    EXPECT_THAT(Commands(Run(2)),
                Contains(::testing::MatchesRegex(
                    "\\*: CMD=DISPLAY_YESNO DEST=CELL[0-9A-F]{4} ROUTE=CELL0100 "
                    "CMDLINE=\\(Receive Queue,Add PIC.GIF to your receive queue\\?\\)")));
    Send("CMD=QUESTION_YES");
    Run(2);
    EXPECT_THAT(Queued(), ::testing::ElementsAre(files_ + "PIC.GIF|7||0"));
    Send("CMD=QUESTION_YES");  // no question outstanding
    Run(2);
    EXPECT_EQ(Queued().size(), 1u);
  }
  // Ids that name no listed file, or are not strict hex, do nothing.
  env.ctx.SendQ.Clear();
  for (std::string item : {Hex(id + 1), std::string("$") + Hex(id), std::string(" "),
                           std::string(300, 'F'), Hex(id) + "G"}) {
    Send("CMD=WANTFILE DATA=" + item);
    EXPECT_THAT(Commands(Run(2)), Not(Contains(HasSubstr("DISPLAY_YESNO"))));
  }
  // A yes after the refused ids shows that none of them left a question pending.
  Send("CMD=QUESTION_YES");
  Run(2);
  EXPECT_THAT(Queued(), IsEmpty());
}

// Stored names that lead out of the files directory, by a parent step, an absolute path or a drive
// prefix, must queue nothing, and neither must a listed file that is gone from the disk. The names
// are changed before OpenList, so the list reads the altered records.
TEST_F(FileListTest, UnsafeStoredNamesQueueNothing) {
  fs::create_directories(dir.str() + "abs");
  dir.Write("abs/name", "secret");
  dir.Write("VL_USER.DAT", "secret");
  dir.Write("X", "secret");
  const uint32_t ids[] = {Add("a.txt", "one"), Add("b.txt", "two"), Add("c.txt", "three"),
                          Add("gone.txt", "four")};
  SetStoredName(ids[0], "..\\VL_USER.DAT");
  SetStoredName(ids[1], dir.str() + "abs/name");
  SetStoredName(ids[2], "C:X");
  fs::remove(files_ + "GONE.TXT");  // listed, but not in the directory
  OpenList();
  Run();
  for (uint32_t id : ids) {
    SCOPED_TRACE(Hex(id));
    env.console.Clear();
    env.ctx.SendQ.Clear();
    Send("CMD=WANTFILE DATA=" + Hex(id));
    Run(2);
    Send("CMD=QUESTION_YES");
    Run(2);
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_TRUE(env.console.Has("is refused"));
  }
}

// Sixteen entries, /q0 to /q15, fill the queue. The yes for x.bin is then refused: the queue stays
// at 16, the caller gets no note, and the reason goes to the console.
TEST_F(FileListTest, ASeventeenthFileIsRefusedWithoutANote) {
  const uint32_t id = Add("x.bin", "x");
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(env.ctx.SendQ.AddQueue("/q" + std::to_string(i), 1, "", 0));
  OpenList();
  Run();
  Send("CMD=WANTFILE DATA=" + Hex(id));
  Run(2);
  Send("CMD=QUESTION_YES");
  const auto cmds = Commands(Run(2));
  EXPECT_EQ(env.ctx.SendQ.QueueOfs(), 16);
  EXPECT_THAT(cmds, Not(Contains(HasSubstr("DISPLAY_OKNOTE"))));
  EXPECT_TRUE(env.console.Has("receive queue is full"));
}

class DeepFileListTest : public FileListTest {
 protected:
  DeepFileListTest() : FileListTest(DeepDir()) {}
  // Static because it supplies the base constructor's argument, before the object exists. The
  // process id keeps runs side by side apart.
  static std::string DeepDir() {
    // A files directory of 64 characters, in its own temporary directory.
    std::string d = fs::temp_directory_path().string() + "/tl_deep_" + std::to_string(getpid());
    // The 2 stands for the two slashes added here. If d is /tmp/tl_deep_12345, 18 characters, 44
    // letters follow, and 18 + 1 + 44 + 1 is 64.
    d += "/" + std::string(64 - d.size() - 2, 'd') + "/";
    return d;
  }
  // files_ ends in a slash, so the first parent_path drops the slash and the second the long
  // directory, leaving the tl_deep_ directory to remove. Without that slash the second step would
  // reach the temporary directory itself.
  ~DeepFileListTest() override { fs::remove_all(fs::path(files_).parent_path().parent_path()); }
};

TEST_F(DeepFileListTest, ADeepPathIsQueuedWhole) {
  ASSERT_EQ(files_.size(), 64u);
  // 196 letters and .BIN make 200 characters, so the queued path is 264 long and must come back
  // uncut; the size is 200 because the content is the name.
  const std::string name = std::string(196, 'N') + ".BIN";
  const uint32_t id = Add(name, "deep");
  OpenList();
  Run();
  Send("CMD=WANTFILE DATA=" + Hex(id));
  Run(2);
  Send("CMD=QUESTION_YES");
  Run(2);
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Queued()[0], files_ + name + "|200||0");
}

TEST_F(FileListTest, FileviewSendsThePreviewOnlyWhenThereIsOne) {
  // The explicit length of 2 keeps the zero byte, which would otherwise end the literal. With it
  // the 308-byte image shows that the preview is carried as binary.
  const std::string image = "GIF89a" + std::string(300, '\x01') + std::string("\0\xff", 2);
  const uint32_t pic = Add("pic.gif", "An image", 5, kDay, image);
  const uint32_t plain = Add("plain.txt", "No preview");
  const uint32_t bad = Add("bad.gif", "Preview past the end", 5, kDay, "xy");
  // SetPreview closes the node's base, so it comes before OpenList.
  SetPreview(bad, 100000, 50);
  OpenList();
  Run();
  const std::size_t ram_before = env.ctx.ram.OpenCount();
  Send("CMD=FILEVIEW DATA=" + Hex(pic));
  Run(2);
  ASSERT_EQ(net_log.size(), 2u);
  EXPECT_THAT(net_log[0], ::testing::MatchesRegex("N SEND_PREVIEW, CELL[0-9A-F]{4}, 0"));
  EXPECT_THAT(net_log[1],
              ::testing::MatchesRegex(
                  "CELL[0-9A-F]{4} CMD=SETRES DATA=PREVIEW\\.[0-9]+ TITLE=\\(PIC.GIF\\)"));
  const std::string ram_name = net_log[1].substr(
      net_log[1].find("DATA=") + 5, net_log[1].find(" TITLE") - net_log[1].find("DATA=") - 5);
  RamFileObj* f = env.ctx.ram.GetFileHandle(ram_name);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->View(), image);
  // Closes the preview's RAM file, so the count at the end matches ram_before unless the two files
  // without a usable preview left one open.
  env.ctx.ram.RamCloseFile(f);
  EXPECT_THAT(node.reports, Contains("File viewed \"PIC.GIF\""));
  net_log.clear();
  for (uint32_t id : {plain, bad}) {
    Send("CMD=FILEVIEW DATA=" + Hex(id));
    Run(2);
  }
  EXPECT_THAT(net_log, IsEmpty());
  EXPECT_EQ(env.ctx.ram.OpenCount(), ram_before);
}

// NEWSEARCH starts from the date of the call before this one, FILESEARCH from 01/01/80 whatever
// that call was. With no earlier call, 0, NEWSEARCH gives 01/01/80 as well.
TEST_F(FileListTest, TheSearchFormsPresetTheirDates) {
  Add("a.txt", "a");
  struct Case {
    std::string_view cmd;
    int32_t prev_last_call;
    std::string_view date, title;
  } cases[] = {
      {"CMD=NEWSEARCH", kDay + 3600, "01/02/95", "New Files Search"},
      {"CMD=NEWSEARCH", 0, "01/01/80", "New Files Search"},
      {"CMD=FILESEARCH", kDay + 3600, "01/01/80", "File Search"},
  };
  OpenList();
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd));
    // The logon has already made LastCall today; the preset is the call before.
    node.caller.user.User_ActiveData.LastCall = kDay + 40 * 86400;
    node.caller.PrevLastCall = c.prev_last_call;
    Send(c.cmd);
    const auto sent = Run(2);
    const auto out = test::ReadList(sent);
    ASSERT_EQ(out.commands.size(), 3u);
    EXPECT_THAT(out.commands[0].bytes,
                ::testing::MatchesRegex("CMD=SETVARS DATA=PKT[0-9A-F]+ PEND=.*"));
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].bytes, "101=DATEFILT," + std::string(c.date) + "\r\n");
    EXPECT_THAT(out.commands[1].bytes,
                ::testing::MatchesRegex(
                    "CMD=DISPLAY_SHOWPLT DEST=CELL[0-9A-F]{4} ROUTE=CELL0100 DATA=FSEARCH"));
    // CMD=DISPLAY_SHOWPLT DEST= is 25 characters, so the next 8 are the form's handle, chosen at
    // run time; the title must go to it.
    const std::string form = out.commands[1].bytes.substr(25, 8);
    EXPECT_EQ(out.commands[2].dest, form);
    EXPECT_EQ(out.commands[2].bytes, "CMD=SETTITLE TITLE=(" + std::string(c.title) + ")");
  }
}

// Of the five lines in the packet, the three search variables reach the new search, while U_NAME
// must not change the caller's name. OK and cancel both dispose of the form named in EXTRA.
TEST_F(FileListTest, PlateOkImportsOnlyListVariablesAndStartsTheSearch) {
  OpenList();
  Run();
  RamFileObj* f = env.ctx.ram.RamOpenFile("PKT0099.DAT", 256, 1, 1024);
  f->RF_WriteLn("DATEFILT,01/02/95");
  f->RF_WriteLn("FILEFILT,*.TXT");
  f->RF_WriteLn("SRCHSTR,word");
  f->RF_WriteLn("U_NAME,Mallory");
  f->RF_WriteLn("U_PASS,stolen");
  Send("CMD=PLATE_OK DATA=PKT0099 EXTRA=CELL0777");
  EXPECT_THAT(Commands(Run(3)), Contains("*: CMD=APPS_DISPOSE DEST=CELL0777"));
  EXPECT_EQ(FieldText(node.caller.user.User_ActiveData.Name), "Alice Smith");
  ASSERT_EQ(net_log.size(), 2u);
  EXPECT_THAT(net_log[0], HasSubstr("N FILESEARCH, "));
  EXPECT_THAT(net_log[1], HasSubstr("CMD=SETRES EXTRA=" + Hex(kArea) + " SEARCH=(" +
                                    Hex(Ascii2Unix("01/02/95")) + ",*.TXT,word)"));
  Send("CMD=PLATE_CANCEL EXTRA=CELL0778");
  EXPECT_THAT(Commands(Run(2)), Contains("*: CMD=APPS_DISPOSE DEST=CELL0778"));
}

// Two files more than the window holds, so it starts at ids[2]. With empty descriptions a file
// takes one row, and row r belongs to ids[2 + r]. Five more files move the window's start to
// ids[7] after the first step; a list that went on by position would then skip five files.
TEST_F(FileListTest, RowsKeepTheirFilesWhenOtherNodesAddToAFullWindow) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < kFileWindowRecs + 2; ++i) ids.push_back(Add("f" + std::to_string(i), ""));
  OpenList();
  auto sent = Run(1);  // the first step lists the first files of the window
  for (int i = 0; i < 5; ++i) Add("new" + std::to_string(i), "");
  node.base->LoadIDX();  // as after an upload: the window moves on by five
  const auto more = Run(40);
  sent.insert(sent.end(), more.begin(), more.end());
  const auto rows = Rows(sent);
  ASSERT_GE(rows.size(), 100u);
  // Row r shows the file that was at window position 2 + r when the list was opened.
  for (const auto& [row, text] : rows) {
    if (row >= 100) break;
    ASSERT_THAT(text, HasSubstr("I(" + Hex(ids[static_cast<std::size_t>(2 + row)]) + ")"))
        << "row " << row;
  }
  // The first file listed has left the window: it is no longer offered.
  Send("CMD=WANTFILE DATA=" + Hex(ids[2]));
  EXPECT_THAT(Commands(Run(2)), Not(Contains(HasSubstr("DISPLAY_YESNO"))));
  Send("CMD=WANTFILE DATA=" + Hex(ids[50]));
  EXPECT_THAT(Commands(Run(2)), Contains(HasSubstr("Add F50 to")));
}

}  // namespace
}  // namespace tess
