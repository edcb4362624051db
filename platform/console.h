// The console sink: where a program writes its diagnostics ("FILE ALREADY LOADED", "Stack
// Full", "Dumping" ...). The host once had a console window; here it is a line-oriented sink,
// stderr by default, captured by tests.
#pragma once

#include <string>
#include <string_view>

namespace tess::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Line(std::string_view text) = 0;
};

// Writes each line to stderr, prefixed with a tag (the program and node) when one is set.
class StderrConsole final : public Console {
 public:
  explicit StderrConsole(std::string tag = {}) : tag_(std::move(tag)) {}
  void Line(std::string_view text) override;

 private:
  std::string tag_;
};

// Swallows everything; for tools that run quietly.
class NullConsole final : public Console {
 public:
  void Line(std::string_view) override {}
};

}  // namespace tess::platform
