// A shown design as golden images, on the Qt window layer offscreen with the tests' fonts and
// the palette of data/: a sample design with every graphics record and every kind of control
// (a focused and a pressed button, set and unset marks, an input box with text, a masked
// password box, a purchase list with a selected and a greyed row), at 640 by 480 and at 1024
// by 768.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <filesystem>

#include "common/ramfile.h"
#include "display/control_windows.h"
#include "display/show.h"
#include "platform/wl/messages.h"
#include "platform/wl_qt/qt_toolkit.h"
#include "tests/support/fakes.h"
#include "tests/support/golden.h"
#include "tests/support/qt_app.h"

namespace tess::display {
namespace {

namespace fs = std::filesystem;

// Renders one sample design through the real controls and compares the picture with a stored
// image, at two screen sizes. The fixture writes small icon libraries to a temporary directory;
// Render starts an engine on them, loads the encoded design into a ShowObj, opens a window that
// paints it, puts the controls into chosen states and grabs the window. The toolkit is shared, so
// Render sets the screen size itself before starting the engine.
wl::QtToolkit& Tk() { return testing::TestApplication().toolkit(); }

class DesignWindow : public wl::Window {
 public:
  DesignWindow(wl::Toolkit& tk, DrawEngine& engine, ShowObj& show, int w, int h)
      : wl::Window(tk, Spec(w, h)), engine_(engine), show_(show) {}
  static wl::WindowSpec Spec(int w, int h) {
    wl::WindowSpec s;
    s.w = w;
    s.h = h;
    s.background = 0xC0C0C0;
    s.title = "SAMPLE";
    return s;
  }
  // The canvas is lent for this one call, so the engine's previous target is put back afterwards.
  // The dirty rectangle is ignored and the whole design is painted each time.
  void Paint(wl::Canvas& canvas, const wl::Rect&) override {
    wl::Canvas* before = engine_.GlobDC;
    engine_.SetDC(&canvas);
    show_.Paint();
    engine_.SetDC(before);
  }

 private:
  DrawEngine& engine_;
  ShowObj& show_;
};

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

// Marks for ICONSYS (a ring, a dot in it when set; a square, a cross in it when ticked) and
// one icon for ICONBASE.
void WriteLibraries(const fs::path& dir) {
  auto mark = [](uint32_t id, bool round, bool on) {
    IconSource s;
    s.id = id;
    s.data4.fill(kTransparent);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Doubled coordinates put the centre between pixels 7 and 8, so the ring is symmetric
        // without fractions. In row 7, x = 0 gives 226 and stays transparent, x = 1 gives 170
        // (edge, 8), x = 2 gives 122 (inside, 15) and x = 5 gives 26, colour 0 when set.
        const int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
        uint8_t c = kTransparent;
        if (round) {
          if (d <= 225) c = 15;
          if (d > 150 && d <= 225) c = 8;
          if (on && d < 40) c = 0;
        } else {
          c = (x == 0 || y == 0 || x == 13 || y == 13) ? 8 : (x < 13 && y < 13 ? 15 : kTransparent);
          // For x from 3 to 10 the two diagonals stay two pixels clear of the border; at x = 3
          // they hit rows 3 and 10.
          if (on && x > 2 && x < 11 && (x == y || x == 13 - y)) c = 0;
        }
        s.data4[static_cast<size_t>(y * 32 + x)] = c;
      }
    s.data8 = s.data4;
    return s;
  };
  std::string error;
  ASSERT_TRUE(
      WriteIconLibrary(dir.string(), "ICONSYS",
                       {mark(wl::kIconRadioOff, true, false), mark(wl::kIconRadioOn, true, true),
                        mark(wl::kIconCheckOff, false, false), mark(wl::kIconCheckOn, false, true)},
                       &error))
      << error;
  IconSource mug;
  mug.id = 0x0BADC0DE;
  // The body spans x 5 to 23 and y 7 to 27, in bands of eight rows: row 7 is colour 9, rows 8 to
  // 15 are 10, and rows 24 to 27 are 12. The handle is colour 1.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      mug.data4[static_cast<size_t>(y * 32 + x)] =
          static_cast<uint8_t>((x > 4 && x < 24 && y > 6 && y < 28)
                                   ? 9 + (y / 8)
                                   : (x >= 24 && x < 29 && y > 10 && y < 20 ? 1 : kTransparent));
  mug.data8 = mug.data4;
  ASSERT_TRUE(WriteIconLibrary(dir.string(), "ICONBASE", {mug}, &error)) << error;
}

std::string SampleDesign() {
  std::vector<Element> els;
  els.push_back(At<Frame>(16, 14, 604, 424));  // client area (20, 40)-(600, 420)
  els.push_back(At<FilledBox>(30, 50, 590, 90, 1, 11));
  Banner b = At<Banner>(40, 54, 400, 84, 1);
  b.face = "Arial";
  b.height = 24;
  b.weight = 700;
  b.text = "Sample {WHO}";
  els.push_back(b);
  TextRegion tr = At<TextRegion>(580, 60, 420, 80, 4);
  tr.text = "right-aligned";
  els.push_back(tr);
  els.push_back(At<Line>(30, 100, 590, 100, 12));
  els.push_back(At<OutlineBox>(30, 110, 200, 200, 2));
  els.push_back(At<BevelFrame>(210, 110, 300, 200));
  els.push_back(At<IndentedFrame>(310, 110, 400, 200));
  els.push_back(At<ExtrudedFrame>(410, 110, 500, 200));
  els.push_back(At<OutlineEllipse>(510, 110, 590, 200, 12));  // not drawn
  els.push_back(At<FilledEllipse>(510, 110, 590, 200, 12, 12));
  IconElement icon = At<IconElement>(40, 120, 72, 152);
  icon.icon_id = 0x0BADC0DE;
  els.push_back(icon);
  Picture pic = At<Picture>(100, 120, 180, 190);
  pic.file_name = "NONE.BMP";
  els.push_back(pic);
  TextRegion label = At<TextRegion>(40, 212, 140, 230, 0);
  label.text = "Name:";
  els.push_back(label);
  InputBox name = At<InputBox>(130, 210, 330, 232);
  name.name = "U_NAME";
  els.push_back(name);
  TextRegion plabel = At<TextRegion>(40, 242, 140, 260, 0);
  plabel.text = "Password:";
  els.push_back(plabel);
  InputBox pass = At<InputBox>(130, 240, 330, 262);
  pass.name = "U_PASS";
  els.push_back(pass);
  // Both radio buttons share the name PAY and differ in the bracketed value; the lookup in Render
  // answers PAY with " visa ", lower case and padded, so one of the two is to show as set.
  for (int i = 0; i < 2; ++i) {
    RadioButton r = At<RadioButton>(350 + 60 * i, 212, 400 + 60 * i, 234);
    r.name = i == 0 ? "PAY(VISA)" : "PAY(AMEX)";
    els.push_back(r);
    CheckBox c = At<CheckBox>(350 + 60 * i, 242, 400 + 60 * i, 264);
    c.name = i == 0 ? "NEWS" : "MAIL";
    els.push_back(c);
  }
  Button list = At<Button>(30, 280, 590, 340);
  list.id = "ORDERLIST";
  els.push_back(list);
  Button ok = At<Button>(350, 360, 450, 390);
  ok.id = "OK";
  ok.caption = "OK";
  els.push_back(ok);
  Button cancel = At<Button>(470, 360, 570, 390);
  cancel.id = "CANCEL";
  cancel.caption = "Cancel";
  els.push_back(cancel);
  return EncodeDesign(els);
}

class DisplayGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tl-dgold-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    WriteLibraries(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  QImage Render(int screen_w, int screen_h) {
    Tk().system().SetScreen(screen_w, screen_h, 24);
    DrawEngine engine(Tk().system(), Tk().fonts(), Tk().dialogs());
    engine.PalDir = DATA_DIR;
    engine.Sysdir = engine.LibDir = dir_.string();
    engine.UnitStart();
    std::string error;
    EXPECT_TRUE(engine.T_EngineInit(&error)) << error;
    // The list services keep plain pointers to these locals. They are declared before the show so
    // that they are destroyed after it.
    test::ConsoleCapture console;
    RamFileTable ram(console);
    HandleCounters handles;
    ShowObj show(engine);
    show.list_services->ram = &ram;
    show.list_services->handles = &handles;
    show.options.lookup = [](std::string_view n) {
      if (n == "WHO") return std::string("Design");
      if (n == "PAY") return std::string(" visa ");
      if (n == "U_NAME") return std::string("Ann Example");
      return std::string();
    };
    show.Init(SampleDesign(), "Loc.Plate.1", dir_.string(), nullptr);
    // 580 by 380 is the client area of the design's Frame, (20, 40) to (600, 420).
    auto& win = Tk().Open<DesignWindow>(engine, show, 580, 380);
    show.ParentWin = &win;
    show.CreateControls();
    QImage shot;
    {
      // States can be set only once CreateControls has run. The tab loop below ends only when OK
      // becomes the active button, so OK must stay reachable by tabbing.
      PlateControls& pc = show.controls();
      pc.SetFlag(pc.FindName("NEWS"), true);
      // The focus on OK; Cancel held down.
      while (pc.GetActiveButton() != pc.FindName("OK")) pc.TabField();
      auto* cancel = dynamic_cast<TextButtonObj*>(show.Window(pc.FindName("CANCEL")));
      wl::MouseEvent down;
      down.type = wl::MouseEvent::Type::kDown;
      down.button = wl::MouseButton::kLeft;
      down.x = down.y = 5;
      // No up event follows, so Cancel is still pressed when the picture is taken.
      cancel->OnMouse(down);
      auto* pass = dynamic_cast<TextBoxObj*>(show.Window(pc.PassCon()));
      pass->edit()->SetText("secret");
      show.OrdList->SetRows({{1, 0x10, "Blue mug|1|4.50"},
                             {wl::kIconListRowA, 0x20, "Withdrawn cap|0|0.00"},
                             {2, 0x30, "Tea towel|2|9.00"}});
      show.OrdList->Selected = 3;
      show.OrdList->Invalidate(false);
      // Several rounds let events that queue further events settle before the grab.
      for (int i = 0; i < 10; ++i) Tk().ProcessPending();
      shot = wl::QtToolkit::ClientOf(win)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The window refers to the engine and the show, both locals here, so it is destroyed and its
    // queued events are run while they still exist.
    win.Destroy();
    for (int i = 0; i < 3; ++i) Tk().ProcessPending();
    return shot;
  }

  fs::path dir_;
};

TEST_F(DisplayGolden, Sample) {
  EXPECT_TRUE(testing::MatchesGolden(Render(640, 480), TL_GOLDEN_DIR "/display_sample.png"));
}

// The window keeps its size, so differences from the other image come from what the engine chooses
// for the larger screen, such as its big fonts.
TEST_F(DisplayGolden, SampleOnABigScreen) {
  EXPECT_TRUE(testing::MatchesGolden(Render(1024, 768), TL_GOLDEN_DIR "/display_sample_big.png"));
}

}  // namespace
}  // namespace tess::display
