/*
 * Maps the toolkit's windows, menus, scroll bars and edits onto Qt widgets. Input reaches a
 * widget, is translated, and goes through Dispatch to the window, which is found by id because the
 * widget and the window can end at different times. Drawing goes the other way: Invalidate gathers
 * an area, PaintPending lets the window draw it into the canvas, and a paint event copies the
 * canvas to the screen. Posted messages pass through the courier, and sent ones go straight to the
 * client widget; both end in Deliver.
 */
#include "platform/wl_qt/qt_toolkit.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include "platform/wl/messages.h"
#include "platform/wl_qt/keys.h"
#include "platform/wl_qt/qt_text.h"

namespace tess::wl {

// The number is registered on the first call and kept for the life of the process, so the
// constructor and both receivers compare against the same value.
QEvent::Type MessageEvent::Kind() {
  static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
  return kind;
}

namespace {

constexpr int kScrollBarSize = 16;

class QtWindowImpl;

unsigned Modifiers(Qt::KeyboardModifiers m) {
  unsigned out = 0;
  if (m & Qt::ShiftModifier) out |= kModShift;
  if (m & Qt::ControlModifier) out |= kModControl;
  if (m & Qt::AltModifier) out |= kModAlt;
  return out;
}

// Buttons beyond these three, such as back and forward, are still reported as presses and
// releases, but with kNone.
MouseButton Button(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return MouseButton::kLeft;
    case Qt::RightButton:
      return MouseButton::kRight;
    case Qt::MiddleButton:
      return MouseButton::kMiddle;
    default:
      return MouseButton::kNone;
  }
}

// The client area: shows the canvas, turns Qt's input into the window's handlers.
class ClientWidget final : public QWidget {
 public:
  ClientWidget(QtToolkit& tk, Window& window, QtWindowImpl& impl, QWidget* parent)
      : QWidget(parent), tk_(tk), window_id_(window.id()), impl_(impl) {
    // Both attributes stop Qt from filling the background before a paint event. The canvas copy
    // covers the exposed area anyway, and a fill first would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt reports moves only while a button is held, and the window's handler
    // would miss plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
  }
  uint32_t window_id() const { return window_id_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override { Mouse(MouseEvent::Type::kDown, e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(MouseEvent::Type::kUp, e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(MouseEvent::Type::kDoubleClick, e); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(MouseEvent::Type::kMove, e); }
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent*) override {
    Handle([](Window& w) { w.OnFocus(true); });
  }
  void focusOutEvent(QFocusEvent*) override {
    Handle([](Window& w) { w.OnFocus(false); });
  }
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  template <typename F>
  void Handle(F f) {
    // The window is looked up anew for each event, so input that arrives after the window has left
    // the toolkit is dropped.
    if (Window* w = tk_.Find(window_id_)) tk_.Dispatch(*w, [&] { f(*w); });
  }
  void Mouse(MouseEvent::Type type, QMouseEvent* e) {
    MouseEvent m;
    m.type = type;
    // A move is caused by no button, so it carries kNone even during a drag.
    m.button = type == MouseEvent::Type::kMove ? MouseButton::kNone : Button(e->button());
    const QPoint p = e->position().toPoint();
    m.x = p.x();
    m.y = p.y();
    m.modifiers = Modifiers(e->modifiers());
    Handle([&](Window& w) { w.OnMouse(m); });
  }

  QtToolkit& tk_;
  uint32_t window_id_;
  QtWindowImpl& impl_;
};

// The frame of a top-level window (or one with scroll bars): menu bar, client, bars.
class FrameWidget final : public QWidget {
 public:
  FrameWidget(QtToolkit& tk, uint32_t window_id, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), tk_(tk), window_id_(window_id) {}

 protected:
  // The event is refused so that Qt does not hide the frame by itself; whether the window goes
  // away is left to Window::Close.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (Window* w = tk_.Find(window_id_)) w->Close();
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange) {
      if (Window* w = tk_.Find(window_id_)) {
        const bool active = isActiveWindow();
        tk_.Dispatch(*w, [&] { w->OnActivate(active); });
      }
    }
    QWidget::changeEvent(e);
  }

 private:
  QtToolkit& tk_;
  uint32_t window_id_;
};

// Keeps the menu twice: model_ holds the tree with its current checks and enabled states, and the
// Qt actions are built from it. Each change must reach both, or the next Rebuild would bring back
// the old state.
class QtMenuBar final : public MenuBar {
 public:
  QtMenuBar(QtToolkit& tk, uint32_t window_id, QMenuBar* bar)
      : tk_(tk), window_id_(window_id), bar_(bar) {}
  void Set(const MenuTree& tree) override {
    model_.Set(tree);
    Rebuild();
  }
  void Check(int popup, int item, bool checked) override {
    if (MenuItem* m = model_.At(popup, item)) m->checked = checked;
    if (QAction* a = ActionAt(popup, item)) {
      a->setCheckable(true);
      a->setChecked(checked);
    }
  }
  void Enable(int popup, int item, bool enabled) override {
    if (MenuItem* m = model_.At(popup, item)) m->enabled = enabled;
    if (QAction* a = ActionAt(popup, item)) a->setEnabled(enabled);
  }
  void Delete(int popup, int item) override {
    // Rebuilding after a deletion keeps action positions equal to model positions, which ActionAt
    // depends on.
    if (model_.Delete(popup, item)) Rebuild();
  }
  const MenuTree& tree() const override { return model_.tree(); }

 private:
  // Finds an action by position, where a negative item means the popup's own entry on the bar.
  // Separators count, since Fill adds one action for each of them: in a menu of Open, separator,
  // Exit, item 2 is Exit. Positions past the end give null.
  QAction* ActionAt(int popup, int item) {
    const auto bar_actions = bar_->actions();
    if (popup < 0 || popup >= bar_actions.size()) return nullptr;
    QAction* top = bar_actions[popup];
    if (item < 0) return top;
    QMenu* menu = top->menu();
    if (!menu || item >= menu->actions().size()) return nullptr;
    return menu->actions()[item];
  }
  void Fill(QMenu* menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& it : items) {
      if (it.separator) {
        menu->addSeparator();
      } else if (!it.items.empty()) {
        Fill(menu->addMenu(ToQString(it.text)), it.items);
      } else {
        Add(menu->addAction(ToQString(it.text)), it);
      }
    }
  }
  void Add(QAction* a, const MenuItem& it) {
    a->setData(it.id);
    a->setEnabled(it.enabled);
    if (it.checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    // Copied because the lambda outlives this call, while the item belongs to a tree that Set or
    // Delete may change.
    const uint16_t id = it.id;
    // The command is posted rather than sent, so its handler runs from the event queue after Qt
    // has finished with the click. That matters when the handler rebuilds this very menu.
    QObject::connect(a, &QAction::triggered,
                     [this, id] { tk_.Post(window_id_, kMsgCommand, id, 0); });
  }
  void Rebuild() {
    // Starting from an empty bar lets Set be called again with a different tree without leaving
    // old entries behind.
    bar_->clear();
    for (const MenuItem& it : model_.tree().items) {
      if (it.items.empty()) {
        Add(bar_->addAction(ToQString(it.text)), it);
      } else {
        QMenu* m = bar_->addMenu(ToQString(it.text));
        m->setEnabled(it.enabled);
        Fill(m, it.items);
      }
    }
  }

  QtToolkit& tk_;
  uint32_t window_id_;
  QMenuBar* bar_;
  MenuModel model_;
};

class QtScrollBar final : public ScrollBar {
 public:
  explicit QtScrollBar(QScrollBar* bar) : bar_(bar) {}
  void SetRange(int min, int max) override { bar_->setRange(min, max); }
  // Setting the value does not emit actionTriggered, the signal MakeBar listens to, so a window
  // can move the bar from its own OnScroll without being called again.
  void SetPos(int pos) override { bar_->setValue(pos); }
  int Pos() const override { return bar_->value(); }

 private:
  QScrollBar* bar_;
};

// Tab, Shift-Tab, Enter and Escape go to the owner as messages; up and down as keys.
class EditFilter final : public QObject {
 public:
  // The messages carry the edit's id in l, so an owner with several edits can tell which one the
  // key came from.
  EditFilter(QtToolkit& tk, uint32_t owner, uint16_t id) : tk_(tk), owner_(owner), id_(id) {}

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(obj, e);
    auto* k = static_cast<QKeyEvent*>(e);
    switch (k->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab: {
        // Qt normally reports Shift with Tab as Key_Backtab, but a plain Key_Tab with Shift held
        // is accepted too. The message's w is 1 for backwards and 0 for forwards.
        const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        tk_.Send(owner_, kMsgTab, back ? 1 : 0, id_);
        // Returning true ends the key here; otherwise Qt would use Tab to move the focus itself.
        return true;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        tk_.Send(owner_, kMsgEnter, 0, id_);
        return true;
      case Qt::Key_Escape:
        tk_.Send(owner_, kMsgEscape, 0, id_);
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
        if (Window* w = tk_.Find(owner_)) {
          if (auto key = MapKey(k->key(), static_cast<int>(k->modifiers())))
            tk_.Dispatch(*w, [&] { w->OnKeyDown(*key); });
        }
        // The arrows are consumed even when the owner is gone or MapKey has no code for them, so
        // the line edit does not act on them.
        return true;
      default:
        return QObject::eventFilter(obj, e);
    }
  }

 private:
  QtToolkit& tk_;
  uint32_t owner_;
  uint16_t id_;
};

// The line edit is a child of the client widget, so either this object or Qt may delete it first.
// The QPointer turns null in the second case, and the methods then do nothing or return empty
// text.
class QtEdit final : public Edit {
 public:
  QtEdit(QtToolkit& tk, uint32_t owner, QWidget* parent, const EditSpec& spec)
      : edit_(new QLineEdit(parent)), filter_(tk, owner, spec.id) {
    edit_->setFrame(spec.frame);
    // A limit of zero or less is raised to 1, here and in SetMaxLength.
    edit_->setMaxLength(std::max(spec.max_length, 1));
    edit_->setEchoMode(spec.password ? QLineEdit::Password : QLineEdit::Normal);
    edit_->setGeometry(spec.x, spec.y, spec.w, spec.h);
    edit_->installEventFilter(&filter_);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    edit_->show();
  }
  ~QtEdit() override { delete edit_.data(); }
  std::string Text() const override { return edit_ ? FromQString(edit_->text()) : std::string(); }
  void SetText(const std::string& text) override {
    if (edit_) edit_->setText(ToQString(text));
  }
  void SetMaxLength(int n) override {
    if (edit_) edit_->setMaxLength(std::max(n, 1));
  }
  void SetPassword(bool on) override {
    if (edit_) edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  }
  void SelectAll() override {
    if (edit_) edit_->selectAll();
  }
  void SetFocus() override {
    if (edit_) edit_->setFocus(Qt::OtherFocusReason);
  }
  void SetGeometry(int x, int y, int w, int h) override {
    if (edit_) edit_->setGeometry(x, y, w, h);
  }
  void Show(bool visible) override {
    if (edit_) edit_->setVisible(visible);
  }

 private:
  QPointer<QLineEdit> edit_;  // gone when the window's widget went first
  EditFilter filter_;
};

// One window's widgets, canvas and pending area. A plain child is a single widget, with frame_ and
// client_ pointing to the same object; the other kinds get a frame around the client. Code that
// lays out or adds a menu tests frame_ == client_ to tell the two forms apart.
class QtWindowImpl final : public WindowImpl {
 public:
  QtWindowImpl(QtToolkit& tk, Window& window, Window* parent) : tk_(tk), window_(window) {
    const WindowSpec& spec = window.spec();
    QWidget* parent_widget = parent ? QtToolkit::ClientOf(*parent) : nullptr;
    const bool child = spec.kind == WindowKind::kChild;
    // A child with scroll bars needs a frame to hold them, but keeps empty window flags and so
    // stays embedded in its parent.
    const bool framed = !child || spec.options.vscroll || spec.options.hscroll;
    if (framed) {
      Qt::WindowFlags flags;
      if (!child) {
        flags = spec.kind == WindowKind::kTool ? Qt::Tool | Qt::WindowStaysOnTopHint : Qt::Window;
        if (spec.options.caption) {
          // CustomizeWindowHint switches off Qt's default title bar buttons, so just the ones
          // added below appear.
          flags |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
          if (spec.options.system_menu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
          if (spec.options.minimise_box) flags |= Qt::WindowMinimizeButtonHint;
        } else {
          flags |= Qt::FramelessWindowHint;
        }
      }
      frame_ = new FrameWidget(tk, window.id(), parent_widget, flags);
      client_ = new ClientWidget(tk, window, *this, frame_);
      // The bars are made before SetGeometry, whose call to Layout must already count them in the
      // frame's size.
      if (spec.options.vscroll) MakeBar(true);
      if (spec.options.hscroll) MakeBar(false);
    } else {
      client_ = new ClientWidget(tk, window, *this, parent_widget);
      frame_ = client_;
    }
    frame_->setWindowTitle(ToQString(spec.title));
    // This comes last because it gives the canvas its first size, marks it all as pending and
    // places widgets that must exist by then.
    SetGeometry(spec.x, spec.y, spec.w, spec.h);
  }
  ~QtWindowImpl() override {
    // A child's widgets may already have gone with its parent's.
    delete frame_.data();
  }

  Canvas& surface() override { return canvas_; }
  // Erases at once but leaves the drawing for later. Since pending_ is a single rectangle, two
  // distant areas grow into the one enclosing both: 0,0,10,10 with 50,50,60,60 becomes 0,0,60,60,
  // and the window is then asked to paint the part between as well.
  void Invalidate(const Rect& r, bool erase) override {
    const Rect area = r.Intersect(canvas_.Bounds());
    if (area.Empty()) return;
    if (erase && !window_.spec().options.no_background) Erase(area);
    pending_ = pending_.Union(area);
    if (client_) client_->update(area.left, area.top, area.Width(), area.Height());
  }
  // Painting comes first because repaint does nothing for a hidden widget; this way the canvas is
  // brought up to date either way.
  void Update() override {
    PaintPending();
    if (client_) client_->repaint();
  }
  void SetTitle(const std::string& title) override {
    if (frame_) frame_->setWindowTitle(ToQString(title));
  }
  // The size is that of the client area; Layout adds the menu and bars around it. Negative sizes
  // become zero. The canvas is resized and marked for painting only when its size changes, so a
  // mere move keeps what was drawn.
  void SetGeometry(int x, int y, int w, int h) override {
    w = std::max(w, 0);
    h = std::max(h, 0);
    geometry_ = {x, y, x + w, y + h};
    if (canvas_.width() != w || canvas_.height() != h) {
      canvas_.Resize(w, h, window_.spec().background);
      pending_ = canvas_.Bounds();
    }
    Layout();
  }
  Rect Geometry() const override { return geometry_; }
  void Show(bool visible) override {
    if (frame_) frame_->setVisible(visible);
  }
  void SetFocus() override {
    if (client_) client_->setFocus(Qt::OtherFocusReason);
  }
  void SetCapture(bool on) override {
    if (!client_) return;
    if (on)
      client_->grabMouse();
    else
      client_->releaseMouse();
  }
  // The first call creates the bar and lays the frame out again to make room for it; later calls
  // just replace the tree. The returned pointer stays owned by this object.
  MenuBar* SetMenu(const MenuTree& tree) override {
    if (!menu_) {
      if (frame_ == client_) return nullptr;  // a plain child has no menu
      bar_widget_ = new QMenuBar(frame_);
      bar_widget_->setNativeMenuBar(false);
      menu_ = std::make_unique<QtMenuBar>(tk_, window_.id(), bar_widget_);
      Layout();
    }
    menu_->Set(tree);
    return menu_.get();
  }
  ScrollBar* Scroll(bool vertical) override { return vertical ? vscroll_.get() : hscroll_.get(); }
  std::unique_ptr<Edit> CreateEdit(const EditSpec& spec) override {
    return std::make_unique<QtEdit>(tk_, window_.id(), client_, spec);
  }

  QWidget* client() const { return client_; }
  QWidget* frame() const { return frame_; }

  // The paint event's half: pending invalidations drawn into the canvas, clipped to them.
  void PaintPending() {
    if (pending_.Empty()) return;
    const Rect dirty = pending_;
    // Cleared before the handler runs, so areas it invalidates while painting are kept for the
    // next pass instead of being wiped afterwards.
    pending_ = {};
    const Rect old_clip = canvas_.clip();
    canvas_.SetClip(dirty);
    tk_.Dispatch(window_, [&] { window_.Paint(canvas_, dirty); });
    canvas_.SetClip(old_clip);
  }
  void Blit(QPainter& p, const QRect& r) {
    // An empty canvas has no pixels to wrap.
    if (canvas_.width() == 0 || canvas_.height() == 0) return;
    // The image borrows the canvas memory at four bytes per pixel, so it must not outlive this
    // call: a later resize could replace that memory.
    const QImage image(reinterpret_cast<const uchar*>(canvas_.pixels()), canvas_.width(),
                       canvas_.height(), canvas_.width() * 4, QImage::Format_RGB32);
    p.drawImage(r, image, r);
  }

 private:
  // The window may have left its own origin, clip and raster operation on the canvas. They are set
  // aside so the fill lands on the right pixels as a plain copy, and are put back afterwards.
  void Erase(const Rect& area) {
    const WindowSpec& spec = window_.spec();
    const Rect old_clip = canvas_.clip();
    const RasterOp old_op = canvas_.raster_op();
    const int ox = canvas_.origin_x(), oy = canvas_.origin_y();
    canvas_.SetOrigin(0, 0);
    canvas_.SetRasterOp(RasterOp::kCopy);
    canvas_.SetClip(area);
    Window* parent = window_.parent();
    if (spec.options.transparent && parent) {
      // What lies behind: the parent's surface under this window.
      canvas_.Blit(parent->surface(), geometry_.left, geometry_.top, canvas_.width(),
                   canvas_.height(), 0, 0);
    } else {
      // Right and bottom of a Rect lie one past the last pixel, while Box takes the last pixel
      // itself: an area from 0 to 10 is filled from 0 to 9.
      canvas_.Box(area.left, area.top, area.right - 1, area.bottom - 1, std::nullopt,
                  spec.background);
    }
    canvas_.SetClip(old_clip);
    canvas_.SetRasterOp(old_op);
    canvas_.SetOrigin(ox, oy);
  }
  void MakeBar(bool vertical) {
    auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, frame_);
    const uint32_t id = window_.id();
    QtToolkit& tk = tk_;
    // The lambda holds the window's id, not the window, and looks it up on each action.
    QObject::connect(bar, &QScrollBar::actionTriggered, [&tk, id, bar, vertical](int action) {
      ScrollCode code;
      switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
          code = ScrollCode::kLineUp;
          break;
        case QAbstractSlider::SliderSingleStepAdd:
          code = ScrollCode::kLineDown;
          break;
        case QAbstractSlider::SliderPageStepSub:
          code = ScrollCode::kPageUp;
          break;
        case QAbstractSlider::SliderPageStepAdd:
          code = ScrollCode::kPageDown;
          break;
        case QAbstractSlider::SliderMove:
          code = ScrollCode::kThumb;
          break;
        // Other actions, such as jumping to either end, are not passed on.
        default:
          return;
      }
      // When this signal arrives, Qt has already moved sliderPosition but not yet value, so
      // reading value here would give the position before the action.
      const int pos = bar->sliderPosition();
      if (Window* w = tk.Find(id)) tk.Dispatch(*w, [&] { w->OnScroll(vertical, code, pos); });
    });
    (vertical ? vbar_ : hbar_) = bar;
    (vertical ? vscroll_ : hscroll_) = std::make_unique<QtScrollBar>(bar);
  }
  // Places the widgets from geometry_. A client of 200 by 100 with both bars and no menu gets a
  // frame of 216 by 116, the vertical bar at x 200 and the horizontal one at y 100; a menu moves
  // the client and bars down by its height.
  void Layout() {
    const int w = geometry_.Width(), h = geometry_.Height();
    if (frame_ == client_) {
      client_->setGeometry(geometry_.left, geometry_.top, w, h);
      return;
    }
    const int menu = bar_widget_ ? System::kMenuHeight : 0;
    const int vw = vbar_ ? kScrollBarSize : 0, hh = hbar_ ? kScrollBarSize : 0;
    frame_->setGeometry(geometry_.left, geometry_.top, w + vw, h + hh + menu);
    // The fixed size keeps the user from resizing the frame, since nothing here would resize the
    // canvas to match.
    frame_->setFixedSize(w + vw, h + hh + menu);
    if (bar_widget_) bar_widget_->setGeometry(0, 0, w + vw, menu);
    client_->setGeometry(0, menu, w, h);
    if (vbar_) vbar_->setGeometry(w, menu, kScrollBarSize, h);
    if (hbar_) hbar_->setGeometry(0, menu + h, w, kScrollBarSize);
  }

  QtToolkit& tk_;
  Window& window_;
  QPointer<QWidget> frame_;
  QPointer<ClientWidget> client_;
  // The menu bar and scroll bars are children of the frame, and Qt deletes them with it.
  QMenuBar* bar_widget_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  std::unique_ptr<QtMenuBar> menu_;
  std::unique_ptr<QtScrollBar> vscroll_, hscroll_;
  Canvas canvas_;
  Rect geometry_;
  Rect pending_;
};

// Messages from Send arrive here; posted ones go to the courier instead.
bool ClientWidget::event(QEvent* e) {
  if (e->type() == MessageEvent::Kind()) {
    auto* m = static_cast<MessageEvent*>(e);
    tk_.Deliver(m->window, m->msg, m->w, m->l);
    return true;
  }
  return QWidget::event(e);
}

// Pending areas are drawn into the canvas before it is copied. When the window was merely
// uncovered nothing is pending, and the copy alone restores it without calling the window.
void ClientWidget::paintEvent(QPaintEvent* e) {
  impl_.PaintPending();
  QPainter p(this);
  impl_.Blit(p, e->rect());
}

// One key press can give a key code, characters or both; the key code goes first. The text is
// converted before any handler runs.
void ClientWidget::keyPressEvent(QKeyEvent* e) {
  const auto key = MapKey(e->key(), static_cast<int>(e->modifiers()));
  const std::string text = FromQString(e->text());
  if (key) Handle([&](Window& w) { w.OnKeyDown(*key); });
  for (char c : text) {
    // A handler for the key or an earlier character may have closed the window, and the remaining
    // characters are then dropped.
    if (!tk_.Find(window_id_)) return;
    Handle([&](Window& w) { w.OnChar(static_cast<uint8_t>(c)); });
  }
}

void ClientWidget::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (Window* w = tk_.Find(window_id_)) w->Close();
}

void ClientWidget::changeEvent(QEvent* e) {
  // Qt sends this change to the widgets inside a window too. The isWindow test leaves the report
  // to the frame where there is one, so OnActivate is not called twice.
  if (e->type() == QEvent::ActivationChange && isWindow()) {
    const bool active = isActiveWindow();
    Handle([&](Window& w) { w.OnActivate(active); });
  }
  QWidget::changeEvent(e);
}

}  // namespace

// Receives every posted message and hands it to its window, if that still lives.
class QtToolkit::Courier final : public QObject {
 public:
  explicit Courier(QtToolkit& tk) : tk_(tk) {}
  bool event(QEvent* e) override {
    if (e->type() != MessageEvent::Kind()) return QObject::event(e);
    auto* m = static_cast<MessageEvent*>(e);
    tk_.Deliver(m->window, m->msg, m->w, m->l);
    return true;
  }

 private:
  QtToolkit& tk_;
};

QtToolkit::QtToolkit() : courier_(std::make_unique<Courier>(*this)) {
  system().SetCursorSink([](Cursor c) {
    // Restoring before setting keeps at most one override on Qt's cursor stack, so two hourglass
    // requests in a row still need just one restore. With no override set, the restore does
    // nothing.
    QGuiApplication::restoreOverrideCursor();
    if (c == Cursor::kHourglass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  });
}

// The sink is removed first so that cursor changes during closing no longer reach Qt. The windows
// are closed here, while the members they use still exist.
QtToolkit::~QtToolkit() {
  system().SetCursorSink(nullptr);
  CloseAll();
}

std::unique_ptr<WindowImpl> QtToolkit::MakeImpl(Window& window, Window* parent) {
  return std::make_unique<QtWindowImpl>(*this, window, parent);
}

// The cast relies on windows of this toolkit getting their implementation from MakeImpl.
QWidget* QtToolkit::ClientOf(Window& window) {
  return static_cast<QtWindowImpl&>(window.impl()).client();
}

QWidget* QtToolkit::WidgetOf(Window* window) {
  return window ? static_cast<QtWindowImpl&>(window->impl()).frame() : nullptr;
}

// Messages to an unknown id are dropped. Qt takes ownership of a posted event, so it must be
// allocated on the heap.
void QtToolkit::Post(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
  Window* target = Find(window);
  if (!target) return;
  // Posted to one receiver, not to the window's widget: the queue keeps the posting order across
  // windows, and the id is looked up again when the message arrives.
  QCoreApplication::postEvent(courier_.get(), new MessageEvent(window, msg, w, l));
}

// Delivery finishes before this returns, so the event can live on the stack.
void QtToolkit::Send(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
  Window* target = Find(window);
  if (!target) return;
  MessageEvent e(window, msg, w, l);
  QCoreApplication::sendEvent(ClientOf(*target), &e);
}

// Handles what is waiting and returns without blocking. Once Quit has been called the result stays
// false, as nothing resets quit_.
bool QtToolkit::ProcessPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return !quit_;
}

// The flag stops callers that loop on ProcessPending; the Qt call ends a running exec loop.
void QtToolkit::Quit() {
  quit_ = true;
  QCoreApplication::quit();
}

}  // namespace tess::wl
