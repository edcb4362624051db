/*
 * Walks a job's lines once, turning each visible byte into a glyph and each marker pair into a box
 * on the current page.
 */
#include "scripts/print/page_model.h"

namespace tess::scripts {

namespace {

bool Paints(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && u != 0x7F;
}

}  // namespace

PageModel LayOutPages(const std::vector<std::string>& lines) {
  PageModel model;
  model.pages.emplace_back();
  int on_page = 0;
  for (const std::string& line : lines) {
    // Checked before placing a line, so 55 lines fill one page and only a 56th opens another.
    if (on_page == kLinesPerPage) {
      model.pages.emplace_back();
      on_page = 0;
    }
    Page& page = model.pages.back();
    const double top = on_page * kLineHeight;
    ++on_page;
    std::size_t open = 0;  // the position of an open box's marker, 0 when none is open
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::size_t position = i + 1;
      const char c = line[i];
      if (c == kBoxOpen && open == 0) {
        // Further openers are ignored until the box closes; markers at 2 and 5 span x 26.6 to 59.
        open = position;
      } else if (c == kBoxClose && open != 0) {
        page.boxes.push_back({GlyphX(open), top + kBoxTop, GlyphX(position), top + kBoxBottom});
        open = 0;
      } else if (Paints(c)) {
        page.glyphs.push_back({GlyphX(position), top, c});
      }
    }
  }
  return model;
}

}  // namespace tess::scripts
