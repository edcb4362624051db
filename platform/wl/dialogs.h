// The dialogs the programs open. Each call runs a nested loop and answers when the user has.
// The Qt implementation shows real (non-native) dialogs; tests script them
// (tests/support/scripted_dialogs.h).
#pragma once

#include <optional>
#include <string>

#include "platform/wl/font.h"

namespace tess::wl {

class Window;

enum class Buttons { kOk, kOkCancel, kYesNo };
enum class BoxIcon { kNone, kExclamation, kQuestion, kInformation };
enum class Answer { kOk, kCancel, kYes, kNo };

// Flags of the file dialogs.
inline constexpr unsigned kFileMustExist = 1;
inline constexpr unsigned kPathMustExist = 2;
inline constexpr unsigned kConfirmOverwrite = 4;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                            Buttons buttons, BoxIcon icon) = 0;
  // `filter` as the programs write it: "Design|*.des|Pictures|*.bmp;*.gif|".
  virtual std::optional<std::string> OpenFile(Window* owner, const std::string& filter,
                                              const std::string& initial_dir,
                                              const std::string& title, unsigned flags) = 0;
  virtual std::optional<std::string> SaveFile(Window* owner, const std::string& filter,
                                              const std::string& initial_dir,
                                              const std::string& title, unsigned flags,
                                              const std::string& initial_name) = 0;
  virtual std::optional<FontSpec> ChooseFont(Window* owner, const FontSpec& current) = 0;
  virtual std::optional<std::string> InputLine(Window* owner, const std::string& title,
                                               const std::string& prompt,
                                               const std::string& initial, int max_length) = 0;
};

// Dialogs for a program with nobody to ask (benchmarks, fuzzing, batch runs): every box answers
// Cancel and every chooser chooses nothing.
class NoDialogs final : public Dialogs {
 public:
  Answer MessageBox(Window*, const std::string&, const std::string&, Buttons, BoxIcon) override {
    return Answer::kCancel;
  }
  std::optional<std::string> OpenFile(Window*, const std::string&, const std::string&,
                                      const std::string&, unsigned) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(Window*, const std::string&, const std::string&,
                                      const std::string&, unsigned, const std::string&) override {
    return std::nullopt;
  }
  std::optional<FontSpec> ChooseFont(Window*, const FontSpec&) override { return std::nullopt; }
  std::optional<std::string> InputLine(Window*, const std::string&, const std::string&,
                                       const std::string&, int) override {
    return std::nullopt;
  }
};

}  // namespace tess::wl
