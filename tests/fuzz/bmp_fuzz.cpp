// Fuzz target: arbitrary bytes as a bitmap file. No crash; a picture that loads is within the
// bound and the file holds all its rows; one that does not leaves the previous bitmap as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tess::display;
  static const std::string path = "/tmp/fuzz_bmp_" + std::to_string(::getpid()) + ".bmp";
  static BMPMan* previous = [] {
    auto* b = new BMPMan;
    tess::wl::Canvas c(3, 2, 0x102030);
    const std::string bytes = EncodeBmp(c, 24, {});
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    if (!b->LoadBitmapFile(path)) std::abort();
    return b;
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  BMPMan b = *previous;
  const bool loaded = b.LoadBitmapFile(path);
  const auto direct = DecodeBmp(data, size);
  if (loaded != direct.has_value()) std::abort();
  if (loaded) {
    if (b.PixelWidth == 0 || b.PixelWidth > kBitmapMaxSide || b.PixelHeight == 0 ||
        b.PixelHeight > kBitmapMaxSide)
      std::abort();
    // Every pixel came from the file: at least one bit of it each, plus the headers.
    if (static_cast<uint64_t>(b.PixelWidth) * b.PixelHeight > uint64_t{8} * size) std::abort();
  } else if (!b.BitmapHandle || b.PixelWidth != 3 || b.BitmapHandle->RgbAt(2, 1) != 0x102030) {
    std::abort();
  }
  return 0;
}
