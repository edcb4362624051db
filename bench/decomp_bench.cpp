// Session start-up's costs: the resource list filtered against a large client inventory (which
// once grew with the product of the two), a 5 MB resource packet written to disk, a 100 KB
// design through DecompDes, and the decoder's speed on a 1 MB expansion.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>

#include "bench/bench_main.h"
#include "common/lz_decomp.h"
#include "common/lz_encode.h"
#include "common/text.h"
#include "node/host_init.h"
#include "node/node_context.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/le.h"

namespace {

using namespace tess;
namespace fs = std::filesystem;

// Sink for the NodeContext in BM_DecompDes, which must be given a manager: it drops every report,
// so no reporting cost enters the figures.
class NoManager final : public ManagerSink {
 public:
  void Send(ReportCode, std::string_view) override {}
};

std::string U16(uint16_t v) {
  std::string s;
  AppendLe16(s, v);
  return s;
}
std::string U32(uint32_t v) {
  std::string s;
  AppendLe32(s, v);
  return s;
}

// A 2000-line list (icons, resources, images) and an inventory of `items` numbers that holds
// every other listed item plus numbers the list does not name.
struct ListCase {
  std::string list;
  std::string inventory;
};
// Deterministic, so every caller gets the same list for the same `lines`. With 2000 lines it
// writes 200 ICO, 200 IMG and 1600 RES lines, and the list does not depend on `items`.
ListCase MakeListCase(int lines, int items) {
  ListCase c;
  std::vector<uint32_t> res;
  for (int i = 0; i < lines; ++i) {
    const auto n = static_cast<uint32_t>(0x10000000u + static_cast<uint32_t>(i) * 7919u);
    if (i % 10 == 0) {
      c.list += "ICO=" + Word2Hex(static_cast<uint16_t>(i + 1)) + "," +
                Word2Hex(static_cast<uint16_t>(i + 1)) + "\r\n";
    } else if (i % 10 == 1) {
      c.list += "IMG=" + Long2Hex(n) + ".BMP\r\n";
    } else {
      c.list += "RES=" + Long2Hex(n) + "\r\n";
    }
    // The even lines give the inventory its first numbers: 1000 of them for 2000 lines, 800 of
    // which stand in RES lines.
    if (i % 2 == 0) res.push_back(n);
  }
  // Pads with numbers from 0x70000000 up. The largest listed number for 2000 lines is 0x10F18C41,
  // so the padding cannot match the list. For 10000 items it adds 9000; if `res` already holds
  // `items` or more it adds none and trims nothing.
  for (int i = 0; static_cast<int>(res.size()) < items; ++i)
    res.push_back(0x70000000u + static_cast<uint32_t>(i));
  // The inventory is a 16-bit zero, then four bytes for each number, then two 32-bit zeros: 2 +
  // 40000 + 8 = 40010 bytes for 10000 items.
  c.inventory = U16(0) + "";
  for (uint32_t r : res) c.inventory += U32(r);
  c.inventory += U32(0) + U32(0);
  return c;
}

// The one pass against a hash set.
void BM_ParseList(benchmark::State& state) {
  const ListCase c = MakeListCase(2000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // ReadInventory stays inside the timed loop, so turning the raw bytes into a set is part of
    // the cost, along with the filtering.
    auto left = FilterResList(c.list, ReadInventory(c.inventory));
    benchmark::DoNotOptimize(left);
  }
  // The rate counts inventory numbers, not list lines.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseList)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The baseline: just reading the list once, line by line.
void BM_ReadList(benchmark::State& state) {
  // The same arguments as in BM_ParseList give the same list text, which the ratio below depends
  // on.
  const ListCase c = MakeListCase(2000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t lines = 0;
    // The comparison adds 0 or 1, so every character is looked at and the line feeds are counted.
    for (char ch : c.list) lines += ch == '\n';
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ReadList)->Arg(10000)->Unit(benchmark::kMicrosecond);
// The names must match the registered ones, with the argument after the slash; changing an Arg
// means changing these strings too.
TL_BENCH_RATIO("init.parselist.over_read", "BM_ParseList/10000", "BM_ReadList/10000");

// A 5 MB packet: 50 resources of 100 KB, written entry by entry to disk.
void BM_BuildPacket(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("tess-bench-packet-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The trailing slash is needed because file names are appended to this string directly.
  const std::string compiled = dir.string() + "/";
  std::vector<std::string> lines;
  // A fixed seed gives the same 50 bodies in each run.
  std::mt19937 rng(1);
  std::string body(100 * 1024, '\0');
  for (int i = 0; i < 50; ++i) {
    for (char& ch : body) ch = static_cast<char>(rng());
    // The same hex name goes into the file name and the RES line, which is how a line finds its
    // file: the first is 20000000.RES, listed as RES=20000000.
    const std::string n = Long2Hex(0x20000000u + static_cast<uint32_t>(i));
    FILE* f = std::fopen((compiled + n + ".RES").c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    lines.push_back("RES=" + n);
  }
  platform::NullConsole console;
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  int64_t size = 0;
  for (auto _ : state) {
    // Each pass writes to the same RESOURCE.TMP, so the folder holds one packet however many
    // passes run.
    const PacketResult r = BuildResourcePacket(lines, compiled, compiled + "RESOURCE.TMP", console);
    size = r.size;
  }
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // `size` comes from the last pass and is multiplied by the pass count, which holds because every
  // pass packs the same files.
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["packet_bytes"] = static_cast<double>(size);
  // ru_maxrss is the high-water mark of the whole process, so benchmarks that ran earlier can
  // raise it. It is in kilobytes on Linux.
  state.counters["peak_rss_kb"] = static_cast<double>(after.ru_maxrss);
  fs::remove_all(dir);
}
BENCHMARK(BM_BuildPacket)->Unit(benchmark::kMillisecond);

// A 100 KB design, compiled by the encoder, through the menu index.
void BM_DecompDes(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tess-bench-des-" + std::to_string(::getpid()));
  fs::create_directories(dir / "COMPILED");
  const std::string home = dir.string() + "/";
  std::string design;
  // Whole lines are added until 100 KB is reached, so the text may run slightly over. For i = 100
  // the line is BOX 3,60,40,20 TEXT=(Item 100).
  for (int i = 0; design.size() < 100 * 1024; ++i) {
    design += "BOX " + std::to_string(i % 97) + "," + std::to_string(i * 7 % 640) +
              ",40,20 TEXT=(Item " + std::to_string(i) + ")\r\n";
  }
  // Encoding happens once, before the timed loop.
  const std::string packed = LZ_Encode(design);
  {
    FILE* f = std::fopen((home + "COMPILED/0BADF00D.RES").c_str(), "wb");
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
    // Maps the menu name BIG to 0BADF00D, the base name of the packed file just written; the two
    // must agree.
    f = std::fopen((home + "COMPILED/MENUIDX.RES").c_str(), "wb");
    std::fputs("BIG=0BADF00D\r\n", f);
    std::fclose(f);
    f = std::fopen((home + "VL_DIRS.INI").c_str(), "wb");
    std::fputs(("COMPILEDDIR=" + home + "COMPILED/\r\n").c_str(), f);
    std::fclose(f);
  }
  // The clock, console and manager are declared before the node built on them, so they are
  // destroyed after it.
  platform::SystemClock clock;
  platform::NullConsole console;
  NoManager manager;
  NodeContext node(clock, console, manager);
  node.config.SetHome(home);
  node.config.Load_VL_INI();
  for (auto _ : state) {
    RamFileObj* des = DecompDes(node.cells.ram, console, home + "COMPILED/", "BIG");
    benchmark::DoNotOptimize(des);
    // Closed in every pass so that open RAM files do not pile up in the table; the close is
    // therefore timed as well.
    node.cells.ram.RamCloseFile(des);
  }
  // Throughput is counted in expanded bytes, not in the smaller or larger packed size.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(design.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_DecompDes)->Unit(benchmark::kMicrosecond);

// The decoder alone on a 1 MB expansion, against copying the same megabyte.
std::string MegabyteOfDesign() {
  std::string s;
  for (int i = 0; s.size() < (1 << 20); ++i) {
    s += "TEXT " + std::to_string(i % 1000) + ",COLOR=" + std::to_string(i % 16) + "\r\n";
  }
  // The loop stops at the first line that reaches the size, so the tail is cut, possibly inside a
  // line, to leave exactly 1,048,576 bytes.
  s.resize(1 << 20);
  return s;
}

void BM_Expand1MB(benchmark::State& state) {
  const std::string packed = LZ_Encode(MegabyteOfDesign());
  std::string out;
  for (auto _ : state) {
    // `out` lives outside the loop, as it does in BM_Copy1MB, so both sides write to a string
    // carried over from the pass before.
    LZ_DecodeBytes(packed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_Expand1MB)->Unit(benchmark::kMillisecond);

void BM_Copy1MB(benchmark::State& state) {
  const std::string plain = MegabyteOfDesign();
  std::string out;
  for (auto _ : state) {
    // After the first pass the string already has the capacity, so this is a plain copy without
    // allocation.
    out.assign(plain);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_Copy1MB)->Unit(benchmark::kMillisecond);
TL_BENCH_RATIO("decomp.1mb.over_copy", "BM_Expand1MB", "BM_Copy1MB");

}  // namespace
