// Pictures through Qt's image readers: BMP, GIF, JPEG and PNG built in, TIFF from the plugin.
// The format is taken from the content, never the name; anything else a reader might know is
// refused, and so is a picture over 8192 pixels on a side or one whose decoding would need more
// memory than the reader's allocation limit. CMP, which no reader here knows, is refused by
// name with kCmpRefused.
#pragma once

#include "platform/wl/image_codec.h"

namespace tess::wl {

inline constexpr int kPictureMaxSide = 8192;
// The reader's allocation limit in megabytes: an 8192 by 8192 picture at 32 bits is 256.
inline constexpr int kPictureAllocationMb = 288;

class QtImageCodec final : public ImageCodec {
 public:
  std::optional<ImageInfo> Info(const std::string& path, std::string* error) override;
  std::optional<Canvas> Decode(const std::string& path, std::string* error) override;
};

}  // namespace tess::wl
