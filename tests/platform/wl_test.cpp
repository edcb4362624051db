// The window layer's rules on the toolkit without Qt: message order, deferred destruction,
// invalidation, ownership, and Windows-1252.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/wl/cp1252.h"
#include "platform/wl/messages.h"
#include "platform/wl/window.h"
#include "tests/support/fake_wl.h"

namespace tess::wl {
namespace {

using testing::FakeToolkit;

// A window whose handlers a test writes, recording what arrives.
class Probe : public Window {
 public:
  // Both pointers are borrowed from the test and may be null when it does not watch that part.
  Probe(Toolkit& tk, WindowSpec spec, std::vector<uint32_t>* log = nullptr, bool* alive = nullptr)
      : Window(tk, std::move(spec)), log_(log), alive_(alive) {
    if (alive_) *alive_ = true;
  }
  ~Probe() override {
    if (alive_) *alive_ = false;
  }
  // Logs before calling the hook, so the outer message stands ahead of those a nested loop
  // delivers.
  void OnMessage(uint32_t msg, uint32_t w, int32_t l) override {
    if (log_) log_->push_back(msg);
    if (on_message) on_message(msg, w, l);
  }
  // Keeps the last rectangle handed in, so a test can compare it with the one it invalidated.
  void Paint(Canvas& c, const Rect& dirty) override {
    ++paints;
    last_dirty = dirty;
    if (on_paint) on_paint(c);
  }
  std::function<void(uint32_t, uint32_t, int32_t)> on_message;
  std::function<void(Canvas&)> on_paint;
  int paints = 0;
  Rect last_dirty;

 private:
  std::vector<uint32_t>* log_;
  bool* alive_;
};

WindowSpec Spec(WindowKind kind = WindowKind::kTopLevel, int w = 40, int h = 30) {
  WindowSpec s;
  s.kind = kind;
  s.w = w;
  s.h = h;
  return s;
}

TEST(WindowLayer, APostedMessageArrivesAfterASentOne) {
  FakeToolkit tk;
  std::vector<uint32_t> log;
  Probe& w = tk.Open<Probe>(Spec(), &log);
  // Posted first but delivered second: Send runs the handler at once, while this waits for
  // RunPending.
  w.Post(2000, 0, 0);
  w.Send(2001, 0, 0);
  EXPECT_EQ(log, (std::vector<uint32_t>{2001}));
  tk.RunPending();
  EXPECT_EQ(log, (std::vector<uint32_t>{2001, 2000}));
}

TEST(WindowLayer, PostedMessagesKeepTheirOrderAcrossANestedDialogLoop) {
  FakeToolkit tk;
  std::vector<uint32_t> log;
  Probe& w = tk.Open<Probe>(Spec(), &log);
  // The dialog's own loop runs while the handler of 1 waits for the answer.
  tk.scripted().ExpectMessage("Sure?", Answer::kYes, [&] { tk.RunPending(); });
  w.on_message = [&](uint32_t msg, uint32_t, int32_t) {
    if (msg == 1) {
      w.Post(2, 0, 0);
      w.Post(3, 0, 0);
      // The scripted answer drains the queue before the call returns. At this point 6, 2 and 3 are
      // waiting; 2 adds 4 at the end, so the inner loop delivers 6, 2, 3, 4 and leaves 5 for
      // later.
      EXPECT_EQ(tk.dialogs().MessageBox(&w, "Sure?", "Q", Buttons::kYesNo, BoxIcon::kQuestion),
                Answer::kYes);
      w.Post(5, 0, 0);
    }
    if (msg == 2) w.Post(4, 0, 0);
  };
  w.Post(1, 0, 0);
  w.Post(6, 0, 0);  // queued before the handler of 1 runs: the nested loop delivers it first
  tk.RunPending();
  EXPECT_EQ(log, (std::vector<uint32_t>{1, 6, 2, 3, 4, 5}));
}

TEST(WindowLayer, AWindowDestroyedWhileOnTheStackGoesOnlyAfterItsHandlerReturns) {
  FakeToolkit tk;
  bool parent_alive = false, child_alive = false;
  Probe& parent = tk.Open<Probe>(Spec(), nullptr, &parent_alive);
  Probe& child = parent.AddChild<Probe>(Spec(WindowKind::kChild, 10, 10), nullptr, &child_alive);
  // The ids are read while the windows exist; afterwards the references are dead and the ids are
  // the only way to ask for them.
  const uint32_t parent_id = parent.id(), child_id = child.id();
  bool alive_after_destroy = false;
  // This closure is stored in the child, so the child has to survive until the call returns even
  // though its parent is being destroyed.
  child.on_message = [&](uint32_t, uint32_t, int32_t) {
    parent.Destroy();  // the child's handler closes its template
    alive_after_destroy = parent_alive && child_alive;
    child.Post(77, 0, 0);  // to a window that is going: dropped on arrival
  };
  child.Send(1, 0, 0);
  EXPECT_TRUE(alive_after_destroy);
  // No RunPending is needed: the windows are gone as soon as Send has unwound from the handler.
  EXPECT_FALSE(parent_alive);
  EXPECT_FALSE(child_alive);
  EXPECT_EQ(tk.Find(parent_id), nullptr);
  EXPECT_EQ(tk.Find(child_id), nullptr);
  tk.RunPending();  // the message to the child finds nobody
  EXPECT_TRUE(tk.top_level().empty());
}

TEST(WindowLayer, AWindowOffTheStackGoesAtOnceWithItsChildren) {
  FakeToolkit tk;
  bool parent_alive = false, child_alive = false;
  Probe& parent = tk.Open<Probe>(Spec(), nullptr, &parent_alive);
  parent.AddChild<Probe>(Spec(WindowKind::kChild, 10, 10), nullptr, &child_alive);
  // No handler of either window is running, so there is nothing to wait for and both are gone when
  // this returns.
  parent.Destroy();
  EXPECT_FALSE(parent_alive);
  EXPECT_FALSE(child_alive);
}

TEST(WindowLayer, InvalidatingWithoutEraseKeepsTheSurface) {
  FakeToolkit tk;
  Probe& w = tk.Open<Probe>(Spec());
  // Lets the initial paint happen first, so the count below measures just the invalidation.
  tk.RunPending();
  const int first = w.paints;
  w.surface().SetPixel(5, 5, 0x112233);
  w.Invalidate(Rect{0, 0, 10, 10}, false);
  tk.RunPending();
  // Exactly one paint for one invalidation.
  EXPECT_EQ(w.paints, first + 1);
  EXPECT_EQ(w.last_dirty, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(w.surface().RgbAt(5, 5), 0x112233u);
  w.Invalidate(Rect{0, 0, 10, 10}, true);
  tk.RunPending();
  EXPECT_EQ(w.surface().RgbAt(5, 5), 0xFFFFFFu);
}

TEST(WindowLayer, PaintIsClippedToTheDirtyRectangle) {
  FakeToolkit tk;
  Probe& w = tk.Open<Probe>(Spec());
  tk.RunPending();
  // Tries to fill the whole 40 by 30 window, so whatever stays white outside the rectangle was
  // held back by the clip.
  w.on_paint = [](Canvas& c) { c.Box(0, 0, 39, 29, std::nullopt, 0x00FF00); };
  w.Invalidate(Rect{10, 10, 12, 12}, false);
  tk.RunPending();
  EXPECT_EQ(w.surface().RgbAt(10, 10), 0x00FF00u);
  // The right and bottom edges are exclusive: a rectangle from 10 to 12 covers pixels 10 and 11,
  // so (12, 12) stays white.
  EXPECT_EQ(w.surface().RgbAt(12, 12), 0xFFFFFFu);
  EXPECT_EQ(w.surface().RgbAt(9, 10), 0xFFFFFFu);
}

TEST(WindowLayer, AnEditSendsTabEnterAndEscapeToItsOwner) {
  FakeToolkit tk;
  std::vector<uint32_t> log;
  Probe& w = tk.Open<Probe>(Spec(), &log);
  // The last value is the text limit: of the eight letters typed below, five are kept.
  auto edit = w.CreateEdit(EditSpec{kEditControlId, false, false, 5});
  // The fake behind the edit, reached through the window, lets the test type and press keys as a
  // user would.
  auto& fake = *FakeToolkit::ImplOf(w).edits().front();
  fake.Type("abcdefgh");
  EXPECT_EQ(edit->Text(), "abcde");
  fake.Press(testing::FakeEdit::Key::kShiftTab);
  fake.Press(testing::FakeEdit::Key::kEnter);
  fake.Press(testing::FakeEdit::Key::kEscape);
  EXPECT_EQ(log, (std::vector<uint32_t>{kMsgTab, kMsgEnter, kMsgEscape}));
  // Shift+Tab reaches the owner as kMsgTab with 1 as its first value and the edit's control id as
  // its second.
  EXPECT_EQ(tk.delivered().front(), (FakeToolkit::Message{w.id(), kMsgTab, 1, kEditControlId}));
}

TEST(WindowSystem, PinnedMetricsASeededRandomAndOneInstance) {
  System a, b;
  EXPECT_EQ(a.screen_width(), 800);
  EXPECT_EQ(a.screen_depth(), 24);
  EXPECT_EQ(System::kCaptionHeight + System::kMenuHeight + System::kBorder, 39);
  a.Reseed(7);
  b.Reseed(7);
  // Equal seeds must give equal sequences, and each System has a generator state of its own.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.Random(1000), b.Random(1000));
  // A range of zero holds no number to pick, and the answer is defined as 0.
  EXPECT_EQ(a.Random(0), 0u);
  // The process id in the name keeps parallel test runs from refusing each other the lock.
  const std::string name = "wl-test-" + std::to_string(::getpid());
  EXPECT_TRUE(a.TakeInstanceLock(name));
  EXPECT_FALSE(b.TakeInstanceLock(name));  // a previous instance runs
  // A name containing a slash is refused, although nobody holds that lock.
  EXPECT_FALSE(b.TakeInstanceLock("no/slash"));
  std::vector<Cursor> shown;
  // The sink hears each change in order, so both cursors are recorded and not just the final one.
  a.SetCursorSink([&](Cursor c) { shown.push_back(c); });
  a.SetCursor(Cursor::kHourglass);
  a.SetCursor(Cursor::kArrow);
  EXPECT_EQ(shown, (std::vector<Cursor>{Cursor::kHourglass, Cursor::kArrow}));
}

TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // Covers the five bytes Windows-1252 leaves unassigned, such as 0x81, which must also come back
  // unchanged.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');  // the euro sign
  EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
  EXPECT_EQ(Cp1252ToUnicode(0xE9), U'\u00E9');  // Latin-1 above 0x9F
  EXPECT_EQ(UnicodeToCp1252(U'\u2122'), 0x99);
  // A character outside the code page gives -1, which cannot be confused with a byte value.
  EXPECT_EQ(UnicodeToCp1252(U'\u4E00'), -1);
  // One question mark stands for each character that cannot be converted: the three bytes of
  // U+4E00 become one, and the stray 0xFF, which is not valid UTF-8, becomes another.
  EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\x80z\xFF"), "a?z?");
}

}  // namespace
}  // namespace tess::wl
