// The graphical benchmarks' application: offscreen, with the tests' fonts, so they need no
// display and draw what the tests draw. Built into each benchmark that draws.
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "bench/bench_main.h"

namespace {

TL_BENCH_SETUP([](int& argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("FONTCONFIG_FILE", TL_FONTS_CONF, 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  auto app = std::make_shared<QGuiApplication>(argc, argv);
  return tess::bench::Teardown([app]() mutable { app.reset(); });
});

}  // namespace
