// What the PostScript and the PDF writer share: numbers, strings, and the runs of text a line
// is written in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scripts/print/page_model.h"

namespace tess::scripts::print_detail {

// Appends v with at most two decimals, trailing zeros dropped ("15.8", "792", "-0.83").
void AppendNumber(std::string& out, double v);

// Appends a string literal "(...)", with "(", ")" and "\" escaped and every byte outside
// printable ASCII written in octal, so the file stays text.
void AppendLiteral(std::string& out, std::string_view text);

// Characters placed one advance apart on one line: written as one string, they land where the
// model places each (Courier-Bold's advance at height 18 is the model's advance).
struct TextRun {
  double x = 0;
  double top = 0;
  std::string text;
};
std::vector<TextRun> Runs(const Page& page);

// The page in points: 850 by 1100 units at 0.72 points a unit.
inline constexpr double kPointsPerUnit = 0.72;
inline constexpr double kPagePointsWide = 612;
inline constexpr double kPagePointsHigh = 792;

}  // namespace tess::scripts::print_detail
