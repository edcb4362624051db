// Fakes and fixtures the tests of every folder share: a clock on virtual time, a console that
// keeps its lines, a temporary directory, and an exit hook that records instead of exiting.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"

namespace tess::test {

using ManualClock = platform::ManualClock;

// Keeps every console line for the test to look at.
class ConsoleCapture final : public platform::Console {
 public:
  void Line(std::string_view text) override { lines.emplace_back(text); }
  bool Has(std::string_view needle) const;
  std::size_t Count(std::string_view needle) const;
  void Clear() { lines.clear(); }

  std::vector<std::string> lines;
};

// Thrown by RecordingExit so that "the process ends" stops the code under test.
struct TerminateCalled : std::runtime_error {
  TerminateCalled(int c, std::string_view why) : std::runtime_error(std::string(why)), code(c) {}
  int code;
};

class RecordingExit final : public platform::ExitHook {
 public:
  [[noreturn]] void Terminate(int code, std::string_view reason) override {
    throw TerminateCalled(code, reason);
  }
};

// Sets TZ for one scope and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory as text, ending in "/".
  std::string str() const { return path_.string() + "/"; }
  // Writes a file (creating folders), returns its full path.
  std::string Write(const std::string& relative, std::string_view content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tess::test
