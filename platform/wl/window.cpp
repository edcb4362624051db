/*
 * Keeps a window alive while code of its own is running. Setup, CanClose and OnMessage run through
 * Dispatch, which counts the call on the window and its ancestors. Destroy removes an uncounted
 * window at once but only dooms a counted one, and the Reap that ends a Dispatch removes it when
 * its count is back to zero. The table of live ids, rather than a pointer, tells whether a window
 * survived a handler.
 */
#include "platform/wl/window.h"

#include <algorithm>

namespace tess::wl {

Window::Window(Toolkit& toolkit, WindowSpec spec)
    : toolkit_(toolkit), spec_(std::move(spec)), id_(toolkit.Register(*this)) {}

Window::~Window() {
  // Children first: their widgets live inside this window's.
  children_.clear();
  impl_.reset();
  toolkit_.Unregister(id_);
}

void Window::Create(Window* parent) {
  // Set before Dispatch runs, because Dispatch follows parent_ to reach the ancestors.
  parent_ = parent;
  impl_ = toolkit_.MakeImpl(*this, parent);
  // Setup may destroy the window: it is looked up again by id afterwards.
  const uint32_t id = id_;
  // Held in a local because this may be gone when Dispatch returns.
  Toolkit& toolkit = toolkit_;
  toolkit.Dispatch(*this, [this] { Setup(); });
  Window* self = toolkit.Find(id);
  if (!self || self->doomed_) return;
  if (self->spec_.options.visible) self->impl_->Show(true);
  self->impl_->Invalidate(self->surface().Bounds(), true);
}

void Window::Adopt(std::unique_ptr<Window> child) {
  Window& c = *child;
  children_.push_back(std::move(child));
  c.Create(this);
}

void Window::Destroy() {
  if (doomed_) return;
  if (on_stack_ > 0) {
    toolkit_.Doom(*this);
    return;
  }
  toolkit_.Remove(*this);
}

bool Window::Close() {
  bool ok = false;
  toolkit_.Dispatch(*this, [&] { ok = CanClose(); });
  if (ok) Destroy();
  return ok;
}

void Window::Invalidate(bool erase) { impl_->Invalidate(ClientRect(), erase); }

void Window::SetTitle(const std::string& title) {
  spec_.title = title;
  impl_->SetTitle(title);
}

void Window::Post(uint32_t msg, uint32_t w, int32_t l) { toolkit_.Post(id_, msg, w, l); }
void Window::Send(uint32_t msg, uint32_t w, int32_t l) { toolkit_.Send(id_, msg, w, l); }

Toolkit::Toolkit() = default;

Toolkit::~Toolkit() = default;

uint32_t Toolkit::Register(Window& w) {
  // Ids count up from 1 and are not handed back, so a stale id does not find the next window
  // opened.
  const uint32_t id = next_id_++;
  live_[id] = &w;
  return id;
}

Window* Toolkit::Find(uint32_t id) const {
  const auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

void Toolkit::Dispatch(Window& w, const std::function<void()>& fn) {
  // A doomed ancestor silences everything below it: fn is not run at all.
  for (Window* a = &w; a; a = a->parent_) {
    if (a->doomed_) return;
  }
  // If a child's handler destroys its parent, the parent's count is already 1, so it is doomed
  // instead of deleted under the running code.
  for (Window* a = &w; a; a = a->parent_) ++a->on_stack_;
  const uint32_t id = w.id_;
  fn();
  // The handler may have destroyed windows off the stack (never w or its ancestors: those are
  // only doomed while counted here), so the chain is walked again from the id.
  for (Window* a = Find(id); a; a = a->parent_) --a->on_stack_;
  Reap();
}

void Toolkit::Deliver(uint32_t window, uint32_t msg, uint32_t w, int32_t l) {
  Window* target = Find(window);
  if (!target) return;
  Dispatch(*target, [&] { target->OnMessage(msg, w, l); });
}

void Toolkit::Doom(Window& w) {
  w.doomed_ = true;
  if (w.impl_) w.impl_->Show(false);
  doomed_.push_back(w.id_);
}

void Toolkit::Reap() {
  for (size_t i = 0; i < doomed_.size();) {
    Window* w = Find(doomed_[i]);
    if (!w) {
      doomed_.erase(doomed_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // An outer Dispatch still counts this window; the Reap at its end takes it.
    if (w->on_stack_ > 0) {
      ++i;
      continue;
    }
    doomed_.erase(doomed_.begin() + static_cast<std::ptrdiff_t>(i));
    Remove(*w);
    i = 0;  // the removal may have taken other doomed windows with it
  }
}

void Toolkit::Remove(Window& w) {
  auto& siblings = w.parent_ ? w.parent_->children_ : top_;
  const auto it = std::find_if(siblings.begin(), siblings.end(),
                               [&](const std::unique_ptr<Window>& p) { return p.get() == &w; });
  if (it == siblings.end()) return;
  // Moved out of the list first, so the list is already consistent while the destructor runs.
  std::unique_ptr<Window> gone = std::move(*it);
  siblings.erase(it);
  gone.reset();
}

void Toolkit::CloseAll() {
  while (!top_.empty()) {
    std::unique_ptr<Window> w = std::move(top_.back());
    top_.pop_back();
  }
}

}  // namespace tess::wl
