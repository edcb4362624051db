// The PDF writer: a catalog, the page tree, the font (standard Courier-Bold, not embedded),
// the document's title, then each page and its content stream, and a cross-reference table
// whose offsets are counted as the file is written. Content streams are not compressed, so
// the text stays readable (and checkable) in the file itself.
//
// Each content stream turns the y axis downwards (the model's units and direction) and
// mirrors every text matrix back, so "1 0 0 -1 x y Tm" puts a run's baseline at the model's
// (x, y), as in the PostScript file.
#include <cstdio>
#include <string>
#include <vector>

#include "scripts/print/page_writers.h"
#include "scripts/print/writer_text.h"

namespace tess::scripts {

using print_detail::AppendLiteral;
using print_detail::AppendNumber;

namespace {

// The share of a corner's radius at which a cubic Bezier's handles approximate a quarter
// circle.
constexpr double kKappa = 0.5523;

void AppendPoint(std::string& out, double x, double y) {
  AppendNumber(out, x);
  out += ' ';
  AppendNumber(out, y);
}

void AppendBox(std::string& out, const Box& b) {
  const double r = kBoxCorner / 2;
  const double k = r * kKappa;
  const double x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
  auto curve = [&](double ax, double ay, double bx, double by, double cx, double cy) {
    AppendPoint(out, ax, ay);
    out += ' ';
    AppendPoint(out, bx, by);
    out += ' ';
    AppendPoint(out, cx, cy);
    out += " c\n";
  };
  AppendPoint(out, x0 + r, y0);
  out += " m\n";
  AppendPoint(out, x1 - r, y0);
  out += " l\n";
  curve(x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
  AppendPoint(out, x1, y1 - r);
  out += " l\n";
  curve(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
  AppendPoint(out, x0 + r, y1);
  out += " l\n";
  curve(x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
  AppendPoint(out, x0, y0 + r);
  out += " l\n";
  curve(x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
  out += "h S\n";
}

std::string PageContent(const Page& page) {
  std::string out;
  AppendNumber(out, print_detail::kPointsPerUnit);
  out += " 0 0 ";
  AppendNumber(out, -print_detail::kPointsPerUnit);
  out += " 0 ";
  AppendNumber(out, print_detail::kPagePointsHigh);
  out += " cm\n1 w\n";
  const auto runs = print_detail::Runs(page);
  if (!runs.empty()) {
    out += "BT\n/F1 ";
    AppendNumber(out, kFontHeight);
    out += " Tf\n";
    for (const auto& run : runs) {
      out += "1 0 0 -1 ";
      AppendPoint(out, run.x, run.top + kBaselineDrop);
      out += " Tm ";
      AppendLiteral(out, run.text);
      out += " Tj\n";
    }
    out += "ET\n";
  }
  for (const Box& b : page.boxes) AppendBox(out, b);
  return out;
}

class PdfFile {
 public:
  // Starts object `number`; objects are numbered in the order they are written.
  void Begin(int number) {
    const auto n = static_cast<std::size_t>(number);
    if (n >= offsets_.size()) offsets_.resize(n + 1, 0);
    offsets_[n] = text_.size();
    text_ += std::to_string(number) + " 0 obj\n";
  }
  void Object(int number, std::string_view body) {
    Begin(number);
    text_ += body;
    text_ += "\nendobj\n";
  }
  void Stream(int number, std::string_view data) {
    Begin(number);
    text_ += "<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
    text_ += data;
    text_ += "\nendstream\nendobj\n";
  }
  std::string& text() { return text_; }
  // The cross-reference table and the trailer; the file is complete after it.
  void Finish(int root, int info) {
    const std::size_t xref = text_.size();
    const std::size_t count = offsets_.size();
    text_ += "xref\n0 " + std::to_string(count) + "\n";
    text_ += "0000000000 65535 f \n";
    char entry[32];
    for (std::size_t i = 1; i < count; ++i) {
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets_[i]);
      text_ += entry;
    }
    text_ += "trailer\n<< /Size " + std::to_string(count) + " /Root " + std::to_string(root) +
             " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) +
             "\n%%EOF\n";
  }

 private:
  std::string text_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets_{0};
};

}  // namespace

std::string WritePdf(const PageModel& model, std::string_view title) {
  constexpr int kCatalog = 1, kPages = 2, kFont = 3, kInfo = 4, kFirstPage = 5;
  PdfFile pdf;
  pdf.Object(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < model.pages.size(); ++i) {
    if (i) kids += ' ';
    kids += std::to_string(kFirstPage + 2 * static_cast<int>(i)) + " 0 R";
  }
  pdf.Object(kPages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                         std::to_string(model.pages.size()) + " >>");
  pdf.Object(
      kFont,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>");
  std::string info = "<< /Title ";
  AppendLiteral(info, title);
  info += " /Producer (Tessaline) >>";
  pdf.Object(kInfo, info);
  std::string media = "[0 0 ";
  AppendPoint(media, print_detail::kPagePointsWide, print_detail::kPagePointsHigh);
  media += "]";
  int number = kFirstPage;
  for (const Page& page : model.pages) {
    pdf.Object(number, "<< /Type /Page /Parent 2 0 R /MediaBox " + media +
                           " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                           std::to_string(number + 1) + " 0 R >>");
    pdf.Stream(number + 1, PageContent(page));
    number += 2;
  }
  pdf.Finish(kCatalog, kInfo);
  return pdf.text();
}

}  // namespace tess::scripts
