/*
 * Reads picture files through Qt, either just their size and depth or their pixels as a Canvas.
 * Both paths begin in Open, which refuses unwanted names, formats and sizes before any pixels are
 * decoded. A failure gives an empty optional and, if the caller passed a string, a message in it.
 */
#include "platform/wl_qt/qt_image_codec.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <memory>

namespace tess::wl {

namespace {

// error may be null; it is written on failure alone, so a caller's string is untouched by success.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A reader on the file whose format its content decides, when that format is one of ours and
// the size is within the bound.
std::unique_ptr<QImageReader> Open(const std::string& path, std::string* error) {
  const QString name = QString::fromLocal8Bit(path.c_str());
  // Refused by name, before the file is looked at.
  if (name.endsWith(".cmp", Qt::CaseInsensitive)) {
    Fail(error, kCmpRefused);
    return nullptr;
  }
  // A static setting of Qt, in megabytes, that applies to every reader in the process; an image
  // needing more fails to read.
  QImageReader::setAllocationLimit(kPictureAllocationMb);
  auto reader = std::make_unique<QImageReader>(name);
  // The extension does not matter: a PNG named .bmp is read as a PNG.
  reader->setDecideFormatFromContent(true);
  // Rotation stored in the file is not applied, so the width and height from Info match those of
  // the decoded canvas.
  reader->setAutoTransform(false);
  const QByteArray format = reader->format().toLower();
  if (format.isEmpty()) {
    Fail(error, path + ": " + reader->errorString().toStdString());
    return nullptr;
  }
  if (format != "gif" && format != "jpeg" && format != "png" && format != "bmp" &&
      format != "tiff") {
    Fail(error, path + ": a " + format.toStdString() + " picture is not one this system reads");
    return nullptr;
  }
  const QSize size = reader->size();
  // Some files do not tell their size before decoding; those pass here, and Decode checks the
  // finished image again.
  if (size.isValid() && (size.width() > kPictureMaxSide || size.height() > kPictureMaxSide)) {
    Fail(error, path + ": the picture is larger than 8192 pixels on a side");
    return nullptr;
  }
  return reader;
}

// Bits per pixel as reported to the program. Formats not listed count as 24, among them RGB32,
// whose fourth byte carries no colour.
int DepthOf(QImage::Format f) {
  switch (f) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return 1;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
      return 8;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
      return 32;
    default:
      return 24;
  }
}

}  // namespace

std::optional<ImageInfo> QtImageCodec::Info(const std::string& path, std::string* error) {
  const auto reader = Open(path, error);
  if (!reader) return std::nullopt;
  const QSize size = reader->size();
  // Unlike Open, this needs a known size, as there is no decoded image to take it from.
  if (!size.isValid() || size.isEmpty()) {
    Fail(error, path + ": the picture's size cannot be read");
    return std::nullopt;
  }
  return ImageInfo{size.width(), size.height(), DepthOf(reader->imageFormat())};
}

std::optional<Canvas> QtImageCodec::Decode(const std::string& path, std::string* error) {
  const auto reader = Open(path, error);
  if (!reader) return std::nullopt;
  QImage image = reader->read();
  if (image.isNull()) {
    Fail(error, path + ": " + reader->errorString().toStdString());
    return std::nullopt;
  }
  if (image.width() > kPictureMaxSide || image.height() > kPictureMaxSide) {
    Fail(error, path + ": the picture is larger than 8192 pixels on a side");
    return std::nullopt;
  }
  // Brings every source format to four bytes per pixel, so rows can be copied as they are;
  // transparency is lost.
  image = image.convertToFormat(QImage::Format_RGB32);
  Canvas c(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    // Copied row by row because each side has its own row layout: in a canvas 100 wide, row 2
    // starts at pixel 200, while QImage finds its own row start.
    std::memcpy(c.pixels() + static_cast<size_t>(y) * static_cast<size_t>(c.width()),
                image.constScanLine(y), static_cast<size_t>(c.width()) * sizeof(Pixel));
  }
  return c;
}

}  // namespace tess::wl
