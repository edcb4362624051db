// A window layer without Qt: windows are canvases, posted messages a recorded queue, edit
// controls strings, fonts fixed boxes. Most display, designer and installer tests run on it.
//
// Nothing happens by itself: Pump delivers one queued message, RunPending delivers until the
// queue is empty and then paints what was invalidated (as a real loop paints last).
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wl/font.h"
#include "platform/wl/image_codec.h"
#include "platform/wl/window.h"
#include "tests/support/scripted_dialogs.h"

namespace tess::testing {

// Glyphs as boxes: each character is a cell of |height| / 2 by |height| pixels (7 by 14 when no
// height is given) with a filled box inside, a space left empty; so text has a measurable,
// drawable extent without any font.
class FakeFontEngine final : public wl::FontEngine {
 public:
  std::unique_ptr<wl::Font> Resolve(const wl::FontSpec& spec) override;
  std::vector<wl::FontSpec> resolved;  // every spec asked for
};

// Pictures registered by path; anything else fails to decode.
class FakeImageCodec final : public wl::ImageCodec {
 public:
  std::optional<wl::Canvas> Decode(const std::string& path, std::string* error) override;
  std::map<std::string, wl::Canvas> pictures;
};

class FakeEdit;

class FakeWindowImpl final : public wl::WindowImpl {
 public:
  FakeWindowImpl(wl::Toolkit& tk, wl::Window& window);

  wl::Canvas& surface() override { return canvas_; }
  void Invalidate(const wl::Rect& r, bool erase) override;
  void Update() override { PaintPending(); }
  void SetTitle(const std::string& title) override { title_ = title; }
  void SetGeometry(int x, int y, int w, int h) override;
  wl::Rect Geometry() const override { return geometry_; }
  void Show(bool visible) override { visible_ = visible; }
  void SetFocus() override;
  void SetCapture(bool on) override { captured_ = on; }
  wl::MenuBar* SetMenu(const wl::MenuTree& tree) override;
  wl::ScrollBar* Scroll(bool vertical) override;
  std::unique_ptr<wl::Edit> CreateEdit(const wl::EditSpec& spec) override;

  void PaintPending();
  const std::string& title() const { return title_; }
  bool visible() const { return visible_; }
  bool captured() const { return captured_; }
  const wl::Rect& pending() const { return pending_; }
  int paints() const { return paints_; }
  const std::vector<FakeEdit*>& edits() const { return edits_; }
  void Forget(FakeEdit* edit);

 private:
  class Menu;
  class Bar;
  wl::Toolkit& tk_;
  wl::Window& window_;
  wl::Canvas canvas_;
  wl::Rect geometry_, pending_;
  std::string title_;
  bool visible_ = false, captured_ = false;
  int paints_ = 0;
  std::unique_ptr<Menu> menu_;
  std::unique_ptr<Bar> vbar_, hbar_;
  std::vector<FakeEdit*> edits_;
};

// An edit control as a string. Press sends what the real control's filter sends.
class FakeEdit final : public wl::Edit {
 public:
  FakeEdit(wl::Toolkit& tk, FakeWindowImpl& host, uint32_t owner, const wl::EditSpec& spec);
  ~FakeEdit() override;
  std::string Text() const override { return text_; }
  void SetText(const std::string& text) override;
  void SetMaxLength(int n) override { spec_.max_length = n; }
  void SetPassword(bool on) override { spec_.password = on; }
  void SelectAll() override { selected_all_ = true; }
  void SetFocus() override { focused_ = true; }
  void SetGeometry(int x, int y, int w, int h) override {
    spec_.x = x;
    spec_.y = y;
    spec_.w = w;
    spec_.h = h;
  }
  void Show(bool visible) override { visible_ = visible; }

  // Typing: characters are appended up to the maximum length.
  void Type(const std::string& s);
  enum class Key { kTab, kShiftTab, kEnter, kEscape, kUp, kDown };
  void Press(Key k);
  const wl::EditSpec& spec() const { return spec_; }
  bool focused() const { return focused_; }
  bool selected_all() const { return selected_all_; }

 private:
  wl::Toolkit& tk_;
  FakeWindowImpl* host_;
  uint32_t owner_;
  wl::EditSpec spec_;
  std::string text_;
  bool focused_ = false, selected_all_ = false, visible_ = true;
};

class FakeToolkit final : public wl::Toolkit {
 public:
  struct Message {
    uint32_t window, msg, w;
    int32_t l;
    bool operator==(const Message&) const = default;
  };

  FakeToolkit();
  ~FakeToolkit() override;

  void Post(uint32_t window, uint32_t msg, uint32_t w, int32_t l) override;
  void Send(uint32_t window, uint32_t msg, uint32_t w, int32_t l) override;
  bool ProcessPending() override {
    RunPending();
    return !quit_;
  }
  // Delivers the first queued message; false when none was queued.
  bool Pump();
  // Delivers until the queue is empty, then paints every window with something pending.
  void RunPending();
  void Quit() { quit_ = true; }

  wl::FontEngine& fonts() override { return fonts_; }
  wl::Dialogs& dialogs() override { return dialogs_; }
  wl::ImageCodec& images() override { return images_; }
  ScriptedDialogs& scripted() { return dialogs_; }
  FakeFontEngine& fake_fonts() { return fonts_; }
  FakeImageCodec& fake_images() { return images_; }

  const std::deque<Message>& queue() const { return queue_; }
  // Every message delivered to a live window (posted or sent), in order.
  const std::vector<Message>& delivered() const { return delivered_; }
  uint32_t focused() const { return focused_; }
  void SetFocused(uint32_t id) { focused_ = id; }

  static FakeWindowImpl& ImplOf(wl::Window& w) { return static_cast<FakeWindowImpl&>(w.impl()); }

 protected:
  std::unique_ptr<wl::WindowImpl> MakeImpl(wl::Window& window, wl::Window* parent) override;

 private:
  friend class FakeWindowImpl;
  void Record(const Message& m) { delivered_.push_back(m); }
  std::deque<Message> queue_;
  std::vector<Message> delivered_;
  FakeFontEngine fonts_;
  ScriptedDialogs dialogs_;
  FakeImageCodec images_;
  uint32_t focused_ = 0;
  bool quit_ = false;
};

}  // namespace tess::testing
