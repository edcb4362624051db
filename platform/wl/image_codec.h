// Decoding pictures (BMP, GIF, JPEG, PNG, TIFF) into a canvas. CMP is refused by name.
#pragma once

#include <optional>
#include <string>

#include "platform/wl/canvas.h"

namespace tess::wl {

// What a picture file holds, read from its header.
struct ImageInfo {
  int width = 0, height = 0;
  int bpp = 0;  // bits per pixel as stored: 1, 4, 8 for a table of colours, else 24 or 32
};

// The message of the refusal of a CMP picture.
inline constexpr const char* kCmpRefused = "CMP pictures cannot be read on this system.";

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // The picture's size and depth without decoding it, or none with `error` saying why. The
  // default decodes it.
  virtual std::optional<ImageInfo> Info(const std::string& path, std::string* error) {
    const std::optional<Canvas> c = Decode(path, error);
    if (!c) return std::nullopt;
    return ImageInfo{c->width(), c->height(), 24};
  }
  // The picture at 24 bits per pixel, or none with `error` saying why (the file, its format).
  virtual std::optional<Canvas> Decode(const std::string& path, std::string* error) = 0;
};

}  // namespace tess::wl
