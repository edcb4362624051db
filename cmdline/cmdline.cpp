/*
 * Reads and cuts the one-line KEY=value texts and the numbers and lists inside them. Malformed
 * input raises no error: a missing key gives an empty text and a bad number gives 0, or nothing
 * from ParseHex. List readers consume their argument, so repeated calls walk through it.
 * MaskSecrets stands apart and prepares lines for people to read.
 */
#include "cmdline/cmdline.h"

namespace tess {

std::string Cut(std::string_view s, std::size_t width) { return std::string(s.substr(0, width)); }

std::string ExtractToken(std::string_view line, std::string_view key, int paren) {
  // The sentinels give a value that ends the line its terminator.
  std::string copy(line);
  // With paren 1 an unclosed "TITLE=(Logon" still gives "Logon".
  if (paren == 1) copy += ')';
  copy += ' ';
  const std::size_t at = copy.find(key);
  if (key.empty() || at == std::string::npos) return {};
  std::string value = copy.substr(at + key.size());
  const std::size_t end = value.find(paren == 1 ? ')' : ' ');
  if (end != std::string::npos) value.erase(end);
  // A plain token that closes a parenthesised group reads without the parenthesis.
  if (!value.empty() && value.back() == ')') value.pop_back();
  return value;
}

std::string RipStringX(std::string& list, char sep) {
  const std::size_t at = list.find(sep);
  // An empty item and an exhausted list both return "", so a caller that must tell them apart
  // tests the list before the call. "a, b" gives "a" and leaves " b".
  if (at == std::string::npos) {
    std::string item = String_Clean(list);
    list.clear();
    return item;
  }
  std::string item = String_Clean(std::string_view(list).substr(0, at));
  list.erase(0, at + 1);
  return item;
}

int16_t RipNum(std::string& list) { return AToI(RipString(list)); }

std::string String_Clean(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const auto c = static_cast<unsigned char>(s[b]);
    // Compared unsigned, so bytes above 127 count as text and stop the trimming.
    if (c > 32 || c == 1) break;
    ++b;
  }
  std::size_t e = s.size();
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string String_UpCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCaseChar(c);
  return out;
}

std::optional<uint32_t> ParseHex(std::string_view s, std::size_t max_digits) {
  // The limit of 8 holds even when max_digits is larger, so the shifts below never lose a digit.
  if (s.empty() || s.size() > max_digits || s.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = value * 16u + static_cast<uint32_t>(d);
  }
  return value;
}

uint32_t LeadingHex(std::string_view s, std::size_t max_digits) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < max_digits && i < s.size(); ++i) {
    const int d = HexDigitValue(s[i]);
    if (d < 0) break;
    value = value * 16u + static_cast<uint32_t>(d);
  }
  return value;
}

int32_t AToL(std::string_view s) {
  const std::string t = String_Clean(s);
  if (t.empty()) return 0;
  uint32_t value = 0;  // modulo 2^32, so overflow is defined
  if (t[0] == '$') {
    if (t.size() == 1) return 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const int d = HexDigitValue(t[i]);
      if (d < 0) return 0;
      value = value * 16u + static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
  }
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    value = value * 10u + static_cast<uint32_t>(t[i] - '0');
  }
  // Negated while unsigned, which is defined for every value: "-5" becomes 2^32 - 5 and converts
  // to -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int16_t AToI(std::string_view s) {
  // Wraps rather than clamps: "40000" gives -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(AToL(s)) & 0xFFFFu));
}

std::string IToA(int32_t n) { return std::to_string(n); }
std::string LToA(int32_t n) { return std::to_string(n); }
std::string PIToA(int32_t n) {
  if (n >= 0 && n < 10) return "0" + std::to_string(n);
  return std::to_string(n);
}

std::string StackLine(std::string_view raw) {
  std::string_view s = raw;
  if (const auto cr = s.find('\r'); cr != std::string_view::npos) s = s.substr(0, cr);
  // Works on what the CR cut left, so the text ends at whichever of the two comes first.
  if (const auto lf = s.find('\n'); lf != std::string_view::npos) s = s.substr(0, lf);
  return Cut(s, kLineWidth);
}

}  // namespace tess

namespace tess {

// Walks from "=" to "=", copying up to each one and replacing the value when its key holds "PASS".
// "NAME=AL PASS=(a b) X=1" becomes "NAME=AL PASS=(*****) X=1".
std::string MaskSecrets(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) break;
    // The key is the word that ends at this "=".
    std::size_t key_start = eq;
    while (key_start > i && line[key_start - 1] != ' ') --key_start;
    const std::string key = String_UpCase(line.substr(key_start, eq - key_start));
    out.append(line.substr(i, eq + 1 - i));
    i = eq + 1;
    // The value is not copied yet; the next round, or the final append, starts at i and takes it
    // along.
    if (key.find("PASS") == std::string::npos) continue;
    const bool paren = i < line.size() && line[i] == '(';
    std::size_t end = paren ? line.find(')', i) : line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    out += paren ? "(*****" : "*****";
    // Stops on the ")" or blank itself, so the terminator is copied with the text that follows.
    i = end;
  }
  out.append(line.substr(std::min(i, line.size())));
  return out;
}

}  // namespace tess
