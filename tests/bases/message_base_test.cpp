/*
 * Checks the message-base code against files on disk: the five record layouts, the .IDX, .HDR,
 * .TXT and .HIS files of an area, and the GO.GDX index that spans the areas. A typical test builds
 * a MessageObj with Make, activates an area with SetBaseIndex, adds mail with Post, and then
 * compares the object's answers or the raw file bytes. SetBaseIndex has to come before Post, since
 * CreateMSG returns 0 while no area is active. Several objects on one home act as separate nodes:
 * they share the files, but each has its own user, walk position and loaded window.
 */
#include "bases/message_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bases/base_cache.h"
#include "common/crc.h"
#include "common/text.h"
#include "tests/bases/base_fixture.h"

namespace tess {
namespace {

using test::Bytes;

// An area's handle is the CRC of its name. The list file and SetBaseIndex take it as hex text,
// hence the Long2Hex calls, while GO.GDX records store it as a 32-bit number.
const uint32_t kGeneral = StringCRC("GENERAL");
const uint32_t kOther = StringCRC("OTHER");

// GoogleTest builds a new fixture object for each test, so each one starts with its own home_ and
// area list. The MessageObj instances are locals of the test bodies and are gone before home_,
// whose env they work on.
class MsgBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters: file names are appended to msgs_ by plain concatenation here and
    // in the tests.
    msgs_ = home_.Path("MSGS/");
    std::filesystem::create_directories(msgs_);
    // Each entry is handle, path without extension, title. The blank line and the line of spaces
    // must be skipped, and the title of GENERAL contains commas, so only the first two commas may
    // separate fields. AreaListAndSwitching checks both.
    home_.dir.Write("INDEX/MSGLIST.DAT",
                    "04B6C36F," + msgs_ + "MAILBOX,Private Mail\r\n\r\n   \r\n" +
                        Long2Hex(kGeneral) + "," + msgs_ + "GENERAL,General, chat, and more\r\n" +
                        Long2Hex(kOther) + "," + msgs_ + "OTHER,Other\r\n");
  }

  // Opens GO.GDX and sets the user whose mail the walks will show, but activates no area. Callers
  // that post or read messages must call SetBaseIndex on the result first.
  std::unique_ptr<MessageObj> Make(std::string_view user = "Alice Smith",
                                   std::string_view handle = "") {
    auto m = std::make_unique<MessageObj>(home_.env);
    m->SetGDX(home_.Index() + "GO.GDX");
    m->OpenGDX();
    m->SetUser(user, handle);
    return m;
  }

  // Returns the new message id, or 0 when the message could not be created. The sender is whatever
  // the caller passes, independent of the user set on m, so one object can write mail for several
  // people.
  static uint32_t Post(MessageObj& m, std::string_view from, std::string_view to,
                       std::string_view text = "Hello\r\n", std::string_view subj = "Subject",
                       int32_t date = 1000) {
    BASEHDR h;
    h.MSG_FROM = std::string(from);
    h.MSG_TO = std::string(to);
    h.MSG_SUBJ = std::string(subj);
    return m.CreateMSG(h, text, date, 0);
  }

  std::string Read(const std::string& name) const { return home_.dir.Read("MSGS/" + name); }
  std::string Text(MessageObj& m, int32_t loc, std::string_view cc = "", std::string_view from = "",
                   std::string_view to = "") {
    RamFileObj* f = m.TXT_GetText(loc, cc, from, to);
    if (!f) return "<none>";
    std::string s(f->View());
    m.CloseText(f);
    return s;
  }

  test::BaseHome home_;
  std::string msgs_;
};

// ---- formats ------------------------------------------------------------------------------

TEST(MessageFormats, CrcVectors) {
  EXPECT_EQ(StringCRC("MAILBOX"), 0x04B6C36Fu);
  EXPECT_EQ(StringCRC("NEWFILES"), 0x0CECC7BAu);
  EXPECT_EQ(StringCRC("X"), 0x65B0D9C6u);
  EXPECT_EQ(UserNameCRC("abc"), 0x4E7775B4u);
  EXPECT_EQ(UserNameCRC("  ABC "), 0x4E7775B4u);
  // An empty name has the CRC 0, so 0 cannot identify a real user.
  EXPECT_EQ(UserNameCRC(""), 0u);
  // Both functions trim blanks and ignore case, yet they give different values for the same name
  // and cannot be exchanged. History records hold UserNameCRC, while the sender and receiver
  // fields of .IDX and GO.GDX hold IndexNameCRC.
  EXPECT_NE(UserNameCRC("abc"), IndexNameCRC("abc"));
  EXPECT_EQ(IndexNameCRC(" mailbox "), 0x04B6C36Fu);
}

// Hand-made records decode field by field and encode back to the same bytes.
TEST(MessageFormats, RecordsRoundTripByteExact) {
  // Five 32-bit fields make a 20-byte record, with MSG_ATTR at offset 16. Later tests read the
  // attribute straight from the file at 16 and at 20 + 16.
  const std::string gdx = Bytes().u32(0x11223344).u32(0x04B6C36F).u32(7).u32(8).u32(2).b;
  BaseGDX g;
  Decode(reinterpret_cast<const uint8_t*>(gdx.data()), g);
  EXPECT_EQ(g.MSG_ID, 0x11223344u);
  EXPECT_EQ(g.BASE_ID, 0x04B6C36Fu);
  EXPECT_EQ(g.ORIG_ID, 7u);
  EXPECT_EQ(g.DEST_ID, 8u);
  EXPECT_EQ(g.MSG_ATTR, 2u);

  const std::string idx =
      Bytes().u32(0xA1B2C3D4).u32(0xFFFFFF00).u32(8).u32(1).u32(2).u32(70000).u32(5).u32(0xFFFF).b;
  BASEIDX i;
  Decode(reinterpret_cast<const uint8_t*>(idx.data()), i);
  EXPECT_EQ(i.MSG_ID, 0xA1B2C3D4u);
  // The date is a signed 32-bit value: the stored 0xFFFFFF00 must come back as -256, not as a
  // large positive number.
  EXPECT_EQ(i.MSG_DT, -256);
  EXPECT_EQ(i.MSG_ATTR, 8u);
  // 70000 does not fit in 16 bits, so this would fail if the location were cut to a short.
  EXPECT_EQ(i.HEAD_LOC, 70000u);
  EXPECT_EQ(i.TEXT_LOC, 5u);
  EXPECT_EQ(i.REP_TO, 0xFFFFu);

  // 128 characters is the longest name a 129-byte field can hold with its terminating NUL.
  const std::string to128(128, 'T');
  const std::string hdr = Bytes()
                              .u32(9)
                              .chars(to128, 129)
                              .chars("FROM", 129)
                              .chars("Subj", 65)
                              .chars("", 65)
                              .chars("", 65)
                              .chars("", 129)
                              .chars("", 129)
                              .chars("", 129)
                              .b;
  ASSERT_EQ(hdr.size(), BASEHDR::kSize);
  BASEHDR h;
  Decode(reinterpret_cast<const uint8_t*>(hdr.data()), h);
  EXPECT_EQ(h.MSG_TO, to128);
  EXPECT_EQ(h.MSG_FROM, "FROM");
  EXPECT_EQ(h.MSG_SUBJ, "Subj");

  // A text block is the message id, a length byte, a last-block flag and a 201-byte text field.
  // Text() returns only as many bytes as the length byte says, here 3, not the padding.
  const std::string txt = Bytes().u32(9).u8(3).u8(1).chars("abc", 201).b;
  BASETXT t;
  Decode(reinterpret_cast<const uint8_t*>(txt.data()), t);
  EXPECT_EQ(t.Text(), "abc");
  EXPECT_EQ(t.TXT_Last, 1);

  const std::string his = Bytes().u32(9).u32(1234).u32(0x4E7775B4).u8(1).b;
  BASEHIS s;
  Decode(reinterpret_cast<const uint8_t*>(his.data()), s);
  EXPECT_EQ(s.HIS_TIME, 1234);
  EXPECT_EQ(s.HIS_WHAT, 0x4E7775B4u);
  EXPECT_EQ(s.HIS_ACTN, 1);

  // The buffer starts out as 0x55 bytes rather than zeros, so a padding byte that Encode fails to
  // write shows up as a difference.
  auto again = [](const auto& rec) {
    std::string out(std::remove_reference_t<decltype(rec)>::kSize, '\x55');
    Encode(rec, reinterpret_cast<uint8_t*>(out.data()));
    return out;
  };
  EXPECT_EQ(again(g), gdx);
  EXPECT_EQ(again(i), idx);
  EXPECT_EQ(again(h), hdr);
  EXPECT_EQ(again(t), txt);
  EXPECT_EQ(again(s), his);

  // A char field of width N keeps N-1 bytes and its NUL.
  h.MSG_SUBJ = std::string(100, 'S');
  const std::string cut = again(h);
  // The subject starts at 4 + 129 + 129 = 262, after the id and the two names. Of the 100
  // characters, 64 remain. The NUL is appended as a char, since a string literal holding only a
  // NUL would append nothing.
  EXPECT_EQ(cut.substr(262, 65), std::string(64, 'S') + '\0');
}

// Bounded reads: an over-long TXT_LEN, char fields without a NUL.
TEST(MessageFormats, HostileFieldsAreBounded) {
  const std::string txt = Bytes().u32(1).u8(255).u8(1).raw(std::string(201, 'x')).b;
  BASETXT t;
  Decode(reinterpret_cast<const uint8_t*>(txt.data()), t);
  // The length byte claims 255, but a block carries at most 199 bytes of text, so the result is
  // cut there even though the field is 201 bytes wide.
  EXPECT_EQ(t.Text().size(), 199u);
  // 840 is the total of the character fields, 5 * 129 + 3 * 65. With no NUL in any of them,
  // decoding has to stop at each field's own width instead of running on into the next one.
  std::string hdr = Bytes().u32(1).raw(std::string(840, 'N')).b;
  BASEHDR h;
  Decode(reinterpret_cast<const uint8_t*>(hdr.data()), h);
  EXPECT_EQ(h.MSG_TO.size(), 128u);
  EXPECT_EQ(h.TEXT_ID.size(), 128u);
}

// ---- a hand-built area --------------------------------------------------------------------

TEST_F(MsgBase, ReadsAHandBuiltArea) {
  // The names are hashed in upper case because StringCRC is used directly here; IndexNameCRC would
  // do the trimming and case folding itself.
  const uint32_t from = StringCRC("BOB"), to = StringCRC("ALICE SMITH");
  Bytes idx, hdr, txt, his, gdx;
  idx.u32(0x00010002).u32(5000).u32(0).u32(from).u32(to).u32(0).u32(0).u32(0xFFFF);
  // Attribute 8 marks this record as deleted. Its text location is 2 because locations count
  // blocks, not messages or bytes, and the first message uses blocks 0 and 1.
  idx.u32(0x00030004).u32(6000).u32(8).u32(from).u32(to).u32(1).u32(2).u32(0xFFFF);
  hdr.u32(0x00010002).chars("Alice Smith", 129).chars("Bob", 129).chars("Hi", 65);
  hdr.chars("", 65).chars("", 65).chars("", 129).chars("", 129).chars("", 129);
  hdr.u32(0x00030004).chars("Alice Smith", 129).chars("Bob", 129).chars("Gone", 65);
  hdr.chars("", 65).chars("", 65).chars("", 129).chars("", 129).chars("", 129);
  const std::string first(199, 'a');
  // A full block of 199 bytes with the last flag at 0 tells the reader to go on to the next block,
  // where the flag is 1.
  txt.u32(0x00010002).u8(199).u8(0).chars(first, 201);
  txt.u32(0x00010002).u8(4).u8(1).chars("end\r", 201);
  txt.u32(0x00030004).u8(2).u8(1).chars("x\r", 201);
  his.u32(0x00010002).u32(5000).u32(UserNameCRC("Bob")).u8(0);
  gdx.u32(0x00010002).u32(kGeneral).u32(from).u32(to).u32(0);
  gdx.u32(0x00030004).u32(kGeneral).u32(from).u32(to).u32(8);
  home_.dir.Write("MSGS/GENERAL.IDX", idx.b);
  home_.dir.Write("MSGS/GENERAL.HDR", hdr.b);
  home_.dir.Write("MSGS/GENERAL.TXT", txt.b);
  home_.dir.Write("MSGS/GENERAL.HIS", his.b);
  // The files are written before Make and SetBaseIndex, so that opening finds them already filled.
  home_.dir.Write("INDEX/GO.GDX", gdx.b);

  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const int32_t p = m->IDX_FindFirst();
  ASSERT_EQ(p, 0);
  EXPECT_EQ(m->IDX_FindNext(), -1);  // record 1 is deleted
  BASEIDX r;
  ASSERT_TRUE(m->IDX_GetRecord(p, r));
  EXPECT_EQ(r.MSG_DT, 5000);
  BASEHDR h;
  ASSERT_TRUE(m->HDR_GetFor(r, h));
  EXPECT_EQ(h.MSG_SUBJ, "Hi");
  EXPECT_EQ(Text(*m, static_cast<int32_t>(r.TEXT_LOC)), first + "end\r");
  // The stored CRC was made from "Bob" and the query from "bob"; they agree because UserNameCRC
  // ignores case.
  EXPECT_TRUE(m->HIS_WasRead(0x00010002, UserNameCRC("bob")));
  EXPECT_EQ(m->GDX_FindFirst(), 0);
  // The second GO.GDX record carries the deleted attribute as well, so the mail walk ends after
  // the first.
  EXPECT_EQ(m->GDX_FindNext(), -1);
  // Reading wrote nothing.
  EXPECT_EQ(Read("GENERAL.IDX"), idx.b);
  EXPECT_EQ(Read("GENERAL.HDR"), hdr.b);
}

TEST_F(MsgBase, HostileAreaReadsBounded) {
  Bytes idx, hdr, txt;
  idx.u32(1).u32(0).u32(0).u32(0).u32(0).u32(99).u32(0).u32(0xFFFF);   // header past the end
  idx.u32(2).u32(0).u32(0).u32(0).u32(0).u32(0).u32(500).u32(0xFFFF);  // text past the end
  hdr.u32(2).raw(std::string(840, 'Z'));                               // no NUL anywhere
  txt.u32(1).u8(255).u8(0).raw(std::string(201, 'q'));
  txt.u32(1).u8(255).u8(1).raw(std::string(201, 'r'));
  home_.dir.Write("MSGS/GENERAL.IDX", idx.b);
  home_.dir.Write("MSGS/GENERAL.HDR", hdr.b);
  home_.dir.Write("MSGS/GENERAL.TXT", txt.b);
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  BASEIDX r;
  ASSERT_TRUE(m->IDX_GetRecord(0, r));
  BASEHDR h;
  h.MSG_SUBJ = "stale";
  // The index record points to header 99 while the file holds one header. The call must fail and
  // also clear h, which was given an old subject so that a leftover would be noticed.
  EXPECT_FALSE(m->HDR_GetFor(r, h));
  EXPECT_EQ(h.MSG_SUBJ, "");  // zeroed, not the previous header
  EXPECT_FALSE(m->HDR_GetRecord(-1, h));
  EXPECT_TRUE(m->HDR_GetRecord(0, h));
  EXPECT_EQ(h.MSG_TO.size(), 128u);
  // Both blocks claim 255 bytes and each contributes 199. The first has its last flag at 0, so the
  // chain goes on and the result is 398 bytes long.
  EXPECT_EQ(Text(*m, 0), std::string(199, 'q') + std::string(199, 'r'));
  EXPECT_EQ(Text(*m, 500), "");
  EXPECT_EQ(Text(*m, -1), "");
  EXPECT_FALSE(m->IDX_GetRecord(7, r));
}

// ---- creating -----------------------------------------------------------------------------

struct CreateCase {
  std::string from;
  std::string to;
  std::string subj;
  std::size_t text_size;
  std::vector<int> blocks;  // expected TXT_LEN of each block
};

TEST_F(MsgBase, CreateMsgWritesExactBytes) {
  const CreateCase cases[] = {
      {"Bob Jones", "Alice Smith", "First", 0, {0}},
      {"  carol ", "bob jones", std::string(70, 's'), 199, {199, 0}},
      {"Dan", "All", "Third", 450, {199, 199, 52}},
  };
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  Bytes idx, hdr, txt, his, gdx;
  int32_t blocks_so_far = 0;
  for (int n = 0; n < 3; ++n) {
    const CreateCase& c = cases[n];
    std::string text;
    // The letters repeat every 26 and 199 is not a multiple of 26, so the second block starts with
    // R instead of A. A block written twice or out of order would therefore not match.
    for (std::size_t i = 0; i < c.text_size; ++i) text += static_cast<char>('A' + i % 26);
    home_.random.script = {100u + static_cast<uint32_t>(n), 5000u + static_cast<uint32_t>(n)};
    BASEHDR h;
    h.MSG_FROM = c.from;
    h.MSG_TO = c.to;
    h.MSG_SUBJ = c.subj;
    const int32_t date = 700000000 + n;
    const uint32_t id = m->CreateMSG(h, text, date, 0);
    // The high half of an id is the number of records in GO.GDX plus the first random draw, and
    // the low half is the second draw. For n = 1 that is 1 + 101 = 102 in the high half and 5001
    // in the low half.
    const uint32_t want = ((static_cast<uint32_t>(n) + 100u + static_cast<uint32_t>(n)) << 16) |
                          (5000u + static_cast<uint32_t>(n));
    ASSERT_EQ(id, want) << n;
    EXPECT_EQ(h.MSG_ID, id);
    // The names go into the header as given, blanks included, but the subject is cut to 60
    // characters although its field could hold 64.
    hdr.u32(id).chars(c.to, 129).chars(c.from, 129).chars(c.subj.substr(0, 60), 65);
    hdr.chars("", 65).chars("", 65).chars("", 129).chars("", 129).chars("", 129);
    std::size_t off = 0;
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      const auto len = static_cast<std::size_t>(c.blocks[b]);
      // Only the final block of a message has the last flag set.
      txt.u32(id).u8(static_cast<uint8_t>(len)).u8(b + 1 == c.blocks.size() ? 1 : 0);
      txt.chars(text.substr(off, len), 201);
      off += len;
    }
    const uint32_t orig = IndexNameCRC(c.from), dest = IndexNameCRC(c.to);
    idx.u32(id).u32(static_cast<uint32_t>(date)).u32(0).u32(orig).u32(dest);
    // The header location equals the message number, while the text location counts the blocks
    // written before: 0, then 1, then 3 for the three cases.
    idx.u32(static_cast<uint32_t>(n)).u32(static_cast<uint32_t>(blocks_so_far)).u32(0x0000FFFF);
    blocks_so_far += static_cast<int32_t>(c.blocks.size());
    gdx.u32(id).u32(kGeneral).u32(orig).u32(dest).u32(0);
    his.u32(id).u32(static_cast<uint32_t>(date)).u32(UserNameCRC(c.from)).u8(His_Created);
    // Makes sure that the comparison of .HIS below can tell the two kinds of name CRC apart.
    EXPECT_NE(UserNameCRC(c.from), orig);
  }
  EXPECT_EQ(Read("GENERAL.HDR"), hdr.b);
  EXPECT_EQ(Read("GENERAL.TXT"), txt.b);
  EXPECT_EQ(Read("GENERAL.IDX"), idx.b);
  EXPECT_EQ(Read("GENERAL.HIS"), his.b);
  EXPECT_EQ(home_.dir.Read("INDEX/GO.GDX"), gdx.b);
}

TEST_F(MsgBase, GeneratedIdsAreNeverZeroNorRepeatedInTheWindow) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  // With GO.GDX empty the draws 0, 0 give id 0, which stands for failure in the return value of
  // CreateMSG and so cannot be used. The next pair gives (0 + 7) << 16 | 9.
  home_.random.script = {0, 0, 7, 9};  // first draw is id 0: redrawn
  const uint32_t a = Post(*m, "Bob", "Alice Smith");
  EXPECT_EQ(a, (7u << 16) | 9u);
  home_.random.script = {6, 9, 6, 9, 6, 10};  // (1 + 6) << 16 | 9 is taken: redrawn twice
  const uint32_t b = Post(*m, "Bob", "Alice Smith");
  EXPECT_EQ(b, (7u << 16) | 10u);
}

// The random source returns 5 on each call, so redrawing can never help. Creation has to give up
// on drawing and count upward from the taken id, which gives 0005:0006 and then 0005:0007.
TEST_F(MsgBase, ADrawThatKeepsHittingTakenIdsTakesTheNextFreeOne) {
  struct Stuck final : RandomSource {
    uint32_t Random(uint32_t) override { return 5; }
  } stuck;
  home_.env.random = &stuck;
  MessageObj m(home_.env);  // no GO.GDX: every draw is 0005:0005
  ASSERT_TRUE(m.SetBaseIndex(Long2Hex(kGeneral)));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Post(m, "Bob", "All"));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x00050005u, 0x00050006u, 0x00050007u}));
}

TEST_F(MsgBase, CreateMsgReportsFailedWrites) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  m->CloseBase();
  std::filesystem::remove(msgs_ + "GENERAL.TXT");
  // Opening /dev/full succeeds but writes to it fail with "no space left", so the failure happens
  // while the text is being written. The base is closed first, so that CreateBase opens the
  // replaced file.
  std::filesystem::create_symlink("/dev/full", msgs_ + "GENERAL.TXT");  // a full disk
  ASSERT_TRUE(m->CreateBase());
  m->LoadIDX();
  EXPECT_EQ(Post(*m, "Bob", "Alice Smith"), 0u);
  // A message whose text could not be written must not appear in the index, or readers would find
  // an entry without a text.
  EXPECT_EQ(m->IDX_FindFirst(), -1);
  auto closed = Make();
  EXPECT_EQ(Post(*closed, "Bob", "Alice Smith"), 0u);  // no area active
}

// ---- areas --------------------------------------------------------------------------------

TEST_F(MsgBase, AreaListAndSwitching) {
  auto m = Make();
  ASSERT_EQ(m->Areas().size(), 3u);
  EXPECT_EQ(m->GetConfName(kGeneral), "General, chat, and more");
  // A handle that is not in the list gets the fallback name "Mail" instead of an empty string.
  EXPECT_EQ(m->GetConfName(0x12345678), "Mail");
  // A new area comes up empty.
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_TRUE(std::filesystem::exists(msgs_ + "GENERAL.IDX"));
  EXPECT_EQ(m->IDX_FindFirst(), -1);
  // Unlisted and malformed handles leave it active.
  EXPECT_FALSE(m->SetBaseIndex("12345678"));
  EXPECT_FALSE(m->SetBaseIndex("ZZ"));
  // Ten hex digits are refused, not cut to the first eight, which would name a valid area.
  EXPECT_FALSE(m->SetBaseIndex(Long2Hex(kGeneral) + "00"));
  EXPECT_EQ(m->ActiveBaseCRC(), kGeneral);
  EXPECT_TRUE(m->BaseOpen());
  // The shortcut does not trust a closed area.
  const uint32_t id = Post(*m, "Bob", "Alice Smith");
  // The handle is unchanged, so a test on the handle alone would return early and leave the files
  // closed. The area has to be opened again and its index loaded.
  m->CloseBase();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_TRUE(m->BaseOpen());
  EXPECT_GE(m->IDX_FindID(id), 0);
}

TEST_F(MsgBase, AnAreaWithABrokenFileIsLeftClosedAndIntact) {
  {
    auto m = Make();
    ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
    Post(*m, "Bob", "Alice Smith");
  }
  // One index record of 32 bytes. It is compared again at the end, to prove that neither the
  // failed open nor the refused post changed the file.
  const std::string before = Read("GENERAL.IDX");
  ASSERT_EQ(before.size(), 32u);
  std::filesystem::remove(msgs_ + "GENERAL.HDR");
  std::filesystem::create_directory(msgs_ + "GENERAL.HDR");  // exists, cannot be opened
  auto m = Make();
  EXPECT_FALSE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_FALSE(m->BaseOpen());
  EXPECT_EQ(m->IDX_FindFirst(), -1);
  EXPECT_EQ(Post(*m, "Bob", "Alice Smith"), 0u);
  EXPECT_EQ(Read("GENERAL.IDX"), before);
  EXPECT_TRUE(home_.console.Has("GENERAL"));
}

TEST_F(MsgBase, ExistingFilesAreFoundInAnyCase) {
  {
    auto m = Make();
    ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
    Post(*m, "Bob", "Alice Smith");
  }
  // Relies on a case-sensitive file system. The lower-case files must be opened as they are;
  // creating upper-case ones next to them would make the area look empty.
  for (const char* ext : {"IDX", "HDR", "TXT", "HIS"}) {
    std::filesystem::rename(msgs_ + "GENERAL." + ext, msgs_ + "general." + ext);
  }
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_EQ(m->IDX_FindFirst(), 0);
  EXPECT_FALSE(std::filesystem::exists(msgs_ + "GENERAL.IDX"));
}

// ---- window and positions -----------------------------------------------------------------

TEST_F(MsgBase, WindowShowsTheNewest1500WithAbsolutePositions) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 1600; ++i) ids.push_back(Post(*m, "Bob", "Alice Smith", "t\r\n"));
  m->LoadIDX();
  const int32_t first = m->IDX_FindFirst();
  // 1600 messages less the 1500 of the window leave the first 100 out, and the walk reports
  // positions in the file, not in the window.
  EXPECT_EQ(first, 100);
  int shown = 1;
  while (m->IDX_FindNext() != -1) ++shown;
  EXPECT_EQ(shown, 1500);
  // Marking the first shown message read rewrites file record 100.
  ASSERT_TRUE(m->SetMsgAttrs(ids[100], Msg_Recv));
  const std::string idx = Read("GENERAL.IDX");
  // Index records are 32 bytes with the attribute at offset 8, so record 100 has it at byte 3208.
  // Record 0 is checked too, because using the window position as a file position would have
  // marked that one.
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(idx.data()) + 100 * 32 + 8), Msg_Recv);
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(idx.data()) + 0 * 32 + 8), 0u);
  // A stored position still names its message after appends and a reload.
  const int32_t stored = m->IDX_FindID(ids[1200]);
  for (int i = 0; i < 50; ++i) Post(*m, "Bob", "Alice Smith");
  m->LoadIDX();
  BASEIDX r;
  ASSERT_TRUE(m->IDX_GetRecord(stored, r));
  EXPECT_EQ(r.MSG_ID, ids[1200]);
  // Outside the window the file is read.
  ASSERT_TRUE(m->IDX_GetRecord(3, r));
  EXPECT_EQ(r.MSG_ID, ids[3]);
  // 1650 messages now exist, so the window starts at 1650 - 1500 = 150.
  EXPECT_EQ(m->IDX_FindFirst(), 150);
}

// A walk that runs off either end returns -1 but keeps its position. After the failed step past 2
// the location is still 2, and a step back gives 1.
TEST_F(MsgBase, WalkEnds) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  for (int i = 0; i < 3; ++i) Post(*m, "Bob", "Alice Smith");
  m->LoadIDX();
  EXPECT_EQ(m->IDX_Loc(), -1);
  EXPECT_EQ(m->IDX_FindPrev(), -1);
  EXPECT_EQ(m->IDX_FindFirst(), 0);
  EXPECT_EQ(m->IDX_FindPrev(), -1);
  EXPECT_EQ(m->IDX_FindNext(), 1);
  EXPECT_EQ(m->IDX_FindNext(), 2);
  EXPECT_EQ(m->IDX_FindNext(), -1);
  EXPECT_EQ(m->IDX_Loc(), 2);
  EXPECT_EQ(m->IDX_FindPrev(), 1);
}

// ---- texts --------------------------------------------------------------------------------

TEST_F(MsgBase, GetTextDropsHiddenLinesAndKeepsLongOnes) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const std::string longline(300, 'L');
  // The body is 320 bytes, so the 300-character line, which starts at byte 14, crosses from the
  // first block into the second. A line that begins with byte 1 is hidden and is dropped together
  // with its line end.
  const std::string body = "one\r\n\x01hidden\r\n" + longline + "\r\nlast";
  Post(*m, "Bob", "Alice Smith", body);
  BASEIDX r;
  ASSERT_TRUE(m->IDX_GetRecord(0, r));
  EXPECT_EQ(Text(*m, static_cast<int32_t>(r.TEXT_LOC)), "one\r\n" + longline + "\r\nlast");
  EXPECT_EQ(Text(*m, static_cast<int32_t>(r.TEXT_LOC), "Carol, Dan"),
            "cc: Carol, Dan\r\none\r\n" + longline + "\r\nlast");
  EXPECT_EQ(Text(*m, 999), "");
  EXPECT_EQ(home_.files.OpenCount(), 0u);  // every temporary closed
}

TEST_F(MsgBase, TextChainStopsAtAForeignBlock) {
  Bytes txt;
  // The last flag is 0, so only the change of id from 5 to 6 can end the text here.
  txt.u32(5).u8(3).u8(0).chars("abc", 201);
  txt.u32(6).u8(3).u8(1).chars("XYZ", 201);  // another writer's block in the middle
  home_.dir.Write("MSGS/GENERAL.TXT", txt.b);
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_EQ(Text(*m, 0), "abc");
}

TEST_F(MsgBase, TextResultsAreSeparateFilesEvenForOneMessage) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  Post(*m, "Bob", "Alice Smith", "text\r\n");
  // Both results are open at the same time, one as plain text and one as a quote. They need
  // different names, otherwise closing one would take the other away.
  RamFileObj* a = m->TXT_GetText(0, "", "", "");
  RamFileObj* b = m->TXT_GetText(0, "", "Bob", "Alice Smith");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Name(), b->Name());
  m->CloseText(b);
  EXPECT_EQ(a->View(), "text\r\n");  // closing the other left this one alone
  m->CloseText(a);
}

struct QuoteCase {
  const char* name;
  std::string source;
  const char* from;
  std::string want;  // after the attribution lines
};

TEST_F(MsgBase, QuoteFormatTable) {
  const std::string b100(100, 'b');
  const std::string words =
      "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn "
      "oooo pppp";
  // The initials stop at four, and a line carries at most 69 characters of source text. Fourteen
  // words of four letters with 13 blanks are exactly 69, and the blank at the cut is dropped.
  // Empty lines get no prefix, so a source that ends in a line end produces one more bare line
  // end.
  const QuoteCase cases[] = {
      {"three initials", "hi\r\n", "bob van dyke", "BVD> hi\r\n\r\n"},
      {"four of five", "hi\r\n", "a b c d e", "ABCD> hi\r\n\r\n"},
      {"69 + 31", b100 + "\r\n", "bob",
       "B> " + b100.substr(0, 69) + "\r\nB> " + b100.substr(69) + "\r\n\r\n"},
      {"cut at last blank", words, "bob",
       "B> aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn\r\n"
       "B> oooo pppp\r\n"},
      {"empty lines", "a\r\n\r\nb", "bob", "B> a\r\n\r\nB> b\r\n"},
  };
  auto m = Make();
  for (const auto& c : cases) {
    // TXT_QuoteFormat works on a RAM file alone, so no area is activated. The same name is opened
    // on each pass, which is why the source is closed at the end of the loop.
    RamFileObj* src = home_.files.RamOpenFile("SRC", 1024, 1, 64000);
    src->RF_Write(c.source);
    RamFileObj* q = m->TXT_QuoteFormat(*src, MessageObj::Initials(c.from), c.from, "alice SMITH");
    ASSERT_NE(q, nullptr);
    const std::string attribution =
        String_UpCaseFancy(c.from) + " wrote in a message to Alice Smith:\r\n\r\n";
    EXPECT_EQ(q->View(), attribution + c.want) << c.name;
    m->CloseText(q);
    home_.files.RamCloseFile(src);
  }
}

TEST_F(MsgBase, QuoteKeepsACcLineAndCapitalisesNames) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  Post(*m, "Bob", "Alice Smith", "body\r\n");
  EXPECT_EQ(
      Text(*m, 0, "Carol", "BOB JONES", "alice smith"),
      "cc: Carol\r\n\r\nBob Jones wrote in a message to Alice Smith:\r\n\r\nBJ> body\r\n\r\n");
}

TEST_F(MsgBase, SearchAcrossBlocks) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  // 196 dots leave room for ZEB in the first block, and RA goes into the second. A search of each
  // block on its own would miss the word.
  std::string body(199 - 3, '.');
  body += "ZEBRA";  // the word straddles blocks 1 and 2
  std::string key20 = "abcdefghijklmnopqrst";
  std::string body2(199 - 15, '-');
  // The key starts at byte 184, so 15 of its 20 letters are in the first block and 5 in the
  // second.
  body2 += key20 + std::string(50, '-');
  Post(*m, "Bob", "Alice Smith", body);
  Post(*m, "Bob", "Alice Smith", body2);
  Post(*m, "Bob", "Alice Smith", "short\r\n");
  BASEIDX a, b, c;
  m->IDX_GetRecord(0, a);
  m->IDX_GetRecord(1, b);
  m->IDX_GetRecord(2, c);
  const auto at = [](const BASEIDX& r) { return static_cast<int32_t>(r.TEXT_LOC); };
  EXPECT_TRUE(m->TXT_Search(at(a), "zebra"));
  EXPECT_TRUE(m->TXT_Search(at(b), "  ABCDEFGHIJKLMNOPQRST "));
  // The word does occur in the next message's text, which follows directly in the file, so reading
  // beyond the last block would report a false match.
  EXPECT_FALSE(m->TXT_Search(at(b), "short"));  // stops at TXT_Last
  EXPECT_TRUE(m->TXT_Search(at(c), "SHORT"));
  // An empty key matches nothing, rather than everything.
  EXPECT_FALSE(m->TXT_Search(at(c), ""));
}

// ---- attributes ---------------------------------------------------------------------------

TEST_F(MsgBase, DeleteSetsExactly8AndLeavesEveryWalk) {
  auto m = Make("Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const uint32_t id = Post(*m, "Bob", "Alice Smith");
  ASSERT_TRUE(m->SetMsgAttrs(id, Msg_Recv));
  ASSERT_TRUE(m->SetMsgAttrs(id, Msg_Del));
  const std::string idx = Read("GENERAL.IDX");
  // The new attribute replaces the earlier read mark: the file must hold 8, not 8 combined with
  // the read bit 2.
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(idx.data()) + 8), Msg_Del);
  const std::string gdx = home_.dir.Read("INDEX/GO.GDX");
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(gdx.data()) + 16), Msg_Del);
  EXPECT_EQ(m->IDX_FindFirst(), -1);
  EXPECT_EQ(m->IDX_FindID(id), -1);
  EXPECT_EQ(m->GDX_FindFirst(), -1);
  EXPECT_EQ(Read("GENERAL.HDR").size(), BASEHDR::kSize);  // still in the files
}

TEST_F(MsgBase, StaleReadMarkDoesNotBringBackADeletedMessage) {
  auto reader = Make("Alice Smith");
  auto op = Make("Sysop");
  ASSERT_TRUE(reader->SetBaseIndex(Long2Hex(kGeneral)));
  const uint32_t id = Post(*reader, "Bob", "Alice Smith");
  ASSERT_TRUE(op->SetBaseIndex(Long2Hex(kGeneral)));
  // The Sysop is neither sender nor receiver, yet the delete must reach the GO.GDX record as well,
  // so that update cannot be limited to the user's own mail.
  ASSERT_TRUE(op->SetMsgAttrs(id, Msg_Del));  // the operator deletes mail to Alice
  // Alice's window is stale: it still shows the message, and she marks it read.
  EXPECT_GE(reader->IDX_FindID(id), 0);
  // Only the outcome in the file counts here. The update has to look at the record on disk instead
  // of writing back the old copy from the window, which would clear the delete mark.
  reader->SetMsgAttrs(id, Msg_Recv);
  const std::string idx = Read("GENERAL.IDX");
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(idx.data()) + 8), Msg_Del);
  // The operator's delete reached Alice's GDX record too: no new mail for it.
  auto later = Make("Alice Smith");
  EXPECT_EQ(later->GDX_FindFirst(), -1);
  EXPECT_FALSE(later->CheckNewMail());
}

TEST_F(MsgBase, ReadMarkAndGdxUpdateMatchTheArea) {
  auto m = Make("Alice Smith");
  // The same id in two areas.
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kOther)));
  home_.random.script = {5, 77};
  const uint32_t a = Post(*m, "Bob", "Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  // GO.GDX now holds one record, so 1 + 4 gives the same high half as 0 + 5 before. The check for
  // taken ids covers only the active area, so the same id can occur in two areas and updates must
  // match the area handle too.
  home_.random.script = {4, 77};
  const uint32_t b = Post(*m, "Bob", "Alice Smith");
  ASSERT_EQ(a, b);
  ASSERT_TRUE(m->SetMsgAttrs(b, Msg_Recv));
  const std::string gdx = home_.dir.Read("INDEX/GO.GDX");
  const auto* g = reinterpret_cast<const uint8_t*>(gdx.data());
  EXPECT_EQ(GetLe32(g + 16), 0u);       // OTHER's record untouched
  EXPECT_EQ(GetLe32(g + 20 + 16), 2u);  // GENERAL's record read
  const std::string idx = Read("GENERAL.IDX");
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(idx.data()) + 8), Msg_Recv);
}

TEST_F(MsgBase, CanDeleteNeedsTheNameNotJustTheCrc) {
  auto m = Make("Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const uint32_t mine = Post(*m, "Bob", "Alice Smith");
  const uint32_t other = Post(*m, "Bob", "Carol");
  EXPECT_TRUE(m->CanDelete(mine));
  EXPECT_FALSE(m->CanDelete(other));
  // A forged index record with Alice's CRC whose header names someone else.
  const std::string idx = Read("GENERAL.IDX");
  std::string forged = idx;
  // Offset 32 + 16 is the receiver CRC of the second index record. The header still names Carol,
  // and CanDelete has to compare that name because a CRC match alone does not prove who the
  // receiver is.
  PutLe32(reinterpret_cast<uint8_t*>(forged.data()) + 32 + 16, IndexNameCRC("Alice Smith"));
  home_.dir.Write("MSGS/GENERAL.IDX", forged);
  m->LoadIDX();
  EXPECT_FALSE(m->CanDelete(other));
}

// ---- GDX and new mail ---------------------------------------------------------------------

TEST_F(MsgBase, MailWalkFiltersByNameAndHandle) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  Post(*w, "Bob", "Alice Smith");  // 0: to her name
  Post(*w, "Bob", "Carol");        // 1: not hers
  Post(*w, "Bob", "ace");          // 2: to her handle
  Post(*w, "alice smith", "Bob");  // 3: from her
  auto m = Make("Alice Smith", "Ace");
  std::vector<int32_t> seen;
  // GO.GDX needs no active area: this object walks its mail across the areas without having called
  // SetBaseIndex.
  for (int32_t p = m->GDX_FindFirst(); p != -1; p = m->GDX_FindNext()) seen.push_back(p);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 2, 3}));
  // Position 3 is newer but was sent by her, so it belongs to the walk without counting as new
  // mail.
  EXPECT_EQ(m->HiNew(), 2);  // the newest unread mail *to* her
  EXPECT_EQ(m->GDX_FindNext(), -1);
  // The failed step past the end left the walk at 3, so the steps back start from there and skip
  // Carol's mail at 1.
  EXPECT_EQ(m->GDX_Loc(), 3);
  EXPECT_EQ(m->GDX_FindPrev(), 2);
  EXPECT_EQ(m->GDX_FindPrev(), 0);
  EXPECT_EQ(m->GDX_FindPrev(), -1);
  BaseGDX g;
  // GDX_GetRecord reads by position without a user filter, whereas GDX_FindID searches only the
  // user's own mail.
  ASSERT_TRUE(m->GDX_GetRecord(1, g));
  EXPECT_EQ(m->GDX_FindID(g.MSG_ID), -1);  // Carol's mail is not found for Alice
  EXPECT_FALSE(m->GDX_GetRecord(4, g));
  EXPECT_FALSE(m->GDX_GetRecord(-1, g));
}

// The span a list steps through itself: the walk's positions with their records, deleted mail
// among them (not walked, and followed in place when this object deletes it), and the mail of
// whoever is the user when it is asked for.
TEST_F(MsgBase, MailSpanIsTheWalkWithItsRecords) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  const uint32_t first = Post(*w, "Bob", "Alice Smith");  // 0
  Post(*w, "Bob", "Carol");                               // 1
  const uint32_t third = Post(*w, "alice smith", "Bob");  // 2
  auto m = Make("Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex("04B6C36F"));
  MessageObj::GdxSpan mine = m->GDX_Mine();  // loads the walk
  // The two parts of the span run in parallel: rec[1] belongs to file position pos[1], which is 2,
  // not 1.
  ASSERT_EQ(std::vector<int32_t>(mine.pos.begin(), mine.pos.end()), (std::vector<int32_t>{0, 2}));
  ASSERT_EQ(mine.rec.size(), 2u);
  EXPECT_EQ(mine.rec[0].MSG_ID, first);
  EXPECT_EQ(mine.rec[1].MSG_ID, third);
  ASSERT_TRUE(m->SetMsgAttrs(first, Msg_Del));
  EXPECT_FALSE(m->GDX_Walks(mine.rec[0]));  // the same span, updated in place
  EXPECT_TRUE(m->GDX_Walks(mine.rec[1]));
  EXPECT_EQ(m->GDX_FindFirst(), 2);
  // Changing the user changes which records match, so the span has to be fetched again; the
  // earlier one describes Alice's mail.
  m->SetUser("Carol", "");
  mine = m->GDX_Mine();
  EXPECT_EQ(std::vector<int32_t>(mine.pos.begin(), mine.pos.end()), (std::vector<int32_t>{1}));
}

// A mail list walking the same object keeps its place across the monitor's check.
TEST_F(MsgBase, MailCheckLeavesTheWalkWhereItWas) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  for (int i = 0; i < 3; ++i) Post(*w, "Bob", "Alice Smith");
  auto m = Make("Alice Smith");
  ASSERT_EQ(m->GDX_FindFirst(), 0);
  ASSERT_EQ(m->GDX_FindNext(), 1);
  Post(*w, "Bob", "Alice Smith");  // the check reloads the copy
  // The fourth message was written by another object, so the check must load the newer file before
  // it can see it, and then restore the walk to position 1.
  EXPECT_TRUE(m->CheckNewMail());
  EXPECT_EQ(m->GDX_Loc(), 1);
  EXPECT_EQ(m->GDX_FindNext(), 2);
}

TEST_F(MsgBase, NewMailIsAnnouncedOnceAndAfterAnotherNodeWrites) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  Post(*w, "Bob", "Alice Smith");
  auto m = Make("Alice Smith");
  EXPECT_TRUE(m->CheckNewMail());
  // The first check remembers what it announced. Without that, the same unread message would be
  // reported on each call.
  EXPECT_FALSE(m->CheckNewMail());
  EXPECT_FALSE(m->CheckNewMail());
  Post(*w, "Bob", "Alice Smith");  // another node, during her call
  EXPECT_TRUE(m->CheckNewMail());
  EXPECT_EQ(m->HiNew(), 1);
  EXPECT_FALSE(m->CheckNewMail());
  Post(*w, "Bob", "Carol");
  // GO.GDX has grown, but not with mail for Alice, so growth of the file alone must not trigger an
  // announcement.
  EXPECT_FALSE(m->CheckNewMail());
}

TEST_F(MsgBase, AUserNamedXSeesOnlyTheirOwnMail) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  Post(*w, "Bob", "X");
  Post(*w, "X", "Bob");
  // Alice has no handle. The empty handle must match nobody, or mail of the user X could show up
  // as hers.
  auto alice = Make("Alice Smith", "");
  EXPECT_EQ(alice->GDX_FindFirst(), -1);
  auto x = Make("X", "");
  EXPECT_EQ(x->GDX_FindFirst(), 0);
  EXPECT_EQ(x->GDX_FindNext(), 1);
  ASSERT_TRUE(alice->SetBaseIndex(Long2Hex(kPrivateAreaHandle)));
  EXPECT_EQ(alice->IDX_FindFirst(), -1);
  BASEIDX r;
  ASSERT_TRUE(x->SetBaseIndex("04B6C36F"));
  ASSERT_TRUE(x->IDX_GetRecord(0, r));
  EXPECT_FALSE(alice->CanDelete(r.MSG_ID));
  EXPECT_TRUE(x->CanDelete(r.MSG_ID));
}

// ---- the private area ---------------------------------------------------------------------

TEST_F(MsgBase, PrivateMailOnlyForSenderAndReceiver) {
  auto w = Make("Writer");
  ASSERT_TRUE(w->SetBaseIndex("04B6C36F"));
  const uint32_t to_alice = Post(*w, "Bob", "Alice Smith", "secret one\r\n");
  const uint32_t to_carol = Post(*w, "Bob", "Carol", "secret two\r\n");
  auto m = Make("Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex("04B6C36F"));
  EXPECT_TRUE(m->IsPrivateArea());
  EXPECT_EQ(m->IDX_FindFirst(), 0);
  EXPECT_EQ(m->IDX_FindNext(), -1);
  EXPECT_EQ(m->IDX_FindID(to_carol), -1);
  BASEIDX r;
  EXPECT_FALSE(m->IDX_GetRecord(1, r));
  // Access follows the user set on the object, not the names it passed in when posting, so even
  // the object that created this mail cannot read it back.
  EXPECT_FALSE(w->IDX_GetRecord(1, r));  // nor the writer, who is neither party
  // A refused read leaves an empty record, so a caller that ignores the result does not see the
  // index data.
  EXPECT_EQ(r.MSG_ID, 0u);
  BASEHDR h;
  EXPECT_FALSE(m->HDR_GetRecord(1, h));
  EXPECT_TRUE(m->HDR_GetRecord(0, h));
  // Carol's text: not opened, searched, quoted or listed in history.
  auto bob = Make("Bob");
  ASSERT_TRUE(bob->SetBaseIndex("04B6C36F"));
  // The text location is obtained through Bob, who may read the record. The calls below then pass
  // it to Alice's object directly, so the text functions have to check access themselves instead
  // of relying on the index filter.
  ASSERT_TRUE(bob->IDX_GetRecord(1, r));
  const auto loc = static_cast<int32_t>(r.TEXT_LOC);
  EXPECT_EQ(Text(*m, loc), "<none>");
  EXPECT_EQ(Text(*m, loc, "", "Bob", "Carol"), "<none>");
  EXPECT_FALSE(m->TXT_Search(loc, "secret"));
  EXPECT_EQ(m->HIS_FindFirst(to_carol), -1);
  EXPECT_EQ(Text(*bob, loc), "secret two\r\n");  // the sender can
  EXPECT_TRUE(m->TXT_Search(0, "secret"));
  EXPECT_EQ(m->HIS_FindFirst(to_alice), 0);
  EXPECT_TRUE(m->CanDelete(to_alice));
  EXPECT_FALSE(m->CanDelete(to_carol));
  // The same calls in a public area have no user filter.
  EXPECT_TRUE(MessageObj::IsPrivateArea(kPrivateAreaHandle));
  EXPECT_FALSE(MessageObj::IsPrivateArea(kGeneral));
}

// ---- history ------------------------------------------------------------------------------

TEST_F(MsgBase, HistoryRecordsAndFilters) {
  auto m = Make("Alice Smith");
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const uint32_t a = Post(*m, "Bob", "Alice Smith");
  const uint32_t b = Post(*m, "Carol", "Alice Smith");
  // Creating a message adds a history record for its sender, which counts as having read it.
  EXPECT_TRUE(m->HIS_WasRead(a, UserNameCRC("bob")));
  EXPECT_FALSE(m->HIS_WasRead(a, UserNameCRC("Alice Smith")));
  ASSERT_TRUE(m->His_Append(a, UserNameCRC("Alice Smith"), 2000, His_Read));
  EXPECT_TRUE(m->HIS_WasRead(a, UserNameCRC("Alice Smith")));
  ASSERT_TRUE(m->His_Append(b, UserNameCRC("Alice Smith"), 2001, His_Read));
  std::vector<int32_t> seen;
  for (int32_t p = m->HIS_FindFirst(a); p != -1; p = m->HIS_FindNext()) seen.push_back(p);
  // The file now holds four records: the creations of a and b at 0 and 1, then the two read marks
  // at 2 and 3. The walk for a skips those of b, and position 4 is past the end.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 2}));
  BASEHIS h;
  ASSERT_TRUE(m->HIS_GetRecord(2, h));
  EXPECT_EQ(h.HIS_TIME, 2000);
  EXPECT_EQ(h.HIS_ACTN, His_Read);
  EXPECT_FALSE(m->HIS_GetRecord(4, h));
}

// The read flags of a large area come from the process's copy of .HIS: a message of the
// window is answered from the file's tail, an older one from the whole file; an append (this
// object's or another node's) is seen without the copy being dropped, and a second object of
// the process (the next call's) shares the copy.
TEST_F(MsgBase, ReadFlagsFollowAppendsInALargeArea) {
  auto w = Make("Bob");
  ASSERT_TRUE(w->SetBaseIndex(Long2Hex(kGeneral)));
  std::vector<uint32_t> ids;
  // The window covers ids[100] to ids[1599], so ids 98 to 101 test its lower edge from both sides,
  // and ids 10 and 11 lie well before it.
  for (int i = 0; i < 1600; ++i) ids.push_back(Post(*w, "Bob", "All", "t\r\n"));
  const uint32_t alice = UserNameCRC("Alice Smith");
  ASSERT_TRUE(w->His_Append(ids[10], alice, 2000, His_Read));  // older than the window
  ASSERT_TRUE(w->His_Append(ids[1500], alice, 2001, His_Read));
  // The window's oldest message and the one just before it (the walk back stops between).
  ASSERT_TRUE(w->His_Append(ids[100], alice, 2001, His_Read));
  ASSERT_TRUE(w->His_Append(ids[99], alice, 2001, His_Read));

  // The cache is declared before the objects that use it and therefore outlives them. env is a
  // copy, so setting its cache pointer leaves the fixture's env unchanged and w goes on without
  // this cache, like a separate node.
  BaseCache cache;
  test::BaseHome& h = home_;
  BaseEnv env = h.env;
  env.cache = &cache;
  auto node_view = [&] {
    auto m = std::make_unique<MessageObj>(env);
    m->SetGDX(h.Index() + "GO.GDX");
    m->OpenGDX();
    m->SetUser("Alice Smith", "");
    EXPECT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
    return m;
  };
  auto m = node_view();
  EXPECT_TRUE(m->HIS_WasRead(ids[1500], alice));
  EXPECT_FALSE(m->HIS_WasRead(ids[1501], alice));
  EXPECT_TRUE(m->HIS_WasRead(ids[1599], UserNameCRC("Bob")));  // its creation record
  EXPECT_TRUE(m->HIS_WasRead(ids[10], alice));                 // from the whole file
  EXPECT_FALSE(m->HIS_WasRead(ids[11], alice));
  EXPECT_TRUE(m->HIS_WasRead(ids[100], alice));
  EXPECT_TRUE(m->HIS_WasRead(ids[99], alice));
  EXPECT_FALSE(m->HIS_WasRead(ids[98], alice));
  EXPECT_FALSE(m->HIS_WasRead(ids[101], alice));
  // Its own append shows at once, and the history walk has it too.
  ASSERT_TRUE(m->His_Append(ids[1501], alice, 2002, His_Read));
  EXPECT_TRUE(m->HIS_WasRead(ids[1501], alice));
  std::vector<int32_t> seen;
  for (int32_t p = m->HIS_FindFirst(ids[1501]); p != -1; p = m->HIS_FindNext()) seen.push_back(p);
  // Bob's creation record and Alice's read mark. Carol's mark, appended after this walk, must show
  // in the next one as the third.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(m->His_Append(ids[1501], UserNameCRC("Carol"), 2003, His_Read));
  seen.clear();
  for (int32_t p = m->HIS_FindFirst(ids[1501]); p != -1; p = m->HIS_FindNext()) seen.push_back(p);
  EXPECT_EQ(seen.size(), 3u);
  // Another node's append shows from the next query on (an area switch).
  ASSERT_TRUE(w->His_Append(ids[1502], alice, 2004, His_Read));
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kOther)));
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_TRUE(m->HIS_WasRead(ids[1502], alice));
  // The next call's object shares the copy and sees the same.
  m.reset();
  auto next = node_view();
  for (uint32_t i : {1500u, 1501u, 1502u, 10u}) EXPECT_TRUE(next->HIS_WasRead(ids[i], alice)) << i;
  EXPECT_FALSE(next->HIS_WasRead(ids[1503], alice));
}

TEST_F(MsgBase, HistoryNeverTruncatesAnExistingFile) {
  auto m = Make();
  ASSERT_TRUE(m->SetBaseIndex(Long2Hex(kGeneral)));
  const uint32_t a = Post(*m, "Bob", "Alice Smith");
  std::filesystem::rename(msgs_ + "GENERAL.HIS", msgs_ + "keep");
  // A directory under this name exists but cannot be opened as a file. The append must report
  // failure rather than treat the file as absent and start a new one.
  std::filesystem::create_directory(msgs_ + "GENERAL.HIS");
  EXPECT_FALSE(m->His_Append(a, 1, 1, His_Read));
  std::filesystem::remove(msgs_ + "GENERAL.HIS");
  std::filesystem::rename(msgs_ + "keep", msgs_ + "GENERAL.HIS");
  ASSERT_TRUE(m->His_Append(a, 1, 1, His_Read));
  // Two records of 13 bytes: the creation record from Post and the one appended now. A size of one
  // record would mean that the append had emptied the file.
  EXPECT_EQ(Read("GENERAL.HIS").size(), 2 * BASEHIS::kSize);
}

}  // namespace
}  // namespace tess
