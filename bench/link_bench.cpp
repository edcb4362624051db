// The link base: command look-ups as the master cell makes them, and the byte path
// RAM file -> frames -> blocks -> frames -> RAM file, each against a plain baseline.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "common/crc.h"
#include "link/net_link.h"

namespace tess {
namespace {

class Idle : public CellProto {
 public:
  Idle(CellNetProt& net, std::string_view h) : CellProto(net, h, "0") {}
};

// One master sweep: a look-up for each of 48 cells and "@HOST" against 128 stored commands,
// half of them held on data that has not come, the rest delivered and stored again.
void BM_MasterSweep128x48(benchmark::State& state) {
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx(clock, console);
  P_NetObj link(ctx);
  std::vector<std::string> handles;
  for (int i = 0; i < 48; ++i) {
    handles.push_back("CELL" + std::to_string(1000 + i));
    ctx.CellDrv.AddCell(std::make_unique<Idle>(ctx.CellDrv, handles.back()));
  }
  for (int i = 0; i < 128; ++i) {
    const std::string& h = handles[static_cast<std::size_t>(i % 48)];
    link.AddComStack(h, i % 2 ? "CMD=WAIT PEND=NONE.RES,10" : "CMD=DOUBLE_CLICK DATA=04B6C36F");
  }
  for (auto _ : state) {
    int delivered = 0;
    for (const auto& h : handles) {
      const std::string line = link.FindCommand(h);
      if (!line.empty()) {
        ++delivered;
        link.AddComStack(h, line);  // keep the stack at 128 for the next sweep
      }
    }
    benchmark::DoNotOptimize(link.FindCommand("@HOST"));
    benchmark::DoNotOptimize(delivered);
  }
}
BENCHMARK(BM_MasterSweep128x48);

// Baseline: the same number of string comparisons over a plain vector.
void BM_PlainScan128x48(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> stack;
  std::vector<std::string> handles;
  for (int i = 0; i < 48; ++i) handles.push_back("CELL" + std::to_string(1000 + i));
  for (int i = 0; i < 128; ++i) stack.emplace_back(handles[static_cast<std::size_t>(i % 48)], "X");
  for (auto _ : state) {
    int hits = 0;
    for (const auto& h : handles) {
      for (const auto& e : stack) hits += e.first == h;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_PlainScan128x48);

constexpr std::size_t kPayload = 1 << 20;

// A megabyte out of one link through blocks into another, as the network spool carries it.
void BM_RoundTrip1MB(benchmark::State& state) {
  platform::ManualClock clock;
  platform::NullConsole console;
  const std::string payload(kPayload, 'x');
  for (auto _ : state) {
    CellContext a(clock, console), b(clock, console);
    P_NetObj out(a), in(b);
    out.Limits.BlockMax = 16000;
    out.Limits.PktMax = 10000;
    a.ram.RamOpenFile("BIG.RES", 128, 1, 2'000'000)->RF_Write(payload);
    out.StackSet(P_ResPkt, "BIG.RES", "PKT0001");
    while (out.StackPtr() > 0 || !out.OutStream().Empty()) {
      out.Pkt_To_Buff();
      out.MakeBlock();
      auto blk = P_NetObj::ParseBlock(out.O_Block());
      out.ConsumeOut(blk->Data.size());
      in.FeedIn(blk->Data);
      in.Buff_To_Pkt();
    }
    benchmark::DoNotOptimize(b.ram.FSize("PKT0001.RES"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_RoundTrip1MB)->Unit(benchmark::kMillisecond);

// Baseline: copying the megabyte in 16000-byte pieces with a CRC over each.
void BM_CopyWithCrc1MB(benchmark::State& state) {
  const std::string payload(kPayload, 'x');
  for (auto _ : state) {
    std::string dst;
    dst.reserve(kPayload);
    for (std::size_t at = 0; at < kPayload; at += 16000) {
      const std::size_t n = std::min<std::size_t>(16000, kPayload - at);
      benchmark::DoNotOptimize(LinkCRC(payload.data() + at, n));
      dst.append(payload, at, n);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_CopyWithCrc1MB)->Unit(benchmark::kMillisecond);

TL_BENCH_RATIO("link.master_sweep.vs_plain_scan", "BM_MasterSweep128x48", "BM_PlainScan128x48");
TL_BENCH_RATIO("link.roundtrip.vs_copy_crc", "BM_RoundTrip1MB", "BM_CopyWithCrc1MB");

}  // namespace
}  // namespace tess
