/*
 * Sets up Qt in a fixed order: the environment before the QApplication, then locale, style,
 * palette and font, and the toolkit last, so that its windows start with these settings.
 */
#include "platform/wl_qt/application.h"

#include <QFont>
#include <QPalette>
#include <QStyleFactory>
#include <clocale>
#include <cstdlib>

namespace tess::wl {

// Called from the initialiser of app_, the last moment before Qt reads the variable. A value
// already in the environment is kept. argc passes through by reference because QApplication holds
// on to it.
int& Application::PrepareEnvironment(int& argc) {
  // Before the QApplication exists: no scaling by the screen's resolution.
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
  return argc;
}

Application::Application(int& argc, char** argv) : app_(PrepareEnvironment(argc), argv) {
  // Must follow the construction of app_, since QApplication sets the locale from the environment
  // on Unix.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette pal;
  pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  pal.setColor(QPalette::WindowText, Qt::black);
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::AlternateBase, QColor(0xE0, 0xE0, 0xE0));
  pal.setColor(QPalette::Text, Qt::black);
  pal.setColor(QPalette::Button, QColor(0xC0, 0xC0, 0xC0));
  pal.setColor(QPalette::ButtonText, Qt::black);
  pal.setColor(QPalette::Highlight, QColor(0x00, 0x00, 0x80));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
  pal.setColor(QPalette::ToolTipText, Qt::black);
  QApplication::setPalette(pal);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(12);
  font.setStyleStrategy(QFont::NoAntialias);
  QApplication::setFont(font);
  toolkit_ = std::make_unique<QtToolkit>();
}

// The toolkit goes while the QApplication still exists, as widgets need it.
Application::~Application() { toolkit_.reset(); }

int Application::Run() { return QApplication::exec(); }

}  // namespace tess::wl
