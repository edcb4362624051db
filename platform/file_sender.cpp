/*
 * Sends a file by running an outside program on the port's descriptor, as a small state machine.
 * start() checks its inputs and enters Draining; once outQueued() is 0, start() or next() calls
 * launch(), which forks the program and enters Running. finish() records the result and enters
 * Finished. The port is lent from just before the fork until finish(), or a failed launch, takes
 * it back. Nothing advances between calls, so the caller repeats next() until it stops answering
 * Running.
 */
#include "platform/file_sender.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/com_port.h"

namespace tess::platform {

namespace {

// How long a child may take to leave after SIGTERM before it is killed outright. lrzsz sends
// its cancel sequence on SIGTERM, which is worth a short wait.
constexpr int kTermGraceMs = 100;

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsReadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

// True means there is no child left to wait for: it was reaped now, or waitpid() failed because it
// was already gone. False is possible only without wait, while the child still runs.
bool Reap(pid_t pid, int* status, bool wait) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, wait ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return r < 0;  // ECHILD: already gone
  }
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : "";
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // An empty entry means the current directory: "/bin::/opt" tries "/bin", "." and "/opt". The
  // test is <= so that an empty entry after a final colon is tried too.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// The same number can differ in meaning by protocol: 0 is Running for Zmodem but Done for the
// other two.
int EngineCode(FileSender::Proto p, FileSender::Step s) {
  const bool z = p == FileSender::Zmodem;
  switch (s) {
    case FileSender::Running:
      return z ? kSzRunning : kSxyRunning;
    case FileSender::Done:
      return z ? kSzDone : kSxyDone;
    case FileSender::Failed:
      break;
  }
  return kEngineFailed;
}

std::optional<FileSender::Proto> XyProtoFromWord(int word) {
  if (word == 67) return FileSender::Xmodem;
  if (word == 84) return FileSender::Ymodem;
  return std::nullopt;
}

FileSender::FileSender(Clock& clock) : clock_(clock) {}

FileSender::~FileSender() { abort(); }

void FileSender::setProgram(Proto p, std::string program) {
  programs_[static_cast<std::size_t>(p)] = std::move(program);
}

bool FileSender::start(ComPort& port, const std::string& path, Proto p) {
  if (phase_ == Phase::Draining || phase_ == Phase::Running) return false;
  phase_ = Phase::Idle;
  result_ = Failed;
  program_path_ = FindProgram(programs_[static_cast<std::size_t>(p)]);
  if (program_path_.empty() || !IsReadableFile(path)) return false;
  if (port.childFd() < 0 || !port.carrier()) return false;
  port_ = &port;
  path_ = path;
  drain_deadline_ms_ = clock_.MonotonicMs() + drain_limit_ms_;
  phase_ = Phase::Draining;
  // With nothing queued the program starts at once, so a failed launch is reported here; otherwise
  // the launch is left to next().
  if (port.outQueued() == 0 && !launch()) {
    phase_ = Phase::Idle;
    return false;
  }
  return true;
}

bool FileSender::launch() {
  const int fd = port_->childFd();
  if (fd < 0) return false;
  // The exec-status pipe: closed unread when exec succeeds, carries errno when it fails.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<std::string> args = {program_path_, "-q", "-b", "--", path_};
  // These pointers lead into the strings of args, which must stay alive and unchanged until the
  // exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // Done before the fork, so the host has stopped using the line by the time the child can touch
  // it.
  port_->setLent(true);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    if (devnull >= 0) ::dup2(devnull, 2);
    // Nothing else the host holds (listener, files, other lines) goes to the engine.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::signal(SIGPIPE, SIG_DFL);
    // A blocked-signal mask survives exec, so it is cleared; otherwise the program could start
    // with SIGTERM blocked and miss the one abort() sends.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program_path_.c_str(), argv.data());
    // Reached only when execv() fails.
    const int err = errno;
    [[maybe_unused]] ssize_t w = ::write(status_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  ::close(status_pipe[1]);
  if (pid < 0) {
    ::close(status_pipe[0]);
    port_->setLent(false);
    return false;
  }
  int err = 0;
  ssize_t n;
  // A successful exec closes the child's end and this reads 0 bytes. The parent's own write end
  // had to be closed first, or the end of the pipe would never be seen.
  do {
    n = ::read(status_pipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  // The exec failed and the child is exiting, so the wait is short and leaves no zombie.
  if (n > 0) {
    int status = 0;
    Reap(pid, &status, true);
    port_->setLent(false);
    return false;
  }
  pid_ = pid;
  phase_ = Phase::Running;
  return true;
}

FileSender::Step FileSender::next() {
  switch (phase_) {
    case Phase::Idle:
      return Failed;
    case Phase::Finished:
      return result_;
    case Phase::Draining:
      // With the default limit, a start at 5000 ms sets the deadline to 35000, and draining fails
      // from 35001.
      if (!port_->carrier() || clock_.MonotonicMs() > drain_deadline_ms_) {
        finish(Failed);
        return Failed;
      }
      if (port_->outQueued() == 0 && !launch()) {
        finish(Failed);
        return Failed;
      }
      return Running;
    case Phase::Running:
      break;
  }
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // ECHILD means the child was reaped elsewhere; its exit status is unknown, so that counts as
  // Failed.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    finish(r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Done : Failed);
    return result_;
  }
  // Checked after the child's exit, so a transfer that completed just as the line dropped is still
  // Done.
  if (!port_->carrier()) {
    abort();
    return Failed;
  }
  return Running;
}

void FileSender::abort() {
  if (phase_ == Phase::Running && pid_ > 0) {
    int status = 0;
    ::kill(pid_, SIGTERM);
    bool gone = false;
    // Up to 100 looks with a 1 ms sleep after each, ending as soon as the child is gone.
    for (int waited = 0; waited < kTermGraceMs && !gone; ++waited) {
      gone = Reap(pid_, &status, false);
      if (!gone) ::usleep(1000);
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      Reap(pid_, &status, true);
    }
    pid_ = -1;
  }
  // Idle and Finished are left alone, so a Done result survives and the destructor does not touch
  // a port that may no longer exist.
  if (phase_ == Phase::Draining || phase_ == Phase::Running) finish(Failed);
}

// Call this only once the child is gone, since it makes the host use the line again.
void FileSender::finish(Step result) {
  result_ = result;
  phase_ = Phase::Finished;
  pid_ = -1;
  if (port_) port_->setLent(false);
}

}  // namespace tess::platform
