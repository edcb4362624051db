#include "common/wildcard.h"

#include "cmdline/cmdline.h"

namespace tess {

namespace {

// "*" and "?" over the whole name. A "*" remembers where it stood; on a mismatch the match
// resumes one character further after it, which is linear for a single "*" and never
// exponential.
bool Match(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ni;
    } else if (pi < p.size() && (p[pi] == '?' || UpCaseChar(p[pi]) == UpCaseChar(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool HasWildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
  if (Match(pattern, name)) return true;
  const bool dotless = name.find('.') == std::string_view::npos;
  if (!dotless) return false;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return Match(pattern.substr(0, pattern.size() - 2), name);
  }
  if (!pattern.empty() && pattern.back() == '.') {
    return Match(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

}  // namespace tess
