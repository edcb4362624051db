// The console sink: where a program writes its diagnostics ("FILE ALREADY LOADED", "Stack
// Full", "Dumping" ...). The host once had a console window; here it is a line-oriented sink,
// stderr by default, captured by tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tess::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Line(std::string_view text) = 0;
};

// Writes each line to stderr (or another stream), prefixed with a tag (the program and node)
// when one is set. Given a clock, it is a log a person reads later (a node's console goes to
// LOGS/NODEn.CON): every line starts with its local time, and control characters in the text
// are shown as '?', so that a caller's name cannot break or forge a line.
class StderrConsole final : public Console {
 public:
  explicit StderrConsole(std::string tag = {}, Clock* clock = nullptr, std::FILE* out = nullptr)
      : tag_(std::move(tag)), clock_(clock), out_(out) {}
  void Line(std::string_view text) override;

  // The line as written, without its line end: "2024-03-07 09:05:01  velor 1: text" when
  // stamped with a time, "velor 1: text" otherwise.
  static std::string Format(const LocalTime* when, std::string_view tag, std::string_view text);

 private:
  std::string tag_;
  Clock* clock_;
  std::FILE* out_;  // null: stderr
};

// Swallows everything; for tools that run quietly.
class NullConsole final : public Console {
 public:
  void Line(std::string_view) override {}
};

}  // namespace tess::platform
