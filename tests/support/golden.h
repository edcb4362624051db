// Golden images: a drawn surface compared pixel for pixel with a reviewed PNG.
//
// A test passes the image (a canvas wrapped by a QImage, or QWidget::grab() where real Qt child
// widgets must show) and the golden's path, usually TL_GOLDEN_DIR "/name.png" (the test folder's
// golden/). On a mismatch actual.png and diff.png go into the test's output directory
// (TL_TEST_OUTPUT/<suite>.<test>/<name>/) and the assertion names the number of differing pixels
// and the first of them. UPDATE_GOLDENS=1 rewrites the golden instead; review it by eye.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <string>

namespace tess::testing {

::testing::AssertionResult MatchesGolden(const QImage& image, const std::string& golden_path);

}  // namespace tess::testing
