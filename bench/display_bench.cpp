// The shown design against the work it stands on, measured in the same run:
//   display.paint.N.vs_decode        a full DisplayTQZ of a design of N graphics records on a
//                                    640 by 480 canvas / reading the same design alone
//                                    (N = 100 and 1,000)
//   display.paint.1000.clip.vs_full  repainting a 32 by 32 dirty rectangle / the full repaint
//   display.paint.N.ms
// and the figures of display_files_bench.cpp (the bitmap loader, the menu text).
// It runs offscreen with the tests' fonts, so it needs no display.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "display/design_file.h"
#include "display/engine.h"
#include "display/show.h"
#include "platform/wl_qt/qt_font_engine.h"

namespace {

using namespace tess;
namespace fs = std::filesystem;

const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tl-bench-display-" + std::to_string(::getpid()));
    fs::create_directories(d);
    FILE* f = std::fopen((d / "PAL.DAT").c_str(), "w");
    for (int i = 0; i < 256; ++i) std::fprintf(f, "%d,%d,%d\r\n", i, 255 - i, i / 2);
    std::fclose(f);
    return d;
  }();
  return dir;
}

// ---- display.paint --------------------------------------------------------------------------

// A design of n graphics records spread over a 640 by 480 frame: lines, boxes, filled boxes,
// the three frames and, one in ten, a text region.
std::string PaintDesign(int n) {
  std::mt19937 rng(7);
  std::vector<display::Element> els;
  display::Frame f;
  f.x1 = 0;
  f.y1 = 0;
  f.x2 = 648;
  f.y2 = 510;
  els.push_back(f);
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<int>(rng() % 600), y = static_cast<int>(rng() % 440);
    const int w = 4 + static_cast<int>(rng() % 40), h = 4 + static_cast<int>(rng() % 40);
    auto shape = [&](auto e) {
      e.x1 = x;
      e.y1 = y;
      e.x2 = x + w;
      e.y2 = y + h;
      e.fc = static_cast<int>(rng() % 16);
      e.bc = static_cast<int>(rng() % 16);
      els.push_back(e);
    };
    switch (i % 10) {
      case 0: {
        display::TextRegion t;
        t.text = "Item " + std::to_string(i);
        shape(t);
        break;
      }
      case 1:
      case 2:
        shape(display::Line{});
        break;
      case 3:
      case 4:
        shape(display::OutlineBox{});
        break;
      case 5:
      case 6:
        shape(display::FilledBox{});
        break;
      case 7:
        shape(display::BevelFrame{});
        break;
      case 8:
        shape(display::IndentedFrame{});
        break;
      default:
        shape(display::ExtrudedFrame{});
        break;
    }
  }
  return display::EncodeDesign(els);
}

struct PaintRig {
  wl::System system;
  wl::QtFontEngine fonts;
  wl::NoDialogs dialogs;
  display::DrawEngine engine{system, fonts, dialogs};
  wl::Canvas canvas{640, 480};
  display::ShowObj show{engine};
  explicit PaintRig(int n) {
    engine.Sysdir = engine.LibDir = engine.PalDir = Dir().string();
    engine.UnitStart();
    std::string error;
    engine.T_EngineInit(&error);
    engine.SetDC(&canvas);
    show.Init(PaintDesign(n), "BENCH", Dir().string(), nullptr);
    show.CreateControls();
  }
};

void BM_DisplayPaint(benchmark::State& state) {
  PaintRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rig.show.DisplayTQZ();
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_DisplayPaint)->Arg(100)->Arg(1000);

void BM_DisplayDecode(benchmark::State& state) {
  const std::string design = PaintDesign(static_cast<int>(state.range(0)));
  display::ReadOptions ro;
  ro.mode = display::ReadMode::kDisplay;
  ro.pass = display::DisplayPass::kGraphics;
  for (auto _ : state) {
    auto read = display::ReadDesign(design, ro);
    benchmark::DoNotOptimize(read.elements.data());
  }
}
BENCHMARK(BM_DisplayDecode)->Arg(100)->Arg(1000);

void BM_DisplayPaintClip(benchmark::State& state) {
  PaintRig rig(1000);
  rig.canvas.SetClip({300, 200, 332, 232});
  for (auto _ : state) {
    rig.show.DisplayTQZ();
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_DisplayPaintClip);

TL_BENCH_RATIO("display.paint.100.vs_decode", "BM_DisplayPaint/100", "BM_DisplayDecode/100");
TL_BENCH_RATIO("display.paint.1000.vs_decode", "BM_DisplayPaint/1000", "BM_DisplayDecode/1000");
TL_BENCH_RATIO("display.paint.1000.clip.vs_full", "BM_DisplayPaintClip", "BM_DisplayPaint/1000");
// The services beside it (display_files_bench.cpp).
TL_BENCH_RATIO("display.bmp.load.4096.vs_read", "BM_BmpLoad", "BM_BmpRead");
TL_BENCH_RATIO("display.menu.32000.vs_split", "BM_MenuFromRam", "BM_MenuSplit");
TL_BENCH_MILLIS("display.paint.100.ms", "BM_DisplayPaint/100", 0);
TL_BENCH_MILLIS("display.paint.1000.ms", "BM_DisplayPaint/1000", 0);
// The fixtures' folder goes once the figures are out.
TL_BENCH_SETUP([](int&, char**) {
  return tess::bench::Teardown([] {
    std::error_code ec;
    fs::remove_all(Dir(), ec);
  });
});

}  // namespace
