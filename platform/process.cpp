// The program's own path, arguments and current directory.
#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace tess::platform {

std::string ProgramPath() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and doesn't report truncation, so a result that fills the buffer
  // may be cut short and counts as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string ProgramDir() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  // An empty ProgramPath lands here too; "/opt/t/host" gives "/opt/t/".
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null argv ends the loop before any element is read.
  for (int i = 1; i < argc && argv; ++i) {
    if (argv[i]) args.emplace_back(argv[i]);
  }
  return args;
}

bool ChangeDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

}  // namespace tess::platform
