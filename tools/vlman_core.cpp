// Command line, node sections, back-off and the status table of the node manager.
#include "tools/vlman_core.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/ramfile.h"
#include "platform/console.h"

namespace tess::vlman {
namespace {

// Turns the manager's inputs into checked data and its state into text, without starting or
// signalling a process. ParseArgs fills an Options from the command line, FindVelor looks for the
// node program on disk, and FindNodes reads the configuration into a NodeList, whose nodes
// NodesOfMachine and SelectNodes can narrow. Backoff alone remembers something between calls. Node
// state comes in as NodeView rows and leaves through RenderTable for people or RenderJson for
// programs, each text filtered or escaped on the way. Failures come back as values: an empty
// optional, an empty string or a warning in a list.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most 9 digits, so nothing overflows.
std::optional<uint64_t> Number(std::string_view s) {
  // Leading zeros pass, so "007" is 7, while a sign, a blank or a tenth digit gives nothing.
  if (!AllDigits(s) || s.size() > 9) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a failure, such as a current directory that is gone, from
  // throwing; the path is then used as given.
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  // Works on the text alone: "a/../b" becomes "b" even when a is a symbolic link, and nothing has
  // to exist.
  return p.lexically_normal().string();
}

std::string WithSlash(std::string dir) {
  // An empty dir becomes "/", the root, not the current directory.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Splits a text into its lines, CR LF or LF ended.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    // Either character ends a line by itself, so "A\r\nB" gives "A", "" and "B"; callers have to
    // skip empty pieces, as SplitKey and FindNodes do. The pieces are views into the text and must
    // not outlive it.
    const std::size_t end = text.find_first_of("\r\n");
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The trimmed key before the first "=" and the value after it; the node's own reading.
struct KeyLine {
  std::string key;
  std::string value;
};
std::optional<KeyLine> SplitKey(std::string_view raw) {
  const std::string line = String_Clean(raw);
  const std::size_t eq = line.find('=');
  if (line.empty() || eq == std::string::npos) return std::nullopt;
  // Only the first "=" splits: "A=B=C" has the key "A" and the value "B=C". Blanks just after the
  // "=" stay in the value, so callers clean it themselves.
  return KeyLine{String_Clean(std::string_view(line).substr(0, eq)), line.substr(eq + 1)};
}

std::string Pad(std::string s, std::size_t width) {
  // Only lengthens: a longer text comes back whole, so a column that must keep its width has to be
  // cut first.
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The manager's own settings: WATCHDOG= seconds.
void ReadManagerSection(std::string_view body, NodeList* out) {
  for (std::string_view l : Lines(body)) {
    const auto kv = SplitKey(l);
    // The comparison is exact, so a key written in lower case is passed over without a warning.
    if (!kv || kv->key != "WATCHDOG") continue;
    const std::string v = String_Clean(kv->value);
    const auto s = Number(v);
    // The upper limit is tested before any multiplication by 1000. With 90000, above 86400, the
    // default of 30 s applies, not the maximum.
    if (!s || *s > kWatchdogMaxSeconds) {
      out->warnings.push_back("[VLMAN] WATCHDOG=" + v + " is not a number of seconds (0 to " +
                              std::to_string(kWatchdogMaxSeconds) + "); using " +
                              std::to_string(kWatchdogDefaultMs / 1000));
      out->watchdog_ms = kWatchdogDefaultMs;
    } else if (*s > 0 && *s * 1000 < kWatchdogMinMs) {
      // Zero is kept out of this branch because it means no watchdog; 1 and 2 are raised to 3 s.
      out->warnings.push_back("[VLMAN] WATCHDOG=" + v + " is below " +
                              std::to_string(kWatchdogMinMs / 1000) +
                              " s, and a node may beat only once a second; using " +
                              std::to_string(kWatchdogMinMs / 1000));
      out->watchdog_ms = kWatchdogMinMs;
    } else {
      // WATCHDOG=0 arrives here and stores 0, while 45 stores 45000.
      out->watchdog_ms = *s * 1000;
    }
    // Holds for a refused value too: after a bad first WATCHDOG= a good second one is not looked
    // at.
    return;  // the first one counts, as for every key
  }
}

}  // namespace

std::string UsageText() {
  // The waits and limits in this text are typed by hand. They repeat the defaults in Timing and
  // the kWatchdog constants, so a change there needs one here as well.
  return "Usage: vlman [--home DIR] [--velor PATH] [--machine NAME] [--once] [NODE...]\n"
         "       vlman check-share DIR\n"
         "       vlman [--home DIR] status [--json] | restart NODE | stop [NODE] | start NODE |\n"
         "             reload\n"
         "\n"
         "Starts one velor per node of DIR/VL_CFG.INI (a section holding a CONNECTMODE= line,\n"
         "numbered by its NODE= value), or only the NODEs named by number or section name, and\n"
         "shows their status until Ctrl-C or SIGTERM. Stopping asks every node to stop (code 0),\n"
         "then after 10 s sends SIGTERM, then SIGKILL. A node that dies is restarted after 1 s,\n"
         "doubling up to 60 s; the delay starts again at 1 s once a node has run 5 minutes.\n"
         "A node that sends no heartbeat for WATCHDOG= seconds ([VLMAN] section of VL_CFG.INI,\n"
         "default 30, at least 3, 0 for none) is killed and restarted the same way.\n"
         "Each node's log lines go to DIR/LOGS/NODE<n>.LOG with a timestamp, and whatever the\n"
         "node writes itself (its console) to DIR/LOGS/NODE<n>.CON. On a terminal vlman shows a\n"
         "table; otherwise (a pipe, a file, a service's journal) it writes one line per change.\n"
         "\n"
         "  --home DIR    the home directory (default: vlman's own directory)\n"
         "  --velor PATH  the node program (default: the velor beside vlman, else the one in\n"
         "                the build tree, else the first on PATH)\n"
         "  --once        for scripts: start the nodes, wait until each has sent its first\n"
         "                heartbeat (at most 10 s), print the table once, stop the nodes and\n"
         "                exit 0 when every node beat, 1 when one did not. Nothing is restarted.\n"
         "  --machine NAME  in a home shared by several machines (node sections with\n"
         "                MACHINE=): start only the nodes whose MACHINE= is NAME (default:\n"
         "                this machine's host name); see docs/MULTI-MACHINE.md\n"
         "  --help        this text\n"
         "\n"
         "check-share DIR, run on two machines (or twice on one) against the same directory,\n"
         "tries what nodes over a shared home rely on: OFD locks exclude across the two, a line\n"
         "appended under the lock is seen by the other, a file replaced by rename is read whole,\n"
         "modification times move. It prints what holds and exits 0 only when all of it does.\n"
         "\n"
         "Commands, from another shell, to the vlman that runs for DIR (when --home is not given\n"
         "and no vlman runs for the default, the only vlman of this user):\n"
         "  status [--json]  the table once, or as JSON\n"
         "  restart NODE     stops the node in order and starts it again\n"
         "  stop NODE        stops the node; it stays stopped until 'start NODE'\n"
         "  stop             stops every node and the manager, as Ctrl-C does\n"
         "  start NODE       starts a stopped node (or one waiting to be restarted) now\n"
         "  reload           reads VL_CFG.INI again: new nodes start, removed nodes stop once\n"
         "                   their call has ended, WATCHDOG= applies\n"
         "A command returns once done (a stop once the node has ended). A node section named\n"
         "like a command is named after '--' when starting vlman.\n"
         "\n"
         "Exit status: 0 done; 1 could not run (no VL_CFG.INI, no nodes, no velor, another\n"
         "vlman already manages this home), --once found a node that did not beat, or a command\n"
         "failed or found no vlman; 2 bad arguments.\n";
}

const char* CommandName(Command c) {
  // Without a default label a compiler can warn when a new Command is not handled. The names must
  // match the words ParseArgs accepts, since its error messages are built from them.
  switch (c) {
    case Command::kStatus:
      return "status";
    case Command::kRestart:
      return "restart";
    case Command::kStop:
      return "stop";
    case Command::kStart:
      return "start";
    case Command::kReload:
      return "reload";
    case Command::kNone:
      break;
  }
  return "";
}

ParseResult ParseArgs(const std::vector<std::string>& args, const std::string& program_dir) {
  // Arguments are read once from left to right, and the rules that join several of them are
  // checked after the loop, so options may stand before or after a command. The first error ends
  // the parse.
  Options o;
  std::string home = program_dir;
  std::string velor;
  // The waits tests shorten; not shown in the help.
  const std::map<std::string, uint64_t Timing::*> hidden = {
      {"--backoff-ms", &Timing::backoff_ms},     {"--backoff-max-ms", &Timing::backoff_max_ms},
      {"--stable-ms", &Timing::stable_ms},       {"--stop-wait-ms", &Timing::stop_wait_ms},
      {"--kill-wait-ms", &Timing::kill_wait_ms}, {"--once-wait-ms", &Timing::once_wait_ms},
      {"--refresh-ms", &Timing::refresh_ms},
  };
  const std::map<std::string, Command> commands = {
      {"status", Command::kStatus}, {"restart", Command::kRestart}, {"stop", Command::kStop},
      {"start", Command::kStart},   {"reload", Command::kReload},
  };
  bool options_done = false;
  bool manager_option = false;  // one that only a starting vlman takes
  std::vector<std::string> command_args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" counts as a word, not an option, and after "--" everything does.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      if (a.empty()) return {std::nullopt, "an empty node name"};
      if (o.command != Command::kNone) {
        command_args.push_back(a);
      } else if (const auto c = commands.find(a);
                 !options_done && o.nodes.empty() && c != commands.end()) {
        // A command is recognised only as the first word and only before "--". "stop A" is a
        // command with the target A, whereas "A stop" and "-- stop A" both name two nodes to
        // start.
        o.command = c->second;
      } else {
        o.nodes.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    // Only long options can carry "=value"; "-h=x" stays whole and ends as an unknown option.
    if (const std::size_t eq = a.find('='); eq != std::string::npos && a.starts_with("--")) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    const bool takes_value =
        name == "--home" || name == "--velor" || name == "--machine" || hidden.count(name) > 0;
    if (takes_value && !value) {
      if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
      // The next argument is taken whatever it looks like, so in "--home --once" the directory is
      // "--once". Advancing i keeps it from being read again as an option.
      value = args[++i];
    }
    if (!takes_value && value) return {std::nullopt, name + " takes no value"};
    if (name == "--help" || name == "-h") {
      // Parsing goes on, so a later bad argument still gives an error in place of the help.
      o.help = true;
    } else if (name == "--once") {
      o.once = true;
      manager_option = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--home") {
      if (value->empty()) return {std::nullopt, "--home needs a directory"};
      home = *value;
      o.home_given = true;
    } else if (name == "--machine") {
      if (value->empty()) return {std::nullopt, "--machine needs a name"};
      o.machine = *value;
      manager_option = true;
    } else if (name == "--velor") {
      if (value->empty()) return {std::nullopt, "--velor needs a path"};
      velor = *value;
      manager_option = true;
    } else if (auto h = hidden.find(name); h != hidden.end()) {
      const auto ms = Number(*value);
      if (!ms) return {std::nullopt, name + " needs a number of milliseconds"};
      // The map holds pointers to members of Timing, so one branch serves all of these options; a
      // new wait needs only a map entry.
      o.timing.*(h->second) = *ms;
      manager_option = true;
    } else {
      return {std::nullopt, "unknown option " + a};
    }
  }
  if (o.command != Command::kNone) {
    const std::string cmd = CommandName(o.command);
    // Starting options are refused with a command because the manager that answers is already
    // running.
    if (manager_option)
      return {std::nullopt, "'" + cmd + "' takes only --home" +
                                (o.command == Command::kStatus ? " and --json" : "")};
    if (o.json && o.command != Command::kStatus) return {std::nullopt, "--json goes with status"};
    const bool needs_node = o.command == Command::kRestart || o.command == Command::kStart;
    const bool may_name_node = needs_node || o.command == Command::kStop;
    if (needs_node && command_args.empty()) return {std::nullopt, "'" + cmd + "' needs a node"};
    // The limit is one node for restart, start and stop, and none for status and reload: "stop A
    // B" has 2 > 1 and "status A" has 1 > 0, so both are refused.
    if (command_args.size() > (may_name_node ? 1u : 0u)) {
      return {std::nullopt, "'" + cmd + "' takes " + (may_name_node ? "one node" : "no node") +
                                ", not '" + command_args.back() + "'"};
    }
    // A stop without a node leaves target empty, which stands for all nodes.
    if (!command_args.empty()) o.target = command_args.front();
  } else if (o.json) {
    return {std::nullopt, "--json goes with status"};
  }
  // Without this, "--backoff-ms 90000" alone would give a first delay of 90 s and then 60 s,
  // because Backoff applies the maximum only when it doubles.
  if (o.timing.backoff_max_ms < o.timing.backoff_ms) o.timing.backoff_max_ms = o.timing.backoff_ms;
  if (o.timing.refresh_ms == 0) o.timing.refresh_ms = 1;
  // Resolved after the loop so that the default directory and a given one take the same path, and
  // only the last --home counts.
  o.home = WithSlash(Absolute(home));
  if (!velor.empty()) o.velor = Absolute(velor);
  return {std::move(o), {}};
}

std::string FindVelor(const std::string& program_dir, const char* path_env,
                      std::vector<std::string>* tried) {
  // The order is the priority: a velor beside the manager wins over any on PATH. For program_dir
  // "/b/tools/" the second place is "/b/node/velor".
  std::vector<std::string> places = {
      WithSlash(program_dir) + "velor",
      std::filesystem::path(WithSlash(program_dir) + "../node/velor").lexically_normal().string(),
  };
  // A null path_env, meaning PATH is not set, is read as an empty list, since a string_view must
  // not be built from null.
  std::string_view path = path_env ? path_env : "";
  while (!path.empty()) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // An empty entry means the current directory, which a service never wants: skipped.
    if (!dir.empty()) places.push_back(WithSlash(std::string(dir)) + "velor");
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  for (const std::string& p : places) {
    // Recorded before the test, so the list includes the place that matched and ends there.
    if (tried) tried->push_back(p);
    std::error_code ec;
    // Both tests are needed: a directory usually passes X_OK as well, and a regular file may not
    // be executable. The error_code overload makes an unreadable place a miss, not an exception.
    if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) {
      return Absolute(p);
    }
  }
  return {};
}

NodeList FindNodes(const std::string& home) {
  NodeList out;
  platform::NullConsole quiet;
  RamFileTable files(quiet);
  VlConfig config(files, quiet);
  config.SetHome(home);
  config.Load_VL_INI();
  const RamFileObj* cfg = config.CfgFile();
  // An empty file counts as not found, so a caller sees cfg_found false both for no configuration
  // and for one with nothing in it.
  out.cfg_found = cfg && cfg->ActiveSize() > 0;
  if (!out.cfg_found) return out;

  std::set<std::string> names_seen;
  std::set<uint16_t> numbers_seen;
  // This pass only finds the section headers; the keys are read from the body that
  // INI_ExtractSection returns for each name.
  for (std::string_view raw : Lines(cfg->View())) {
    const std::string line = String_Clean(raw);
    const std::size_t close = line.find(']');
    if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
    const std::string section = String_Clean(std::string_view(line).substr(1, close - 1));
    // Names are compared in upper case, so [Node1] after [NODE1] is a repeat. It is skipped
    // without a warning, unlike a repeated number below.
    if (section.empty() || !names_seen.insert(String_UpCase(section)).second) continue;

    ScopedRamFile body = config.INI_ExtractSection(cfg, section);
    if (!body) continue;
    if (String_UpCase(section) == "VLMAN") {
      ReadManagerSection(body->View(), &out);
      // The manager's section is never a node, even if it holds CONNECTMODE=.
      continue;
    }
    bool is_node = false;
    std::optional<std::string> node_value;
    std::optional<std::string> machine;
    for (std::string_view l : Lines(body->View())) {
      const auto kv = SplitKey(l);
      if (!kv) continue;
      if (kv->key == "CONNECTMODE") is_node = true;
      // The first NODE= and MACHINE= count even when their value is bad or empty: NODE=x followed
      // by NODE=3 leaves the section without a number.
      if (kv->key == "NODE" && !node_value) node_value = String_Clean(kv->value);
      if (kv->key == "MACHINE" && !machine) machine = String_Clean(kv->value);
    }
    // Checked before the number, so that sections of other kinds cause no warning about a missing
    // NODE=.
    if (!is_node) continue;
    const auto n = node_value ? Number(*node_value) : std::nullopt;
    // The range has to be checked before the cast to 16 bits, where 65537 would turn into 1.
    if (!n || *n < 1 || *n > 0xFFFF) {
      out.warnings.push_back("section [" + section + "] has no NODE= number from 1 to 65535");
      continue;
    }
    const auto number = static_cast<uint16_t>(*n);
    if (!numbers_seen.insert(number).second) {
      out.warnings.push_back("section [" + section + "] repeats node " + std::to_string(number));
      continue;
    }
    // By now the number is unique in the list, which SelectNodes relies on when it picks nodes by
    // number.
    out.nodes.push_back({number, section, machine.value_or("")});
  }
  return out;
}

std::vector<NodeConfig> NodesOfMachine(const std::vector<NodeConfig>& all,
                                       const std::string& machine,
                                       std::vector<std::string>* skipped) {
  // One MACHINE= anywhere splits the whole home. With A on machine X and B without the key, the
  // manager on x gets A, and B is reported in skipped.
  const bool split =
      std::any_of(all.begin(), all.end(), [](const NodeConfig& c) { return !c.machine.empty(); });
  if (!split) return all;
  std::vector<NodeConfig> out;
  const std::string me = String_UpCase(machine);
  for (const NodeConfig& c : all) {
    if (c.machine.empty()) {
      if (skipped)
        skipped->push_back("section [" + c.section +
                           "] has no MACHINE= while others do: no machine starts it");
    } else if (String_UpCase(c.machine) == me) {
      out.push_back(c);
    }
  }
  return out;
}

std::string ManagerLockName(const std::vector<NodeConfig>& all, const std::string& machine) {
  const bool split =
      std::any_of(all.begin(), all.end(), [](const NodeConfig& c) { return !c.machine.empty(); });
  if (!split) return "VLMAN.LOCK";
  // Characters that could upset a file name, such as "/" or ".", become "_": "node-1.lan" gives
  // "VLMAN-NODE-1_LAN.LOCK".
  std::string name;
  for (char c : String_UpCase(machine))
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return "VLMAN-" + name + ".LOCK";
}

const NodeConfig* FindNode(const std::vector<NodeConfig>& all, std::string_view name) {
  // A name made of up to nine digits is compared with numbers only, so a section called [7] is not
  // found by "7" unless its NODE= is 7. The returned pointer refers into the caller's vector and
  // lasts only while that is unchanged.
  const auto n = Number(name);
  const std::string upper = String_UpCase(std::string(name));
  for (const NodeConfig& c : all) {
    if (n ? c.number == *n : String_UpCase(c.section) == upper) return &c;
  }
  return nullptr;
}

std::optional<std::vector<NodeConfig>> SelectNodes(const std::vector<NodeConfig>& all,
                                                   const std::vector<std::string>& names,
                                                   std::string* error) {
  if (names.empty()) return all;
  // Collecting numbers in a set removes duplicates: a node named once by number and once by
  // section is started once.
  std::set<uint16_t> wanted;
  for (const std::string& name : names) {
    const NodeConfig* hit = FindNode(all, name);
    if (!hit) {
      if (error) *error = "no node " + name + " in VL_CFG.INI";
      return std::nullopt;
    }
    wanted.insert(hit->number);
  }
  std::vector<NodeConfig> out;
  // Walking the full list, not the names, gives the result its configuration order.
  for (const NodeConfig& c : all) {
    if (wanted.count(c.number)) out.push_back(c);
  }
  return out;
}

uint64_t Backoff::NextDelay(uint64_t run_ms) {
  // The reset comes before the delay is read, so a long run benefits at once. With the defaults,
  // quick deaths give 1, 2, 4, 8, 16, 32, 60 and 60 s; a death after a run of 300 s or more gives
  // 1 s, and the next quick one 2 s.
  if (run_ms >= stable_) next_ = initial_;
  const uint64_t delay = next_;
  next_ = std::min(max_, next_ * 2);
  return delay;
}

std::string FormatAge(std::optional<uint64_t> ms) {
  if (!ms) return "-";
  char buf[32];
  const uint64_t s = *ms / 1000;
  // Tenths are shown below 10 s only. Rounding can still print 9960 ms as "10.0s", while 10000 ms
  // prints as "10s".
  if (*ms < 10000) {
    std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(*ms) / 1000.0);
  } else if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(s));
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%llum%02llus", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    // Hours are not turned into days: 90000 s shows as "25h00m". Seconds are dropped, not rounded.
    std::snprintf(buf, sizeof buf, "%lluh%02llum", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60));
  }
  return buf;
}

std::string ForTerminal(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // The byte goes through unsigned char because plain char may be signed, and then everything
    // above 127 would be negative and pass for a control character. One byte replaces one byte, so
    // column widths hold.
    if (u < 32 || u == 127 || (u >= 0x80 && u < 0xA0)) c = '?';
  }
  return out;
}

std::string LogLine(const platform::LocalTime& t, std::string_view text) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string out = stamp;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A line break inside the text becomes "?" too, so one call always makes exactly one line.
    // Bytes from 128 up are kept, including the range that ForTerminal replaces.
    out += (u < 32 || u == 127) ? '?' : c;
  }
  out += '\n';
  return out;
}

std::string RenderTable(const std::vector<NodeView>& rows, std::size_t width) {
  // The columns start as wide as their headings, SECTION and STATUS, and grow with the longest
  // entry to at most 16 and 32; longer entries are cut.
  std::size_t section_w = 7;
  std::size_t status_w = 6;
  for (const NodeView& r : rows) {
    section_w = std::max(section_w, std::min<std::size_t>(r.section.size(), 16));
    status_w = std::max(status_w, std::min<std::size_t>(r.status.size(), 32));
  }
  const auto line = [&](std::string node, std::string section, std::string pid, std::string status,
                        std::string cells, std::string beat, std::string restarts,
                        std::string log) {
    // The other columns are padded but not cut, so an oversized value pushes the rest of its row
    // to the right. At the narrowest widths 46 columns come before the log text.
    std::string l = Pad(std::move(node), 5) + " " + Pad(Cut(section, section_w), section_w) + " " +
                    Pad(std::move(pid), 7) + " " + Pad(Cut(status, status_w), status_w) + " " +
                    Pad(std::move(cells), 5) + " " + Pad(std::move(beat), 6) + " " +
                    Pad(std::move(restarts), 3) + " " + log;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    // The newline is added last because ForTerminal would turn it into "?", and so that cutting to
    // the width cannot remove it.
    return ForTerminal(Cut(l, width)) + "\n";
  };
  std::string out = line("NODE", "SECTION", "PID", "STATUS", "CELLS", "BEAT", "RST", "LAST LOG");
  for (const NodeView& r : rows) {
    // Empty or absent values show as "-", which keeps each column filled and the row readable by
    // position.
    out += line(std::to_string(r.number), r.section, r.pid > 0 ? std::to_string(r.pid) : "-",
                r.status.empty() ? "-" : r.status, r.cells.empty() ? "-" : r.cells,
                FormatAge(r.beat_age_ms), std::to_string(r.restarts), r.last_log);
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
      out += buf;
    } else if (u >= 0x80) {
      // Latin-1 in UTF-8: two bytes.
      out += static_cast<char>(0xC0 | (u >> 6));
      // For byte 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Text that is
      // already UTF-8 would be encoded a second time, so callers must pass 8-bit text.
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string RenderJson(const std::vector<NodeView>& rows, const std::string& home,
                       const std::string& manager, int pid) {
  // Both strings go through JsonString, since a path may hold quotes, backslashes or bytes above
  // 127.
  std::string out = "{\"home\":" + JsonString(home) + ",\"manager\":" + JsonString(manager) +
                    ",\"pid\":" + std::to_string(pid) + ",\"nodes\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NodeView& r = rows[i];
    // The comma goes before each element but the first, so no rows give a valid empty array.
    out += i ? "," : "";
    // Unlike in the table, empty texts stay "" here and the age stays in milliseconds, so a
    // program need not interpret "-" or "3m05s". A pid of 0 becomes null.
    out += "{\"node\":" + std::to_string(r.number) + ",\"section\":" + JsonString(r.section) +
           ",\"pid\":" + (r.pid > 0 ? std::to_string(r.pid) : "null") +
           ",\"status\":" + JsonString(r.status) + ",\"cells\":" + JsonString(r.cells) +
           ",\"beat_age_ms\":" + (r.beat_age_ms ? std::to_string(*r.beat_age_ms) : "null") +
           ",\"restarts\":" + std::to_string(r.restarts) +
           ",\"last_log\":" + JsonString(r.last_log) + "}";
  }
  return out + "]}\n";
}

}  // namespace tess::vlman
