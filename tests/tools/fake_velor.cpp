// A stand-in node for the manager's tests: speaks the manager channel as a node does.
//
//   fake_velor <n>=<SECTION> MGR=<HEX> CFG=<DIR>
//
// Reports "Loading", its id (code 10), a status, log lines and a cell count, then "Beat" every
// 50 ms (FAKE_VELOR_BEAT_MS changes that); on code 0 reports "Node is Shutting Down", "0000" and
// "Node is Offline" and exits 0. SIGTERM does the same. FAKE_VELOR_MODE_<n> (else
// FAKE_VELOR_MODE) changes that:
//   die       exits 3 at once after "Loading", every time
//   config    exits 4 (a configuration the node refuses) at once after "Loading"
//   die:K     exits 3 at once on its first K starts (counted in the trace), then runs normally
//   ignore    ignores code 0 (SIGTERM still stops it)
//   stubborn  ignores code 0 and SIGTERM (only SIGKILL ends it)
//   call      is in a call from the start (status "CONNECT 28800", "Start Time") until SIGUSR1
//             ends it ("Stop Time", "Waiting For Connection")
// FAKE_VELOR_TRACE names a file that gets one line per event: "<event> <n> <pid> <ms> [...]".
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/manager_channel.h"

namespace {

volatile sig_atomic_t g_term = 0;
volatile sig_atomic_t g_hang_up = 0;
void OnTerm(int) { g_term = 1; }
void OnUsr1(int) { g_hang_up = 1; }

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

struct Fake {
  unsigned node = 0;
  uint32_t mgr = 0;
  std::string trace;
  std::unique_ptr<tess::platform::ManagerChannel> ch;

  void Trace(const std::string& event, const std::string& extra = "") const {
    if (trace.empty()) return;
    std::ofstream out(trace, std::ios::app);
    out << event << ' ' << node << ' ' << getpid() << ' ' << NowMs() << (extra.empty() ? "" : " ")
        << extra << '\n';
  }
  int StartsSoFar() const {
    std::ifstream in(trace);
    std::string line;
    int n = 0;
    const std::string want = "start " + std::to_string(node) + " ";
    while (std::getline(in, line)) n += line.rfind(want, 0) == 0 ? 1 : 0;
    return n;
  }
  void Send(uint16_t code, const std::string& text) const {
    if (ch) ch->SendInOrder(mgr, {code, static_cast<uint16_t>(node), text});
  }
  [[noreturn]] void Stop(const char* why) {
    Send(3, "Node is Shutting Down");
    Send(4, "0000");
    Send(3, "Node is Offline");
    Trace("exit", why);
    ch.reset();
    std::exit(0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !std::strchr(argv[1], '=') || !std::strchr(argv[2], '=')) {
    std::fprintf(stderr, "Invalid Command Line!\n");
    return 1;
  }
  Fake f;
  f.node = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  f.mgr = static_cast<uint32_t>(std::strtoul(std::strchr(argv[2], '=') + 1, nullptr, 16));
  if (const char* t = std::getenv("FAKE_VELOR_TRACE")) f.trace = t;
  std::string mode;
  const std::string per_node = "FAKE_VELOR_MODE_" + std::to_string(f.node);
  if (const char* m = std::getenv(per_node.c_str())) {
    mode = m;
  } else if (const char* m2 = std::getenv("FAKE_VELOR_MODE")) {
    mode = m2;
  }
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  f.Trace("start", args);
  std::fprintf(stderr, "fake node %u console line\n", f.node);

  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction usr {};
  usr.sa_handler = OnUsr1;
  sigaction(SIGUSR1, &usr, nullptr);
  uint64_t beat_ms = 50;
  if (const char* b = std::getenv("FAKE_VELOR_BEAT_MS")) beat_ms = std::strtoull(b, nullptr, 10);

  uint32_t id = 0;
  f.ch = tess::platform::ManagerChannel::BindFree(&id);
  f.Send(3, "Loading");
  const bool die_now = mode == "die" || (mode.rfind("die:", 0) == 0 &&
                                         f.StartsSoFar() <= std::atoi(mode.c_str() + 4));
  if (mode == "config") {
    f.Send(2, "configuration error: on purpose");
    f.Trace("die");
    return 4;
  }
  if (die_now) {
    f.Send(2, "dying on purpose");
    f.Trace("die");
    return 3;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(id));
  f.Send(10, hex);
  f.Send(3, "Waiting For Connection");
  f.Send(2, "*NEWHEADER");
  f.Send(2, "Waiting for Connection");
  f.Send(4, "0001");
  bool in_call = mode == "call";
  if (in_call) {
    f.Send(3, "CONNECT 28800");
    f.Send(5, "Start Time");
  }

  uint64_t next_beat = NowMs();
  bool term_noted = false;
  for (;;) {
    if (g_hang_up && in_call) {
      in_call = false;
      f.Send(6, "Stop Time");
      f.Send(3, "Waiting For Connection");
      f.Trace("call-ended");
    }
    if (g_term) {
      if (mode != "stubborn") {
        f.Trace("sigterm");
        f.Stop("sigterm");
      }
      if (!term_noted) f.Trace("sigterm-ignored");
      term_noted = true;
    }
    const uint64_t now = NowMs();
    if (now >= next_beat) {
      f.Send(11, "Beat");
      next_beat = now + beat_ms;
    }
    pollfd p{f.ch ? f.ch->Fd() : -1, POLLIN, 0};
    poll(&p, 1, static_cast<int>(next_beat > now ? next_beat - now : 0));
    while (f.ch) {
      const auto m = f.ch->Receive();
      if (!m) break;
      if (m->code != 0) continue;
      if (mode == "ignore" || mode == "stubborn") {
        f.Trace("ignored-stop");
        continue;
      }
      f.Stop("code0");
    }
  }
}
