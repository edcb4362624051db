// Command-line helpers, handles, the hold rules and the line builder.
#include "cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "cmdline/handles.h"
#include "cmdline/hold.h"
#include "cmdline/line_builder.h"

namespace tess {
namespace {

// The paren flag chooses where a value ends. With 0 it stops at a blank or a closing parenthesis,
// so "TITLE=" yields "(New"; with 1 it runs on to the parenthesis, or to the end of the line if
// there is none. A missing key gives an empty string.
TEST(ExtractToken, Table) {
  struct Case {
    const char* line;
    const char* key;
    int paren;
    const char* want;
  };
  const Case cases[] = {
      {"CMD=SETRES DATA=X", "ROUTE=", 0, ""},
      {"CMD=SETRES", "CMD=", 0, "SETRES"},
      {"CMD=OPEN DATA=ABC", "DATA=", 0, "ABC"},  // plain value ends the line
      {"CMD=X TITLE=(open to the end", "TITLE=(", 1, "open to the end"},
      {"TITLE=(New Files Search)", "TITLE=(", 1, "New Files Search"},
      {"TITLE=(New Files Search)", "TITLE=", 0, "(New"},
      {"PENDDATA=10 DATA=ABC", "DATA=", 0, "10"},          // found inside PENDDATA=
      {"SOURCENAME=A.TXT NAME=B", "NAME=", 0, "A.TXT"},    // found inside SOURCENAME=
      {"TITLE=(  spaced  )", "TITLE=(", 1, "  spaced  "},  // not trimmed
      {"K=X)", "K=", 0, "X"},
      {"cmd=lower CMD=UPPER", "CMD=", 0, "UPPER"},  // case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractToken(c.line, c.key, c.paren), c.want) << c.line << " / " << c.key;
  }
}

// The list is changed in place: the item before the first comma is cut off, trimmed and returned,
// and the rest stays for the next call. The last item has no comma and empties the list, after
// which calls return an empty string, the same as for an empty item.
TEST(RipString, Table) {
  std::string list = "  MSGREADER ,CELL0002 ,  0  ";
  EXPECT_EQ(RipString(list), "MSGREADER");
  EXPECT_EQ(list, "CELL0002 ,  0  ");  // the remainder keeps its blanks
  EXPECT_EQ(RipString(list), "CELL0002");
  EXPECT_EQ(RipString(list), "0");
  EXPECT_EQ(list, "");
  EXPECT_EQ(RipString(list), "");

  std::string cfg = "INDEXDIR = /srv/idx/";
  // The separator is the caller's choice here. The name is trimmed, but the remainder keeps the
  // blank after the equals sign.
  EXPECT_EQ(RipStringX(cfg, '='), "INDEXDIR");
  EXPECT_EQ(cfg, " /srv/idx/");

  std::string nums = " 12, $1F";
  // Takes items like RipString and converts them, with $ marking hexadecimal: $1F is 31.
  EXPECT_EQ(RipNum(nums), 12);
  EXPECT_EQ(RipNum(nums), 31);
}

// The two ends are trimmed by different rules: a leading TAB, CR or NUL goes, while a TAB at the
// end stays.
TEST(StringClean, Table) {
  EXPECT_EQ(String_Clean("\x01 keep"), "\x01 keep");  // code 1 stops the trim
  EXPECT_EQ(String_Clean("     "), "");
  EXPECT_EQ(String_Clean("text\t"), "text\t");  // trailing TAB stays
  EXPECT_EQ(String_Clean("\tx"), "x");
  EXPECT_EQ(String_Clean("\rx "), "x");
  // The explicit length is needed because a plain literal would end at its NUL and the test would
  // see an empty string.
  EXPECT_EQ(String_Clean(std::string("\0x", 2)), "x");
}

TEST(StringUpCase, OnlyAsciiLetters) {
  EXPECT_EQ(String_UpCase("abz AZ 09 \xe9\xff"), "ABZ AZ 09 \xe9\xff");
}

// Walks all 256 values, so bytes above 127, negative where char is signed, are shown to pass
// unchanged.
TEST(UpCaseChar, EveryByte) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : ch;
    EXPECT_EQ(UpCaseChar(ch), want) << c;
  }
}

// The two readers differ on bad input. ParseHex wants the whole text to be hex digits within the
// limit and otherwise gives no value; LeadingHex takes the digits it can, so "12G4" gives 0x12. It
// answers 0 when there are none, which looks the same as a real zero.
TEST(ParseHex, Table) {
  struct Case {
    const char* text;
    std::size_t max;
    std::optional<uint32_t> value;
    uint32_t leading;  // LeadingHex with the same limit
  };
  const Case cases[] = {
      {"0", 8, 0u, 0u},
      {"fF", 8, 0xFFu, 0xFFu},
      {"0000001D", 8, 0x1Du, 0x1Du},
      {"FFFFFFFF", 8, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"123456789", 8, std::nullopt, 0x12345678u},  // too long: nine digits
      {"12345", 4, std::nullopt, 0x1234u},
      {"", 8, std::nullopt, 0u},
      {"12G4", 8, std::nullopt, 0x12u},  // stops at the first other byte
      {" 12", 8, std::nullopt, 0u},      // no blanks
      {"-1", 8, std::nullopt, 0u},       // no sign
      {"$10", 8, std::nullopt, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHex(c.text, c.max), c.value) << c.text;
    EXPECT_EQ(LeadingHex(c.text, c.max), c.leading) << c.text;
  }
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const std::string_view digits = "0123456789abcdef";
    // Adding 32 turns A to F into a to f, and the position in the digit string is then the
    // expected value: 'B' becomes 'b' at index 11.
    const auto at = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c));
    EXPECT_EQ(HexDigitValue(ch), at == std::string_view::npos ? -1 : static_cast<int>(at)) << c;
  }
}

// A single wrong character makes the whole text 0: "12a" is not 12. Larger numbers wrap at 32
// bits, and AToI keeps the low 16 of them, so 70000 becomes 70000 - 65536 = 4464.
TEST(AToL, Table) {
  struct Case {
    const char* text;
    int32_t atol;
    int16_t atoi;
  };
  const Case cases[] = {
      {" 12 ", 12, 12},
      {"A", 0, 0},
      {"$1F", 31, 31},
      {"$1f", 31, 31},
      {"-7", -7, -7},
      {"+7", 7, 7},
      {"12a", 0, 0},
      {"", 0, 0},
      {"$", 0, 0},
      {"-$1F", 0, 0},
      {"-", 0, 0},
      {"70000", 70000, 4464},
      {"$FFFFFFFF", -1, -1},
      {"4294967297", 1, 1},  // modulo 2^32
      {"-2147483648", INT32_MIN, 0},
      {"99999999999999999999", static_cast<int32_t>(1661992959u), static_cast<int16_t>(0xFFFF)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AToL(c.text), c.atol) << c.text;
    EXPECT_EQ(AToI(c.text), c.atoi) << c.text;
  }
}

// PIToA pads to two characters, not two digits: 7 becomes "07", but "-3" is already wide enough.
TEST(NumberText, Table) {
  EXPECT_EQ(IToA(0), "0");
  EXPECT_EQ(LToA(-12), "-12");
  EXPECT_EQ(PIToA(7), "07");
  EXPECT_EQ(PIToA(10), "10");
  EXPECT_EQ(PIToA(-3), "-3");
}

TEST(Handles, CountAndWrap) {
  HandleCounters c;
  EXPECT_EQ(MakeCellHandle(c), "CELL0001");
  EXPECT_EQ(MakePktHandle(c), "PKT0001");  // its own counter
  // One handle was made above and the loop makes 65534 more, so the counter stands at 65535 and
  // the next call wraps it to 0. Handles therefore repeat in a long call.
  for (int i = 2; i < 65536; ++i) MakeCellHandle(c);
  EXPECT_EQ(MakeCellHandle(c), "CELL0000");  // the 65536th
  EXPECT_EQ(MakeCellHandle(c), "CELL0001");  // the 65537th
  EXPECT_EQ(MakePktHandle(c), "PKT0002");
  c.Reset();  // a call's end
  EXPECT_EQ(MakeCellHandle(c), "CELL0001");
  EXPECT_EQ(MakePktHandle(c), "PKT0001");
}

// Both orders of CR and LF leave "CMD=A". A line without either is cut at 255 characters.
TEST(StackLine, CutAtCrThenLfThenWidth) {
  EXPECT_EQ(StackLine("CMD=A\rB\nC"), "CMD=A");
  EXPECT_EQ(StackLine("CMD=A\nB\rC"), "CMD=A");
  EXPECT_EQ(StackLine(std::string(300, 'x')).size(), 255u);
}

// A fake stack for the hold rules: RAM-file sizes and sequence numbers by name.
struct HoldFixture {
  std::map<std::string, int32_t> sizes;
  std::map<std::string, int32_t> seqs;
  // A file that is not there counts as size 0, so PEND=NOFILE,0 is met at once. The lookups
  // capture this: a copied fixture would still read the maps of the original, so it is used in
  // place.
  FileSizeLookup fsize = [this](std::string_view n) {
    auto it = sizes.find(std::string(n));
    return it == sizes.end() ? 0 : it->second;
  };
  // An unknown handle answers -1, which no sequence number matches, so its numbered commands stay
  // held.
  SeqLookup seq = [this](std::string_view h) {
    auto it = seqs.find(std::string(h));
    return it == seqs.end() ? -1 : it->second;
  };
  // The stored command is passed by reference because a release attempt may rewrite it even when
  // the answer is to hold.
  std::optional<std::string> Release(std::string& stored) {
    return ReleaseCommand(stored, "CELL0001", fsize, seq);
  }
};

// PENDDATA=10 takes its file name from DATA=ABC and becomes a wait for ABC.RES to reach 10 bytes.
// A size of 9 still holds, and that second attempt must not rewrite the line again. On delivery
// the two blanks before PEND= and the one left in its place make three.
TEST(HoldRules, PendDataRewriteIsStoredAndWaitsForTheData) {
  HoldFixture f;
  std::string stored = "CMD=UPLOAD DATA=ABC PENDDATA=10";
  EXPECT_FALSE(f.Release(stored));
  EXPECT_EQ(stored, "CMD=UPLOAD DATA=ABC  PEND=ABC.RES,10");  // two blanks, stored once
  f.sizes["ABC.RES"] = 9;
  EXPECT_FALSE(f.Release(stored));
  EXPECT_EQ(stored, "CMD=UPLOAD DATA=ABC  PEND=ABC.RES,10");
  f.sizes["ABC.RES"] = 10;
  EXPECT_EQ(f.Release(stored), "CMD=UPLOAD DATA=ABC   ");  // the blanks the token leaves stay
}

// The text up to DATA=ABC is already 258 characters, so the PEND= token lies wholly beyond the 255
// limit. Cutting the rewritten line there would lose the wait, and the command would go out before
// its data.
TEST(HoldRules, LongRewriteKeepsItsPendToken) {
  HoldFixture f;
  std::string stored = "CMD=UPLOAD TITLE=(" + std::string(230, 't') + ") DATA=ABC PENDDATA=5";
  EXPECT_FALSE(f.Release(stored));
  EXPECT_NE(stored.find("PEND=ABC.RES,5"), std::string::npos);
  EXPECT_GT(stored.size(), 255u);
  f.sizes["ABC.RES"] = 5;
  auto out = f.Release(stored);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("PEND="), std::string::npos);
}

// A wait is met once the file is at least as large as asked, so 6 bytes satisfy PEND=B,5, and
// several waits must all be met. SEQ= needs the exact number and stays in the delivered line,
// while the PEND= tokens are taken out. With PENDDATA= in front of DATA=, the file waited for is
// plain ".RES".
TEST(HoldRules, Table) {
  struct Case {
    const char* name;
    const char* line;
    std::map<std::string, int32_t> sizes;
    std::map<std::string, int32_t> seqs;
    const char* deliver;  // nullptr: held
  };
  const Case cases[] = {
      {"pendData first waits for .RES", "PENDDATA=10 DATA=ABC", {{"ABC.RES", 99}}, {}, nullptr},
      {"pendData first delivers once .RES is there",
       "PENDDATA=10 DATA=ABC",
       {{".RES", 10}},
       {},
       "  "},
      {"two pends both needed", "CMD=X PEND=A,5 PEND=B,5", {{"A", 5}}, {}, nullptr},
      {"two pends satisfied", "CMD=X PEND=A,5 PEND=B,5", {{"A", 5}, {"B", 6}}, {}, "CMD=X   "},
      {"missing file counts 0", "CMD=X PEND=NOFILE,1", {}, {}, nullptr},
      {"zero size passes with no file", "CMD=X PEND=NOFILE,0", {}, {}, "CMD=X  "},
      {"seq matches", "CMD=MSGTEXT SEQ=2", {}, {{"CELL0001", 2}}, "CMD=MSGTEXT SEQ=2"},
      {"seq ahead is held", "CMD=MSGTEXT SEQ=3", {}, {{"CELL0001", 2}}, nullptr},
      {"seq of -1 holds", "CMD=MSGTEXT SEQ=0", {}, {}, nullptr},
      {"seq handle is case-sensitive", "CMD=MSGTEXT SEQ=0", {}, {{"cell0001", 0}}, nullptr},
      {"plain line passes", "CMD=CLOSED", {}, {}, "CMD=CLOSED"},
  };
  for (const auto& c : cases) {
    HoldFixture f;
    f.sizes = c.sizes;
    f.seqs = c.seqs;
    // A copy, since the release may rewrite the line.
    std::string stored = c.line;
    auto out = f.Release(stored);
    if (c.deliver) {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(*out, c.deliver) << c.name;
    } else {
      EXPECT_FALSE(out) << c.name;
    }
  }
}

TEST(HoldRules, NumberedCommandsComeOutInOrderAndUnnumberedOvertake) {
  // A stack walk as FindCommand does it: the first releasable command goes.
  HoldFixture f;
  f.seqs["CELL0001"] = 0;
  std::vector<std::string> stack = {"CMD=T SEQ=1", "CMD=T SEQ=0", "CMD=PLAIN"};
  // Returns the first command that may go and removes it; held ones keep their place. An empty
  // string means that nothing could be released.
  auto take = [&]() -> std::string {
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (auto out = f.Release(stack[i])) {
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
        return *out;
      }
    }
    return {};
  };
  EXPECT_EQ(take(), "CMD=T SEQ=0");
  EXPECT_EQ(take(), "CMD=PLAIN");  // overtakes the held SEQ=1
  EXPECT_EQ(take(), "");
  // Releasing a command does not move the count, so the test raises it by hand, as the receiver
  // would after handling number 0. SEQ=1 then matches.
  f.seqs["CELL0001"] = 1;
  EXPECT_EQ(take(), "CMD=T SEQ=1");
}

// A closing parenthesis in free text becomes a square one, and CR and LF become blanks, so the
// text can neither end its own value nor cut the line. The planted DATA= stays in the line, but
// the lookup takes the first match, which is the 42 written before it.
TEST(LineBuilder, PlantedKeyCannotReplaceTheRealOne) {
  const std::string line = LineBuilder()
                               .Word("CMD=", "SETTITLE")
                               .Word("DATA=", 42)
                               .Text("TITLE=(", "evil) DATA=X PEND=Y,1\r\nCMD=SYSTEM_HALT")
                               .Str();
  EXPECT_EQ(ExtractToken(line, "DATA=", 0), "42");
  EXPECT_EQ(ExtractToken(line, "CMD=", 0), "SETTITLE");
  EXPECT_EQ(ExtractToken(line, "TITLE=(", 1), "evil] DATA=X PEND=Y,1  CMD=SYSTEM_HALT");
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

// The free text gives way, not the keys: the x run is shortened until the line is exactly 255 long
// with its closing parenthesis in place. Losing the tail of PEND= instead would change the size
// waited for.
TEST(LineBuilder, LongTextIsShortenedSoEveryKeyFits) {
  const std::string pend = "PKT0001.RES," + LToA(123456);
  const std::string line = LineBuilder()
                               .Word("CMD=", "SETTITLE")
                               .Word("DEST=", "CELL0004")
                               .Word("PEND=", pend)
                               .Text("TITLE=(", std::string(300, 'x'))
                               .Str();
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(ExtractToken(line, "PEND=", 0), pend);
  EXPECT_EQ(ExtractToken(line, "DEST=", 0), "CELL0004");
  EXPECT_EQ(line.back(), ')');
  EXPECT_EQ(StackLine(line), line);  // survives the stack's cut whole
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

// The value becomes five stars whatever its length, so the length is not given away. The keys
// match in either letter case and also at the end of longer ones such as NEWPASS=. Parentheses
// stay, and a value that is not closed is masked to the end of the line.
TEST(MaskSecrets, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"CMD=AUTO_LOGON NAME=(Ann Lee) PASS=(secret word) X=1",
       "CMD=AUTO_LOGON NAME=(Ann Lee) PASS=(*****) X=1"},
      {"CMD=CHANGE NEWPASS=abc OLDPASS=(d) DATA=5",
       "CMD=CHANGE NEWPASS=***** OLDPASS=(*****) DATA=5"},
      {"password=hunter2", "password=*****"},
      {"PASS=(unclosed", "PASS=(*****"},
      {"CMD=CLOSED", "CMD=CLOSED"},
      {"no keys at all", "no keys at all"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskSecrets(in), want) << in;
}

}  // namespace
}  // namespace tess
