/*
 * Gives a design's controls their windows, which draw an entry of the model and turn mouse and
 * edit input into messages for the parent, and adds a scrolling list whose rows are fixed-size
 * records in a RAM file. A control window stores little itself: captions, focus marks and flags
 * stay in PlateControls and are read again at each paint. A posted message carries the entry's
 * crc, which PlateControls::Find turns back into a number. Paint code points the DrawEngine it was
 * given at its canvas and then puts the previous one back. The list runs from SetRows through the
 * file to Paint, and a double click sends the selected row's ID.
 */
#include "display/control_windows.h"

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/text.h"
#include "common/vars.h"
#include "platform/wl/messages.h"

namespace tess::display {

namespace {

// Copies the entry's place once, when the window is made; a later change to x, y, w or h in the
// model does not move the window.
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

// The window keeps the number n, not a pointer to its entry, so the model must outlive it. entry()
// goes through list_.at(), which throws std::out_of_range once a Build leaves fewer than n
// controls, so the windows have to be remade along with the list.
TPlateCon::TPlateCon(wl::Toolkit& tk, wl::WindowSpec spec, DrawEngine& engine, PlateControls& model,
                     int n)
    : wl::Window(tk, std::move(spec)), engine_(engine), model_(model), n_(n) {}

// The previous canvas is put back, not cleared, so a Draw that runs while the engine is set to
// another canvas leaves that one in place for its caller.
void TPlateCon::Draw(wl::Canvas& canvas, const std::function<void()>& fn) {
  wl::Canvas* before = engine_.GlobDC;
  engine_.SetDC(&canvas);
  fn();
  engine_.SetDC(before);
}

// The cast only carries the crc's 32 bits through a signed parameter; a receiver casts back to
// uint32_t before calling Find. Without a parent nothing is posted.
void TPlateCon::PostToParent(uint32_t msg) {
  if (parent()) parent()->Post(msg, 0, static_cast<int32_t>(entry().crc));
}

// ---- push buttons ---------------------------------------------------------------------------

TextButtonObj::TextButtonObj(wl::Toolkit& tk, DrawEngine& engine, PlateControls& model, int n)
    : TPlateCon(tk, ChildSpec(model.At(n), "ICONBUTWINDOW", "BABY WINDOW", false), engine, model,
                n) {}

// Draws only the outline and the bevel, so OnMouse can change the pressed look without redrawing
// the caption. With the focus mark an extra box takes the ring at 1 and the bevel at 2 stays;
// without it both rings are bevel.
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
    // The same 2 pixels that ShiftDown moves the face by, so a full repaint during a press matches
    // the look the shift produced. For a 40 pixel caption in W = 100, x is 30, or 32 while Hot.
    const int shift = Hot ? 2 : 0;
    const int x = (W - g.T_StringWidth(cap)) / 2 + shift;
    const int y = (H - g.T_StringHieght(cap)) / 2 + shift;
    g.T_Write(x, y, 0, cap);
    g.DisposeFont();
  });
}

void TextButtonObj::Paint(wl::Canvas& canvas, const wl::Rect&) { DrawIt(canvas); }

// The face's pixels moved within the button's own surface, as the pressed look.
void TextButtonObj::ShiftDown() {
  wl::Canvas& s = surface();
  const int W = Geometry().Width(), H = Geometry().Height();
  // The moved block is W - 8 by H - 8, so below 10 pixels it would be a single pixel wide or less;
  // such a button changes only its frame.
  if (W < 10 || H < 10) return;
  // Source and destination overlap within one surface, so the pixels are read from a copy;
  // otherwise the move could read pixels it had already overwritten.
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
  // Moves pass whatever button they report, because Down, not the event, says whether a press is
  // being tracked.
  if (e.button != wl::MouseButton::kLeft && e.type != T::kMove) return;
  if ((e.type == T::kDown || e.type == T::kDoubleClick) && !Down) {
    // Hot has to be set before DrawFrames, which picks the pressed or raised bevel from it. The
    // capture keeps moves coming after the pointer has left the button, which the branch below
    // needs to raise it again.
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
    // Hot, as the last press or move left it, decides the click, not the release position. Press,
    // drag off and let go: the move already cleared Hot and raised the face, so nothing is posted.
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
    // The icon library is engine state shared with other drawing, so the current one is remembered
    // and selected again after the mark is drawn.
    const std::string lib = g.LibName;
    g.T_ChangeLib("ICONSYS");
    if (check) {
      g.T_TransIcon(1, 2, c.Flagged ? wl::kIconCheckOn : wl::kIconCheckOff);
      g.T_Box(1, 2, 15, 16, c.BoxActive ? 0 : 7);
    } else {
      g.T_TransIcon(1, 1, c.Flagged ? wl::kIconRadioOn : wl::kIconRadioOff);
      g.T_Ellipse(-1, -1, 17, 17, c.BoxActive ? 0 : 7);
    }
    // The control pass leaves this text empty for check boxes and radio buttons; a caption appears
    // only if the entry was given one some other way.
    if (!c.text.empty()) {
      g.T_SetFont(wl::kFntSys);
      g.T_Write(check ? 1 : 18, check ? 2 : -1, 0, c.text);
      g.DisposeFont();
    }
    g.T_ChangeLib(lib);
  });
}

// A click counts when both press and release fall on the mark. Flagged is not touched here: the
// owner gets the message and changes the model, for example with SetFlag, whose on_changed hook
// lets the window redraw.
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
  // The typing limit is the box's width in pixels, so a box 200 wide accepts 200 characters, of
  // which GetData returns the first 128. The lower bound keeps the limit at 1 or more.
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

// Passes on the key but not the message's own parameters; the owner learns the box from the crc
// that PostToParent adds.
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

// Giving the focus back needs a parent; without one the edit keeps it.
void TextBoxObj::Focus(bool take) {
  if (!edit_) return;
  if (take) {
    edit_->SetFocus();
    edit_->SelectAll();
  } else if (parent()) {
    parent()->SetFocus();
  }
}

// ---- the purchase list ------------------------------------------------------------------------

namespace {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void PutLe(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
// Bytes past the end count as zero. The cast through unsigned char stops a byte of 0x80 or more
// from being sign-extended over the higher bits.
uint32_t GetLe(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (at + i < b.size()) v |= uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}
std::string TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return std::string(s.substr(a, b - a));
}

wl::WindowSpec ListSpec(const ListPlace& p) {
  wl::WindowSpec s;
  s.kind = wl::WindowKind::kChild;
  s.options.vscroll = true;
  s.options.border = true;
  s.options.no_background = true;
  s.title = "LISTBOXWINDOW";
  s.class_name = "NOREDRAWSCROLL";
  s.x = p.x;
  s.y = p.y;
  s.w = p.w;
  s.h = p.h;
  return s;
}

}  // namespace

std::string EncodeListRow(const ListRow& row) {
  std::string out;
  out.reserve(kListRowSize);
  PutLe(out, row.Icon);
  PutLe(out, row.ID);
  // Cutting to 128 keeps the text within the record and its length within one byte.
  const std::string disp = row.Disp.substr(0, std::min<size_t>(row.Disp.size(), 128));
  out.push_back(static_cast<char>(disp.size()));
  out += disp;
  // Padding to 137 (4 + 4 + 1 + 128) gives each record the same size, which lets Row find one by
  // multiplication.
  out.resize(kListRowSize, '\0');
  return out;
}

ListRow DecodeListRow(std::string_view b) {
  ListRow r;
  r.Icon = GetLe(b, 0);
  r.ID = GetLe(b, 4);
  if (b.size() > 8) {
    // The length byte can say up to 255, so it is limited to 128 and then to the bytes present; a
    // damaged or short record yields a shorter text, not a read past the end.
    const size_t n = std::min<size_t>(static_cast<unsigned char>(b[8]), 128);
    r.Disp = std::string(b.substr(9, std::min(n, b.size() - 9)));
  }
  return r;
}

PurchaseListObj::PurchaseListObj(wl::Toolkit& tk, DrawEngine& engine, const ListPlace& place,
                                 ListServices services)
    : wl::Window(tk, ListSpec(place)), engine_(engine), services_(std::move(services)) {
  // The name must be set before the file is opened under it, and SetRows uses it again to reopen
  // the file.
  if (services_.handles) ListName = "DIS" + MakePktHandle(*services_.handles);
  if (services_.ram) {
    // Room for ListMax rows and ten more: (256 + 10) * 137 = 36442 bytes. Without a RAM table
    // file_ stays null and the list behaves as having no rows.
    file_ = services_.ram->RamOpenFile(ListName, (ListMax + 10) * int32_t{kListRowSize},
                                       int32_t{kListRowSize}, 0);
    const std::string empty = EncodeListRow({});
    for (int i = 0; i < ListSize; ++i) file_->RF_Write(empty);
  }
}

PurchaseListObj::~PurchaseListObj() {
  // The file is closed through the caller's table, so that table must outlive the window.
  if (services_.ram && file_) services_.ram->RamCloseFile(file_);
}

void PurchaseListObj::Setup() {
  if (wl::ScrollBar* bar = Scroll(true)) {
    // The range is fixed and does not follow ListSize; OnScroll clamps to the same 320, so change
    // both together.
    bar->SetRange(0, 320);
    bar->SetPos(0);
  }
}

int PurchaseListObj::RowsInFile() const {
  return file_ ? file_->ActiveSize() / static_cast<int32_t>(kListRowSize) : 0;
}

ListRow PurchaseListObj::Row(int n) const {
  // Row 1 starts at byte 0 and row 3 at 274. The bounds test also keeps substr from being called
  // with a start beyond the file.
  if (!file_ || n < 1 || n > RowsInFile()) return {};
  return DecodeListRow(
      file_->View().substr(static_cast<size_t>(n - 1) * kListRowSize, kListRowSize));
}

void PurchaseListObj::SetRows(const std::vector<ListRow>& rows) {
  if (!file_) return;
  std::string bytes;
  const size_t n = std::min<size_t>(rows.size(), ListMax);
  for (size_t i = 0; i < n; ++i) bytes += EncodeListRow(rows[i]);
  // Closing and reopening under the same name drops the old rows, so a shorter list leaves none
  // behind. The old pointer must not be used after the close.
  services_.ram->RamCloseFile(file_);
  file_ = services_.ram->RamOpenFile(ListName, (ListMax + 10) * int32_t{kListRowSize},
                                     int32_t{kListRowSize}, 0);
  file_->RF_Write(bytes);
  ListSize = static_cast<uint16_t>(n);
  // A selection past the new end moves to the last row; an empty list leaves it at 1, where Row
  // returns an empty row.
  if (Selected > ListSize) Selected = static_cast<int16_t>(std::max<int>(ListSize, 1));
  Invalidate(false);
}

void PurchaseListObj::Paint(wl::Canvas& canvas, const wl::Rect&) {
  wl::Canvas* before = engine_.GlobDC;
  engine_.SetDC(&canvas);
  DrawEngine& g = engine_;
  const int W = Geometry().Width(), H = Geometry().Height();
  // ListSpace is used as a divisor, so a zero is raised to 1.
  const int space = std::max<int>(g.ListSpace, 1);
  ScrollFrom = static_cast<int16_t>(std::max(scroll_ + 1, 1));
  g.T_SetFont(wl::kFntRoman16);
  const VarLookup lookup = services_.lookup
                               ? services_.lookup
                               : VarLookup([](std::string_view) { return std::string(); });
  // The <= adds the row cut off by the bottom edge: H = 100 with 16 pixel rows gives i from 0 to
  // 6, six whole rows and a partial one.
  for (int i = 0; i <= H / space; ++i) {
    const int n = ScrollFrom + i;
    const int y = i * space;
    if (n > RowsInFile()) {
      g.T_FBox(0, y, W - 1, y + space - 1, 15, 15);
      continue;
    }
    const ListRow row = Row(n);
    const bool sel = n == Selected;
    const bool grey = row.Icon == wl::kIconListRowA || row.Icon == wl::kIconListRowB;
    g.T_FBox(0, y, W - 1, y + space - 1, sel ? 0 : 15, sel ? 0 : 15);
    const int colour = grey ? (sel ? 7 : 8) : (sel ? 15 : 0);
    std::string rest = row.Disp;
    // ColumnTabs has 12 places, hence the second limit. With the default tabs "Milk|2|3.50" puts
    // "Milk" at 5 and passes 380 and 461 to T_WriteRight for the other two; parts beyond Columns
    // are not drawn.
    for (int c = 0; c < Columns && c < 12; ++c) {
      const size_t bar = rest.find('|');
      // The row is split before its variables are expanded, so a "|" inside a variable's value
      // does not start a new column.
      const std::string part = TrimBlanks(DecodeString(rest.substr(0, bar), lookup));
      rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
      if (c == 0)
        g.T_Write(ColumnTabs[0], y, colour, part);
      else
        g.T_WriteRight(ColumnTabs[static_cast<size_t>(c)], y, colour, part);
      if (bar == std::string::npos) break;
    }
  }
  g.DisposeFont();
  engine_.SetDC(before);
}

void PurchaseListObj::Select(int y) {
  const int space = std::max<int>(engine_.ListSpace, 1);
  // With scroll_ at 3 and 16 pixel rows, y = 40 gives 3 + 1 + 2 = row 6.
  int n = scroll_ + 1 + std::max(y, 0) / space;
  // The lower limit is applied last, so an empty list selects 1 rather than 0.
  n = std::max(1, std::min<int>(n, ListSize));
  if (n == Selected) return;
  Selected = static_cast<int16_t>(n);
  Invalidate(false);
}

void PurchaseListObj::OnMouse(const wl::MouseEvent& e) {
  using T = wl::MouseEvent::Type;
  const int W = Geometry().Width(), H = Geometry().Height();
  const bool inside = e.x >= 0 && e.y >= 0 && e.x < W && e.y < H;
  // Sends the row already selected; the double click's own position is not looked at.
  if (e.type == T::kDoubleClick && e.button == wl::MouseButton::kLeft) {
    if (!services_.send) return;  // no link: nothing to tell
    services_.send(WRoute, "CMD=DOUBLE_CLICK DATA=" + Long2Hex(Row(Selected).ID));
    return;
  }
  if (!inside) return;
  if ((e.type == T::kDown && e.button == wl::MouseButton::kLeft) ||
      (e.type == T::kMove && e.button == wl::MouseButton::kLeft))
    Select(e.y);
}

void PurchaseListObj::OnScroll(bool vertical, wl::ScrollCode code, int pos) {
  if (!vertical) return;
  // A page is the number of whole rows that fit, but at least 1, so paging still moves in a very
  // low window.
  const int page = std::max(Geometry().Height() / std::max<int>(engine_.ListSpace, 1), 1);
  switch (code) {
    case wl::ScrollCode::kLineUp:
      scroll_ -= 1;
      break;
    case wl::ScrollCode::kLineDown:
      scroll_ += 1;
      break;
    case wl::ScrollCode::kPageUp:
      scroll_ -= page;
      break;
    case wl::ScrollCode::kPageDown:
      scroll_ += page;
      break;
    case wl::ScrollCode::kThumb:
      scroll_ = pos;
      break;
  }
  // The cases above may step out of range; this one clamp covers them all before the bar and the
  // repaint use the value. The selection stays where it was, even if it scrolls out of view.
  scroll_ = std::max(0, std::min(scroll_, 320));
  if (wl::ScrollBar* bar = Scroll(true)) bar->SetPos(scroll_);
  Invalidate(false);
}

TPlateCon& MakeControlWindow(wl::Window& parent, DrawEngine& engine, PlateControls& model, int n) {
  switch (model.At(n).BStyle) {
    case ConKind::kInput:
      return parent.AddChild<TextBoxObj>(engine, model, n);
    case ConKind::kCheck:
    case ConKind::kRadio:
      return parent.AddChild<RoundButtonObj>(engine, model, n);
    // Buttons leave the switch for the final return, which also gives a kind without a case a push
    // button.
    case ConKind::kButton:
      break;
  }
  return parent.AddChild<TextButtonObj>(engine, model, n);
}

}  // namespace tess::display
