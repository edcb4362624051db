/*
 * Writes the two-line ERROR.LOG entry of an abnormal end by two separate paths. AppendErrorLog
 * serves ordinary code and builds the text with strings and snprintf through ErrorLogEntry.
 * CrashHandler serves fatal signals and builds the same layout by hand in a stack buffer, since a
 * signal handler may use only async-signal-safe calls. InstallCrashHandlers prepares that second
 * path by storing the log path, node and zone offset the handler reads. A change to the layout has
 * to be made in both paths.
 */
#include "node/exit_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tess {

namespace {

// Filled once at start-up, so that the signal handler only copies bytes and does integer
// arithmetic.
char g_log_path[4096];
unsigned g_node = 0;
long g_utc_offset = 0;  // seconds east of UTC when the handlers were installed

// Digits come out lowest first, so they are gathered in tmp and copied back reversed: 139 is
// gathered as 9, 3, 1. The do loop makes 0 print as one digit. No terminator is written; callers
// advance by the returned length.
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

// Two decimal digits.
std::size_t Put2(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
  return 2;
}

// "YYYY-MM-DD HH:MM:SS" of a local time in seconds, without the C library (a signal handler
// may not call localtime): the civil date of a day count, Gregorian, proleptic.
std::size_t PutStamp(char* out, long long local) {
  // Division truncates toward zero, so a time before 1970 needs a step down: -1 gives day 0 and
  // second -1, corrected to day -1 and second 86399, which is 23:59:59.
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days are recounted from 1 March of year 0, which puts the leap day last in the counted year;
  // an era is 400 years. For 2024-03-07, days is 19789, z 739257, era 5, doe 8772, yoe 24, doy 6
  // and mp 0, giving day 7, month 3, year 2024.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February of the next civil year;
  // hence the 1 added to the year.
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  std::size_t n = 0;
  n += Put2(out + n, year / 100);
  n += Put2(out + n, year % 100);
  out[n++] = '-';
  n += Put2(out + n, month);
  out[n++] = '-';
  n += Put2(out + n, day);
  out[n++] = ' ';
  const int s = static_cast<int>(secs);
  n += Put2(out + n, s / 3600);
  out[n++] = ':';
  n += Put2(out + n, s / 60 % 60);
  out[n++] = ':';
  n += Put2(out + n, s % 60);
  return n;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

std::size_t PutText(char* out, const char* text) {
  std::size_t n = 0;
  while (text[n]) {
    out[n] = text[n];
    ++n;
  }
  return n;
}

void CrashHandler(int sig, siginfo_t* info, void*) {
  static const char kHex[] = "0123456789ABCDEF";
  const int code = 128 + sig;
  const auto address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  // The longest entry, with a five-digit node and a seven-letter signal name, takes 83 bytes.
  // Nothing below checks the bound, so longer text must be counted against it.
  char line[160];
  std::size_t n = 0;
  for (const char* p = "ERROR #"; *p; ++p) line[n++] = *p;
  n += PutDecimal(line + n, static_cast<unsigned>(code));
  line[n++] = ' ';
  line[n++] = ' ';
  line[n++] = '@';
  for (int i = 7; i >= 0; --i) line[n++] = kHex[(address >> (4 * i)) & 0xFu];
  line[n++] = '\r';
  line[n++] = '\n';
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  n += PutStamp(line + n, static_cast<long long>(now.tv_sec) + g_utc_offset);
  n += PutText(line + n, "  ");
  if (g_node != 0) {
    n += PutText(line + n, "node ");
    n += PutDecimal(line + n, g_node);
    n += PutText(line + n, ": ");
  }
  n += PutText(line + n, "fatal signal ");
  n += PutDecimal(line + n, static_cast<unsigned>(sig));
  n += PutText(line + n, " (");
  n += PutText(line + n, SignalName(sig));
  n += PutText(line + n, ")\r\n");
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

std::string ErrorLogEntry(int code, uint32_t address, const platform::LocalTime& when,
                          uint16_t node, std::string_view what) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  std::string out = ErrorLogLine(code, address) + "\r\n" + stamp;
  if (node != 0) out += "node " + std::to_string(node) + ": ";
  if (what.empty()) what = code == kExitOutOfMemory ? "out of memory" : "run-time error";
  // Control bytes become '?', so a line break inside the text cannot split the entry. The unsigned
  // cast lets bytes from 128 up, such as UTF-8, pass unchanged where char is signed.
  for (char c : what) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 32 || u == 127) ? '?' : c;
  }
  out += "\r\n";
  return out;
}

bool AppendErrorLog(const std::string& home, int code, uint32_t address, uint16_t node,
                    std::string_view what) {
  platform::SystemClock clock;
  const std::string line = ErrorLogEntry(code, address, clock.Now(), node, what);
  const std::string path = home + "ERROR.LOG";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close stands first so that it runs even after a failed or short write.
  return (::close(fd) == 0) && ok;
}

void InstallCrashHandlers(const std::string& home, uint16_t node) {
  const std::string path = home + "ERROR.LOG";
  std::snprintf(g_log_path, sizeof g_log_path, "%s", path.c_str());
  g_node = node;
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) g_utc_offset = local.tm_gmtoff;
  struct sigaction sa {};
  sa.sa_sigaction = CrashHandler;
  // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
  // the process instead of looping.
  sa.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND);
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace tess
