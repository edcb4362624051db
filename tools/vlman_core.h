// The node manager's pieces that need no processes: its command line, where its velor is, the
// node sections and the watchdog setting of VL_CFG.INI, the restart back-off and the status
// table (as text and as JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace tess::vlman {

// Every wait the manager makes, in milliseconds. Only tests change them (hidden options).
struct Timing {
  uint64_t backoff_ms = 1000;       // first restart delay, doubled per quick death
  uint64_t backoff_max_ms = 60000;  // the delay never grows beyond this
  uint64_t stable_ms = 300000;      // a node that ran this long restarts after backoff_ms again
  uint64_t stop_wait_ms = 10000;    // after code 0, before SIGTERM
  uint64_t kill_wait_ms = 5000;     // after SIGTERM, before SIGKILL
  uint64_t once_wait_ms = 10000;    // --once: how long to wait for the first heartbeats
  uint64_t refresh_ms = 1000;       // table redraw
};

// What a vlman started in another shell asks the running one (over its control socket).
enum class Command { kNone, kStatus, kRestart, kStop, kStart, kReload };

struct Options {
  std::string home;   // absolute, ending in "/"
  std::string velor;  // the node program; "" when not given (FindVelor then looks for it)
  bool home_given = false;
  bool once = false;
  bool help = false;
  std::vector<std::string> nodes;  // as named on the command line: numbers or section names
  std::string machine;             // --machine: the MACHINE= value whose nodes this one runs
  Timing timing;
  Command command = Command::kNone;
  std::string target;  // the node a command names ("" for all, or none)
  bool json = false;   // status --json
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // why the arguments were refused
};

// The arguments without the program name. program_dir (ending in "/") is the default home.
ParseResult ParseArgs(const std::vector<std::string>& args, const std::string& program_dir);
std::string UsageText();
// The command's name as typed ("status", "restart" ...).
const char* CommandName(Command c);

// The default node program: "velor" beside vlman (program_dir), then in the build tree
// (program_dir/../node/velor, as vlman sits in build/tools/), then in each directory of
// path_env (PATH). The first executable file found, or "" when there is none; *tried gets every
// place looked at, for the message.
std::string FindVelor(const std::string& program_dir, const char* path_env,
                      std::vector<std::string>* tried);

struct NodeConfig {
  uint16_t number = 0;
  std::string section;
  std::string machine;  // MACHINE= of its section ("" when none): the machine that runs it
};

// The nodes of this machine in a home shared by several: when any node section has MACHINE=,
// only the sections whose MACHINE= is `machine` (in any case); the others are left to their own
// machine's manager. A home without MACHINE= keys keeps every node. *skipped gets a warning for
// a section without MACHINE= in a split home (no machine runs it).
std::vector<NodeConfig> NodesOfMachine(const std::vector<NodeConfig>& all,
                                       const std::string& machine,
                                       std::vector<std::string>* skipped);
// The manager's lock in LOGS/: one per machine once the nodes are split, so that managers on
// two machines (whose flock the share may carry across) do not refuse each other.
std::string ManagerLockName(const std::vector<NodeConfig>& all, const std::string& machine);

// The watchdog's limit: WATCHDOG= seconds in the [VLMAN] section of VL_CFG.INI, 0 for none.
// Never below kWatchdogMinMs, since a node may beat only once a second.
inline constexpr uint64_t kWatchdogDefaultMs = 30000;
inline constexpr uint64_t kWatchdogMinMs = 3000;
inline constexpr uint64_t kWatchdogMaxSeconds = 86400;

struct NodeList {
  bool cfg_found = false;
  std::vector<NodeConfig> nodes;      // in file order
  std::vector<std::string> warnings;  // sections that look like nodes but cannot be started,
                                      // a WATCHDOG= that is not a number of seconds
  uint64_t watchdog_ms = kWatchdogDefaultMs;
};

// The node sections of <home>/VL_CFG.INI: the sections holding a CONNECTMODE= line, numbered
// by their NODE= value (1..65535). Keys are read as the node reads them: the trimmed text before
// the first "=", compared exactly in upper case. Repeated names or numbers keep the first.
// Also the manager's own [VLMAN] section (WATCHDOG=).
NodeList FindNodes(const std::string& home);

// The node a name means: its number, or its section name in any case; nullptr when none.
const NodeConfig* FindNode(const std::vector<NodeConfig>& all, std::string_view name);

// The nodes named on the command line (by number or by section name in any case), in
// configuration order; all of them when none is named. Unknown names are an error.
std::optional<std::vector<NodeConfig>> SelectNodes(const std::vector<NodeConfig>& all,
                                                   const std::vector<std::string>& names,
                                                   std::string* error);

// The restart delay of one node: initial, doubled after every death up to max, and back to
// initial once a run lasted at least `stable`.
class Backoff {
 public:
  explicit Backoff(const Timing& t)
      : initial_(t.backoff_ms), max_(t.backoff_max_ms), stable_(t.stable_ms), next_(initial_) {}
  // The delay before restarting a node that died after running run_ms.
  uint64_t NextDelay(uint64_t run_ms);

 private:
  uint64_t initial_;
  uint64_t max_;
  uint64_t stable_;
  uint64_t next_;
};

// One row of the status table.
struct NodeView {
  uint16_t number = 0;
  std::string section;
  int pid = 0;  // 0 while not running
  std::string status;
  std::string cells;
  std::string last_log;
  std::optional<uint64_t> beat_age_ms;
  int restarts = 0;
};

// The table, one line per node under a header line, each cut to `width` columns.
std::string RenderTable(const std::vector<NodeView>& rows, std::size_t width);
// The same as one JSON object: {"home", "manager", "pid", "nodes": [{"node", "section", "pid"
// (null while not running), "status", "cells", "beat_age_ms" (null before the first beat),
// "restarts", "last_log"}]}. Texts are 8-bit: a byte above 127 is written as the character of
// that number (Latin-1), control characters as \u escapes.
std::string RenderJson(const std::vector<NodeView>& rows, const std::string& home,
                       const std::string& manager, int pid);
// A JSON string literal of an 8-bit text, quotes included.
std::string JsonString(std::string_view text);
// "-", "0.4s", "12s", "3m05s", "2h10m".
std::string FormatAge(std::optional<uint64_t> ms);
// Control characters (and the C1 range, which some terminals obey) become "?".
std::string ForTerminal(std::string_view text);
// "YYYY-MM-DD HH:MM:SS  text\n", control characters in the text turned into "?".
std::string LogLine(const platform::LocalTime& t, std::string_view text);

}  // namespace tess::vlman
