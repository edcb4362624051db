/*
 * The codec decodes the picture to a canvas, the canvas goes to disk as a BMP, and the caller's
 * bitmap is loaded from that file, the first step to fail returning its own code.
 */
#include "display/picture.h"

#include "common/atomic_file.h"
#include "platform/runtime_dir.h"

namespace tess::display {

std::string TempDrawDir(const std::string& configured_tempdir) {
  if (!configured_tempdir.empty()) return configured_tempdir;
  return platform::RuntimeDir();
}

int ConvertPicture(wl::ImageCodec& codec, const std::string& picture, const std::string& dir,
                   int screen_bpp, const std::vector<uint32_t>& palette, BMPMan& out,
                   std::string* error) {
  std::string why;
  const std::optional<wl::ImageInfo> info = codec.Info(picture, &why);
  if (!info) {
    if (error) *error = why;
    return kPictureNoInfo;
  }
  std::optional<wl::Canvas> image = codec.Decode(picture, &why);
  if (!image) {
    if (error) *error = why;
    return kPictureNoLoad;
  }
  // The decoded picture is at 24 bits; only a display of 8 bits or fewer is dithered.
  const int bpp = screen_bpp > 8 ? 24 : screen_bpp;
  // A 16-bit display gets bpp 24 and skips this; a 4-bit one keeps 4. The canvas is dithered in
  // place, so this has to come before EncodeBmp reads it.
  if (bpp <= 8) DitherToPalette(*image, palette);
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + kTempDrawName;
  if (!WriteWholeFile(path, EncodeBmp(*image, bpp, palette))) {
    if (error) *error = path + ": cannot be written";
    return kPictureNoSave;
  }
  if (!out.LoadBitmapFile(path)) {
    if (error) *error = path + ": does not load back";
    return kPictureNoBitmap;
  }
  return kPictureOk;
}

}  // namespace tess::display
