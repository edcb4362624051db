/*
 * Compares a picture with a stored PNG pixel by pixel and leaves evidence on disk when they
 * differ. Both are first brought to one 32-bit format, then sizes and then colours are compared,
 * with a difference picture built along the way. In update mode the stored file is written instead
 * and nothing is compared.
 */
#include "tests/support/golden.h"

#include <QColor>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace tess::testing {

namespace {

namespace fs = std::filesystem;

// Where a failing comparison leaves its pictures: one folder per test and golden.
fs::path OutputDir(const std::string& golden_path) {
  const char* root = std::getenv("TL_TEST_OUTPUT");
  // An empty variable counts as unset, and the folder then lies under the current directory.
  fs::path dir = root && *root ? fs::path(root) : fs::current_path() / "test-output";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    dir /= std::string(info->test_suite_name()) + "." + info->name();
  }
  // The stem drops folder and extension: "golden/menu.png" gives "menu".
  return dir / fs::path(golden_path).stem();
}

bool Updating() {
  const char* v = std::getenv("UPDATE_GOLDENS");
  // Only the exact value 1 switches updating on; "true" or "yes" still compares.
  return v && std::string(v) == "1";
}

}  // namespace

::testing::AssertionResult MatchesGolden(const QImage& image, const std::string& golden_path) {
  const QImage actual = image.convertToFormat(QImage::Format_RGB32);
  if (Updating()) {
    fs::create_directories(fs::path(golden_path).parent_path());
    if (!actual.save(QString::fromStdString(golden_path), "PNG")) {
      return ::testing::AssertionFailure() << "cannot write " << golden_path;
    }
    return ::testing::AssertionSuccess() << "rewrote " << golden_path;
  }
  const QImage golden_file(QString::fromStdString(golden_path));
  const fs::path out = OutputDir(golden_path);
  auto keep_actual = [&] {
    fs::create_directories(out);
    actual.save(QString::fromStdString((out / "actual.png").string()), "PNG");
  };
  // A null image means the file is missing or could not be read as a picture; both are reported as
  // no golden.
  if (golden_file.isNull()) {
    keep_actual();
    return ::testing::AssertionFailure() << "no golden " << golden_path
                                         << " (UPDATE_GOLDENS=1 makes it; actual in " << out << ")";
  }
  const QImage golden = golden_file.convertToFormat(QImage::Format_RGB32);
  // Must come before the pixel loops, which use the actual picture's width and height to index
  // both images.
  if (golden.size() != actual.size()) {
    keep_actual();
    return ::testing::AssertionFailure()
           << golden_path << ": size " << actual.width() << "x" << actual.height() << ", golden "
           << golden.width() << "x" << golden.height();
  }
  long differing = 0;
  int first_x = -1, first_y = -1;
  QImage diff(actual.size(), QImage::Format_RGB32);
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(actual.constScanLine(y));
    const auto* g = reinterpret_cast<const uint32_t*>(golden.constScanLine(y));
    auto* d = reinterpret_cast<uint32_t*>(diff.scanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      // The mask leaves out the top byte, which carries no colour in this format.
      if (((a[x] ^ g[x]) & 0xFFFFFFu) != 0) {
        // Rows are scanned from the top and left to right, so the first hit is the topmost, then
        // leftmost, difference.
        if (differing++ == 0) {
          first_x = x;
          first_y = y;
        }
        d[x] = 0xFFFF0000u;
      } else {
        // The matching pixels, faded, so the differences stand out where they are.
        const int grey = qGray(static_cast<QRgb>(a[x]));
        // Maps grey 0 to 192 and 255 to 192 + 63 = 255, so the result stays pale and fits in one
        // byte.
        const auto v = static_cast<uint32_t>(192 + grey / 4);
        d[x] = 0xFF000000u | v << 16 | v << 8 | v;
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  // Also creates the output folder, so it has to run before diff.png is saved.
  keep_actual();
  diff.save(QString::fromStdString((out / "diff.png").string()), "PNG");
  // Colours are printed in hex without leading zeros, so pure blue appears as ff.
  const QRgb ga = golden.pixel(first_x, first_y), aa = actual.pixel(first_x, first_y);
  return ::testing::AssertionFailure()
         << golden_path << ": " << differing << " pixels differ, the first at (" << first_x << ","
         << first_y << "): golden " << std::hex << (ga & 0xFFFFFFu) << ", actual "
         << (aa & 0xFFFFFFu) << std::dec << "; actual.png and diff.png in " << out;
}

}  // namespace tess::testing
