/*
 * Turns form lines into fields, joins arriving text and cuts outgoing bodies into pieces. TakeForm
 * replaces the fields while TakeChunk appends to the text, so a window reused for another message
 * needs Restart before its first new chunk. Field, Holds and ShowText only read that state.
 */
#include "client/text_window.h"

#include "common/text.h"

namespace tess {

void TextWindow::TakeForm(std::string_view form) {
  fields.clear();
  ForEachLine(form, [this](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    TextField f;
    f.name = std::string(line.substr(0, eq));
    const std::string_view rest = line.substr(eq + 1);
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos, so the whole rest becomes the label and the value stays
    // empty. "SUBJ=Subject,Re: a, b" gives label "Subject" and value "Re: a, b".
    f.label = std::string(rest.substr(0, comma));
    if (comma != std::string_view::npos) f.value = std::string(rest.substr(comma + 1));
    fields.push_back(std::move(f));
  });
}

void TextWindow::TakeChunk(std::string_view bytes, uint64_t now_ms) {
  text.append(bytes);
  ++chunks;
  if (bytes.size() < kChunk) short_chunk = true;
  // 0 is reserved for "no chunk yet", so a clock reading of 0 is stored as 1.
  last_chunk_ms = now_ms == 0 ? 1 : now_ms;
}

void TextWindow::Restart() {
  fields.clear();
  text.clear();
  chunks = 0;
  // Left set, this would make the new text look complete before its chunks came.
  short_chunk = false;
  last_chunk_ms = 0;
}

std::string TextWindow::Field(std::string_view name) const {
  for (const TextField& f : fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

bool TextWindow::Holds(std::string_view needle) const {
  // Matching is case-sensitive and leaves out labels; an empty needle matches every window.
  if (text.find(needle) != std::string::npos || title.find(needle) != std::string::npos) {
    return true;
  }
  for (const TextField& f : fields) {
    if (f.value.find(needle) != std::string::npos) return true;
  }
  return false;
}

const char* TextKindName(TextWindow::Kind kind) {
  switch (kind) {
    case TextWindow::Kind::kReader:
      return "reader";
    case TextWindow::Kind::kWriter:
      return "writer";
    case TextWindow::Kind::kBulletin:
      break;
  }
  return "bulletin";
}

std::string ShowText(const TextWindow& w) {
  std::string out = std::string(TextKindName(w.kind)) + " " + w.window;
  if (!w.title.empty()) out += " \"" + w.title + "\"";
  out += "\n";
  for (const TextField& f : w.fields) out += f.label + ": " + f.value + "\n";
  out += "\n";
  ForEachLine(w.text, [&out](std::string_view line) {
    out.append(line);
    out += "\n";
  });
  return out;
}

std::string WriterForm(std::string_view to, std::string_view cc, std::string_view subj) {
  return "TO=(" + std::string(to) + ")\r\nCC=(" + std::string(cc) + ")\r\nSUBJ=(" +
         std::string(subj) + ")\r\n";
}

std::vector<std::string> BodyChunks(std::string_view body) {
  std::vector<std::string> out;
  // 1100 bytes give pieces of 512, 512 and 76; 1024 give two full ones and no short piece.
  for (std::size_t at = 0; at < body.size(); at += TextWindow::kChunk) {
    out.emplace_back(body.substr(at, TextWindow::kChunk));
  }
  return out;
}

}  // namespace tess
