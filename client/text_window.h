// TextWindow: what the client keeps of one reader, writer or bulletin window.
//
// A reader window opens with MSGREADER (its header form as the window's data) and shows the
// text the host sends after it in numbered MSGTEXT chunks; the link's hold rules hand the
// chunks over in SEQ= order, so the text is simply joined. NEWRES gives a reader window a new
// header, a new text (numbered from 0 again) and the host cell that now answers for it
// (ROUTE=). A writer window (MSGWRITER) holds the form and any quoted text; a bulletin window
// (BULL_READ) a title and a text.
//
// Form files are lines "FIELD=Label,value"; the value is everything after the first comma.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess {

struct TextField {
  std::string name;   // FROM, TO, SUBJ, DATE, CC
  std::string label;  // From, To, Subject, Date, cc
  std::string value;
};

struct TextWindow {
  enum class Kind { kReader, kWriter, kBulletin };
  static constexpr std::size_t kChunk = 512;

  Kind kind = Kind::kReader;
  std::string window;  // the client window's handle
  std::string route;   // where its answers go: the latest NEWRES's ROUTE=, else the window
  std::string title;
  std::vector<TextField> fields;
  std::string text;
  int32_t chunks = 0;
  bool short_chunk = false;    // a chunk of less than 512 bytes came: the text is complete
  uint64_t last_chunk_ms = 0;  // the session's clock when a chunk last came; 0: never
  uint64_t opened_ms = 0;
  int32_t serial = 0;  // the order in which the client learnt of the windows
  bool closed = false;

  // The writer's save under way: the body to send on SENDMSG, and the privacy answer.
  bool save_pending = false;
  bool privately = false;
  std::string body;
  bool body_sent = false;

  // Replaces the fields with those of a form file.
  void TakeForm(std::string_view form);
  // One chunk of text, in order.
  void TakeChunk(std::string_view bytes, uint64_t now_ms);
  // A new message in the same window: fields and text start again.
  void Restart();
  // The value of a field; "" when the window has none of that name.
  std::string Field(std::string_view name) const;
  // Whether the header or the text holds `needle`.
  bool Holds(std::string_view needle) const;
};

const char* TextKindName(TextWindow::Kind kind);
// The header as "Label: value" lines, a blank line and the text, for a person to read.
std::string ShowText(const TextWindow& w);
// The form a writer window sends with SAVEMSG: "TO=(" to ")", "CC=(" cc ")", "SUBJ=(" subj
// ")" lines.
std::string WriterForm(std::string_view to, std::string_view cc, std::string_view subj);
// A body in the pieces the client sends it in: 512 bytes each, the last one shorter (none for
// an empty body).
std::vector<std::string> BodyChunks(std::string_view body);

}  // namespace tess
