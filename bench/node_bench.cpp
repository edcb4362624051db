// The heartbeat under load: a full command stack over 48 cells, and a burst of host commands,
// against the 165 ms the heartbeat has.
#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "link/net_link.h"
#include "node/node_context.h"

namespace tess {
namespace {

class QuietManager final : public ManagerSink {
 public:
  void Send(ReportCode, std::string_view) override {}
};

class Worker final : public CellProto {
 public:
  Worker(CellNetProt& net, std::string_view h) : CellProto(net, h, "0") { SetUrgency(Urg_Green); }
  void CommandProc() override {
    benchmark::DoNotOptimize(ExtractToken(Inbox(), "DATA=", 0));
    SetMsg("");
  }
};

struct Node {
  platform::ManualClock clock;
  platform::NullConsole console;
  QuietManager manager;
  NodeContext node{clock, console, manager};
  Node() {
    node.settings.NetMode = true;
    node.SetLinkMaker([](NodeContext& n) { return std::make_unique<P_NetObj>(n.cells); });
    node.Start();
    node.SetUserOn(true);
    for (int i = 0; i < 48; ++i) {
      node.cells.CellDrv.AddCell(
          std::make_unique<Worker>(node.cells.CellDrv, MakeCellHandle(node.cells.handles)));
    }
  }
  void Fill(int commands) {
    for (int i = 0; i < commands; ++i) {
      node.Link()->AddComStack("CELL" + std::string(4 - std::to_string(i % 48 + 1).size(), '0') +
                                   std::to_string(i % 48 + 1),
                               "CMD=DOUBLE_CLICK DATA=04B6C36F");
    }
  }
};

// One heartbeat that starts with 128 stacked commands for 48 cells (refilled each time).
void BM_HeartbeatFullStack(benchmark::State& state) {
  Node n;
  for (auto _ : state) {
    state.PauseTiming();
    n.Fill(128 - n.node.Link()->StackUsed());
    state.ResumeTiming();
    n.clock.AdvanceMs(NodeContext::kHeartbeatMs);
    n.node.TimerCallBack();
  }
}
BENCHMARK(BM_HeartbeatFullStack)->Unit(benchmark::kMicrosecond);

// A burst of 50 host commands: heartbeats until every one is consumed.
void BM_HostCommandBurst50(benchmark::State& state) {
  int64_t beats_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Node n;
    for (int i = 0; i < 50; ++i) n.node.Link()->AddComStack("@HOST", "CMD=WHOSON");
    state.ResumeTiming();
    int beats = 0;
    while (n.node.Link()->StackUsed() > 0 && beats < 1000) {
      n.clock.AdvanceMs(NodeContext::kHeartbeatMs);
      n.node.TimerCallBack();
      ++beats;
    }
    beats_total += beats;
  }
  state.counters["heartbeats"] = benchmark::Counter(static_cast<double>(beats_total) /
                                                    static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HostCommandBurst50)->Unit(benchmark::kMicrosecond);

// Baseline for the budget: the heartbeat's own period, as time to spend.
void BM_HeartbeatBudget165ms(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.165);
}
BENCHMARK(BM_HeartbeatBudget165ms)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

TL_BENCH_RATIO("node.heartbeat_full_stack.of_budget", "BM_HeartbeatFullStack",
               "BM_HeartbeatBudget165ms/iterations:1/manual_time");

}  // namespace
}  // namespace tess
