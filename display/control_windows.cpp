#include "display/control_windows.h"

#include "common/crc.h"
#include "platform/wl/messages.h"

namespace tess::display {

namespace {

wl::WindowSpec ChildSpec(const ConEntry& e, const char* cls, const char* title, bool transparent) {
  wl::WindowSpec s;
  s.kind = wl::WindowKind::kChild;
  s.options.transparent = transparent;
  s.title = title;
  s.class_name = cls;
  s.x = e.x;
  s.y = e.y;
  s.w = e.w;
  s.h = e.h;
  return s;
}

}  // namespace

TPlateCon::TPlateCon(wl::Toolkit& tk, wl::WindowSpec spec, DrawEngine& engine, PlateControls& model,
                     int n)
    : wl::Window(tk, std::move(spec)), engine_(engine), model_(model), n_(n) {}

void TPlateCon::Draw(wl::Canvas& canvas, const std::function<void()>& fn) {
  wl::Canvas* before = engine_.GlobDC;
  engine_.SetDC(&canvas);
  fn();
  engine_.SetDC(before);
}

void TPlateCon::PostToParent(uint32_t msg) {
  if (parent()) parent()->Post(msg, 0, static_cast<int32_t>(entry().crc));
}

// ---- push buttons ---------------------------------------------------------------------------

TextButtonObj::TextButtonObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n)
    : TPlateCon(tk, ChildSpec(model.At(n), "ICONBUTWINDOW", "BABY WINDOW", false), engine, model,
                n) {}

void TextButtonObj::DrawFrames(wl::Canvas& canvas) {
  const int W = Geometry().Width(), H = Geometry().Height();
  const bool focused = entry().BoxActive;
  Draw(canvas, [&] {
    DrawEngine& g = engine_;
    g.T_Line(1, 0, W - 1, 0, 0);
    g.T_Line(1, H - 1, W - 1, H - 1, 0);
    g.T_Line(0, 1, 0, H - 1, 0);
    g.T_Line(W - 1, 1, W - 1, H - 1, 0);
    if (focused) g.T_SBox(1, 1, W - 2, H - 2, 0, 0, -1);
    if (Hot) {
      if (!focused) g.T_SBox(1, 1, W - 2, H - 2, 8, 7, -1);
      g.T_SBox(2, 2, W - 3, H - 3, focused ? 8 : 7, 7, -1);
    } else if (g.W_RealScreenBPP > 7) {
      if (!focused) g.T_SBox(1, 1, W - 2, H - 2, 15, wl::kPalShade, -1);
      g.T_SBox(2, 2, W - 3, H - 3, wl::kPalLight, wl::kPalDarkGrey, -1);
    } else {
      if (!focused) g.T_SBox(1, 1, W - 2, H - 2, 15, 8, -1);
      g.T_SBox(2, 2, W - 3, H - 3, 15, 8, -1);
    }
  });
}

void TextButtonObj::DrawIt(wl::Canvas& canvas) {
  DrawFrames(canvas);
  const int W = Geometry().Width(), H = Geometry().Height();
  Draw(canvas, [&] {
    DrawEngine& g = engine_;
    g.T_FBox(3, 3, W - 4, H - 4, 7, 7);
    g.T_SetFont(wl::kFntSys);
    const std::string& cap = entry().text;
    const int shift = Hot ? 2 : 0;
    const int x = (W - g.T_StringWidth(cap)) / 2 + shift;
    const int y = (H - g.T_StringHieght(cap)) / 2 + shift;
    g.T_Write(x, y, 0, cap);
  });
}

void TextButtonObj::Paint(wl::Canvas& canvas, const wl::Rect&) { DrawIt(canvas); }

// The face's pixels moved within the button's own surface, as the pressed look.
void TextButtonObj::ShiftDown() {
  wl::Canvas& s = surface();
  const int W = Geometry().Width(), H = Geometry().Height();
  if (W < 10 || H < 10) return;
  const wl::Canvas copy = s;
  s.Blit(copy, 3, 3, W - 8, H - 8, 5, 5);
}

void TextButtonObj::ShiftUp() {
  wl::Canvas& s = surface();
  const int W = Geometry().Width(), H = Geometry().Height();
  if (W < 10 || H < 10) return;
  const wl::Canvas copy = s;
  s.Blit(copy, 5, 5, W - 8, H - 8, 3, 3);
}

void TextButtonObj::OnMouse(const wl::MouseEvent& e) {
  const int W = Geometry().Width(), H = Geometry().Height();
  const bool inside = e.x >= 0 && e.y >= 0 && e.x < W && e.y < H;
  using T = wl::MouseEvent::Type;
  if (e.button != wl::MouseButton::kLeft && e.type != T::kMove) return;
  if ((e.type == T::kDown || e.type == T::kDoubleClick) && !Down) {
    Down = Hot = true;
    SetCapture(true);
    ShiftDown();
    DrawFrames(surface());
  } else if (e.type == T::kMove && Down) {
    if (Hot && !inside) {
      Hot = false;
      ShiftUp();
      DrawFrames(surface());
    } else if (!Hot && inside) {
      Hot = true;
      ShiftDown();
      DrawFrames(surface());
    }
  } else if (e.type == T::kUp && Down) {
    Down = false;
    SetCapture(false);
    if (Hot) {
      Hot = false;
      ShiftUp();
      DrawFrames(surface());
      PostToParent(wl::kMsgButtonPressed);  // HourMouse asks for nothing
    }
  }
}

// ---- radio buttons and check boxes -----------------------------------------------------------

RoundButtonObj::RoundButtonObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n)
    : TPlateCon(tk, ChildSpec(model.At(n), "ROUNDBUTWINDOW", "BABY WINDOW", true), engine, model,
                n) {}

void RoundButtonObj::Paint(wl::Canvas& canvas, const wl::Rect&) {
  const ConEntry& c = entry();
  const bool check = c.BStyle == ConKind::kCheck;
  Draw(canvas, [&] {
    DrawEngine& g = engine_;
    const std::string lib = g.LibName;
    g.T_ChangeLib("ICONSYS");
    if (check) {
      g.T_TransIcon(1, 2, c.Flagged ? 0x16E3EF2Eu : 0x131AD2F0u);  // ticked, not ticked
      g.T_Box(1, 2, 15, 16, c.BoxActive ? 0 : 7);
    } else {
      g.T_TransIcon(1, 1, c.Flagged ? 0xC6C8E04Au : 0x3B01FCEDu);  // set, not set
      g.T_Ellipse(-1, -1, 17, 17, c.BoxActive ? 0 : 7);
    }
    if (!c.text.empty()) {
      g.T_SetFont(wl::kFntSys);
      g.T_Write(check ? 1 : 18, check ? 2 : -1, 0, c.text);
    }
    g.T_ChangeLib(lib);
  });
}

void RoundButtonObj::OnMouse(const wl::MouseEvent& e) {
  const int H = Geometry().Height();
  const bool on_mark = e.x >= 1 && e.x <= 17 && e.y >= 0 && e.y < H;
  using T = wl::MouseEvent::Type;
  if (e.button != wl::MouseButton::kLeft) return;
  if (e.type == T::kDown || e.type == T::kDoubleClick) {
    pressed_ = on_mark;
    if (pressed_) SetCapture(true);
  } else if (e.type == T::kUp && pressed_) {
    pressed_ = false;
    SetCapture(false);
    if (on_mark)
      PostToParent(entry().BStyle == ConKind::kCheck ? wl::kMsgCheckPressed : wl::kMsgRadioPressed);
  }
}

// ---- input boxes ----------------------------------------------------------------------------

TextBoxObj::TextBoxObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n)
    : TPlateCon(tk, ChildSpec(model.At(n), "TEXTBOX", "EDBOX", false), engine, model, n) {}

void TextBoxObj::Setup() {
  const ConEntry& c = entry();
  wl::EditSpec s;
  s.id = wl::kEditControlId;
  s.password = c.password;
  s.frame = false;
  s.max_length = std::max(c.w, 1);
  s.x = 6;
  s.y = 2;
  s.w = c.w - 8;
  s.h = c.h - 4;
  edit_ = CreateEdit(s);
  if (edit_) edit_->SetText(c.text);
}

void TextBoxObj::Paint(wl::Canvas& canvas, const wl::Rect&) {
  const int W = Geometry().Width(), H = Geometry().Height();
  Draw(canvas, [&] {
    DrawEngine& g = engine_;
    const bool deep = g.W_RealScreenBPP > 7;
    g.T_ISBox(0, 0, W - 1, H - 1, deep ? wl::kPalDarkGrey : 8, deep ? wl::kPalLightGrey : 15, 15);
  });
}

void TextBoxObj::OnMessage(uint32_t msg, uint32_t, int32_t) {
  if (msg == wl::kMsgTab || msg == wl::kMsgEnter || msg == wl::kMsgEscape) PostToParent(msg);
}

void TextBoxObj::OnMouse(const wl::MouseEvent& e) {
  if (e.type == wl::MouseEvent::Type::kUp && e.button == wl::MouseButton::kLeft)
    PostToParent(wl::kMsgButtonPressed);  // a click on the border
}

std::string TextBoxObj::GetData() const {
  std::string t = edit_ ? edit_->Text() : std::string();
  if (t.size() > kMaxBoxText) t.resize(kMaxBoxText);
  return t;
}

void TextBoxObj::Focus(bool take) {
  if (!edit_) return;
  if (take) {
    edit_->SetFocus();
    edit_->SelectAll();
  } else if (parent()) {
    parent()->SetFocus();
  }
}

TPlateCon& MakeControlWindow(wl::Window& parent, DrawEngine& engine, PlateControls& model, int n) {
  switch (model.At(n).BStyle) {
    case ConKind::kInput:
      return parent.AddChild<TextBoxObj>(engine, model, n);
    case ConKind::kCheck:
    case ConKind::kRadio:
      return parent.AddChild<RoundButtonObj>(engine, model, n);
    case ConKind::kButton:
      break;
  }
  return parent.AddChild<TextButtonObj>(engine, model, n);
}

}  // namespace tess::display
