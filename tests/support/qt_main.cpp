// The main of every test that draws or opens windows (tl_gui_test): GoogleTest's flags first,
// then the application object the graphical programs use, so that tests see the same style,
// palette, fonts and locale as the programs. Tests reach it through TestApplication().
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace {
tess::wl::Application* the_app = nullptr;
}

namespace tess::testing {
wl::Application& TestApplication() { return *the_app; }
}  // namespace tess::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the cases at build time: that needs no application.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  tess::wl::Application app(argc, argv);
  the_app = &app;
  // A focused edit control shows the same steady caret in every golden.
  QApplication::setCursorFlashTime(0);
  const int rc = RUN_ALL_TESTS();
  the_app = nullptr;
  return rc;
}
