// Dialogs for tests: a queue of the dialogs a test expects, in order, with their answers.
//
// Each call takes the next expectation; a dialog of another kind, or one when none is expected,
// fails the test and answers Cancel (or No, or nothing). An expectation may run a step before it
// answers (a simulated disk swap, a nested loop). Expectations left at the end fail the test.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wl/dialogs.h"

namespace tess::testing {

class ScriptedDialogs final : public wl::Dialogs {
 public:
  enum class Kind { kMessageBox, kOpenFile, kSaveFile, kChooseFont, kInputLine };

  struct Expected {
    Kind kind = Kind::kMessageBox;
    std::string contains;  // the text (message box, input prompt) must hold this; "" = any
    wl::Answer answer = wl::Answer::kOk;
    std::optional<std::string> text;  // a path or a line; none = cancelled
    std::optional<wl::FontSpec> font;
    std::function<void()> before;  // runs inside the dialog, before it answers
  };

  // What was shown, for assertions: the kind and the text or title.
  struct Shown {
    Kind kind;
    std::string text;
    std::string caption;
  };

  ~ScriptedDialogs() override;

  ScriptedDialogs& ExpectMessage(std::string contains, wl::Answer answer,
                                 std::function<void()> before = {});
  ScriptedDialogs& ExpectOpen(std::optional<std::string> path);
  ScriptedDialogs& ExpectSave(std::optional<std::string> path);
  ScriptedDialogs& ExpectFont(std::optional<wl::FontSpec> font);
  ScriptedDialogs& ExpectInput(std::string contains, std::optional<std::string> line);
  bool Done() const { return expected_.empty(); }
  const std::vector<Shown>& shown() const { return shown_; }

  wl::Answer MessageBox(wl::Window* owner, const std::string& text, const std::string& caption,
                        wl::Buttons buttons, wl::BoxIcon icon) override;
  std::optional<std::string> OpenFile(wl::Window* owner, const std::string& filter,
                                      const std::string& initial_dir, const std::string& title,
                                      unsigned flags) override;
  std::optional<std::string> SaveFile(wl::Window* owner, const std::string& filter,
                                      const std::string& initial_dir, const std::string& title,
                                      unsigned flags, const std::string& initial_name) override;
  std::optional<wl::FontSpec> ChooseFont(wl::Window* owner, const wl::FontSpec& current) override;
  std::optional<std::string> InputLine(wl::Window* owner, const std::string& title,
                                       const std::string& prompt, const std::string& initial,
                                       int max_length) override;

 private:
  // The next expectation when it is of this kind and matches; none (after failing) otherwise.
  std::optional<Expected> Take(Kind kind, const std::string& text, const std::string& caption);

  std::deque<Expected> expected_;
  std::vector<Shown> shown_;
};

}  // namespace tess::testing
