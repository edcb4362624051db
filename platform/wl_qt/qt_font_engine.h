// Fonts through Qt (FreeType and fontconfig), drawn without antialiasing into a Canvas.
//
// Faces: Arial is drawn as Liberation Sans, Times New Roman as Liberation Serif, Courier New as
// Liberation Mono (metric-compatible); "SYSTERM_1" has no font file here and uses the fixed
// fallback, DejaVu Sans Mono at 14 pixels; the stock system font is Liberation Sans Bold at cell
// height 16. A negative height is the character (em) height, a positive one the cell height.
#pragma once

#include <QFont>
#include <memory>

#include "platform/wl/font.h"

namespace tess::wl {

class QtFontEngine final : public FontEngine {
 public:
  std::unique_ptr<Font> Resolve(const FontSpec& spec) override;
  // The QFont a spec gives (also for the font dialog's preset).
  static QFont ToQFont(const FontSpec& spec);
};

}  // namespace tess::wl
