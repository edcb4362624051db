/*
 * Resolves a font spec to a QFont and draws with it straight into a canvas's pixels. ToQFont picks
 * family, weight and pixel size; QtFont then keeps the spec, the font and its metrics together, so
 * that measuring and drawing agree. Text positions are the top left of the cell, in coordinates
 * relative to the canvas's origin.
 */
#include "platform/wl_qt/qt_font_engine.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/wl_qt/qt_text.h"

namespace tess::wl {

namespace {

// Compares trimmed and without regard to case, so " ARIAL " matches too. An empty face gets the
// Arial substitute; an unlisted name goes to Qt trimmed but otherwise unchanged.
QString Family(const std::string& face) {
  QString f = QString::fromLatin1(face.c_str()).trimmed();
  const QString key = f.toLower();
  if (key == "arial" || key.isEmpty()) return QStringLiteral("Liberation Sans");
  if (key == "times new roman") return QStringLiteral("Liberation Serif");
  if (key == "courier new") return QStringLiteral("Liberation Mono");
  if (key == "systerm_1") return QStringLiteral("DejaVu Sans Mono");
  return f;
}

class QtFont final : public Font {
 public:
  QtFont(const FontSpec& spec, QFont font) : spec_(spec), font_(std::move(font)), metrics_(font_) {}
  const FontSpec& spec() const override { return spec_; }
  int Width(std::string_view text) const override {
    return metrics_.horizontalAdvance(ToQString(text));
  }
  int Height() const override { return metrics_.height(); }
  int Ascent() const override { return metrics_.ascent(); }
  void Draw(Canvas& canvas, int x, int y, std::string_view text, uint32_t rgb,
            Colour back) const override {
    if (canvas.width() == 0 || canvas.height() == 0) return;
    // The canvas's own pixels, wrapped: QPainter writes straight into them.
    QImage image(reinterpret_cast<uchar*>(canvas.pixels()), canvas.width(), canvas.height(),
                 canvas.width() * 4, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHints(QPainter::TextAntialiasing | QPainter::Antialiasing, false);
    // A clip that is the whole surface clips nothing the image's own edges do not.
    const Rect& clip = canvas.clip();
    if (clip != canvas.Bounds())
      p.setClipRect(QRect(clip.left, clip.top, clip.Width(), clip.Height()));
    p.setFont(font_);
    // The origin is added by hand because the painter works in surface pixels, as does the clip
    // above.
    const int dx = x + canvas.origin_x(), dy = y + canvas.origin_y();
    const QString s = ToQString(text);
    // Without a back colour the pixels between the strokes stay as they are.
    if (back) {
      p.fillRect(QRect(dx, dy, metrics_.horizontalAdvance(s), metrics_.height()),
                 QColor::fromRgb(ToPixel(*back)));
    }
    p.setPen(QColor::fromRgb(ToPixel(rgb)));
    // drawText wants the baseline, while y is the top of the cell: with y = 10 and an ascent of 11
    // the baseline is at 21.
    p.drawText(dx, dy + metrics_.ascent(), s);
  }

 private:
  FontSpec spec_;
  QFont font_;
  // Must stay declared after font_, from which it is initialised; members are built in declaration
  // order.
  QFontMetrics metrics_;
};

// Trims and lowers as Family does, so both recognise the same spellings.
bool IsSysterm(const std::string& face) {
  return QString::fromLatin1(face.c_str()).trimmed().toLower() == "systerm_1";
}

}  // namespace

QFont QtFontEngine::ToQFont(const FontSpec& spec) {
  QFont f(Family(spec.face));
  f.setStyleStrategy(
      QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias | QFont::PreferMatch));
  f.setHintingPreference(QFont::PreferFullHinting);
  f.setKerning(false);
  // An unset weight (zero or less) becomes 400; others are held to the range, so 50 gives 100 and
  // 950 gives 900.
  f.setWeight(QFont::Weight(std::clamp(spec.weight <= 0 ? 400 : spec.weight, 100, 900)));
  f.setItalic(spec.italic);
  int h = spec.height;
  // This face has one size, whatever height the spec asks for.
  if (IsSysterm(spec.face)) h = -14;
  if (h == 0) h = -12;
  if (h < 0) {
    f.setPixelSize(-h);
  } else {
    // A cell height: the largest pixel size whose cell fits.
    int px = h;
    // For h = 16 it tries 16 pixels, then 15, 14 and so on until the cell is at most 16 high; it
    // stops at 1 because a pixel size must be positive.
    f.setPixelSize(px);
    while (px > 1 && QFontMetrics(f).height() > h) f.setPixelSize(--px);
  }
  return f;
}

std::unique_ptr<Font> QtFontEngine::Resolve(const FontSpec& spec) {
  return std::make_unique<QtFont>(spec, ToQFont(spec));
}

}  // namespace tess::wl
