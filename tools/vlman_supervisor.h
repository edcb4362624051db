// The node manager's running part: starts the nodes, follows their reports on the manager
// channel, restarts the ones that die and stops them all in order.
//
// One thread and one poll() loop over the channel and a signalfd (SIGINT, SIGTERM, SIGHUP,
// SIGCHLD, blocked for the loop's life and unblocked again in every node). Nodes run in their
// own process group, so a Ctrl-C reaches the manager alone and the nodes are stopped through
// the channel; a node whose manager dies gets SIGTERM from the kernel (PR_SET_PDEATHSIG).
#pragma once

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/manager_channel.h"
#include "tools/vlman_core.h"

namespace tess::vlman {

class Supervisor {
 public:
  // out receives the table; logs go to <home>/LOGS, which must exist.
  Supervisor(const Options& options, std::vector<NodeConfig> nodes,
             platform::ManagerChannel& channel, platform::Clock& clock, std::FILE* out);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Runs until every node has stopped. The exit status: 0, or 1 when --once found a node that
  // did not beat (or the signals could not be set up).
  int Run();

 private:
  enum class Phase { kRunning, kAsking, kTerminating, kKilling };

  struct Node {
    Node(NodeConfig c, const Timing& t) : config(std::move(c)), backoff(t) {}
    NodeConfig config;
    int pid = 0;  // 0 while not running
    uint32_t id = 0;
    bool id_known = false;
    bool stop_sent = false;
    bool beat_seen = false;  // since the last start
    bool done = false;       // stopped for good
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

  void Start(Node& n);
  void Reap();
  void OnDeath(Node& n, int wait_status);
  void OnMessage(const platform::ManagerMessage& m);
  void OnStopSignal();
  void BeginStop();
  void SendStop(Node& n);
  void Escalate(Phase to);
  void Tick();
  uint64_t NextWakeMs() const;
  bool AnyRunning() const;
  void Log(const Node& n, std::string_view text);
  void Draw(bool live, const std::string& footer);
  std::string LogPath(const Node& n, const char* ext) const;

  Options options_;
  std::vector<Node> nodes_;
  platform::ManagerChannel& channel_;
  platform::Clock& clock_;
  std::FILE* out_;
  std::string mgr_hex_;
  Phase phase_ = Phase::kRunning;
  bool stopping_ = false;
  bool once_printed_ = false;
  bool once_ok_ = true;
  uint64_t once_deadline_ms_ = 0;
  uint64_t phase_started_ms_ = 0;
  uint64_t phase_deadline_ms_ = 0;
  uint64_t next_draw_ms_ = 0;
  uint64_t next_resend_ms_ = 0;
  bool ansi_ = false;
  int signal_fd_ = -1;
  sigset_t saved_mask_{};
};

}  // namespace tess::vlman
