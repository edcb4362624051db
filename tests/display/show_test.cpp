// The design shown: the graphics pass on a plain canvas (the origin, what is not drawn, the
// texts' expansion) and the control pass through ShowObj.
#include "display/show.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/display/grey_engine.h"
#include "tests/support/fake_wl.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;
using Points = std::set<std::pair<int, int>>;

// The set orders points by x and then y, so begin() is the topmost point of the leftmost column
// that has the colour.
Points Where(const wl::Canvas& c, uint32_t rgb) {
  Points p;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.RgbAt(x, y) == rgb) p.insert({x, y});
  return p;
}

// Fills the corners and colours that the element types share. The tests pass colour 12 and look
// for it on the canvas as 0xFF0000.
template <typename T>
T At(int x1, int y1, int x2, int y2, int fc = 0, int bc = 0) {
  T e;
  e.x1 = x1;
  e.y1 = y1;
  e.x2 = x2;
  e.y2 = y2;
  e.fc = fc;
  e.bc = bc;
  return e;
}

class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tl-show-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ASSERT_TRUE(StartOnGreyPalette(engine_, dir_));
    engine_.SetDC(&canvas_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A design whose client area starts at (20, 40).
  void Show(std::vector<Element> els) {
    // The frame goes in first. Its corner (16, 14) leads to the shift of (20, 40) that the first
    // test checks, so an element at (30, 50) lands at (10, 10).
    Frame f = At<Frame>(16, 14, 424, 344);
    els.insert(els.begin(), f);
    show_.Init(EncodeDesign(els), "Loc.Plate.1", dir_.string(), nullptr);
    // Set before CreateControls, so that notes made while the controls are created are collected
    // too.
    show_.options.note = [this](const std::string& l) { notes_.push_back(l); };
    show_.CreateControls();
  }

  fs::path dir_;
  // The order of these members matters: engine_ is built from tk_, and show_ from engine_.
  testing::FakeToolkit tk_;
  DrawEngine engine_{tk_.system(), tk_.fonts(), tk_.dialogs()};
  wl::Canvas canvas_{200, 120, 0xFFFFFF};
  ShowObj show_{engine_};
  std::vector<std::string> notes_;
};

TEST_F(ShowTest, GraphicsSitOnePixelLeftOfControls) {
  InputBox box = At<InputBox>(30, 50, 90, 72);
  box.name = "NAME";
  Show({At<Line>(30, 50, 60, 50, 12), box});
  show_.DisplayTQZ();
  const Points red = Where(canvas_, 0xFF0000);
  ASSERT_FALSE(red.empty());
  // 30 - 20 = 10, less the one pixel by which graphics sit to the left; the control below keeps x
  // = 10.
  EXPECT_EQ(*red.begin(), std::make_pair(9, 10));
  ASSERT_EQ(show_.ConCount(), 1);
  EXPECT_EQ(show_.controls().At(1).x, 10);
  EXPECT_EQ(show_.controls().At(1).y, 12);  // 10, then the small-screen move
  EXPECT_EQ(show_.ShiftX, 20);
  EXPECT_EQ(show_.ShiftY, 40);
  int w = 0, h = 0;
  show_.GetBounds(w, h);
  EXPECT_EQ(w, 402);
  EXPECT_EQ(h, 300 + wl::System::kCaptionHeight + 4);
}

TEST_F(ShowTest, EllipsesPicturesAndControlRecordsAreNotDrawn) {
  Picture pic = At<Picture>(30, 50, 90, 90);
  pic.file_name = "X.BMP";
  CheckBox cb = At<CheckBox>(100, 50, 160, 72, 12);
  cb.name = "TICK";
  Button b = At<Button>(100, 80, 160, 100, 12);
  b.id = "OK";
  b.caption = "OK";
  Show({At<OutlineEllipse>(30, 50, 90, 90, 12), At<FilledEllipse>(30, 50, 90, 90, 12, 12), pic, cb,
        b});
  show_.DisplayTQZ();
  // All 24000 pixels must still be white, so anything the pass drew in colour 12 would be noticed.
  EXPECT_EQ(Where(canvas_, 0xFFFFFF).size(), 200u * 120u);
}

TEST_F(ShowTest, FramesAndBoxes) {
  Show({At<FilledBox>(30, 50, 40, 60, 0, 12), At<BevelFrame>(60, 50, 70, 60)});
  show_.DisplayTQZ();
  EXPECT_EQ(Where(canvas_, 0xFF0000).size(), 9u * 9u);    // (9, 10)-(19, 20) inside its black rim
  // 60 - 20 - 1 = 39 across and 50 - 40 = 10 down.
  EXPECT_TRUE(Where(canvas_, 0x808080).count({39, 10}));  // the bevel's grey corner
}

TEST_F(ShowTest, SelfReferencingVariableInATextEnds) {
  Banner t = At<Banner>(30, 50, 120, 70, 12);
  t.face = "Arial";
  t.height = 14;
  t.text = "{LOOP}";
  TextRegion r = At<TextRegion>(30, 80, 120, 100, 12);
  r.text = "{LOOP}{LOOP}";
  Show({t, r});
  // The value contains its own name, so expanding until no variable is left would never finish.
  // The banner and the text region each have to stop by themselves.
  show_.options.lookup = [](std::string_view n) {
    return n == "LOOP" ? std::string("{LOOP}x") : std::string();
  };
  show_.DisplayTQZ();
  EXPECT_FALSE(Where(canvas_, 0xFF0000).empty());
}

TEST_F(ShowTest, PurchaseListGetsASunkenFrameOutsideTheControls) {
  Button list = At<Button>(40, 60, 100, 90);
  list.id = "ORDERLIST";
  Show({list});
  // The list's record is a Button, yet it takes no place among the controls, which leaves the
  // focus calls below with an empty table.
  EXPECT_EQ(show_.ConCount(), 0);
  show_.Paint();
  // The frame runs one pixel outside the list window at (20, 20), 61 by 31.
  EXPECT_EQ(canvas_.RgbAt(19, 19), 0x808080u);
  EXPECT_EQ(canvas_.RgbAt(81, 51), 0xFFFFFFu);
  EXPECT_EQ(canvas_.RgbAt(80, 50), 0xFFFFFFu);
  EXPECT_EQ(canvas_.RgbAt(50, 30), 0xFFFFFFu);
  show_.TabField();  // nothing to focus
  show_.Activate();
  show_.DeActivate();
  EXPECT_EQ(show_.GetActive(), -1);
}

TEST_F(ShowTest, AddConStopsAt64WithOneNote) {
  Show({});
  for (int i = 0; i < 66; ++i) {
    // Entries 0 to 63 fit. The 65th and 66th are both refused, but the refusals together leave a
    // single note.
    ConEntry e;
    e.BHandle = "C" + std::to_string(i);
    EXPECT_EQ(show_.AddCon(e), i < kMaxCon);
  }
  EXPECT_EQ(show_.ConCount(), kMaxCon);
  EXPECT_EQ(notes_.size(), 1u);
}

}  // namespace
}  // namespace tess::display
