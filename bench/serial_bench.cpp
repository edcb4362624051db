// The serial transport's throughput: bulk data from host to client through two NewTrans ends
// (the client runs the same class) over the in-memory line paced at the line's speed, on virtual
// time. The figure is payload bytes per second as a ratio of the
// line's capacity (bps/10 for 8N1), and that ratio over the ideal n/(n + 20) of 3072-byte blocks.
// The host runs as the node runs it (bench/line_drive.h: the heartbeat's passes and the
// line-driven passes between beats), its sending cell paced by MayQueuePiece, and the time runs
// from the first piece queued to the last byte in the client's RAM file.
// Beside it: the time one corrupt block costs, and lrzsz's sz -> rz (ZMODEM) for the same payload
// through a relay paced at the same speed in real time, plus its unpaced rate over a socketpair.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "bench/line_drive.h"
#include "bench/lrzsz_relay.h"
#include "cellrt/cell.h"
#include "cellrt/cellnet.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "platform/console.h"

namespace tess {
namespace {

constexpr double kIdeal = 3072.0 / (3072.0 + 20.0);

std::string Payload(std::size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct BulkResult {
  double seconds = 0;  // virtual, first piece queued to last byte in the client's RAM file
  uint32_t host_errors = 0;
  bool complete = false;
};

// The sending cell: full blocks of the payload, paced as the node's streaming cells are.
class BulkCell final : public CellProto {
 public:
  BulkCell(CellNetProt& net, const std::string& payload, platform::Clock& clock)
      : CellProto(net, "CELL0010", "0"), payload_(payload), clock_(clock) {
    SetUrgency(Urg_Green);
  }
  void Run() override {
    LinkPort* link = Ctx().link;
    while (link && queued_ < payload_.size() && link->MayQueuePiece(1)) {
      const std::size_t n = std::min<std::size_t>(NewTrans::kMaxData, payload_.size() - queued_);
      RamFileObj* f = Ctx().ram.RamOpenFile("PKT0001", 256, 1, 4096);
      f->RF_BlockWrite(payload_.data() + queued_, static_cast<int32_t>(n));
      if (queued_ == 0) first_ms = clock_.MonotonicMs();
      queued_ += n;
      link->StackSetFile(P_ResPkt, f, "PKT0001");
    }
  }
  uint64_t first_ms = 0;

 private:
  const std::string& payload_;
  platform::Clock& clock_;
  std::size_t queued_ = 0;
};

// One bulk transfer, driven as the node drives its link. corrupt_at: a wire index of the host's
// output to damage (0: none).
BulkResult Bulk(long bps, std::size_t total, uint64_t corrupt_at) {
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext host_ctx(clock, console);
  CellContext client_ctx(clock, console);
  platform::MemoryLine line(clock, bps);
  NewTrans host(host_ctx, line.host(), 1, bps);
  NewTrans client(client_ctx, line.peer(), 1, bps);
  line.setCarrier(true);
  if (corrupt_at > 0) line.host().flipAt(corrupt_at, 0x20);
  host_ctx.link = &host;

  const std::string payload = Payload(total);
  auto cell = std::make_unique<BulkCell>(host_ctx.CellDrv, payload, clock);
  BulkCell* sender = cell.get();
  host_ctx.CellDrv.AddCell(std::move(cell));
  std::size_t arrived = 0;
  const uint64_t limit_ms =
      static_cast<uint64_t>(total) * 10 * 1000 / static_cast<uint64_t>(bps) * 3 + 120000;
  BulkResult r;
  // The receiving side takes the data away as it comes, so no file grows past its limit.
  const auto take = [&] {
    if (RamFileObj* f = client_ctx.ram.GetFileHandle("PKT0001.RES")) {
      arrived += static_cast<std::size_t>(f->ActiveSize());
      client_ctx.ram.RamCloseFile(f);
    }
  };
  r.complete = bench::DriveVirtual(
      clock, line, host_ctx, host, client, take, [&] { return arrived >= total; }, limit_ms);
  r.seconds = static_cast<double>(clock.MonotonicMs() - sender->first_ms) / 1000.0;
  r.host_errors = host.Errors();
  host_ctx.CellDrv.NetRefresh();
  host_ctx.link = nullptr;
  return r;
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4f %s\n", name.c_str(), value, unit);
}

std::size_t BulkSize(long bps) { return bps <= 2400 ? 256 * 1024 : 1024 * 1024; }

void BM_SerialBulk(benchmark::State& state) {
  const long bps = state.range(0);
  const std::size_t total = BulkSize(bps);
  BulkResult r;
  for (auto _ : state) r = Bulk(bps, total, 0);
  const double capacity = static_cast<double>(total) / r.seconds / (static_cast<double>(bps) / 10);
  state.counters["capacity"] = capacity;
  state.counters["vs_ideal"] = capacity / kIdeal;
  state.counters["virtual_s"] = r.seconds;
  const std::string base = "link.serial." + std::to_string(bps);
  Print(base + ".capacity", r.complete ? capacity : 0, "ratio");
  Print(base + ".vs_ideal", r.complete ? capacity / kIdeal : 0, "ratio");
}
BENCHMARK(BM_SerialBulk)
    ->Arg(2400)
    ->Arg(14400)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The extra virtual time one damaged block costs in a 256 KB transfer at 28800 bps.
void BM_SerialRecovery(benchmark::State& state) {
  const long bps = 28800;
  const std::size_t total = 256 * 1024;
  BulkResult clean, hurt;
  for (auto _ : state) {
    clean = Bulk(bps, total, 0);
    hurt = Bulk(bps, total, 40 * 3092 + 1000);  // inside block 40
  }
  state.counters["recovery_s"] = hurt.seconds - clean.seconds;
  Print("link.serial.28800.recovery", hurt.complete ? hurt.seconds - clean.seconds : -1, "s");
  Print("link.serial.28800.recovery_errors", hurt.host_errors, "count");
}
BENCHMARK(BM_SerialRecovery)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// lrzsz: sz on one socket, rz on another, this process relaying between them.

double Zmodem(long bps, std::size_t total) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tl_zbench_" + std::to_string(getpid()));
  fs::create_directories(root / "out");
  fs::create_directories(root / "in");
  const std::string file = (root / "out" / "BULK.BIN").string();
  {
    const std::string data = Payload(total);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return -1;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const double seconds = bench::ZmodemRelay(root / "out", root / "in", bps, 600, total);
  std::error_code ec;
  fs::remove_all(root, ec);
  return seconds;
}

// Side by side at one speed, 64 KB each: the serial link on virtual time and ZMODEM through a
// relay paced in real time (so this one takes the transfer's real duration).
void BM_SerialVsZmodem(benchmark::State& state) {
  const long bps = state.range(0);
  const std::size_t total = 64 * 1024;
  BulkResult link;
  double z = -1;
  for (auto _ : state) {
    link = Bulk(bps, total, 0);
    z = Zmodem(bps, total);
  }
  const double cap = static_cast<double>(bps) / 10;
  const std::string base = "link.compare." + std::to_string(bps);
  const double link_ratio = static_cast<double>(total) / link.seconds / cap;
  Print(base + ".newtrans_64k", link_ratio, "ratio");
  Print(base + ".zmodem_64k", z > 0 ? static_cast<double>(total) / z / cap : -1, "ratio");
  if (bps == 115200) {  // and a whole megabyte, where the start and the end weigh less
    const std::size_t big = 1024 * 1024;
    const BulkResult mb = Bulk(bps, big, 0);
    Print(base + ".newtrans_1m", mb.complete ? static_cast<double>(big) / mb.seconds / cap : 0,
          "ratio");
  }
  state.counters["newtrans"] = link_ratio;
  state.counters["zmodem"] = z > 0 ? static_cast<double>(total) / z / cap : -1;
}
BENCHMARK(BM_SerialVsZmodem)->Arg(28800)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

// ZMODEM unpaced over the socketpair relay, 4 MB: lrzsz's own ceiling on this machine.
void BM_ZmodemRaw(benchmark::State& state) {
  const std::size_t total = 4 * 1024 * 1024;
  double z = -1;
  for (auto _ : state) z = Zmodem(0, total);
  Print("link.compare.zmodem_raw", z > 0 ? static_cast<double>(total) / z / 1e6 : -1, "MB/s");
}
BENCHMARK(BM_ZmodemRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess
