// Pull-down menus from a menu text: POPUP, MENUITEM, SEPARATOR and END lines in a RAM file,
// built into the window layer's neutral menu tree, which a toolkit's menu bar then shows.
//
// The words are found anywhere in a line, in capitals. What the text's authors rely on is kept
// as it always behaved:
//   - a caption holding a comma shifts the command number into the wrong field, and a caption
//     holding END (in capitals) ends its pop-up;
//   - only the first "\a" and the first "\t" of a caption are replaced; both become a tab, the
//     key column (the right-aligning character has no toolkit equivalent);
//   - a POPUP inside a pop-up makes a sub-menu; a pop-up without END takes the rest of the text;
//   - a HELP pop-up goes last on the bar.
// Nesting is followed with an explicit stack, so no text can exhaust the call stack while it is
// parsed.
#pragma once

#include <string>
#include <string_view>

#include "common/ramfile.h"
#include "platform/wl/menu.h"

namespace tess::display {

// The largest menu text MenuFromFile reads, in bytes.
inline constexpr int32_t kMenuTextMax = 32000;
// How many leading bar entries ClearMenu removes.
inline constexpr int kMenuClearCount = 26;

// Removes the first 26 entries of the bar, with their pop-ups.
void ClearMenu(wl::MenuTree& menu);

// Clears the bar and builds it from the RAM file `name`, which is closed afterwards. A file that
// is not open builds nothing.
void MenuFromRam(wl::MenuTree& menu, RamFileTable& ram, std::string_view name);

// Reads the disk file `path` (at most 32000 bytes) into a RAM file of that name and builds the
// bar from it. A missing file gives an empty text: the bar is cleared and nothing is added.
void MenuFromFile(wl::MenuTree& menu, RamFileTable& ram, const std::string& path);

// The same rules over a text in memory (the RAM file's content).
void MenuFromText(wl::MenuTree& menu, std::string_view text);

}  // namespace tess::display
