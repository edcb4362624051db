// Extension libraries: what the host adds around the sample extension, against the bare work.
//   - a load through the cell (name checks, the private copy, dlopen, dlsym, the callbacks,
//     DLL_INIT, the first RUN, and the end: DLL_CLOSE, dlclose, the copy deleted) against
//     copying the file and a plain dlopen / dlsym / dlclose of it;
//   - a pass of the cell net with 1, 8 and 16 loaded extensions against a loop of as many calls
//     through their RUN pointers (the pass with 16 also as a share of the 165 ms heartbeat);
//   - a client command through a route (the master's poll, AddMsg, the route procedure,
//     DLL_SetHostCommand, SendCMD) against SendCMD alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/session_start.h"
#include "bench/bench_main.h"
#include "cellrt/context.h"
#include "cellrt/master_cell.h"
#include "common/config.h"
#include "transfers/extension_cell.h"
#include "transfers/vl_extension.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// A home with the sample in its launch directory and an empty settings file.
struct Home {
  Home() {
    char tmpl[] = "/tmp/tess-bench-ext-XXXXXX";
    dir = std::string(::mkdtemp(tmpl)) + "/";
    fs::create_directories(dir + "LAUNCH");
    fs::create_directories(dir + "TEMP");
    fs::copy_file(SAMPLE_SO, dir + "LAUNCH/SAMPLE.so");
    std::FILE* f = std::fopen((dir + "LAUNCH/S.INI").c_str(), "w");
    if (f) std::fclose(f);
  }
  ~Home() { fs::remove_all(dir); }
  std::string dir;
};

Home& TheHome() {
  static Home home;
  return home;
}

class Services final : public SessionServices {
 public:
  explicit Services(CellContext& cells) : cells_(cells), config_(cells.ram, cells.console) {}
  CellContext& Cells() override { return cells_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller_; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  bool UserOn() const override { return true; }
  uint16_t NodeNum() const override { return 1; }
  std::string Dir(std::string_view key) const override {
    if (key == "VLLAUNCHDIR") return TheHome().dir + "LAUNCH/";
    if (key == "TEMPDIR") return TheHome().dir + "TEMP/";
    return {};
  }
  uint32_t Random(uint32_t n) override { return n ? next_++ % n : 0; }

 private:
  CellContext& cells_;
  VlConfig config_;
  CallerState caller_;
  uint32_t next_ = 0;
};

// The link as far as extensions use it: commands counted, one client command waiting for a
// route when asked.
class CountingLink final : public LinkPort {
 public:
  void AddKill(std::string_view) override {}
  std::string FindCommand(std::string_view dest) override {
    if (!waiting.empty() && dest == route) {
      std::string line;
      line.swap(waiting);
      return line;
    }
    return {};
  }
  bool StackSet(int, std::string_view, std::string_view) override { return true; }
  bool StackSetFile(int, const RamFileObj*, std::string_view) override { return true; }
  std::string SendCMD(std::string_view dest, std::string_view line) override {
    sent += dest.size() + line.size();
    return {};
  }
  int32_t FileBlock() const override { return 16000; }
  void SetFileBlock(int32_t) override {}
  int StackPtr() const override { return 0; }

  std::string route = "SAMPLE1";
  std::string waiting;
  std::size_t sent = 0;
};

struct Net {
  Net() {
    ctx.link = &link;
    ctx.node = &services;
  }
  ~Net() {
    ctx.CellDrv.NetRefresh();
    ctx.CellDrv.SetMaster(nullptr);
    ctx.link = nullptr;
    ctx.node = nullptr;
  }
  void Load(int i, const std::string& settings = "S") {
    const std::string h = "CELL" + std::to_string(1000 + i);
    ctx.CellDrv.AddCell(std::make_unique<LinkUpObj>(ctx.CellDrv, h, "@MASTER", services));
    ctx.CellDrv.AddMsg(h, "CMD=SETRES DATA=SAMPLE EXTRA=" + settings);
    ctx.CellDrv.RunNet();
  }
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx{clock, console};
  CountingLink link;
  Services services{ctx};
};

void BM_LoadThroughTheCell(benchmark::State& state) {
  Net net;
  int i = 0;
  for (auto _ : state) {
    net.Load(i);
    net.ctx.CellDrv.DisposeCell("CELL" + std::to_string(1000 + i));
    i = (i + 1) % 1000;
  }
}
BENCHMARK(BM_LoadThroughTheCell);

// Baseline: the copy and a plain dlopen / dlsym of the four exports / dlclose.
void BM_PlainCopyAndDlopen(benchmark::State& state) {
  const std::string from = TheHome().dir + "LAUNCH/SAMPLE.so";
  const std::string to = TheHome().dir + "TEMP/PLAIN.so";
  std::vector<char> buf(65536);
  for (auto _ : state) {
    const int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int dst = ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0700);
    for (ssize_t n; (n = ::read(src, buf.data(), buf.size())) > 0;) {
      if (::write(dst, buf.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::close(src);
    ::close(dst);
    void* h = ::dlopen(to.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (const char* name : {"DLL_INIT", "DLL_CLOSE", "RUN", "DLL_SETCALLBACKS"}) {
      benchmark::DoNotOptimize(::dlsym(h, name));
    }
    ::dlclose(h);
    ::unlink(to.c_str());
  }
}
BENCHMARK(BM_PlainCopyAndDlopen);

void BM_PassWithExtensions(benchmark::State& state) {
  Net net;
  const auto n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) net.Load(i);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) net.ctx.CellDrv.RunNet();
  const double ns = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
  // The pass's share of one 165 ms heartbeat, in per cent.
  state.counters["heartbeat_percent"] =
      ns / static_cast<double>(state.iterations()) / 165e6 * 100.0;
}
BENCHMARK(BM_PassWithExtensions)->Arg(1)->Arg(8)->Arg(16);

// Baseline: as many calls through the RUN pointers of as many private copies.
void BM_PlainRunCalls(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<void*> libs;
  std::vector<RUN_Fn> runs;
  for (int i = 0; i < n; ++i) {
    const std::string copy = TheHome().dir + "TEMP/RUN" + std::to_string(i) + ".so";
    fs::copy_file(TheHome().dir + "LAUNCH/SAMPLE.so", copy, fs::copy_options::overwrite_existing);
    libs.push_back(::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL));
    runs.push_back(reinterpret_cast<RUN_Fn>(::dlsym(libs.back(), "RUN")));
  }
  for (RUN_Fn run : runs) run();  // the first RUN reads the settings; it is not measured
  for (auto _ : state) {
    for (RUN_Fn run : runs) benchmark::DoNotOptimize(run());
  }
  for (void* h : libs) ::dlclose(h);
}
BENCHMARK(BM_PlainRunCalls)->Arg(1)->Arg(8)->Arg(16);

void BM_CommandThroughARoute(benchmark::State& state) {
  Net net;
  {
    std::FILE* f = std::fopen((TheHome().dir + "LAUNCH/R.INI").c_str(), "w");
    std::fputs("ROUTE SAMPLE1\n", f);
    std::fclose(f);
  }
  net.Load(0, "R");
  net.ctx.CellDrv.SetMaster(std::make_unique<MasterCell>(net.ctx.CellDrv));
  for (auto _ : state) {
    net.link.waiting = "CMD=COUNT";
    net.ctx.CellDrv.RunMaster();
  }
  if (net.link.waiting.empty() && net.link.sent == 0) state.SkipWithError("nothing reached it");
}
BENCHMARK(BM_CommandThroughARoute);

// Baseline: the answer's SendCMD alone.
void BM_PlainSendCmd(benchmark::State& state) {
  CountingLink link;
  for (auto _ : state) {
    const std::string line = "CMD=EXTLOG TEXT=(RUNS " + std::to_string(link.sent) + ")";
    link.SendCMD("EXTLOG", line);
  }
}
BENCHMARK(BM_PlainSendCmd);

TL_BENCH_RATIO("extensions.load", "BM_LoadThroughTheCell", "BM_PlainCopyAndDlopen");
TL_BENCH_RATIO("extensions.pass1", "BM_PassWithExtensions/1", "BM_PlainRunCalls/1");
TL_BENCH_RATIO("extensions.pass8", "BM_PassWithExtensions/8", "BM_PlainRunCalls/8");
TL_BENCH_RATIO("extensions.pass16", "BM_PassWithExtensions/16", "BM_PlainRunCalls/16");
TL_BENCH_RATIO("extensions.route", "BM_CommandThroughARoute", "BM_PlainSendCmd");

}  // namespace
}  // namespace tess
