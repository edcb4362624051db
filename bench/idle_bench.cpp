// Idle cost of nodes: N velor processes (network nodes waiting for a call, reporting to a
// manager channel this program drains as reports arrive) run for a fixed time; their CPU time is
// read from /proc and given per node per hour, beside a process that only sleeps and beside as
// many processes as the largest N that only wake every heartbeat (165 ms), measured the same way.
// The share is what all N nodes take of one core.
//
// The peers run alongside the nodes and are measured over the same window, so both meet the
// same load on a machine that is shared (measured one after the other, a change of load between
// the two windows moved the ratio by a third). Their cost is also given alone, before the nodes
// start.
//
//   bench_idle [--seconds S] [--velor PATH] [N ...]   (default: 10 s; this tree's velor; N = 1 50
//   250)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/manager_channel.h"

namespace {

// Time the process has spent on a CPU, from the scheduler's nanosecond count.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

pid_t Spawn(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The peer a node is measured against: wakes every heartbeat and does nothing else.
[[noreturn]] void WakeEvery165Ms() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::milliseconds(165);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    ::poll(nullptr, 0, static_cast<int>(std::max<long long>(0, left.count())));
  }
}
constexpr const char* kWakeArg = "--wake-every-165ms";

// Until `end`, takes every report as it arrives, as a manager does (or only waits).
void Drain(tess::platform::ManagerChannel* ch, std::chrono::steady_clock::time_point end) {
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    if (!ch) {
      std::this_thread::sleep_for(end - now);
      continue;
    }
    pollfd p{ch->Fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
    while (ch->Receive()) {
    }
  }
}

double CpuSum(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += CpuSeconds(p);
  return sum;
}

// Runs the processes for `seconds`, draining the channel, and returns their CPU seconds; the
// CPU seconds of `beside`, over the same window, into *beside_cpu.
double Measure(const std::vector<pid_t>& pids, int seconds, tess::platform::ManagerChannel* ch,
               const std::vector<pid_t>& beside = {}, double* beside_cpu = nullptr) {
  // Start-up is not idle time: measure from a settled point.
  Drain(ch, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  const double before = CpuSum(pids);
  const double beside_before = CpuSum(beside);
  Drain(ch, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  const double after = CpuSum(pids);
  if (beside_cpu) *beside_cpu = CpuSum(beside) - beside_before;
  return after - before;
}

void Stop(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGTERM);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kWakeArg) WakeEvery165Ms();
  int seconds = 10;
  std::string velor = VELOR_PATH;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--velor" && i + 1 < argc) {
      velor = argv[++i];  // another build's, to compare in one run
    } else if (a == "--help") {
      std::printf("usage: bench_idle [--seconds S] [--velor PATH] [N ...]\n");
      return 0;
    } else {
      counts.push_back(std::atoi(a.c_str()));
    }
  }
  if (counts.empty()) counts = {1, 50, 250};

  const std::string base = std::filesystem::temp_directory_path().string() + "/tess-idle-" +
                           std::to_string(getpid()) + "/";
  std::filesystem::create_directories(base + "run");
  setenv("XDG_RUNTIME_DIR", (base + "run").c_str(), 1);
  uint32_t id = 0;
  auto channel = tess::platform::ManagerChannel::BindFree(&id);
  char hex[16];
  std::snprintf(hex, sizeof hex, "MGR=%X", id);

  // The baseline: a process that only sleeps. Each case says what it measures, for it takes
  // its full time, and its lines come as soon as it ends.
  std::fprintf(stderr, "measuring a sleeping process for %d s\n", seconds);
  const std::vector<pid_t> sleeper = {Spawn({"/bin/sleep", std::to_string(seconds + 5)})};
  const double sleep_cpu = Measure(sleeper, seconds, nullptr);
  Stop(sleeper);
  const double sleep_rate = sleep_cpu / seconds * 3600.0;
  std::printf("BENCH idle.sleep.cpu %.4f s_per_process_hour\n", sleep_rate);
  std::fflush(stdout);

  // The peer: as many processes as the most nodes, each waking every 165 ms.
  const int peers = *std::max_element(counts.begin(), counts.end());
  std::fprintf(stderr, "measuring %d processes that wake every 165 ms for %d s\n", peers, seconds);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<pid_t> wakers;
  for (int k = 0; k < peers; ++k) wakers.push_back(Spawn({self, kWakeArg}));
  const double wake_cpu = Measure(wakers, seconds, nullptr);
  const double wake_alone = wake_cpu / peers / seconds * 3600.0;
  std::printf("BENCH idle.wake165.cpu %.3f s_per_process_hour\n", wake_alone);
  std::printf("BENCH idle.wake%d.share %.4f cores\n", peers, wake_alone / 3600.0 * peers);
  std::fflush(stdout);

  for (int n : counts) {
    const std::string home = base + "home" + std::to_string(n) + "/";
    std::filesystem::create_directories(home);
    {
      std::ofstream cfg(home + "VL_CFG.INI", std::ios::binary);
      for (int k = 1; k <= n; ++k) {
        cfg << "[NODE" << k << "]\r\nNODE=" << k << "\r\nCONNECTMODE=NET\r\nNETPATH=" << home
            << "SPOOL\r\n";
      }
    }
    std::fprintf(stderr, "measuring %d idle node%s for %d s, beside the %d peers\n", n,
                 n == 1 ? "" : "s", seconds, peers);
    std::vector<pid_t> pids;
    for (int k = 1; k <= n; ++k) {
      pids.push_back(
          Spawn({velor, std::to_string(k) + "=NODE" + std::to_string(k), hex, "CFG=" + home}));
    }
    double beside = 0;
    const double cpu = Measure(pids, seconds, channel.get(), wakers, &beside);
    Stop(pids);
    const double per_node_hour = cpu / n / seconds * 3600.0;
    const double wake_rate = beside / peers / seconds * 3600.0;
    std::printf("BENCH idle.nodes%d.cpu %.3f s_per_node_hour\n", n, per_node_hour);
    std::printf("BENCH idle.nodes%d.wake165_beside %.3f s_per_process_hour\n", n, wake_rate);
    std::printf("BENCH idle.nodes%d.vs_wake165 %.2f ratio\n", n,
                wake_rate > 0 ? per_node_hour / wake_rate : 0.0);
    std::printf("BENCH idle.nodes%d.share %.4f cores\n", n, per_node_hour / 3600.0 * n);
    std::fflush(stdout);
  }
  Stop(wakers);
  std::filesystem::remove_all(base);
  return 0;
}
