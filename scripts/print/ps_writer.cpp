// The PostScript writer. Each page maps the model's units onto the page with the y axis
// turned downwards, and the font is mirrored back, so the file carries the model's own
// coordinates: "(text) x y G" puts text's baseline at y, and "l t r b B" strokes a box.
#include <string>

#include "scripts/print/page_writers.h"
#include "scripts/print/writer_text.h"

namespace tess::scripts {

using print_detail::AppendLiteral;
using print_detail::AppendNumber;

namespace {

constexpr std::string_view kProlog =
    "/TF /Courier-Bold findfont dup length dict begin\n"
    "  { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /Encoding ISOLatin1Encoding def currentdict end definefont pop\n"
    "/G { moveto show } bind def\n"
    "/B { 4 dict begin /y1 exch def /x1 exch def /y0 exch def /x0 exch def\n"
    "  newpath x0 R add y0 moveto x1 y0 x1 y1 R arct x1 y1 x0 y1 R arct\n"
    "  x0 y1 x0 y0 R arct x0 y0 x1 y0 R arct closepath stroke end } bind def\n"
    "%%EndProlog\n";

}  // namespace

std::string WritePostScript(const PageModel& model, std::string_view title) {
  std::string out;
  out += "%!PS-Adobe-3.0\n%%Title: ";
  out += title;
  out += "\n%%Creator: Tessaline\n%%Pages: ";
  out += std::to_string(model.pages.size());
  out += "\n%%BoundingBox: 0 0 ";
  AppendNumber(out, print_detail::kPagePointsWide);
  out += ' ';
  AppendNumber(out, print_detail::kPagePointsHigh);
  out += "\n%%DocumentMedia: Letter 612 792 0 () ()";
  out += "\n%%DocumentNeededResources: font Courier-Bold\n%%EndComments\n";
  out += "%%BeginProlog\n/R ";  // a box corner's radius
  AppendNumber(out, kBoxCorner / 2);
  out += " def\n";
  out += kProlog;
  // The page is the window's, US Letter; a device that cannot take it keeps its own.
  out += "%%BeginSetup\n[{ << /PageSize [612 792] >> setpagedevice } stopped cleartomark\n";
  out += "%%EndSetup\n";
  std::size_t number = 0;
  for (const Page& page : model.pages) {
    ++number;
    out += "%%Page: " + std::to_string(number) + ' ' + std::to_string(number) + '\n';
    out += "save\n0 ";
    AppendNumber(out, print_detail::kPagePointsHigh);
    out += " translate ";
    AppendNumber(out, print_detail::kPointsPerUnit);
    out += ' ';
    AppendNumber(out, -print_detail::kPointsPerUnit);
    out += " scale\n/TF findfont [";
    AppendNumber(out, kFontHeight);
    out += " 0 0 ";
    AppendNumber(out, -kFontHeight);
    out += " 0 0] makefont setfont 1 setlinewidth\n";
    for (const auto& run : print_detail::Runs(page)) {
      AppendLiteral(out, run.text);
      out += ' ';
      AppendNumber(out, run.x);
      out += ' ';
      AppendNumber(out, run.top + kBaselineDrop);
      out += " G\n";
    }
    for (const Box& b : page.boxes) {
      AppendNumber(out, b.left);
      out += ' ';
      AppendNumber(out, b.top);
      out += ' ';
      AppendNumber(out, b.right);
      out += ' ';
      AppendNumber(out, b.bottom);
      out += " B\n";
    }
    out += "restore showpage\n";
  }
  out += "%%Trailer\n%%EOF\n";
  return out;
}

}  // namespace tess::scripts
