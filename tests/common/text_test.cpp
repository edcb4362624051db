/*
 * Pins down the text helpers, mostly with tables of input and expected output: padding and
 * cutting, name capitalisation, path splitting, fixed-width hex, the CRC and a four-byte number
 * with a mixed byte order. The hex readers and writers are checked separately first and then
 * against each other as round trips.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/crc.h"

namespace tess {
namespace {

// One input with the results expected from StrPad, StrRPad and StrTrunc, in that order.
struct PadCase {
  const char* s;
  std::size_t n;
  const char* pad;
  const char* rpad;
  const char* trunc;
};

// The cut keeps n-1 characters, so a padded field always ends in a blank.
TEST(Text, PadAndTruncate) {
  // Only a string longer than n is cut: ABCD to 4 stays whole, while ABCDEF to 4 becomes ABC.
  // StrRPad adds its blanks on the left and does not cut at all.
  const PadCase cases[] = {
      {"ABCDEF", 4, "ABC ", "ABCDEF", "ABC"},
      {"AB", 4, "AB  ", "  AB", "AB"},
      {"ABC", 4, "ABC ", " ABC", "ABC"},
      {"ABCD", 4, "ABCD", "ABCD", "ABCD"},
      {"7", 3, "7  ", "  7", "7"},
      {"", 2, "  ", "  ", ""},
      {"X", 0, "", "X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " to " + std::to_string(c.n));
    EXPECT_EQ(StrPad(c.s, c.n), c.pad);
    EXPECT_EQ(StrRPad(c.s, c.n), c.rpad);
    EXPECT_EQ(StrTrunc(c.s, c.n), c.trunc);
  }
}

TEST(Text, UpCaseFancy) {
  // A letter after a blank or punctuation starts a word, but one after a digit does not, so 42ND
  // becomes 42nd.
  const std::pair<std::string, std::string> cases[] = {
      {"JOHN o'NEIL-SMITH", "John O'Neil-Smith"},
      {"", ""},
      {"a", "A"},
      {"mARY (aNN) smith,jr.", "Mary (Ann) Smith,Jr."},
      {"\"quoted\"+x=y:z;w[a]<b>", "\"Quoted\"+X=Y:Z;W[A]<B>"},
      {"42ND sTREET", "42nd Street"},
      // 8-bit letters are neither raised nor lowered, and do not start a word.
      {"\xC9MILE \xE9T\xC9", "\xC9mile \xE9t\xC9"},
      {"caf\xE9 BAR", "Caf\xE9 Bar"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(String_UpCaseFancy(in), want) << in;
}

TEST(Text, FindRightAndSplitFileName) {
  // Positions count from 1, which leaves 0 free to mean not found: the last backslash here is the
  // fifth character.
  EXPECT_EQ(FindRight('\\', "C:\\A\\B.TXT"), 5u);
  EXPECT_EQ(FindRight('X', "C:\\A\\B.TXT"), 9u);
  EXPECT_EQ(FindRight('\\', "B.TXT"), 0u);
  EXPECT_EQ(FindRight('\\', ""), 0u);

  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\A\\B.TXT", "B.TXT", "C:\\A\\"},
      {"/srv/node/FILES/B.TXT", "B.TXT", "/srv/node/FILES/"},
      {"B.TXT", "B.TXT", ""},
      {"C:\\A\\", "", "C:\\A\\"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start as stale so that a part missing from the path has to be cleared, not left
    // alone.
    std::string name = "stale", dir = "stale";
    SplitFileName(c.path, name, dir);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
  }
}

TEST(Text, HexWritesFixedWidthUpperCase) {
  EXPECT_EQ(Long2Hex(0), "00000000");
  EXPECT_EQ(Long2Hex(0x04B6C36Fu), "04B6C36F");
  EXPECT_EQ(Long2Hex(0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(Word2Hex(0), "0000");
  EXPECT_EQ(Word2Hex(0xBEEF), "BEEF");
  EXPECT_EQ(Word2Hex(0x0A0B), "0A0B");
  EXPECT_EQ(Byte2Hex(0x0A), "0A");
  EXPECT_EQ(Byte2Hex(0xFF), "FF");
}

TEST(Text, HexReadsEitherCaseAndStopsAtNonDigits) {
  EXPECT_EQ(static_cast<uint32_t>(Hex2Long("04b6c36f")), StringCRC("MAILBOX"));
  EXPECT_EQ(Hex2Long("04B6C36F"), 0x04B6C36F);
  EXPECT_EQ(Hex2Long("FFFFFFFF"), -1);
  // The result is signed, so eight digits from 80000000 up come back negative.
  EXPECT_EQ(Hex2Long("80000000"), INT32_MIN);

  struct Case {
    const char* s;
    int32_t lng;
    uint16_t word;
    uint8_t byte;
  };
  // Digits are read up to the width or the first non-digit, and are the value as written.
  const Case cases[] = {
      {"1F", 0x1F, 0x1F, 0x1F},
      {"", 0, 0, 0},
      {"zz", 0, 0, 0},
      {" 1F", 0, 0, 0},
      {"F", 0xF, 0xF, 0xF},
      {"12G4", 0x12, 0x12, 0x12},
      {"123456789", 0x12345678, 0x1234, 0x12},
      {"abcdef", 0xABCDEF, 0xABCD, 0xAB},
  };
  // For 123456789 the three readers stop after eight, four and two digits. The narrower ones
  // therefore return the leading digits, 0x1234 and 0x12, not the low bits of the longer value.
  for (const auto& c : cases) {
    EXPECT_EQ(Hex2Long(c.s), c.lng) << c.s;
    EXPECT_EQ(Hex2Word(c.s), c.word) << c.s;
    EXPECT_EQ(Hex2Byte(c.s), c.byte) << c.s;
  }
  // Short views must not be read past their end.
  const std::string_view cut = std::string_view("12345678").substr(0, 3);
  EXPECT_EQ(Hex2Long(cut), 0x123);

  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
    EXPECT_EQ(static_cast<uint32_t>(Hex2Long(Long2Hex(v))), v);
  }
  for (uint16_t v : {uint16_t{0}, uint16_t{0x00FF}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(Hex2Word(Word2Hex(v)), v);
  }
}

// One table serves three hashes that differ only in start value and input.
TEST(Text, CrcTableServesIdentifiersAndTheNameHash) {
  EXPECT_EQ(StringCRC(""), 0u);
  EXPECT_EQ(Long2Hex(StringCRC("MAILBOX")), "04B6C36F");
  // The user-name hash: register 0, the length byte and then the upper-cased name.
  const char name[] = {3, 'A', 'B', 'C'};
  EXPECT_EQ(CrcUpdate(0, name, sizeof name), 0x4E7775B4u);
  // The two hashes of one name cannot stand in for each other.
  EXPECT_NE(StringCRC("ABC"), 0x4E7775B4u);
}

TEST(Text, HLLongIsHighWordFirstEachWordLowByteFirst) {
  uint8_t b[4] = {};
  // The high word 0x1122 goes first as 22 11, then the low word 0x3344 as 44 33.
  SetHLLong(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x22);
  EXPECT_EQ(b[1], 0x11);
  EXPECT_EQ(b[2], 0x44);
  EXPECT_EQ(b[3], 0x33);
  EXPECT_EQ(GetHLLong(b), 0x11223344u);
  SetHLLong(b, 0xFFFF0001u);
  EXPECT_EQ(GetHLLong(b), 0xFFFF0001u);
}

}  // namespace
}  // namespace tess
