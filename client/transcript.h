// Transcript: a record of one client session that a person can read. Every line that crosses
// the link is written with its direction and its handle, every text of the terminal phase with
// its direction, and the session's own events (connected, linked, a transfer stored, the end)
// as notes. Passwords are masked.
//
//   [   0.412] host~ Tessaline <TM> v1.00a
//   [   5.020] cli~  QZOK
//   [   5.140] host> *        CMD=TERMINIT DEST=CELL0001
//   [   5.300] cli>  CELL0001 CMD=RESLIST DATA=PKT0001 PENDDATA=10
//   [   5.310] --    linked over tcp:127.0.0.1:2323
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tess {

class Transcript {
 public:
  enum class Dir { HostLine, ClientLine, HostText, ClientText, Note };

  Transcript() = default;
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Writes to a file (truncated); false when it cannot be created.
  bool Open(const std::string& path);
  // Also (or instead) hands every formatted line to a sink.
  void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // The clock the times are reckoned on: milliseconds since the session began.
  void SetClock(std::function<uint64_t()> ms) { ms_ = std::move(ms); }

  // A command line and its handle (destination or, for the host's lines, the window).
  void Line(Dir dir, std::string_view handle, std::string_view line);
  // Plain text: split at line ends, control characters shown as <ESC>, <FF>, <15> ...
  void Text(Dir dir, std::string_view text);
  void Note(std::string_view text);

  // One formatted line, as written (for tests and the sink).
  std::string Format(Dir dir, std::string_view body) const;
  // Control characters other than CR/LF written readably.
  static std::string Printable(std::string_view text);

 private:
  void Emit(const std::string& line);

  std::FILE* file_ = nullptr;
  std::function<void(const std::string&)> sink_;
  std::function<uint64_t()> ms_;
};

}  // namespace tess
