// Windows of the graphical programs, and the toolkit that shows them.
//
// A Window is an object of the program's own (a subclass overrides Setup, Paint, CanClose and the
// handlers); the toolkit gives it a WindowImpl: the real widget (platform/wl_qt) or a canvas in
// memory (tests/support/fake_wl). Each window keeps a persistent surface: Paint draws into it,
// clipped to the dirty rectangle, and the toolkit shows the surface.
//
// Ownership: a child belongs to its parent and goes with it; a top-level window belongs to the
// toolkit. Dialogs and yields run nested loops, so a window may be asked to go while one of its
// handlers (or a child's) is still on the stack: it is then hidden at once, gets no more events,
// and is destroyed when the last of those handlers has returned.
//
// Numbered messages: Post queues (msg, w, l) behind everything already queued, Send delivers at
// once. Both address the window by its id, looked up on arrival, so a message to a window that has
// gone is dropped; payloads carry ids, never pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wl/canvas.h"
#include "platform/wl/controls.h"
#include "platform/wl/menu.h"
#include "platform/wl/system.h"

namespace tess::wl {

class Dialogs;
class FontEngine;
class ImageCodec;
class Toolkit;
class Window;

enum class WindowKind { kTopLevel, kPopup, kChild, kTool };

struct WindowOptions {
  bool caption = false;
  bool system_menu = false;
  bool minimise_box = false;
  bool border = false;
  bool vscroll = false;
  bool hscroll = false;
  bool transparent = false;    // a child that shows its parent's surface behind what it paints
  bool no_background = false;  // invalidating never erases
  bool visible = true;
};

struct WindowSpec {
  WindowKind kind = WindowKind::kTopLevel;
  WindowOptions options;
  std::string title;
  int x = 0, y = 0, w = 0, h = 0;  // the client area, in the parent's client (or screen) pixels
  uint32_t background = 0xFFFFFF;
  std::string class_name;  // for debugging only
};

enum class MouseButton { kNone, kLeft, kRight, kMiddle };
inline constexpr unsigned kModShift = 1, kModControl = 2, kModAlt = 4;

struct MouseEvent {
  enum class Type { kDown, kUp, kMove, kDoubleClick };
  Type type = Type::kDown;
  MouseButton button = MouseButton::kNone;
  int x = 0, y = 0;  // client pixels
  unsigned modifiers = 0;
  bool operator==(const MouseEvent&) const = default;
};

// A key as the Parts read it: the PC scan code and the extended flag (the navigation keys).
struct KeyEvent {
  uint16_t scan = 0;
  bool extended = false;
  unsigned modifiers = 0;
  bool operator==(const KeyEvent&) const = default;
};

// What a toolkit provides for one window.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual Canvas& surface() = 0;
  // Marks r (client pixels) for painting; with `erase` it is first filled with the background
  // (unless the window has none, or copied from the parent when transparent).
  virtual void Invalidate(const Rect& r, bool erase) = 0;
  // Paints what is pending now instead of when the loop gets to it.
  virtual void Update() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetGeometry(int x, int y, int w, int h) = 0;
  virtual Rect Geometry() const = 0;
  virtual void Show(bool visible) = 0;
  virtual void SetFocus() = 0;
  virtual void SetCapture(bool on) = 0;
  virtual MenuBar* SetMenu(const MenuTree& tree) = 0;
  virtual ScrollBar* Scroll(bool vertical) = 0;  // null without that option
  virtual std::unique_ptr<Edit> CreateEdit(const EditSpec& spec) = 0;
};

class Window {
 public:
  Window(Toolkit& toolkit, WindowSpec spec);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // What a program's window overrides.
  virtual void Setup() {}
  virtual void Paint(Canvas& /*canvas*/, const Rect& /*dirty*/) {}
  virtual bool CanClose() { return true; }
  virtual void OnMessage(uint32_t /*msg*/, uint32_t /*w*/, int32_t /*l*/) {}
  virtual void OnMouse(const MouseEvent& /*e*/) {}
  virtual void OnChar(uint8_t /*c*/) {}
  virtual void OnKeyDown(const KeyEvent& /*e*/) {}
  virtual void OnActivate(bool /*active*/) {}
  virtual void OnFocus(bool /*gained*/) {}
  virtual void OnScroll(bool /*vertical*/, ScrollCode /*code*/, int /*pos*/) {}

  // A child of this window, made and shown; it lives until it or this window is destroyed.
  template <typename T, typename... Args>
  T& AddChild(Args&&... args) {
    auto child = std::make_unique<T>(toolkit_, std::forward<Args>(args)...);
    T& ref = *child;
    Adopt(std::move(child));
    return ref;
  }
  // Destroys the window (and its children) now, or once none of their handlers is on the stack.
  void Destroy();
  // Asks CanClose, then destroys; true when the window went (or is going).
  bool Close();

  uint32_t id() const { return id_; }
  Window* parent() const { return parent_; }
  Toolkit& toolkit() const { return toolkit_; }
  const WindowSpec& spec() const { return spec_; }
  const std::vector<std::unique_ptr<Window>>& children() const { return children_; }
  bool doomed() const { return doomed_; }

  // The toolkit's services for this window.
  Canvas& surface() { return impl_->surface(); }
  void Invalidate(bool erase = true);
  void Invalidate(const Rect& r, bool erase = true) { impl_->Invalidate(r, erase); }
  void Update() { impl_->Update(); }
  void SetTitle(const std::string& title);
  void SetGeometry(int x, int y, int w, int h) { impl_->SetGeometry(x, y, w, h); }
  Rect Geometry() const { return impl_->Geometry(); }
  Rect ClientRect() const {
    const Rect g = Geometry();
    return {0, 0, g.Width(), g.Height()};
  }
  void Show(bool visible) { impl_->Show(visible); }
  void SetFocus() { impl_->SetFocus(); }
  void SetCapture(bool on) { impl_->SetCapture(on); }
  MenuBar* SetMenu(const MenuTree& tree) { return impl_->SetMenu(tree); }
  ScrollBar* Scroll(bool vertical) { return impl_->Scroll(vertical); }
  std::unique_ptr<Edit> CreateEdit(const EditSpec& spec) { return impl_->CreateEdit(spec); }
  WindowImpl& impl() { return *impl_; }

  void Post(uint32_t msg, uint32_t w, int32_t l);
  void Send(uint32_t msg, uint32_t w, int32_t l);

 private:
  friend class Toolkit;
  void Adopt(std::unique_ptr<Window> child);
  // Makes the impl, runs Setup and shows the window.
  void Create(Window* parent);

  Toolkit& toolkit_;
  WindowSpec spec_;
  uint32_t id_;
  Window* parent_ = nullptr;
  std::unique_ptr<WindowImpl> impl_;
  std::vector<std::unique_ptr<Window>> children_;
  int on_stack_ = 0;  // handlers of this window or its descendants now running
  bool doomed_ = false;
};

// The toolkit: makes window impls, queues and delivers messages, and runs the loop.
class Toolkit {
 public:
  Toolkit();
  virtual ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  // A top-level window, made and shown; it lives until destroyed or the toolkit goes.
  template <typename T, typename... Args>
  T& Open(Args&&... args) {
    auto w = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& ref = *w;
    top_.push_back(std::move(w));
    ref.Create(nullptr);
    return ref;
  }

  // The live window of an id, or null.
  Window* Find(uint32_t id) const;
  const std::vector<std::unique_ptr<Window>>& top_level() const { return top_; }

  // Queues a message; it is dropped on arrival when the window has gone.
  virtual void Post(uint32_t window, uint32_t msg, uint32_t w, int32_t l) = 0;
  // Delivers a message now.
  virtual void Send(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
    Deliver(window, msg, w, l);
  }
  // Handles what is pending without waiting; false once the program has been asked to quit.
  virtual bool ProcessPending() = 0;

  virtual FontEngine& fonts() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual ImageCodec& images() = 0;
  System& system() { return system_; }

  // For the impls: runs fn as a handler of w (counted on the stack), unless w or an ancestor is
  // going; afterwards destroys whatever was doomed and is no longer on the stack. Nothing may
  // touch w after this returns.
  void Dispatch(Window& w, const std::function<void()>& fn);
  void Deliver(uint32_t window, uint32_t msg, uint32_t w, int32_t l);
  // Destroys every top-level window.
  void CloseAll();

 protected:
  virtual std::unique_ptr<WindowImpl> MakeImpl(Window& window, Window* parent) = 0;

 private:
  friend class Window;
  uint32_t Register(Window& w);
  void Unregister(uint32_t id) { live_.erase(id); }
  void Doom(Window& w);
  void Reap();
  void Remove(Window& w);

  System system_;
  uint32_t next_id_ = 1;
  std::unordered_map<uint32_t, Window*> live_;
  std::vector<std::unique_ptr<Window>> top_;
  std::vector<uint32_t> doomed_;
};

}  // namespace tess::wl
