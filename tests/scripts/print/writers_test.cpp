// The PostScript and PDF writers: a golden PostScript page, the PDF's structure and the text it
// places, and numbers that no locale changes.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/print/page_writers.h"
#include "scripts/print/recording_printer.h"
#include "tests/support/fakes.h"
#include "tests/support/pdf_text.h"

namespace tess::scripts {
namespace {

const std::vector<std::string> kOrderPage = {
    " Demo Caller",
    " Mug (2) \\ caf\xE9",
    "\x01 VISA \x02",
};

// Text goes by runs of characters at the model's x and the baseline 15 below the line's top;
// the box joins the markers at positions 1 and 8 of the third line (top 40).
constexpr std::string_view kGoldenPs = R"(%!PS-Adobe-3.0
%%Title: Template Form
%%Creator: Tessaline
%%Pages: 1
%%BoundingBox: 0 0 612 792
%%DocumentMedia: Letter 612 792 0 () ()
%%DocumentNeededResources: font Courier-Bold
%%EndComments
%%BeginProlog
/R 1.5 def
/TF /Courier-Bold findfont dup length dict begin
  { 1 index /FID ne { def } { pop pop } ifelse } forall
  /Encoding ISOLatin1Encoding def currentdict end definefont pop
/G { moveto show } bind def
/B { 4 dict begin /y1 exch def /x1 exch def /y0 exch def /x0 exch def
  newpath x0 R add y0 moveto x1 y0 x1 y1 R arct x1 y1 x0 y1 R arct
  x0 y1 x0 y0 R arct x0 y0 x1 y0 R arct closepath stroke end } bind def
%%EndProlog
%%BeginSetup
[{ << /PageSize [612 792] >> setpagedevice } stopped cleartomark
%%EndSetup
%%Page: 1 1
save
0 792 translate 0.72 -0.72 scale
/TF findfont [18 0 0 -18 0 0] makefont setfont 1 setlinewidth
(Demo) 26.6 15 G
(Caller) 80.6 15 G
(Mug) 26.6 35 G
(\(2\)) 69.8 35 G
(\\) 113 35 G
(caf\351) 134.6 35 G
(VISA) 37.4 55 G
15.8 41 91.4 60 B
restore showpage
%%Trailer
%%EOF
)";

TEST(PostScriptWriter, MatchesTheGoldenPage) {
  RecordingPrinter printer;
  EXPECT_TRUE(printer.PrintLines(kOrderPage));
  ASSERT_EQ(printer.jobs.size(), 1u);
  EXPECT_EQ(printer.jobs[0].lines, kOrderPage);
  EXPECT_EQ(printer.jobs[0].model.pages.size(), 1u);
  EXPECT_EQ(printer.jobs[0].postscript, kGoldenPs);
}

TEST(PostScriptWriter, OnePageSectionPerModelPage) {
  const std::string ps = WritePostScript(LayOutPages(std::vector<std::string>(56, "x")), kJobTitle);
  EXPECT_NE(ps.find("%%Pages: 2\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 2 2\n"), std::string::npos);
  EXPECT_EQ(ps.find("%%Page: 3 3\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Title: Template Form\n"), std::string::npos);
}

using test::Hundredths;
using test::PdfPageLines;
using test::PdfPlaced;
using test::PdfPlacedText;
using test::PdfStreams;

// Where the model says each printable character of the lines goes.
std::set<PdfPlaced> Expected(const std::vector<std::string>& lines) {
  std::set<PdfPlaced> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t page = i / 55;
    const double baseline = static_cast<double>(i % 55) * 20 + 15;
    for (std::size_t p = 1; p <= lines[i].size(); ++p) {
      const auto c = static_cast<unsigned char>(lines[i][p - 1]);
      if (c <= ' ' || c == 0x7F) continue;
      out.emplace(page, Hundredths(5 + static_cast<double>(p) * 10.8), Hundredths(baseline),
                  static_cast<char>(c));
    }
  }
  return out;
}

TEST(PdfWriter, IsWellFormedAndPlacesEveryCharacter) {
  std::vector<std::string> lines = kOrderPage;
  for (int i = 0; i < 60; ++i) lines.push_back(" line " + std::to_string(i) + "|  2 x|4.95");
  const std::string pdf = WritePdf(LayOutPages(lines), kJobTitle);
  const auto streams = PdfStreams(pdf);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
  EXPECT_NE(pdf.find("/BaseFont /Courier-Bold"), std::string::npos);
  EXPECT_NE(pdf.find("/Title (Template Form)"), std::string::npos);
  EXPECT_EQ(pdf.find("/FontFile"), std::string::npos);  // nothing embedded
  EXPECT_EQ(pdf.find("/Filter"), std::string::npos);    // nothing compressed
  EXPECT_EQ(PdfPlacedText(streams), Expected(lines));
  // Read back as lines: the page break after 55, boxes' markers and blanks as blanks.
  const auto pages = PdfPageLines(pdf);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 55u);
  EXPECT_EQ(pages[0][0], " Demo Caller");
  EXPECT_EQ(pages[0][2], "  VISA");
  EXPECT_EQ(pages[0][54], " line 51|  2 x|4.95");
  EXPECT_EQ(pages[1].front(), " line 52|  2 x|4.95");
  EXPECT_EQ(pages[1].back(), " line 59|  2 x|4.95");
  // Both pages map the model's units onto US Letter with y turned downwards.
  for (const auto& s : streams) EXPECT_TRUE(s.starts_with("0.72 0 0 -0.72 0 792 cm\n")) << s;
}

TEST(PdfWriter, BoxIsARoundedOutlineOverTheMarkers) {
  const std::string pdf = WritePdf(LayOutPages({"", "ab\x01 VISA \x02"}), kJobTitle);
  const auto streams = PdfStreams(pdf);
  ASSERT_EQ(streams.size(), 1u);
  const std::string& s = streams[0];
  const std::size_t start = s.find(" m\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = s.find("h S\n", start);
  ASSERT_NE(end, std::string::npos);
  // The path's extent is the box: from marker to marker, 1 to 20 below the line's top (20).
  const std::size_t from = s.rfind('\n', start) + 1;
  std::istringstream path(s.substr(from, end - from));
  double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
  std::vector<double> nums;
  std::string word;
  int curves = 0;
  while (path >> word) {
    if (word == "m" || word == "l" || word == "c") {
      curves += word == "c";
      for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        min_x = std::min(min_x, nums[i]);
        max_x = std::max(max_x, nums[i]);
        min_y = std::min(min_y, nums[i + 1]);
        max_y = std::max(max_y, nums[i + 1]);
      }
      nums.clear();
    } else {
      nums.push_back(std::stod(word));
    }
  }
  EXPECT_EQ(curves, 4);  // four rounded corners
  EXPECT_NEAR(min_x, GlyphX(3), 0.01);
  EXPECT_NEAR(max_x, GlyphX(10), 0.01);
  EXPECT_NEAR(min_y, 21, 0.01);
  EXPECT_NEAR(max_y, 40, 0.01);
  EXPECT_EQ(s.substr(from, 8), "38.9 21 ");  // x0 + 1.5, past the corner's 3-unit ellipse
}

// A numpunct that writes a comma, as a German locale does.
class CommaPunct final : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
};

// Puts a comma-decimal locale in place for the C library (compiled from the system's locale
// sources into a temporary directory) and for iostreams, and puts "C" back afterwards.
class CommaLocale {
 public:
  CommaLocale() {
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 " + dir_.str() + "de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      setenv("LOCPATH", dir_.path().c_str(), 1);
      c_library = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::locale::global(std::locale::classic());
  }
  bool c_library = false;

 private:
  test::TempDir dir_;
};

TEST(Writers, NumbersIgnoreACommaDecimalLocale) {
  std::vector<std::string> lines = kOrderPage;
  lines.push_back("\x01 x \x02");
  const PageModel model = LayOutPages(lines);
  const std::string ps = WritePostScript(model, kJobTitle);
  const std::string pdf = WritePdf(model, kJobTitle);
  CommaLocale comma;
  {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    std::ostringstream os;
    os << 1.5;
    EXPECT_EQ(os.str(), "1,5");
    // Without the system's locale sources (Debian's locales package) only iostreams carry
    // the comma.
    if (comma.c_library) {
      EXPECT_STREQ(buf, "1,5");
    }
  }
  EXPECT_EQ(WritePostScript(model, kJobTitle), ps);
  EXPECT_EQ(WritePdf(model, kJobTitle), pdf);
}

}  // namespace
}  // namespace tess::scripts
