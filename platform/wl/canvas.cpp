#include "platform/wl/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tess::wl {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
         std::min(bottom, o.bottom)};
  if (r.Empty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  if (Empty()) return o;
  if (o.Empty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
          std::max(bottom, o.bottom)};
}

Canvas::Canvas(int width, int height, uint32_t fill_rgb) { Resize(width, height, fill_rgb); }

void Canvas::Resize(int width, int height, uint32_t fill_rgb) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), ToPixel(fill_rgb));
  clip_ = Bounds();
}

void Canvas::SetClip(const Rect& device) { clip_ = device.Intersect(Bounds()); }

bool Canvas::RectVisible(int x1, int y1, int x2, int y2) const {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const Rect r{x1 + origin_x_, y1 + origin_y_, x2 + origin_x_ + 1, y2 + origin_y_ + 1};
  return !r.Intersect(clip_).Empty();
}

void Canvas::SetPixel(int x, int y, uint32_t rgb) { Plot(x + origin_x_, y + origin_y_, rgb); }

void Canvas::Span(int dy, int dx1, int dx2, Pixel p) {
  if (dy < clip_.top || dy >= clip_.bottom) return;
  dx1 = std::max(dx1, clip_.left);
  dx2 = std::min(dx2, clip_.right - 1);
  if (dx1 > dx2) return;
  Pixel* row = pixels_.data() + static_cast<size_t>(dy) * static_cast<size_t>(width_);
  if (rop_ == RasterOp::kInvert) {
    for (int x = dx1; x <= dx2; ++x) row[x] ^= 0x00FFFFFFu;
  } else {
    std::fill(row + dx1, row + dx2 + 1, p);
  }
}

void Canvas::Line(int x1, int y1, int x2, int y2, uint32_t rgb) {
  const Pixel p = ToPixel(rgb);
  int x = x1 + origin_x_, y = y1 + origin_y_;
  const int ex = x2 + origin_x_, ey = y2 + origin_y_;
  const int dx = std::abs(ex - x), dy = std::abs(ey - y);
  const int sx = ex > x ? 1 : -1, sy = ey > y ? 1 : -1;
  // A horizontal run is one span: the common case (frames, 3-D boxes) at memset speed.
  if (dy == 0) {
    if (dx == 0) return;
    if (sx > 0)
      Span(y, x, ex - 1, p);
    else
      Span(y, ex + 1, x, p);
    return;
  }
  const auto steps = std::max(dx, dy);
  int err = (dx > dy ? dx : -dy) / 2;
  for (int i = 0; i < steps; ++i) {
    if (x >= clip_.left && x < clip_.right && y >= clip_.top && y < clip_.bottom) Put(x, y, p);
    const int e = err;
    if (e > -dx) {
      err -= dy;
      x += sx;
    }
    if (e < dy) {
      err += dx;
      y += sy;
    }
  }
}

void Canvas::FillSpans(int y1, const std::vector<std::pair<int, int>>& spans, Colour pen,
                       Colour brush) {
  const int n = static_cast<int>(spans.size());
  if (!pen) {
    if (!brush) return;
    const Pixel b = ToPixel(*brush);
    for (int i = 0; i < n; ++i) {
      const auto& [l, r] = spans[static_cast<size_t>(i)];
      Span(y1 + i + origin_y_, l, r, b);
    }
    return;
  }
  const Pixel o = ToPixel(*pen);
  for (int i = 0; i < n; ++i) {
    const auto [l, r] = spans[static_cast<size_t>(i)];
    const int dy = y1 + i + origin_y_;
    if (l > r) continue;
    if (i == 0 || i == n - 1) {
      Span(dy, l, r, o);
      continue;
    }
    // A pixel is inside when its row neighbours above and below are in their rows' spans too.
    const auto [al, ar] = spans[static_cast<size_t>(i - 1)];
    const auto [bl, br] = spans[static_cast<size_t>(i + 1)];
    const int il = std::max({l + 1, al, bl});
    const int ir = std::min({r - 1, ar, br});
    if (il > ir) {
      Span(dy, l, r, o);
      continue;
    }
    Span(dy, l, il - 1, o);
    Span(dy, ir + 1, r, o);
    if (brush) Span(dy, il, ir, ToPixel(*brush));
  }
}

void Canvas::Box(int x1, int y1, int x2, int y2, Colour pen, Colour brush) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int l = x1 + origin_x_, r = x2 + origin_x_;
  std::vector<std::pair<int, int>> spans(static_cast<size_t>(y2 - y1 + 1), {l, r});
  FillSpans(y1, spans, pen, brush);
}

namespace {

// The inclusive device spans of the ellipse inscribed in a w by h box whose left edge is at l:
// a pixel is in when its centre lies inside the ellipse, computed on doubled coordinates so the
// shape is exactly symmetric.
std::vector<std::pair<int, int>> EllipseSpans(int l, int w, int h) {
  std::vector<std::pair<int, int>> spans(static_cast<size_t>(h));
  const int64_t ww = int64_t{w} * w, hh = int64_t{h} * h;
  for (int i = 0; i < h; ++i) {
    const int64_t yy = int64_t{2 * i - (h - 1)};
    // Largest |X| (doubled, same parity as w - 1) with X^2 h^2 + Y^2 w^2 <= w^2 h^2.
    const int64_t room = ww * hh - yy * yy * ww;
    int half = -1;  // pixels right of centre, in doubled units
    if (room >= 0) {
      for (int xx = w - 1; xx >= 0; xx -= 2) {
        if (int64_t{xx} * xx * hh <= room) {
          half = xx;
          break;
        }
      }
    }
    if (half < 0) {
      spans[static_cast<size_t>(i)] = {l + 1, l};  // an empty row
    } else {
      const int left = ((w - 1) - half) / 2;
      spans[static_cast<size_t>(i)] = {l + left, l + w - 1 - left};
    }
  }
  return spans;
}

}  // namespace

void Canvas::Ellipse(int x1, int y1, int x2, int y2, Colour pen, Colour brush) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  FillSpans(y1, EllipseSpans(x1 + origin_x_, x2 - x1 + 1, y2 - y1 + 1), pen, brush);
}

void Canvas::RoundBox(int x1, int y1, int x2, int y2, int corner, Colour pen, Colour brush) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int l = x1 + origin_x_, r = x2 + origin_x_, h = y2 - y1 + 1;
  int radius = std::max(corner, 0) / 2;
  radius = std::min({radius, (x2 - x1) / 2, (h - 1) / 2});
  std::vector<std::pair<int, int>> spans(static_cast<size_t>(h), {l, r});
  for (int k = 0; k < radius; ++k) {
    // The inset of row k from the top (and from the bottom) on a circle of the radius.
    const int d = radius - k;
    int s = 0;
    while ((s + 1) * (s + 1) <= radius * radius - d * d) ++s;
    const int inset = radius - s;
    spans[static_cast<size_t>(k)] = {l + inset, r - inset};
    spans[static_cast<size_t>(h - 1 - k)] = {l + inset, r - inset};
  }
  FillSpans(y1, spans, pen, brush);
}

void Canvas::Blit(const Canvas& src, int sx, int sy, int w, int h, int dx, int dy) {
  dx += origin_x_;
  dy += origin_y_;
  // Clip against the source and the destination together.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  w = std::min(w, src.width_ - sx);
  h = std::min(h, src.height_ - sy);
  const Rect target = Rect{dx, dy, dx + w, dy + h}.Intersect(clip_);
  if (target.Empty() || w <= 0 || h <= 0) return;
  sx += target.left - dx;
  sy += target.top - dy;
  const int cw = target.Width();
  const bool same = &src == this;
  // Rows go bottom-up when copying down within one surface, so no source row is overwritten
  // before it is read; memmove takes care of the overlap within a row.
  const bool upward = same && target.top > sy;
  for (int i = 0; i < target.Height(); ++i) {
    const int row = upward ? target.Height() - 1 - i : i;
    const Pixel* from = src.pixels_.data() + static_cast<size_t>((sy + row) * src.width_ + sx);
    Pixel* to = pixels_.data() + static_cast<size_t>((target.top + row) * width_ + target.left);
    if (rop_ == RasterOp::kInvert) {
      for (int x = 0; x < cw; ++x) to[x] ^= 0x00FFFFFFu;
    } else {
      std::memmove(to, from, static_cast<size_t>(cw) * sizeof(Pixel));
    }
  }
}

void Canvas::MaskedBlit(const Canvas& src, const IconMask& mask, int dx, int dy) {
  dx += origin_x_;
  dy += origin_y_;
  const Rect target = Rect{dx, dy, dx + 32, dy + 32}.Intersect(clip_);
  if (target.Empty()) return;
  const int w = std::min(src.width_, 32), h = std::min(src.height_, 32);
  // The columns of the source that fall inside the target, as a bit mask.
  const int c0 = target.left - dx, c1 = std::min(target.right - dx, w);
  if (c1 <= c0) return;
  const uint32_t cols = (c1 - c0 == 32 ? ~0u : ((1u << (c1 - c0)) - 1u)) << c0;
  for (int y = target.top; y < target.bottom; ++y) {
    const int sy = y - dy;
    if (sy >= h) break;
    uint32_t bits = mask[static_cast<size_t>(sy)] & cols;
    if (bits == 0) continue;
    const Pixel* from = src.pixels_.data() + static_cast<size_t>(sy * src.width_);
    Pixel* to = pixels_.data() + static_cast<size_t>(y * width_ + dx);
    if (rop_ == RasterOp::kCopy && bits == cols) {
      std::memcpy(to + c0, from + c0, static_cast<size_t>(c1 - c0) * sizeof(Pixel));
      continue;
    }
    while (bits != 0) {
      const int sx = __builtin_ctz(bits);
      bits &= bits - 1;
      to[sx] = rop_ == RasterOp::kInvert ? to[sx] ^ 0x00FFFFFFu : from[sx];
    }
  }
}

}  // namespace tess::wl
