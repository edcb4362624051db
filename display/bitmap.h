// Pictures as Windows bitmap files: BMPMan loads one (the working picture a conversion writes)
// and paints it with one block copy; SaveBmp writes one.
//
// The loader checks the file before it trusts it: an information header of 40 bytes, 1, 4, 8 or
// 24 bits per pixel, no compression, a width and height above 0 and at most 8192, and a file
// that holds the header, the colour table and every row (sizes worked out in 64 bits). The
// pixel rows follow the colour table at once; the header's offset and image size are not
// consulted. Anything else leaves the object with the bitmap it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wl/canvas.h"

namespace tess::display {

inline constexpr int kBitmapMaxSide = 8192;

class BMPMan {
 public:
  int16_t ImgX = 0, ImgY = 0;  // kept for the picture's owner
  uint16_t LoadCount = 0;
  uint16_t GlobHand = 0;
  std::string FileName;  // the file last asked for, at most 128 characters
  std::optional<wl::Canvas> BitmapHandle;
  uint16_t PixelHeight = 0, PixelWidth = 0;

  // No bitmap, LoadCount 0.
  void Init();
  // Stores the name and loads the file; true when a new bitmap replaced the old one.
  bool LoadBitmapFile(const std::string& name);
  // Copies the picture unchanged with its top left corner at logical (x, y); nothing without one.
  void Paint(wl::Canvas& dc, int x, int y) const;
  // Drops the bitmap.
  void Done();
};

// Reads a bitmap file held in memory by the loader's rules; none when it fails them.
std::optional<wl::Canvas> DecodeBmp(const uint8_t* data, std::size_t size);

// The bytes of a bitmap file of `image` at `bpp` (1, 4, 8 or 24; anything else is taken as
// 24): a 14-byte file header, the 40-byte information header, for 8 bits or fewer a colour
// table of `palette` (0xRRGGBB; 2^bpp entries, missing ones black), then the rows bottom-up,
// each padded to 4 bytes. At 8 bits or fewer each pixel is the nearest table entry (the image
// should be dithered to the table first).
std::string EncodeBmp(const wl::Canvas& image, int bpp, const std::vector<uint32_t>& palette);

// Error-diffusion dithering of `image` onto `palette` in place: every pixel becomes one of its
// colours. Used only for displays of 8 bits per pixel or fewer.
void DitherToPalette(wl::Canvas& image, const std::vector<uint32_t>& palette);

}  // namespace tess::display
