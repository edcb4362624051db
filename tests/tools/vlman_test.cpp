/*
 * Tests the node manager in two ways: its argument, configuration, back-off and table functions
 * are called directly, then the built program is run as a child process with a fake node in place
 * of the real one. The fake node writes its starts and exits to a trace file in a temporary
 * folder, and the manager writes a log for each node in the home folder; the tests poll both and
 * compare them. Environment variables choose how the fake node behaves, so they must be set before
 * the manager is started. A test that starts the manager in the background has to end it, collect
 * its exit status and clear the stored process id, or the fixture kills it afterwards.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/fakes.h"
#include "tools/vlman_core.h"
#include "tools/vlman_home.h"

namespace tess::vlman {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// ---- the pieces without processes ----

TEST(VlmanArgs, AcceptsTheDocumentedForms) {
  const auto r =
      ParseArgs({"--home", "/srv/vl", "--once", "--velor=/opt/velor", "3", "NET2"}, "/usr/lib/vl/");
  ASSERT_TRUE(r.options) << r.error;
  // A slash is added to the home, since file names are appended to it directly. The path of velor
  // names a file and stays as given.
  EXPECT_EQ(r.options->home, "/srv/vl/");
  EXPECT_EQ(r.options->velor, "/opt/velor");
  EXPECT_TRUE(r.options->once);
  EXPECT_EQ(r.options->nodes, (std::vector<std::string>{"3", "NET2"}));

  const auto defaults = ParseArgs({}, "/usr/lib/vl/");
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->home, "/usr/lib/vl/");
  // Keeps a home taken by default apart from one that was named, even when both are the same
  // folder. ACommandWithoutHomeFindsTheOnlyRunningManager shows the two treated differently.
  EXPECT_FALSE(defaults.options->home_given);
  EXPECT_EQ(defaults.options->velor, "");  // looked for by FindVelor
  EXPECT_EQ(defaults.options->command, Command::kNone);
  EXPECT_FALSE(defaults.options->once);
  EXPECT_EQ(defaults.options->timing.backoff_ms, 1000u);
  EXPECT_EQ(defaults.options->timing.backoff_max_ms, 60000u);
  EXPECT_EQ(defaults.options->timing.stable_ms, 300000u);
  EXPECT_EQ(defaults.options->timing.stop_wait_ms, 10000u);

  const auto after_dashes = ParseArgs({"--", "--once"}, "/x/");
  ASSERT_TRUE(after_dashes.options);
  // What follows the two dashes is a node name even if it looks like an option, so the flag stays
  // off and the text lands in the node list.
  EXPECT_FALSE(after_dashes.options->once);
  EXPECT_EQ(after_dashes.options->nodes, (std::vector<std::string>{"--once"}));

  const auto hidden = ParseArgs({"--backoff-ms=50", "--stop-wait-ms", "200"}, "/x/");
  ASSERT_TRUE(hidden.options);
  EXPECT_EQ(hidden.options->timing.backoff_ms, 50u);
  EXPECT_EQ(hidden.options->timing.stop_wait_ms, 200u);
}

TEST(VlmanArgs, ReadsTheCommandsForARunningManager) {
  const struct {
    std::vector<std::string> args;
    Command command;
    const char* target;
    bool json;
  } cases[] = {
      {{"status"}, Command::kStatus, "", false},
      {{"--home", "/srv/vl", "status", "--json"}, Command::kStatus, "", true},
      {{"restart", "1"}, Command::kRestart, "1", false},
      {{"stop"}, Command::kStop, "", false},
      {{"stop", "Net Two"}, Command::kStop, "Net Two", false},
      {{"start", "2", "--home=/srv/vl"}, Command::kStart, "2", false},
      {{"reload"}, Command::kReload, "", false},
  };
  // Options are accepted before and after the command word, and a node name with a blank in it is
  // one argument.
  for (const auto& c : cases) {
    const auto r = ParseArgs(c.args, "/x/");
    ASSERT_TRUE(r.options) << c.args[0] << ": " << r.error;
    EXPECT_EQ(r.options->command, c.command) << c.args[0];
    EXPECT_EQ(r.options->target, c.target) << c.args[0];
    EXPECT_EQ(r.options->json, c.json) << c.args[0];
  }
  EXPECT_TRUE(ParseArgs({"--home", "/srv/vl", "status"}, "/x/").options->home_given);
  // A node section named like a command is started by naming it after "--", or after a node.
  const auto named = ParseArgs({"--", "status"}, "/x/");
  EXPECT_EQ(named.options->command, Command::kNone);
  EXPECT_EQ(named.options->nodes, (std::vector<std::string>{"status"}));
  // The first plain argument decides: after the node 1, the word stop is a second node name and no
  // longer a command.
  EXPECT_EQ(ParseArgs({"1", "stop"}, "/x/").options->nodes,
            (std::vector<std::string>{"1", "stop"}));
}

TEST(VlmanArgs, RefusesBadArguments) {
  // The groups are options without a value, unknown options, values that are not plain numbers,
  // commands with too few or too many names, and options that do not belong to the chosen command
  // or to none. Each list needs at least one entry, as the failure messages print the first.
  const std::vector<std::vector<std::string>> bad = {
      {"--home"},
      {"--velor"},
      {"--home="},
      {"--bogus"},
      {"-x"},
      {"--once=yes"},
      {"--backoff-ms=x"},
      {"--refresh-ms=-1"},
      {"--backoff-ms="},
      {""},
      {"restart"},
      {"start"},
      {"stop", "1", "2"},
      {"status", "1"},
      {"reload", "x"},
      {"--json"},
      {"--once", "status"},
      {"restart", "1", "--json"},
      {"status", "--velor", "/v"},
      {"stop", "--backoff-ms=5"},
  };
  for (const auto& args : bad) {
    const auto r = ParseArgs(args, "/x/");
    EXPECT_FALSE(r.options) << args[0];
    EXPECT_FALSE(r.error.empty()) << args[0];
  }
}

TEST(VlmanConfig, FindsNodeSectionsAsTheNodeReadsThem) {
  test::TempDir home;
  home.Write("VL_CFG.INI",
             "AdminName=Sysop\r\n"
             "[NODE1]\r\n"
             "CONNECTMODE=MODEM\r\n"
             "NODE=1\r\n"
             "[Net Two]\n"
             "  CONNECTMODE= NET\n"
             "  NODE = 2 \n"
             "[CHAT]\n"
             "NODE=9\n"
             "[lower]\n"
             "connectmode=NET\n"
             "NODE=3\n"
             "[NoNumber]\n"
             "CONNECTMODE=NET\n"
             "[Twice]\n"
             "CONNECTMODE=NET\n"
             "NODE=1\n"
             "[Huge]\n"
             "CONNECTMODE=NET\n"
             "NODE=70000\n"
             "[node1]\n"
             "CONNECTMODE=NET\n"
             "NODE=5\n"
             "[Seven]\n"
             "NODE=7\n"
             "CONNECTMODE=NET\n");
  // Three of the ten sections count. CHAT and lower have no CONNECTMODE in capitals and are passed
  // over in silence, as is node1, which repeats the name NODE1 in another case. Seven shows that
  // the two keys may come in either order.
  const NodeList list = FindNodes(home.str());
  ASSERT_TRUE(list.cfg_found);
  ASSERT_EQ(list.nodes.size(), 3u);
  EXPECT_EQ(list.nodes[0].number, 1);
  EXPECT_EQ(list.nodes[0].section, "NODE1");
  EXPECT_EQ(list.nodes[1].number, 2);
  EXPECT_EQ(list.nodes[1].section, "Net Two");
  EXPECT_EQ(list.nodes[2].number, 7);
  EXPECT_EQ(list.nodes[2].section, "Seven");
  // The warnings follow the order of the file. They concern sections that are meant as nodes but
  // have no number, a number already taken or one that is too large.
  ASSERT_EQ(list.warnings.size(), 3u);
  EXPECT_THAT(list.warnings[0], HasSubstr("[NoNumber]"));
  EXPECT_THAT(list.warnings[1], HasSubstr("[Twice] repeats node 1"));
  EXPECT_THAT(list.warnings[2], HasSubstr("[Huge]"));

  test::TempDir empty;
  EXPECT_FALSE(FindNodes(empty.str()).cfg_found);
}

// A home shared by two machines: each manager takes only the sections whose MACHINE= names it,
// and each has a lock of its own, so that one machine's manager does not refuse the other's.
TEST(VlmanConfig, SplitsTheNodesBetweenMachinesByMachineKey) {
  test::TempDir home;
  home.Write("VL_CFG.INI",
             "[NODE1]\r\nCONNECTMODE=NET\r\nNODE=1\r\nMACHINE=alpha\r\n"
             "[NODE2]\r\nCONNECTMODE=NET\r\nNODE=2\r\nMACHINE= Beta \r\n"
             "[NODE3]\r\nCONNECTMODE=NET\r\nNODE=3\r\nMACHINE=ALPHA\r\n"
             "[NODE4]\r\nCONNECTMODE=NET\r\nNODE=4\r\n");
  const NodeList list = FindNodes(home.str());
  ASSERT_EQ(list.nodes.size(), 4u);
  // The blanks around the value are cut off but its case is kept; comparing with the machine's
  // name ignores case, as the cases alpha and BETA show.
  EXPECT_EQ(list.nodes[1].machine, "Beta");
  const struct {
    const char* machine;
    std::vector<int> nodes;
  } cases[] = {{"alpha", {1, 3}}, {"BETA", {2}}, {"gamma", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> skipped;
    std::vector<int> got;
    for (const NodeConfig& n : NodesOfMachine(list.nodes, c.machine, &skipped))
      got.push_back(n.number);
    EXPECT_EQ(got, c.nodes) << c.machine;
    // Once one section names a machine, a section without the key is started by nobody, so each
    // manager reports it instead of dropping it in silence.
    ASSERT_EQ(skipped.size(), 1u) << c.machine;  // node 4 belongs to no machine
    EXPECT_THAT(skipped[0], HasSubstr("[NODE4]"));
  }
  EXPECT_EQ(ManagerLockName(list.nodes, "alpha"), "VLMAN-ALPHA.LOCK");
  // Each of the four characters between b and x becomes an underscore, so a machine name cannot
  // lead the lock file into another folder.
  EXPECT_EQ(ManagerLockName(list.nodes, "b/../x"), "VLMAN-B____X.LOCK");

  // Without any MACHINE= key nothing changes: every node, the one manager lock.
  std::vector<NodeConfig> plain = list.nodes;
  for (NodeConfig& n : plain) n.machine.clear();
  // The list of skipped sections may be null when the caller does not want it.
  EXPECT_EQ(NodesOfMachine(plain, "alpha", nullptr).size(), 4u);
  EXPECT_EQ(ManagerLockName(plain, "alpha"), "VLMAN.LOCK");

  const auto parsed = ParseArgs({"--machine", "alpha"}, "/x/");
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->machine, "alpha");
  // The machine matters when nodes are started; a command to a running manager does not accept it.
  EXPECT_FALSE(ParseArgs({"status", "--machine", "alpha"}, "/x/").options);
}

TEST(VlmanConfig, ReadsTheWatchdogOfTheVlmanSection) {
  const struct {
    const char* ini;
    uint64_t ms;
    // The file gives seconds and the result is in milliseconds, 30000 when nothing usable is set.
    // A value of 1 is raised to 3 seconds with a warning, 0 turns the watchdog off without one,
    // and of two lines in the section the first counts.
    bool warns;
  } cases[] = {
      {"", 30000, false},
      {"[VLMAN]\r\nWATCHDOG=45\r\n", 45000, false},
      {"[vlman]\nWATCHDOG = 0\n", 0, false},  // off
      {"[VLMAN]\nWATCHDOG=1\n", 3000, true},  // beats may come a second apart
      {"[VLMAN]\nWATCHDOG=3\nWATCHDOG=9\n", 3000, false},
      {"[VLMAN]\nWATCHDOG=soon\n", 30000, true},
      {"[VLMAN]\nWATCHDOG=-5\n", 30000, true},
      {"[VLMAN]\nWATCHDOG=99999999999\n", 30000, true},
      {"WATCHDOG=5\n[OTHER]\nWATCHDOG=5\n", 30000, false},  // only the [VLMAN] section counts
  };
  for (const auto& c : cases) {
    test::TempDir home;
    // A node section follows each text, so the same run also shows that the watchdog setting
    // disturbs neither the search for nodes nor the count of them.
    home.Write("VL_CFG.INI", std::string(c.ini) + "[NODE1]\nCONNECTMODE=NET\nNODE=1\n");
    const NodeList list = FindNodes(home.str());
    EXPECT_EQ(list.watchdog_ms, c.ms) << c.ini;
    EXPECT_EQ(!list.warnings.empty(), c.warns) << c.ini;
    if (c.warns) {
      EXPECT_THAT(list.warnings[0], HasSubstr("WATCHDOG=")) << c.ini;
    }
    EXPECT_EQ(list.nodes.size(), 1u) << c.ini;  // the section is no node
  }
}

TEST(VlmanVelor, IsFoundBesideVlmanThenInTheBuildTreeThenOnThePath) {
  test::TempDir t;
  const std::string bin = t.str() + "bin/";      // the installed layout
  const std::string build = t.str() + "build/";  // build/tools/vlman, build/node/velor
  const std::string path1 = t.str() + "p1/";
  const std::string path2 = t.str() + "p2/";
  const auto make = [&](const std::string& file, bool exec) {
    // The helper takes full paths like those FindVelor returns, but the temporary folder writes by
    // relative name, so the leading part is cut off.
    t.Write(file.substr(t.str().size()), "#!/bin/sh\n");
    chmod(file.c_str(), exec ? 0755 : 0644);
  };
  std::vector<std::string> tried;
  EXPECT_EQ(FindVelor(bin, (path1 + ":" + path2).c_str(), &tried), "");
  // The list records each place looked at, in order: beside the program, in node/ next to the
  // program's own folder, then the folders of the path. It is what a message can show when nothing
  // was found.
  EXPECT_EQ(tried, (std::vector<std::string>{bin + "velor", t.str() + "node/velor", path1 + "velor",
                                             path2 + "velor"}));
  make(path2 + "velor", true);
  make(path1 + "velor", false);  // not executable: passed over
  // The path has an empty entry between the two colons, which must be skipped. The file in p1
  // exists but cannot be executed, so the search goes on to p2.
  EXPECT_EQ(FindVelor(bin, (path1 + "::" + path2).c_str(), nullptr), path2 + "velor");
  make(build + "node/velor", true);
  EXPECT_EQ(FindVelor(build + "tools/", path2.c_str(), nullptr), build + "node/velor");
  make(build + "tools/velor", true);
  // All three places now have a candidate, and the one beside the program wins. The steps above
  // add them from the last place to the first, so each new file must take over from the one
  // before.
  EXPECT_EQ(FindVelor(build + "tools/", path2.c_str(), nullptr), build + "tools/velor");
  EXPECT_EQ(FindVelor(bin, nullptr, nullptr), "");
}

TEST(VlmanConfig, SelectsNamedNodesInConfigurationOrder) {
  const std::vector<NodeConfig> all = {{1, "NODE1", ""}, {2, "Net Two", ""}, {7, "Seven", ""}};
  std::string error;
  // The names are given as seven, 1 and come back as 1, 7: the order of the configuration counts,
  // not that of the arguments. Section names match in any case.
  const auto some = SelectNodes(all, {"seven", "1"}, &error);
  ASSERT_TRUE(some) << error;
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].number, 1);
  EXPECT_EQ((*some)[1].number, 7);
  EXPECT_EQ(SelectNodes(all, {}, &error)->size(), 3u);
  // The name and the number mean the same node, which is returned once.
  EXPECT_EQ(SelectNodes(all, {"NET TWO", "2"}, &error)->size(), 1u);
  // One unknown name refuses the whole selection; node 1 is not returned alone.
  EXPECT_FALSE(SelectNodes(all, {"1", "4"}, &error));
  EXPECT_THAT(error, HasSubstr("no node 4"));
  EXPECT_FALSE(SelectNodes(all, {"Eight"}, &error));
}

TEST(VlmanBackoff, DoublesToTheCapAndResetsAfterAStableRun) {
  Backoff b(Timing{});
  std::vector<uint64_t> got;
  // The argument is how long the last run lasted, in milliseconds. Runs of 100 ms double the delay
  // from 1000 up to 32000; the next step would be 64000 and is cut to 60000.
  for (int i = 0; i < 8; ++i) got.push_back(b.NextDelay(100));
  EXPECT_EQ(got, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  EXPECT_EQ(b.NextDelay(299999), 60000u);  // just short of 5 minutes: still quick
  EXPECT_EQ(b.NextDelay(300000), 1000u);
  // The stable run before this one set the delay back to 1000, so the next quick death doubles
  // from there and not from the cap.
  EXPECT_EQ(b.NextDelay(10), 2000u);
}

TEST(VlmanTable, ShowsEachNodeAndKeepsTheTerminalSafe) {
  NodeView a;
  a.number = 1;
  a.section = "NODE1";
  a.pid = 4242;
  a.status = "Waiting For Connection";
  a.cells = "0003";
  // The text carries two characters that a terminal may take as the start of a command, 1B and its
  // eight-bit form 9B. Each is replaced by one question mark, so the text keeps its length and the
  // columns stay in line.
  a.last_log = "User \x1b[2JLogon\x9b Started";
  a.beat_age_ms = 400;
  NodeView b;
  b.number = 12;
  b.section = "Net Two";
  b.status = "died (exit 3), restart in 2 s";
  b.restarts = 2;
  // A width of 200 is large enough that no column is cut; the narrow table at the end tests the
  // cutting.
  const std::string t = RenderTable({a, b}, 200);
  std::istringstream in(t);
  std::string header, row1, row2, extra;
  std::getline(in, header);
  std::getline(in, row1);
  std::getline(in, row2);
  EXPECT_FALSE(std::getline(in, extra));
  EXPECT_THAT(header, HasSubstr("NODE"));
  EXPECT_THAT(header, HasSubstr("STATUS"));
  EXPECT_THAT(header, HasSubstr("LAST LOG"));
  EXPECT_THAT(row1, HasSubstr("4242"));
  EXPECT_THAT(row1, HasSubstr("Waiting For Connection"));
  EXPECT_THAT(row1, HasSubstr("0003"));
  EXPECT_THAT(row1, HasSubstr("0.4s"));
  EXPECT_THAT(row1, HasSubstr("User ?[2JLogon? Started"));
  EXPECT_THAT(row2, HasSubstr("died (exit 3), restart in 2 s"));
  EXPECT_EQ(t.find('\x1b'), std::string::npos);
  // Columns line up: the status starts at the same place on every line.
  EXPECT_EQ(row1.find("Waiting"), header.find("STATUS"));
  EXPECT_EQ(row2.find("died"), header.find("STATUS"));

  std::istringstream narrow(RenderTable({a, b}, 30));
  for (std::string line; std::getline(narrow, line);) EXPECT_LE(line.size(), 30u) << line;
}

TEST(VlmanTable, AsJsonKeepsEveryFieldAndEscapesText) {
  NodeView a;
  a.number = 1;
  a.section = "NODE1";
  a.pid = 4242;
  a.status = "Waiting \"now\"";
  a.cells = "0003";
  // Holds one case of each kind of escaping: a backslash, a control character, and the single byte
  // E9, which must come out as the two bytes C3 A9 for the JSON to be valid UTF-8.
  a.last_log = "a\\b\x1b\xe9";
  a.beat_age_ms = 400;
  a.restarts = 2;
  NodeView b;
  b.number = 2;
  b.section = "Net Two";
  // The second node has no process and no heartbeat, and both must be written as null. A 0 there
  // could be read as a process id, or as a beat that has just come.
  EXPECT_EQ(RenderJson({a, b}, "/srv/vl/", "0A1B", 77),
            "{\"home\":\"/srv/vl/\",\"manager\":\"0A1B\",\"pid\":77,\"nodes\":["
            "{\"node\":1,\"section\":\"NODE1\",\"pid\":4242,\"status\":\"Waiting \\\"now\\\"\","
            "\"cells\":\"0003\",\"beat_age_ms\":400,\"restarts\":2,"
            "\"last_log\":\"a\\\\b\\u001B\xc3\xa9\"},"
            "{\"node\":2,\"section\":\"Net Two\",\"pid\":null,\"status\":\"\",\"cells\":\"\","
            "\"beat_age_ms\":null,\"restarts\":0,\"last_log\":\"\"}]}\n");
}

TEST(VlmanTable, FormatsAgesAndLogLines) {
  const struct {
    std::optional<uint64_t> ms;
    const char* text;
  } ages[] = {{std::nullopt, "-"}, {0, "0.0s"},       {420, "0.4s"},    {9999, "10.0s"},
              {10000, "10s"},      {59999, "59s"},    {60000, "1m00s"}, {185000, "3m05s"},
              {3600000, "1h00m"},  {7830000, "2h10m"}};
  // Below ten seconds the age has one decimal and is rounded, so 9999 gives 10.0s. From 10000 on,
  // parts of the smaller unit are dropped: 59999 is 59s, and 7830000 loses its 30 seconds.
  for (const auto& a : ages) EXPECT_EQ(FormatAge(a.ms), a.text);

  platform::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 1;
  EXPECT_EQ(LogLine(t, "Session Closed"), "2024-03-07 09:05:01  Session Closed\n");
  // The carriage return and the line feed each become a question mark, so one message cannot
  // spread over two lines of the log. The byte E9 is kept as it is.
  EXPECT_EQ(LogLine(t, "a\r\nb\xe9"), "2024-03-07 09:05:01  a??b\xe9\n");
}

// ---- vlman against a fake node ----

// A child process with its output in files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            int stdout_fd = -1) {
  // The pointers lead into the strings of the caller, so the list is valid while those live. It is
  // built before the fork, and execv needs the null pointer at its end.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o =
        stdout_fd >= 0 ? stdout_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both descriptors are put in place before the program is replaced, so even its first line of
    // output lands in the files or on the given terminal.
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    // Reached when the program could not be run. _exit is used so that the child does not flush
    // output buffers or run exit handlers it has copied from the test process.
    _exit(126);
  }
  return pid;
}

// The wait status, or nothing when the process has not ended within the time.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  // The loop body runs before the clock is looked at, so a limit of 0ms still asks once. A process
  // can be collected once only: asking again for the same id waits out the limit and returns
  // nothing, which is why callers clear the id they stored.
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return st;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// The condition is tried before the deadline is checked, so it runs at least once. It is called
// again and again, which the terminal test uses to read output while it waits.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One line of the fake node's trace: the event, the node number, the process id, a time in
// milliseconds, and the remaining text with its blanks.
struct Event {
  std::string what;
  int node = 0;
  int pid = 0;
  uint64_t ms = 0;
  std::string rest;
};

// Runs the real manager over a small home with two nodes, 1 and Net Two; the CHAT section has no
// CONNECTMODE and is no node. Each test works in its own two folders, one for the home and one for
// the runtime files, the trace and the captured output.
class VlmanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"XDG_RUNTIME_DIR", "FAKE_VELOR_TRACE", "FAKE_VELOR_MODE", "FAKE_VELOR_MODE_1",
          "FAKE_VELOR_MODE_2", "FAKE_VELOR_MODE_3", "FAKE_VELOR_BEAT_MS"}) {
      const char* v = std::getenv(name);
      // The old value is remembered before the variable is removed, with an empty entry for one
      // that was not set, so TearDown can tell setting it back from removing it. Clearing first
      // keeps settings of the surrounding shell out of the tests.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // A runtime folder of its own keeps this test's manager apart from one that may be running on
    // the same machine.
    setenv("XDG_RUNTIME_DIR", run_.str().c_str(), 1);
    setenv("FAKE_VELOR_TRACE", (run_.str() + "trace.txt").c_str(), 1);
    home_.Write("VL_DIRS.INI", "INDEXDIR=" + home_.str() + "INDEX\r\n");
    home_.Write("VL_CFG.INI",
                "AdminName=Sysop\r\n"
                "[NODE1]\r\n"
                "CONNECTMODE=MODEM\r\n"
                "NODE=1\r\n"
                "PORT=1\r\n"
                "[Net Two]\r\n"
                "CONNECTMODE=NET\r\n"
                "NODE=2\r\n"
                "[CHAT]\r\n"
                "CHANNELS=4\r\n");
  }
  void TearDown() override {
    // An id above 0 means that the test did not collect its manager, because it failed halfway.
    // Asking with a limit of 0 first avoids sending a signal to a process that has already ended.
    if (vlman_ > 0 && !WaitExit(vlman_, 0ms)) {
      kill(vlman_, SIGKILL);  // its nodes follow through their parent-death signal
      WaitExit(vlman_, 2s);
    }
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {VLMAN_EXE, "--home",       home_.str(),
                                  "--velor", FAKE_VELOR_EXE, "--refresh-ms=100"};
    // The extra arguments come last, so a test can give a default option a second time with
    // another value, as OutputThatIsNoTerminalIsALinePerChange does.
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  pid_t Start(const std::vector<std::string>& extra, int stdout_fd = -1) {
    vlman_ = Spawn(Args(extra), Out(), Err(), stdout_fd);
    return vlman_;
  }
  // Runs vlman to its end; the wait status.
  std::optional<int> RunToEnd(const std::vector<std::string>& extra,
                              std::chrono::milliseconds limit = 15s) {
    Start(extra);
    auto st = WaitExit(vlman_, limit);
    // On a timeout the id is kept, so that TearDown still kills the manager that hangs.
    if (st) vlman_ = 0;
    return st;
  }
  struct Result {
    int code = -1;
    std::string out;
    std::string err;
  };
  // Runs `vlman --home HOME args...` (a command for the running manager) to its end.
  Result Command(const std::vector<std::string>& args, bool with_home = true) const {
    std::vector<std::string> a = {VLMAN_EXE};
    if (with_home) a.insert(a.end(), {"--home", home_.str()});
    a.insert(a.end(), args.begin(), args.end());
    // A command writes to files of its own, because the running manager still has out.txt and
    // err.txt open.
    const std::string out = run_.str() + "cmd_out.txt";
    const std::string err = run_.str() + "cmd_err.txt";
    const auto st = WaitExit(Spawn(a, out, err), 30s);
    return {ExitCodeOf(st), Read(out), Read(err)};
  }
  static int ExitCodeOf(const std::optional<int>& st) {
    return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  }
  // The node's run number `run` (1 = the first) answers. Its id (code 10) comes before that log
  // line, so the manager can then reach it.
  bool Answering(int node, std::size_t run = 1) const {
    // The log goes on over restarts, so the second run is recognised by the second such line. The
    // two blanks and the line end in the search text leave out the status lines, which have other
    // words in front.
    return Eventually([&] { return Count(NodeLog(node), "  Waiting for Connection\n") >= run; });
  }
  static std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
      ++n;
    }
    return n;
  }
  int PidOf(int node) const {
    // The last start counts, so after a restart this is the new process. It gives 0 when the node
    // has not started, and a signal sent to 0 would hit the test's own process group; wait for the
    // node before using the result with kill.
    const auto starts = EventsOf("start", node);
    return starts.empty() ? 0 : starts.back().pid;
  }
  std::string Out() const { return run_.str() + "out.txt"; }
  std::string Err() const { return run_.str() + "err.txt"; }
  // A file that does not exist yet reads as empty text, so a poll can start before the manager has
  // written anything.
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<Event> Events() const {
    std::vector<Event> out;
    // The trace is read again from its start on each call, which is what lets a polling test see
    // events that other processes have added since.
    std::istringstream in(Read(run_.str() + "trace.txt"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      Event e;
      l >> e.what >> e.node >> e.pid >> e.ms;
      std::getline(l >> std::ws, e.rest);
      out.push_back(e);
    }
    return out;
  }
  std::vector<Event> EventsOf(const std::string& what, int node) const {
    std::vector<Event> out;
    for (const Event& e : Events()) {
      if (e.what == what && e.node == node) out.push_back(e);
    }
    return out;
  }
  std::string NodeLog(int n) const { return home_.Read("LOGS/NODE" + std::to_string(n) + ".LOG"); }

  test::TempDir home_;
  test::TempDir run_;
  pid_t vlman_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

int ExitCode(const std::optional<int>& st) { return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1; }

TEST_F(VlmanRun, OnceStartsEveryNodePrintsTheTableAndStopsThemInOrder) {
  const auto st = RunToEnd({"--once"});
  ASSERT_TRUE(st) << "vlman --once did not end";
  EXPECT_EQ(ExitCode(st), 0) << Read(Err());

  // Each node was started once with its own arguments and the manager's socket.
  const auto starts1 = EventsOf("start", 1);
  const auto starts2 = EventsOf("start", 2);
  ASSERT_EQ(starts1.size(), 1u);
  ASSERT_EQ(starts2.size(), 1u);
  std::smatch m;
  // The first group takes the manager's id, four hexadecimal digits. It is different in each run,
  // so it is taken from node 1 and then required of node 2, to show that both were given the same
  // manager.
  const std::regex arg_form("^1=NODE1 MGR=([0-9A-F]{4}) CFG=(.*)$");
  ASSERT_TRUE(std::regex_match(starts1[0].rest, m, arg_form)) << starts1[0].rest;
  EXPECT_EQ(m[2].str(), home_.str());
  EXPECT_EQ(starts2[0].rest, "2=Net Two MGR=" + m[1].str() + " CFG=" + home_.str());

  // Stopped through the channel, not by signals.
  for (int n : {1, 2}) {
    const auto exits = EventsOf("exit", n);
    ASSERT_EQ(exits.size(), 1u) << n;
    EXPECT_EQ(exits[0].rest, "code0");
    // A node stopped by SIGTERM would leave such an event. Its absence, with exit code 0, shows
    // that the request through the channel was enough.
    EXPECT_TRUE(EventsOf("sigterm", n).empty());
  }

  const std::string out = Read(Out());
  EXPECT_THAT(out, HasSubstr("NODE"));
  EXPECT_THAT(out, HasSubstr("NODE1"));
  EXPECT_THAT(out, HasSubstr("Net Two"));
  EXPECT_THAT(out, HasSubstr("0001"));
  EXPECT_THAT(out, HasSubstr("Waiting for Connection"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  // The log: timestamped node lines, the status changes, and what the manager did.
  const std::string log = NodeLog(1);
  // The multiline flag lets the pattern match one whole line anywhere in the log.
  const std::regex line_form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Waiting for Connection$)",
                             std::regex::multiline);
  EXPECT_TRUE(std::regex_search(log, line_form)) << log;
  EXPECT_THAT(log, HasSubstr("status: Loading"));
  EXPECT_THAT(log, HasSubstr("asked the node to stop (code 0)"));
  EXPECT_THAT(log, HasSubstr("status: Node is Shutting Down"));
  EXPECT_THAT(log, HasSubstr("status: Node is Offline"));
  EXPECT_LT(log.find("Shutting Down"), log.find("Node is Offline"));
  EXPECT_THAT(log, HasSubstr("stopped (exit 0)"));
  EXPECT_THAT(NodeLog(2), HasSubstr("status: Node is Offline"));
  // What the node wrote itself is kept apart.
  EXPECT_THAT(home_.Read("LOGS/NODE1.CON"), HasSubstr("fake node 1 console line"));
}

TEST_F(VlmanRun, OnceWithANamedNodeStartsOnlyThatNode) {
  const auto st = RunToEnd({"--once", "net two"});
  EXPECT_EQ(ExitCode(st), 0) << Read(Err());
  EXPECT_TRUE(EventsOf("start", 1).empty());
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);
  EXPECT_THAT(Read(Out()), Not(HasSubstr("NODE1")));
}

// Two machines over one home: each manager starts only the node whose MACHINE= names it.
TEST_F(VlmanRun, OnceWithAMachineStartsOnlyThatMachinesNodes) {
  // Replaces the configuration written by SetUp; it is read when the manager starts, so this has
  // to come first.
  home_.Write("VL_CFG.INI",
              "[NODE1]\r\nCONNECTMODE=MODEM\r\nNODE=1\r\nPORT=1\r\nMACHINE=alpha\r\n"
              "[Net Two]\r\nCONNECTMODE=NET\r\nNODE=2\r\nMACHINE=beta\r\n");
  const auto st = RunToEnd({"--once", "--machine", "BETA"});
  EXPECT_EQ(ExitCode(st), 0) << Read(Err());
  EXPECT_TRUE(EventsOf("start", 1).empty());
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(home_.str() + "LOGS/VLMAN-BETA.LOCK"));
  // No section names this machine, so there is nothing to run and the call must fail instead of
  // ending well with no nodes.
  EXPECT_EQ(ExitCode(RunToEnd({"--once", "--machine", "gamma"})), 1);
}

TEST_F(VlmanRun, OnceFailsForANodeThatNeverBeatsAndRestartsNothing) {
  setenv("FAKE_VELOR_MODE_2", "die", 1);
  // With a back-off of 10 ms a restart would come almost at once, so a single start of node 2
  // shows that --once does not restart at all.
  const auto st = RunToEnd({"--once", "--backoff-ms=10"});
  EXPECT_EQ(ExitCode(st), 1);
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);
  EXPECT_THAT(Read(Err()), HasSubstr("node 2 (Net Two) sent no heartbeat"));
  EXPECT_THAT(Read(Out()), HasSubstr("died (exit 3)"));
  EXPECT_EQ(EventsOf("exit", 1).size(), 1u);  // the healthy one is still stopped in order
}

TEST_F(VlmanRun, ANodeThatRefusesItsConfigurationIsShownAndNotRestarted) {
  setenv("FAKE_VELOR_MODE_1", "config", 1);
  Start({"--backoff-ms=10"});
  ASSERT_TRUE(Eventually([&] {
    return NodeLog(1).find("refused its configuration (exit 4)") != std::string::npos;
  })) << NodeLog(1);
  // Thirty back-off periods pass here. A node that was going to be restarted would have left a
  // second start in the trace by then.
  std::this_thread::sleep_for(300ms);
  kill(vlman_, SIGINT);
  const auto st = WaitExit(vlman_, 5s);
  ASSERT_TRUE(st);
  vlman_ = 0;
  EXPECT_EQ(EventsOf("start", 1).size(), 1u) << NodeLog(1);
  EXPECT_THAT(NodeLog(1), HasSubstr("configuration error: on purpose"));
  EXPECT_THAT(Read(Out()), HasSubstr("refused its configuration (exit 4); see its log"));
}

TEST_F(VlmanRun, ADeadNodeIsRestartedWithADoublingCappedBackoff) {
  // The fake node dies on its first three runs and stays up on the fourth, which gives three
  // restarts to measure.
  setenv("FAKE_VELOR_MODE_1", "die:3", 1);
  Start({"--backoff-ms=200", "--backoff-max-ms=400"});
  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 1).size() >= 4; })) << NodeLog(1);
  // The fourth run stays up; it has to beat before the manager is stopped.
  ASSERT_TRUE(Eventually([&] { return NodeLog(1).find("restart 3") != std::string::npos; }));
  std::this_thread::sleep_for(200ms);
  kill(vlman_, SIGINT);
  const auto st = WaitExit(vlman_, 5s);
  ASSERT_TRUE(st);
  vlman_ = 0;
  EXPECT_EQ(ExitCode(st), 0) << Read(Err());

  const auto starts = EventsOf("start", 1);
  ASSERT_EQ(starts.size(), 4u);
  // The delay doubles from 200 to 400; the third would be 800 and is held at the cap of 400.
  const uint64_t delays[] = {200, 400, 400};
  for (int i = 0; i < 3; ++i) {
    const uint64_t gap = starts[i + 1].ms - starts[i].ms;
    // The gap is measured from start to start and includes the time the node lived, so it can be
    // longer than the delay but not shorter. The extra second allows for a slow machine.
    EXPECT_GE(gap, delays[i]) << "restart " << i + 1;
    EXPECT_LT(gap, delays[i] + 1000) << "restart " << i + 1;
  }
  const std::string log = NodeLog(1);
  EXPECT_THAT(log, HasSubstr("node died (exit 3); restarting in 0.2 s"));
  EXPECT_THAT(log, HasSubstr("node died (exit 3); restarting in 0.4 s"));
  EXPECT_THAT(log, HasSubstr("restarting the node (restart 3)"));
  EXPECT_THAT(log, HasSubstr("dying on purpose"));
  // The surviving run and the other node were stopped through the channel.
  EXPECT_EQ(EventsOf("exit", 1).size(), 1u);
  EXPECT_EQ(EventsOf("exit", 2).size(), 1u);
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);

  // Output to a file is a line per change, never the table: the deaths and restarts are there.
  const std::string out = Read(Out());
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find("LAST LOG"), std::string::npos);
  EXPECT_THAT(out, HasSubstr("node 1: vlman: node died (exit 3); restarting in 0.2 s"));
  EXPECT_THAT(out, HasSubstr("node 1: vlman: restarting the node (restart 3)"));
  EXPECT_THAT(out, HasSubstr("vlman: all nodes stopped"));
}

TEST_F(VlmanRun, StopEscalatesToSigtermThenSigkill) {
  // Node 1 ignores the request through the channel but obeys SIGTERM. Node 2 ignores both, so it
  // takes the manager through all its steps up to SIGKILL.
  setenv("FAKE_VELOR_MODE_1", "ignore", 1);
  setenv("FAKE_VELOR_MODE_2", "stubborn", 1);
  Start({"--stop-wait-ms=300", "--kill-wait-ms=300"});
  ASSERT_TRUE(Eventually([&] {
    return NodeLog(1).find("Waiting for Connection") != std::string::npos &&
           NodeLog(2).find("Waiting for Connection") != std::string::npos;
  }));
  std::this_thread::sleep_for(100ms);  // the ids (code 10) have arrived with those lines
  const auto asked = std::chrono::steady_clock::now();
  kill(vlman_, SIGTERM);
  const auto st = WaitExit(vlman_, 5s);
  ASSERT_TRUE(st);
  vlman_ = 0;
  EXPECT_EQ(ExitCode(st), 0);
  // Two waits of 300 ms must pass before the last step, so the manager cannot end in less than 600
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 600ms);

  EXPECT_FALSE(EventsOf("ignored-stop", 1).empty());
  EXPECT_EQ(EventsOf("exit", 1).size(), 1u);
  EXPECT_EQ(EventsOf("exit", 1)[0].rest, "sigterm");
  EXPECT_FALSE(EventsOf("ignored-stop", 2).empty());
  EXPECT_FALSE(EventsOf("sigterm-ignored", 2).empty());
  EXPECT_TRUE(EventsOf("exit", 2).empty());
  const int stubborn = EventsOf("start", 2).at(0).pid;
  // Signal 0 sends nothing and only asks whether the process exists. A process that has died but
  // was not collected would still answer, so the -1 also shows that the manager collected it.
  EXPECT_EQ(kill(stubborn, 0), -1);
  EXPECT_THAT(NodeLog(1), HasSubstr("sent SIGTERM"));
  EXPECT_THAT(NodeLog(1), Not(HasSubstr("sent SIGKILL")));
  EXPECT_THAT(NodeLog(2), HasSubstr("sent SIGKILL"));
  EXPECT_THAT(NodeLog(2), HasSubstr("stopped (signal 9)"));
}

TEST_F(VlmanRun, NodesStopWhenTheirManagerIsKilled) {
  Start({});
  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 2).size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return NodeLog(2).find("Waiting for") != std::string::npos; }));
  // SIGKILL leaves the manager no chance to stop its nodes, so they have to notice its end by
  // themselves. They are not children of the test, which is why the trace is watched and not their
  // exit status.
  kill(vlman_, SIGKILL);
  ASSERT_TRUE(WaitExit(vlman_, 2s));
  vlman_ = 0;
  EXPECT_TRUE(Eventually([&] {
    return EventsOf("exit", 1).size() + EventsOf("exit", 2).size() == 2;
  })) << Read(run_.str() + "trace.txt");
}

TEST_F(VlmanRun, ASecondManagerForTheSameHomeIsRefused) {
  Start({});
  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 2).size() == 1; }));
  const auto second =
      WaitExit(Spawn(Args({"--once"}), run_.str() + "out2.txt", run_.str() + "err2.txt"), 5s);
  EXPECT_EQ(ExitCode(second), 1);
  EXPECT_THAT(Read(run_.str() + "err2.txt"), HasSubstr("another vlman already manages"));
  EXPECT_EQ(EventsOf("start", 1).size(), 1u);
  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
}

TEST_F(VlmanRun, TheTableUsesTerminalControlsOnlyOnARealTerminal) {
  for (const char* term : {"xterm", "dumb"}) {
    // Opens a pseudo terminal, because the manager draws its table only when its output is a
    // terminal. The other end cannot be opened before grantpt and unlockpt have been called, and
    // O_NOCTTY keeps it from becoming the test's own controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    setenv("TERM", term, 1);
    Start({"1"}, slave);
    close(slave);
    std::string seen;
    // Reading must return when there is nothing to read; otherwise the polling below could hang
    // inside read and miss its deadline.
    fcntl(master, F_SETFL, O_NONBLOCK);
    Eventually([&] {
      char buf[4096];
      ssize_t n = 0;
      while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
      return seen.find("Waiting For Connection") != std::string::npos;
    });
    kill(vlman_, SIGTERM);
    // Output is still read while the manager shuts down. If nobody emptied the terminal's buffer,
    // the manager could block on a write and never end.
    Eventually([&] {
      char buf[4096];
      ssize_t n = 0;
      while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
      return WaitExit(vlman_, 0ms).has_value();
    });
    vlman_ = 0;
    close(master);
    EXPECT_THAT(seen, HasSubstr("NODE1")) << term;
    if (std::string(term) == "dumb") {
      EXPECT_EQ(seen.find('\x1b'), std::string::npos);
    } else {
      // These two sequences move the cursor to the top left and clear the screen; a terminal of
      // type dumb must not be sent any.
      EXPECT_THAT(seen, HasSubstr("\x1b[H\x1b[2J"));
    }
  }
  unsetenv("TERM");
}

TEST_F(VlmanRun, ArgumentAndSetupErrorsAreExplained) {
  const struct {
    std::vector<std::string> extra;
    int code;
    const char* says;
  } cases[] = {
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--once", "4"}, 2, "no node 4 in VL_CFG.INI"},
      {{"--home"}, 2, "--home needs a value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitCode(RunToEnd(c.extra, 5s)), c.code) << c.says;
    EXPECT_THAT(Read(Err()), HasSubstr(c.says));
  }
  EXPECT_TRUE(Events().empty());

  vlman_ = Spawn({VLMAN_EXE, "--help"}, Out(), Err());
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
  EXPECT_THAT(Read(Out()), HasSubstr("Usage: vlman"));
  EXPECT_THAT(Read(Out()), HasSubstr("--once"));

  // The folder for runtime files serves as a home without a configuration. The arguments are
  // written out, because the fixture's own would name the good home.
  vlman_ =
      Spawn({VLMAN_EXE, "--home", run_.str(), "--velor", FAKE_VELOR_EXE, "--once"}, Out(), Err());
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 1);
  vlman_ = 0;
  EXPECT_THAT(Read(Err()), HasSubstr("no VL_CFG.INI"));

  vlman_ = Spawn({VLMAN_EXE, "--home", home_.str(), "--velor", run_.str() + "nothing", "--once"},
                 Out(), Err());
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 1);
  vlman_ = 0;
  EXPECT_THAT(Read(Err()), HasSubstr("cannot run"));
  EXPECT_TRUE(Events().empty());
}

// ---- commands from another shell, the watchdog, reload, the output ----

TEST_F(VlmanRun, CommandsFromAnotherShellDoWhatTheySay) {
  // The short back-off matters for the stop command further down: a node restarted against the
  // operator's wish would be back within the 300 ms waited there.
  Start({"--backoff-ms=50"});
  ASSERT_TRUE(Answering(1) && Answering(2));

  Result r = Command({"status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("home " + home_.str()));
  EXPECT_THAT(r.out, HasSubstr("LAST LOG"));
  EXPECT_THAT(r.out, HasSubstr(std::to_string(PidOf(1))));
  EXPECT_THAT(r.out, HasSubstr("Net Two"));
  r = Command({"status", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(
      r.out,
      HasSubstr("\"node\":1,\"section\":\"NODE1\",\"pid\":" + std::to_string(PidOf(1)) + ","));
  EXPECT_THAT(r.out, HasSubstr("\"node\":2,\"section\":\"Net Two\""));

  // restart: node 1 is stopped in order and runs again; node 2 is untouched.
  const int first = PidOf(1);
  r = Command({"restart", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The new node writes its trace once it runs, maybe just after the command has answered.
  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 1).size() == 2u; }));
  EXPECT_THAT(r.out, HasSubstr("node 1 restarted (pid " + std::to_string(PidOf(1)) + ")"));
  ASSERT_EQ(EventsOf("exit", 1).size(), 1u);
  EXPECT_EQ(EventsOf("exit", 1)[0].pid, first);
  EXPECT_EQ(EventsOf("exit", 1)[0].rest, "code0");
  EXPECT_TRUE(EventsOf("exit", 2).empty());

  // stop 2: it ends through the channel and stays down, although restarts are quick here.
  r = Command({"stop", "net two"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("node 2 stopped"));
  ASSERT_EQ(EventsOf("exit", 2).size(), 1u);
  EXPECT_EQ(EventsOf("exit", 2)[0].rest, "code0");
  std::this_thread::sleep_for(300ms);  // six back-off periods
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);
  r = Command({"status", "--json"});
  EXPECT_THAT(r.out, HasSubstr("\"node\":2,\"section\":\"Net Two\",\"pid\":null"));

  // Refusals name the problem and change nothing.
  const struct {
    // These are well-formed commands the manager cannot carry out, so the exit code is 1 and not
    // the 2 of a bad command line. The start counts checked after the loop show that nothing was
    // set in motion.
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"stop", "2"}, "node 2 is not running"},
      {{"start", "1"}, "node 1 is already running"},
      {{"restart", "9"}, "no node 9 is managed here"},
      {{"stop", "NOSUCH"}, "no node NOSUCH"},
  };
  for (const auto& c : refused) {
    r = Command(c.args);
    EXPECT_EQ(r.code, 1) << c.says;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
  EXPECT_EQ(EventsOf("start", 1).size(), 2u);
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);

  // start 2: running again.
  r = Command({"start", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 2).size() == 2u; }));
  EXPECT_THAT(r.out, HasSubstr("node 2 started (pid " + std::to_string(PidOf(2)) + ")"));
  // The new run must have reported itself before the stop below; until then the manager cannot
  // reach it through the channel, and the exit would not be the expected code0.
  ASSERT_TRUE(Answering(2, 2));

  // stop: every node in order, then the manager itself; the command returns once it is gone.
  r = Command({"stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("every node stopped"));
  const auto st = WaitExit(vlman_, 2s);
  ASSERT_TRUE(st);
  vlman_ = 0;
  EXPECT_EQ(ExitCode(st), 0);
  // Node 1 has ended twice, by restart and by the final stop, and node 2 twice, by its own stop
  // and by the final one.
  EXPECT_EQ(EventsOf("exit", 1).size(), 2u);
  EXPECT_EQ(EventsOf("exit", 2).size(), 2u);
  for (const Event& e : Events()) {
    if (e.what == "exit") {
      EXPECT_EQ(e.rest, "code0");
    }
  }

  r = Command({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("no vlman runs for " + home_.str()));
}

TEST_F(VlmanRun, ACommandWithoutHomeFindsTheOnlyRunningManager) {
  Start({"1"});
  ASSERT_TRUE(Answering(1));
  // vlman's own directory (the default home) has no manager; this home's is the only one.
  Result r = Command({"status"}, false);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("home " + home_.str()));
  // Naming another home is never redirected.
  test::TempDir other;
  // The helper is told not to add the fixture's home, since the arguments name another one.
  r = Command({"--home", other.str(), "status"}, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("no vlman runs for " + other.str()));
  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
}

TEST_F(VlmanRun, TheWatchdogRestartsAFrozenNodeAndSparesOneThatBeatsEachSecond) {
  home_.Write("VL_CFG.INI",
              "[VLMAN]\r\nWATCHDOG=3\r\n"
              "[NODE1]\r\nCONNECTMODE=MODEM\r\nNODE=1\r\n"
              "[Net Two]\r\nCONNECTMODE=NET\r\nNODE=2\r\n");
  setenv("FAKE_VELOR_BEAT_MS", "1000", 1);  // as slow as a node may beat
  Start({"--backoff-ms=50"});
  ASSERT_TRUE(Answering(1) && Answering(2));
  const int frozen = PidOf(2);
  const auto froze = std::chrono::steady_clock::now();
  // SIGSTOP freezes the process without ending it, so the manager sees no exit and has only the
  // missing heartbeats to go by.
  ASSERT_EQ(kill(frozen, SIGSTOP), 0);

  ASSERT_TRUE(Eventually([&] { return EventsOf("start", 2).size() == 2; }, 8s)) << NodeLog(2);
  const auto waited = std::chrono::steady_clock::now() - froze;
  // Not before the limit, and within it plus a beat's interval and the back-off.
  EXPECT_GE(waited, 2s);  // the last beat came up to a second before the freeze
  EXPECT_LT(waited, 6s);
  EXPECT_NE(PidOf(2), frozen);
  EXPECT_EQ(kill(frozen, 0), -1);  // gone, not left behind stopped
  const std::string log = NodeLog(2);
  EXPECT_THAT(log, HasSubstr("watchdog: no heartbeat for"));
  EXPECT_THAT(log, HasSubstr("(limit 3 s); killing the node to restart it"));
  EXPECT_THAT(log, HasSubstr("node died (watchdog: no beat for 3 s); restarting in"));
  ASSERT_TRUE(Answering(2, 2));
  // The node beating once a second was never taken for frozen.
  EXPECT_EQ(EventsOf("start", 1).size(), 1u);
  EXPECT_THAT(NodeLog(1), Not(HasSubstr("watchdog")));

  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
}

TEST_F(VlmanRun, ReloadStartsNewNodesAndStopsRemovedOnesAfterTheirCall) {
  // In this mode node 2 is busy with a call from its start, and SIGUSR1 ends the call.
  setenv("FAKE_VELOR_MODE_2", "call", 1);
  Start({});
  ASSERT_TRUE(Answering(1) && Answering(2));
  // Node 2's call has begun, as far as the manager knows, before the file changes.
  ASSERT_TRUE(Eventually([&] { return NodeLog(2).find("Start Time") != std::string::npos; }));
  // The new file drops Net Two and adds THREE. It also leaves out the PORT line of node 1, which
  // must keep running all the same.
  home_.Write("VL_CFG.INI",
              "[NODE1]\r\nCONNECTMODE=MODEM\r\nNODE=1\r\n"
              "[THREE]\r\nCONNECTMODE=NET\r\nNODE=3\r\n");
  Result r = Command({"reload"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("started node(s) 3"));
  EXPECT_THAT(r.out, HasSubstr("node(s) 2 stop once their call has ended"));
  ASSERT_TRUE(Answering(3));
  EXPECT_EQ(EventsOf("start", 3)[0].rest.substr(0, 8), "3=THREE ");

  // Node 2 is in a call: it keeps running until the call ends.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(EventsOf("exit", 2).empty());
  EXPECT_THAT(Command({"status"}).out, HasSubstr("removed, stops after its call"));
  kill(PidOf(2), SIGUSR1);  // the caller hangs up
  ASSERT_TRUE(Eventually([&] { return EventsOf("exit", 2).size() == 1; }));
  EXPECT_EQ(EventsOf("exit", 2)[0].rest, "code0");
  // The node first exits and then disappears from the table, so the table is polled too and not
  // read once.
  ASSERT_TRUE(
      Eventually([&] { return Command({"status"}).out.find("Net Two") == std::string::npos; }));
  EXPECT_EQ(EventsOf("start", 2).size(), 1u);  // and it is not restarted
  EXPECT_EQ(EventsOf("start", 1).size(), 1u);  // node 1 did not change

  // A file without nodes is refused and changes nothing.
  home_.Write("VL_CFG.INI", "AdminName=Sysop\r\n");
  r = Command({"reload"});
  // A file without a node would otherwise mean stopping all of them, so the reload is refused and
  // node 1 goes on.
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("nothing changed"));
  EXPECT_TRUE(EventsOf("exit", 1).empty());

  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
}

// What a node said last before it died (why its line could not be opened, say) stays in the
// table's last-log column while the node waits to be restarted, and is a line of the output.
TEST_F(VlmanRun, ADeadNodesLastLogLineStaysInTheTable) {
  setenv("FAKE_VELOR_MODE_1", "die", 1);
  // Ten seconds of back-off leave the node dead while the commands below look at it; a restart
  // would replace the line being checked.
  Start({"--backoff-ms=10000"});
  ASSERT_TRUE(Eventually([&] { return !EventsOf("die", 1).empty(); }));
  ASSERT_TRUE(Eventually([&] { return NodeLog(1).find("node died") != std::string::npos; }));
  const Result r = Command({"status", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The manager has by now logged the death itself, but this column must still show the node's own
  // last words.
  EXPECT_THAT(r.out, HasSubstr("\"last_log\":\"dying on purpose\""));
  EXPECT_THAT(Command({"status"}).out, HasSubstr("dying on purpose"));
  EXPECT_THAT(Read(Out()), HasSubstr("node 1: dying on purpose\n"));
  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;
}

TEST_F(VlmanRun, OutputThatIsNoTerminalIsALinePerChange) {
  Start({"--refresh-ms=20"});
  ASSERT_TRUE(Answering(1) && Answering(2));
  std::this_thread::sleep_for(100ms);
  // The size is taken when both nodes are idle. If it grew afterwards, the manager would be
  // writing at each refresh and not at each change.
  const std::size_t settled = Read(Out()).size();
  std::this_thread::sleep_for(300ms);  // fifteen refresh periods: no change, no output
  EXPECT_EQ(Read(Out()).size(), settled);
  kill(vlman_, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(vlman_, 5s)), 0);
  vlman_ = 0;

  const std::string out = Read(Out());
  EXPECT_EQ(out.find("LAST LOG"), std::string::npos);
  const std::regex line_form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (vlman|node [12]): .+$)");
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    lines.push_back(line);
  }
  // Each change once: a status, a log line, the start and the stop of each node.
  for (const char* change :
       {"node 1: status: Waiting For Connection", "node 2: status: Waiting For Connection",
        "node 1: Waiting for Connection", "node 1: vlman: started",
        "node 2: vlman: stopped (exit 0)", "vlman: managing "}) {
    // The count is sensitive to case and prefix, so the status line and the log line of a node,
    // which differ in one capital letter, are counted apart.
    EXPECT_EQ(Count(out, change), 1u) << change;
  }
  EXPECT_EQ(Count(out, "*NEWHEADER"), 0u);
  EXPECT_THAT(lines.back(), HasSubstr("vlman: all nodes stopped"));
}

// ---- the home's directory table ----

TEST(VlmanHome, ADirectoryTableMustBeThereAndReadable) {
  // Each case builds its home with a function and gives a part of the expected complaint. An entry
  // needs a name and a value: a key with nothing after the equals sign, or plain words, do not
  // make a table. The binary case passes its length, as the text has a zero byte in it.
  const struct {
    const char* what;
    std::function<void(const test::TempDir&)> make;
    const char* says;  // "" for a home that can be read
  } cases[] = {
      {"a table", [](const test::TempDir& h) { h.Write("VL_DIRS.INI", "INDEXDIR=/x\r\n"); }, ""},
      {"any letter case, comments first",
       [](const test::TempDir& h) { h.Write("vl_dirs.ini", "; dirs\n[X]\nTEXTDIR = /t\n"); }, ""},
      {"none", [](const test::TempDir&) {}, "no VL_DIRS.INI in "},
      {"a folder",
       [](const test::TempDir& h) { std::filesystem::create_directory(h.path() / "VL_DIRS.INI"); },
       "is not a file"},
      {"empty", [](const test::TempDir& h) { h.Write("VL_DIRS.INI", ""); },
       "is not a directory table"},
      {"no entries",
       [](const test::TempDir& h) { h.Write("VL_DIRS.INI", "INDEXDIR=\r\nhello\r\n"); },
       "is not a directory table"},
      {"binary",
       [](const test::TempDir& h) { h.Write("VL_DIRS.INI", std::string("A=B\r\n\0\x01\x02", 8)); },
       "is not a directory table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir home;
    c.make(home);
    const std::string problem = HomeProblem(home.str());
    // The good cases need their own comparison, because searching for an empty text would succeed
    // with any answer.
    if (std::string(c.says).empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_THAT(problem, HasSubstr(c.says));
    }
  }
  EXPECT_THAT(HomeProblem("/nonexistent/home/"), HasSubstr("is not a directory"));
}

TEST_F(VlmanRun, OnceFailsOnAHomeWithoutADirectoryTableAndStartsNothing) {
  for (const char* how : {"missing", "not a table"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(home_.path() / "VL_DIRS.INI");
    if (std::string(how) == "not a table") home_.Write("VL_DIRS.INI", "just some words\r\n");
    const auto st = RunToEnd({"--once"}, 5s);
    EXPECT_EQ(ExitCode(st), 1);
    // The error file is emptied at each start, so in the second round this message cannot be left
    // over from the first.
    EXPECT_THAT(Read(Err()), HasSubstr("VL_DIRS.INI"));
    EXPECT_TRUE(Events().empty()) << "no node was started";
  }
}

}  // namespace
}  // namespace tess::vlman
