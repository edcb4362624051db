// The decoder of compiled resources, against hand-made streams and the resource compiler's
// encoder.
#include "common/lz_decomp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/lz_encode.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Builds streams code by code, most significant bit first.
class Stream {
 public:
  Stream& Bits(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits_.push_back(((value >> i) & 1u) != 0);
    return *this;
  }
  Stream& Literal(uint8_t b) { return Bits(1, 1).Bits(b, 8); }
  Stream& Run(uint8_t b, unsigned c) { return Bits(1, 2).Bits(b, 8).Bits(c, 6); }
  Stream& Copy(unsigned p, unsigned c) { return Bits(0, 2).Bits(p, 11).Bits(c, 5); }
  Stream& End() { return Bits(1, 2).Bits(0, 14); }
  std::string Str() const {
    std::string s((bits_.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) s[i / 8] = static_cast<char>(s[i / 8] | (0x80 >> (i % 8)));
    }
    return s;
  }

 private:
  std::vector<bool> bits_;
};

std::string Decode(std::string_view src) {
  std::string out;
  EXPECT_EQ(LZ_DecodeBytes(src, out), LzResult::kOk);
  return out;
}

TEST(LzDecomp, Fixtures) {
  struct Case {
    std::string in, out, what;
  };
  const Case cases[] = {
      {Bytes({0xA0, 0xA8, 0x41, 0x9F, 0xFC, 0x28, 0x00, 0x00}), "ABBBBAB",
       "literal, run c=3, copy from slot 2048 on to slot 1"},
      {Bytes({0x03, 0x20, 0x90, 0x00, 0x00}), Bytes({0xFF, 0xFF, 0xFF}), "unwritten slots"},
      {Bytes({0xAC, 0x1F, 0xFC, 0x68, 0x00, 0x00}), Bytes({0x58, 0x58, 0xFF, 0xFF, 0xFF}),
       "a copy reads the ring as it was before the copy"},
      {Bytes({0x40, 0x00}), "", "the end code alone"},
      {"", "", "no source at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.what;
}

TEST(LzDecomp, LongestRunAndCopy) {
  // A run with c = 63 gives 64 bytes; 32 bytes copied back with c = 31.
  const std::string run = Decode(Stream().Run('Q', 63).End().Str());
  EXPECT_EQ(run, std::string(64, 'Q'));

  Stream s;
  for (int i = 0; i < 32; ++i) s.Literal(static_cast<uint8_t>('a' + i % 26));
  // The 32 literals sit in slots 2048, 1, ..., 31: p = 2047 starts the copy at slot 2048.
  const std::string out = Decode(s.Copy(2047, 31).End().Str());
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out.substr(32), out.substr(0, 32));
}

TEST(LzDecomp, RingWrapsAfter2048Bytes) {
  // 2049 bytes: the last one overwrites slot 2048, so a copy from there sees it, not the first.
  Stream s;
  s.Literal('F');
  for (int i = 0; i < 2047; ++i) s.Literal('.');
  s.Literal('L').Copy(2047, 1).End();
  const std::string out = Decode(s.Str());
  ASSERT_EQ(out.size(), 2051u);
  EXPECT_EQ(out.substr(2049), "L.");
}

TEST(LzDecomp, StreamWithoutEndCodeStopsAtTheSourceEnd) {
  // "AB" as literals fills 18 bits; the 6 zero bits of padding are no complete code.
  EXPECT_EQ(Decode(Stream().Literal('A').Literal('B').Str()), "AB");
  // A run cut in the middle of its count is dropped, the literal before it stays.
  const std::string cut = Stream().Literal('Z').Run('Y', 5).Str();
  EXPECT_EQ(Decode(cut.substr(0, 2)), "Z");
  // Bytes after the end code are never read.
  EXPECT_EQ(Decode(Stream().Literal('K').End().Literal('X').Str()), "K");
}

TEST(LzDecomp, RoundTripsThroughTheEncoder) {
  std::mt19937 rng(11);
  std::vector<std::string> inputs = {"", "a", "aa", std::string(5000, '\xFF'),
                                     std::string(129, 'x') + "y"};
  {
    std::string random(70000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    inputs.push_back(random);
    std::string small_alphabet(70000, '\0');
    for (char& c : small_alphabet) c = static_cast<char>('a' + rng() % 3);
    inputs.push_back(small_alphabet);
  }
  {
    // Text shaped like a design: repeated records with varying numbers.
    std::string design;
    for (int i = 0; i < 3000; ++i) {
      design += "BOX " + std::to_string(i % 97) + "," + std::to_string(i * 7 % 640) +
                ",40,20 COLOR=" + std::to_string(i % 16) + " TEXT=(Item " + std::to_string(i) +
                ")\r\n";
    }
    inputs.push_back(design);
  }
  for (const std::string& in : inputs) {
    const std::string packed = LZ_Encode(in);
    EXPECT_EQ(Decode(packed), in) << "size " << in.size();
    if (in.size() == 5000) {
      EXPECT_LT(packed.size(), 200u);  // 79 runs of 64, 2 bytes each
    }
  }
  const std::string& design = inputs.back();
  EXPECT_LT(LZ_Encode(design).size() * 3, design.size()) << "a design should shrink well";
}

// A decoder that writes each copied byte before reading the next, and checks every copy: the
// encoder's streams must decode the same on it.
std::string DecodeWritingAsItCopies(std::string_view src) {
  std::string out;
  uint8_t ring[2048];
  std::fill(std::begin(ring), std::end(ring), uint8_t{0xFF});
  std::size_t w = 2047, bit = 0;
  const auto take = [&](unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit) {
      const uint32_t b =
          bit / 8 < src.size() ? (static_cast<uint8_t>(src[bit / 8]) >> (7 - bit % 8)) & 1u : 0;
      v = v << 1 | b;
    }
    return v;
  };
  const auto put = [&](uint8_t b) {
    ring[w] = b;
    w = (w + 1) % 2048;
    out.push_back(static_cast<char>(b));
  };
  while (bit + 9 <= src.size() * 8) {
    if (take(1)) {
      put(static_cast<uint8_t>(take(8)));
    } else if (take(1)) {
      const auto b = static_cast<uint8_t>(take(8));
      const uint32_t c = take(6);
      if (c == 0) break;
      for (uint32_t i = 0; i <= c; ++i) put(b);
    } else {
      const uint32_t p = take(11), c = take(5);
      // The copy's source, as a distance back from the write position, must be real history
      // clear of the slots the copy writes.
      const std::size_t len = c + 1, dist = (w + 2048 - p) % 2048;
      EXPECT_TRUE(dist >= len && 2048 - dist >= len && dist <= out.size())
          << "copy at " << out.size() << " from " << dist << " back, " << len << " bytes";
      for (uint32_t i = 0; i <= c; ++i) put(ring[(p + i) % 2048]);
    }
  }
  return out;
}

TEST(LzEncode, KeepsTheSettledRules) {
  std::mt19937 rng(5);
  std::string periodic;
  // Short periods tempt an encoder into self-overlapping copies; long ones into copies of
  // bytes that have left the ring.
  for (int period : {2, 3, 7, 31, 33, 1000, 2017, 2040, 2047, 2100}) {
    std::string unit(static_cast<std::size_t>(period), '\0');
    for (char& c : unit) c = static_cast<char>('A' + rng() % 20);
    for (int k = 0; k < 4; ++k) periodic += unit;
  }
  const std::string packed = LZ_Encode(periodic);
  EXPECT_EQ(Decode(packed), periodic);
  EXPECT_EQ(DecodeWritingAsItCopies(packed), periodic);
}

TEST(LzDecomp, OutputOver128000BytesArrivesWhole) {
  std::string big;
  std::mt19937 rng(3);
  while (big.size() < 400000) big += "LINE " + std::to_string(rng() % 5000) + "\r\n";
  test::ConsoleCapture console;
  RamFileTable ram(console);
  const std::string packed = LZ_Encode(big);
  const auto size = static_cast<int32_t>(packed.size());
  RamFileObj* src = ram.RamOpenFile("TEMP.DAT", size, 1, size);
  src->RF_BlockWrite(packed.data(), size);
  RamFileObj* out = LZ_Decomp(ram, console, "TEMP.DAT", "MENU.BIG");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->View(), big);
  EXPECT_EQ(out->SeekPos(), 0);
  EXPECT_TRUE(console.lines.empty());
}

TEST(LzDecomp, PastTheLimitNothingIsMade) {
  // 64 runs of 64 bytes: 4096 bytes from a tiny source.
  Stream s;
  for (int i = 0; i < 64; ++i) s.Run('R', 63);
  const std::string packed = s.End().Str();
  std::string out = "old";
  EXPECT_EQ(LZ_DecodeBytes(packed, out, 4095), LzResult::kTooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(LZ_DecodeBytes(packed, out, 4096), LzResult::kOk);
  EXPECT_EQ(out.size(), 4096u);

  test::ConsoleCapture console;
  RamFileTable ram(console);
  ram.RamOpenFile("SRC", 128, 1, 128)->RF_Write(packed);
  EXPECT_EQ(LZ_Decomp(ram, console, "SRC", "MENU.X", 4000), nullptr);
  EXPECT_EQ(ram.GetFileHandle("MENU.X"), nullptr);
  EXPECT_TRUE(console.Has("MENU.X not made"));
}

TEST(LzDecomp, MissingSourceGivesAnEmptyTarget) {
  test::ConsoleCapture console;
  RamFileTable ram(console);
  RamFileObj* out = LZ_Decomp(ram, console, "NOT.THERE", "MENU.EMPTY");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ActiveSize(), 0);
  EXPECT_EQ(ram.GetFileHandle("MENU.EMPTY"), out);
}

}  // namespace
}  // namespace tess
