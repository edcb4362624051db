// The display's services against plain code doing the least of the same work, in the same run
// (part of bench_display, whose main in display_bench.cpp prints the figures):
//   display.bmp.load.4096.vs_read    BMPMan::LoadBitmapFile of a 4096 by 4096 24-bit file / one
//                                    read of the same file into memory
//   display.menu.32000.vs_split      MenuFromRam of a 32000-byte menu text (its RAM file filled
//                                    each time) / splitting the same text into lines
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ramfile.h"
#include "common/text.h"
#include "display/bitmap.h"
#include "display/menu_text.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;
using namespace tess;

// Freed blocks stay in the heap, so neither side measures the kernel's page faults alone.
const int kSteadyHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return 0;
}();

// ---- bitmaps: a 4096 by 4096 working picture at 24 bits (48 MiB)

const std::string& BmpPath() {
  static const std::string path = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("tl_display_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    wl::Canvas c(4096, 4096);
    for (int y = 0; y < 4096; ++y)
      for (int x = 0; x < 4096; ++x)
        c.pixels()[static_cast<std::size_t>(y) * 4096 + static_cast<std::size_t>(x)] =
            wl::ToPixel(static_cast<uint32_t>(x * 7 + y * 13));
    const std::string p = (dir / "BIG.BMP").string();
    const std::string bytes = display::EncodeBmp(c, 24, {});
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    ::close(fd);
    std::atexit([] { fs::remove_all(fs::path(BmpPath()).parent_path()); });
    return p;
  }();
  return path;
}

void BM_BmpLoad(benchmark::State& state) {
  const std::string& path = BmpPath();
  display::BMPMan b;
  for (auto _ : state) {
    if (!b.LoadBitmapFile(path)) state.SkipWithError("the picture did not load");
    benchmark::DoNotOptimize(b.BitmapHandle->pixels());
  }
}
BENCHMARK(BM_BmpLoad)->Unit(benchmark::kMillisecond);

void BM_BmpRead(benchmark::State& state) {
  const std::string& path = BmpPath();
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  for (auto _ : state) {
    std::vector<uint8_t> bytes(size);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (::read(fd, bytes.data(), size) != static_cast<ssize_t>(size)) state.SkipWithError("short");
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond);

// ---- menus: a 32000-byte menu text of pop-ups, items, separators, grey items and comments

std::string MenuText() {
  std::string s;
  for (int p = 0; s.size() < 32000; ++p) {
    s += "; pop-up " + std::to_string(p) + "\r\n";
    s += "POPUP \"&Menu " + std::to_string(p) + "\"" + (p % 10 == 9 ? " HELP" : "") + "\r\n";
    for (int i = 0; i < 12 && s.size() < 31900; ++i) {
      if (i % 5 == 4) {
        s += "MENUITEM SEPARATOR\r\n";
      } else {
        s += "MENUITEM \"Item " + std::to_string(i) + "\\tCtrl+" + std::to_string(i) + "\", " +
             std::to_string(100 + p * 20 + i) + (i % 7 == 6 ? ", GRAYED" : "") + "\r\n";
      }
    }
    s += "END\r\n";
  }
  s.resize(32000);
  return s;
}

void BM_MenuFromRam(benchmark::State& state) {
  const std::string text = MenuText();
  platform::NullConsole console;
  RamFileTable ram(console);
  std::size_t popups = 0;
  for (auto _ : state) {
    wl::MenuTree tree;
    RamFileObj* f = ram.RamOpenFile("DESMENU.DAT", display::kMenuTextMax, 1, display::kMenuTextMax);
    f->RF_Write(text);
    display::MenuFromRam(tree, ram, "DESMENU.DAT");
    benchmark::DoNotOptimize(tree.items.data());
    popups = tree.items.size();
  }
  state.counters["popups"] = static_cast<double>(popups);
}
BENCHMARK(BM_MenuFromRam)->Unit(benchmark::kMicrosecond);

void BM_MenuSplit(benchmark::State& state) {
  const std::string text = MenuText();
  for (auto _ : state) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_MenuSplit)->Unit(benchmark::kMicrosecond);

}  // namespace
