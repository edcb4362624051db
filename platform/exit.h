// What "ends the process" means for a program.
//
// A run-time error or a hard limit ends a program with a non-zero code so that its exit
// procedure can write ERROR.LOG. Code never calls exit() itself: it calls Terminate() on the
// program's ExitHook. Programs install a hook that exits; tests install one that records the
// request and throws, so the code after the call is never reached in either case.
#pragma once

#include <string>
#include <string_view>

namespace tess::platform {

class ExitHook {
 public:
  virtual ~ExitHook() = default;
  // Ends the program with `code`. Must not return.
  [[noreturn]] virtual void Terminate(int code, std::string_view reason) = 0;
};

// Flushes the standard streams and calls std::exit(code).
class ProcessExit final : public ExitHook {
 public:
  [[noreturn]] void Terminate(int code, std::string_view reason) override;
};

}  // namespace tess::platform
