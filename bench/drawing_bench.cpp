// The drawing engine and the design codec against plain code doing the same work, measured in
// the same run:
//   drawing.fbox.full.vs_fill        T_FBox over a 640 by 480 canvas / std::fill of its pixels
//   drawing.line.vs_loop             10,000 random T_Line / a plain Bresenham loop, same pixels
//   drawing.text.vs_qpainter         1,000 T_Write / QPainter::drawText of the same strings
//   drawing.icon.miss.N.vs_scan      T_GetIcon of the last of N icons, cold cache / one pread of
//                                    the whole index and a compare loop (N = 1,000 and 30,000)
//   drawing.icon.hit.vs_map          a cached T_Icon / an unordered_map look-up and a 32 by 32
//                                    masked copy
//   designs.load.1000.vs_bytes       reading 1,000 elements / a loop over the same bytes that
//                                    finds each record and decodes its numbers
//   designs.save.1000.vs_write       Save / writing the same bytes to a temporary file, syncing
//                                    and renaming it
//   designs.load.1000.ms, designs.save.1000.ms
// It runs offscreen with the tests' fonts, so it needs no display.
#include <fcntl.h>
#include <unistd.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.h"
#include "display/design_file.h"
#include "display/engine.h"
#include "platform/wl_qt/qt_font_engine.h"
#include "platform/wl_qt/qt_text.h"

namespace {

using namespace tess;
namespace fs = std::filesystem;

// The folder shared by all the fixtures here. The static is initialised on the first call, so the
// folder and its palette file exist before any caller gets the path.
const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tl-bench-drawing-" + std::to_string(::getpid()));
    fs::create_directories(d);
    FILE* f = std::fopen((d / "PAL.DAT").c_str(), "w");
    // One line for each of 256 entries, with values kept within 0 to 255: entry 10 becomes
    // 10,245,5.
    for (int i = 0; i < 256; ++i) std::fprintf(f, "%d,%d,%d\r\n", i, 255 - i, i / 2);
    std::fclose(f);
    return d;
  }();
  return dir;
}

// An engine on a 640 by 480 canvas, with the library NAME of `icons` icons in its directory.
struct Rig {
  wl::System system;
  wl::QtFontEngine fonts;
  wl::NoDialogs dialogs;
  // Members are initialised in declaration order, so the three services handed to the engine have
  // to stand above it.
  display::DrawEngine engine{system, fonts, dialogs};
  wl::Canvas canvas{640, 480};
  // Writes the icon library first, if one is asked for, then starts the engine on the folder. With
  // `icons` at 0 no library is written. Every Rig with icons uses the same name ICONSYS in the
  // shared folder, so what a benchmark finds there depends on its own Rig having been built first.
  explicit Rig(int icons = 0) {
    if (icons > 0) {
      std::vector<display::IconSource> list(static_cast<size_t>(icons));
      for (int i = 0; i < icons; ++i) {
        auto& s = list[static_cast<size_t>(i)];
        // Ids run upward without gaps from 0x10000000, so a benchmark can work out the last one
        // from the count alone.
        s.id = 0x10000000u + static_cast<uint32_t>(i);
        // Every seventh pixel is transparent, so drawing has to honour the mask; the others take
        // values below 200. Pixel 7 is transparent, pixel 205 gets 5.
        for (size_t p = 0; p < s.data4.size(); ++p)
          s.data4[p] = (p % 7 == 0) ? display::kTransparent : static_cast<uint8_t>(p % 200);
        s.data8 = s.data4;
      }
      std::string error;
      display::WriteIconLibrary(Dir().string(), "ICONSYS", list, &error);
    }
    // One folder serves all three roles, since Dir() holds the palette and the constructor put the
    // library there.
    engine.Sysdir = engine.LibDir = engine.PalDir = Dir().string();
    // The calls go in this order: unit start, engine start, then the canvas as the drawing target.
    // The benchmarks draw only after all three.
    engine.UnitStart();
    std::string error;
    engine.T_EngineInit(&error);
    engine.SetDC(&canvas);
  }
};

void BM_FBoxFull(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    // Corners 0,0 and 639,479 span the whole canvas, to compare with the 307,200 pixels filled in
    // BM_FillFull.
    rig.engine.T_FBox(0, 0, 639, 479, 0, 7);
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_FBoxFull);

void BM_FillFull(benchmark::State& state) {
  std::vector<uint32_t> px(640 * 480);
  for (auto _ : state) {
    std::fill(px.begin(), px.end(), 0xFFC0C0C0u);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_FillFull);

// The fixed seed gives the engine and the plain loop identical lines. Both end points lie within
// 640 by 480, which BM_LinesLoop needs because it indexes its buffer without a bounds check.
// Braced initialisers are evaluated left to right, so the random numbers land in a set order.
std::vector<std::array<int, 4>> RandomLines() {
  std::mt19937 rng(42);
  std::vector<std::array<int, 4>> out(10000);
  for (auto& l : out) {
    l = {static_cast<int>(rng() % 640), static_cast<int>(rng() % 480),
         static_cast<int>(rng() % 640), static_cast<int>(rng() % 480)};
  }
  return out;
}

void BM_Lines(benchmark::State& state) {
  Rig rig;
  const auto lines = RandomLines();
  for (auto _ : state) {
    for (const auto& l : lines) rig.engine.T_Line(l[0], l[1], l[2], l[3], 4);
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_Lines);

// Bresenham with one error term for all directions. From 0,0 to 4,2 it has dx 4, dy 2 and starts
// with err 2; it sets 0,0 then 1,0 then 2,1 then 3,1 and stops at 4,2 without drawing it.
void BM_LinesLoop(benchmark::State& state) {
  std::vector<uint32_t> px(640 * 480);
  const auto lines = RandomLines();
  for (auto _ : state) {
    for (const auto& l : lines) {
      int x = l[0], y = l[1];
      const int dx = std::abs(l[2] - x), dy = std::abs(l[3] - y);
      const int sx = l[2] > x ? 1 : -1, sy = l[3] > y ? 1 : -1;
      int err = (dx > dy ? dx : -dy) / 2;
      // Takes as many steps as the longer axis has, so the end point is left out and a line of
      // zero length draws nothing.
      for (int i = std::max(dx, dy); i > 0; --i) {
        px[static_cast<size_t>(y * 640 + x)] = 0xFF800000u;
        // Both tests must see the error as it was before this step; the first one may already have
        // changed `err`.
        const int e = err;
        // The comma keeps both updates under the one condition.
        if (e > -dx) err -= dy, x += sx;
        if (e < dy) err += dx, y += sy;
      }
    }
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_LinesLoop);

// A thousand different strings, the same for the engine and for QPainter.
std::vector<std::string> Strings() {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) out.push_back("Caller " + std::to_string(i) + ", on line 2");
  return out;
}

void BM_Text(benchmark::State& state) {
  Rig rig;
  rig.engine.T_SetFont(3);
  const auto strings = Strings();
  for (auto _ : state) {
    int y = 0;
    // y grows by 17 for each string and the remainder keeps it on the canvas: 459 is followed by
    // 16. It restarts at 0 in every pass, so each pass draws at the same places.
    for (const auto& s : strings) rig.engine.T_Write(4, (y += 17) % 460, 0, s);
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_Text);

void BM_QPainterText(benchmark::State& state) {
  wl::Canvas canvas(640, 480);
  // The image wraps the canvas's own pixels without copying them, at 640 * 4 bytes a row, so the
  // canvas has to outlive it.
  QImage image(reinterpret_cast<uchar*>(canvas.pixels()), 640, 480, 640 * 4, QImage::Format_RGB32);
  wl::FontSpec spec;
  spec.face = "Arial";
  spec.height = 16;
  spec.weight = 300;
  const QFont font = wl::QtFontEngine::ToQFont(spec);
  const auto strings = Strings();
  for (auto _ : state) {
    int y = 0;
    for (const auto& s : strings) {
      // A painter is opened and closed for each string, so its set-up is part of the baseline's
      // cost.
      QPainter p(&image);
      p.setFont(font);
      p.setPen(Qt::black);
      // drawText takes the baseline of the text as y, hence the 13 added to the position that
      // BM_Text passes unchanged.
      p.drawText(4, (y += 17) % 460 + 13, wl::ToQString(s));
    }
    benchmark::DoNotOptimize(canvas.pixels());
  }
}
BENCHMARK(BM_QPainterText);

void BM_IconMiss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Rig rig(n);
  // The id of the last icon written: 0x100003E7 for 1000 icons.
  const uint32_t last = 0x10000000u + static_cast<uint32_t>(n - 1);
  for (auto _ : state) {
    // Emptying the cache before each look-up forces a miss every time; the emptying itself is
    // timed too.
    rig.engine.FreeIconCache();
    benchmark::DoNotOptimize(rig.engine.T_GetIcon(last));
  }
}
BENCHMARK(BM_IconMiss)->Arg(1000)->Arg(30000);

void BM_IndexScan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Built for its side effect, the index file opened on the next line; the engine itself is not
  // used in the loop.
  Rig rig(n);
  const int fd = ::open((Dir() / "ICONSYS.NDX").c_str(), O_RDONLY);
  // The scan takes eight bytes for each icon, so 30,000 icons need 240,000 bytes.
  std::vector<uint8_t> buf(static_cast<size_t>(n) * 8);
  const uint32_t last = 0x10000000u + static_cast<uint32_t>(n - 1);
  for (auto _ : state) {
    // pread with offset 0 rereads from the start in each pass without a seek. A short read ends
    // the loop.
    if (::pread(fd, buf.data(), buf.size(), 0) != static_cast<ssize_t>(buf.size())) break;
    int found = -1;
    for (int i = 0; i < n; ++i) {
      const uint8_t* r = buf.data() + static_cast<size_t>(i) * 8;
      // The id is put together byte by byte, lowest first, so the host's byte order does not
      // matter: E7 03 00 10 gives 0x100003E7.
      const uint32_t id =
          uint32_t{r[0]} | uint32_t{r[1]} << 8 | uint32_t{r[2]} << 16 | uint32_t{r[3]} << 24;
      if (id == last) {
        found = i;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  ::close(fd);
}
BENCHMARK(BM_IndexScan)->Arg(1000)->Arg(30000);

void BM_IconHit(benchmark::State& state) {
  Rig rig(80);
  // This first draw, outside the timing, brings the icon in, so the timed draws find it cached.
  rig.engine.T_Icon(100, 100, 0x10000000u + 40);
  for (auto _ : state) {
    rig.engine.T_Icon(100, 100, 0x10000000u + 40);
    benchmark::DoNotOptimize(rig.canvas.pixels());
  }
}
BENCHMARK(BM_IconHit);

void BM_MapCopy(benchmark::State& state) {
  std::unordered_map<uint32_t, std::pair<wl::IconMask, std::vector<uint32_t>>> icons;
  for (uint32_t i = 0; i < 75; ++i) {
    auto& [mask, px] = icons[0x10000000u + i];
    // Each row has 28 of its 32 bits set, so a pass tests 1024 pixels and copies 896.
    mask.fill(0x7F7F7F7Fu);
    px.assign(1024, 0xFF123456u);
  }
  std::vector<uint32_t> canvas(640 * 480);
  for (auto _ : state) {
    // The result of find is used unchecked; 40 is among the 75 keys inserted above and has to stay
    // so.
    const auto& [mask, px] = icons.find(0x10000000u + 40)->second;
    for (int y = 0; y < 32; ++y) {
      // Start of row y of an icon placed at 100,100, the position BM_IconHit uses.
      uint32_t* row = canvas.data() + (100 + y) * 640 + 100;
      for (int x = 0; x < 32; ++x)
        if (mask[static_cast<size_t>(y)] >> x & 1u) row[x] = px[static_cast<size_t>(y * 32 + x)];
    }
    benchmark::DoNotOptimize(canvas.data());
  }
}
BENCHMARK(BM_MapCopy);

// One frame and 999 shapes, a thousand in all: 249 texts, 250 input boxes, 250 filled boxes and
// 250 buttons. Nothing is random, so the load, save and baseline benchmarks all work on the same
// design.
std::vector<display::Element> ThousandElements() {
  std::vector<display::Element> out;
  display::Frame f;
  f.x1 = 10, f.y1 = 10, f.x2 = 600, f.y2 = 440;
  out.push_back(f);
  for (int i = 1; i < 1000; ++i) {
    display::Shape s;
    // The remainders repeat the positions within the frame's range. For i = 605 the shape runs
    // from 5,205 to 25,225 with fc 13, and becomes the input box FIELD605.
    s.x1 = i % 600, s.y1 = i % 400, s.x2 = s.x1 + 20, s.y2 = s.y1 + 20, s.fc = i % 16, s.bc = 7;
    switch (i % 4) {
      case 0: {
        display::TextRegion t;
        // Assigns only the Shape part, so the common fields are set once above and the fields of
        // the derived type keep their defaults until set below.
        static_cast<display::Shape&>(t) = s;
        t.text = "Text, number " + std::to_string(i);
        out.push_back(t);
        break;
      }
      case 1: {
        display::InputBox b;
        static_cast<display::Shape&>(b) = s;
        b.name = "FIELD" + std::to_string(i);
        out.push_back(b);
        break;
      }
      case 2: {
        display::FilledBox b;
        static_cast<display::Shape&>(b) = s;
        out.push_back(b);
        break;
      }
      default: {
        display::Button b;
        static_cast<display::Shape&>(b) = s;
        b.id = "OK";
        b.caption = "Go";
        out.push_back(b);
        break;
      }
    }
  }
  return out;
}

void BM_DesignLoad(benchmark::State& state) {
  const std::string bytes = display::EncodeDesign(ThousandElements());
  // Encoding is done beforehand; a pass reads the bytes and builds the elements, and using the
  // count keeps the result from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(display::ReadDesign(bytes).elements.size());
}
BENCHMARK(BM_DesignLoad)->Unit(benchmark::kMicrosecond);

void BM_DesignBytes(benchmark::State& state) {
  const std::string bytes = display::EncodeDesign(ThousandElements());
  for (auto _ : state) {
    // Each record found and its numbers decoded, nothing built.
    uint64_t sum = 0;
    // Adding 3 to i, rather than taking 3 from the size, avoids unsigned wrap-around on a short
    // input and keeps bytes[i + 1] in range.
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      // Byte 27 marks a record. The 2 added here and the loop's own step move three bytes on.
      if (c == 27) {
        i += 2;
        continue;
      }
      // Two digits in base 93, offset by 32, with weights 93 * 93 = 8649 and 93: bytes 33 and 34
      // give 8649 + 186 = 8835. The index moves one byte at a time, so neighbouring pairs overlap.
      // The arithmetic is unsigned, so a byte below 32 wraps around harmlessly in the sum.
      sum += (uint64_t{c} - 32) * 8649 +
             (uint64_t(static_cast<unsigned char>(bytes[i + 1])) - 32) * 93;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DesignBytes)->Unit(benchmark::kMicrosecond);

void BM_DesignSave(benchmark::State& state) {
  const auto elements = ThousandElements();
  const std::string path = (Dir() / "BENCH.DES").string();
  std::string error;
  // The elements are handed over unencoded, so a pass includes turning them into bytes, whereas
  // BM_WriteRename starts from bytes already encoded.
  for (auto _ : state) benchmark::DoNotOptimize(display::SaveDesign(path, elements, &error));
}
BENCHMARK(BM_DesignSave)->Unit(benchmark::kMicrosecond);

void BM_WriteRename(benchmark::State& state) {
  const std::string bytes = display::EncodeDesign(ThousandElements());
  // The temporary file sits beside its target, so the rename stays within one file system and can
  // replace the old file in one step.
  const std::string path = (Dir() / "PLAIN.DES").string(), temp = path + ".tmp";
  for (auto _ : state) {
    // Truncating lets each pass start with an empty file even if an earlier one left the temporary
    // behind. The sync comes before the rename, so the data is flushed before the final name
    // points to it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_WriteRename)->Unit(benchmark::kMicrosecond);

TL_BENCH_RATIO("drawing.fbox.full.vs_fill", "BM_FBoxFull", "BM_FillFull");
TL_BENCH_RATIO("drawing.line.vs_loop", "BM_Lines", "BM_LinesLoop");
TL_BENCH_RATIO("drawing.text.vs_qpainter", "BM_Text", "BM_QPainterText");
// Each size is set against the scan of the same size, so both benchmarks need the same Arg values.
TL_BENCH_RATIO("drawing.icon.miss.1000.vs_scan", "BM_IconMiss/1000", "BM_IndexScan/1000");
TL_BENCH_RATIO("drawing.icon.miss.30000.vs_scan", "BM_IconMiss/30000", "BM_IndexScan/30000");
TL_BENCH_RATIO("drawing.icon.hit.vs_map", "BM_IconHit", "BM_MapCopy");
TL_BENCH_RATIO("designs.load.1000.vs_bytes", "BM_DesignLoad", "BM_DesignBytes");
TL_BENCH_RATIO("designs.save.1000.vs_write", "BM_DesignSave", "BM_WriteRename");
// Absolute times for the two design benchmarks already used in the ratios above.
TL_BENCH_MILLIS("designs.load.1000.ms", "BM_DesignLoad", 0);
TL_BENCH_MILLIS("designs.save.1000.ms", "BM_DesignSave", 0);
// The fixtures' folder goes once the figures are out.
TL_BENCH_SETUP([](int&, char**) {
  // The error_code form of remove_all reports a failure there instead of throwing. If no benchmark
  // has used the folder, Dir() creates it here and it is removed at once.
  return tess::bench::Teardown([] {
    std::error_code ec;
    fs::remove_all(Dir(), ec);
  });
});

}  // namespace
