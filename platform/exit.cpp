/*
 * Prints the reason, if there is one, then flushes the output streams and exits with the code.
 */
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

namespace tess::platform {

void ProcessExit::Terminate(int code, std::string_view reason) {
  if (!reason.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
  }
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace tess::platform
