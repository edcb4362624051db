/*
 * Exercises file areas end to end: GoFObj works on real files in a temporary directory, and the
 * results are checked through its own lookups or against raw bytes built by hand. The fixture
 * writes a list with two areas, and most tests then open one by its hex CRC, add records and walk
 * or reread them. An area has to be opened or created before records can be added, and a test that
 * changes the index behind an object's back calls LoadIDX to see the change. RAM files handed out
 * along the way are closed again, and some tests check that none stay open.
 */
#include "bases/file_base.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "common/crc.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/bases/base_fixture.h"

namespace tess {
namespace {

using test::Bytes;

// An area is known by the CRC of its base name; the same number goes into FILELIST.DAT as hex and
// into SetBaseIndex to select it.
const uint32_t kNew = StringCRC("NEWFILES");
const uint32_t kUp = StringCRC("UPLOADS");

class FileBase : public ::testing::Test {
 protected:
  // NEW keeps its files and its base in one directory, while UP keeps files in DL/ and the base
  // one level above, so mixing up the two paths shows in tests on UP. The blank line between the
  // entries must not count as an area, and the comma in "Uploads, all" belongs to the name.
  void SetUp() override {
    new_dir_ = home_.Path("FILES/NEW/");
    up_files_ = home_.Path("FILES/UP/DL/");
    up_base_ = home_.Path("FILES/UP/");
    std::filesystem::create_directories(new_dir_);
    std::filesystem::create_directories(up_files_);
    home_.dir.Write("INDEX/FILELIST.DAT", Long2Hex(kNew) + "," + new_dir_ + "," + new_dir_ +
                                              "NEWFILES,New files\r\n\r\n" + Long2Hex(kUp) + "," +
                                              up_files_ + "," + up_base_ +
                                              "UPLOADS,Uploads, all\r\n");
  }

  // Every character is 10 px wide, so wrap points can be found by counting characters. The ticks
  // are the starting point for generated ids, which keeps them predictable.
  std::unique_ptr<GoFObj> Make(uint32_t ticks = 1000) {
    return std::make_unique<GoFObj>(
        home_.env, ticks, [](std::string_view s) { return static_cast<int32_t>(s.size() * 10); });
  }

  // With id 0 CreateFILE picks the id itself; any other value is kept. The result is the id, or 0
  // when the record was refused. Size 1234 and class 3 are fixed here, and the byte-exact test
  // expects them back.
  static uint32_t Add(GoFObj& f, std::string_view name, std::string_view desc = "",
                      std::string_view from = "Bob", uint32_t id = 0, int32_t date = 5000) {
    FBASEIDX idx;
    idx.FIL_ID = id;
    idx.FIL_DT = date;
    idx.FIL_SIZE = 1234;
    idx.FIL_CLASS = 3;
    FBASEHDR hdr;
    hdr.FIL_NAME = std::string(name);
    hdr.FIL_FROM = std::string(from);
    return f.CreateFILE(idx, hdr, desc);
  }

  // Reads a description by way of its index record, whose TEXT_LOC leads to the first text block.
  // The view is copied before CloseText because it points into the RAM file.
  std::string Desc(GoFObj& f, int32_t pos) {
    FBASEIDX r;
    if (!f.IDX_GetRecord(pos, r)) return "<none>";
    RamFileObj* t = f.TXT_GetText(static_cast<int32_t>(r.TEXT_LOC));
    std::string s(t->View());
    f.CloseText(t);
    return s;
  }

  test::BaseHome home_;
  // Each path ends in a slash, since file names are appended to it directly.
  std::string new_dir_, up_files_, up_base_;
};

// ---- formats ------------------------------------------------------------------------------

TEST(FileFormats, RecordsRoundTripByteExact) {
  // Eight 32-bit fields and two 16-bit ones give 8 * 4 + 2 * 2 = 36 bytes, the stride the other
  // tests use to find a record in the file.
  const std::string idx = Bytes()
                              .u32(0x01020304)
                              .u32(0x7FFFFFFF)
                              .u32(0xFFFFFFF0)
                              .u32(0xDEADBEEF)
                              .u32(0)
                              .u32(3)
                              .u32(4)
                              .u32(0x0000FFFF)
                              .u16(0)
                              .u16(8)
                              .b;
  ASSERT_EQ(idx.size(), FBASEIDX::kSize);
  FBASEIDX i;
  Decode(reinterpret_cast<const uint8_t*>(idx.data()), i);
  EXPECT_EQ(i.FIL_SIZE, 0xFFFFFFF0u);  // unsigned
  EXPECT_EQ(i.FIL_CRC, 0xDEADBEEFu);
  EXPECT_EQ(i.PREV_LOC, 0xFFFFu);
  EXPECT_EQ(i.FIL_CLASS, 8);
  // The size is 4 + 33 + 201 + 33 + 2 + 2 = 275 bytes. The counter 65535 would come back as -1 if
  // it were read as signed 16 bits.
  const std::string hdr =
      Bytes().u32(9).chars("Bob", 33).chars("FILE.ZIP", 201).chars("", 33).u16(65535).u16(2).b;
  ASSERT_EQ(hdr.size(), FBASEHDR::kSize);
  FBASEHDR h;
  Decode(reinterpret_cast<const uint8_t*>(hdr.data()), h);
  EXPECT_EQ(h.FIL_NAME, "FILE.ZIP");
  EXPECT_EQ(h.FIL_DLED, 65535);
  EXPECT_EQ(h.FIL_VIEW, 2);
  // The buffers start full of 'x' so that a byte Encode fails to write, such as the zero padding
  // after a name, shows up as a difference.
  std::string a(FBASEIDX::kSize, 'x'), b(FBASEHDR::kSize, 'x');
  Encode(i, reinterpret_cast<uint8_t*>(a.data()));
  Encode(h, reinterpret_cast<uint8_t*>(b.data()));
  EXPECT_EQ(a, idx);
  EXPECT_EQ(b, hdr);
}

// Case is ignored, and an empty name or an empty pattern matches nothing. A "?" inside a part
// stands for exactly one character: "A?C" takes AXC but not AXCD, where the D is left over.
TEST(FileFormats, FileOKTable) {
  struct Case {
    const char* file;
    const char* pattern;
    bool match;
  } cases[] = {
      {"ABCDEFGH.TXT", "*.*", true},
      {"abcdefgh.txt", "ABCD*.*", true},
      {"ABCDEFGH.TXT", "ABCDEFGH", true},
      {"ABCDEFGH.TXT", "????????.TXT", true},
      {"ABCDEFGH.TXT", "*.DOC", false},
      {".", "*.*", false},
      {"ABC.TXT", "ABC?", true},  // a trailing "?" matches no character too
      {"ABC.TXT", "AB?", true},
      {"ABCD.TXT", "AB?", true},  // the trailing "?" pads the part to eight
      {"AXC.TXT", "A?C.TXT", true},
      {"AXCD.TXT", "A?C.TXT", false},
      {"ANY.EXT", ".", true},
      {"README", "README.*", true},
      {"README.ME", "README", true},  // no dot: any extension
      {"", "*.*", false},
      {"A.TXT", "", false},
      {"LONGFILENAME.TEXT", "*.*", true},
      {"LONGFILENAME.TEXT", "LONG*.T*", true},
      {"LONGFILENAME.TEXT", "LONG*.DOC", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileOK(c.file, c.pattern), c.match) << c.file << " ~ " << c.pattern;
  }
}

// A unit changes only above its limit, so 1000 is still "1000 b" and 1000000 still "1000 Kb". Kb
// is cut to a whole number (1500 gives 1), Mb has one decimal. The 4000000000 case needs unsigned
// arithmetic.
TEST(FileFormats, SizeTextAndDate) {
  const std::pair<uint32_t, const char*> cases[] = {
      {1500000, "1.5 Mb"},        {1500, "1 Kb"},       {999, "999 b"},
      {1000, "1000 b"},           {1000000, "1000 Kb"}, {1000001, "1.0 Mb"},
      {4000000000u, "4000.0 Mb"}, {0, "0 b"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(FileSizeText(size), text) << size;
  EXPECT_EQ(UnixToShortString(0), "01-01-70");
}

TEST(FileFormats, WrapTable) {
  const TextWidthFn ten = [](std::string_view s) { return static_cast<int32_t>(s.size() * 10); };
  // 29 characters fit in 290 px; the 30th wraps.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"aaaa bbbb cccc dddd eeee ffff ggg", {"aaaa bbbb cccc dddd eeee ffff", "ggg"}},
      {std::string(35, 'x'), {std::string(27, 'x'), std::string(8, 'x')}},
      {"one\r\ntwo\r\r\nthree", {"one", "two", "", "three"}},
      {"end\r", {"end"}},
      {"", {}},
  };
  // A word too long for a line is cut at 27 characters, so 35 come out as 27 + 8. In
  // "two\r\r\nthree" the lone CR ends "two" and the CR LF after it ends an empty line. A line end
  // at the very end adds no empty line, and empty text gives no lines at all.
  for (const auto& c : cases) EXPECT_EQ(WrapDescription(c.text, ten), c.lines) << c.text;
}

// ---- creating -----------------------------------------------------------------------------

TEST_F(FileBase, CreateFileWritesExactBytes) {
  auto f = Make(1000);
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  // Each new id is the last one plus the random value plus 1: 1000 + 10 + 1 = 1011, then 1011 + 20
  // + 1 = 1032.
  home_.random.script = {10, 20};
  // 195 characters fill one text block exactly, the edge at which a second block becomes
  // necessary.
  const std::string d195(195, 'd');
  const uint32_t a = Add(*f, "game.zip", d195, "Bob Jones", 0, 777);
  const uint32_t b = Add(*f, "Tool.exe", "", "Carol", 0, 778);
  EXPECT_EQ(a, 1011u);
  EXPECT_EQ(b, 1032u);
  const uint32_t kept = Add(*f, "X.TXT", "", "Dan", 0xABCDEF01, 779);
  EXPECT_EQ(kept, 0xABCDEF01u);
  // An id given by the caller must not pull the generator back: the next generated id still lies
  // above b.
  EXPECT_GT(Add(*f, "Y.TXT"), b);

  Bytes idx, hdr, txt, his;
  // Builds the expected index record. h counts header records and t counts text blocks, so the two
  // drift apart once a description takes more than one block. The CRC is that of the upper-case
  // name, which is also how the name is stored.
  auto rec = [&](uint32_t id, int32_t dt, const char* name, uint32_t h, uint32_t t) {
    idx.u32(id).u32(static_cast<uint32_t>(dt)).u32(1234).u32(StringCRC(name)).u32(0);
    idx.u32(h).u32(t).u32(0x0000FFFF).u16(0).u16(3);
  };
  rec(a, 777, "GAME.ZIP", 0, 0);
  rec(b, 778, "TOOL.EXE", 1, 2);
  rec(kept, 779, "X.TXT", 2, 3);
  hdr.u32(a).chars("Bob Jones", 33).chars("GAME.ZIP", 201).chars("", 33).u16(0).u16(0);
  hdr.u32(b).chars("Carol", 33).chars("TOOL.EXE", 201).chars("", 33).u16(0).u16(0);
  hdr.u32(kept).chars("Dan", 33).chars("X.TXT", 201).chars("", 33).u16(0).u16(0);
  // After the id come the number of characters and a byte that is 1 only in the last block. The
  // full block of 195 is not marked last, so an empty closing block follows and b's text starts at
  // block 2. An empty description still takes one block.
  txt.u32(a).u8(195).u8(0).chars(d195, 201);
  txt.u32(a).u8(0).u8(1).chars("", 201);
  txt.u32(b).u8(0).u8(1).chars("", 201);
  txt.u32(kept).u8(0).u8(1).chars("", 201);
  // A history record has 4 + 4 + 4 + 1 = 13 bytes, and creating a file appends one.
  his.u32(a).u32(777).u32(UserNameCRC("Bob Jones")).u8(FHis_Created);
  his.u32(b).u32(778).u32(UserNameCRC("Carol")).u8(FHis_Created);
  his.u32(kept).u32(779).u32(UserNameCRC("Dan")).u8(FHis_Created);
  // Y.TXT added a fourth record, so only the leading part with the three known ones is compared.
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.IDX").substr(0, 3 * 36), idx.b);
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.HDR").substr(0, 3 * 275), hdr.b);
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.TXT").substr(0, 4 * 207), txt.b);
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.HIS").substr(0, 3 * 13), his.b);
}

TEST_F(FileBase, UnsafeNamesAreRefusedAndWriteNothing) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  // Refused are path separators of both kinds, a drive prefix, the dot names, a control character,
  // the empty name and one character too many.
  for (const std::string& bad :
       {std::string("../x"), std::string("a/b"), std::string("..\\..\\VL_USER.DAT"),
        std::string("C:AUTOEXEC.BAT"), std::string("."), std::string(".."), std::string("a\x01"),
        std::string(201, 'n'), std::string(""), std::string("/etc/passwd")}) {
    EXPECT_EQ(Add(*f, bad), 0u) << bad;
  }
  // The refusal has to come before the first write; otherwise a header or index record without its
  // partner could remain.
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.IDX").size(), 0u);
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.HDR").size(), 0u);
  // 200 characters is the longest name that fits, as the 201-byte field also holds the closing
  // NUL.
  EXPECT_NE(Add(*f, std::string(200, 'n')), 0u);
}

// ---- window -------------------------------------------------------------------------------

TEST_F(FileBase, WindowWalksAndLookups) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  for (int i = 0; i < 900; ++i) Add(*f, "F" + std::to_string(i) + ".ZIP");
  f->LoadIDX();
  // The window holds the newest 888 records, so with 900 the walk begins at 900 - 888 = 12.
  EXPECT_EQ(f->IDX_FindFirst(), 12);  // the newest 888
  int n = 1;
  while (f->IDX_FindNext() != -1) ++n;
  EXPECT_EQ(n, 888);
  // A hidden record is skipped.
  std::string idx = home_.dir.Read("FILES/NEW/NEWFILES.IDX");
  // Offset 16 within a record is the field after the CRC, and a 1 there hides it. For record 13
  // that is byte 13 * 36 + 16 = 484.
  PutLe32(reinterpret_cast<uint8_t*>(idx.data()) + 13 * 36 + 16, 1);
  home_.dir.Write("FILES/NEW/NEWFILES.IDX", idx);
  f->LoadIDX();
  EXPECT_EQ(f->IDX_FindFirst(), 12);
  EXPECT_EQ(f->IDX_FindNext(), 14);
  FBASEIDX r;
  ASSERT_TRUE(f->IDX_GetRecord(500, r));
  EXPECT_EQ(f->IDX_FindID(r.FIL_ID), 500);
  EXPECT_EQ(f->IDX_Loc(), 14);  // the walk did not move
  // The name lookup trims spaces and ignores case.
  EXPECT_EQ(f->IDX_FindFileName("  f600.zip "), 600);
  EXPECT_EQ(f->IDX_FindFileName("F5.ZIP"), -1);   // older than the window
  EXPECT_EQ(f->IDX_FindFileName("F13.ZIP"), -1);  // hidden
}

TEST_F(FileBase, FormatRecordAndDescriptions) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kUp)));
  const std::string desc = "A game of skill and luck, played on a board\r\nSecond line\r\n";
  const uint32_t id = Add(*f, "game.zip", desc, "Bob", 0, 0);
  f->LoadIDX();
  std::string name, date, size;
  int32_t lines = -1;
  RamFileObj* out = home_.files.RamOpenFile("GEN.TEMP.1", 1024, 1, 64000);
  // The first line holds 25 characters; adding " played" would make 32, past the 29 that fit, so
  // the text wraps there and two source lines become three.
  ASSERT_TRUE(f->GetFormatRecord(id, name, date, size, out, lines));
  EXPECT_EQ(name, "GAME.ZIP");
  EXPECT_EQ(date, "01-01-70");
  EXPECT_EQ(size, "1 Kb");
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(out->View(), "A game of skill and luck,\r\nplayed on a board\r\nSecond line\r\n");
  home_.files.RamCloseFile(out);
  // For an unknown id the outputs are cleared rather than left with the previous record's values,
  // and a null output file is accepted.
  EXPECT_FALSE(f->GetFormatRecord(0x5555, name, date, size, nullptr, lines));
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(Desc(*f, 0), desc);
  EXPECT_TRUE(f->TXT_Search(0, "board"));
  EXPECT_EQ(home_.files.OpenCount(), 0u);
}

// The whole-area search of the descriptions answers as TXT_Search of each record does.
TEST_F(FileBase, AreaSearchOfDescriptions) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kUp)));
  Add(*f, "A.ZIP", "a board game");
  // The "B" is character 195, the last of the first block, and "OArd" opens the second. Both
  // "board" and "-bo" are therefore found only if the blocks are searched as one text.
  Add(*f, "B.ZIP", std::string(194, '-') + "BOArd across the join");
  Add(*f, "C.ZIP", "cards");
  EXPECT_EQ(f->TXT_SearchArea("board"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(f->TXT_SearchArea("-bo"), (std::vector<int32_t>{1}));
  EXPECT_EQ(f->TXT_SearchArea("ar"), (std::vector<int32_t>{0, 1, 2}));  // the scan
  EXPECT_TRUE(std::filesystem::exists(up_base_ + "UPLOADS.TRI"));
}

TEST_F(FileBase, ExtractPreview) {
  std::string prv(50000, '\0');
  // Stepping by 7 runs through all 256 byte values before repeating, so a read at a slightly wrong
  // offset gives different bytes.
  for (std::size_t i = 0; i < prv.size(); ++i) prv[i] = static_cast<char>(i * 7);
  home_.dir.Write("FILES/UP/UPLOADS.PRV", prv);
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kUp)));
  RamFileObj* p = f->ExtractPreview(100, 50);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->View(), prv.substr(100, 50));
  f->CloseText(p);
  // 49990 + 20 goes 10 bytes past the end of the file; the whole request fails instead of
  // returning a shorter piece.
  EXPECT_EQ(f->ExtractPreview(49990, 20), nullptr);
  // This pair is what CreateFILE stores in a record without a preview.
  EXPECT_EQ(f->ExtractPreview(0xFFFF, 0), nullptr);
  // A length of 40000 does not fit a signed 16-bit number.
  p = f->ExtractPreview(5000, 40000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->View(), prv.substr(5000, 40000));
  f->CloseText(p);
  EXPECT_EQ(home_.files.OpenCount(), 0u);
}

// ---- areas --------------------------------------------------------------------------------

TEST_F(FileBase, AreasShortcutAndBrokenFiles) {
  auto f = Make();
  ASSERT_EQ(f->Areas().size(), 2u);
  EXPECT_EQ(f->GetConfName(kUp), "Uploads, all");
  // The CRC 1 is not in the list but still has a name.
  EXPECT_EQ(f->GetConfName(1), "Mail");
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  const uint32_t id = Add(*f, "A.ZIP");
  f->CloseBase();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));  // reopened, not taken as already active
  EXPECT_EQ(f->IDX_FindFirst(), 0);
  EXPECT_EQ(f->IDX_FindID(id), 0);
  f->CloseBase();
  home_.dir.Write("FILES/NEW/NEWFILES.PRV", "preview bytes");
  std::filesystem::remove(new_dir_ + "NEWFILES.TXT");
  // A directory in place of the file exists but cannot be opened as a file, whatever rights the
  // test runs with.
  std::filesystem::create_directory(new_dir_ + "NEWFILES.TXT");
  auto g = Make();
  EXPECT_FALSE(g->SetBaseIndex(Long2Hex(kNew)));
  EXPECT_FALSE(g->BaseOpen());
  // A failed open must leave the other files of the area as they were, here the one index record
  // and the previews.
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.IDX").size(), FBASEIDX::kSize);
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.PRV"), "preview bytes");
  EXPECT_EQ(Add(*g, "B.ZIP"), 0u);
}

TEST_F(FileBase, OpeningKeepsMissingBrokenAndOpenApart) {
  enum class Files { kNone, kWhole, kBrokenHdr };
  struct Case {
    const char* what;
    Files files;
    bool create;
    bool open;  // the area is open afterwards
    bool note;  // a note says it was left closed
  };
  const Case cases[] = {
      {"open, all three there", Files::kWhole, false, true, false},
      {"open, none there: quietly closed, for the caller to create", Files::kNone, false, false,
       false},
      {"create, none there", Files::kNone, true, true, false},
      {"open, an existing file cannot be opened", Files::kBrokenHdr, false, false, true},
      {"create, an existing file cannot be opened", Files::kBrokenHdr, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(new_dir_);
    std::filesystem::create_directories(new_dir_);
    if (c.files != Files::kNone) {
      auto f = Make();
      // SetBase takes the name and the directories directly, without the area list; CreateBase or
      // OpenBase then does the opening.
      f->SetBase("NEWFILES", new_dir_, new_dir_);
      ASSERT_TRUE(f->CreateBase());
      ASSERT_NE(Add(*f, "A.ZIP"), 0u);
    }
    if (c.files == Files::kBrokenHdr) {
      std::filesystem::remove(new_dir_ + "NEWFILES.HDR");
      std::filesystem::create_directory(new_dir_ + "NEWFILES.HDR");
    }
    const std::string idx_before = home_.dir.Read("FILES/NEW/NEWFILES.IDX");
    // Notes from the setup above must not count for the case under test.
    home_.console.Clear();
    auto f = Make();
    f->SetBase("NEWFILES", new_dir_, new_dir_);
    EXPECT_EQ(c.create ? f->CreateBase() : f->OpenBase(), c.open);
    EXPECT_EQ(f->BaseOpen(), c.open);
    EXPECT_EQ(home_.console.Has("File area NEWFILES cannot be opened: left closed"), c.note);
    if (c.files != Files::kNone) {
      EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.IDX"), idx_before);  // never truncated
    }
    if (c.files == Files::kNone && !c.create) {
      // Opening an absent area must not leave an empty index behind, or the next open would find
      // only part of the files.
      EXPECT_FALSE(std::filesystem::exists(new_dir_ + "NEWFILES.IDX"));
    }
  }
}

// ---- the text list ------------------------------------------------------------------------

std::vector<std::string> ListLines(const RamFileObj& f) {
  std::vector<std::string> out;
  std::string_view v = f.View();
  std::size_t start = 0;
  while (start < v.size()) {
    const std::size_t end = v.find("\r\n", start);
    // An empty line still adds an element, so positions in the result equal line numbers in the
    // list.
    out.emplace_back(v.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST_F(FileBase, ExportListsOnlyRegularNonBaseFilesAndKeepsOldMetadata) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  // The name on disk is lower case and the record's is upper case; the export has to pair them
  // regardless.
  home_.dir.Write("FILES/NEW/known.zip", "12345");
  home_.dir.Write("FILES/NEW/STRAY.TXT", "1234567");
  std::filesystem::create_directory(new_dir_ + "SUBDIR");
  FBASEIDX idx;
  idx.FIL_CLASS = 4;
  FBASEHDR hdr;
  hdr.FIL_NAME = "KNOWN.ZIP";
  hdr.FIL_FROM = "Bob";
  hdr.FIL_DLED = 7;
  hdr.FIL_VIEW = 2;
  ASSERT_NE(f->CreateFILE(idx, hdr, "line one\r\nline two"), 0u);
  // These 900 records have no file on disk, so none is listed. They also push KNOWN.ZIP past the
  // 888 of the window, and its old data must be found all the same.
  for (int i = 0; i < 900; ++i) Add(*f, "GONE" + std::to_string(i));  // push it out of the window
  RamFileObj* list = home_.files.RamOpenFile("LIST", 4096, 1, 1 << 20);
  ASSERT_TRUE(f->GenerateAsciiList(*list));
  const auto lines = ListLines(*list);
  // Two entries of ten lines each and the closing EOF make 21.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[1], "0");
  EXPECT_EQ(lines[2], "KNOWN.ZIP");
  // The size is that of the file on disk, five bytes, not the one in the record.
  EXPECT_EQ(lines[3], "5");
  EXPECT_EQ(lines[5], "7");
  EXPECT_EQ(lines[6], "2");
  EXPECT_EQ(lines[7], "Bob");
  EXPECT_EQ(lines[8], "4");
  // A line break inside the description is written as the bytes 1 and 2, which keeps the entry at
  // ten lines.
  EXPECT_EQ(lines[9], "line one\x01\x02line two");
  // A file without a record gets 1 here where a known one gets 0, along with class 8 and an empty
  // description.
  EXPECT_EQ(lines[11], "1");
  EXPECT_EQ(lines[12], "STRAY.TXT");
  EXPECT_EQ(lines[13], "7");
  EXPECT_EQ(lines[18], "8");
  EXPECT_EQ(lines[19], "");
  EXPECT_EQ(lines[20], "EOF");
  home_.files.RamCloseFile(list);
}

TEST_F(FileBase, ExportThenImportRoundTrip) {
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kUp)));
  std::string longdesc;
  // Nine lines of 30 bytes make 270, more than one text block holds, so the round trip also covers
  // a description spread over two.
  for (int i = 0; i < 9; ++i)
    longdesc += "Line " + std::to_string(i) + " of a long description\r\n";
  ASSERT_GT(longdesc.size(), 200u);
  home_.dir.Write("FILES/UP/DL/ONE.ZIP", std::string(3000, 'x'));
  home_.dir.Write("FILES/UP/DL/TWO.TXT", "two");
  std::map<std::string, uint32_t> old_ids;
  for (const char* name : {"ONE.ZIP", "TWO.TXT"}) {
    FBASEIDX idx;
    idx.FIL_CLASS = 5;
    FBASEHDR hdr;
    hdr.FIL_NAME = name;
    hdr.FIL_FROM = "Carol";
    hdr.FIL_DLED = 11;
    hdr.FIL_VIEW = 12;
    old_ids[name] = f->CreateFILE(idx, hdr, longdesc);
  }
  home_.dir.Write("FILES/UP/UPLOADS.PRV", "old previews");
  RamFileObj* list = home_.files.RamOpenFile("LIST", 4096, 1, 1 << 20);
  ASSERT_TRUE(f->GenerateAsciiList(*list));
  ASSERT_TRUE(f->ImportAsciiList(*list));
  home_.files.RamCloseFile(list);
  // Import empties the preview file, which is why every record is expected to have a preview
  // length of 0.
  EXPECT_EQ(home_.dir.Read("FILES/UP/UPLOADS.PRV"), "");
  f->LoadIDX();
  int n = 0;
  for (int32_t p = f->IDX_FindFirst(); p != -1; p = f->IDX_FindNext(), ++n) {
    FBASEIDX r;
    FBASEHDR h;
    ASSERT_TRUE(f->IDX_GetRecord(p, r));
    ASSERT_TRUE(f->HDR_GetRecord(static_cast<int32_t>(r.HEAD_LOC), h));
    // Import writes new records with fresh ids; size and date come from the file on disk, while
    // counters, sender, class and description come from the list.
    EXPECT_NE(r.FIL_ID, old_ids[h.FIL_NAME]);
    EXPECT_EQ(r.FIL_SIZE, h.FIL_NAME == "ONE.ZIP" ? 3000u : 3u);
    int32_t when = 0;
    fcheck_and_Unix(up_files_ + h.FIL_NAME, when);
    EXPECT_EQ(r.FIL_DT, when);
    EXPECT_EQ(r.FIL_CLASS, 5);
    EXPECT_EQ(r.PREV_LEN, 0);
    EXPECT_EQ(h.FIL_DLED, 11);
    EXPECT_EQ(h.FIL_VIEW, 12);
    EXPECT_EQ(h.FIL_FROM, "Carol");
    EXPECT_EQ(Desc(*f, p), longdesc);
  }
  EXPECT_EQ(n, 2);
}

class Import : public FileBase {
 protected:
  // The base SetUp must run first, because it creates the directories and the area list that
  // SetBaseIndex needs.
  void SetUp() override {
    FileBase::SetUp();
    f_ = Make();
    ASSERT_TRUE(f_->SetBaseIndex(Long2Hex(kNew)));
    home_.dir.Write("FILES/NEW/A.ZIP", "aaaa");
    ASSERT_NE(Add(*f_, "A.ZIP", "keep me"), 0u);
    before_ = home_.dir.Read("FILES/NEW/NEWFILES.IDX");
  }
  // Builds one entry of ten lines: id, action, name, size, date in hex, the two counters, sender,
  // class and description.
  static std::string Entry(std::string_view action, std::string_view name) {
    return "00000001\r\n" + std::string(action) + "\r\n" + std::string(name) +
           "\r\n4\r\n00001000\r\n0\r\n0\r\nBob\r\n2\r\ndesc\r\n";
  }
  bool Run(const std::string& text) {
    RamFileObj* list = home_.files.RamOpenFile("LIST", 4096, 1, 1 << 20);
    list->RF_Write(text);
    const bool ok = f_->ImportAsciiList(*list);
    home_.files.RamCloseFile(list);
    return ok;
  }
  // Returns the names in index order, after a reload so that the records an import wrote are the
  // ones seen.
  std::vector<std::string> Names(GoFObj& f) {
    std::vector<std::string> out;
    f.LoadIDX();
    for (int32_t p = f.IDX_FindFirst(); p != -1; p = f.IDX_FindNext()) {
      FBASEIDX r;
      FBASEHDR h;
      f.IDX_GetRecord(p, r);
      f.HDR_GetRecord(static_cast<int32_t>(r.HEAD_LOC), h);
      out.push_back(h.FIL_NAME);
    }
    return out;
  }
  std::unique_ptr<GoFObj> f_;
  std::string before_;
};

TEST_F(Import, BrokenListsLeaveTheAreaAlone) {
  EXPECT_FALSE(Run(Entry("0", "A.ZIP")));                            // no EOF
  // Thirty characters reach into the date, leaving "0000100EOF" as one line, so the entry is
  // incomplete and there is no EOF line either.
  EXPECT_FALSE(Run(Entry("0", "A.ZIP").substr(0, 30) + "EOF\r\n"));  // truncated entry
  // The first entry is complete, yet nothing of it may be applied when a later one breaks off.
  EXPECT_FALSE(Run(Entry("0", "A.ZIP") + "00000001\r\n0\r\nB\r\nEOF\r\n"));
  EXPECT_FALSE(Run(""));
  EXPECT_EQ(home_.dir.Read("FILES/NEW/NEWFILES.IDX"), before_);
}

TEST_F(Import, ActionsMoveDeleteAndKeep) {
  home_.dir.Write("FILES/NEW/B.ZIP", "bbbb");
  home_.dir.Write("FILES/NEW/C.ZIP", "cccc");
  home_.dir.Write("FILES/NEW/D.ZIP", "dddd");
  home_.dir.Write("FILES/NEW/E.ZIP", "eeee");
  home_.dir.Write("FILES/UP/DL/E.ZIP", "already there");
  // Seen from FILES/NEW/, "../../x" is this file, so it would vanish if the name in the DELETE
  // entry were followed.
  home_.dir.Write("x", "outside");
  const std::string list = Entry("MOVE,12345678", "A.ZIP") +            // unknown target: stays
                           Entry("move, " + Long2Hex(kUp), "B.ZIP") +   // moves
                           Entry("REMOVE," + Long2Hex(kUp), "C.ZIP") +  // not a move
                           Entry("DELETE", "../../x") +                 // refused
                           Entry("DELETE", "D.ZIP") +                   // deleted
                           Entry("MOVE," + Long2Hex(kUp), "E.ZIP") +    // target has one: stays
                           Entry("MOVE," + Long2Hex(kNew), "F.ZIP") +   // the area itself: stays
                           "EOF\r\n";
  ASSERT_TRUE(Run(list));
  // F.ZIP has no file on disk and still keeps its record; only a completed move or delete drops an
  // entry.
  EXPECT_EQ(Names(*f_), (std::vector<std::string>{"A.ZIP", "C.ZIP", "E.ZIP", "F.ZIP"}));
  EXPECT_EQ(home_.dir.Read("FILES/NEW/A.ZIP"), "aaaa");
  EXPECT_FALSE(std::filesystem::exists(new_dir_ + "B.ZIP"));
  EXPECT_EQ(home_.dir.Read("FILES/UP/DL/B.ZIP"), "bbbb");
  EXPECT_EQ(home_.dir.Read("FILES/NEW/C.ZIP"), "cccc");
  EXPECT_FALSE(std::filesystem::exists(new_dir_ + "D.ZIP"));
  EXPECT_EQ(home_.dir.Read("x"), "outside");
  EXPECT_EQ(home_.dir.Read("FILES/NEW/E.ZIP"), "eeee");
  EXPECT_EQ(home_.dir.Read("FILES/UP/DL/E.ZIP"), "already there");
  // Moving B.ZIP writes into the other area, but afterwards the object must be back on the one
  // being imported.
  EXPECT_EQ(f_->ActiveBaseCRC(), kNew);
  auto up = Make();
  ASSERT_TRUE(up->SetBaseIndex(Long2Hex(kUp)));
  EXPECT_EQ(Names(*up), (std::vector<std::string>{"B.ZIP"}));
}

// ---- several nodes ------------------------------------------------------------------------

TEST_F(FileBase, ParallelUploadsNeverShareARecord) {
  constexpr int kEach = 300;
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    // Two real processes write to the same area, so their appends can only be kept apart through
    // the files themselves.
    const pid_t pid = fork();
    if (pid == 0) {
      test::ConsoleCapture console;
      RamFileTable files(console);
      StdRandom random;
      BaseEnv env = home_.env;
      // The RAM files, console and random source are the child's own. The cache pointer is kept,
      // but after fork it refers to the child's copy of that memory.
      env.files = &files;
      env.console = &console;
      env.random = &random;
      // The starting ticks are 0 and 0x10000000, which puts the two id sequences far apart.
      GoFObj f(env, static_cast<uint32_t>(k) << 28);
      // _exit skips the destructors and exit handlers inherited from the parent, so a child does
      // not tear down the fixture the other processes still use. The codes 2 and 3 tell a failed
      // open from a failed add.
      if (!f.SetBaseIndex(Long2Hex(kNew))) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "N" + std::to_string(k) + "_" + std::to_string(i) + ".ZIP";
        // The length runs from 0 to 299, so some descriptions take one block and others two, and
        // the letter tells which process wrote them.
        if (Add(f, name, std::string(static_cast<std::size_t>(i % 500), 'a' + static_cast<char>(k)),
                "Up") == 0)
          _exit(3);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto f = Make();
  ASSERT_TRUE(f->SetBaseIndex(Long2Hex(kNew)));
  int n = 0;
  for (int32_t p = f->IDX_FindFirst(); p != -1; p = f->IDX_FindNext(), ++n) {
    FBASEIDX r;
    FBASEHDR h;
    ASSERT_TRUE(f->IDX_GetRecord(p, r));
    ASSERT_TRUE(f->HDR_GetRecord(static_cast<int32_t>(r.HEAD_LOC), h));
    // The header and index records must carry the same id, which fails if the two writers ever
    // interleave between the files.
    EXPECT_EQ(h.FIL_ID, r.FIL_ID);
    EXPECT_EQ(r.FIL_CRC, StringCRC(h.FIL_NAME));
    const int k = h.FIL_NAME[1] - '0';
    // In "N1_42.ZIP" character 1 names the writer, and stoi stops at the dot after 42. The
    // expected description can thus be rebuilt from the name alone.
    const int i = std::stoi(h.FIL_NAME.substr(3));
    EXPECT_EQ(Desc(*f, p),
              std::string(static_cast<std::size_t>(i % 500), static_cast<char>('a' + k)));
  }
  // 600 records fit in the window of 888, so the walk sees them all and a lost one would lower the
  // count.
  EXPECT_EQ(n, 2 * kEach);
}

}  // namespace
}  // namespace tess
