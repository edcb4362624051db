// Fuzz target: arbitrary bytes as a picture file under each of the five names (.GIF, .JPG,
// .PNG, .BMP, .TIF), through the Qt codec's Info and Decode. No crash, and no picture over 8192
// pixels on a side. Only Qt Gui's readers take part: no window is opened.
#include <unistd.h>

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wl_qt/qt_image_codec.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);  // the readers' plugins are found through it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static tess::wl::QtImageCodec codec;
  static const std::string base = "/tmp/fuzz_picture_" + std::to_string(::getpid());
  for (const char* ext : {".GIF", ".JPG", ".PNG", ".BMP", ".TIF"}) {
    const std::string path = base + ext;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    std::string error;
    if (const auto info = codec.Info(path, &error)) {
      if (info->width > tess::wl::kPictureMaxSide || info->height > tess::wl::kPictureMaxSide)
        std::abort();
    }
    if (const auto c = codec.Decode(path, &error)) {
      if (c->width() > tess::wl::kPictureMaxSide || c->height() > tess::wl::kPictureMaxSide)
        std::abort();
    }
    std::remove(path.c_str());
  }
  return 0;
}
