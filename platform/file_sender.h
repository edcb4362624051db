// FileSender: sends one file over a line by XMODEM, YMODEM or ZMODEM, using the lrzsz programs
// sx, sb and sz as the engines.
//
// The engine runs as a child process with the line's descriptor as its standard input and
// output. Before it starts, the line's own queued output is drained, so nothing the host wrote
// is overtaken; while it runs the host neither reads nor writes the line and only polls. next()
// never waits; a lost carrier ends the child. The answering code speaks the engines' old result
// numbers, which EngineCode gives for each step.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tess::platform {

class Clock;
class ComPort;

class FileSender {
 public:
  enum Proto { Xmodem, Ymodem, Zmodem };
  enum Step { Running, Done, Failed };

  explicit FileSender(Clock& clock);
  ~FileSender();  // a running child is aborted
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // The program for a protocol: a name looked up on PATH, or a path. Defaults "sx", "sb", "sz".
  void setProgram(Proto p, std::string program);
  // Longest wait for the line's queued output to drain before the engine starts.
  void setDrainLimitMs(uint32_t ms) { drain_limit_ms_ = ms; }

  // Starts sending path; false (the engines' -1) when the program is missing, the file cannot
  // be read, the line has no descriptor or no carrier, or a transfer is already running. The
  // port must outlive the transfer.
  bool start(ComPort& port, const std::string& path, Proto p);
  // Running while the child lives (or the line drains), Done when it exited with status 0,
  // Failed on any other end, on carrier loss, and when nothing was started.
  Step next();
  // Ends the child (by its pid) and reaps it; the line is the host's again. next() then says
  // Failed.
  void abort();

  // The child's pid while it runs, else -1.
  pid_t pid() const { return pid_; }

 private:
  enum class Phase { Idle, Draining, Running, Finished };
  bool launch();
  void finish(Step result);

  Clock& clock_;
  std::array<std::string, 3> programs_{"sx", "sb", "sz"};
  uint32_t drain_limit_ms_ = 30000;
  Phase phase_ = Phase::Idle;
  Step result_ = Failed;
  ComPort* port_ = nullptr;
  std::string path_;
  std::string program_path_;
  uint64_t drain_deadline_ms_ = 0;
  pid_t pid_ = -1;
};

// The engines' result numbers: X and Y answer 5 while running, -1 on failure, another value
// when done; Z answers 10 or 11 when done and -1 on failure.
inline constexpr int kSxyRunning = 5;
inline constexpr int kSxyDone = 0;
inline constexpr int kSzRunning = 0;
inline constexpr int kSzDone = 10;
inline constexpr int kSzOk = 11;
inline constexpr int kEngineFailed = -1;
int EngineCode(FileSender::Proto p, FileSender::Step s);

// The X/Y start word selects the protocol: 67 XMODEM, 84 YMODEM.
std::optional<FileSender::Proto> XyProtoFromWord(int word);

// The full path of an executable program: name as given when it holds a "/", else looked up on
// PATH. "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace tess::platform
