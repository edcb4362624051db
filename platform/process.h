// The running program as the operating system sees it: its own path, its arguments and its
// current directory. Configuration finds its home directory through these.
#pragma once

#include <string>
#include <vector>

namespace tess::platform {

// The absolute path of the running executable (/proc/self/exe); "" when it cannot be read.
std::string ProgramPath();

// The directory of ProgramPath(), ending in "/"; "./" when the path cannot be read.
std::string ProgramDir();

// The program's arguments without argv[0].
std::vector<std::string> Arguments(int argc, const char* const* argv);

// Makes `dir` the current directory; false on failure (callers may ignore it).
bool ChangeDir(const std::string& dir);

}  // namespace tess::platform
