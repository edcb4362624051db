// Design files (.DES): the codec the display, the designer, the installer, the client and vlcomp
// share.
//
// A design is a sequence of records, each the record's bytes, ESC, CR, LF. Numbers (N) are three
// characters in base 93 from 32; a pair (XY) is the number A + 1024 B (A 0-1023, B 0-1891, A at
// most 991 when B is 1891); a string (S) is a length character (32 + length, at most 223) and the
// characters; the texts of TF and TR are first escaped as variables are (common/vars.h). Colour
// records (C) set the outline and fill colours of the records after them.
//
// Reading is byte by byte. A byte that opens no record is skipped (ESC, CR and LF are the line
// ends; anything else is noted as a problem), a two-letter code with an unknown second letter
// is skipped with its second letter, a record cut off by the end of the file is not taken, and
// a record holding a value the format cannot make (a character below 32 in a number, a number
// above 1937375) is not taken either; the scan goes on after it. A length character below 32 is
// an empty string (and a problem). The problems say where they are, so vlcomp can refuse a file
// a plain reader would still show.
//
// Two modes:
//   - display: every corner after the W record has the origin subtracted: the W record's client
//     corner (X1, Y1) for the controls, (X1 + 1, Y1) for the graphics pass; texts are unescaped
//     and keep what the file holds.
//   - designer: corners as stored; the frame widened back to its outer rectangle; input boxes,
//     check boxes, radio buttons and text regions 22 pixels high, icons 32 by 32, pictures as
//     large as the picture; texts and names cut to 80 characters (and the cut noted); the first
//     W wherever it stands becomes the frame at position 1, and a file without one gets the
//     default frame; at most 1000 elements.
//
// Writing (Save) clamps every coordinate and colour into what the format stores, cuts a text
// until its escaped form fits 223 characters and every other string to 223, writes the frame
// first and replaces the file atomically (a temporary file in the same directory, renamed over
// it), so a failed save leaves the old file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tess::display {

enum class DesignCode { C, W, L, RE, RF, EE, EF, FB, FI, FE, TF, TR, GI, GM, IB, TB, BC, BR };

// The letters of a code ("RE", "W").
std::string_view CodeName(DesignCode code);

// What every element has: both corners and the colours of the C record before it.
struct Shape {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int fc = 0, bc = 0;
  bool operator==(const Shape&) const = default;
};

template <DesignCode C>
struct Figure : Shape {
  static constexpr DesignCode kCode = C;
  bool operator==(const Figure&) const = default;
};
using Frame = Figure<DesignCode::W>;
using Line = Figure<DesignCode::L>;
using OutlineBox = Figure<DesignCode::RE>;
using FilledBox = Figure<DesignCode::RF>;
using OutlineEllipse = Figure<DesignCode::EE>;
using FilledEllipse = Figure<DesignCode::EF>;
using BevelFrame = Figure<DesignCode::FB>;
using IndentedFrame = Figure<DesignCode::FI>;
using ExtrudedFrame = Figure<DesignCode::FE>;

struct Banner : Shape {  // TF
  static constexpr DesignCode kCode = DesignCode::TF;
  int height = 0;  // as the designer keeps it: negative, a character height (stored positive)
  int weight = 400;
  int italic = 0;  // 0 upright, any other value italic
  std::string face;
  std::string text;  // unescaped
  bool operator==(const Banner&) const = default;
};

struct TextRegion : Shape {  // TR
  static constexpr DesignCode kCode = DesignCode::TR;
  std::string text;  // unescaped
  bool operator==(const TextRegion&) const = default;
};

struct IconElement : Shape {  // GI
  static constexpr DesignCode kCode = DesignCode::GI;
  uint32_t icon_id = 0;
  bool operator==(const IconElement&) const = default;
};

struct Picture : Shape {  // GM
  static constexpr DesignCode kCode = DesignCode::GM;
  std::string short_name;    // MakeBMPName, as read or to be written
  std::string file_name;     // without directory
  bool placeholder = false;  // the picture could not be loaded: 40 by 40, written back unchanged
  bool operator==(const Picture&) const = default;
};

template <DesignCode C>
struct Control : Shape {  // IB, BC, BR
  static constexpr DesignCode kCode = C;
  std::string name;
  bool operator==(const Control&) const = default;
};
using InputBox = Control<DesignCode::IB>;
using CheckBox = Control<DesignCode::BC>;
using RadioButton = Control<DesignCode::BR>;

struct Button : Shape {  // TB
  static constexpr DesignCode kCode = DesignCode::TB;
  std::string id;
  std::string caption;
  bool operator==(const Button&) const = default;
};

using Element = std::variant<Frame, Line, OutlineBox, FilledBox, OutlineEllipse, FilledEllipse,
                             BevelFrame, IndentedFrame, ExtrudedFrame, Banner, TextRegion,
                             IconElement, Picture, InputBox, Button, CheckBox, RadioButton>;

DesignCode CodeOf(const Element& e);
const Shape& ShapeOf(const Element& e);
Shape& ShapeOf(Element& e);

// ---- encoding -------------------------------------------------------------------------------

inline constexpr uint32_t kMaxNumber = 1937375;  // 93 * 8649 + ... with c1 up to 255
inline constexpr int kMaxX = 1023, kMaxY = 1891, kMaxXOnLastRow = 991;
inline constexpr size_t kMaxString = 223;

// Three characters; the value is clamped to 0 ... kMaxNumber.
std::string Encode3(int64_t v);
// A pair, each part clamped into what a pair stores.
std::string EncodeXY(int a, int b);
// A string of at most 223 characters (longer ones cut).
std::string EncodeStr(std::string_view s);
// An escaped text: the text cut until its escaped form fits 223 characters.
std::string EncodeText(std::string_view text);

// ---- reading --------------------------------------------------------------------------------

enum class ReadMode { kDisplay, kDesigner };
enum class DisplayPass { kControls, kGraphics };

struct PictureSize {
  int width = 0, height = 0;
};

struct ReadOptions {
  ReadMode mode = ReadMode::kDesigner;
  DisplayPass pass = DisplayPass::kControls;  // display mode only
  // Designer mode: the picture's size from its file name; none (with a code) when it cannot be
  // loaded. Without it every picture reads as a placeholder.
  std::function<std::optional<PictureSize>(const std::string& file_name, int* code)> picture;
  // Designer mode: the easel the default frame is made for, when a file has no W record.
  int easel_width = 610, easel_height = 440;
};

struct DesignProblem {
  size_t offset = 0;
  std::string what;
};

struct DesignRead {
  std::vector<Element> elements;
  std::vector<DesignProblem> problems;  // in file order
  bool cut_text = false;                // designer mode: a text or name was cut to 80
  std::vector<std::pair<std::string, int>> failed_pictures;  // file name and code
  bool clean() const { return problems.empty(); }
};

DesignRead ReadDesign(std::string_view bytes, const ReadOptions& options = {});

// The frame a new design starts with on an easel of that size.
Frame DefaultFrame(int easel_width, int easel_height);

// ---- writing --------------------------------------------------------------------------------

// The file's bytes for elements in the designer's order: the first Frame (or the default frame
// when there is none) first, then every other element but further frames, at most 1000 in all.
std::string EncodeDesign(const std::vector<Element>& elements);
// Writes EncodeDesign atomically; false with `error` (naming the file) leaves the old file.
bool SaveDesign(const std::string& path, const std::vector<Element>& elements, std::string* error);

}  // namespace tess::display
