/*
 * Implements a window toolkit in memory, so that a test decides when messages are delivered and
 * windows painted. Post queues a message for Pump, while Send delivers at once; both log messages
 * for live windows. Invalidate gathers a pending area in the window's implementation, and
 * RunPending paints it once the queue is empty. Edits send their keys to the owner window through
 * the toolkit, and look the owner up by id because it may already be gone.
 */
#include "tests/support/fake_wl.h"

#include <algorithm>

#include "platform/wl/messages.h"

namespace tess::testing {

namespace {

class BoxFont final : public wl::Font {
 public:
  // The sign of the height is ignored: -20 gives cells 10 wide and 20 high with an ascent of 15.
  // The width is kept at 1 or more, so a height of 1 still measures.
  explicit BoxFont(const wl::FontSpec& spec) : spec_(spec) {
    const int h = spec.height == 0 ? 14 : std::abs(spec.height);
    cell_h_ = h;
    cell_w_ = std::max(1, h / 2);
  }
  const wl::FontSpec& spec() const override { return spec_; }
  int Width(std::string_view text) const override {
    // Counts bytes, so a character encoded in several bytes takes several cells.
    return cell_w_ * static_cast<int>(text.size());
  }
  int Height() const override { return cell_h_; }
  int Ascent() const override { return cell_h_ * 3 / 4; }
  void Draw(wl::Canvas& canvas, int x, int y, std::string_view text, uint32_t rgb,
            wl::Colour back) const override {
    if (back) {
      canvas.Box(x, y, x + Width(text) - 1, y + cell_h_ - 1, std::nullopt, *back);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ') continue;
      const int cx = x + static_cast<int>(i) * cell_w_;
      // Leaves one pixel free at each side and two above and below: a 7 by 14 cell at (0, 0) is
      // filled from (1, 2) to (5, 11), both corners included.
      canvas.Box(cx + 1, y + 2, cx + cell_w_ - 2, y + cell_h_ - 3, std::nullopt, rgb);
    }
  }

 private:
  wl::FontSpec spec_;
  int cell_w_ = 7, cell_h_ = 14;
};

}  // namespace

std::unique_ptr<wl::Font> FakeFontEngine::Resolve(const wl::FontSpec& spec) {
  resolved.push_back(spec);
  return std::make_unique<BoxFont>(spec);
}

std::optional<wl::Canvas> FakeImageCodec::Decode(const std::string& path, std::string* error) {
  const auto it = pictures.find(path);
  // The path must equal a registered key exactly; the caller may pass a null error.
  if (it == pictures.end()) {
    if (error) *error = path + ": no such picture";
    return std::nullopt;
  }
  return it->second;
}

class FakeWindowImpl::Menu final : public wl::MenuBar {
 public:
  void Set(const wl::MenuTree& tree) override { model_.Set(tree); }
  void Check(int popup, int item, bool checked) override {
    // An item the model does not find is ignored.
    if (auto* m = model_.At(popup, item)) m->checked = checked;
  }
  void Enable(int popup, int item, bool enabled) override {
    if (auto* m = model_.At(popup, item)) m->enabled = enabled;
  }
  void Delete(int popup, int item) override { model_.Delete(popup, item); }
  const wl::MenuTree& tree() const override { return model_.tree(); }

 private:
  wl::MenuModel model_;
};

class FakeWindowImpl::Bar final : public wl::ScrollBar {
 public:
  void SetRange(int min, int max) override {
    min_ = min;
    // Keeps min_ <= max_, which std::clamp requires: SetRange(10, 5) becomes 10 to 10 and moves
    // the position to 10.
    max_ = std::max(min, max);
    pos_ = std::clamp(pos_, min_, max_);
  }
  void SetPos(int pos) override { pos_ = std::clamp(pos, min_, max_); }
  int Pos() const override { return pos_; }

 private:
  int min_ = 0, max_ = 100, pos_ = 0;
};

FakeWindowImpl::FakeWindowImpl(wl::Toolkit& tk, wl::Window& window) : tk_(tk), window_(window) {
  const wl::WindowSpec& s = window.spec();
  title_ = s.title;
  // Bars exist only when the spec asks for them; otherwise Scroll returns null.
  if (s.options.vscroll) vbar_ = std::make_unique<Bar>();
  if (s.options.hscroll) hbar_ = std::make_unique<Bar>();
  SetGeometry(s.x, s.y, s.w, s.h);
}

void FakeWindowImpl::Invalidate(const wl::Rect& r, bool erase) {
  const wl::Rect area = r.Intersect(canvas_.Bounds());
  if (area.Empty()) return;
  const wl::WindowSpec& s = window_.spec();
  if (erase && !s.options.no_background) {
    // Erasing may happen while the canvas is set up for other drawing, so clip, origin and raster
    // operation are saved, neutralised and put back.
    const wl::Rect clip = canvas_.clip();
    const int ox = canvas_.origin_x(), oy = canvas_.origin_y();
    const wl::RasterOp op = canvas_.raster_op();
    canvas_.SetOrigin(0, 0);
    canvas_.SetRasterOp(wl::RasterOp::kCopy);
    canvas_.SetClip(area);
    if (s.options.transparent && window_.parent()) {
      // Copies the parent's pixels from under this window, as they are now, so the parent should
      // be drawn first for its picture to show through.
      canvas_.Blit(window_.parent()->surface(), geometry_.left, geometry_.top, canvas_.width(),
                   canvas_.height(), 0, 0);
    } else {
      canvas_.Box(area.left, area.top, area.right - 1, area.bottom - 1, std::nullopt, s.background);
    }
    canvas_.SetClip(clip);
    canvas_.SetOrigin(ox, oy);
    canvas_.SetRasterOp(op);
  }
  // Without erase the area is still marked for painting; only the background fill is skipped.
  pending_ = pending_.Union(area);
}

void FakeWindowImpl::SetGeometry(int x, int y, int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  geometry_ = {x, y, x + w, y + h};
  // A pure move keeps the pixels and the pending area. A new size replaces the pending area with
  // the whole canvas, which covers whatever was pending before.
  if (canvas_.width() != w || canvas_.height() != h) {
    canvas_.Resize(w, h, window_.spec().background);
    pending_ = canvas_.Bounds();
  }
}

// Only the id is recorded and no focus message is sent. The cast holds because
// FakeToolkit::MakeImpl passes itself as the toolkit.
void FakeWindowImpl::SetFocus() { static_cast<FakeToolkit&>(tk_).SetFocused(window_.id()); }

wl::MenuBar* FakeWindowImpl::SetMenu(const wl::MenuTree& tree) {
  // The bar is created once and refilled later, so pointers handed out earlier stay valid.
  if (!menu_) menu_ = std::make_unique<Menu>();
  menu_->Set(tree);
  return menu_.get();
}

wl::ScrollBar* FakeWindowImpl::Scroll(bool vertical) {
  return vertical ? vbar_.get() : hbar_.get();
}

std::unique_ptr<wl::Edit> FakeWindowImpl::CreateEdit(const wl::EditSpec& spec) {
  auto e = std::make_unique<FakeEdit>(tk_, *this, window_.id(), spec);
  // The caller owns the edit; this list only observes it, and the edit's destructor removes the
  // entry through Forget.
  edits_.push_back(e.get());
  return e;
}

void FakeWindowImpl::Forget(FakeEdit* edit) {
  edits_.erase(std::remove(edits_.begin(), edits_.end(), edit), edits_.end());
}

void FakeWindowImpl::PaintPending() {
  if (pending_.Empty()) return;
  const wl::Rect dirty = pending_;
  // Cleared before painting, so an area invalidated by Paint itself is kept for a later pass
  // instead of being lost.
  pending_ = {};
  ++paints_;
  const wl::Rect clip = canvas_.clip();
  canvas_.SetClip(dirty);
  tk_.Dispatch(window_, [&] { window_.Paint(canvas_, dirty); });
  canvas_.SetClip(clip);
}

FakeEdit::FakeEdit(wl::Toolkit& tk, FakeWindowImpl& host, uint32_t owner, const wl::EditSpec& spec)
    : tk_(tk), host_(&host), owner_(owner), spec_(spec) {}

FakeEdit::~FakeEdit() {
  // The host window may have gone first (its impl owns the list, not the edit).
  if (tk_.Find(owner_)) host_->Forget(this);
}

void FakeEdit::SetText(const std::string& text) {
  // Cuts to the maximum length in bytes, with a negative maximum taken as 0: at 5, "hello world"
  // becomes "hello". A later SetMaxLength does not shorten the text.
  text_ = text.substr(0, static_cast<size_t>(std::max(spec_.max_length, 0)));
}

void FakeEdit::Type(const std::string& s) {
  for (char c : s) {
    if (static_cast<int>(text_.size()) >= spec_.max_length) break;
    text_ += c;
  }
}

void FakeEdit::Press(Key k) {
  switch (k) {
    case Key::kTab:
      // The last argument tells the owner which control sent the key; the one before it is 0 for
      // Tab and 1 for Shift+Tab.
      tk_.Send(owner_, wl::kMsgTab, 0, spec_.id);
      break;
    case Key::kShiftTab:
      tk_.Send(owner_, wl::kMsgTab, 1, spec_.id);
      break;
    case Key::kEnter:
      tk_.Send(owner_, wl::kMsgEnter, 0, spec_.id);
      break;
    case Key::kEscape:
      tk_.Send(owner_, wl::kMsgEscape, 0, spec_.id);
      break;
    case Key::kUp:
    case Key::kDown:
      // Arrows call the owner's key handler directly, so they do not show up in delivered().
      if (wl::Window* w = tk_.Find(owner_)) {
        const wl::KeyEvent e{k == Key::kUp ? wl::kScanUp : wl::kScanDown, true, 0};
        tk_.Dispatch(*w, [&] { w->OnKeyDown(e); });
      }
      break;
  }
}

FakeToolkit::FakeToolkit() = default;

// Windows are closed here, while the queue, fonts and other members they may use still exist.
FakeToolkit::~FakeToolkit() { CloseAll(); }

std::unique_ptr<wl::WindowImpl> FakeToolkit::MakeImpl(wl::Window& window, wl::Window*) {
  return std::make_unique<FakeWindowImpl>(*this, window);
}

void FakeToolkit::Post(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
  queue_.push_back({window, msg, w, l});
}

void FakeToolkit::Send(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
  // Logged before delivery, so messages sent by the handler follow the one that caused them.
  if (Find(window)) Record({window, msg, w, l});
  Deliver(window, msg, w, l);
}

bool FakeToolkit::Pump() {
  if (queue_.empty()) return false;
  const Message m = queue_.front();
  // Removed before delivery, so a handler that pumps again does not get the same message twice.
  queue_.pop_front();
  if (Find(m.window)) Record(m);
  Deliver(m.window, m.msg, m.w, m.l);
  return true;
}

void FakeToolkit::RunPending() {
  for (;;) {
    while (Pump()) {
    }
    // Paint last, as a real loop does; painting may post again.
    std::vector<uint32_t> ids;
    // Ids are gathered first, parents before children, and looked up again before painting,
    // because a paint may close a window that is still to come.
    std::function<void(wl::Window&)> collect = [&](wl::Window& w) {
      if (!ImplOf(w).pending().Empty()) ids.push_back(w.id());
      for (const auto& c : w.children()) collect(*c);
    };
    for (const auto& w : top_level()) collect(*w);
    if (ids.empty()) return;
    for (uint32_t id : ids) {
      if (wl::Window* w = Find(id)) ImplOf(*w).PaintPending();
    }
    // Goes round again only if painting posted something; an area invalidated meanwhile without a
    // message waits for the next call.
    if (queue_.empty()) return;
  }
}

}  // namespace tess::testing
