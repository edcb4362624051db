/*
 * Converts between uncompressed Windows bitmaps and canvases, and reduces a canvas to a palette.
 * Both readers, one for bytes in memory and one for an open file, pass the header through Check,
 * whose Layout then sizes the colour table, the rows and the canvas; ReadTable, ConvertRow and
 * RowOf do the rest for both. BMPMan keeps the loaded canvas and replaces it only after a complete
 * read. In the other direction, DitherToPalette and EncodeBmp share the Nearest search, so pixels
 * already dithered to a palette find their exact colour again when encoded with that palette.
 */
#include "display/bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tess::display {

namespace {

// Assembled byte by byte because header fields such as the width at offset 18 are not aligned to
// 4, and so the result does not depend on the host's byte order.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

// What the checks let through: the sizes, and where the table and the rows are.
struct Layout {
  int width = 0, height = 0, bpp = 0;
  uint64_t table = 0;  // bytes
  uint64_t row = 0;    // bytes per padded row
  uint64_t total = 0;  // file bytes needed
};

// `size` is the length of the whole file, while `h` need only hold the header: nothing past offset
// 33 is read here. That lets LoadFd check a large file from its first bytes.
std::optional<Layout> Check(const uint8_t* h, std::size_t size) {
  // Must stay first, since the field reads below rely on these 54 bytes being there.
  if (size < kFileHeader + kInfoHeader) return std::nullopt;
  if (Le32(h + 14) != kInfoHeader) return std::nullopt;
  // Read as signed, so a negative height, which marks a top-down bitmap, fails the check below
  // instead of looking like a huge number.
  const auto width = static_cast<int32_t>(Le32(h + 18));
  const auto height = static_cast<int32_t>(Le32(h + 22));
  const int bpp = Le16(h + 28);
  const uint32_t compression = Le32(h + 30);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return std::nullopt;
  if (compression != 0) return std::nullopt;
  if (width <= 0 || height <= 0 || width > kBitmapMaxSide || height > kBitmapMaxSide)
    return std::nullopt;
  Layout l;
  l.width = width;
  l.height = height;
  l.bpp = bpp;
  l.table = bpp == 24 ? 0 : uint64_t{4} << bpp;
  // Rounds the row up to whole 32-bit units. A width of 3 at 24 bits is 72 bits: (72 + 31) / 32 =
  // 3 units, or 12 bytes for 9 bytes of pixels.
  l.row = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32 * 4;
  l.total = kFileHeader + kInfoHeader + l.table + l.row * static_cast<uint64_t>(height);
  if (l.total > size) return std::nullopt;
  return l;
}

}  // namespace

namespace {

// The colour table as pixels.
void ReadTable(const Layout& l, const uint8_t* table, wl::Pixel* colours) {
  // Runs 2, 16 or 256 times for 1, 4 or 8 bits and not at all for 24, so `colours` needs room for
  // 256 entries.
  for (uint64_t i = 0; i < l.table / 4; ++i) {
    const uint8_t* q = table + 4 * i;  // blue, green, red, reserved
    colours[i] =
        wl::ToPixel(static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[0]);
  }
}

// One stored row into one row of pixels.
void ConvertRow(const Layout& l, const uint8_t* src, const wl::Pixel* colours, wl::Pixel* dst) {
  const int w = l.width;
  switch (l.bpp) {
    case 24:
      for (int x = 0; x < w; ++x, src += 3) {
        dst[x] = 0xFF000000u | static_cast<uint32_t>(src[2]) << 16 |
                 static_cast<uint32_t>(src[1]) << 8 | src[0];
      }
      break;
    case 8:
      for (int x = 0; x < w; ++x) dst[x] = colours[src[x]];
      break;
    case 4:
      // The left pixel of each pair is in the high half: for byte 0x5A, x = 0 gives 5 and x = 1
      // gives 10.
      for (int x = 0; x < w; ++x) dst[x] = colours[(src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
      break;
    default:
      // The leftmost pixel is the top bit, so x = 10 is bit 5 of byte 1.
      for (int x = 0; x < w; ++x) dst[x] = colours[(src[x / 8] >> (7 - x % 8)) & 1];
      break;
  }
}

wl::Pixel* RowOf(wl::Canvas& c, int stored_row) {
  // Rows are stored bottom-up.
  return c.pixels() + static_cast<std::size_t>(c.height() - 1 - stored_row) *
                          static_cast<std::size_t>(c.width());
}

}  // namespace

std::optional<wl::Canvas> DecodeBmp(const uint8_t* data, std::size_t size) {
  const std::optional<Layout> l = Check(data, size);
  if (!l) return std::nullopt;
  const uint8_t* table = data + kFileHeader + kInfoHeader;
  const uint8_t* rows = table + l->table;
  wl::Pixel colours[256] = {};
  ReadTable(*l, table, colours);
  wl::Canvas c(l->width, l->height);
  for (int r = 0; r < l->height; ++r)
    ConvertRow(*l, rows + l->row * static_cast<uint64_t>(r), colours, RowOf(c, r));
  return c;
}

void BMPMan::Init() {
  LoadCount = 0;
  BitmapHandle.reset();
  PixelHeight = PixelWidth = 0;
}

namespace {

// Loops because pread may return fewer bytes than asked. End of file counts as failure, which
// catches a file that shrank after its size was taken.
bool ReadAt(int fd, void* to, std::size_t n, uint64_t at) {
  auto* p = static_cast<uint8_t*>(to);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The picture of an open file, read a block of rows at a time; none when it fails the checks
// or cannot be read whole. Nothing is allocated for it before its header passed them.
std::optional<wl::Canvas> LoadFd(int fd) {
  struct stat st {};
  // The extra 1024 bytes fit the largest colour table, 256 entries of 4 bytes, so one read brings
  // in the header and any table that Check accepts.
  uint8_t head[kFileHeader + kInfoHeader + 1024];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!ReadAt(fd, head, std::min(size, sizeof head), 0)) return std::nullopt;
  const std::optional<Layout> l = Check(head, size);
  if (!l) return std::nullopt;
  wl::Pixel colours[256] = {};
  ReadTable(*l, head + kFileHeader + kInfoHeader, colours);
  wl::Canvas c(l->width, l->height);
  constexpr uint64_t kBlock = 256 * 1024;
  // A checked row is at least 4 bytes, so the division is defined. At 1000 pixels and 24 bits a
  // row is 3000 bytes and a block holds 87 rows.
  const uint64_t per = std::max<uint64_t>(1, kBlock / l->row);
  std::vector<uint8_t> buf(static_cast<std::size_t>(per * l->row));
  const uint64_t first = kFileHeader + kInfoHeader + l->table;
  for (int r = 0; r < l->height;) {
    // The last block may be shorter, so the read never asks for bytes beyond the rows that Check
    // counted.
    const int n = static_cast<int>(std::min<uint64_t>(per, static_cast<uint64_t>(l->height - r)));
    if (!ReadAt(fd, buf.data(), static_cast<std::size_t>(l->row * static_cast<uint64_t>(n)),
                first + l->row * static_cast<uint64_t>(r)))
      return std::nullopt;
    for (int i = 0; i < n; ++i)
      ConvertRow(*l, buf.data() + l->row * static_cast<uint64_t>(i), colours, RowOf(c, r + i));
    r += n;
  }
  return c;
}

}  // namespace

bool BMPMan::LoadBitmapFile(const std::string& name) {
  // Only the remembered name is cut; the file is opened by the full one. The name changes even
  // when the load then fails and the old bitmap stays.
  FileName = name.substr(0, 128);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::optional<wl::Canvas> made = LoadFd(fd);
  ::close(fd);
  if (!made) return false;
  // The casts lose nothing, as Check limits both sides to 8192.
  PixelWidth = static_cast<uint16_t>(made->width());
  PixelHeight = static_cast<uint16_t>(made->height());
  BitmapHandle = std::move(made);
  return true;
}

void BMPMan::Paint(wl::Canvas& dc, int x, int y) const {
  if (!BitmapHandle) return;
  dc.Blit(*BitmapHandle, 0, 0, PixelWidth, PixelHeight, x, y);
}

void BMPMan::Done() {
  BitmapHandle.reset();
  PixelHeight = PixelWidth = 0;
}

namespace {

// Compares squared distances in red, green and blue. On a tie the lowest index wins, and an empty
// palette yields 0, so a caller that indexes with the result must rule that out first.
int Nearest(uint32_t rgb, const std::vector<uint32_t>& palette, std::size_t entries) {
  int best = 0;
  long best_d = -1;
  const int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  for (std::size_t i = 0; i < entries && i < palette.size(); ++i) {
    const int dr = r - static_cast<int>(palette[i] >> 16 & 0xFF);
    const int dg = g - static_cast<int>(palette[i] >> 8 & 0xFF);
    const int db = b - static_cast<int>(palette[i] & 0xFF);
    const long d =
        static_cast<long>(dr) * dr + static_cast<long>(dg) * dg + static_cast<long>(db) * db;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

void DitherToPalette(wl::Canvas& image, const std::vector<uint32_t>& palette) {
  if (palette.empty()) return;
  const int w = image.width(), h = image.height();
  // Floyd-Steinberg: the error of each pixel goes on to its unvisited neighbours.
  std::vector<int> err(static_cast<std::size_t>(w + 2) * 2 * 3, 0);
  // `err` holds two rows of w + 2 cells, three channels each. The spare cell at either end lets x
  // - 1 and x + 1 be written at the edges without a test; what lands there is never used.
  auto cur = [&](int x, int c) -> int& { return err[static_cast<std::size_t>((x + 1) * 3 + c)]; };
  auto next = [&](int x, int c) -> int& {
    return err[static_cast<std::size_t>((w + 2 + x + 1) * 3 + c)];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      wl::Pixel& p = image.pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                    static_cast<std::size_t>(x)];
      int v[3];
      for (int c = 0; c < 3; ++c) {
        // Errors are stored in sixteenths and divided only here, which keeps small shares from
        // being rounded away one by one. Clamping keeps each channel within its 8 bits.
        v[c] = std::clamp(static_cast<int>(p >> (16 - 8 * c) & 0xFF) + cur(x, c) / 16, 0, 255);
      }
      const uint32_t want = static_cast<uint32_t>(v[0] << 16 | v[1] << 8 | v[2]);
      const uint32_t got =
          palette[static_cast<std::size_t>(Nearest(want, palette, palette.size()))];
      p = wl::ToPixel(got);
      for (int c = 0; c < 3; ++c) {
        // An error of 100 adds 700, 300, 500 and 100, which taken alone later count as 43, 18, 31
        // and 6. The weights add up to 16, so the whole error is passed on.
        const int e = v[c] - static_cast<int>(got >> (16 - 8 * c) & 0xFF);
        cur(x + 1, c) += e * 7;
        next(x - 1, c) += e * 3;
        next(x, c) += e * 5;
        next(x + 1, c) += e;
      }
    }
    // The next row's errors become the current ones.
    std::copy(err.begin() + (w + 2) * 3, err.end(), err.begin());
    // Cleared because the errors are added up: leftovers would be counted again one row further
    // down.
    std::fill(err.begin() + (w + 2) * 3, err.end(), 0);
  }
}

std::string EncodeBmp(const wl::Canvas& image, int bpp, const std::vector<uint32_t>& palette) {
  if (bpp != 1 && bpp != 4 && bpp != 8) bpp = 24;
  const auto w = static_cast<uint32_t>(image.width());
  const auto h = static_cast<uint32_t>(image.height());
  const uint32_t entries = bpp == 24 ? 0 : 1u << bpp;
  // The same rounding as in Check, so the rows written here have the length the readers expect.
  const uint32_t row = (w * static_cast<uint32_t>(bpp) + 31) / 32 * 4;
  const uint32_t offset = static_cast<uint32_t>(kFileHeader + kInfoHeader) + 4 * entries;
  std::string s;
  s.reserve(offset + row * h);
  s += "BM";
  Put32(s, offset + row * h);
  Put32(s, 0);
  Put32(s, offset);
  Put32(s, kInfoHeader);
  Put32(s, w);
  Put32(s, h);
  Put16(s, 1);
  Put16(s, static_cast<uint16_t>(bpp));
  Put32(s, 0);  // no compression
  Put32(s, row * h);
  Put32(s, 2835);  // 72 dots per inch
  Put32(s, 2835);
  Put32(s, entries);
  Put32(s, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t c = i < palette.size() ? palette[i] : 0;
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8 & 0xFF);
    s += static_cast<char>(c >> 16 & 0xFF);
    s += '\0';
  }
  std::string line(row, '\0');
  // Testing before decrementing lets the unsigned counter reach row 0 and stop; a height of 0
  // writes no rows.
  for (uint32_t y = h; y-- > 0;) {
    // Needed because packed pixels are ORed into the line; it also keeps the padding bytes zero.
    std::fill(line.begin(), line.end(), '\0');
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t rgb = image.RgbAt(static_cast<int>(x), static_cast<int>(y));
      if (bpp == 24) {
        line[3 * x] = static_cast<char>(rgb & 0xFF);
        line[3 * x + 1] = static_cast<char>(rgb >> 8 & 0xFF);
        line[3 * x + 2] = static_cast<char>(rgb >> 16 & 0xFF);
        continue;
      }
      // The search covers at most `entries` colours, so the index always fits in `bpp` bits and
      // cannot spill into neighbouring pixels.
      const auto idx = static_cast<uint32_t>(Nearest(rgb, palette, entries));
      const uint32_t bit = x * static_cast<uint32_t>(bpp);
      // Fills each byte from the top bits down. At 4 bits, x = 1 starts at bit 4 and shifts by 0;
      // at 1 bit, x = 10 goes to byte 1, shifted by 5.
      line[bit / 8] = static_cast<char>(static_cast<uint8_t>(line[bit / 8]) |
                                        idx << (8 - static_cast<uint32_t>(bpp) - bit % 8));
    }
    s += line;
  }
  return s;
}

}  // namespace tess::display
