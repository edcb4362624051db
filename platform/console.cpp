/*
 * Builds each console line whole in memory and writes it in one call; having a clock decides both
 * the time stamp and the masking of control characters.
 */
#include "platform/console.h"

namespace tess::platform {

std::string StderrConsole::Format(const LocalTime* when, std::string_view tag,
                                  std::string_view text) {
  std::string out;
  // 24 covers the 21-character stamp, the ": " and the newline that Line() adds.
  out.reserve(tag.size() + text.size() + 24);
  if (when) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", when->year, when->month,
                  when->day, when->hour, when->minute, when->second);
    out += stamp;
  }
  if (!tag.empty()) {
    out += tag;
    out += ": ";
  }
  if (!when) {
    out += text;
    return out;
  }
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative and turn into '?'.
    const auto u = static_cast<unsigned char>(c);
    out += (u < 32 || u == 127) ? '?' : c;
  }
  return out;
}

void StderrConsole::Line(std::string_view text) {
  LocalTime now;
  if (clock_) now = clock_->Now();
  std::string out = Format(clock_ ? &now : nullptr, tag_, text);
  out += '\n';
  // One fwrite per line keeps lines from several nodes on one terminal whole.
  std::FILE* f = out_ ? out_ : stderr;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fflush(f);
}

}  // namespace tess::platform
