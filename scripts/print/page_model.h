// The printed page of a template form: where each character and each box of a job's lines
// lands, in the units of the print window (850 by 1100 to a page, y growing downwards from
// the page's top).
//
// Lines are 20 units apart, the first at y = 0; after 55 lines (a full page) the next line
// starts a new page at the top again. Each character is placed on its own at x = 5 + its
// position (counted from 1) times the advance of "A" in the form's font, a bold fixed-pitch
// face of height 18 (Courier-Bold, whose advance is 0.6 em). Within a line a character of code
// 1 and the next one of code 2 mark a box: both print as blanks, and a rounded outline (corner
// 3) joins the two markers' positions, from 1 to 20 units below the line's top. A code 1 with
// no code 2 after it opens no box. Other control characters print as blanks.
//
// The writers (ps_writer.h, pdf_writer.h) turn this model into a file; only the model fixes
// the page's content.
#pragma once

#include <string>
#include <vector>

namespace tess::scripts {

inline constexpr double kPageWidth = 850;
inline constexpr double kPageHeight = 1100;
inline constexpr double kLineHeight = 20;
inline constexpr int kLinesPerPage = 55;
inline constexpr double kLeftMargin = 5;
inline constexpr double kFontHeight = 18;
inline constexpr double kCharAdvance = 0.6 * kFontHeight;  // "A" in Courier-Bold: 10.8
// Text is placed by the top of its line; the writers put the baseline this far below it (the
// face's ascent at height 18, so descenders stay inside a box's bottom edge).
inline constexpr double kBaselineDrop = 15;
inline constexpr double kBoxTop = 1;
inline constexpr double kBoxBottom = 20;
inline constexpr double kBoxCorner = 3;  // the corners' ellipse, 3 by 3
inline constexpr char kBoxOpen = '\x01';
inline constexpr char kBoxClose = '\x02';

// One character painted at (x, top): top is its line's top.
struct Glyph {
  double x = 0;
  double top = 0;
  char ch = ' ';
  bool operator==(const Glyph&) const = default;
};

// A rounded outline, transparent inside.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Box&) const = default;
};

struct Page {
  std::vector<Glyph> glyphs;  // printable characters only; blanks paint nothing
  std::vector<Box> boxes;
};

struct PageModel {
  std::vector<Page> pages;  // at least one (an empty job prints one blank page)
};

// The x of the character at `position` (counted from 1).
constexpr double GlyphX(std::size_t position) {
  return kLeftMargin + static_cast<double>(position) * kCharAdvance;
}

// Lays out a job's lines. Each line is printed as far as its end; no line is cut.
PageModel LayOutPages(const std::vector<std::string>& lines);

}  // namespace tess::scripts
