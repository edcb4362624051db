/*
 * Maps each byte to one UTF-16 unit and back, so lengths match both ways; a surrogate pair
 * therefore comes back as two bytes.
 */
#include "platform/wl_qt/qt_text.h"

#include "platform/wl/cp1252.h"

namespace tess::wl {

QString ToQString(std::string_view cp1252) {
  // Left unfilled because the loop writes every unit.
  QString out(static_cast<qsizetype>(cp1252.size()), Qt::Uninitialized);
  QChar* to = out.data();
  for (char c : cp1252) {
    *to++ = QChar(static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string FromQString(const QString& s) {
  std::string out;
  out.reserve(static_cast<size_t>(s.size()));
  for (QChar c : s) {
    const int b = UnicodeToCp1252(c.unicode());
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace tess::wl
