#include "common/menu_entries.h"

#include "cmdline/cmdline.h"
#include "common/access.h"
#include "common/text.h"

namespace tess {

std::vector<MenuEntry> MenuEntries(std::string_view design) {
  std::vector<MenuEntry> out;
  bool data = false;
  ForEachLine(design, [&](std::string_view line) {
    if (!data) {
      data = line.find("[DATA]") != std::string_view::npos;
      return true;
    }
    if (line.empty() || line[0] == ';' || String_Clean(line).empty()) return true;
    MenuEntry e;
    e.func = String_UpCase(String_Clean(ExtractToken(line, "FUNC=(", 1)));
    e.target = String_Clean(ExtractToken(line, "DATA=(", 1));
    e.acc = String_Clean(ExtractToken(line, "ACC=(", 1));
    e.level = RequiredLevel(e.acc);
    e.tags = String_Clean(ExtractToken(line, "TAGS=(", 1));
    e.disp = ExtractToken(line, "DISP=(", 1);
    e.id = String_Clean(ExtractToken(line, "ID=(", 1));
    e.extra = ExtractToken(line, "EXTRA=(", 1);
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

std::string TargetKey(std::string_view target) {
  // An area handle's 8 hexadecimal digits compare as a number exactly when upper-cased.
  return String_UpCase(String_Clean(target));
}

bool IsLevelText(std::string_view text) {
  const std::string t = String_Clean(text);
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

}  // namespace tess
