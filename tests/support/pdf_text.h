// Reading back the PDF files our print writer makes (scripts/print/pdf_writer.cpp), for tests:
// the structure a reader relies on, and the text each page places, by position. It reads only
// that writer's plain layout: uncompressed content streams, one "1 0 0 -1 x y Tm (run) Tj" per
// run of text in the print window's units (y down, the run's baseline), Courier-Bold at 18.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tess::test {

namespace pdf_detail {

// The decimal number at text[pos], moving pos past it.
inline std::size_t ReadCount(const std::string& text, std::size_t& pos) {
  std::size_t n = 0;
  const auto res = std::from_chars(text.data() + pos, text.data() + text.size(), n);
  EXPECT_EQ(res.ec, std::errc()) << "no number at " << pos;
  pos = static_cast<std::size_t>(res.ptr - text.data());
  return n;
}

inline std::string Unescape(std::string_view literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
    } else if (i + 3 < literal.size() && literal[i + 1] >= '0' && literal[i + 1] <= '7') {
      int v = 0;
      std::from_chars(literal.data() + i + 1, literal.data() + i + 4, v, 8);
      out += static_cast<char>(v);
      i += 3;
    } else {
      out += literal[++i];
    }
  }
  return out;
}

}  // namespace pdf_detail

// Checks the header, startxref pointing at the table, every table entry pointing at its
// object, the trailer's /Size, and each stream's /Length; returns the streams in file order
// (for our writer, one content stream per page).
inline std::vector<std::string> PdfStreams(const std::string& pdf) {
  using pdf_detail::ReadCount;
  std::vector<std::string> streams;
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  const std::size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  if (sx == std::string::npos) return streams;
  std::size_t pos = sx + 10;
  const std::size_t xref = ReadCount(pdf, pos);
  EXPECT_EQ(pdf.substr(pos), "\n%%EOF\n");
  EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
  pos = xref + 7;
  const std::size_t count = ReadCount(pdf, pos);
  EXPECT_EQ(pdf.compare(pos, 1, "\n"), 0);
  ++pos;
  EXPECT_EQ(pdf.substr(pos, 20), "0000000000 65535 f \n");
  for (std::size_t i = 1; i < count; ++i) {
    const std::string entry = pdf.substr(pos + 20 * i, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << i;
    std::size_t p = 0;
    const std::size_t at = ReadCount(entry, p);
    const std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(at, head.size(), head), 0) << "object " << i << " at " << at;
  }
  EXPECT_EQ(pdf.compare(pos + 20 * count, 17, "trailer\n<< /Size "), 0);
  EXPECT_NE(pdf.find("/Size " + std::to_string(count) + " /Root 1 0 R"), std::string::npos);
  for (std::size_t at = pdf.find("<< /Length "); at != std::string::npos;
       at = pdf.find("<< /Length ", at + 1)) {
    std::size_t p = at + 11;
    const std::size_t length = ReadCount(pdf, p);
    EXPECT_EQ(pdf.compare(p, 11, " >>\nstream\n"), 0);
    p += 11;
    EXPECT_EQ(pdf.compare(p + length, 11, "\nendstream\n"), 0) << "stream at " << at;
    streams.push_back(pdf.substr(p, length));
  }
  return streams;
}

// A character where a page shows it: page (from 0), x and baseline in hundredths of a unit.
using PdfPlaced = std::tuple<std::size_t, long, long, char>;

inline long Hundredths(double v) { return std::lround(v * 100); }

// Every character the pages place, each character of a run one advance (10.8) after the last.
inline std::set<PdfPlaced> PdfPlacedText(const std::vector<std::string>& streams) {
  std::set<PdfPlaced> out;
  for (std::size_t page = 0; page < streams.size(); ++page) {
    std::istringstream in(streams[page]);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("1 0 0 -1 ")) continue;
      const std::size_t open = line.find(" Tm (");
      const std::size_t close = line.rfind(") Tj");
      EXPECT_TRUE(open != std::string::npos && close != std::string::npos) << line;
      if (open == std::string::npos || close == std::string::npos) continue;
      double x = 0, y = 0;
      const char* p = line.data() + 9;
      const char* end = line.data() + open;
      auto rx = std::from_chars(p, end, x);
      auto ry = std::from_chars(rx.ptr + 1, end, y);
      EXPECT_TRUE(rx.ec == std::errc() && ry.ec == std::errc()) << line;
      const std::string run =
          pdf_detail::Unescape(std::string_view(line).substr(open + 5, close - open - 5));
      for (std::size_t k = 0; k < run.size(); ++k) {
        out.emplace(page, Hundredths(x + static_cast<double>(k) * 10.8), Hundredths(y), run[k]);
      }
    }
  }
  return out;
}

// Each page's lines as the print window laid them out: a character at baseline 20 * n + 15 is
// on line n, at x = 5 + 10.8 * p at position p (from 1); what paints nothing reads as blanks,
// and each line ends at its last painted character. Characters off that grid are a failure.
inline std::vector<std::vector<std::string>> PdfPageLines(const std::string& pdf) {
  const auto streams = PdfStreams(pdf);
  std::vector<std::vector<std::string>> pages(streams.size());
  for (const auto& [page, x100, y100, ch] : PdfPlacedText(streams)) {
    const double line = (static_cast<double>(y100) / 100 - 15) / 20;
    const double position = (static_cast<double>(x100) / 100 - 5) / 10.8;
    const long n = std::lround(line), p = std::lround(position);
    EXPECT_TRUE(std::abs(line - static_cast<double>(n)) < 0.01 && n >= 0 &&
                std::abs(position - static_cast<double>(p)) < 0.01 && p >= 1)
        << "'" << ch << "' off the grid at " << x100 << "," << y100;
    if (n < 0 || p < 1) continue;
    auto& lines = pages[page];
    if (lines.size() <= static_cast<std::size_t>(n)) lines.resize(static_cast<std::size_t>(n) + 1);
    std::string& text = lines[static_cast<std::size_t>(n)];
    if (text.size() < static_cast<std::size_t>(p)) text.resize(static_cast<std::size_t>(p), ' ');
    text[static_cast<std::size_t>(p) - 1] = ch;
  }
  return pages;
}

}  // namespace tess::test
