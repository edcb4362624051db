// The entries of a menu design: from the line holding "[DATA]" on, every line that does not
// begin with ";" is one entry of parenthesised tokens (FUNC=(, DATA=(, ACC=(, TAGS=(, DISP=(,
// ID=(, EXTRA=(). One reader for the host's access gate, the client and the resource checker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct MenuEntry {
  std::string func;    // FUNC=(, upper-cased and trimmed
  std::string target;  // DATA=(, as written (trimmed)
  int32_t level = 0;   // ACC=(, a 32-bit number (RequiredLevel)
  std::string acc;     // ACC=( as written, for checks
  std::string tags;    // TAGS=(
  std::string disp;    // DISP=(
  std::string id;      // ID=(
  std::string extra;   // EXTRA=(
};

// Calls fn(entry) for each entry of a design text, in order (as MenuEntries lists them).
void ForEachMenuEntry(std::string_view design, const std::function<void(const MenuEntry&)>& fn);
// The same with each entry's whole line (the system tree looks for a marker anywhere in it).
void ForEachMenuEntryLine(std::string_view design,
                          const std::function<void(const MenuEntry&, std::string_view)>& fn);
// The entries of a whole design text, in order. Lines before "[DATA]" and empty lines give
// nothing; lines are read whole (CR LF, LF or CR end them).
std::vector<MenuEntry> MenuEntries(std::string_view design);

// The form a target is compared in: 8 hexadecimal digits (an area handle, either case) as 8
// upper-case digits; anything else upper-cased and trimmed.
std::string TargetKey(std::string_view target);

// Whether `text` is a decimal number (optional sign), as ACC=( must be.
bool IsLevelText(std::string_view text);

}  // namespace tess
