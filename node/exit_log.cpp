#include "node/exit_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tess {

namespace {

// Filled once at start-up, so that the signal handler only copies bytes.
char g_log_path[4096];

std::size_t PutDecimal(char* out, unsigned v) {
  char tmp[12];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

void CrashHandler(int sig, siginfo_t* info, void*) {
  static const char kHex[] = "0123456789ABCDEF";
  const int code = 128 + sig;
  const auto address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  char line[64];
  std::size_t n = 0;
  for (const char* p = "ERROR #"; *p; ++p) line[n++] = *p;
  n += PutDecimal(line + n, static_cast<unsigned>(code));
  line[n++] = ' ';
  line[n++] = ' ';
  line[n++] = '@';
  for (int i = 7; i >= 0; --i) line[n++] = kHex[(address >> (4 * i)) & 0xFu];
  line[n++] = '\r';
  line[n++] = '\n';
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, line, n);
    (void)ignored;
    ::close(fd);
  }
  ::_exit(code);
}

}  // namespace

std::string ErrorLogLine(int code, uint32_t address) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "ERROR #%d  @%08X", code, static_cast<unsigned>(address));
  return buf;
}

bool AppendErrorLog(const std::string& home, int code, uint32_t address) {
  const std::string line = ErrorLogLine(code, address) + "\r\n";
  const std::string path = home + "ERROR.LOG";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return (::close(fd) == 0) && ok;
}

void InstallCrashHandlers(const std::string& home) {
  const std::string path = home + "ERROR.LOG";
  std::snprintf(g_log_path, sizeof g_log_path, "%s", path.c_str());
  struct sigaction sa {};
  sa.sa_sigaction = CrashHandler;
  sa.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND);
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace tess
