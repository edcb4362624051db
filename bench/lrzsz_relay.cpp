/*
 * Times one ZMODEM file transfer by running sender and receiver as child processes, each on its
 * own socket pair, and copying bytes between the parent's ends. The loop reads without blocking,
 * holds what it read, and writes it on as the paced budget allows. The receiver's exit stops the
 * clock; its exit status and the size of the received file then decide whether the time counts.
 */
#include "bench/lrzsz_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tess::bench {

pid_t SpawnOnSocket(int fd, const std::string& dir, const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  dup2(fd, 0);
  dup2(fd, 1);
  const int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, 2);
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only if execvp fails; the nonzero status makes a receiver that could not start count
  // as a failed transfer.
  _exit(127);
}

double ZmodemRelay(const std::filesystem::path& out_dir, const std::filesystem::path& in_dir,
                   long bps, double limit_s, std::size_t size) {
  int a[2], b[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0) {
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t sz = SpawnOnSocket(a[1], out_dir.string(), {"sz", "-q", "-b", "BULK.BIN"});
  const pid_t rz = SpawnOnSocket(b[1], in_dir.string(), {"rz", "-q", "-b", "-y"});
  close(a[1]);
  close(b[1]);
  fcntl(a[0], F_SETFL, O_NONBLOCK);
  fcntl(b[0], F_SETFL, O_NONBLOCK);

  // One paced direction: bytes read wait in `held` until the line's time has come for them.
  struct Pipe {
    int from, to;
    std::string held;
    double sent = 0;
    bool open = true;
  } pipes[2] = {{a[0], b[0], {}, 0, true}, {b[0], a[0], {}, 0, true}};
  const double bytes_per_s = static_cast<double>(bps) / 10.0;
  bool rz_done = false;
  int status = 0;
  double seconds = 0;
  while (!rz_done) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (t > limit_s) break;
    for (auto& p : pipes) {
      char buf[8192];
      // The cap is tested before each read, so held can reach 65535 + 8192 bytes; beyond that,
      // data waits in the socket and slows its writer.
      while (p.open && p.held.size() < 65536) {
        const ssize_t n = read(p.from, buf, sizeof buf);
        if (n > 0) {
          p.held.append(buf, static_cast<std::size_t>(n));
        } else {
          if (n == 0) p.open = false;
          break;
        }
      }
      std::size_t may = p.held.size();
      if (bps > 0) {
        // At 9600 bps the line carries 960 bytes a second: at t = 0.5 with 400 sent, 80 more may
        // go.
        const double budget = t * bytes_per_s - p.sent;
        may = budget <= 0 ? 0 : std::min(may, static_cast<std::size_t>(budget));
      }
      if (may > 0) {
        const ssize_t w = write(p.to, p.held.data(), may);
        if (w > 0) {
          p.held.erase(0, static_cast<std::size_t>(w));
          p.sent += static_cast<double>(w);
        }
      }
    }
    if (waitpid(rz, &status, WNOHANG) == rz) {
      rz_done = true;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    struct pollfd pf[2] = {{a[0], POLLIN, 0}, {b[0], POLLIN, 0}};
    // The 2 ms timeout keeps held bytes and the receiver's exit checked even when no input
    // arrives.
    poll(pf, 2, 2);
  }
  kill(sz, SIGTERM);
  waitpid(sz, nullptr, 0);
  // A finished rz was already reaped in the loop, so its pid must not be signalled again.
  if (!rz_done) {
    kill(rz, SIGTERM);
    waitpid(rz, nullptr, 0);
  }
  close(a[0]);
  close(b[0]);
  std::error_code ec;
  const auto got = std::filesystem::file_size(in_dir / "BULK.BIN", ec);
  if (!rz_done || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || ec || got != size) return -1;
  return seconds;
}

}  // namespace tess::bench
