// The window layer on Qt, offscreen: keys, message order across a real nested loop, deferred
// destruction, the paint path, text conversion and the numeric locale.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/wl/messages.h"
#include "platform/wl_qt/keys.h"
#include "platform/wl_qt/qt_text.h"
#include "platform/wl_qt/qt_toolkit.h"
#include "tests/support/qt_app.h"

// POSIX leaves the declaration of environ to the program. The locale test walks it to build the
// child's environment.
extern char** environ;

namespace tess::wl {
namespace {

// A window that records what reaches it and lets a test supply the handler. The alive flag belongs
// to the test and must outlive the window, because the destructor writes to it.
class Probe : public Window {
 public:
  Probe(Toolkit& tk, WindowSpec spec, bool* alive = nullptr)
      : Window(tk, std::move(spec)), alive_(alive) {
    if (alive_) *alive_ = true;
  }
  ~Probe() override {
    if (alive_) *alive_ = false;
  }
  // The number is logged before the hook runs. A message delivered by a loop inside the hook
  // therefore lands after the one being handled, which the nested-loop test depends on.
  void OnMessage(uint32_t msg, uint32_t w, int32_t l) override {
    log.push_back(msg);
    if (on_message) on_message(msg, w, l);
  }
  void Paint(Canvas&, const Rect&) override { ++paints; }
  std::vector<uint32_t> log;
  std::function<void(uint32_t, uint32_t, int32_t)> on_message;
  int paints = 0;

 private:
  bool* alive_;
};

WindowSpec Spec(WindowKind kind = WindowKind::kTopLevel) {
  WindowSpec s;
  s.kind = kind;
  s.w = 60;
  s.h = 40;
  return s;
}

// The toolkit comes from the test application and is not a local of the test, so a test that opens
// a window also destroys it.
QtToolkit& Tk() { return testing::TestApplication().toolkit(); }

// The scan code alone does not identify a key: Return and Enter both give 28 and differ in the
// extended flag. Backtab takes Tab's code 15 with shift set, even when Qt reports no modifier.
TEST(QtKeys, TheScanCodesTheProgramsRead) {
  struct Case {
    int key;
    int mods;
    uint16_t scan;
    bool extended;
    unsigned want_mods;
  } cases[] = {
      {Qt::Key_Tab, 0, 15, false, 0},
      {Qt::Key_Backtab, Qt::ShiftModifier, 15, false, kModShift},
      {Qt::Key_Backtab, 0, 15, false, kModShift},
      {Qt::Key_Up, 0, 72, true, 0},
      {Qt::Key_Down, 0, 80, true, 0},
      {Qt::Key_Left, 0, 75, true, 0},
      {Qt::Key_Right, Qt::ControlModifier, 77, true, kModControl},
      {Qt::Key_Home, 0, 71, true, 0},
      {Qt::Key_End, 0, 79, true, 0},
      {Qt::Key_PageUp, 0, 73, true, 0},
      {Qt::Key_PageDown, 0, 81, true, 0},
      {Qt::Key_Insert, 0, 82, true, 0},
      {Qt::Key_Delete, 0, 83, true, 0},
      {Qt::Key_Return, 0, 28, false, 0},
      {Qt::Key_Enter, 0, 28, true, 0},
      {Qt::Key_Escape, 0, 1, false, 0},
      {Qt::Key_A, Qt::AltModifier, 30, false, kModAlt},
      {Qt::Key_F1, 0, 59, false, 0},
  };
  for (const Case& c : cases) {
    const auto k = MapKey(c.key, c.mods);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(k) << std::hex << c.key;
    EXPECT_EQ(*k, (KeyEvent{c.scan, c.extended, c.want_mods})) << std::hex << c.key;
  }
  for (int modifier : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta}) {
    EXPECT_FALSE(MapKey(modifier, Qt::ShiftModifier)) << "a modifier alone is no key";
  }
}

TEST(QtWindowLayer, PostedMessagesComeAfterSentOnesAndKeepTheirOrderInANestedLoop) {
  Probe& w = Tk().Open<Probe>(Spec());
  QEventLoop nested;
  // Handling 1 posts 2 and 3 and then blocks. Handling 2 posts 4 behind the waiting 3, and 4 ends
  // the nested loop, so 5 is posted last.
  w.on_message = [&](uint32_t msg, uint32_t, int32_t) {
    if (msg == 1) {
      w.Post(2, 0, 0);
      w.Post(3, 0, 0);
      // Returns once the handler of 4 calls quit, so posted messages have to be delivered by this
      // inner loop too.
      nested.exec();  // as a modal dialog runs its loop inside a handler
      w.Post(5, 0, 0);
    }
    if (msg == 2) w.Post(4, 0, 0);
    if (msg == 4) nested.quit();
  };
  w.Post(1, 0, 0);
  w.Send(100, 0, 0);
  // Send has already run the handler when it returns, while the earlier Post still waits.
  EXPECT_EQ(w.log, (std::vector<uint32_t>{100}));
  // The bound turns a lost message into a failed comparison instead of an endless loop.
  for (int i = 0; i < 20 && w.log.size() < 6; ++i) Tk().ProcessPending();
  EXPECT_EQ(w.log, (std::vector<uint32_t>{100, 1, 2, 3, 4, 5}));
  w.Destroy();
}

TEST(QtWindowLayer, AWindowDestroyedWhileOnTheStackGoesAfterItsHandler) {
  bool parent_alive = false, child_alive = false;
  Probe& parent = Tk().Open<Probe>(Spec(), &parent_alive);
  WindowSpec cs = Spec(WindowKind::kChild);
  cs.w = cs.h = 10;
  Probe& child = parent.AddChild<Probe>(cs, &child_alive);
  bool both_alive = false;
  // The closure lives inside the child window, so freeing the child during the call would also
  // destroy the code's own captures.
  child.on_message = [&](uint32_t, uint32_t, int32_t) {
    parent.Destroy();
    Tk().ProcessPending();  // a yield inside the handler must not take the window away
    // Reads the test's own flags, which stay valid whether or not the windows do.
    both_alive = parent_alive && child_alive;
    child.Post(9, 0, 0);
  };
  child.Post(1, 0, 0);
  for (int i = 0; i < 5 && parent_alive; ++i) Tk().ProcessPending();
  EXPECT_TRUE(both_alive);
  EXPECT_FALSE(parent_alive);
  EXPECT_FALSE(child_alive);
  Tk().ProcessPending();  // the late message finds nobody
}

TEST(QtWindowLayer, InvalidatingWithoutEraseKeepsTheSurfaceAndThePaintShowsIt) {
  Probe& w = Tk().Open<Probe>(Spec());
  // Gets the first paint over with, so that it cannot cover the pixel set below and the paint
  // count has a baseline.
  w.Update();
  const int painted = w.paints;
  w.surface().SetPixel(3, 4, 0x336699);
  w.Invalidate(Rect{0, 0, 8, 8}, false);
  w.Update();
  // Asks for at least one more paint, not exactly one, because the number of paints Qt makes is
  // not what is tested.
  EXPECT_GT(w.paints, painted);
  EXPECT_EQ(w.surface().RgbAt(3, 4), 0x336699u);
  // Renders the widget through Qt, so the check covers what is displayed and not just the stored
  // surface.
  const QImage shot = QtToolkit::ClientOf(w)->grab().toImage();
  // QImage::pixel returns alpha in the top byte; the mask turns 0xFF336699 into 0x336699.
  EXPECT_EQ(shot.pixel(3, 4) & 0xFFFFFFu, 0x336699u);
  w.Invalidate(Rect{0, 0, 8, 8}, true);
  w.Update();
  // With erase set, the pixel inside the rectangle goes back to white.
  EXPECT_EQ(w.surface().RgbAt(3, 4), 0xFFFFFFu);
  w.Destroy();
}

TEST(QtText, EveryByteSurvivesQString) {
  std::string all;
  // The range includes byte 0, so both conversions must go by length and not stop at a terminator.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(FromQString(ToQString(all)), all);
  // In Windows-1252 the byte 0x80 is the euro sign; a Latin-1 conversion would give U+0080
  // instead.
  EXPECT_EQ(ToQString("\x80"), QString(QChar(0x20AC)));
}

// Run in a child process of this test binary, under de_DE.UTF-8, by the test below.
TEST(NumericLocale, ChildPrintsAndParsesPrices) {
  if (!std::getenv("TL_LOCALE_CHILD")) GTEST_SKIP() << "runs only as the locale test's child";
  // The application was made under de_DE.UTF-8; its constructor put LC_NUMERIC back to C.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", 4.95);
  EXPECT_STREQ(buf, "4.95");
  EXPECT_EQ(std::strtod("4.95", nullptr), 4.95);
  double v = 0;
  const char* s = "4.95";
  EXPECT_EQ(std::from_chars(s, s + 4, v).ec, std::errc());
  EXPECT_EQ(v, 4.95);
  // The rest of the locale is German: the test would prove nothing otherwise.
  const char* monetary = std::setlocale(LC_MONETARY, nullptr);
  EXPECT_NE(std::string(monetary ? monetary : "").find("de_DE"), std::string::npos);
}

// Builds a German locale in a temporary directory, proves that it formats with a comma, then
// starts this same binary under it to run the child test alone.
TEST(NumericLocale, UnderAGermanLocaleAPriceStillPrintsAndParsesWithAPoint) {
  if (std::getenv("TL_LOCALE_CHILD")) GTEST_SKIP();
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("tl-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string locale = (dir / "de_DE.UTF-8").string();
  const std::string make = "localedef -i de_DE -f UTF-8 '" + locale + "' >/dev/null 2>&1";
  const int made = std::system(make.c_str());
  // localedef warns with exit 1 on some systems and still writes the locale.
  ASSERT_TRUE(fs::exists(fs::path(locale) / "LC_NUMERIC"))
      << "localedef could not make de_DE.UTF-8 (exit " << made << ")";

  // The locale really formats with a comma, so the child's "4.95" means something.
  setenv("LOCPATH", dir.c_str(), 1);
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the made locale does not load";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", 4.95);
  EXPECT_STREQ(buf, "4,95");
  std::setlocale(LC_NUMERIC, saved.c_str());

  std::vector<std::string> env_strings;
  // LOCPATH, set above, passes through this copy, and the child needs it to find the new locale.
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    // Inherited locale settings are dropped so that the LC_ALL added below is the one that counts.
    if (s.rfind("LC_", 0) == 0 || s.rfind("LANG=", 0) == 0) continue;
    env_strings.push_back(s);
  }
  env_strings.push_back("LC_ALL=de_DE.UTF-8");
  // Without this variable the child test would skip itself and the process would still exit with
  // 0.
  env_strings.push_back("TL_LOCALE_CHILD=1");
  std::vector<char*> envp;
  // Pointers are taken after the last push_back, since growth of the vector could move the
  // strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=NumericLocale.ChildPrintsAndParsesPrices";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success.
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Removed after the child has ended, because the child loads its locale from here.
  fs::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
}

}  // namespace
}  // namespace tess::wl
