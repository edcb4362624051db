// Decoding pictures (BMP, GIF, JPEG, PNG, TIFF) into a canvas. CMP is refused by name.
#pragma once

#include <optional>
#include <string>

#include "platform/wl/canvas.h"

namespace tess::wl {

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // The picture, or none with `error` saying why (the file, its format).
  virtual std::optional<Canvas> Decode(const std::string& path, std::string* error) = 0;
};

}  // namespace tess::wl
