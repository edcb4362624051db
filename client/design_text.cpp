#include "client/design_text.h"

#include <type_traits>

#include "display/design_file.h"

namespace tess {

std::vector<DesignItem> ReadDesignItems(std::string_view design) {
  std::vector<DesignItem> out;
  // The display's reading: texts unescaped, names as the file holds them.
  display::ReadOptions options;
  options.mode = display::ReadMode::kDisplay;
  for (const display::Element& e : display::ReadDesign(design, options).elements) {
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

}  // namespace tess
