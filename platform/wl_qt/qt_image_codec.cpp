#include "platform/wl_qt/qt_image_codec.h"

#include <QImage>
#include <QImageReader>
#include <cstring>

namespace tess::wl {

std::optional<Canvas> QtImageCodec::Decode(const std::string& path, std::string* error) {
  const QString name = QString::fromLocal8Bit(path.c_str());
  if (name.endsWith(".cmp", Qt::CaseInsensitive)) {
    if (error) *error = path + ": CMP pictures are not supported";
    return std::nullopt;
  }
  QImageReader reader(name);
  QImage image = reader.read();
  if (image.isNull()) {
    if (error) *error = path + ": " + reader.errorString().toStdString();
    return std::nullopt;
  }
  image = image.convertToFormat(QImage::Format_RGB32);
  Canvas c(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(c.pixels() + static_cast<size_t>(y) * static_cast<size_t>(c.width()),
                image.constScanLine(y), static_cast<size_t>(c.width()) * sizeof(Pixel));
  }
  return c;
}

}  // namespace tess::wl
