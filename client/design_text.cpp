/*
 * Turns a design into things a text client can show: a flat list of texts, buttons and fields, a
 * name for one element, and a printed table. The list and the table each run the display's reader
 * afresh in kDisplay mode, so both see the same elements in the same order. Inside std::visit the
 * element's type picks a branch at compile time, and the table takes its names from ElementName.
 * Nothing is kept between calls.
 */
#include "client/design_text.h"

#include <cstdio>
#include <type_traits>

#include "common/text.h"
#include "display/design_file.h"

namespace tess {

std::vector<DesignItem> ReadDesignItems(std::string_view design) {
  std::vector<DesignItem> out;
  // The display's reading: texts unescaped, names as the file holds them.
  display::ReadOptions options;
  options.mode = display::ReadMode::kDisplay;
  // The loop runs over a data member of the temporary result, which keeps that whole result alive
  // until the loop ends.
  for (const display::Element& e : display::ReadDesign(design, options).elements) {
    // A type without a branch adds nothing, so pictures and icons leave no item.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, display::Banner> ||
                        std::is_same_v<T, display::TextRegion>) {
            out.push_back({DesignItem::Text, {}, v.text});
          } else if constexpr (std::is_same_v<T, display::Button>) {
            out.push_back({DesignItem::Button, v.id, v.caption});
          } else if constexpr (std::is_same_v<T, display::InputBox> ||
                               std::is_same_v<T, display::CheckBox> ||
                               std::is_same_v<T, display::RadioButton>) {
            out.push_back({DesignItem::Field, v.name, {}});
          }
        },
        e);
  }
  return out;
}

std::string ElementName(const display::Element& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, display::InputBox> ||
                      std::is_same_v<T, display::CheckBox> ||
                      std::is_same_v<T, display::RadioButton>) {
          return v.name;
        } else if constexpr (std::is_same_v<T, display::Button>) {
          return v.id;
        } else if constexpr (std::is_same_v<T, display::Picture>) {
          return v.file_name;
        } else if constexpr (std::is_same_v<T, display::IconElement>) {
          return Long2Hex(v.icon_id);
        } else {
          return {};
        }
      },
      e);
}

std::string DesignTable(std::string_view design) {
  display::ReadOptions options;
  options.mode = display::ReadMode::kDisplay;
  const display::DesignRead read = display::ReadDesign(design, options);
  std::string out;
  for (const display::Element& e : read.elements) {
    const display::Shape& s = display::ShapeOf(e);
    char line[96];
    // The widths are minimums, so a long number pushes the rest to the right. With a two-character
    // code the line takes at least 42 characters, and 80 with six 11-character numbers, inside the
    // 96 bytes.
    std::snprintf(line, sizeof line, "%-2s %5d,%-5d %5d,%-5d fc %-4d bc %-4d",
                  std::string(display::CodeName(display::CodeOf(e))).c_str(), s.x1, s.y1, s.x2,
                  s.y2, s.fc, s.bc);
    out += line;
    const std::string name = ElementName(e);
    if (!name.empty()) out += " " + name;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, display::Banner>) {
            out += " \"" + v.text + "\" (" + v.face + " " + std::to_string(v.height) + " " +
                   std::to_string(v.weight) + (v.italic ? " italic" : "") + ")";
          } else if constexpr (std::is_same_v<T, display::TextRegion>) {
            out += " \"" + v.text + "\"";
          } else if constexpr (std::is_same_v<T, display::Button>) {
            out += " \"" + v.caption + "\"";
          }
        },
        e);
    out += "\n";
  }
  // Problems follow the elements, so the table still shows what was read from a design that has
  // some.
  for (const display::DesignProblem& p : read.problems) {
    out += "(byte offset " + std::to_string(p.offset) + ": " + p.what + ")\n";
  }
  return out;
}

}  // namespace tess
