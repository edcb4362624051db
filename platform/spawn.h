// Starting a helper program without a shell, and reaping it without waiting.
//
// SpawnProgram runs argv[0] (looked up on PATH unless it holds a "/") with exactly the given
// arguments: nothing is split or expanded, so a value from a setting or a file can never become
// a second command. The child reads /dev/null and writes its standard output there; its
// standard error stays the host's, so a program's own complaint reaches the same place as the
// host's. No other descriptor of the host is passed on, and the child starts with an empty
// signal mask and default signal actions.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tess::platform {

struct Spawned {
  pid_t pid = -1;  // -1 when the program could not be started
  int error = 0;   // the errno of the failure (ENOENT for a missing program), else 0
};
Spawned SpawnProgram(const std::vector<std::string>& argv);

// How a child ended.
struct ChildEnd {
  bool exited = false;  // true: ended by exit() with `code`; false: by signal `code`, or lost
  int code = 0;
  bool Ok() const { return exited && code == 0; }
};
// Whether child `pid` has ended, without waiting: nullopt while it runs. A child that cannot be
// waited for any more (already reaped elsewhere) reads as lost: {false, 0}.
std::optional<ChildEnd> PollChild(pid_t pid);

}  // namespace tess::platform
