// Downloads through the real sender (HOST_SEND, paced by LinkPort::MayQueuePiece) and the serial
// link to a client that reads the blocks as the client program does, against lrzsz's sz -> rz
// (ZMODEM) for the same file over the same kind of line, in the same run:
//   - 1 MiB over the in-memory line paced at 28800 and 115200 bps (2048-byte pieces, as the
//     answering cell sets them at those speeds), on virtual time, the host driven as the node
//     drives it (bench/line_drive.h); ZMODEM through a relay paced at the same speed in real
//     time. Beside it, the ceiling of 2048-byte pieces: each rides behind a NEWBLOCK command of
//     its own, so no more than piece / (piece + two block headers + the command) of the line
//     can carry data;
//   - 1 MiB and 16 MiB over the TCP line with its modem emulator (16,000-byte pieces, as on
//     that line), in real time: the host in the node's own event loop (node/event_loop.h: the
//     165 ms heartbeat and the line-driven passes between beats), the client on a thread of its
//     own waiting on its socket as the client program does; ZMODEM over a loopback TCP
//     connection.
// Times run from the first piece queued to the last byte received. Figures: each side's payload
// rate (as a ratio of the line's capacity, bps/10, for the paced lines; MB/s for TCP), and ours
// over ZMODEM's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_main.h"
#include "bench/line_drive.h"
#include "bench/lrzsz_relay.h"
#include "cellrt/call_services.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/line_builder.h"
#include "link/answer_cell.h"
#include "link/serial_link.h"
#include "node/event_loop.h"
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
constexpr std::size_t kLarge = 16 * 1024 * 1024;
constexpr int32_t kModemPiece = 2048;  // the answering cell's piece above 16800 bps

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
  explicit Scratch(std::size_t size = kTotal) {
    root = fs::temp_directory_path() / ("tl_xbench_" + std::to_string(getpid()));
    fs::create_directories(root / "out");
    fs::create_directories(root / "in");
    const std::string data = Payload(size);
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
void StartSender(CellContext& host_ctx, PSyncObj& host, const Scratch& s, int32_t piece,
                 std::size_t size) {
  host_ctx.link = &host;
  host.SetFileBlock(piece);
  WriteTransferDesc(
      host_ctx.ram, "PKTDESC",
      {"BULK.BIN", (s.root / "out").string(), "File Name :", "BULK.BIN", std::to_string(size)});
  static CallServices none;  // a modem node's sender: nothing to tell it
  host_ctx.CellDrv.AddCell(std::make_unique<HostSendCell>(host_ctx.CellDrv, "CELL0010", "0", none));
  host_ctx.CellDrv.AddMsg("CELL0010", "CMD=SETRES DATA=PKTDESC");
}

// The most of a line that 2048-byte pieces can fill with data: each piece's block and the
// NEWBLOCK command before it, each with a block header.
double PieceCeiling(int32_t piece) {
  const std::string cmd = LineBuilder()
                              .Word(kKeyCmd, kCmdNewBlock)
                              .Word(kKeyData, "FIL0001")
                              .Word(kKeyPendData, piece)
                              .Str();
  const double wire =
      static_cast<double>(piece) + 2.0 * NewTrans::kHeaderSize + static_cast<double>(cmd.size());
  return static_cast<double>(piece) / wire;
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
  StartSender(host_ctx, host, s, kModemPiece, kTotal);
  Receiver r;
  uint64_t first_ms = 0;
  const auto step = [&] {
    if (first_ms == 0 && host.OutSeq() != 0) first_ms = clock.MonotonicMs();
    r.Take(client, client_ctx);
  };
  const uint64_t limit_ms = kTotal * 10 * 1000 / static_cast<uint64_t>(bps) * 4 + 60000;
  bench::DriveVirtual(
      clock, line, host_ctx, host, client, step, [&] { return r.done; }, limit_ms);
  const bool ok = r.done && r.data == Payload(kTotal);
  host_ctx.CellDrv.NetRefresh();
  host_ctx.link = nullptr;
  return ok ? static_cast<double>(clock.MonotonicMs() - first_ms) / 1000.0 : -1;
}

// Real seconds for a download of `size` over the TCP line (the modem emulator on the host's
// side); negative when incomplete.
double OursOverTcp(std::size_t size) {
  Scratch s(size);
  platform::SystemClock clock;
  platform::NullConsole console;
  platform::NullConsole client_console;
  auto listener = std::make_shared<platform::TcpListener>("127.0.0.1", 0);
  if (!listener->listen()) return -1;
  platform::TcpComPort host_port(listener, clock);
  platform::TcpClientComPort client_port("127.0.0.1", listener->port());
  // The links open their ports as they are made; the call is answered after that.
  CellContext host_ctx(clock, console);
  CellContext client_ctx(clock, client_console);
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
  const auto limit = std::chrono::seconds(300);
  using Time = std::chrono::steady_clock::time_point;
  std::atomic<bool> received{false};
  std::atomic<bool> stop{false};
  Time start{};
  Time end{};
  Receiver r;
  // The client program: its link runs when its socket has input or the link has more at once
  // (NewTrans::Waits), or every 5 ms.
  std::thread caller([&] {
    while (!stop.load()) {
      const PSyncObj::LineWait w = client.Waits();
      pollfd p{client_port.childFd(), POLLIN, 0};
      ::poll(&p, 1, w.within_ms >= 0 ? std::min(w.within_ms, 5) : 5);
      client.Run();
      r.Take(client, client_ctx);
      if (r.done) {
        end = std::chrono::steady_clock::now();
        received.store(true);
        return;
      }
    }
  });
  StartSender(host_ctx, host, s, AnswerCell::kTcpFileBlock, size);
  LinePasses passes = bench::HostPasses(host_ctx, host);
  EventLoop loop(clock);
  loop.SetTimer(bench::kHeartbeatMs, [&] { passes.Beat(); });
  loop.WatchLine(
      [&] {
        const PSyncObj::LineWait w = passes.Waits();
        return EventLoop::LineWait{w.fd, w.within_ms};
      },
      [&] { passes.Between(clock); });
  const auto begun = std::chrono::steady_clock::now();
  bool started = false;
  loop.Run([&] {
    if (!started && host.OutSeq() != 0) {
      started = true;
      start = std::chrono::steady_clock::now();
    }
    return received.load() || std::chrono::steady_clock::now() - begun > limit;
  });
  stop.store(true);
  caller.join();
  const bool ok = r.done && r.data == Payload(size);
  host_ctx.CellDrv.NetRefresh();
  host_ctx.link = nullptr;
  return ok && started ? std::chrono::duration<double>(end - start).count() : -1;
}

// --- lrzsz

bool Finished(pid_t rz, const Scratch& s, std::size_t size) {
  int status = 0;
  waitpid(rz, &status, 0);
  std::error_code ec;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         fs::file_size(s.root / "in" / "BULK.BIN", ec) == size;
}

// Seconds for sz -> rz of the payload through a relay paced at bps in real time; negative when
// lrzsz is missing or the transfer failed.
double ZmodemPaced(long bps) {
  Scratch s;
  return bench::ZmodemRelay(s.root / "out", s.root / "in", bps, 900, kTotal);
}

// Seconds for sz -> rz of `size` over one loopback TCP connection, unpaced.
double ZmodemTcp(std::size_t size) {
  Scratch s(size);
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
  const bool ok = Finished(rz, s, size);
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
  Print("transfer.memory." + std::to_string(bps) + ".piece_ceiling", PieceCeiling(kModemPiece),
        "ratio");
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

// Side by side over the TCP line, 1 MiB and 16 MiB each way; transfer.tcp.vs_zmodem is the
// smaller of the two sizes' ratios.
void BM_Tcp(benchmark::State& state) {
  double worst = -1;
  for (auto _ : state) {
    for (const std::size_t size : {kTotal, kLarge}) {
      const double ours = OursOverTcp(size);
      const double z = ZmodemTcp(size);
      const std::string base = "transfer.tcp." + std::to_string(size >> 20) + "m";
      const double mb = static_cast<double>(size) / 1e6;
      Print(base + ".ours", ours > 0 ? mb / ours : -1, "MB/s");
      Print(base + ".zmodem", z > 0 ? mb / z : -1, "MB/s");
      const double ratio = ours > 0 && z > 0 ? z / ours : -1;
      Print(base + ".vs_zmodem", ratio, "ratio");
      worst = worst < 0 ? ratio : std::min(worst, ratio);
      state.counters[base] = ratio;
    }
  }
  Print("transfer.tcp.vs_zmodem", worst, "ratio");
}
BENCHMARK(BM_Tcp)->Iterations(1)->Unit(benchmark::kSecond);

// ZMODEM's time over ours: above 1, the download is faster than sz -> rz on that line.
TL_BENCH_RATIO("transfer.memory.28800.vs_zmodem", "BM_ZmodemMemory/28800/iterations:1/manual_time",
               "BM_DownloadMemory/28800/iterations:1/manual_time");
TL_BENCH_RATIO("transfer.memory.115200.vs_zmodem",
               "BM_ZmodemMemory/115200/iterations:1/manual_time",
               "BM_DownloadMemory/115200/iterations:1/manual_time");

}  // namespace
}  // namespace tess
