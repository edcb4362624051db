// The script language against plain loops measured in the same run.
//
//   BM_OutputScript/N    ParseList over an N-byte script of OUTPUT lines with five "[NAME]"
//                        tokens each, over a variable list with all 500 slots taken (the output
//                        file made, every line substituted and written);
//   BM_PlainOutput/N     a plain loop doing the same substitutions on the same lines with the
//                        same VarStore look-ups, into a string;
//   BM_CapLoop           a GOTO loop of "#" arithmetic and an IF run to the 20,000-statement cap;
//   BM_PlainSteps        a plain loop of 20,000 steps: the value looked up and parsed, computed,
//                        written with two decimals and stored, as the arithmetic statement does;
//   BM_OrderList         the demo's ORDERLST.SCR over a full queue of 129 products.
//
//   Figures: scripts.output16000.vs_plain, scripts.cap.vs_plain (ratios); scripts.output1000,
//   scripts.output16000, scripts.cap, scripts.orderlist in ms and as a share of the 165 ms
//   heartbeat; scripts.output.growth (16000 bytes over 1000: linear is about 16).
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "cmdline/cmdline.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "scripts/parse_list.h"

namespace {

using namespace tess;

constexpr double kHeartbeatMs = 165;

class NoPrint final : public scripts::PrintSink {
 public:
  bool PrintLines(const std::vector<std::string>&) override { return true; }
};

// Everything a run needs, made once.
struct Bed {
  Bed() {
    for (int i = 0; i < VarStore::kSlots; ++i) {
      vars.SetVarList(i, "VAR" + std::to_string(i), "value " + std::to_string(i));
    }
  }
  scripts::ScriptEnv Env() { return {ctx, vars, queue, printer, "/nonexistent/", {}, "BENCH.SCR"}; }
  // Runs the script once; the output file is closed again.
  bool Run() {
    std::string out;
    const bool added = scripts::ParseList(Env(), "PARSE.TMP", "", out);
    ctx.ram.RamCloseFile(out);
    return added;
  }
  void Load(const std::string& text) {
    ctx.ram.RamCloseFile("PARSE.TMP");
    ctx.ram.RamOpenFile("PARSE.TMP", 2048, 1, 16000)->RF_Write(text);
  }

  platform::NullConsole console;
  platform::SystemClock clock;
  CellContext ctx{clock, console};
  VarStore vars;
  scripts::ProdQueue queue{console};
  NoPrint printer;
};

// "OUTPUT" lines with five tokens each, up to `bytes`.
std::vector<std::string> OutputLines(std::size_t bytes) {
  std::vector<std::string> lines;
  std::size_t size = 6;  // "[SCR\r\n"
  for (int i = 0;; ++i) {
    std::string line = "OUTPUT";
    for (int t = 0; t < 5; ++t) line += " [VAR" + std::to_string((i * 5 + t * 97) % 500) + "]";
    if (size + line.size() + 2 > bytes) break;
    size += line.size() + 2;
    lines.push_back(line);
  }
  return lines;
}

std::string ScriptOf(const std::vector<std::string>& lines) {
  std::string s = "[SCR\r\n";
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

void BM_OutputScript(benchmark::State& state) {
  Bed bed;
  bed.Load(ScriptOf(OutputLines(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(bed.Run());
}
BENCHMARK(BM_OutputScript)->Arg(1000)->Arg(16000);

void BM_PlainOutput(benchmark::State& state) {
  Bed bed;
  const std::vector<std::string> lines = OutputLines(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    for (const std::string& l : lines) {
      std::string line = l.substr(6);
      std::size_t from = 0;
      while (true) {
        const std::size_t a = line.find('[', from);
        if (a == std::string::npos) break;
        const std::size_t b = line.find(']', a + 1);
        if (b == std::string::npos) break;
        const std::string value = bed.vars.GetVarList(line.substr(a + 1, b - a - 1));
        line.replace(a, b - a + 1, value);
        from = a + value.size();
      }
      out += line;
      out += "\r\n";
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainOutput)->Arg(1000)->Arg(16000);

void BM_CapLoop(benchmark::State& state) {
  Bed bed;
  bed.Load("[SCR\r\n:LOOP\r\n# VAR7 = VAR8 + 1\r\nIF VAR7 > 0\r\nENDIF\r\nGOTO LOOP\r\n");
  bed.vars.SetVarList(8, "VAR8", "1");
  for (auto _ : state) benchmark::DoNotOptimize(bed.Run());
}
BENCHMARK(BM_CapLoop);

void BM_PlainSteps(benchmark::State& state) {
  Bed bed;
  bed.vars.SetVarList(8, "VAR8", "1");
  for (auto _ : state) {
    for (int i = 0; i < scripts::kMaxStatements; ++i) {
      const std::string a = bed.vars.GetVarList("VAR8");
      double v = 0;
      std::from_chars(a.data(), a.data() + a.size(), v);
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, v + 1, std::chars_format::fixed, 2);
      bed.vars.SetVarByName("VAR7", std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
  }
}
BENCHMARK(BM_PlainSteps);

void BM_OrderList(benchmark::State& state) {
  Bed bed;
  std::ifstream in(std::string(TL_DEMO_DIR) + "/scripts/ORDERLST.SCR", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  bed.Load(text.str());
  bed.vars.SetVarList(262, "O_TOTAL", "");
  for (std::size_t i = 0; i < scripts::ProdQueue::kEntries; ++i) {
    bed.queue.AppendProdQueue("Product number " + std::to_string(i), static_cast<int64_t>(i), 4.95);
  }
  for (auto _ : state) benchmark::DoNotOptimize(bed.Run());
}
BENCHMARK(BM_OrderList);

TL_BENCH_RATIO("scripts.output16000.vs_plain", "BM_OutputScript/16000", "BM_PlainOutput/16000");
TL_BENCH_RATIO("scripts.output1000.vs_plain", "BM_OutputScript/1000", "BM_PlainOutput/1000");
TL_BENCH_RATIO("scripts.output.growth", "BM_OutputScript/16000", "BM_OutputScript/1000");
TL_BENCH_RATIO("scripts.cap.vs_plain", "BM_CapLoop", "BM_PlainSteps");
TL_BENCH_MILLIS("scripts.output1000", "BM_OutputScript/1000", kHeartbeatMs);
TL_BENCH_MILLIS("scripts.output16000", "BM_OutputScript/16000", kHeartbeatMs);
TL_BENCH_MILLIS("scripts.cap", "BM_CapLoop", kHeartbeatMs);
TL_BENCH_MILLIS("scripts.orderlist", "BM_OrderList", kHeartbeatMs);

}  // namespace
