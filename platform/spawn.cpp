/*
 * Starts a program through posix_spawnp and collects it later by polling. SpawnProgram prepares
 * the arguments, descriptors and signal state, then yields a pid or an error number. That pid goes
 * to PollChild, which also reaps the child once it has ended.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace tess::platform {

Spawned SpawnProgram(const std::vector<std::string>& argv) {
  Spawned out;
  if (argv.empty() || argv[0].empty()) {
    out.error = ENOENT;
    return out;
  }
  // posix_spawnp takes non-const pointers, so they point into this copy, which must stay unchanged
  // until the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  ptrs.reserve(args.size() + 1);
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Listener, lines, base files: nothing the host holds beyond 0-2 goes to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored signal stays ignored across exec; the host ignores SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, ptrs.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    out.error = rc;
    return out;
  }
  out.pid = pid;
  return out;
}

std::optional<ChildEnd> PollChild(pid_t pid) {
  // waitpid reads 0 and -1 as groups of children, so the pid of a failed spawn must not reach it.
  if (pid <= 0) return ChildEnd{};
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ChildEnd{};
    // The child is reaped by now, so its result is delivered once; a repeated call normally reads
    // as lost.
    if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return ChildEnd{false, WTERMSIG(status)};
    return std::nullopt;  // stopped or continued: still there
  }
}

}  // namespace tess::platform
