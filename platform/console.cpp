#include "platform/console.h"

#include <cstdio>

namespace tess::platform {

void StderrConsole::Line(std::string_view text) {
  // One fwrite per line keeps lines from several nodes on one terminal whole.
  std::string out;
  out.reserve(tag_.size() + text.size() + 3);
  if (!tag_.empty()) {
    out += tag_;
    out += ": ";
  }
  out += text;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tess::platform
