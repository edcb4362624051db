// The application object a tl_gui_test's main made (tests/support/qt_main.cpp).
#pragma once

#include "platform/wl_qt/application.h"

namespace tess::testing {

wl::Application& TestApplication();

}  // namespace tess::testing
