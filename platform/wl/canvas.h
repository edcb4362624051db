// A pixel surface and the rasteriser every graphical program draws with.
//
// Pixels are 32 bits, 0xFFRRGGBB (what a QImage of Format_RGB32 wraps without a copy). Drawing
// follows the rules the display engine was written against:
//   - a line leaves its end point out;
//   - boxes, fills and ellipses take both corners inclusive;
//   - under the invert raster op every primitive touches each of its pixels exactly once (a
//     frame's corners, the seam between an outline and its fill), so a look drawn twice restores
//     the surface byte for byte;
//   - a blit within one surface may overlap its source;
//   - a masked blit copies only the pixels its 32 by 32 bit mask names.
// Coordinates are logical: the origin is added to them, then the clip rectangle (device pixels,
// never larger than the surface) decides what is written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tess::wl {

using Pixel = uint32_t;

// A colour for a canvas call: 0xRRGGBB, or none (an invisible pen or a hollow brush).
using Colour = std::optional<uint32_t>;

constexpr Pixel ToPixel(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

// A rectangle of device pixels, right and bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;  // the bounding box; an empty side is left out
  bool operator==(const Rect&) const = default;
};

// Which pixels of a 32 by 32 icon are drawn: bit x of row y.
using IconMask = std::array<uint32_t, 32>;

enum class RasterOp { kCopy, kInvert };

class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height, uint32_t fill_rgb = 0xFFFFFF);

  int width() const { return width_; }
  int height() const { return height_; }
  Pixel* pixels() { return pixels_.data(); }
  const Pixel* pixels() const { return pixels_.data(); }
  Pixel At(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
  // The colour at a device pixel as 0xRRGGBB.
  uint32_t RgbAt(int x, int y) const { return At(x, y) & 0xFFFFFFu; }
  // A new size drops the picture and resets the clip to the whole surface.
  void Resize(int width, int height, uint32_t fill_rgb = 0xFFFFFF);
  Rect Bounds() const { return {0, 0, width_, height_}; }

  // State. The clip is kept inside the surface.
  void SetClip(const Rect& device);
  void ResetClip() { clip_ = Bounds(); }
  const Rect& clip() const { return clip_; }
  void SetOrigin(int x, int y) {
    origin_x_ = x;
    origin_y_ = y;
  }
  int origin_x() const { return origin_x_; }
  int origin_y() const { return origin_y_; }
  void SetRasterOp(RasterOp op) { rop_ = op; }
  RasterOp raster_op() const { return rop_; }

  // Whether any pixel of the inclusive logical box lies in the clip.
  bool RectVisible(int x1, int y1, int x2, int y2) const;

  // Primitives, logical coordinates.
  void SetPixel(int x, int y, uint32_t rgb);
  void Line(int x1, int y1, int x2, int y2, uint32_t rgb);  // (x2, y2) itself is not drawn
  // The inclusive box: an outline one pixel wide in `pen`, the inside in `brush`.
  void Box(int x1, int y1, int x2, int y2, Colour pen, Colour brush);
  // The ellipse inscribed in the inclusive box; symmetric, touching each side.
  void Ellipse(int x1, int y1, int x2, int y2, Colour pen, Colour brush);
  // The inclusive box with its corners rounded by a circle of `corner` pixels across.
  void RoundBox(int x1, int y1, int x2, int y2, int corner, Colour pen, Colour brush);
  // Copies w by h pixels of `src` (device coordinates there) to logical (dx, dy); `src` may be
  // this canvas, with overlapping rectangles.
  void Blit(const Canvas& src, int sx, int sy, int w, int h, int dx, int dy);
  // Copies the 32 by 32 pixels of `src` at (0, 0) that `mask` names to logical (dx, dy).
  void MaskedBlit(const Canvas& src, const IconMask& mask, int dx, int dy);
  // Writes one pixel in device coordinates, already clipped by the caller (the font back end).
  void Plot(int dx, int dy, uint32_t rgb) {
    if (dx >= clip_.left && dx < clip_.right && dy >= clip_.top && dy < clip_.bottom)
      Put(dx, dy, ToPixel(rgb));
  }

 private:
  void Put(int dx, int dy, Pixel p) {
    Pixel& d = pixels_[static_cast<size_t>(dy * width_ + dx)];
    d = rop_ == RasterOp::kInvert ? d ^ 0x00FFFFFFu : p;
  }
  // A run of device pixels on one row, from x1 to x2 inclusive, clipped.
  void Span(int dy, int dx1, int dx2, Pixel p);
  // Shapes given as one inclusive span per row: the outline is every pixel with a 4-neighbour
  // outside the shape, the fill the rest; each pixel is written once.
  void FillSpans(int y1, const std::vector<std::pair<int, int>>& spans, Colour pen, Colour brush);

  int width_ = 0, height_ = 0;
  std::vector<Pixel> pixels_;
  Rect clip_;
  int origin_x_ = 0, origin_y_ = 0;
  RasterOp rop_ = RasterOp::kCopy;
};

}  // namespace tess::wl
