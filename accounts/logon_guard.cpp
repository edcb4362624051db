/*
 * Keeps the failure counts by record number and works out how long each hold lasts. HeldFor,
 * Failed and Succeeded each lock the file, parse it into a Table and release it on return. The two
 * that change it write the whole table back under the same lock, so nodes cannot overwrite each
 * other's counts.
 */
#include "accounts/logon_guard.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "accounts/locked_file.h"

namespace tess {

namespace {

struct Entry {
  int64_t count = 0;
  int64_t window_start = 0;
  int64_t held_until = 0;
  int64_t holds = 0;
};

using Table = std::map<int32_t, Entry>;

// A line without five numbers, or with a record number out of range, is skipped and so disappears
// at the next rewrite. If a record appears twice, the later line wins.
Table Parse(std::string_view text) {
  Table table;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    long long rec = 0, count = 0, start = 0, until = 0, holds = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%lld", &rec, &count, &start, &until,
                    &holds) == 5 &&
        rec >= 0 && rec <= INT32_MAX) {
      table[static_cast<int32_t>(rec)] = {count, start, until, holds};
    }
  }
  return table;
}

std::string Format(const Table& table) {
  std::string out;
  char buf[128];
  for (const auto& [rec, e] : table) {
    std::snprintf(buf, sizeof buf, "%d,%lld,%lld,%lld,%lld\r\n", rec,
                  static_cast<long long>(e.count), static_cast<long long>(e.window_start),
                  static_cast<long long>(e.held_until), static_cast<long long>(e.holds));
    out += buf;
  }
  return out;
}

}  // namespace

int32_t LogonGuard::HeldFor(int32_t rec, int64_t now) const {
  auto file = LockedTextFile::Open(path_);
  std::string text;
  if (!file || !file->ReadAll(text)) return 0;
  const Table table = Parse(text);
  const auto it = table.find(rec);
  if (it == table.end() || it->second.held_until <= now) return 0;
  return static_cast<int32_t>(std::min<int64_t>(it->second.held_until - now, INT32_MAX));
}

int32_t LogonGuard::Failed(int32_t rec, int64_t now) {
  auto file = LockedTextFile::Open(path_);
  std::string text;
  if (!file || !file->ReadAll(text)) {
    console_.Line("Cannot count a failed logon in " + path_);
    return 0;
  }
  Table table = Parse(text);
  Entry& e = table[rec];
  if (e.held_until > now) return 0;  // refused during a hold: not counted
  // With a 900 s window opened at 1000, a failure at 1899 still counts and one at 1900 opens a new
  // window, as does a clock set back before 1000.
  if (e.count == 0 || now - e.window_start >= settings_.window_s || now < e.window_start) {
    e.count = 0;
    e.window_start = now;
  }
  int32_t hold = 0;
  if (++e.count >= settings_.fails) {
    int64_t h = settings_.first_hold_s;
    // With 30 and 300 the holds run 30, 60, 120, 240, then 300 s. Stopping at the maximum also
    // keeps h from overflowing, however large holds grows.
    for (int64_t i = 0; i < e.holds && h < settings_.max_hold_s; ++i) h *= 2;
    hold = static_cast<int32_t>(std::min<int64_t>(h, settings_.max_hold_s));
    e.held_until = now + hold;
    ++e.holds;
    // The next hold needs a full set of failures again, while holds stays and makes it longer.
    e.count = 0;
  }
  if (!file->Replace(Format(table))) console_.Line("Cannot write " + path_);
  return hold;
}

void LogonGuard::Succeeded(int32_t rec) {
  auto file = LockedTextFile::Open(path_);
  std::string text;
  if (!file || !file->ReadAll(text)) return;
  Table table = Parse(text);
  // No entry means nothing to forget, which spares the rewrite.
  if (table.erase(rec) == 0) return;
  if (!file->Replace(Format(table))) console_.Line("Cannot write " + path_);
}

}  // namespace tess
