// The node's printer: turns a job into a PostScript or PDF file in the print directory and
// hands it to the print command, without a shell and without waiting for it.
//
// Settings, read again for every job (so an edit takes effect at the next call's reload):
// - PRINTDIR in VL_DIRS.INI: where job files go; without it TEMPDIR, else the home directory.
// - PRINTFORMAT in VL_CFG.INI: PS (the default) or PDF.
// - PRINTER: empty for the print command's default destination, a name for "-d name", or NONE
//   to print nothing: the file stays for the operator.
// - PRINTCOMMAND: the program, looked up on PATH (default lp). It is started as
//   `PRINTCOMMAND -t "Template Form" [-d PRINTER] FILE`, each an argument of its own.
//
// Job files are named TFnnnnnn.PS or TFnnnnnn.PDF, created exclusively (nodes may share the
// directory) with mode 0600, since an order's page holds the caller's address. Poll, called
// from the heartbeat, reaps the commands that have ended: an exit status of 0 deletes the job
// file; any other end, like a program that cannot be started or PRINTER=NONE, keeps the file
// and says so on the console, naming it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "platform/console.h"
#include "scripts/print/page_writers.h"
#include "scripts/print_sink.h"

namespace tess::scripts {

struct PrintSettings {
  std::string dir;  // ends in "/"
  PrintFormat format = PrintFormat::PostScript;
  std::string printer;      // "" for the default destination
  bool no_command = false;  // PRINTER=NONE
  std::string command = "lp";
};

// The settings as they stand in the loaded configuration; an unknown PRINTFORMAT reads as PS.
PrintSettings ReadPrintSettings(VlConfig& config);

// The print command's arguments for a job file.
std::vector<std::string> PrintCommandArgs(const PrintSettings& settings, const std::string& file);

class PrintSpooler final : public PrintSink {
 public:
  PrintSpooler(VlConfig& config, platform::Console& console);
  // Commands still running are left to finish on their own; their files stay.
  ~PrintSpooler() override = default;
  PrintSpooler(const PrintSpooler&) = delete;
  PrintSpooler& operator=(const PrintSpooler&) = delete;

  // Writes the job file and starts the command. False when no file could be written or the
  // command could not be started (the file then stays); true with PRINTER=NONE.
  bool PrintLines(const std::vector<std::string>& lines) override;

  // Reaps every command that has ended, never waiting.
  void Poll();
  // Commands started and not yet reaped.
  std::size_t Running() const { return running_.size(); }
  // The file of the latest job, "" before the first.
  const std::string& LastJobFile() const { return last_file_; }

 private:
  struct Command {
    pid_t pid = -1;
    std::string file;
    std::string command;
  };
  // Creates a new job file in dir holding `data`; its path, or "" (with a console line).
  std::string WriteJobFile(const std::string& dir, PrintFormat format, const std::string& data);

  VlConfig& config_;
  platform::Console& console_;
  std::vector<Command> running_;
  std::string last_file_;
  uint32_t next_number_;
};

}  // namespace tess::scripts
