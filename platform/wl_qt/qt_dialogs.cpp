/*
 * Runs each dialog modally and turns its outcome into the program's own types. Text goes through
 * ToQString on the way in and FromQString on the way out, and a dismissed file, font or input
 * dialog comes back as an empty optional. Opening and saving share one routine that differs by
 * accept mode. exec and getFont run a nested event loop, so other handlers can run before these
 * methods return.
 */
#include "platform/wl_qt/qt_dialogs.h"

#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include "platform/wl_qt/qt_font_engine.h"
#include "platform/wl_qt/qt_text.h"
#include "platform/wl_qt/qt_toolkit.h"

namespace tess::wl {

// Splits at the bars and joins the parts in pairs. "Design|*.des|Pictures|*.bmp;*.gif|" gives five
// parts, the last one empty, and so "Design (*.des)" and "Pictures (*.bmp *.gif)".
QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = ToQString(filter).split('|');
  QStringList out;
  // Needs a whole pair: with five parts, i = 4 fails 5 < 5 and the odd part is dropped. An empty
  // filter is a single part and gives no filters.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // A doubled bar at the end leaves a pair of empty parts, which would show as a blank entry.
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
    QString patterns = parts[i + 1];
    // Qt separates the patterns inside the brackets with spaces, not semicolons.
    patterns.replace(';', ' ');
    out << parts[i] + " (" + patterns + ")";
  }
  return out;
}

Answer QtDialogs::MessageBox(Window* owner, const std::string& text, const std::string& caption,
                             Buttons buttons, BoxIcon icon) {
  QMessageBox box(QtToolkit::WidgetOf(owner));
  box.setText(ToQString(text));
  box.setWindowTitle(ToQString(caption));
  switch (icon) {
    case BoxIcon::kExclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case BoxIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case BoxIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case BoxIcon::kNone:
      break;
  }
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    default:
      // Any other result, Cancel included, counts as the refusal the box offers: No for Yes/No,
      // otherwise Cancel.
      return buttons == Buttons::kYesNo ? Answer::kNo : Answer::kCancel;
  }
}

namespace {

// Each mode reads its own flag: opening looks at kFileMustExist, saving at kConfirmOverwrite. The
// initial name is used for saving alone.
std::optional<std::string> RunFileDialog(Window* owner, QFileDialog::AcceptMode mode,
                                         const std::string& filter, const std::string& dir,
                                         const std::string& title, unsigned flags,
                                         const std::string& initial_name) {
  QFileDialog d(QtToolkit::WidgetOf(owner), ToQString(title), ToQString(dir));
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setAcceptMode(mode);
  d.setNameFilters(QtNameFilters(filter));
  if (mode == QFileDialog::AcceptOpen) {
    // AnyFile also accepts a typed name that does not exist yet.
    d.setFileMode((flags & kFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  } else {
    // Qt's option is the negative of the flag: it is on when no confirmation was asked for.
    d.setOption(QFileDialog::DontConfirmOverwrite, !(flags & kConfirmOverwrite));
    if (!initial_name.empty()) d.selectFile(ToQString(initial_name));
  }
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  return FromQString(d.selectedFiles().front());
}

}  // namespace

std::optional<std::string> QtDialogs::OpenFile(Window* owner, const std::string& filter,
                                               const std::string& initial_dir,
                                               const std::string& title, unsigned flags) {
  return RunFileDialog(owner, QFileDialog::AcceptOpen, filter, initial_dir, title, flags, {});
}

std::optional<std::string> QtDialogs::SaveFile(Window* owner, const std::string& filter,
                                               const std::string& initial_dir,
                                               const std::string& title, unsigned flags,
                                               const std::string& initial_name) {
  return RunFileDialog(owner, QFileDialog::AcceptSave, filter, initial_dir, title, flags,
                       initial_name);
}

std::optional<FontSpec> QtDialogs::ChooseFont(Window* owner, const FontSpec& current) {
  bool ok = false;
  // The preset goes through the same conversion that drawing uses, so the dialog starts from the
  // font as it is drawn.
  const QFont chosen =
      QFontDialog::getFont(&ok, QtFontEngine::ToQFont(current), QtToolkit::WidgetOf(owner),
                           QString(), QFontDialog::DontUseNativeDialog);
  if (!ok) return std::nullopt;
  // Starts from the current spec so that fields the dialog does not set keep their values.
  FontSpec out = current;
  out.face = FromQString(chosen.family());
  // Pixel heights are character heights, as designs store them.
  const int px = chosen.pixelSize() > 0 ? chosen.pixelSize() : QFontInfo(chosen).pixelSize();
  // Negative marks a character height: 16 pixels become -16, which ToQFont turns back into 16.
  out.height = -px;
  out.weight = std::clamp(static_cast<int>(chosen.weight()), 100, 900);
  out.italic = chosen.italic();
  return out;
}

std::optional<std::string> QtDialogs::InputLine(Window* owner, const std::string& title,
                                                const std::string& prompt,
                                                const std::string& initial, int max_length) {
  QInputDialog d(QtToolkit::WidgetOf(owner));
  d.setWindowTitle(ToQString(title));
  d.setLabelText(ToQString(prompt));
  d.setTextValue(ToQString(initial));
  // A limit of zero or less becomes 1. An initial text longer than the limit is cut to it.
  if (auto* edit = d.findChild<QLineEdit*>()) edit->setMaxLength(std::max(max_length, 1));
  // Cancelling gives no value, while accepting an empty line gives an empty string; callers can
  // tell the two apart.
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return FromQString(d.textValue());
}

}  // namespace tess::wl
