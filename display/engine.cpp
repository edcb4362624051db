/*
 * Draws lines, shapes, bevelled frames, text and icons on the canvas GlobDC points to, in colours
 * given by number. UnitStart sets the screen measures that T_SetFont later reads; T_EngineInit
 * opens the icon library and loads the palette, from which the table of icon pixels is built.
 * Shapes, T_Write and icons first ask IsClipped, which also answers for a null GlobDC. Fonts form
 * a stack whose top is the current one, while pen and brush remember a single earlier value. Icons
 * come from a ring of cache slots, filled from the open library when an id is not found there.
 */
#include "display/engine.h"

#include <algorithm>
#include <cctype>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/crc.h"
#include "common/text.h"
#include "platform/wl/messages.h"

namespace tess::display {

namespace {

constexpr uint8_t kDecorative = 0x50;     // decorative family, default pitch
constexpr uint8_t kSwissVariable = 0x22;  // swiss family, variable pitch
constexpr uint8_t kRomanVariable = 0x12;

// The casts matter: isspace and toupper are undefined for negative char values. A string of spaces
// only becomes empty.
std::string TrimUpper(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out = s.substr(a, b - a);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Builds the icon pixel table from the palette as constructed, so it is filled even before
// T_EngineInit loads one and builds it again.
DrawEngine::DrawEngine(wl::System& system, wl::FontEngine& fonts, wl::Dialogs& dialogs)
    : system_(system), fonts_(fonts), dialogs_(dialogs) {
  RefreshIconColours();
}

DrawEngine::~DrawEngine() = default;

// A screen 800 wide still gets the small measures, one of 1024 the big ones. The fonts T_SetFont
// makes depend on BigFonts, so this must run before the first of them.
void DrawEngine::UnitStart() {
  ScrWidth = static_cast<int16_t>(system_.screen_width());
  ScrHieght = static_cast<int16_t>(system_.screen_height());
  BigFonts = ScrWidth > 800;
  ListSpace = BigFonts ? 19 : 17;
  PlateXMul = BigFonts ? 8 : 7;
  PlateYMul = BigFonts ? 16 : 14;
}

bool DrawEngine::T_EngineInit(std::string* error) {
  AllocIconCache();
  LibName = "ICONSYS";
  OpenLibrary();
  // SYSTERM.FON is not shipped: font 0 is always the fallback face, so nothing is installed.
  auto pal = LoadPalette(PalDir, error);
  if (!pal) return false;
  pal_ = *pal;
  // Must follow the assignment of pal_: the table holds finished pixels, not palette numbers, and
  // would otherwise keep the old colours.
  RefreshIconColours();
  const int depth = system_.screen_depth();
  // Depths above 8 all count as 24, so 16 and 32 become 24 while 4 and 8 stay. T_GetIcon tests for
  // exactly 4 when it reads a picture.
  W_RealScreenBPP = static_cast<uint16_t>(depth > 8 ? 24 : depth);
  return true;
}

void DrawEngine::T_EngineDone() {
  lib_.Close();
  lib_open_ = false;
  for (IconCacheRec& r : cache_) r = IconCacheRec();
  T_CloseWork();
}

void DrawEngine::T_SetWork() { work_ = std::make_unique<wl::Canvas>(32, 32); }

void DrawEngine::T_CloseWork() { work_.reset(); }

// Gives GlobDC a canvas of one pixel when no real one is at hand. It is made once and reused; the
// previous GlobDC is not remembered, so a caller that needs it must keep it.
void DrawEngine::SetTempDC() {
  if (!temp_) temp_ = std::make_unique<wl::Canvas>(1, 1);
  GlobDC = temp_.get();
}

void DrawEngine::RefreshIconColours() {
  for (int n = 0; n < 256; ++n) icon_pixel_[static_cast<size_t>(n)] = wl::ToPixel(GetPalRGB(n));
  // Transparent pixels are left out by the mask, yet the bitmap still needs a defined value for
  // them.
  icon_pixel_[kTransparent] = wl::ToPixel(0x000000);
}

// The first 16 colours are fixed and do not come from the loaded palette; its entries 0 to 15 are
// never used here.
uint32_t DrawEngine::GetPalRGB(int n) const {
  if (n >= 0 && n < 16) return wl::kRgb16[static_cast<size_t>(n)];
  if (n >= 16 && n < 256) return pal_.rgb[static_cast<size_t>(n)];
  return 0x000000;  // beyond the palette: black
}

wl::Colour DrawEngine::PenRGB(int n) const {
  // From 1024 on there is no pen at all. Numbers from 256 to 1023, and negative ones, are a black
  // pen through GetPalRGB.
  if (n >= 1024) return std::nullopt;
  return GetPalRGB(n);
}

void DrawEngine::PenColor(int n) {
  // One level only: after two calls in a row DisposePen brings back the first of the two colours,
  // and calling it again changes nothing. SetBrush and DisposeBrush work the same way.
  old_pen_ = pen_;
  pen_ = PenRGB(n);
}

void DrawEngine::DisposePen() { pen_ = old_pen_; }

void DrawEngine::SetBrush(int n) {
  old_brush_ = brush_;
  brush_ = GetPalRGB(n);
}

void DrawEngine::DisposeBrush() { brush_ = old_brush_; }

// A null GlobDC counts as clipped, so callers may use the pointer without a test of their own once
// this returns false.
bool DrawEngine::IsClipped(int x1, int y1, int x2, int y2) const {
  return !GlobDC || !GlobDC->RectVisible(x1, y1, x2, y2);
}

void DrawEngine::T_Line(int x1, int y1, int x2, int y2, int colour) {
  // Widened by one on every side, so a horizontal or vertical line is not tested with a rectangle
  // of no height or width.
  if (IsClipped(x1 - 1, y1 - 1, x2 + 1, y2 + 1)) return;
  if (const wl::Colour c = PenRGB(colour)) GlobDC->Line(x1, y1, x2, y2, *c);
}

void DrawEngine::T_Box(int x1, int y1, int x2, int y2, int colour) {
  if (IsClipped(x1, y1, x2, y2)) return;
  GlobDC->Box(x1, y1, x2, y2, PenRGB(colour), std::nullopt);
}

void DrawEngine::T_FBox(int x1, int y1, int x2, int y2, int outline, int fill) {
  if (IsClipped(x1, y1, x2, y2)) return;
  GlobDC->Box(x1, y1, x2, y2, PenRGB(outline), GetPalRGB(fill));
}

void DrawEngine::T_Ellipse(int x1, int y1, int x2, int y2, int colour) {
  // Corners may come in any order, so they are sorted before the size test. From 40, 30 to 10, 10
  // becomes 10, 10 to 40, 30, and the ellipse is drawn from 11, 11 to 40, 30.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1 || IsClipped(x1 + 1, y1 + 1, x2, y2)) return;
  GlobDC->Ellipse(x1 + 1, y1 + 1, x2, y2, PenRGB(colour), std::nullopt);
}

// An outline of 1024 or more draws the fill alone. The fill goes through GetPalRGB and so always
// has a colour, black when the number is beyond the palette.
void DrawEngine::T_FEllipse(int x1, int y1, int x2, int y2, int outline, int fill) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1 || IsClipped(x1 + 1, y1 + 1, x2, y2)) return;
  GlobDC->Ellipse(x1 + 1, y1 + 1, x2, y2, PenRGB(outline), GetPalRGB(fill));
}

// Gives the picture of four strokes drawn in order, but paints each pixel once, in the colour of
// the last stroke that covers it. Each stroke is walked pixel by pixel and cut into runs where no
// later stroke lies; the order of the array therefore decides who owns the corners.
void DrawEngine::Strokes(const std::array<Stroke, 4>& s) {
  // The pixels of a stroke: a horizontal or vertical T_Line without its end point.
  auto covers = [this](const Stroke& k, int x, int y) {
    // PenRGB would turn -1 into black, so it is tested by itself. A stroke that will not be drawn
    // must not cover others, or its pixels would stay unpainted.
    if (k.colour == -1 || !PenRGB(k.colour)) return false;
    if (k.y1 == k.y2) {
      if (y != k.y1) return false;
      return k.x2 > k.x1 ? x >= k.x1 && x < k.x2 : x <= k.x1 && x > k.x2;
    }
    if (x != k.x1) return false;
    return k.y2 > k.y1 ? y >= k.y1 && y < k.y2 : y <= k.y1 && y > k.y2;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const Stroke& k = s[i];
    if (k.colour == -1) continue;
    const wl::Colour c = PenRGB(k.colour);
    if (!c) continue;
    const bool horizontal = k.y1 == k.y2;
    const int from = horizontal ? k.x1 : k.y1, to = horizontal ? k.x2 : k.y2;
    const int step = to > from ? 1 : -1;
    int run = 0;  // the first pixel of the current run of uncovered pixels
    bool in_run = false;
    // The end is given to Line as it is, since a line leaves out its end point: a run over pixels
    // 1 to 3 is drawn from 1 to 4.
    auto flush = [&](int end) {  // draws run up to, not including, end
      if (!in_run) return;
      if (horizontal)
        GlobDC->Line(run, k.y1, end, k.y1, *c);
      else
        GlobDC->Line(k.x1, run, k.x1, end, *c);
      in_run = false;
    };
    for (int p = from; p != to; p += step) {
      const int x = horizontal ? p : k.x1, y = horizontal ? k.y1 : p;
      bool later = false;
      for (size_t j = i + 1; j < s.size() && !later; ++j) later = covers(s[j], x, y);
      if (later) {
        flush(p);
      } else if (!in_run) {
        run = p;
        in_run = true;
      }
    }
    flush(to);
  }
}

void DrawEngine::FrameBox(int x1, int y1, int x2, int y2, int light, int shade, int fill,
                          bool raised) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (IsClipped(x1 - 1, y1 - 1, x2 + 1, y2 + 1)) return;
  if (raised) {
    // For a raised box from 0, 0 to 3, 3 the light strokes come last and own the top left, top
    // right and bottom left corners; the bottom stroke shrinks to pixels 1 to 3. In the sunken
    // form below the shade owns all corners but the top left.
    Strokes({Stroke{x1, y2, x2 + 1, y2, shade}, Stroke{x2, y1, x2, y2, shade},
             Stroke{x1, y1, x2 + 1, y1, light}, Stroke{x1, y1, x1, y2 + 1, light}});
  } else {
    Strokes({Stroke{x1, y1, x2, y1, light}, Stroke{x1, y1, x1, y2, light},
             Stroke{x1, y2, x2, y2, shade}, Stroke{x2, y1, x2, y2 + 1, shade}});
  }
  // The inside, when there is one: a frame too narrow for it is only its strokes.
  if (fill != -1 && x1 + 1 <= x2 - 1 && y1 + 1 <= y2 - 1) {
    T_FBox(x1 + 1, y1 + 1, x2 - 1, y2 - 1, fill, fill);
  }
}

void DrawEngine::T_SBox(int x1, int y1, int x2, int y2, int light, int shade, int fill) {
  FrameBox(x1, y1, x2, y2, light, shade, fill, true);
}

void DrawEngine::T_ISBox(int x1, int y1, int x2, int y2, int light, int shade, int fill) {
  FrameBox(x1, y1, x2, y2, light, shade, fill, false);
}

// ---- fonts -----------------------------------------------------------------------------------

const wl::Font& DrawEngine::Make(const wl::FontSpec& spec) {
  // Fonts are resolved once for each spec and kept. font_stack_ holds plain pointers to them, so
  // an entry must not be dropped while its font may be on the stack. Growth of made_ does no harm,
  // as the pointer is to the font and not to the entry.
  for (const auto& [s, f] : made_) {
    if (s == spec) return *f;
  }
  made_.emplace_back(spec, fonts_.Resolve(spec));
  return *made_.back().second;
}

const wl::Font& DrawEngine::GlobFont() {
  // With an empty stack the system font serves, so text can be measured and drawn before any font
  // is set.
  if (!font_stack_.empty()) return *font_stack_.back();
  return Make(wl::SystemFontSpec());
}

void DrawEngine::T_SetFont(int n) {
  wl::FontSpec s;
  s.face = "Arial";
  s.pitch_family = kSwissVariable;
  s.weight = 300;
  switch (n) {
    case wl::kFntSysF:
      s.face = "SYSTERM_1";
      s.height = -14;
      s.width = 7;
      s.weight = 400;
      s.pitch_family = kDecorative;
      break;
    case wl::kFntSys:
      s = wl::SystemFontSpec();
      break;
    case wl::kFntTiny:
      s.height = BigFonts ? 15 : 14;
      break;
    case wl::kFntRoman16:
      s.height = BigFonts ? 18 : 16;
      break;
    case wl::kFntArialBold:
      s.height = BigFonts ? 20 : 18;
      s.weight = 700;
      break;
    case wl::kFntSpacer:
      s.height = 18;
      break;
    case wl::kFntMini:
      s.height = 14;
      break;
    default:
      // Nothing is pushed here, so a DisposeFont paired with such a call would take off the font
      // set before it.
      return;  // 5 to 8 and every other number: the current font stays
  }
  font_stack_.push_back(&Make(s));
}

void DrawEngine::T_CustomFont(const std::string& face, int height, bool italic, int weight) {
  wl::FontSpec s;
  s.face = face.substr(0, 255);
  s.height = height;
  s.italic = italic;
  s.weight = weight;
  s.pitch_family = kRomanVariable;
  font_stack_.push_back(&Make(s));
}

void DrawEngine::DisposeFont() {
  if (!font_stack_.empty()) font_stack_.pop_back();
}

bool DrawEngine::T_SelectFace(wl::Window* owner, std::string& face, int& height, bool& italic,
                              int& weight) {
  wl::FontSpec s;
  s.face = face;
  s.height = height;
  s.italic = italic;
  s.weight = weight;
  s.pitch_family = kRomanVariable;
  const auto chosen = dialogs_.ChooseFont(owner, s);
  // On cancel the four arguments keep their values; they are written only after a choice.
  if (!chosen) return false;
  face = chosen->face;
  height = chosen->height;
  italic = chosen->italic;
  weight = chosen->weight;
  return true;
}

int DrawEngine::T_StringWidth(const std::string& s) { return GlobFont().Width(s); }

int DrawEngine::T_StringHieght(const std::string&) { return GlobFont().Height(); }

void DrawEngine::T_Write(int x, int y, int colour, const std::string& s) {
  const wl::Font& f = GlobFont();
  // The text's box reaches right from x: when its first column shows, so does the box, and the
  // text need not be measured.
  const int h = f.Height();
  // The cheap test of the first column runs first, and the width is measured only when that column
  // is hidden, as for a text that starts left of the visible part.
  if (IsClipped(x, y, x, y + h) && IsClipped(x, y, x + f.Width(s), y + h)) return;
  f.Draw(*GlobDC, x, y, s, TextRGB(colour), std::nullopt);
}

void DrawEngine::T_WriteRight(int x, int y, int colour, const std::string& s) {
  // x is the right edge: a text 30 wide at x = 100 starts at 70. The width is taken in the current
  // font, the one T_Write then uses.
  T_Write(x - T_StringWidth(s), y, colour, s);
}

void DrawEngine::T_WriteBC(int x, int y, int colour, int back, const std::string& s) {
  // This path does not ask IsClipped, so it needs its own test for a null canvas.
  if (!GlobDC) return;
  GlobFont().Draw(*GlobDC, x, y, s, TextRGB(colour), TextRGB(back));
}

// ---- icons -----------------------------------------------------------------------------------

void DrawEngine::OpenLibrary() {
  // The comparison is exact, so LibName must already be trimmed and in capitals, as T_ChangeLib
  // leaves it.
  lib_open_ = lib_.Open(LibName == "ICONSYS" ? Sysdir : LibDir, LibName);
}

void DrawEngine::T_ChangeLib(const std::string& name) {
  const std::string n = TrimUpper(name);
  // The name alone is not enough to return early: after a failed open, asking for the same library
  // tries again.
  if (n == LibName && lib_open_) return;
  LibName = n;
  lib_.Close();
  OpenLibrary();
}

void DrawEngine::AllocIconCache() {
  FreeIconCache();
  // The pointer is a slot number from 1; 0 means none used yet, so the next icon goes into slot 1.
  T_CachePtr = 0;
}

void DrawEngine::FreeIconCache() {
  // The slots' bitmaps stay allocated for the icons built next; T_EngineDone releases them.
  for (IconCacheRec& r : cache_) r.IconID = 0;
}

// Slots are filled in turn: the number runs from 1 to kIconCacheSlots and then back to 1,
// replacing the oldest entry. The returned reference shows another icon once the ring comes round
// to that slot.
const IconCacheRec& DrawEngine::IconToCache(IconCacheRec rec) {
  rec.IconID = Key(rec.IconID);
  T_CachePtr = static_cast<uint16_t>(T_CachePtr % kIconCacheSlots + 1);
  IconCacheRec& slot = cache_[T_CachePtr - 1u];
  slot = std::move(rec);  // the slot's old bitmap goes here
  return slot;
}

const IconCacheRec* DrawEngine::IconFromCache(uint32_t icon_id) const {
  const uint32_t key = Key(icon_id);
  // A key of 0 marks a free slot, so searching for it would match an empty one.
  if (key == 0) return nullptr;
  for (const IconCacheRec& r : cache_) {
    if (r.IconID == key) return &r;
  }
  return nullptr;
}

const IconCacheRec* DrawEngine::T_GetIcon(uint32_t icon_id) {
  if (const IconCacheRec* r = IconFromCache(icon_id)) return r;
  if (icon_id == 0) return nullptr;
  const auto found = lib_.Find(icon_id);
  if (!found) return nullptr;
  IconPixels px;
  // An IconPtr that is negative or past the data file names no picture.
  if (!lib_.ReadPicture(found->second.ptr, W_RealScreenBPP == 4, &px)) return nullptr;
  // Built straight into the next slot, reusing the bitmap it holds: the pixels and the mask in
  // one pass, every pixel written (the transparent ones black).
  T_CachePtr = static_cast<uint16_t>(T_CachePtr % kIconCacheSlots + 1);
  IconCacheRec& slot = cache_[T_CachePtr - 1u];
  slot.IconID = Key(icon_id);
  // IconToCache stores whatever bitmap it is given, so the size must be tested before the loop
  // writes 32 by 32 pixels.
  if (!slot.IconBMP || slot.IconBMP->width() != 32 || slot.IconBMP->height() != 32) {
    slot.IconBMP = std::make_unique<wl::Canvas>(32, 32, 0x000000);
  }
  wl::Pixel* out = slot.IconBMP->pixels();
  const uint8_t* in = px.data();
  for (size_t y = 0; y < 32; ++y, in += 32, out += 32) {
    for (size_t x = 0; x < 32; ++x) out[x] = icon_pixel_[in[x]];
#if defined(__SSE2__)
    // Builds a row's mask, bit x standing for pixel x and set where it is opaque. The comparison
    // marks transparent pixels, 16 at a time, hence the inversion: with only pixels 0 and 17
    // transparent, lo is 1, hi is 2 and the mask 0xFFFDFFFE. The plain loop below must give the
    // same bits.
    const __m128i clear = _mm_set1_epi8(static_cast<char>(kTransparent));
    const auto* row = reinterpret_cast<const __m128i*>(in);
    const auto lo =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(row), clear)));
    const auto hi =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(row + 1), clear)));
    slot.IconRGN[y] = ~(lo | hi << 16);
#else
    uint32_t bits = 0;
    for (unsigned x = 0; x < 32; ++x) bits |= uint32_t{in[x] != kTransparent} << x;
    slot.IconRGN[y] = bits;
#endif
  }
  return &slot;
}

uint32_t DrawEngine::T_IconIDXHandle(uint32_t n) const {
  const auto r = lib_.Record(n);
  return r ? r->id : 0;
}

// An id that is not found gives 1, the same answer as for the entry Find reports as 0, so the
// result does not tell whether the icon exists.
uint32_t DrawEngine::T_GetHandleIDX(uint32_t icon_id) const {
  const auto found = lib_.Find(icon_id);
  return found ? found->first + 1 : 1;
}

// x2 and y2 serve only the visibility test, made before the library is touched; the blit gets the
// whole cached bitmap whichever of the three callers asks.
void DrawEngine::DrawIcon(int x, int y, uint32_t icon_id, int x2, int y2) {
  if (IsClipped(x, y, x2, y2)) return;
  const IconCacheRec* r = T_GetIcon(icon_id);
  if (!r || !r->IconBMP) return;
  GlobDC->MaskedBlit(*r->IconBMP, r->IconRGN, x, y);
}

void DrawEngine::T_Icon(int x, int y, uint32_t icon_id) { DrawIcon(x, y, icon_id, x + 32, y + 32); }

void DrawEngine::T_SmallIcon(int x, int y, uint32_t icon_id) {
  DrawIcon(x, y, icon_id, x + 31, y + 31);
}

void DrawEngine::T_TransIcon(int x, int y, uint32_t icon_id) {
  DrawIcon(x, y, icon_id, x + 20, y + 16);
}

// The size is appended without a separator before the checksum: "art/house.v2.bmp" with size 1078
// gives HOUSE1078. Letter case, directory and extension therefore do not change the result, but
// the size does.
std::string DrawEngine::MakeBMPName(const std::string& file_name, uint32_t size) {
  // The directory goes first (either separator), then everything from the name's first dot.
  std::string name = file_name;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  name += std::to_string(size);
  return Long2Hex(StringCRC(name));
}

}  // namespace tess::display
