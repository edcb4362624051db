/*
 * Turns session events into time-stamped, tagged lines and hands them to a file, a sink or both.
 * Line, Text and Note differ only in how they prepare the body; each then goes through Format,
 * which reads the clock and adds the tag, and Emit, which does the output. File, sink and clock
 * are all optional: with no file and no sink a line is dropped, and with no clock it is stamped
 * zero.
 */
#include "client/transcript.h"

#include "cmdline/cmdline.h"

namespace tess {

namespace {

// Each tag is six characters wide, so the bodies line up.
std::string_view Tag(Transcript::Dir dir) {
  switch (dir) {
    case Transcript::Dir::HostLine:
      return "host> ";
    case Transcript::Dir::ClientLine:
      return "cli>  ";
    case Transcript::Dir::HostText:
      return "host~ ";
    case Transcript::Dir::ClientText:
      return "cli~  ";
    case Transcript::Dir::Note:
      break;
  }
  return "--    ";
}

}  // namespace

Transcript::~Transcript() {
  if (file_) std::fclose(file_);
}

bool Transcript::Open(const std::string& path) {
  // A second Open closes the earlier file first; if the new one fails, file_ is null and Emit
  // skips it.
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

std::string Transcript::Printable(std::string_view text) {
  static const char* const kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                         "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  std::string out;
  for (char ch : text) {
    // Without the cast a byte above 127 could be negative where char is signed, pass the test
    // below and index before kNames.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32) {
      out += '<';
      out += kNames[c];
      out += '>';
    } else if (c == 127) {
      out += "<DEL>";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Transcript::Format(Dir dir, std::string_view body) const {
  const uint64_t ms = ms_ ? ms_() : 0;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%4llu.%03llu] ", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return std::string(stamp) + std::string(Tag(dir)) + std::string(body);
}

void Transcript::Emit(const std::string& line) {
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  if (sink_) sink_(line);
}

void Transcript::Line(Dir dir, std::string_view handle, std::string_view line) {
  std::string h(handle.empty() ? std::string_view("-") : handle);
  if (h.size() < 8) h.resize(8, ' ');
  Emit(Format(dir, h + " " + Printable(MaskSecrets(line))));
}

void Transcript::Text(Dir dir, std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    if (end > from) Emit(Format(dir, Printable(text.substr(from, end - from))));
    // Steps over one line-end character: "a\r\nb" gives "a", an empty piece that is skipped, then
    // "b".
    from = end + 1;
  }
}

void Transcript::Note(std::string_view text) { Emit(Format(Dir::Note, text)); }

}  // namespace tess
