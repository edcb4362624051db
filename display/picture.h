// Turning a picture file (GIF, JPEG, PNG, BMP, TIFF) into the working bitmap TEMPDRAW.BMP at
// the display's depth, through the window layer's image codec, and loading it into a BMPMan.
//
// TEMPDRAW.BMP goes into a writable directory of the caller's (the designer's TEMPDIR or the
// private runtime directory, the graphical client's cache TMP/), never the program's directory;
// it is rewritten by every conversion and never deleted.
#pragma once

#include <string>
#include <vector>

#include "display/bitmap.h"
#include "platform/wl/image_codec.h"

namespace tess::display {

inline constexpr const char* kTempDrawName = "TEMPDRAW.BMP";

// Results: 1 is success, negative values are failures.
enum PictureResult : int {
  kPictureOk = 1,
  kPictureNoInfo = -1,    // the file cannot be read or is not a picture (CMP included)
  kPictureNoLoad = -2,    // it could not be decoded
  kPictureNoSave = -3,    // TEMPDRAW.BMP could not be written
  kPictureNoBitmap = -4,  // TEMPDRAW.BMP did not load back
};

// Where TEMPDRAW.BMP goes for the designer: the configured TEMPDIR, else the private runtime
// directory.
std::string TempDrawDir(const std::string& configured_tempdir);

// Converts `picture` to dir/TEMPDRAW.BMP at `screen_bpp` (24 above 8 bits per pixel; dithered
// onto `palette` at 8 or fewer) and loads that into `out`. On a failure `out` keeps the bitmap
// it had and `error` says why.
int ConvertPicture(wl::ImageCodec& codec, const std::string& picture, const std::string& dir,
                   int screen_bpp, const std::vector<uint32_t>& palette, BMPMan& out,
                   std::string* error);

}  // namespace tess::display
