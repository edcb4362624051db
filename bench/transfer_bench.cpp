// A 1 MiB download through the real sender (HOST_SEND, 2048-byte blocks, paced by the link's
// outgoing list) and the serial link to a client that reads the blocks as the client program
// does, against lrzsz's sz -> rz (ZMODEM) for the same file over the same kind of line, in the
// same run:
//   - the in-memory line paced at 28800 and 115200 bps, on virtual time with the node's 165 ms
//     heartbeat (three link runs and two cell-net passes per beat); ZMODEM through a relay paced
//     at the same speed in real time;
//   - the TCP line with its modem emulator, in real time with real heartbeats; ZMODEM over a
//     loopback TCP connection.
// Figures: each side's payload rate (as a ratio of the line's capacity, bps/10, for the paced
// lines; MB/s for TCP), and ours over ZMODEM's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_main.h"
#include "bench/lrzsz_relay.h"
#include "cellrt/call_services.h"
#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "platform/com_tcp.h"
#include "platform/com_tcp_client.h"
#include "platform/console.h"
#include "transfers/host_send.h"
#include "transfers/transfer_desc.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTotal = 1024 * 1024;
constexpr uint32_t kHeartbeatMs = 165;

std::string Payload(std::size_t n) {
  std::string s(n, '\0');
  uint32_t x = 777;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4f %s\n", name.c_str(), value, unit);
}

// A scratch directory holding the payload file.
struct Scratch {
  Scratch() {
    root = fs::temp_directory_path() / ("tl_xbench_" + std::to_string(getpid()));
    fs::create_directories(root / "out");
    fs::create_directories(root / "in");
    const std::string data = Payload(kTotal);
    std::FILE* f = std::fopen((root / "out" / "BULK.BIN").c_str(), "wb");
    if (f) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// The client's side of a download: blocks taken off its link after the hold rules, as the
// client program takes them, until LASTBLOCK.
struct Receiver {
  std::string data;
  bool done = false;
  void Take(PSyncObj& link, CellContext& ctx) {
    for (bool more = true; more;) {
      more = false;
      for (const auto& entry : link.ComStack()) {
        const std::string dest = entry.DestApp;
        const std::string line = link.FindCommand(dest);
        if (line.empty()) continue;
        const std::string cmd = ExtractToken(line, "CMD=", 0);
        const std::string name = ExtractToken(line, "DATA=", 0) + ".RES";
        if (RamFileObj* f = ctx.ram.GetFileHandle(name)) {
          if (cmd == "NEWBLOCK" || cmd == "LASTBLOCK") data.append(f->View());
          ctx.ram.RamCloseFile(f);
        }
        if (cmd == "LASTBLOCK") done = true;
        more = true;
        break;
      }
    }
  }
};

// The host's half: a sender cell on the link, fed the payload's descriptor.
void StartSender(CellContext& host_ctx, PSyncObj& host, const Scratch& s) {
  host_ctx.link = &host;
  host.SetFileBlock(2048);  // the modem answer's block at these speeds
  WriteTransferDesc(
      host_ctx.ram, "PKTDESC",
      {"BULK.BIN", (s.root / "out").string(), "File Name :", "BULK.BIN", std::to_string(kTotal)});
  static CallServices none;  // a modem node's sender: nothing to tell it
  host_ctx.CellDrv.AddCell(std::make_unique<HostSendCell>(host_ctx.CellDrv, "CELL0010", "0", none));
  host_ctx.CellDrv.AddMsg("CELL0010", "CMD=SETRES DATA=PKTDESC");
}

// One heartbeat of the host as the node runs it: the link three times, the cell net twice.
void HostBeat(CellContext& ctx, PSyncObj& link) {
  for (int i = 0; i < 3; ++i) link.Run();
  for (int i = 0; i < 2; ++i) ctx.CellDrv.RunNet();
}

// Virtual seconds for the download over the in-memory line at bps; negative when incomplete.
double OursInMemory(long bps) {
  Scratch s;
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext host_ctx(clock, console);
  CellContext client_ctx(clock, console);
  platform::MemoryLine line(clock, bps);
  NewTrans host(host_ctx, line.host(), 1, bps);
  NewTrans client(client_ctx, line.peer(), 1, bps);
  line.setCarrier(true);
  StartSender(host_ctx, host, s);
  Receiver r;
  const uint64_t limit_ms = kTotal * 10 * 1000 / static_cast<uint64_t>(bps) * 4 + 60000;
  while (!r.done && clock.MonotonicMs() < limit_ms) {
    clock.AdvanceMs(kHeartbeatMs);
    HostBeat(host_ctx, host);
    for (int i = 0; i < 3; ++i) client.Run();
    r.Take(client, client_ctx);
  }
  const bool ok = r.done && r.data == Payload(kTotal);
  host_ctx.CellDrv.NetRefresh();
  host_ctx.link = nullptr;
  return ok ? static_cast<double>(clock.MonotonicMs()) / 1000.0 : -1;
}

// Real seconds for the download over the TCP line (modem emulator on the host's side) with
// real 165 ms heartbeats; negative when incomplete.
double OursOverTcp() {
  Scratch s;
  platform::SystemClock clock;
  platform::NullConsole console;
  auto listener = std::make_shared<platform::TcpListener>("127.0.0.1", 0);
  if (!listener->listen()) return -1;
  platform::TcpComPort host_port(listener, clock);
  platform::TcpClientComPort client_port("127.0.0.1", listener->port());
  // The links open their ports as they are made; the call is answered after that.
  CellContext host_ctx(clock, console);
  CellContext client_ctx(clock, console);
  NewTrans host(host_ctx, host_port, 1, 115200);
  NewTrans client(client_ctx, client_port, 1, 115200);
  // Answer the call: the emulator rings once the caller is in; ATA gives carrier.
  const auto t0 = std::chrono::steady_clock::now();
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    uint8_t buf[256];
    const std::size_t n = host_port.read(buf, sizeof buf);
    if (std::string(reinterpret_cast<char*>(buf), n).find("RING") != std::string::npos) {
      host_port.writeText("ATA\r");
    }
    answered = host_port.carrier() && client_port.carrier();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!answered) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint8_t junk[256];
  while (host_port.read(junk, sizeof junk) > 0) {
  }
  while (client_port.read(junk, sizeof junk) > 0) {
  }
  StartSender(host_ctx, host, s);
  Receiver r;
  const auto start = std::chrono::steady_clock::now();
  auto next_beat = start;
  while (!r.done && std::chrono::steady_clock::now() - start < std::chrono::seconds(300)) {
    if (std::chrono::steady_clock::now() >= next_beat) {
      HostBeat(host_ctx, host);
      next_beat += std::chrono::milliseconds(kHeartbeatMs);
    }
    client.Run();  // the client polls its line as fast as it likes
    r.Take(client, client_ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ok = r.done && r.data == Payload(kTotal);
  host_ctx.CellDrv.NetRefresh();
  host_ctx.link = nullptr;
  return ok ? seconds : -1;
}

// --- lrzsz

bool Finished(pid_t rz, const Scratch& s) {
  int status = 0;
  waitpid(rz, &status, 0);
  std::error_code ec;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         fs::file_size(s.root / "in" / "BULK.BIN", ec) == kTotal;
}

// Seconds for sz -> rz of the payload through a relay paced at bps in real time; negative when
// lrzsz is missing or the transfer failed.
double ZmodemPaced(long bps) {
  Scratch s;
  return bench::ZmodemRelay(s.root / "out", s.root / "in", bps, 900, kTotal);
}

// Seconds for sz -> rz over one loopback TCP connection, unpaced.
double ZmodemTcp() {
  Scratch s;
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 1) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(lfd);
    return -1;
  }
  const int cfd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(lfd);
    close(cfd);
    return -1;
  }
  const int sfd = accept(lfd, nullptr, nullptr);
  close(lfd);
  const auto start = std::chrono::steady_clock::now();
  const pid_t sz =
      bench::SpawnOnSocket(sfd, (s.root / "out").string(), {"sz", "-q", "-b", "BULK.BIN"});
  const pid_t rz = bench::SpawnOnSocket(cfd, (s.root / "in").string(), {"rz", "-q", "-b", "-y"});
  close(sfd);
  close(cfd);
  const bool ok = Finished(rz, s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(sz, SIGTERM);
  waitpid(sz, nullptr, 0);
  return ok ? seconds : -1;
}

// --- the figures

void Report(benchmark::State& state, const std::string& name, double seconds, double per_s,
            const char* unit) {
  state.counters["seconds"] = seconds;
  Print(name, seconds > 0 ? per_s : -1, unit);
}

void BM_DownloadMemory(benchmark::State& state) {
  const long bps = state.range(0);
  double seconds = -1;
  for (auto _ : state) {
    seconds = OursInMemory(bps);
    state.SetIterationTime(seconds > 0 ? seconds : 1e9);
  }
  Report(state, "transfer.memory." + std::to_string(bps) + ".ours", seconds,
         static_cast<double>(kTotal) / seconds / (static_cast<double>(bps) / 10), "ratio");
}
BENCHMARK(BM_DownloadMemory)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ZmodemMemory(benchmark::State& state) {
  const long bps = state.range(0);
  double seconds = -1;
  for (auto _ : state) {
    seconds = ZmodemPaced(bps);
    state.SetIterationTime(seconds > 0 ? seconds : 1e9);
  }
  Report(state, "transfer.memory." + std::to_string(bps) + ".zmodem", seconds,
         static_cast<double>(kTotal) / seconds / (static_cast<double>(bps) / 10), "ratio");
}
BENCHMARK(BM_ZmodemMemory)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_DownloadTcp(benchmark::State& state) {
  double seconds = -1;
  for (auto _ : state) {
    seconds = OursOverTcp();
    state.SetIterationTime(seconds > 0 ? seconds : 1e9);
  }
  Report(state, "transfer.tcp.ours", seconds, static_cast<double>(kTotal) / seconds / 1e6, "MB/s");
}
BENCHMARK(BM_DownloadTcp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ZmodemTcp(benchmark::State& state) {
  double seconds = -1;
  for (auto _ : state) {
    seconds = ZmodemTcp();
    state.SetIterationTime(seconds > 0 ? seconds : 1e9);
  }
  Report(state, "transfer.tcp.zmodem", seconds, static_cast<double>(kTotal) / seconds / 1e6,
         "MB/s");
}
BENCHMARK(BM_ZmodemTcp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ZMODEM's time over ours: above 1, the download is faster than sz -> rz on that line.
TL_BENCH_RATIO("transfer.memory.28800.vs_zmodem", "BM_ZmodemMemory/28800/iterations:1/manual_time",
               "BM_DownloadMemory/28800/iterations:1/manual_time");
TL_BENCH_RATIO("transfer.memory.115200.vs_zmodem",
               "BM_ZmodemMemory/115200/iterations:1/manual_time",
               "BM_DownloadMemory/115200/iterations:1/manual_time");
TL_BENCH_RATIO("transfer.tcp.vs_zmodem", "BM_ZmodemTcp/iterations:1/manual_time",
               "BM_DownloadTcp/iterations:1/manual_time");

}  // namespace
}  // namespace tess
