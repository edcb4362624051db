// The control model: the control pass over designs made by the design writer, the presets, the
// 64-control bound, the password box, and the focus rules.
#include "display/controls.h"

#include <gtest/gtest.h>

#include <map>

#include "common/crc.h"

namespace tess::display {
namespace {

// A frame whose client area runs from (20, 40) to (420, 340).
Frame ClientFrame() {
  // The design writer stores the inside of the frame, 4 in from the left, right and bottom and 26
  // from the top: 16 + 4 = 20, 14 + 26 = 40, 424 - 4 = 420 and 344 - 4 = 340.
  Frame f;
  f.x1 = 16;
  f.y1 = 14;
  f.x2 = 424;
  f.y2 = 344;
  return f;
}

template <typename T>
T At(int x1, int y1, int x2, int y2) {
  T e;
  e.x1 = x1;
  e.y1 = y1;
  e.x2 = x2;
  e.y2 = y2;
  return e;
}
// With x1 at 30 the default right edge makes the box 100 wide. Its height is 22.
InputBox Box(std::string name, int x1, int y1, int x2 = 130) {
  auto e = At<InputBox>(x1, y1, x2, y1 + 22);
  e.name = std::move(name);
  return e;
}
// The default corner puts several buttons on the same spot, which is fine for tests that look at
// order and handles.
Button Btn(std::string id, std::string caption, int x1 = 100, int y1 = 200) {
  auto e = At<Button>(x1, y1, x1 + 60, y1 + 24);
  e.id = std::move(id);
  e.caption = std::move(caption);
  return e;
}
// T is CheckBox or RadioButton; both keep their group in name.
template <typename T>
T Mark(std::string name, int x1 = 50, int y1 = 150) {
  auto e = At<T>(x1, y1, x1 + 80, y1 + 22);
  e.name = std::move(name);
  return e;
}

struct Built {
  PlateControls pc;
  std::vector<std::string> notes;
};

// Encodes the elements and hands the bytes to BuildFrom, so the tests cover the design reader as
// well as the model. vars plays the variable store: a name missing from it reads as an empty
// string.
void Build(Built& b, std::vector<Element> els, std::map<std::string, std::string> vars = {},
           bool big = false) {
  els.insert(els.begin(), ClientFrame());
  ControlPassOptions o;
  o.big_fonts = big;
  o.design_name = "SAMPLE";
  // Holds its own copy of vars, so the function doesn't depend on Build's parameter staying alive.
  // The note function below refers to b instead, which has to outlive its use.
  o.lookup = [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  o.note = [&b](const std::string& line) { b.notes.push_back(line); };
  b.pc.BuildFrom(EncodeDesign(els), o);
}

TEST(PlateControls, OriginSmallScreenMoveAndBounds) {
  for (const bool big : {false, true}) {
    Built b;
    Build(b, {Box("name", 30, 50), Btn("OK", "OK", 100, 200), Mark<CheckBox>("TICK", 60, 80)}, {},
          big);
    ASSERT_EQ(b.pc.ConCount(), 3);
    const ConEntry& box = b.pc.At(1);
    EXPECT_EQ(box.BHandle, "NAME");  // input names are upper-cased
    // The design box (30, 50)-(130, 72) less the origin (20, 40) is (10, 10)-(110, 32). Without
    // big fonts it moves 2 down and is 21 high; with them it stays at 10 and is 25 high.
    EXPECT_EQ(box.x, 10);
    EXPECT_EQ(box.y, big ? 10 : 12);
    EXPECT_EQ(box.w, 100);
    EXPECT_EQ(box.h, big ? 25 : 21);
    const ConEntry& ok = b.pc.At(2);  // (80, 160)-(140, 184) after the origin
    // Without big fonts a button loses 4 pixels at each side and 2 at top and bottom: 80 + 4 = 84,
    // 60 - 8 = 52, 160 + 2 = 162 and 24 - 4 = 20.
    EXPECT_EQ(ok.x, big ? 80 : 84);
    EXPECT_EQ(ok.y, big ? 160 : 162);
    EXPECT_EQ(ok.w, big ? 60 : 52);
    EXPECT_EQ(ok.h, big ? 24 : 20);
    // A mark moves 1 left and 2 up from its design place with either font size.
    EXPECT_EQ(b.pc.At(3).x, 60 - 20 - 1);
    EXPECT_EQ(b.pc.At(3).y, 80 - 40 - 2);
    // The client area is 400 by 300. The width gains 2; the height gains the argument, here 23,
    // and 4.
    EXPECT_EQ(b.pc.PicWidth(), 402);
    EXPECT_EQ(b.pc.PicHeight(23), 300 + 23 + 4);
  }
}

TEST(PlateControls, RadioPresets) {
  // A radio button starts set when its group's variable equals the choice in parentheses, ignoring
  // case and outer spaces. PAY has no choice, so an empty value leaves it clear, while PAY() has
  // an empty choice that matches an empty value.
  struct Case {
    const char* name;
    const char* value;
    bool set;
  } cases[] = {
      {"PAY(VISA)", " visa ", true},
      {"PAY ( Visa ) ", "VISA", true},
      {"PAY(VISA)", "AMEX", false},
      {"PAY(VISA)", "", false},
      {"PAY", "", false},
      {"PAY()", "", true},
  };
  for (const Case& c : cases) {
    Built b;
    Build(b, {Mark<RadioButton>(c.name)}, {{"PAY", c.value}});
    ASSERT_EQ(b.pc.ConCount(), 1);
    EXPECT_EQ(b.pc.At(1).Flagged, c.set) << c.name << " / " << c.value;
    EXPECT_EQ(b.pc.At(1).BStyle, ConKind::kRadio);
  }
  Built b;  // a check box never starts ticked
  Build(b, {Mark<CheckBox>("PAY(VISA)")}, {{"PAY", "VISA"}});
  EXPECT_FALSE(b.pc.At(1).Flagged);
}

TEST(PlateControls, GroupChoiceSplit) {
  const GroupChoice a = SplitGroupChoice(" PAY ( VISA ) ");
  EXPECT_EQ(a.group, "PAY");
  EXPECT_EQ(a.choice, "VISA");
  EXPECT_TRUE(a.has_choice);
  const GroupChoice b = SplitGroupChoice("NEWS");
  EXPECT_EQ(b.group, "NEWS");
  EXPECT_EQ(b.choice, "");
  // Tells a name without parentheses from one with an empty pair, since choice is empty for both.
  EXPECT_FALSE(b.has_choice);
  EXPECT_EQ(SplitGroupChoice("A(B").choice, "B");  // no closing parenthesis
}

TEST(PlateControls, HandlesAreCutAndPostTheirCrc) {
  Built b;
  Build(b, {Btn("ABCDEFGHIJKLMNOPQ", "Long"), Btn("OK", "OK"), Btn("ABCDEFGHIJKLMNOP", "Exact")});
  ASSERT_EQ(b.pc.ConCount(), 3);
  // A to Q is 17 letters and a handle keeps 16, so Q is lost and this button ends up with the same
  // handle as the third.
  EXPECT_EQ(b.pc.At(1).BHandle, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(b.pc.At(2).BHandle, "OK");
  EXPECT_EQ(b.pc.At(3).BHandle, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(b.pc.At(2).crc, StringCRC("OK"));
  EXPECT_EQ(b.pc.At(2).text, "OK");
  EXPECT_EQ(b.pc.Find(StringCRC("OK")), 2);
  // FindName ignores case.
  EXPECT_EQ(b.pc.FindName("ok"), 2);
}

TEST(PlateControls, PasswordBoxIsAlwaysMaskedAndIsPassCon) {
  Built b;  // the design's file name plays no part
  Build(b, {Box("U_NAME", 30, 50), Box("u_pass", 30, 80)}, {{"U_NAME", "  ann  "}});
  ASSERT_EQ(b.pc.ConCount(), 2);
  EXPECT_FALSE(b.pc.At(1).password);
  EXPECT_EQ(b.pc.At(1).text, "ann");
  EXPECT_TRUE(b.pc.At(2).password);
  // The control's number, counted from 1. That leaves 0 to mean that there is no password box, as
  // checked below.
  EXPECT_EQ(b.pc.PassCon(), 2);
  Built none;
  Build(none, {Box("U_NAME", 30, 50)});
  EXPECT_EQ(none.pc.PassCon(), 0);
}

TEST(PlateControls, SelfReferencingValueEnds) {
  Built b;
  Build(b, {Box("LOOP", 30, 50)}, {{"LOOP", "x{LOOP}y"}, {"LONG", std::string(300, 'a')}});
  // The inserted value isn't searched for names again. If it were, LOOP would expand itself
  // without end.
  EXPECT_EQ(b.pc.At(1).text, "x{LOOP}y");
  Built c;
  Build(c, {Box("LONG", 30, 50)}, {{"LONG", std::string(300, 'a')}});
  EXPECT_LE(c.pc.At(1).text.size(), kMaxBoxText);
}

TEST(PlateControls, SixtyFifthControlIsNotCreatedWithOneNote) {
  std::vector<Element> els;
  // B0 is control 1, so control 64 is B63 and B64 to B69 are the six dropped. They share a single
  // note that names the design.
  for (int i = 0; i < 70; ++i) els.push_back(Btn("B" + std::to_string(i), "x"));
  auto list = Btn("ORDERLIST", "");
  els.push_back(list);
  Built b;
  Build(b, els);
  EXPECT_EQ(b.pc.ConCount(), kMaxCon);
  EXPECT_EQ(b.pc.dropped(), 6);
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_NE(b.notes[0].find("SAMPLE"), std::string::npos);
  EXPECT_EQ(b.pc.At(64).BHandle, "B63");
  ASSERT_TRUE(b.pc.OrdList().has_value());  // the purchase list is outside the 64
  // One more than the design's 60 by 24, without the inset that buttons get.
  EXPECT_EQ(b.pc.OrdList()->w, 61);
  EXPECT_EQ(b.pc.OrdList()->h, 25);
}

TEST(PlateControls, FocusRules) {
  Built b;
  Build(b, {Box("A", 30, 50), Btn("OK", "OK"), Mark<CheckBox>("C"), Box("B", 30, 90)});
  PlateControls& pc = b.pc;
  std::vector<std::pair<int, bool>> edits;
  // Set after the pass, so the focus the pass gave to control 1 isn't in the list.
  pc.on_edit_focus = [&](int n, bool take) { edits.emplace_back(n, take); };
  // The first control had the focus from the pass.
  EXPECT_EQ(pc.GetActive(), 1);
  EXPECT_EQ(pc.GetActiveButton(), -1);
  pc.TabField();
  EXPECT_EQ(pc.GetActive(), -1);
  EXPECT_EQ(pc.GetActiveButton(), 2);
  // Leaving the input box reports that edit 1 gives up the focus. The button takes the mark
  // without a report.
  EXPECT_EQ(edits, (std::vector<std::pair<int, bool>>{{1, false}}));
  pc.TabField();
  EXPECT_EQ(pc.GetActiveButton(), 3);
  EXPECT_FALSE(pc.At(2).BoxActive);
  pc.TabField();
  EXPECT_EQ(pc.GetActive(), 4);
  EXPECT_EQ(pc.GetActiveButton(), -1);
  pc.TabField();  // from the last control to the first
  EXPECT_EQ(pc.GetActive(), 1);
  // A click moved the keyboard focus to an edit while a button kept its mark: a tab to an input
  // box leaves the mark, a tab to a button clears it.
  pc.TabField();
  // Control 2 has the mark here and edit 4 gets the keyboard focus, so the next tab starts from 4
  // and wraps round to 1.
  pc.SetEditFocus(4);
  pc.TabField();
  EXPECT_EQ(pc.GetActive(), 1);
  EXPECT_EQ(pc.GetActiveButton(), 2);
  pc.TabField();
  EXPECT_EQ(pc.GetActiveButton(), 2);
  // Deactivation remembers the control and clears a button's mark; activation restores it.
  pc.DeActivate();
  EXPECT_EQ(pc.ActiveCon(), 2);
  EXPECT_EQ(pc.GetActiveButton(), -1);
  pc.Activate();
  EXPECT_EQ(pc.GetActiveButton(), 2);
  pc.MakeActive(4);
  pc.DeActivate();  // an input box keeps its mark
  EXPECT_EQ(pc.ActiveCon(), 4);
  EXPECT_TRUE(pc.At(4).BoxActive);
}

TEST(PlateControls, EmptyDesignFocusDoesNothing) {
  Built b;
  // A line is a drawing, not a control, so the model stays empty. The calls below then name
  // controls that don't exist and must change nothing.
  Build(b, {At<Line>(30, 50, 60, 70)});
  EXPECT_EQ(b.pc.ConCount(), 0);
  b.pc.TabField();
  b.pc.DeActivate();
  b.pc.Activate();
  b.pc.MakeActive(1);
  b.pc.SetFlag(3, true);
  EXPECT_EQ(b.pc.GetActive(), -1);
  EXPECT_EQ(b.pc.GetActiveButton(), -1);
  EXPECT_FALSE(b.pc.OrdList().has_value());
  EXPECT_TRUE(b.notes.empty());
}

// The same number can mean a move in one key class and nothing in the other: 9 goes to the next
// control as a plain key but not as an extended one, and 80 the other way round.
TEST(PlateControls, FeedTextTable) {
  struct Case {
    uint16_t key;
    KeyClass cls;
    int code;
  } cases[] = {
      {9, KeyClass::kPlain, kGoNext},     {80, KeyClass::kExtended, kGoNext},
      {15, KeyClass::kExtended, kGoPrev}, {72, KeyClass::kExtended, kGoPrev},
      {80, KeyClass::kPlain, kGoNone},    {15, KeyClass::kPlain, kGoNone},
      {9, KeyClass::kExtended, kGoNone},  {13, KeyClass::kPlain, kGoNone},
      {75, KeyClass::kExtended, kGoNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FeedText(c.key, c.cls), c.code) << c.key << " " << static_cast<int>(c.cls);
}

}  // namespace
}  // namespace tess::display
