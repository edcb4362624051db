// The dialogs on Qt: message boxes, non-native file dialogs (the same offscreen and on every
// desktop), the font dialog and the one-line input dialog.
#pragma once

#include <QStringList>

#include "platform/wl/dialogs.h"

namespace tess::wl {

class QtDialogs final : public Dialogs {
 public:
  Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                    Buttons buttons, BoxIcon icon) override;
  std::optional<std::string> OpenFile(Window* owner, const std::string& filter,
                                      const std::string& initial_dir, const std::string& title,
                                      unsigned flags) override;
  std::optional<std::string> SaveFile(Window* owner, const std::string& filter,
                                      const std::string& initial_dir, const std::string& title,
                                      unsigned flags, const std::string& initial_name) override;
  std::optional<FontSpec> ChooseFont(Window* owner, const FontSpec& current) override;
  std::optional<std::string> InputLine(Window* owner, const std::string& title,
                                       const std::string& prompt, const std::string& initial,
                                       int max_length) override;
};

// "Design|*.des|Pictures|*.bmp;*.gif|" as Qt's name filters ("Design (*.des)", ...).
QStringList QtNameFilters(const std::string& filter);

}  // namespace tess::wl
