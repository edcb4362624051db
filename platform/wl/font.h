// Fonts: what a program asks for (FontSpec) and the back end that makes, measures and draws them.
//
// Text is 8-bit Windows-1252 in std::string throughout; the back end converts it where it meets
// the toolkit. Glyphs are drawn without antialiasing into a Canvas, so two runs on one machine
// give the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wl/canvas.h"

namespace tess::wl {

struct FontSpec {
  std::string face;  // "Arial", "Times New Roman", "SYSTERM_1", ...; "" = the system font
  int height = 0;    // negative: character (em) height; positive: cell height; pixels
  int width = 0;     // 0: the face's own
  int weight = 400;  // 100 ... 900
  bool italic = false;
  uint8_t pitch_family = 0;  // the pitch and family byte (0x12 roman variable, 0x22 swiss, ...)
  bool operator==(const FontSpec&) const = default;
};

// The stock system font: Liberation Sans Bold, cell height 16.
FontSpec SystemFontSpec();

// A made font. Owned by whoever asked for it.
class Font {
 public:
  virtual ~Font() = default;
  virtual const FontSpec& spec() const = 0;
  // The extent of a text: its advance width and the font's cell height.
  virtual int Width(std::string_view text) const = 0;
  virtual int Height() const = 0;
  virtual int Ascent() const = 0;
  // Draws text with the top of its cell at (x, y) (logical coordinates of the canvas) in `rgb`;
  // with `back` the cell behind the text is filled first (an opaque background).
  virtual void Draw(Canvas& canvas, int x, int y, std::string_view text, uint32_t rgb,
                    Colour back) const = 0;
};

class FontEngine {
 public:
  virtual ~FontEngine() = default;
  // Never null: a face that cannot be found gives the back end's nearest.
  virtual std::unique_ptr<Font> Resolve(const FontSpec& spec) = 0;
};

}  // namespace tess::wl
