// Qt's keys as the PC scan codes and extended flag the programs read (Shift-Tab 15, up 72,
// down 80, the navigation keys extended). A modifier key alone is no key.
#pragma once

#include <optional>

#include "platform/wl/window.h"

namespace tess::wl {

// `qt_key` is a Qt::Key, `qt_modifiers` Qt::KeyboardModifiers as an int.
std::optional<KeyEvent> MapKey(int qt_key, int qt_modifiers);

}  // namespace tess::wl
