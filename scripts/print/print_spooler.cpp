/*
 * A job starts in PrintLines, which reads the settings, renders the whole job in memory, stores it
 * under an unused name and starts a child process on that path. The child's pid, file and command
 * then wait in running_ until Poll finds the child ended, and its result decides whether the file
 * is deleted. Without regular calls of Poll, ended children stay unreaped and their files pile up.
 */
#include "scripts/print/print_spooler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/spawn.h"

namespace tess::scripts {

namespace {

constexpr uint32_t kNumbers = 1000000;  // TF000000 .. TF999999
constexpr int kNameTries = 1000;

// Changes ASCII letters alone, whatever the locale, so "pdf" and "None" match their keywords.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// One write may take fewer bytes than asked, so the loop continues from `done`. A call interrupted
// by a signal is repeated, and a return of 0 counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string DescribeEnd(const platform::ChildEnd& end) {
  if (end.exited) return "ended with exit status " + std::to_string(end.code);
  if (end.code != 0) return "was ended by signal " + std::to_string(end.code);
  return "was lost";
}

}  // namespace

PrintSettings ReadPrintSettings(VlConfig& config) {
  PrintSettings s;
  s.dir = config.VL_GetDir("PRINTDIR");
  if (s.dir.empty()) s.dir = config.VL_GetDir("TEMPDIR");
  if (s.dir.empty()) s.dir = config.VL_HomeDir();
  if (Upper(config.VL_GetVarString("PRINTFORMAT")) == "PDF") s.format = PrintFormat::Pdf;
  s.printer = config.VL_GetVarString("PRINTER");
  if (Upper(s.printer) == "NONE") {
    s.no_command = true;
    s.printer.clear();
  }
  const std::string command = config.VL_GetVarString("PRINTCOMMAND");
  if (!command.empty()) s.command = command;
  return s;
}

std::vector<std::string> PrintCommandArgs(const PrintSettings& settings, const std::string& file) {
  std::vector<std::string> args = {settings.command, "-t", std::string(kJobTitle)};
  if (!settings.printer.empty()) {
    args.emplace_back("-d");
    args.push_back(settings.printer);
  }
  args.push_back(file);
  return args;
}

// Numbering starts from the clock, so that a node started again does not first step over the
// files its last run kept.
PrintSpooler::PrintSpooler(VlConfig& config, platform::Console& console)
    : config_(config),
      console_(console),
      next_number_(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) % kNumbers)) {}

std::string PrintSpooler::WriteJobFile(const std::string& dir, PrintFormat format,
                                       const std::string& data) {
  const char* ext = format == PrintFormat::Pdf ? ".PDF" : ".PS";
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "TF%06u%s", static_cast<unsigned>(next_number_), ext);
    // The number moves on before the open, so a taken name is passed over by the next attempt and
    // by the next job alike; 999999 is followed by 0.
    next_number_ = (next_number_ + 1) % kNumbers;
    const std::string path = dir + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A taken name is worth another number; a missing directory or a refused permission would
      // fail for the next one too.
      if (errno == EEXIST) continue;
      console_.Line("Print: cannot create a job file in " + dir + " (" + std::strerror(errno) +
                    ")");
      return "";
    }
    const bool ok = WriteAll(fd, data);
    // Closed even after a failed write, and the result counts because some file systems report a
    // write error only here.
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
      console_.Line("Print: cannot write the job file " + path + " (" + std::strerror(errno) + ")");
      ::unlink(path.c_str());
      return "";
    }
    return path;
  }
  console_.Line("Print: no free job file name in " + dir);
  return "";
}

bool PrintSpooler::PrintLines(const std::vector<std::string>& lines) {
  const PrintSettings settings = ReadPrintSettings(config_);
  const std::string data = WritePrintFile(settings.format, LayOutPages(lines), kJobTitle);
  const std::string file = WriteJobFile(settings.dir, settings.format, data);
  if (file.empty()) return false;
  last_file_ = file;
  if (settings.no_command) {
    console_.Line("Print: PRINTER=NONE, the job stays in " + file);
    return true;
  }
  const platform::Spawned child = platform::SpawnProgram(PrintCommandArgs(settings, file));
  if (child.pid < 0) {
    console_.Line("Print: cannot start " + settings.command + " (" + std::strerror(child.error) +
                  "), the job stays in " + file);
    return false;
  }
  running_.push_back({child.pid, file, settings.command});
  return true;
}

void PrintSpooler::Poll() {
  for (std::size_t i = 0; i < running_.size();) {
    const auto end = platform::PollChild(running_[i].pid);
    if (!end) {
      ++i;
      continue;
    }
    // Moved out first, since the erase overwrites or destroys this slot. i then stays put: with
    // entries A, B, C and B ended at i = 1, C slides into 1 and is looked at next.
    const Command done = std::move(running_[i]);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    // After a good end, a file that is already gone (ENOENT) gets no console line, as nothing is
    // left to delete.
    if (!end->Ok()) {
      console_.Line("Print: " + done.command + " " + DescribeEnd(*end) + ", the job stays in " +
                    done.file);
    } else if (::unlink(done.file.c_str()) != 0 && errno != ENOENT) {
      console_.Line("Print: cannot delete the printed job " + done.file + " (" +
                    std::strerror(errno) + ")");
    }
  }
}

}  // namespace tess::scripts
