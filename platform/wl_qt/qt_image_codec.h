// Pictures through Qt's image readers: BMP, GIF, JPEG and PNG built in, TIFF from the plugin.
// CMP, which no reader here knows, is refused by name.
#pragma once

#include "platform/wl/image_codec.h"

namespace tess::wl {

class QtImageCodec final : public ImageCodec {
 public:
  std::optional<Canvas> Decode(const std::string& path, std::string* error) override;
};

}  // namespace tess::wl
