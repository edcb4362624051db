#include "common/ramfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// A line of n characters whose every position differs from its neighbours, so a dropped or
// repeated character shows.
std::string Pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10 + (i / 10) % 3));
  return s;
}

// Disk content that crosses the 10000- and 12000-byte copy pieces and holds NUL, CR, LF, 255.
std::string BinaryContent() {
  std::string s("A\0B\r\nC\xff\n\r", 9);
  for (int i = 0; s.size() < 25000; ++i) s.push_back(static_cast<char>(i * 7 % 256));
  return s;
}

class RamFileTest : public ::testing::Test {
 protected:
  RamFileObj* Open(std::string_view name, std::string_view content = "", int32_t element = 1,
                   int32_t maximum = 64000) {
    RamFileObj* f = table.RamOpenFile(name, 128, element, maximum);
    f->RF_Write(content);
    f->RF_Seek(0);
    return f;
  }

  test::ConsoleCapture console;
  RamFileTable table{console};
  test::TempDir dir;
};

// ---- look-up by name

TEST_F(RamFileTest, LookupByNameInUpperCase) {
  EXPECT_EQ(table.FSize("PKT.RES"), 0);
  EXPECT_EQ(table.GetFileHandle("PKT.RES"), nullptr);
  EXPECT_EQ(table.FindFile("PKT.RES"), -1);

  RamFileObj* other = Open("OTHER", "keep");
  RamFileObj* f = Open("pkt.res");
  f->RF_Write("0123456789");
  EXPECT_EQ(f->Name(), "PKT.RES");
  EXPECT_EQ(table.FSize("Pkt.Res"), 10);
  EXPECT_EQ(table.GetFileHandle("PKT.RES"), f);

  table.RamCloseFile("NEVER.OPEN");  // nothing happens
  EXPECT_EQ(table.OpenCount(), 2u);
  EXPECT_EQ(table.GetFileHandle("other"), other);

  table.RamCloseFile("pkt.RES");
  EXPECT_EQ(table.FSize("PKT.RES"), 0);
  EXPECT_EQ(table.GetFileHandle("PKT.RES"), nullptr);
  EXPECT_EQ(table.LastRamFile(), "\"PKT.RES\"");

  // Names are held to 64 characters, and found by their longer form too.
  const std::string longname(70, 'q');
  RamFileObj* l = Open(longname);
  EXPECT_EQ(l->Name(), std::string(64, 'Q'));
  EXPECT_EQ(table.GetFileHandle(longname), l);
}

TEST_F(RamFileTest, SizesAtOpening) {
  struct Case {
    int32_t initial, maximum, top;
  };
  for (const Case& c :
       {Case{10, 0, 128 + 2048}, Case{500, 100, 500 + 2048}, Case{128, 500000, 502048}}) {
    RamFileObj* f = table.RamOpenFile("S", c.initial, 1, c.maximum);
    EXPECT_EQ(f->TopSize(), c.top) << c.initial << "/" << c.maximum;
    EXPECT_EQ(f->ActiveSize(), 0);
    table.RamCloseFile(f);
  }
}

// ---- lines

TEST_F(RamFileTest, LineCountSeekLineAndCurrentLine) {
  for (auto [text, lines] : std::vector<std::pair<std::string, int>>{
           {"", 1}, {"a\r\nb", 2}, {"a\r\n", 2}, {"\r\r", 3}, {"a\nb", 1}}) {
    EXPECT_EQ(Open("L", text)->RF_LineCount(), lines) << testing::PrintToString(text);
    table.RamCloseFile("L");
  }

  RamFileObj* f = Open("ABC", "a\r\nb\r\nc");
  f->RF_SeekLine(3);
  EXPECT_EQ(f->SeekPos(), 5);
  EXPECT_EQ(f->View()[5], '\n');
  EXPECT_EQ(f->RF_ReadLn(), "c");
  EXPECT_TRUE(f->RF_EOF());

  for (auto [n, pos] :
       std::vector<std::pair<int32_t, int32_t>>{{-1, 0}, {0, 0}, {1, 0}, {2, 2}, {3, 5}, {4, 0}}) {
    f->RF_Seek(3);
    f->RF_SeekLine(n);
    EXPECT_EQ(f->SeekPos(), pos) << "line " << n;
  }
  // 1 + CRs up to and including SeekPos; 1 at the end.
  for (auto [pos, line] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 1}, {1, 2}, {2, 2}, {4, 3}, {6, 3}, {7, 1}, {50, 1}}) {
    f->RF_Seek(pos);
    EXPECT_EQ(f->RF_GetCurLine(), line) << "pos " << pos;
  }
  // The line index follows writes.
  f->RF_Seek(7);
  f->RF_WriteLn("d");
  EXPECT_EQ(f->RF_LineCount(), 4);
  f->RF_SeekLine(4);
  EXPECT_EQ(f->SeekPos(), 9);  // "a\r\nb\r\ncd\r\n"
}

TEST_F(RamFileTest, WritesAppendTheirTerminators) {
  RamFileObj* f = Open("W");
  f->RF_WriteLn("a");
  f->RF_Write("b");
  f->RF_CWriteLn("c");
  f->RF_CWriteLn(nullptr);
  EXPECT_EQ(f->View(), "a\r\nbc\r\n\r\n");
  EXPECT_EQ(f->SeekPos(), f->ActiveSize());
}

TEST_F(RamFileTest, ReadLnSplitsLines) {
  const std::string l250 = Pattern(250), l200 = Pattern(200), l450 = Pattern(450);
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {"empty line between CR LFs", "a\r\n\r\nb", {"a", "", "b"}},
      {"final line without CR", "one\r\ntwo", {"one", "two"}},
      {"final CR LF: its LF reads as a last, empty line", "one\r\n", {"one", ""}},
      {"250 characters", l250, {l250.substr(0, 200), l250.substr(200)}},
      {"250 characters, then a line",
       l250 + "\r\nnext",
       {l250.substr(0, 200), l250.substr(200), "next"}},
      {"450 characters", l450, {l450.substr(0, 200), l450.substr(200, 200), l450.substr(400)}},
      {"200 characters first", l200 + "\r\nnext", {l200, "next"}},
      {"200 characters after a line", "x\r\n" + l200 + "\r\nnext", {"x", l200, "next"}},
      {"bare LFs removed", "a\nb\r\n\nc", {"ab", "c"}},
      {"bytes kept", std::string("\0\xff\t", 3), {std::string("\0\xff\t", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RamFileObj* f = Open("R", c.content);
    std::vector<std::string> got;
    while (!f->RF_EOF() && got.size() < 10) got.push_back(f->RF_ReadLn());
    EXPECT_EQ(got, c.reads);
    // The end-of-content position rests on the end, not one past it.
    EXPECT_EQ(f->SeekPos(), f->ActiveSize());
    EXPECT_EQ(f->RF_ReadLn(), "");
    EXPECT_EQ(f->SeekPos(), f->ActiveSize());
    table.RamCloseFile(f);
  }
}

TEST_F(RamFileTest, ReadLineKeepsLongLinesWhole) {
  // A menu entry whose access level stands past the 200th character.
  const std::string entry = "DATA=(" + Pattern(190) + ") DISP=(Files) FUNC=(FILELIST) ACC=(20)";
  const std::string l450 = Pattern(450);
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {"a long entry, then a line", entry + "\r\nnext", {entry, "next"}},
      {"450 characters, no CR", l450, {l450}},
      {"empty line between CR LFs", "a\r\n\r\nb", {"a", "", "b"}},
      {"final CR LF: its LF reads as a last, empty line", "one\r\n", {"one", ""}},
      {"bare LFs removed", "a\nb\r\n\nc", {"ab", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RamFileObj* f = Open("L", c.content);
    std::vector<std::string> got;
    while (!f->RF_EOF() && got.size() < 10) got.push_back(f->RF_ReadLine());
    EXPECT_EQ(got, c.reads);
    EXPECT_EQ(f->SeekPos(), f->ActiveSize());
    EXPECT_EQ(f->RF_ReadLine(), "");
    table.RamCloseFile(f);
  }
  // RF_ReadLn still cuts the same entry in pieces: its first piece has no access level.
  RamFileObj* f = Open("C", entry + "\r\n");
  const std::string piece = f->RF_ReadLn();
  EXPECT_EQ(piece, entry.substr(0, 200));
  EXPECT_EQ(ExtractToken(piece, "ACC=(", 1), "");
  f->RF_Seek(0);
  EXPECT_EQ(ExtractToken(f->RF_ReadLine(), "ACC=(", 1), "20");
  table.RamCloseFile(f);
}

TEST_F(RamFileTest, ReadsPastTheEndGiveNothingAndClampTheirPosition) {
  RamFileObj* f = Open("P", "ab\r\ncd");
  std::string s = "stale";
  char buf[4];
  f->RF_Seek(100);
  f->RF_ReadLn(s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(f->SeekPos(), 6);
  f->RF_Seek(100);
  EXPECT_FALSE(f->RF_ReadLN_CR(s));
  EXPECT_EQ(f->SeekPos(), 6);
  f->RF_Seek(100);
  EXPECT_EQ(f->RF_BlockRead(buf, 4), 0);
  EXPECT_EQ(f->SeekPos(), 6);
  EXPECT_TRUE(f->RF_EOF());
}

TEST_F(RamFileTest, ReadLnCrStopsAtTheTerminator) {
  const std::string l250 = Pattern(250);
  RamFileObj* f = Open("CR", "ab\r\ncd\r\n" + l250 + "\r\nend");
  std::string s;
  EXPECT_TRUE(f->RF_ReadLN_CR(s));
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(f->SeekPos(), 2);       // on the CR
  EXPECT_TRUE(f->RF_ReadLN_CR(s));  // again from the CR: an empty line, no movement
  EXPECT_EQ(s, "");
  EXPECT_EQ(f->SeekPos(), 2);

  f->RF_Seek(3);  // the LF is skipped, as for RF_ReadLn
  EXPECT_TRUE(f->RF_ReadLN_CR(s));
  EXPECT_EQ(s, "cd");
  EXPECT_EQ(f->SeekPos(), 6);

  f->RF_Seek(7);
  EXPECT_FALSE(f->RF_ReadLN_CR(s));  // cut at 200: not a CR
  EXPECT_EQ(s, l250.substr(0, 200));
  EXPECT_EQ(f->SeekPos(), 208);
  EXPECT_TRUE(f->RF_ReadLN_CR(s));
  EXPECT_EQ(s, l250.substr(200));
  EXPECT_EQ(f->SeekPos(), 258);

  f->RF_Seek(260);
  EXPECT_FALSE(f->RF_ReadLN_CR(s));  // ended by the content
  EXPECT_EQ(s, "end");
  EXPECT_EQ(f->SeekPos(), f->ActiveSize());
}

TEST_F(RamFileTest, SeekTextFindsMarkersFromTheCurrentLine) {
  //                         line 1      line 2           line 3      line 4      line 5
  RamFileObj* f = Open("INI", "[Main]\r\nName=Bob\r\n[DATA]\r\nTo=Sys\r\nlast");
  EXPECT_FALSE(f->RF_SeekText(""));
  EXPECT_FALSE(f->RF_SeekText("   "));

  EXPECT_TRUE(f->RF_SeekText("  [data] "));  // trimmed, any case
  f->RF_SeekLine(3);
  const int32_t line3 = f->SeekPos();
  f->RF_Seek(0);
  ASSERT_TRUE(f->RF_SeekText("[DaTa]"));
  EXPECT_EQ(f->SeekPos(), line3);
  EXPECT_EQ(f->RF_ReadLn(), "[DATA]");
  EXPECT_EQ(f->RF_ReadLn(), "To=Sys");

  // From the middle of line 3, line 3 itself is searched first.
  f->RF_Seek(line3 + 3);
  ASSERT_TRUE(f->RF_SeekText("data"));
  EXPECT_EQ(f->SeekPos(), line3);

  // Earlier lines are not searched: the search fails and rests at the end ...
  EXPECT_FALSE(f->RF_SeekText("name="));
  EXPECT_TRUE(f->RF_EOF());
  // ... from where the next search starts again at line 1.
  ASSERT_TRUE(f->RF_SeekText("NAME="));
  f->RF_SeekLine(2);
  EXPECT_EQ(f->RF_GetCurLine(), 2);
  const int32_t line2 = f->SeekPos();
  f->RF_Seek(f->ActiveSize());
  ASSERT_TRUE(f->RF_SeekText("name="));
  EXPECT_EQ(f->SeekPos(), line2);

  f->RF_Seek(0);
  EXPECT_TRUE(f->RF_SeekText("LAST"));  // the final line without CR
  EXPECT_FALSE(f->RF_SeekText("absent"));
  EXPECT_EQ(f->SeekPos(), f->ActiveSize());
}

// ---- elements

TEST_F(RamFileTest, ElementSizeCountsSeeksSizesAndBlocks) {
  RamFileObj* f = Open("REC", "", 4);
  const char in[] = "AAAABBBBCCCC";
  EXPECT_EQ(f->RF_BlockWrite(in, 3), 3);
  EXPECT_EQ(f->RF_BlockWrite(in, 0), 0);
  EXPECT_EQ(f->ActiveSize(), 12);
  EXPECT_EQ(f->RF_FileSize(), 3);
  EXPECT_EQ(f->SeekPos(), 12);

  f->RF_Seek(1);
  EXPECT_EQ(f->SeekPos(), 4);
  char out[32] = {};
  EXPECT_EQ(f->RF_BlockRead(out, 5), 2);  // cut to what is left
  EXPECT_EQ(std::string(out, 8), "BBBBCCCC");
  EXPECT_EQ(f->SeekPos(), 12);

  // Two stray bytes make no element: the read is cut to whole elements.
  f->RF_Write("dd");
  EXPECT_EQ(f->RF_FileSize(), 3);
  f->RF_Seek(2);
  EXPECT_EQ(f->RF_BlockRead(out, 5), 1);
  EXPECT_EQ(f->SeekPos(), 12);
  EXPECT_EQ(f->RF_BlockRead(out, 5), 0);
  EXPECT_EQ(f->SeekPos(), 12);

  // Block writes overwrite in place.
  f->RF_Seek(1);
  EXPECT_EQ(f->RF_BlockWrite("xxxx", 1), 1);
  EXPECT_EQ(f->View(), "AAAAxxxxCCCCdd");

  // Loading copies bytes and keeps the element size.
  const std::string path = dir.Write("TEN", "0123456789");
  EXPECT_TRUE(f->RF_LoadFile(path));
  EXPECT_EQ(f->ActiveSize(), 10);
  EXPECT_EQ(f->RF_FileSize(), 2);
  EXPECT_EQ(f->ElementSize(), 4);
}

// ---- disk copies

TEST_F(RamFileTest, LoadAndWriteAreByteExact) {
  const std::string content = BinaryContent();
  const std::string src = dir.Write("SRC.BIN", content);
  RamFileObj* f = Open("DISK", "old content");
  f->RF_Seek(5);
  ASSERT_TRUE(f->RF_LoadFile(src));
  EXPECT_EQ(f->View(), content);
  EXPECT_EQ(f->SeekPos(), 0);

  const std::string out =
      dir.Write("OUT.BIN", "an older and longer file than the new one " + std::string(30000, 'z'));
  ASSERT_TRUE(f->RF_WriteFile(out));
  EXPECT_EQ(dir.Read("OUT.BIN"), content);
  EXPECT_EQ(f->SeekPos(), f->ActiveSize());

  // Appending lands at SeekPos and leaves SeekPos after the appended bytes.
  RamFileObj* g = Open("APPEND", "head");
  g->RF_Seek(4);
  ASSERT_TRUE(g->RF_LoadFileAppend(src));
  EXPECT_EQ(g->View(), "head" + content);
  EXPECT_EQ(g->SeekPos(), g->ActiveSize());

  // No temporary file is left beside the target.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OUT.BIN", "SRC.BIN"}));
}

TEST_F(RamFileTest, LoadOfAMissingOrEmptyFileLeavesAnEmptyFile) {
  RamFileObj* f = Open("M", "something");
  f->RF_Seek(3);
  EXPECT_FALSE(f->RF_LoadFile(dir.str() + "NOPE.TXT"));
  EXPECT_EQ(f->ActiveSize(), 0);
  EXPECT_EQ(f->SeekPos(), 0);

  f->RF_Write("again");
  EXPECT_TRUE(f->RF_LoadFile(dir.Write("EMPTY", "")));
  EXPECT_EQ(f->ActiveSize(), 0);

  f->RF_Write("dir");
  EXPECT_FALSE(f->RF_LoadFile(dir.str()));  // a directory is no file
  EXPECT_EQ(f->ActiveSize(), 0);

  RamFileObj* g = Open("G", "keep");
  g->RF_Seek(4);
  EXPECT_FALSE(g->RF_LoadFileAppend(dir.str() + "NOPE.TXT"));
  EXPECT_EQ(g->View(), "keep");
}

TEST_F(RamFileTest, WriteOfAnEmptyFileCreatesAnEmptyDiskFile) {
  RamFileObj* f = Open("E");
  const std::string fresh = dir.str() + "FRESH.TXT";
  ASSERT_TRUE(f->RF_WriteFile(fresh));
  ASSERT_TRUE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
  const std::string old = dir.Write("OLD.TXT", "old");
  ASSERT_TRUE(f->RF_WriteFile(old));
  EXPECT_EQ(fs::file_size(old), 0u);
}

TEST_F(RamFileTest, FailedWriteReportsAndLeavesTheTargetWhole) {
  RamFileObj* f = Open("F", "new content");
  dir.Write("PLAIN", "a regular file");
  dir.Write("BUSY/INSIDE", "keeps the directory non-empty");
  for (const std::string rel : {"MISSING/DIR/OUT.TXT", "PLAIN/OUT.TXT", "BUSY"}) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(f->RF_WriteFile(dir.str() + rel));
  }
  EXPECT_FALSE(fs::exists(dir.str() + "MISSING"));
  EXPECT_EQ(dir.Read("PLAIN"), "a regular file");
  EXPECT_EQ(dir.Read("BUSY/INSIDE"), "keeps the directory non-empty");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

// ---- duplicates and the table

TEST_F(RamFileTest, DuplicateNamesFindTheOlderFile) {
  RamFileObj* filler = Open("FILLER");
  RamFileObj* older = Open("dup", "older");
  EXPECT_EQ(table.FindFile("DUP"), 2);
  table.RamCloseFile(filler);  // frees slot 1 for the newer file

  RamFileObj* newer = Open("DUP", "newer");
  ASSERT_NE(newer, nullptr);
  EXPECT_NE(newer, older);
  EXPECT_EQ(console.lines, std::vector<std::string>{"FILE ALREADY LOADED DUP"});
  EXPECT_EQ(table.FindFile("Dup"), 2);
  EXPECT_EQ(table.GetFileHandle("dup"), older);
  EXPECT_EQ(table.FSize("DUP"), 5);

  table.RamCloseFile("DUP");  // the older one goes
  EXPECT_EQ(table.GetFileHandle("DUP"), newer);
  EXPECT_EQ(table.FindFile("DUP"), 1);
  EXPECT_EQ(newer->View(), "newer");
}

class RamTableLimitTest : public RamFileTest {
 protected:
  void SetUp() override {
    // Without a trailing "/": the dump still lands inside the directory.
    table.SetLimitHook([this] { ++limit_calls; }, dir.path().string());
  }
  void OpenMany(int n) {
    for (int i = 1; i <= n; ++i)
      ASSERT_NE(table.RamOpenFile("F" + std::to_string(i), 128, 1, 128), nullptr);
  }
  std::string dump() const { return dir.str() + "FASTDUMP.TXT"; }
  int limit_calls = 0;
};

TEST_F(RamTableLimitTest, The251stOpenDumpsOnceAndStillSucceeds) {
  OpenMany(250);
  EXPECT_EQ(limit_calls, 0);
  EXPECT_FALSE(fs::exists(dump()));

  RamFileObj* last = table.RamOpenFile("last", 128, 1, 128);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(table.GetFileHandle("LAST"), last);
  EXPECT_EQ(limit_calls, 1);
  EXPECT_EQ(console.Count("Dumping"), 1u);

  const std::string text = dir.Read("FASTDUMP.TXT");
  std::vector<std::string> lines;
  for (std::size_t at = 0, cr; (cr = text.find("\r\n", at)) != std::string::npos; at = cr + 2) {
    lines.push_back(text.substr(at, cr - at));
  }
  ASSERT_EQ(lines.size(), 251u);
  EXPECT_EQ(lines[0], "@  1 \"F1\"");
  EXPECT_EQ(lines[9], "@ 10 \"F10\"");
  EXPECT_EQ(lines[249], "@250 \"F250\"");
  EXPECT_EQ(lines[250], "@251 \"LAST\"");

  // Once per call: a further open neither dumps nor calls the hook again.
  fs::remove(dump());
  EXPECT_NE(table.RamOpenFile("MORE", 128, 1, 128), nullptr);
  EXPECT_EQ(limit_calls, 1);
  EXPECT_FALSE(fs::exists(dump()));
  EXPECT_EQ(table.OpenCount(), 252u);

  // The call's end empties the table; the next call may dump again.
  table.RamCloseAll();
  EXPECT_EQ(table.OpenCount(), 0u);
  OpenMany(251);
  EXPECT_EQ(limit_calls, 2);
  EXPECT_TRUE(fs::exists(dump()));
}

TEST_F(RamTableLimitTest, FreedSlotsAreReusedBelowTheLimit) {
  OpenMany(250);
  table.RamCloseFile("F7");
  EXPECT_NE(table.RamOpenFile("AGAIN", 128, 1, 128), nullptr);
  EXPECT_EQ(table.FindFile("AGAIN"), 7);
  EXPECT_EQ(limit_calls, 0);
  EXPECT_FALSE(fs::exists(dump()));
}

// ---- bounds

TEST_F(RamFileTest, WritesPastTheContentFillTheGapWithZeros) {
  RamFileObj* f = Open("GAP", "ab");
  f->RF_Seek(5);
  f->RF_Write("z");
  EXPECT_EQ(f->View(), std::string("ab\0\0\0z", 6));
  EXPECT_EQ(f->ActiveSize(), 6);

  // Far past the first allocation.
  f->RF_Seek(5000);
  EXPECT_EQ(f->RF_BlockWrite("q", 1), 1);
  EXPECT_EQ(f->ActiveSize(), 5001);
  EXPECT_EQ(f->View().substr(6, 4994), std::string(4994, '\0'));

  // A read at the end leaves SeekPos on the end, so the next write appends without a gap.
  RamFileObj* g = Open("TAIL", "ab\r\ncd");
  while (!g->RF_EOF()) g->RF_ReadLn();
  g->RF_Write("X");
  EXPECT_EQ(g->View(), "ab\r\ncdX");
}

TEST_F(RamFileTest, WritesAreClippedAtTopSize) {
  RamFileObj* f = table.RamOpenFile("SMALL", 100, 1, 100);  // both raised to 128
  ASSERT_EQ(f->TopSize(), 2176);
  f->RF_Write(std::string(2000, 'a'));
  const std::string block = Pattern(500);
  EXPECT_EQ(f->RF_BlockWrite(block.data(), 500), 176);
  EXPECT_EQ(f->ActiveSize(), 2176);
  EXPECT_EQ(f->SeekPos(), 2176);
  EXPECT_EQ(f->View().substr(2000), block.substr(0, 176));
  EXPECT_EQ(console.lines.size(), 1u);  // one note

  f->RF_WriteLn("more");
  EXPECT_EQ(f->RF_BlockWrite("x", 1), 0);
  f->RF_Seek(4000);
  f->RF_Write("far");
  EXPECT_EQ(f->ActiveSize(), 2176);

  // Overwriting inside the limit still works.
  f->RF_Seek(0);
  f->RF_Write("Z");
  EXPECT_EQ(f->View()[0], 'Z');
  EXPECT_EQ(f->ActiveSize(), 2176);

  // Whole elements fit, the cut one is counted out.
  RamFileObj* r = table.RamOpenFile("RECS", 128, 100, 128);  // top 2176
  const std::string recs(3000, 'r');
  EXPECT_EQ(r->RF_BlockWrite(recs.data(), 30), 21);
  EXPECT_EQ(r->ActiveSize(), 2176);
}

TEST_F(RamFileTest, LoadsAreClippedAtTopSize) {
  const std::string big = BinaryContent();
  const std::string path = dir.Write("BIG", big);
  RamFileObj* f = table.RamOpenFile("BANNER", 128, 1, 16000);  // top 18048
  EXPECT_TRUE(f->RF_LoadFile(path));
  EXPECT_EQ(table.FSize("BANNER"), 18048);
  EXPECT_EQ(f->View(), big.substr(0, 18048));
  EXPECT_EQ(f->SeekPos(), 0);

  f->RF_Seek(18000);
  EXPECT_TRUE(f->RF_LoadFileAppend(path));
  EXPECT_EQ(f->ActiveSize(), 18048);
  EXPECT_EQ(f->View().substr(18000), big.substr(0, 48));
  EXPECT_EQ(f->SeekPos(), 18048);
}

// ---- references and scoped owners

TEST_F(RamFileTest, RefsResolveToNullOnceTheirFileIsClosed) {
  RamFileObj* a = Open("A");
  RamFileObj* b = Open("B");
  const RamRef ra = table.Ref(a), rb = table.Ref(b);
  EXPECT_FALSE(table.Ref(nullptr));
  EXPECT_EQ(table.Resolve(ra), a);
  EXPECT_EQ(table.Resolve(RamRef{}), nullptr);

  table.RamCloseFile("A");
  EXPECT_EQ(table.Resolve(ra), nullptr);
  Open("A");  // same name, new file: the old reference stays dead
  EXPECT_EQ(table.Resolve(ra), nullptr);
  EXPECT_EQ(table.Resolve(rb), b);

  table.RamCloseAll();
  EXPECT_EQ(table.Resolve(rb), nullptr);
  EXPECT_EQ(table.OpenCount(), 0u);
}

TEST_F(RamFileTest, ScopedRamFileClosesOnScopeExit) {
  std::string name;
  {
    ScopedRamFile outer(table, nullptr);
    {
      name = table.UniqueRamName("EXTRACT.");
      ScopedRamFile tmp(table, table.RamOpenFile(name, 128, 1, 8192));
      ASSERT_TRUE(tmp);
      tmp->RF_Write("x");
      EXPECT_EQ(table.FSize(name), 1);
      ScopedRamFile moved(std::move(tmp));
      EXPECT_FALSE(tmp);
      EXPECT_EQ(moved.get(), table.GetFileHandle(name));
    }
    EXPECT_EQ(table.FindFile(name), -1);
    EXPECT_FALSE(outer);
  }

  // A file closed early by name is not confused with a newer file of the same name.
  RamFileObj* newer = nullptr;
  {
    ScopedRamFile tmp(table, table.RamOpenFile("TMP", 128, 1, 128));
    table.RamCloseFile("TMP");
    newer = Open("TMP");
  }
  EXPECT_EQ(table.GetFileHandle("TMP"), newer);

  // And one that outlives the call's end closes nothing.
  {
    ScopedRamFile tmp(table, table.RamOpenFile("CALL", 128, 1, 128));
    table.RamCloseAll();
    Open("OTHER");
  }
  EXPECT_EQ(table.OpenCount(), 1u);
}

TEST_F(RamFileTest, UniqueRamNameGivesUnusedNames) {
  Open("T1");
  Open("T2");
  Open("T4");
  // Each name is opened at once, so a repeat would show as a name in use.
  for (int i = 0; i < 5; ++i) {
    const std::string n = table.UniqueRamName("t");
    EXPECT_EQ(n.substr(0, 1), "t");
    EXPECT_EQ(table.FindFile(n), -1) << n;  // compared in upper case
    Open(n);
  }
}

}  // namespace
}  // namespace tess
