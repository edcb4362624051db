// Fuzz target: arbitrary .NDX and .DAT bytes (the first two bytes say where the index ends),
// then the engine's look-ups, the cache's rotation and drawing onto a canvas. No read outside
// either file and no crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "display/engine.h"
#include "platform/le.h"

namespace {

using namespace tess;

class NoFont final : public wl::Font {
 public:
  const wl::FontSpec& spec() const override { return spec_; }
  int Width(std::string_view t) const override { return static_cast<int>(t.size()) * 7; }
  int Height() const override { return 14; }
  int Ascent() const override { return 11; }
  void Draw(wl::Canvas&, int, int, std::string_view, uint32_t, wl::Colour) const override {}

 private:
  wl::FontSpec spec_;
};

class NoFonts final : public wl::FontEngine {
 public:
  std::unique_ptr<wl::Font> Resolve(const wl::FontSpec&) override {
    return std::make_unique<NoFont>();
  }
};

// Set up once per process and reused for every input; the process id keeps parallel runs apart.
// The trailing slash matters because callers append file names directly.
const std::string& Dir() {
  static const std::string dir = [] {
    const auto d =
        std::filesystem::temp_directory_path() / ("tl-fuzz-icons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::ofstream(d / "PAL.DAT") << "1,2,3\r\n";
    return d.string() + "/";
  }();
  return dir;
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// engine opens the file; trunc drops the tail of a longer earlier input.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Clamped so the index never runs past the input. With size 20 and a prefix of 16, the index
  // gets 16 bytes (two records) and the .DAT the last 2.
  const std::size_t split = std::min<std::size_t>(GetLe16(data), size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  WriteFile(Dir() + "ICONSYS.NDX", rest.substr(0, split));
  WriteFile(Dir() + "ICONSYS.DAT", rest.substr(split));
  wl::System system;
  // The input's length picks the colour depth: odd gives 4 bits, even 24.
  system.SetScreen(640, 480, (size & 1) ? 4 : 24);
  NoFonts fonts;
  wl::NoDialogs dialogs;
  display::DrawEngine engine(system, fonts, dialogs);
  engine.Sysdir = engine.LibDir = engine.PalDir = Dir();
  engine.Icon4bitAdd = 4;
  std::string error;
  engine.UnitStart();
  if (!engine.T_EngineInit(&error)) std::abort();
  wl::Canvas canvas(64, 48);
  engine.SetDC(&canvas);
  const uint32_t total = engine.T_TotalIcons();
  // An index record is eight bytes and a partial one at the end does not count: 20 bytes make 2.
  if (total != split / 8) std::abort();
  // Every identifier the index holds, and some it does not, more than the cache has slots.
  for (uint32_t round = 0; round < 2; ++round) {
    for (uint32_t n = 0; n <= total && n < 200; ++n) {
      // The second round shifts each identifier by one, which tends to miss the index.
      const uint32_t id = engine.T_IconIDXHandle(n) + round;
      const uint32_t pos = engine.T_GetHandleIDX(id);
      // Positions count from 1, and even an unknown identifier must yield one within the index.
      if (pos < 1 || (total > 0 && pos > total)) std::abort();
      // x runs from -16 to 63 and y from -16 to 43, so icons also start off the canvas or cross
      // its edges.
      engine.T_Icon(static_cast<int>(n % 80) - 16, static_cast<int>(n % 60) - 16, id);
      engine.T_TransIcon(static_cast<int>(n % 40), 3, id);
      // A null record is accepted; one without a bitmap is not.
      if (const display::IconCacheRec* r = engine.T_GetIcon(id); r && !r->IconBMP) std::abort();
    }
  }
  if (engine.T_CachePtr > display::kIconCacheSlots) std::abort();
  engine.T_EngineDone();
  return 0;
}
