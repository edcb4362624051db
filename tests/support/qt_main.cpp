// The main of every test that draws or opens windows (tl_gui_test): GoogleTest's flags first,
// then the application object the graphical programs use, so that tests see the same style,
// palette, fonts and locale as the programs.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the cases at build time: that needs no application.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  // A focused edit control shows the same steady caret in every golden.
  QApplication::setCursorFlashTime(0);
  return RUN_ALL_TESTS();
}
