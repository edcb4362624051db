/*
 * Shows a design by reading its bytes in two separate passes. The graphics pass parses them again
 * at each paint and draws straight to the engine, keeping nothing. The control pass runs once,
 * builds the model in controls_ and then one child window per control, so that windows_[n - 1]
 * belongs to control n. Callbacks set on the model carry its changes and focus moves back to those
 * windows.
 */
#include "display/show.h"

#include <type_traits>

#include "common/vars.h"
#include "display/control_windows.h"
#include "platform/wl/system.h"

namespace tess::display {

ShowObj::ShowObj(DrawEngine& engine)
    : list_services(std::make_unique<ListServices>()), engine_(engine) {}
ShowObj::~ShowObj() = default;

// Replacing controls_ also drops the callbacks of the previous design, and clearing created_ lets
// CreateControls run again. The owner's options and list_services are kept.
void ShowObj::Init(std::string design, std::string ram_name, std::string dir, wl::Window* parent) {
  Active = true;
  ShowFile = std::move(design);
  ShowName = std::move(ram_name);
  ResourceDir = std::move(dir);
  ParentWin = parent;
  ShiftX = ShiftY = 0;
  PicWidth = PicHeight = 0;
  controls_ = PlateControls();
  windows_.clear();
  OrdList = nullptr;
  created_ = false;
}

void ShowObj::DisplayTQZ() {
  ReadOptions ro;
  ro.mode = ReadMode::kDisplay;
  ro.pass = DisplayPass::kGraphics;
  const DesignRead read = ReadDesign(ShowFile, ro);
  // With no lookup from the owner, a variable expands to an empty text.
  const VarLookup lookup =
      options.lookup ? options.lookup : VarLookup([](std::string_view) { return std::string(); });
  DrawEngine& g = engine_;
  for (const Element& el : read.elements) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, Line>) {
            g.T_Line(e.x1, e.y1, e.x2, e.y2, e.fc);
          } else if constexpr (std::is_same_v<T, OutlineBox>) {
            g.T_Box(e.x1, e.y1, e.x2, e.y2, e.fc);
          } else if constexpr (std::is_same_v<T, FilledBox>) {
            g.T_FBox(e.x1, e.y1, e.x2, e.y2, e.fc, e.bc);
          } else if constexpr (std::is_same_v<T, BevelFrame>) {
            g.T_Box(e.x1, e.y1, e.x2, e.y2, 8);
            g.T_Box(e.x1 + 1, e.y1 + 1, e.x2 + 1, e.y2 + 1, 15);
          } else if constexpr (std::is_same_v<T, IndentedFrame>) {
            g.T_ISBox(e.x1, e.y1, e.x2, e.y2, 8, 15, -1);
          } else if constexpr (std::is_same_v<T, ExtrudedFrame>) {
            g.T_ISBox(e.x1, e.y1, e.x2, e.y2, 15, 8, -1);
          } else if constexpr (std::is_same_v<T, IconElement>) {
            g.T_ChangeLib("ICONBASE");
            g.T_Icon(e.x1, e.y1, e.icon_id);
          } else if constexpr (std::is_same_v<T, Banner>) {
            // The font is set before the clip test because the test needs its height. The early
            // return leaves only the visitor, so the loop goes on with the next element, and both
            // ways out dispose of the font.
            g.T_CustomFont(e.face, -e.height, e.italic != 0, e.weight);
            // A text outside the dirty rows is neither expanded nor measured.
            if (g.IsClipped(-32768, e.y1, 32767, e.y1 + g.GlobFont().Height())) {
              g.DisposeFont();
              return;
            }
            const std::string text = DecodeString(e.text, lookup);
            if (e.x2 < e.x1)
              g.T_WriteRight(e.x1, e.y1, e.fc, text);
            else
              g.T_Write(e.x1, e.y1, e.fc, text);
            g.DisposeFont();
          } else if constexpr (std::is_same_v<T, TextRegion>) {
            g.T_SetFont(1);
            const int y = g.BigFonts ? e.y1 : e.y1 + 2;
            if (!g.IsClipped(-32768, y, 32767, y + g.GlobFont().Height())) {
              const std::string text = DecodeString(e.text, lookup);
              // Equal x values count as right-aligned here, whereas a Banner with x1 == x2 goes
              // through T_Write.
              if (e.x1 >= e.x2)
                g.T_WriteRight(e.x1, y, e.fc, text);
              else
                g.T_Write(e.x1, y, e.fc, text);
            }
            g.DisposeFont();
          }
          // C and W are applied by the reader; ellipses, pictures and the controls' records
          // are not drawn here.
        },
        el);
  }
}

void ShowObj::CreateControls() {
  if (created_) return;
  created_ = true;
  ReadOptions ro;
  ro.mode = ReadMode::kDisplay;
  ro.pass = DisplayPass::kControls;
  const DesignRead read = ReadDesign(ShowFile, ro);
  for (const Element& el : read.elements)
    if (const Frame* f = std::get_if<Frame>(&el)) {
      ShiftX = static_cast<int16_t>(f->x1);
      ShiftY = static_cast<int16_t>(f->y1);
    }
  // The defaults go into a copy, so the owner's options stay as they were set.
  ControlPassOptions o = options;
  if (o.design_name.empty()) o.design_name = ShowName;
  o.big_fonts = engine_.BigFonts;
  controls_.Build(read.elements, o);
  // The size is stored before the check for a parent, so GetBounds works for a design without a
  // window too.
  PicWidth = static_cast<int16_t>(controls_.PicWidth());
  PicHeight = static_cast<int16_t>(controls_.PicHeight(wl::System::kCaptionHeight));
  if (!ParentWin) return;
  if (!list_services->lookup) list_services->lookup = options.lookup;
  if (const auto& place = controls_.OrdList())
    OrdList = &ParentWin->AddChild<PurchaseListObj>(engine_, *place, *list_services);
  for (int n = 1; n <= controls_.ConCount(); ++n)
    windows_.push_back(&MakeControlWindow(*ParentWin, engine_, controls_, n));
  controls_.on_changed = [this](int n) {
    if (TPlateCon* w = Window(n)) w->Changed();
  };
  controls_.on_edit_focus = [this](int n, bool take) {
    if (auto* box = dynamic_cast<TextBoxObj*>(Window(n))) box->Focus(take);
  };
  // A control that became active during Build did so before on_edit_focus was set, so its text box
  // is given the focus here.
  if (const int n = controls_.GetActive(); n > 0) controls_.on_edit_focus(n, true);
}

void ShowObj::Paint() {
  DisplayTQZ();
  // The frame lies one pixel outside the list: x 10 and w 100 give a box from 9 to 110 around
  // pixels 10 to 109.
  if (const auto& l = controls_.OrdList())
    engine_.T_ISBox(l->x - 1, l->y - 1, l->x + l->w, l->y + l->h, 8, 15, -1);
}

bool ShowObj::AddCon(ConEntry entry) {
  // Append comes first, so ConCount is already the new control's number; a refused entry gets no
  // window.
  if (!controls_.Append(std::move(entry), options)) return false;
  if (ParentWin)
    windows_.push_back(&MakeControlWindow(*ParentWin, engine_, controls_, controls_.ConCount()));
  return true;
}

}  // namespace tess::display
