/*
 * Turns the text of a menu design into MenuEntry records. ForEachMenuEntryLine holds the one loop:
 * it passes over lines until the "[DATA]" marker, then has ReadEntry split each remaining entry
 * line and hands the result to the callback at once. ForEachMenuEntry and MenuEntries are thin
 * layers over it, so a change to what counts as an entry reaches them too. No state outlives a
 * call.
 */
#include "common/menu_entries.h"

#include "cmdline/cmdline.h"
#include "common/access.h"
#include "common/text.h"

namespace tess {

namespace {

// One pass over an entry line: each "KEY=(" value runs to the next ")"; the first of each key
// counts, as ExtractToken reads it.
MenuEntry ReadEntry(std::string_view line) {
  MenuEntry e;
  bool seen[7] = {};
  std::string_view acc;
  std::size_t at = 0;
  while ((at = line.find("=(", at)) != std::string_view::npos) {
    // Backs over the whole run of A-Z, so "GRID=(" gives the name GRID and is not mistaken for ID.
    std::size_t key = at;
    while (key > 0 && line[key - 1] >= 'A' && line[key - 1] <= 'Z') --key;
    const std::string_view name = line.substr(key, at - key);
    const std::size_t from = at + 2;
    std::size_t end = line.find(')', from);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view value = line.substr(from, end - from);
    // Going on from the ")" keeps a "=(" inside a value from starting a token of its own; this
    // holds for unknown and repeated keys too.
    at = end;
    constexpr std::string_view kKeys[] = {"FUNC", "DATA", "ACC", "TAGS", "DISP", "ID", "EXTRA"};
    int slot = -1;
    for (int k = 0; k < 7 && slot < 0; ++k) {
      if (name == kKeys[k]) slot = k;
    }
    if (slot < 0 || seen[slot]) continue;
    seen[slot] = true;
    switch (slot) {
      case 0:
        e.func = String_UpCase(TrimControls(value));
        break;
      case 1:
        e.target = std::string(TrimControls(value));
        break;
      case 2:
        acc = TrimControls(value);
        break;
      case 3:
        e.tags = std::string(TrimControls(value));
        break;
      case 4:
        e.disp = std::string(value);
        break;
      case 5:
        e.id = std::string(TrimControls(value));
        break;
      default:
        e.extra = std::string(value);
        break;
    }
  }
  e.acc = std::string(acc);
  // Worked out after the loop, so an entry without ACC=( gets its level from empty text.
  e.level = RequiredLevel(acc);
  return e;
}

}  // namespace

void ForEachMenuEntry(std::string_view design, const std::function<void(const MenuEntry&)>& fn) {
  ForEachMenuEntryLine(design, [&fn](const MenuEntry& e, std::string_view) { fn(e); });
}

void ForEachMenuEntryLine(std::string_view design,
                          const std::function<void(const MenuEntry&, std::string_view)>& fn) {
  bool data = false;
  ForEachLine(design, [&](std::string_view line) {
    if (!data) {
      // The marker line itself gives no entry, as the return follows even when it is found.
      data = line.find("[DATA]") != std::string_view::npos;
      return;
    }
    if (line.empty() || line[0] == ';' || TrimControls(line).empty()) return;
    fn(ReadEntry(line), line);
  });
}

std::vector<MenuEntry> MenuEntries(std::string_view design) {
  std::vector<MenuEntry> out;
  ForEachMenuEntry(design, [&out](const MenuEntry& e) { out.push_back(e); });
  return out;
}

std::string TargetKey(std::string_view target) {
  // An area handle's 8 hexadecimal digits compare as a number exactly when upper-cased.
  return String_UpCase(String_Clean(target));
}

bool IsLevelText(std::string_view text) {
  const std::string t = String_Clean(text);
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // A lone sign fails here like empty text: for "-" both i and the size are 1.
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

}  // namespace tess
