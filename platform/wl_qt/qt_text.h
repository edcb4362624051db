// Text where it meets Qt: the programs' Windows-1252 bytes to and from QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tess::wl {

QString ToQString(std::string_view cp1252);
std::string FromQString(const QString& s);  // a character without a byte becomes "?"

}  // namespace tess::wl
