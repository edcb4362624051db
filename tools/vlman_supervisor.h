// The node manager's running part: starts the nodes, follows their reports on the manager
// channel, restarts the ones that die or stop beating, obeys the commands of its control socket
// and stops the nodes in order.
//
// One thread and one poll() loop over the channel, the control socket and a signalfd (SIGINT,
// SIGTERM, SIGHUP, SIGCHLD, blocked for the loop's life and unblocked again in every node). Nodes
// run in their own process group, so a Ctrl-C reaches the manager alone and the nodes are stopped
// through the channel; a node whose manager dies gets SIGTERM from the kernel (PR_SET_PDEATHSIG).
//
// Every stop, of one node or of all, goes the same way: code 0 (asked again each second), then
// SIGTERM after stop_wait_ms, then SIGKILL to the node's group after kill_wait_ms. What follows the
// node's end depends on why it was stopped: nothing (the manager ends), a restart now (`restart`),
// nothing until `start` (`stop N`), or its removal (gone from VL_CFG.INI at `reload`).
#pragma once

#include <signal.h>

#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/manager_channel.h"
#include "tools/vlman_control.h"
#include "tools/vlman_core.h"

namespace tess::vlman {

class Supervisor {
 public:
  // out receives the table (a terminal) or a line per change (anything else); logs go to
  // <home>/LOGS, which must exist. control may be null (no commands from other shells).
  Supervisor(const Options& options, const NodeList& config, std::vector<NodeConfig> nodes,
             platform::ManagerChannel& channel, ControlServer* control, platform::Clock& clock,
             std::FILE* out);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Runs until every node has stopped. The exit status: 0, or 1 when --once found a node that
  // did not beat (or the signals could not be set up).
  int Run();

 private:
  // How far a node's stop has gone.
  enum class StopStep { kNone, kAsking, kTerminating, kKilling };
  // What happens once a stopped node has ended.
  enum class After { kRestartLater, kRestartNow, kHold, kRemove };

  struct Node {
    Node(NodeConfig c, const Timing& t) : config(std::move(c)), backoff(t) {}
    NodeConfig config;
    int pid = 0;  // 0 while not running
    uint32_t id = 0;
    bool id_known = false;
    bool stop_sent = false;
    bool beat_seen = false;  // since the last start
    bool done = false;       // stopped for good (the manager ends)
    bool held = false;       // stopped by `stop N`: not restarted until `start N`
    bool retiring = false;   // gone from VL_CFG.INI: stops once idle, then leaves the table
    bool remove = false;     // to be taken out of the table
    bool in_call = false;    // between a call's start and its end, as the reports tell
    bool watchdog_fired = false;
    std::optional<NodeConfig> next_config;  // reload changed its section: used from the next start
    StopStep stop = StopStep::kNone;
    After after = After::kRestartLater;
    uint64_t stop_started_ms = 0;
    uint64_t stop_deadline_ms = 0;
    uint64_t next_resend_ms = 0;
    std::string status;
    std::string cells;
    std::string last_log;
    std::optional<uint64_t> last_beat_ms;
    uint64_t started_ms = 0;
    std::optional<uint64_t> restart_at_ms;
    std::string exec_error;
    std::string ended;  // how the last run ended, while a restart waits
    int restarts = 0;
    Backoff backoff;
  };

  // A command whose reply waits until what it asked has happened.
  struct Waiter {
    uint64_t request = 0;
    Command command = Command::kNone;
    uint16_t node = 0;
    int old_pid = 0;
    uint64_t deadline_ms = 0;
  };

  void Start(Node& n);
  void Reap();
  void OnDeath(Node& n, int wait_status);
  void OnMessage(const platform::ManagerMessage& m);
  void OnStopSignal();
  void BeginStop();
  void StopNode(Node& n, After after);
  void SendStop(Node& n);
  void Escalate(Node& n, StopStep to);
  void Tick();
  void Watch(Node& n, uint64_t now);
  void Prune();
  uint64_t NextWakeMs() const;
  bool AnyRunning() const;
  Node* Find(std::string_view name);
  Node* FindNumber(uint16_t number);

  // The control socket's requests.
  void ServeControl();
  void Handle(const ControlServer::Request& r);
  void CheckWaiters();
  std::string Reload(bool* ok);
  std::string StatusText(bool json, std::size_t width) const;

  void Log(const Node& n, std::string_view text);
  void Say(std::string_view text);  // a line of the manager's own, to the output
  void Draw(bool live, const std::string& footer);
  std::vector<NodeView> Views() const;
  std::string LogPath(const Node& n, const char* ext) const;
  std::string Name(const Node& n) const;

  Options options_;
  uint64_t watchdog_ms_;
  std::list<Node> nodes_;  // a list: reload adds and removes while references are held
  platform::ManagerChannel& channel_;
  ControlServer* control_;
  platform::Clock& clock_;
  std::FILE* out_;
  std::string mgr_hex_;
  std::vector<Waiter> waiters_;
  std::string notice_;  // the last thing the manager did, under the live table
  bool stopping_ = false;
  bool once_printed_ = false;
  bool once_ok_ = true;
  uint64_t once_deadline_ms_ = 0;
  uint64_t next_draw_ms_ = 0;
  bool ansi_ = false;
  bool lines_ = false;  // output is not a terminal: a line per change instead of the table
  int signal_fd_ = -1;
  sigset_t saved_mask_{};
};

}  // namespace tess::vlman
