// The control windows on the fake window layer: what each posts to its owner and when, the
// push button's pressed look, the marks' reaction area and the input box's edit.
#include "display/control_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/crc.h"
#include "display/show.h"
#include "platform/wl/messages.h"
#include "tests/display/grey_engine.h"
#include "tests/support/fake_wl.h"
#include "tests/support/fakes.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;

// Receives what the controls post. Spec is static because the base class needs it before this
// object exists.
class Owner : public wl::Window {
 public:
  explicit Owner(wl::Toolkit& tk) : wl::Window(tk, Spec()) {}
  static wl::WindowSpec Spec() {
    wl::WindowSpec s;
    s.w = 420;
    s.h = 320;
    return s;
  }
};

// Sets the corners and leaves the element's other fields at their defaults, so a test fills in
// just what it is about.
template <typename T>
T At(int x1, int y1, int x2, int y2) {
  T e;
  e.x1 = x1;
  e.y1 = y1;
  e.x2 = x2;
  e.y2 = y2;
  return e;
}

class ControlWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tl-conwin-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on an engine
    // that didn't start.
    ASSERT_TRUE(StartOnGreyPalette(engine_, dir_));
  }
  // Windows close here, while engine_ and show_ still exist. Members are destroyed after TearDown.
  void TearDown() override {
    tk_.CloseAll();
    fs::remove_all(dir_);
  }
  // Goes the whole way from elements to windows: the design is encoded to bytes, show_ reads them,
  // and CreateControls opens the windows. The owner is opened first because Init takes it. Running
  // the pending work last lets the first painting and focus settle before a test looks.
  void Show(std::vector<Element> els) {
    els.insert(els.begin(), At<Frame>(16, 14, 424, 344));  // client corner (20, 40)
    owner_ = &tk_.Open<Owner>();
    show_.Init(EncodeDesign(els), "Loc.Plate.1", dir_.string(), owner_);
    show_.CreateControls();
    tk_.RunPending();
  }
  // What the owner received, as (message, long parameter).
  std::vector<std::pair<uint32_t, uint32_t>> Received() {
    // Posted messages are delivered when the queue runs, so this must come before the log is read.
    // The log isn't cleared: a second call returns the earlier messages again, and tests that call
    // it repeatedly compare sizes.
    tk_.RunPending();
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& m : tk_.delivered())
      if (m.window == owner_->id()) out.emplace_back(m.msg, static_cast<uint32_t>(m.l));
    return out;
  }
  // Coordinates count from the control's own corner, so a negative one lies outside it.
  static wl::MouseEvent Mouse(wl::MouseEvent::Type t, int x, int y) {
    wl::MouseEvent e;
    e.type = t;
    e.button = wl::MouseButton::kLeft;
    e.x = x;
    e.y = y;
    return e;
  }

  fs::path dir_;
  // The order of these members matters: engine_ is built from parts of tk_ and show_ from engine_,
  // and they are destroyed in reverse.
  testing::FakeToolkit tk_;
  DrawEngine engine_{tk_.system(), tk_.fonts(), tk_.dialogs()};
  ShowObj show_{engine_};
  Owner* owner_ = nullptr;
};

using T = wl::MouseEvent::Type;

TEST_F(ControlWindows, PushButtonPostsOnlyWhenReleasedOverIt) {
  Button b = At<Button>(40, 60, 100, 84);
  b.id = "OK";
  b.caption = "OK";
  Show({b});
  auto* w = dynamic_cast<TextButtonObj*>(show_.Window(1));
  ASSERT_NE(w, nullptr);
  const wl::Rect g = w->Geometry();
  // The design box is 60 by 24, and the control comes out 8 narrower and 4 lower. So x = 60 in the
  // events below is past the right edge.
  EXPECT_EQ(g.Width(), 52);
  EXPECT_EQ(g.Height(), 20);
  const uint32_t ok = StringCRC("OK");
  // Released outside: nothing.
  w->OnMouse(Mouse(T::kDown, 5, 5));
  EXPECT_TRUE(w->Hot);
  // The press captures the mouse, so the button still hears moves and the release once the pointer
  // has left it.
  EXPECT_TRUE(testing::FakeToolkit::ImplOf(*w).captured());
  w->OnMouse(Mouse(T::kMove, 60, 5));
  EXPECT_FALSE(w->Hot);
  w->OnMouse(Mouse(T::kUp, 60, 5));
  EXPECT_FALSE(testing::FakeToolkit::ImplOf(*w).captured());
  // Empty means that creating the controls posted nothing to the owner either.
  EXPECT_TRUE(Received().empty());
  // Leaving and coming back while held, then released inside: one message.
  w->OnMouse(Mouse(T::kDown, 5, 5));
  w->OnMouse(Mouse(T::kMove, -1, 5));
  EXPECT_FALSE(w->Hot);
  w->OnMouse(Mouse(T::kMove, 10, 10));
  EXPECT_TRUE(w->Hot);
  w->OnMouse(Mouse(T::kUp, 10, 10));
  // One entry in the whole log: the first press left no trace, and the second sent the CRC of the
  // button's id as its long parameter.
  EXPECT_EQ(Received(), (std::vector<std::pair<uint32_t, uint32_t>>{{wl::kMsgButtonPressed, ok}}));
}

TEST_F(ControlWindows, PushButtonFrameKeepsItsCornersAndShiftsWhilePressed) {
  Button b = At<Button>(40, 60, 100, 84);
  b.id = "GO";
  b.caption = "Go";
  Show({b});
  auto* w = dynamic_cast<TextButtonObj*>(show_.Window(1));
  ASSERT_NE(w, nullptr);
  // A reference to the live surface: reads after an event see the new painting. The copy taken
  // below keeps the released look for comparison.
  const wl::Canvas& s = w->surface();
  const int W = s.width(), H = s.height();
  for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
    EXPECT_EQ(s.RgbAt(x, y), 0xFFFFFFu) << x << "," << y;
  // The black edge starts one pixel in from the corner, which itself stays white.
  EXPECT_EQ(s.RgbAt(1, 0), 0u);
  const wl::Canvas before = s;
  w->OnMouse(Mouse(T::kDown, 5, 5));
  // The face moved 2 pixels right and down.
  EXPECT_EQ(s.RgbAt(W / 2 + 2, H / 2 + 2), before.RgbAt(W / 2, H / 2));
  // Moving off and releasing there ends the press without a click.
  w->OnMouse(Mouse(T::kMove, 200, 5));
  w->OnMouse(Mouse(T::kUp, 200, 5));
}

TEST_F(ControlWindows, MarksReactOnlyBetweenOneAndSeventeen) {
  CheckBox c = At<CheckBox>(40, 60, 120, 82);
  c.name = "NEWS";
  RadioButton r = At<RadioButton>(40, 90, 120, 112);
  r.name = "PAY(VISA)";
  Show({c, r});
  ASSERT_EQ(show_.ConCount(), 2);
  // The x values sit on both sides of the limits: 0 and 18 fall just outside, 1 and 17 just
  // inside. Control 1 is the check box and 2 the radio button, in design order.
  struct Case {
    int control, x;
    bool posts;
  } cases[] = {{1, 0, false}, {1, 1, true}, {1, 17, true}, {1, 18, false},
               {2, 0, false}, {2, 1, true}, {2, 17, true}, {2, 20, false}};
  for (const Case& k : cases) {
    TPlateCon* w = show_.Window(k.control);
    const size_t before = Received().size();
    w->OnMouse(Mouse(T::kDown, k.x, 5));
    w->OnMouse(Mouse(T::kUp, k.x, 5));
    const auto got = Received();
    ASSERT_EQ(got.size(), before + (k.posts ? 1 : 0)) << k.control << " at " << k.x;
    if (k.posts) {
      EXPECT_EQ(got.back().first, k.control == 1 ? wl::kMsgCheckPressed : wl::kMsgRadioPressed);
      // The message carries the CRC held by the model entry with the same number, which ties the
      // window to its control.
      EXPECT_EQ(got.back().second, show_.controls().At(k.control).crc);
    }
  }
  // Pressed on the mark, released off it: nothing.
  const size_t before = Received().size();
  show_.Window(1)->OnMouse(Mouse(T::kDown, 5, 5));
  show_.Window(1)->OnMouse(Mouse(T::kUp, 30, 5));
  EXPECT_EQ(Received().size(), before);
}

TEST_F(ControlWindows, InputBoxGeometryAndItsRepostedKeys) {
  InputBox a = At<InputBox>(30, 50, 130, 72);
  a.name = "U_NAME";
  InputBox p = At<InputBox>(30, 80, 130, 102);
  p.name = "U_PASS";
  Show({a, p});
  auto* box = dynamic_cast<TextBoxObj*>(show_.Window(1));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Geometry().Width(), 100);
  EXPECT_EQ(box->Geometry().Height(), 21);
  auto& impl = testing::FakeToolkit::ImplOf(*box);
  ASSERT_EQ(impl.edits().size(), 1u);
  testing::FakeEdit* edit = impl.edits()[0];
  // The edit leaves 100 - (6 + 92) = 2 pixels free at the right and 21 - (2 + 17) = 2 at the
  // bottom.
  EXPECT_EQ(edit->spec().x, 6);
  EXPECT_EQ(edit->spec().y, 2);
  EXPECT_EQ(edit->spec().w, 92);
  EXPECT_EQ(edit->spec().h, 17);
  EXPECT_EQ(edit->spec().max_length, 100);
  EXPECT_FALSE(edit->spec().password);
  EXPECT_FALSE(edit->spec().frame);
  // The first control took the focus with all its text selected.
  EXPECT_TRUE(edit->focused());
  EXPECT_TRUE(edit->selected_all());
  auto& pimpl = testing::FakeToolkit::ImplOf(*show_.Window(2));
  ASSERT_EQ(pimpl.edits().size(), 1u);
  // The design sets no password mark. The name U_PASS is what gets this edit masked.
  EXPECT_TRUE(pimpl.edits()[0]->spec().password);
  const uint32_t crc = StringCRC("U_NAME");
  edit->Press(testing::FakeEdit::Key::kTab);
  edit->Press(testing::FakeEdit::Key::kEnter);
  edit->Press(testing::FakeEdit::Key::kEscape);
  EXPECT_EQ(Received(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {wl::kMsgTab, crc}, {wl::kMsgEnter, crc}, {wl::kMsgEscape, crc}}));
  // Raises the edit's own limit above the 200 characters set next, so the cut to kMaxBoxText is
  // seen to come from GetData.
  edit->SetMaxLength(300);
  edit->SetText(std::string(200, 'a'));
  EXPECT_EQ(box->GetData().size(), kMaxBoxText);
  // Tab in the model moves the keyboard focus to the next box.
  show_.TabField();
  EXPECT_TRUE(pimpl.edits()[0]->focused());
  EXPECT_EQ(show_.GetActive(), 2);
}

TEST(ListRows, AreOneHundredThirtySevenBytesLittleEndian) {
  const std::string b = EncodeListRow({0x11223344u, 0xAABBCCDDu, "Mug|2|9.95"});
  // Two 4-byte numbers, one length byte and 128 bytes of text make 137.
  ASSERT_EQ(b.size(), kListRowSize);
  EXPECT_EQ(b.substr(0, 8), std::string("\x44\x33\x22\x11\xDD\xCC\xBB\xAA", 8));
  EXPECT_EQ(b[8], 10);
  EXPECT_EQ(b.substr(9, 10), "Mug|2|9.95");
  const ListRow r = DecodeListRow(b);
  EXPECT_EQ(r.Icon, 0x11223344u);
  EXPECT_EQ(r.ID, 0xAABBCCDDu);
  EXPECT_EQ(r.Disp, "Mug|2|9.95");
  // 300 characters are cut to the 128 that the text field holds.
  EXPECT_EQ(DecodeListRow(EncodeListRow({0, 0, std::string(300, 'x')})).Disp.size(), 128u);
  EXPECT_EQ(DecodeListRow("\x01").Icon, 1u);  // short input reads as zeros
}

TEST_F(ControlWindows, PurchaseListRowsSelectionAndDoubleClick) {
  test::ConsoleCapture console;
  RamFileTable ram(console);
  HandleCounters handles;
  std::vector<std::pair<std::string, std::string>> sent;
  // The services are set before Show because the list has already made its file in ram when Show
  // returns, as checked below.
  show_.list_services->ram = &ram;
  show_.list_services->handles = &handles;
  show_.list_services->send = [&](const std::string& route, const std::string& line) {
    sent.emplace_back(route, line);
  };
  // A button whose id is ORDERLIST becomes the purchase list. It gets no control number, so
  // ConCount stays 0 and the list is reached through OrdList.
  Button list = At<Button>(30, 60, 530, 160);
  list.id = "ORDERLIST";
  Show({list});
  PurchaseListObj* pl = show_.OrdList;
  ASSERT_NE(pl, nullptr);
  EXPECT_EQ(show_.ConCount(), 0);
  EXPECT_EQ(pl->ListName.rfind("DIS", 0), 0u);
  EXPECT_NE(ram.GetFileHandle(pl->ListName), nullptr);
  // One more than the design's 530 - 30 = 500.
  EXPECT_EQ(pl->Geometry().Width(), 501);
  pl->WRoute = "C0000001";
  // Each row is icon, ID and text, with the columns split at the bars. The middle row's icon is
  // what makes it grey.
  pl->SetRows({{1, 0x10, "Mug|1|4.50"},
               {wl::kIconListRowA, 0x20, "Gone|0|0.00"},
               {2, 0xABCDEF01u, "Cap|2|9.00"}});
  tk_.RunPending();
  const wl::Canvas& s = pl->surface();
  // Height of a row: row n covers y from (n - 1) * sp up to n * sp - 1.
  const int sp = engine_.ListSpace;
  // Row 1 is selected: inverted; row 2 greyed text on white; below the rows cleared.
  EXPECT_EQ(s.RgbAt(2, 1), 0u);
  EXPECT_EQ(s.RgbAt(2, sp + 1), 0xFFFFFFu);
  // Looks for one grey pixel anywhere in the row, since where the letters fall depends on the
  // font.
  bool grey = false;
  for (int x = 5; x < 60; ++x)
    for (int y = sp; y < 2 * sp; ++y) grey |= s.RgbAt(x, y) == 0x808080u;
  EXPECT_TRUE(grey);
  // The price column ends at its tab, 461.
  bool right = false, beyond = false;
  // Searches the third row on both sides of the tab. Black to its left and none to its right means
  // the price is aligned to end there.
  for (int y = 2 * sp; y < 3 * sp; ++y) {
    for (int x = 440; x < 461; ++x) right |= s.RgbAt(x, y) == 0u;
    for (int x = 462; x < 500; ++x) beyond |= s.RgbAt(x, y) == 0u;
  }
  EXPECT_TRUE(right);
  EXPECT_FALSE(beyond);
  // Click and drag select, stopping at the last row.
  pl->OnMouse(Mouse(T::kDown, 10, 2 * sp + 3));
  // y = 2 * sp + 3 lies in the third row, and Selected counts from 1.
  EXPECT_EQ(pl->Selected, 3);
  pl->OnMouse(Mouse(T::kMove, 10, 5 * sp));
  EXPECT_EQ(pl->Selected, 3);
  pl->OnMouse(Mouse(T::kMove, 10, sp + 1));
  EXPECT_EQ(pl->Selected, 2);
  // The drag left row 2 selected, so row 3 is picked again before the double click. The line sent
  // carries that row's ID in hex.
  pl->OnMouse(Mouse(T::kDown, 10, 2 * sp + 3));
  pl->OnMouse(Mouse(T::kDoubleClick, 10, 2 * sp + 3));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"C0000001", "CMD=DOUBLE_CLICK DATA=ABCDEF01"}}));
  tk_.CloseAll();  // the list closes its file before the table goes
  EXPECT_EQ(ram.GetFileHandle("DIS1"), nullptr);
}

// No rows, send function or route are set here. The test passes if the double click simply
// returns.
TEST_F(ControlWindows, PurchaseListWithoutALinkIgnoresADoubleClick) {
  Button list = At<Button>(30, 60, 230, 160);
  list.id = "ORDERLIST";
  Show({list});
  ASSERT_NE(show_.OrdList, nullptr);
  show_.OrdList->OnMouse(Mouse(T::kDoubleClick, 10, 3));
  SUCCEED();
}

}  // namespace
}  // namespace tess::display
