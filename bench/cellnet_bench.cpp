// The cell net's pass loop and message delivery, against the bare work they wrap.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"

namespace tess {
namespace {

class NoopCell : public CellProto {
 public:
  NoopCell(CellNetProt& net, std::string_view handle) : CellProto(net, handle, "0") {
    SetUrgency(Urg_Green);
  }
  // The barrier gives the empty body an effect the compiler must keep; both the net's run and the
  // plain baseline pay for it.
  void Run() override { benchmark::ClobberMemory(); }
};

// Hands each message on to the next cell until the hop count runs out.
class RelayCell : public CellProto {
 public:
  RelayCell(CellNetProt& net, std::string_view handle, std::string next)
      : CellProto(net, handle, "0"), next_(std::move(next)) {}
  // Each delivery lowers the count by one: HOPS=3 is sent on as 2, then as 1, and the cell that
  // gets 1 sends nothing.
  void CommandProc() override {
    // The count is copied into an int first, so the steps below no longer need the message text.
    const int hops = AToI(ExtractToken(Inbox(), "HOPS=", 0));
    SetMsg("");
    if (hops > 1) SendMsg(next_, "CMD=RELAY HOPS=" + std::to_string(hops - 1));
  }

 private:
  std::string next_;
};

// The cells are added before the timed loop, so an iteration is one RunNet call, and the manual
// clock is not advanced between passes.
void BM_RunNet48Green(benchmark::State& state) {
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx(clock, console);
  for (int i = 0; i < 48; ++i) {
    ctx.CellDrv.AddCell(std::make_unique<NoopCell>(ctx.CellDrv, "CELL" + std::to_string(i)));
  }
  for (auto _ : state) ctx.CellDrv.RunNet();
}
BENCHMARK(BM_RunNet48Green);

// Baseline: the 48 virtual calls alone.
void BM_Plain48VirtualRuns(benchmark::State& state) {
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx(clock, console);
  // These cells are built on the same net but never added to it, so only the loop below runs them.
  // Declared after ctx, they are destroyed before the net they were built with.
  std::vector<std::unique_ptr<CellProto>> cells;
  for (int i = 0; i < 48; ++i) {
    cells.push_back(std::make_unique<NoopCell>(ctx.CellDrv, "CELL" + std::to_string(i)));
  }
  for (auto _ : state) {
    for (auto& c : cells) c->Run();
  }
}
BENCHMARK(BM_Plain48VirtualRuns);

void BM_Cascade16(benchmark::State& state) {
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx(clock, console);
  for (int i = 0; i < 16; ++i) {
    // The modulo closes the ring: CELL15 sends to CELL0. Starting at CELL0 with HOPS=16, CELL15
    // receives HOPS=1 and stops, so each cell handles one message per iteration.
    ctx.CellDrv.AddCell(std::make_unique<RelayCell>(ctx.CellDrv, "CELL" + std::to_string(i),
                                                    "CELL" + std::to_string((i + 1) % 16)));
  }
  for (auto _ : state) {
    ctx.CellDrv.AddMsg("CELL0", "CMD=RELAY HOPS=16");
    ctx.CellDrv.ProcessMsgs();
  }
}
BENCHMARK(BM_Cascade16);

// Baseline: 16 messages through a plain queue, with the same parsing and formatting.
void BM_PlainQueue16(benchmark::State& state) {
  std::deque<std::pair<std::string, std::string>> q;
  for (auto _ : state) {
    q.emplace_back("CELL0", "CMD=RELAY HOPS=16");
    while (!q.empty()) {
      // The strings are moved out before pop_front destroys the entry. The next message is queued
      // only after that, so the queue holds at most one entry and is empty once HOPS=1 has been
      // read.
      auto [dest, msg] = std::move(q.front());
      q.pop_front();
      const int hops = AToI(ExtractToken(msg, "HOPS=", 0));
      if (hops > 1) q.emplace_back(dest, "CMD=RELAY HOPS=" + std::to_string(hops - 1));
    }
  }
}
BENCHMARK(BM_PlainQueue16);

// Subject and baseline do the same number of runs or messages per iteration, so the ratio of their
// times is the overhead factor; 1 would mean the net adds nothing.
TL_BENCH_RATIO("cellnet.runnet48.vs_plain", "BM_RunNet48Green", "BM_Plain48VirtualRuns");
TL_BENCH_RATIO("cellnet.cascade16.vs_plain", "BM_Cascade16", "BM_PlainQueue16");

}  // namespace
}  // namespace tess
