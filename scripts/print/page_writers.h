// The two file formats a print job is written in, both of our own and both plain text apart
// from a PDF's marker line: PostScript (for lp and any PostScript printer) and PDF (for a
// person to open). Both name the standard Courier-Bold font without embedding it, so every
// reader and printer has it; both print the model's 850 by 1100 units on a US Letter page (at
// 0.72 points a unit) and keep the model's coordinates in the file, y growing downwards.
//
// Numbers are written by std::to_chars, with "." whatever the process's locale. A character is
// a byte: PostScript re-encodes the font as ISO Latin-1, PDF uses WinAnsiEncoding.
#pragma once

#include <string>
#include <string_view>

#include "scripts/print/page_model.h"

namespace tess::scripts {

inline constexpr std::string_view kJobTitle = "Template Form";

enum class PrintFormat { PostScript, Pdf };

// A DSC-conforming PostScript document, one %%Page per page of the model.
std::string WritePostScript(const PageModel& model, std::string_view title);
// A PDF 1.4 file with uncompressed content streams and an exact cross-reference table.
std::string WritePdf(const PageModel& model, std::string_view title);

inline std::string WritePrintFile(PrintFormat format, const PageModel& model,
                                  std::string_view title) {
  return format == PrintFormat::Pdf ? WritePdf(model, title) : WritePostScript(model, title);
}

}  // namespace tess::scripts
