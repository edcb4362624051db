/*
 * Answers dialogs from a script instead of a user. The Expect calls append entries to a queue, and
 * each dialog override passes its kind and text to Take, which logs the dialog, removes the front
 * entry and checks it. The override then returns the scripted answer, or a refusal when Take
 * returned none. Script the expectations before the code under test opens its dialogs, because
 * order alone pairs the two.
 */
#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace tess::testing {

namespace {

const char* Name(ScriptedDialogs::Kind k) {
  switch (k) {
    case ScriptedDialogs::Kind::kMessageBox:
      return "message box";
    case ScriptedDialogs::Kind::kOpenFile:
      return "open-file dialog";
    case ScriptedDialogs::Kind::kSaveFile:
      return "save-file dialog";
    case ScriptedDialogs::Kind::kChooseFont:
      return "font dialog";
    case ScriptedDialogs::Kind::kInputLine:
      return "input dialog";
  }
  return "dialog";
}

}  // namespace

// ADD_FAILURE does not stop at the first leftover, so each one is reported. The object has to be
// destroyed while its test still runs for the failures to count against that test.
ScriptedDialogs::~ScriptedDialogs() {
  for (const Expected& e : expected_) {
    ADD_FAILURE() << "an expected " << Name(e.kind) << " (\"" << e.contains << "\") never came";
  }
}

ScriptedDialogs& ScriptedDialogs::ExpectMessage(std::string contains, wl::Answer answer,
                                                std::function<void()> before) {
  Expected e;
  e.kind = Kind::kMessageBox;
  e.contains = std::move(contains);
  e.answer = answer;
  e.before = std::move(before);
  expected_.push_back(std::move(e));
  return *this;
}

// No path scripts a cancelled dialog. The contains field stays empty, so the title is not checked.
ScriptedDialogs& ScriptedDialogs::ExpectOpen(std::optional<std::string> path) {
  Expected e;
  e.kind = Kind::kOpenFile;
  e.text = std::move(path);
  expected_.push_back(std::move(e));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::ExpectSave(std::optional<std::string> path) {
  Expected e;
  e.kind = Kind::kSaveFile;
  e.text = std::move(path);
  expected_.push_back(std::move(e));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::ExpectFont(std::optional<wl::FontSpec> font) {
  Expected e;
  e.kind = Kind::kChooseFont;
  e.font = std::move(font);
  expected_.push_back(std::move(e));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::ExpectInput(std::string contains,
                                              std::optional<std::string> line) {
  Expected e;
  e.kind = Kind::kInputLine;
  e.contains = std::move(contains);
  e.text = std::move(line);
  expected_.push_back(std::move(e));
  return *this;
}

std::optional<ScriptedDialogs::Expected> ScriptedDialogs::Take(Kind kind, const std::string& text,
                                                               const std::string& caption) {
  // Logged before the checks, so shown() also holds dialogs that fail them.
  shown_.push_back({kind, text, caption});
  if (expected_.empty()) {
    ADD_FAILURE() << "unexpected " << Name(kind) << ": \"" << text << "\" (" << caption << ")";
    return std::nullopt;
  }
  // The entry leaves the queue before it is checked, so a mismatch uses it up too: with an
  // open-file then a message box expected, a message box fails against the first entry, and a
  // second message box meets the second. Removing it first also lets a nested dialog opened by the
  // before step take the following entry.
  Expected e = std::move(expected_.front());
  expected_.pop_front();
  if (e.kind != kind) {
    ADD_FAILURE() << "expected a " << Name(e.kind) << ", got a " << Name(kind) << ": \"" << text
                  << "\"";
    return std::nullopt;
  }
  if (!e.contains.empty() && text.find(e.contains) == std::string::npos) {
    ADD_FAILURE() << Name(kind) << " \"" << text << "\" does not hold \"" << e.contains << "\"";
    return std::nullopt;
  }
  if (e.before) e.before();
  return e;
}

wl::Answer ScriptedDialogs::MessageBox(wl::Window*, const std::string& text,
                                       const std::string& caption, wl::Buttons buttons,
                                       wl::BoxIcon) {
  const auto e = Take(Kind::kMessageBox, text, caption);
  // The fallback has to suit the buttons: a Yes/No question is refused with No, other boxes with
  // Cancel.
  if (!e) return buttons == wl::Buttons::kYesNo ? wl::Answer::kNo : wl::Answer::kCancel;
  return e->answer;
}

std::optional<std::string> ScriptedDialogs::OpenFile(wl::Window*, const std::string&,
                                                     const std::string&, const std::string& title,
                                                     unsigned) {
  const auto e = Take(Kind::kOpenFile, title, title);
  // The caller sees the same empty result for a scripted cancel and for a failed expectation; only
  // the test report tells them apart.
  return e ? e->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::SaveFile(wl::Window*, const std::string&,
                                                     const std::string&, const std::string& title,
                                                     unsigned, const std::string&) {
  const auto e = Take(Kind::kSaveFile, title, title);
  return e ? e->text : std::nullopt;
}

std::optional<wl::FontSpec> ScriptedDialogs::ChooseFont(wl::Window*, const wl::FontSpec& current) {
  // A font dialog has no text of its own here, so the current face is logged in its place, with an
  // empty caption.
  const auto e = Take(Kind::kChooseFont, current.face, {});
  return e ? e->font : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::InputLine(wl::Window*, const std::string& title,
                                                      const std::string& prompt, const std::string&,
                                                      int) {
  // The expectation is matched against the prompt, while the title is only logged. The scripted
  // line is returned as it stands, without applying the maximum length.
  const auto e = Take(Kind::kInputLine, prompt, title);
  return e ? e->text : std::nullopt;
}

}  // namespace tess::testing
