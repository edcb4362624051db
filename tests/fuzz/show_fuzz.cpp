// Fuzz target: arbitrary bytes as a shown design on the fake window layer: the control pass
// with its windows, then the graphics pass and a paint of every window. No crash, at most 64
// controls, and as many control windows as controls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "display/control_windows.h"
#include "display/show.h"
#include "tests/support/fake_wl.h"

namespace {

using namespace tess;

class Owner : public wl::Window {
 public:
  explicit Owner(wl::Toolkit& tk) : wl::Window(tk, Spec()) {}
  static wl::WindowSpec Spec() {
    wl::WindowSpec s;
    s.w = 640;
    s.h = 480;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::FakeToolkit tk;
  display::DrawEngine engine(tk.system(), tk.fonts(), tk.dialogs());
  // The icon libraries a design names are opened (and made empty) in a directory of its own.
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / "tl-fuzz-show";
    std::filesystem::create_directories(d);
    return d.string();
  }();
  engine.Sysdir = engine.LibDir = engine.PalDir = dir;
  engine.UnitStart();
  Owner& owner = tk.Open<Owner>();
  display::ShowObj show(engine);
  show.Init(std::string(reinterpret_cast<const char*>(data), size), "FUZZ", "", &owner);
  show.options.lookup = [](std::string_view n) { return "{" + std::string(n) + "}"; };
  show.CreateControls();
  if (show.ConCount() > display::kMaxCon) std::abort();
  for (int n = 1; n <= show.ConCount(); ++n)
    if (!show.Window(n)) std::abort();
  wl::Canvas canvas(640, 480);
  engine.SetDC(&canvas);
  show.Paint();
  show.TabField();
  show.DeActivate();
  show.Activate();
  tk.RunPending();
  tk.CloseAll();
  return 0;
}
