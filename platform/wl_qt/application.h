// The application object of every graphical program (and of the tests that draw).
//
// It makes the QApplication, then puts back what the desktop would otherwise decide: LC_NUMERIC
// is "C" again (so "4.95" stays "4.95" under printf and strtod), the style is Fusion with a fixed
// palette, high-DPI scaling stays off, and the default font, which Qt's own widgets, menus and
// dialogs use, is made by pixel size. The toolkit of the window layer lives here too.
#pragma once

#include <QApplication>
#include <memory>

#include "platform/wl_qt/qt_toolkit.h"

namespace tess::wl {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();

  QtToolkit& toolkit() { return *toolkit_; }
  QApplication& qt() { return app_; }
  // Runs the loop until the last window goes or Quit; the exit code.
  int Run();

 private:
  static int& PrepareEnvironment(int& argc);
  QApplication app_;
  std::unique_ptr<QtToolkit> toolkit_;
};

}  // namespace tess::wl
