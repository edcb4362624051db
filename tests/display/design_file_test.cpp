// The design file codec: exact bytes, the round trip of every record, the reader's answers to
// bad input, and the faults the writer mends.
#include "display/design_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/atomic_file.h"
#include "common/vars.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;
const std::string kEnd = "\x1b\r\n";

// Packs two numbers into three characters: b * 1024 + a in base 93, highest digit first, with 32
// added to each digit.
std::string XY(int a, int b) { return EncodeXY(a, b); }

// Default options read in designer mode, which puts a frame at the front of the list. Display mode
// returns just what the bytes hold, so element counts differ by one for a design without a frame.
ReadOptions Designer() { return {}; }
ReadOptions Display(DisplayPass pass = DisplayPass::kControls) {
  ReadOptions o;
  o.mode = ReadMode::kDisplay;
  o.pass = pass;
  return o;
}

TEST(DesignCodec, NumbersAndPairsByteForByte) {
  EXPECT_EQ(XY(0, 0), "   ");
  // 785 * 1024 + 516 = 804356 = 92 * 93 * 93 + 92 * 93 + 92, and each digit becomes 92 + 32 = 124.
  EXPECT_EQ(XY(516, 785), std::string(3, static_cast<char>(124)));  // 804356
  EXPECT_EQ(static_cast<unsigned char>(XY(0, 800)[0]), 126);
  // The largest number that fits: 223 * 8649 + 92 * 93 + 92. Its first digit gives 223 + 32 = 255,
  // the top of a byte.
  EXPECT_EQ(static_cast<unsigned char>(Encode3(1937375)[0]), 255);
  EXPECT_EQ(EncodeStr(""), " ");
  // (0, 800) reads back unchanged.
  const auto r = ReadDesign("L" + XY(0, 800) + XY(5, 6) + kEnd, Display());
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(ShapeOf(r.elements[0]).y1, 800);
  EXPECT_TRUE(r.clean());
}

TEST(DesignCodec, TheWriterStartsWithTheFrameAndSharesColourRecords) {
  Frame f;
  f.x1 = 10, f.y1 = 20, f.x2 = 300, f.y2 = 200, f.fc = 7, f.bc = 7;
  Line a, b;
  a.x1 = 20, a.y1 = 30, a.x2 = 40, a.y2 = 50, a.fc = 1, a.bc = 2;
  b = a;
  b.x2 = 90;
  TextRegion t;
  t.x1 = 30, t.y1 = 60, t.x2 = 100, t.y2 = 82, t.fc = 1, t.bc = 2, t.text = "a,b$c";
  InputBox ib;
  ib.fc = 3, ib.bc = 4;
  // The frame is given second and is still written first. Its corners shrink to the client area:
  // 10 + 4, 20 + 26, 300 - 4 and 200 - 4. A colour record comes out when the colours change, so a,
  // b and t share one. Comma and dollar become $2C and $24, and the empty name is a lone length
  // character, 32.
  const std::string bytes = EncodeDesign({a, f, b, t, ib});
  const std::string want = "C" + XY(7, 7) + kEnd + "W" + XY(14, 46) + XY(296, 196) + kEnd + "C" +
                           XY(1, 2) + kEnd + "L" + XY(20, 30) + XY(40, 50) + kEnd + "L" +
                           XY(20, 30) + XY(90, 50) + kEnd + "TR" + XY(30, 60) + XY(100, 82) +
                           EncodeStr("a$2Cb$24c") + kEnd + "C" + XY(3, 4) + kEnd + "IB" + XY(0, 0) +
                           XY(0, 0) + " " + kEnd;
  EXPECT_EQ(bytes, want);
  const auto back = ReadDesign(bytes, Designer());
  ASSERT_EQ(back.elements.size(), 5u);
  EXPECT_EQ(std::get<Frame>(back.elements[0]), f);  // widened back
  EXPECT_EQ(std::get<TextRegion>(back.elements[3]).text, "a,b$c");
  EXPECT_TRUE(back.clean());
}

TEST(DesignCodec, RightToLeftBannersAndIndentedFramesReadBackAsWritten) {
  Banner tf;
  tf.x1 = 300, tf.y1 = 10, tf.x2 = 100, tf.y2 = 40, tf.height = -24, tf.weight = 700;
  tf.italic = 1, tf.face = "Times New Roman", tf.text = "Right";
  IndentedFrame fi;
  fi.x1 = 5, fi.y1 = 6, fi.x2 = 50, fi.y2 = 60;
  const auto r = ReadDesign(EncodeDesign({tf, fi}), Designer());
  // Two elements were written; the reader adds the default frame in front because the design has
  // none.
  ASSERT_EQ(r.elements.size(), 3u);
  EXPECT_EQ(std::get<Banner>(r.elements[1]), tf);
  // The corners aren't put in order on the way, since x2 below x1 is what marks a right-to-left
  // banner.
  EXPECT_LT(std::get<Banner>(r.elements[1]).x2, std::get<Banner>(r.elements[1]).x1);
  EXPECT_TRUE(std::holds_alternative<IndentedFrame>(r.elements[2]));
}

// Random in-range elements of every type survive a write and a read in designer mode.
TEST(DesignCodec, EveryRecordTypeRoundTrips) {
  // The fixed seed makes a failure repeat with the same library, and the failure message gives the
  // round and element to look at.
  std::mt19937 rng(7);
  // Both ends are included, so n(1) is 0 or 1.
  auto n = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(rng); };
  // About half the characters are printable and the rest can be any byte, zero and control
  // characters included, which exercises the escapes. The longest text asked for is 70: even with
  // all of it escaped, 210 bytes fit the 223 a string may hold, and 70 is below the designer's cut
  // at 80.
  auto text = [&](int max) {
    std::string s;
    for (int i = n(max); i > 0; --i) s += static_cast<char>(n(1) ? 32 + n(94) : n(255));
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Element> list;
    Frame f;
    // The writer takes 4 off the right and bottom edges. Starting at 4 and 26 keeps those values
    // from going below zero, where they would be clamped and not come back the same.
    f.x1 = 4 + n(100), f.y1 = 26 + n(100), f.x2 = f.x1 + n(500), f.y2 = f.y1 + n(400);
    f.fc = n(1023), f.bc = n(1891);
    list.push_back(f);
    for (int i = 0; i < 20; ++i) {
      Shape s;
      // y stops at 1800 so that the 22, 32 or 40 added below stays under the limit of 1891.
      s.x1 = n(1023), s.y1 = n(1800), s.x2 = n(1023), s.y2 = n(1800);
      s.fc = n(300), s.bc = n(300);
      // Assigns through the Shape base, so the corners and colours are set and the fields of the
      // type itself keep their defaults.
      auto with = [&](auto e) {
        static_cast<Shape&>(e) = s;
        return e;
      };
      // Draws 0 to 16. Both 15 and 16 land in the default branch, so buttons come up twice as
      // often as any other type.
      switch (n(16)) {
        case 0:
          list.push_back(with(Line{}));
          break;
        case 1:
          list.push_back(with(OutlineBox{}));
          break;
        case 2:
          list.push_back(with(FilledBox{}));
          break;
        case 3:
          list.push_back(with(OutlineEllipse{}));
          break;
        case 4:
          list.push_back(with(FilledEllipse{}));
          break;
        case 5:
          list.push_back(with(BevelFrame{}));
          break;
        case 6:
          list.push_back(with(IndentedFrame{}));
          break;
        case 7:
          list.push_back(with(ExtrudedFrame{}));
          break;
        case 8: {
          Banner b = with(Banner{});
          b.height = -n(200), b.weight = 100 * (1 + n(8)), b.italic = n(1), b.face = text(30);
          b.text = text(70);
          list.push_back(b);
          break;
        }
        case 9: {
          TextRegion t = with(TextRegion{});
          t.y2 = t.y1 + 22, t.text = text(70);
          list.push_back(t);
          break;
        }
        case 10: {
          IconElement g = with(IconElement{});
          g.x2 = g.x1 + 32, g.y2 = g.y1 + 32, g.icon_id = static_cast<uint32_t>(rng());
          list.push_back(g);
          break;
        }
        case 11: {
          Picture p = with(Picture{});
          // No picture function is set in this test, so the reader answers with a 40 by 40
          // placeholder. The element is built the same way to compare equal.
          p.x2 = p.x1 + 40, p.y2 = p.y1 + 40, p.placeholder = true;
          p.short_name = "0A1B2C3D", p.file_name = text(20);
          list.push_back(p);
          break;
        }
        case 12: {
          InputBox c = with(InputBox{});
          c.y2 = c.y1 + 22, c.name = text(16);
          list.push_back(c);
          break;
        }
        case 13: {
          CheckBox c = with(CheckBox{});
          c.y2 = c.y1 + 22, c.name = text(16);
          list.push_back(c);
          break;
        }
        case 14: {
          RadioButton c = with(RadioButton{});
          c.y2 = c.y1 + 22, c.name = "G(" + text(8) + ")";
          list.push_back(c);
          break;
        }
        default: {
          Button b = with(Button{});
          b.id = text(10), b.caption = text(20);
          list.push_back(b);
          break;
        }
      }
    }
    const auto r = ReadDesign(EncodeDesign(list), Designer());
    // googletest evaluates the streamed text just on failure, so front() isn't called on an empty
    // list.
    ASSERT_TRUE(r.clean()) << r.problems.front().what << " at " << r.problems.front().offset;
    // Must be fatal: the loop below indexes both lists with one counter.
    ASSERT_EQ(r.elements.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(r.elements[i], list[i])
          << "round " << round << " element " << i << " " << CodeName(CodeOf(list[i]));
    }
  }
}

TEST(DesignCodec, TheReaderSkipsOrRefusesWhatNoWriterMakes) {
  // Ten bytes of good record, put before or after the damage. Reading it shows that the reader
  // finds its place again after a bad record.
  const std::string ok = "L" + XY(1, 2) + XY(3, 4) + kEnd;
  struct Case {
    const char* what;
    std::string bytes;
    size_t lines;       // good L records read
    size_t problem_at;  // the first problem's offset
  } cases[] = {
      {"a truncated record", ok + "RF" + XY(1, 1), 1, ok.size()},
      {"an unknown byte", ok + "Z" + ok, 2, ok.size()},
      {"an unknown second letter", "RX" + ok, 1, 0},
      {"a character below 32 in a number", "L\x1f  " + XY(1, 1) + kEnd + ok, 1, 0},
      {"a number above 1937375", "L" + std::string("\xff\x7f ") + XY(1, 1) + kEnd + ok, 1, 0},
  };
  for (const Case& c : cases) {
    // Display mode adds no frame, so the element count is the number of good lines. In the last
    // case above, the characters ff and 7f stand for 223 * 8649 + 95 * 93 = 1937562, which is over
    // the limit.
    const auto r = ReadDesign(c.bytes, Display());
    EXPECT_EQ(r.elements.size(), c.lines) << c.what;
    ASSERT_FALSE(r.problems.empty()) << c.what;
    EXPECT_EQ(r.problems.front().offset, c.problem_at) << c.what;
    // A damaged record reports a problem and leaves no half-read element behind.
    for (const auto& e : r.elements) EXPECT_TRUE(std::holds_alternative<Line>(e)) << c.what;
  }
  // A length character below 32 is an empty string; "$" before non-hex characters stays.
  const auto r = ReadDesign("IB" + XY(1, 1) + XY(2, 2) + "\x05" + kEnd + "TR" + XY(0, 0) +
                                XY(0, 0) + EncodeStr("a$zz$41") + kEnd,
                            Display());
  ASSERT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(std::get<InputBox>(r.elements[0]).name, "");
  // $zz isn't hex and stays as it is, while $41 becomes A.
  EXPECT_EQ(std::get<TextRegion>(r.elements[1]).text, "a$zzA");
  EXPECT_EQ(r.problems.size(), 1u);  // the length character
}

TEST(DesignCodec, TextsDecodeAsStandardDecodeDoes) {
  // Escapes that are cut short, doubled, in lower case or not hex at all. EncodeStr adds just the
  // length, so these reach the reader as written here, and StandardDecode gives the expected text.
  const std::string raws[] = {"",         "$",      "$4",     "$41",  "$$41", "a$4",
                              "x$4G$41y", "$2c$2C", "$ff$FF", "$$$",  "abc$", "$41$42$43",
                              "$4$41",    "plain",  "$g1$1g", "a$24b"};
  for (const std::string& raw : raws) {
    for (const ReadOptions& o : {Display(), Designer()}) {
      const auto r = ReadDesign("TR" + XY(0, 0) + XY(9, 9) + EncodeStr(raw) + kEnd + "TF" +
                                    XY(0, 0) + XY(9, 9) + Encode3(12) + Encode3(400) + Encode3(0) +
                                    EncodeStr("Arial") + EncodeStr(raw) + kEnd,
                                o);
      const size_t first = o.mode == ReadMode::kDesigner ? 1 : 0;  // after the default frame
      ASSERT_EQ(r.elements.size(), first + 2) << raw;
      EXPECT_EQ(std::get<TextRegion>(r.elements[first]).text, StandardDecode(raw)) << raw;
      EXPECT_EQ(std::get<Banner>(r.elements[first + 1]).text, StandardDecode(raw)) << raw;
      EXPECT_TRUE(r.clean()) << raw;
    }
  }
}

TEST(DesignCodec, TheDisplayShiftsByTheOrigin) {
  const std::string bytes = "L" + XY(1, 1) + XY(2, 2) + kEnd + "W" + XY(100, 50) + XY(400, 300) +
                            kEnd + "IB" + XY(110, 60) + XY(200, 80) + EncodeStr("U_NAME") + kEnd;
  const auto controls = ReadDesign(bytes, Display());
  ASSERT_EQ(controls.elements.size(), 3u);
  EXPECT_EQ(ShapeOf(controls.elements[0]).x1, 1);  // before W: no origin
  // The frame keeps its place and, unlike in designer mode, isn't widened: x1 stays 100 instead of
  // 96.
  EXPECT_EQ(std::get<Frame>(controls.elements[1]).x1, 100);
  // Taking off the origin (100, 50) gives 110 - 100 = 10, 60 - 50 = 10, 200 - 100 = 100 and 80 -
  // 50 = 30.
  EXPECT_EQ(ShapeOf(controls.elements[2]), (Shape{10, 10, 100, 30, 0, 0}));
  const auto graphics = ReadDesign(bytes, Display(DisplayPass::kGraphics));
  // The graphics pass puts x one pixel further left than the control pass.
  EXPECT_EQ(ShapeOf(graphics.elements[2]).x1, 9);
}

TEST(DesignCodec, OutOfRangeCoordinatesAreClampedOnWriting) {
  OutlineBox b;
  b.x1 = 1200, b.y1 = -5, b.x2 = -40, b.y2 = 5000, b.fc = -1, b.bc = 9999;
  const auto r = ReadDesign(EncodeDesign({b}), Designer());
  ASSERT_TRUE(r.clean());
  ASSERT_EQ(r.elements.size(), 2u);
  // x is held to 0..1023 and y to 0..1891. Colours go through the same packing, so -1 becomes 0
  // and 9999 becomes 1891.
  EXPECT_EQ(ShapeOf(r.elements[1]), (Shape{1023, 0, 0, 1891, 0, 1891}));
  // The two upper limits don't fit together: 1891 * 1024 + 1023 = 1937407 is above 1937375. The
  // pair is held to that number, which is 1891 * 1024 + 991.
  EXPECT_EQ(EncodeXY(1023, 1891), EncodeXY(991, 1891));
}

TEST(DesignCodec, ALongTextIsCutUntilItsEscapedFormFits) {
  TextRegion t;
  // A length character runs from 32 to 255, so it can state 223 bytes at most. Each dollar takes 3
  // once escaped: 75 would need 225, so the writer stops at 74 and splits no escape. The face
  // further down needs no escapes and keeps all 223.
  t.text = std::string(80, '$');
  const std::string bytes = EncodeDesign({t});
  const auto r = ReadDesign(bytes, Designer());
  ASSERT_TRUE(r.clean());
  ASSERT_EQ(r.elements.size(), 2u);  // one element, no phantoms
  EXPECT_EQ(std::get<TextRegion>(r.elements[1]).text, std::string(74, '$'));  // 74 * 3 = 222
  Banner f;
  f.face = std::string(300, 'F');
  const auto rf = ReadDesign(EncodeDesign({f}), Designer());
  ASSERT_TRUE(rf.clean());
  EXPECT_EQ(std::get<Banner>(rf.elements[1]).face.size(), 223u);
}

TEST(DesignCodec, AnOldWritersWrappedLengthIsFoundByOffset) {
  // What a writer without the cut made of 40 "$" and 40 ",": 240 escaped characters, and a
  // length byte of (32 + 240) & 255, below 32.
  std::string escaped;
  for (int i = 0; i < 40; ++i) escaped += "$24";
  for (int i = 0; i < 40; ++i) escaped += "$2C";
  // (32 + 240) & 0xFF is 16, which no longer says how long the text is.
  const std::string old = "C" + XY(0, 0) + kEnd + "TR" + XY(0, 0) + XY(0, 0) +
                          static_cast<char>((32 + 240) & 0xFF) + escaped + kEnd;
  const auto r = ReadDesign(old, Designer());
  ASSERT_FALSE(r.clean());
  // 7 bytes of colour record, then TR and two packed pairs, 2 + 3 + 3 = 8.
  EXPECT_EQ(r.problems.front().offset, 7u + 8u);  // the length character
  // The bad length reads as an empty text, and the element itself is kept behind the default
  // frame.
  EXPECT_EQ(std::get<TextRegion>(r.elements.at(1)).text, "");
  // Written by our writer, the same element reads back whole and clean.
  TextRegion t;
  t.text = std::string(40, '$') + std::string(40, ',');
  const auto ours = ReadDesign(EncodeDesign({t}), Designer());
  EXPECT_TRUE(ours.clean());
  EXPECT_EQ(ours.elements.size(), 2u);
}

TEST(DesignCodec, TheFirstFrameMovesToPositionOneAndAFileWithoutOneGetsTheDefault) {
  Line l;
  l.x2 = 9;
  const std::string no_frame = "L" + XY(1, 2) + XY(3, 4) + kEnd;
  const auto a = ReadDesign(no_frame, Designer());
  ASSERT_EQ(a.elements.size(), 2u);
  EXPECT_EQ(std::get<Frame>(a.elements[0]), DefaultFrame(610, 440));
  const auto b = ReadDesign(no_frame + "W" + XY(50, 60) + XY(300, 200) + kEnd, Designer());
  ASSERT_EQ(b.elements.size(), 2u);
  // Widened from the stored client area: 50 - 4, 60 - 26, 300 + 4 and 200 + 4. The frame comes
  // after the line in the bytes but first in the list.
  EXPECT_EQ(ShapeOf(b.elements[0]), (Shape{46, 34, 304, 204, 0, 0}));
  EXPECT_TRUE(std::holds_alternative<Line>(b.elements[1]));
  // Even empty input yields the default frame, so code working on a designer list can count on
  // element 0.
  EXPECT_TRUE(ReadDesign("", Designer()).elements.size() == 1);
}

TEST(DesignCodec, APictureThatCannotBeLoadedIsKeptAndWrittenBackUnchanged) {
  // The record stores one corner and two names but no size. The far corner has to come from the
  // picture or, failing that, from the placeholder.
  const std::string gm = "GM" + XY(10, 20) + EncodeStr("1234ABCD") + EncodeStr("LOGO.GIF") + kEnd;
  ReadOptions o = Designer();
  // Stands for a loader that fails with code 3. The reader passes the code on, next to the file
  // name, in failed_pictures.
  o.picture = [](const std::string&, int* code) -> std::optional<PictureSize> {
    *code = 3;
    return std::nullopt;
  };
  const auto r = ReadDesign("C" + XY(0, 0) + kEnd + gm, o);
  ASSERT_EQ(r.elements.size(), 2u);
  const auto& p = std::get<Picture>(r.elements[1]);
  EXPECT_TRUE(p.placeholder);
  // The placeholder is 40 by 40: 10 + 40 = 50 and 20 + 40 = 60.
  EXPECT_EQ(ShapeOf(r.elements[1]), (Shape{10, 20, 50, 60, 0, 0}));
  EXPECT_EQ(r.failed_pictures, (std::vector<std::pair<std::string, int>>{{"LOGO.GIF", 3}}));
  const std::string again = EncodeDesign(r.elements);
  // Finding the very same bytes shows that opening and saving a design doesn't lose a picture that
  // failed to load.
  EXPECT_NE(again.find(gm), std::string::npos);
  o.picture = [](const std::string&, int*) { return std::optional<PictureSize>({64, 32}); };
  // With a size of 64 by 32 the right edge is 10 + 64 = 74.
  EXPECT_EQ(ShapeOf(ReadDesign(gm, o).elements[1]).x2, 74);
}

TEST(DesignCodec, TheDesignerCutsTextsTo80AndSaysSo) {
  TextRegion t;
  t.text = std::string(100, 'x');
  // All 100 characters fit, since x needs no escape. The cut to 80 is therefore made by the
  // designer's reading, not by the writer, and the display still sees the full text.
  const std::string bytes = EncodeDesign({t});
  const auto designer = ReadDesign(bytes, Designer());
  EXPECT_TRUE(designer.cut_text);
  EXPECT_EQ(std::get<TextRegion>(designer.elements[1]).text.size(), 80u);
  const auto display = ReadDesign(bytes, Display());
  EXPECT_FALSE(display.cut_text);
  EXPECT_EQ(std::get<TextRegion>(display.elements[1]).text.size(), 100u);
}

TEST(DesignCodec, AFailedSaveLeavesTheOldFile) {
  const fs::path dir = fs::temp_directory_path() / ("tl-design-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "OLD.DES").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old bytes"));
  // Without write permission on the directory no new file can be created in it, so the save fails
  // while OLD.DES stays readable.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  // The result is kept and checked after the permissions are back. A failed check before that
  // would leave a directory that can't be cleaned up.
  const bool saved = SaveDesign(path, {Line{}}, &error);
  fs::permissions(dir, fs::perms::owner_all);
  if (::geteuid() != 0) {  // root writes anywhere
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("OLD.DES"), std::string::npos) << error;
    std::string now;
    ASSERT_TRUE(ReadWholeFile(path, now));
    EXPECT_EQ(now, "old bytes");
  }
  // The same path saves once the directory is writable again, so the failure above came from the
  // permissions and left nothing in the way.
  ASSERT_TRUE(SaveDesign(path, {Line{}}, &error)) << error;
  std::string now;
  ASSERT_TRUE(ReadWholeFile(path, now));
  EXPECT_EQ(now, EncodeDesign({Line{}}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::display
