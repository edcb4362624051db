// The window layer on Qt Widgets.
//
// Each window is a QWidget whose paint event shows the window's persistent canvas, wrapped by a
// QImage without a copy; what the program draws goes into the canvas through Paint (clipped to
// what was invalidated) or directly, and an update shows it. A top-level window, or one with
// scroll bars, is a frame holding the menu bar, the client widget and the bars at fixed sizes.
// Numbered messages are one custom QEvent type: postEvent for Post, sendEvent for Send.
#pragma once

#include <QEvent>
#include <QWidget>
#include <memory>

#include "platform/pump.h"
#include "platform/wl/window.h"
#include "platform/wl_qt/qt_dialogs.h"
#include "platform/wl_qt/qt_font_engine.h"
#include "platform/wl_qt/qt_image_codec.h"

namespace tess::wl {

// (msg, w, l) for one window, by id.
class MessageEvent final : public QEvent {
 public:
  MessageEvent(uint32_t to, uint32_t number, uint32_t wparam, int32_t lparam)
      : QEvent(Kind()), window(to), msg(number), w(wparam), l(lparam) {}
  static QEvent::Type Kind();
  uint32_t window, msg, w;
  int32_t l;
};

class QtToolkit final : public Toolkit {
 public:
  QtToolkit();
  ~QtToolkit() override;

  void Post(uint32_t window, uint32_t msg, uint32_t w, int32_t l) override;
  void Send(uint32_t window, uint32_t msg, uint32_t w, int32_t l) override;
  bool ProcessPending() override;
  void Quit();

  FontEngine& fonts() override { return fonts_; }
  Dialogs& dialogs() override { return *dialogs_; }
  ImageCodec& images() override { return images_; }
  // Tests put their scripted dialogs here; null restores the real ones.
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs ? dialogs : &qt_dialogs_; }

  // The widget a window shows in (its frame), for dialogs' parents; null for none.
  static QWidget* WidgetOf(Window* window);
  // The client widget (what QTest drives, what grab() shows).
  static QWidget* ClientOf(Window& window);

 protected:
  std::unique_ptr<WindowImpl> MakeImpl(Window& window, Window* parent) override;

 private:
  QtFontEngine fonts_;
  QtDialogs qt_dialogs_;
  Dialogs* dialogs_ = &qt_dialogs_;
  QtImageCodec images_;
  bool quit_ = false;
  class Courier;
  std::unique_ptr<Courier> courier_;
};

// Slicer's yield in the graphical programs: one pass of Qt's event loop.
class QtEventPump final : public platform::EventPump {
 public:
  explicit QtEventPump(QtToolkit& toolkit) : toolkit_(toolkit) {}
  platform::PumpResult PumpOne() override {
    return toolkit_.ProcessPending() ? platform::PumpResult::kDispatched
                                     : platform::PumpResult::kQuit;
  }

 private:
  QtToolkit& toolkit_;
};

}  // namespace tess::wl
