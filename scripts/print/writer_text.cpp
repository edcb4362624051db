/*
 * Reduces a page to what both formats can spell: glyphs joined into runs, then coordinates and
 * text written as plain ASCII.
 */
#include "scripts/print/writer_text.h"

#include <charconv>
#include <cmath>

namespace tess::scripts::print_detail {

void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;
  v = std::round(v * 100) / 100;
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  // The point stops the zero stripping, so 100.00 becomes 100 and not 1, and 15.80 becomes 15.8.
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  while (s.ends_with('0')) s.remove_suffix(1);
  if (s.ends_with('.')) s.remove_suffix(1);
  out += s;
}

void AppendLiteral(std::string& out, std::string_view text) {
  static constexpr char kOctal[] = "01234567";
  out += '(';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      // Three digits each time, so a digit that follows is not taken into the escape: byte 1
      // before "2" gives \0012.
      out += '\\';
      out += kOctal[(u >> 6) & 7];
      out += kOctal[(u >> 3) & 7];
      out += kOctal[u & 7];
    } else {
      out += c;
    }
  }
  out += ')';
}

std::vector<TextRun> Runs(const Page& page) {
  std::vector<TextRun> runs;
  // Where the next glyph must stand to join the current run; a gap or a new top starts another.
  double next_x = 0;
  for (const Glyph& g : page.glyphs) {
    // Positions are sums of the same steps, so a neighbour's x differs by the advance up to
    // rounding only.
    if (!runs.empty() && runs.back().top == g.top && std::abs(g.x - next_x) < 1e-6) {
      runs.back().text += g.ch;
    } else {
      runs.push_back({g.x, g.top, std::string(1, g.ch)});
    }
    next_x = g.x + kCharAdvance;
  }
  return runs;
}

}  // namespace tess::scripts::print_detail
