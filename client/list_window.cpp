/*
 * Keeps the rows and the description of a list window and prints them. Describe reads the window's
 * KEY=value lines into a scratch window and copies them over only when the text is a description.
 * TakeRows sends each line through ParseListRow, which splits it with ReadGroups and decodes the
 * columns, and stores the result under its row number in an ordered map. SetIcon, RowOfItem and
 * the printing functions work from that map. Rows and description are independent, so rows may
 * come to a window that was never described.
 */
#include "client/list_window.h"

#include <algorithm>

#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "common/text.h"
#include "common/vars.h"

namespace tess {

namespace {

// Nine digits reach 999999999, which fits int32_t, so Number needs no overflow check.
constexpr std::size_t kMaxRowDigits = 9;

// The groups of a row, by their keys: D( columns, P( icon, I( item.
enum Group { kColumns = 0, kIcon = 1, kItem = 2 };
constexpr unsigned kAllGroups = 7;

int GroupOf(char c) {
  switch (c) {
    case 'D':
      return kColumns;
    case 'P':
      return kIcon;
    case 'I':
      return kItem;
    default:
      return -1;
  }
}

// The values are views into the row line, indexed by Group, so they must be copied before that
// line goes away.
struct Groups {
  std::string_view value[3];
};

// Whether s starts a group not read yet ("D(", "P(" or "I(").
bool StartsGroup(std::string_view s, unsigned seen) {
  if (s.size() < 2 || s[1] != '(') return false;
  const int g = GroupOf(s[0]);
  return g >= 0 && (seen & (1u << g)) == 0;
}

// Reads the groups of s, each once, in any order, until the line ends. The icon and the item
// end at their first ")"; the columns may hold ")" themselves, so their group ends at a ")"
// after which the rest of the line reads as the remaining groups (or nothing is left).
bool ReadGroups(std::string_view s, unsigned seen, Groups& out) {
  if (s.empty()) return seen == kAllGroups;
  if (!StartsGroup(s, seen)) return false;
  const int g = GroupOf(s[0]);
  seen |= 1u << g;
  const std::string_view body = s.substr(2);
  if (g != kColumns) {
    const std::size_t end = body.find(')');
    if (end == std::string_view::npos) return false;
    out.value[g] = body.substr(0, end);
    return ReadGroups(body.substr(end + 1), seen, out);
  }
  // Trying each ")" in turn settles where the columns end. In "D(a)I(b)P(0)I(X)" the first ")"
  // leaves "I(b)P(0)I(X)", which fails because I( comes twice; the second leaves "P(0)I(X)", which
  // reads, so the columns are "a)I(b".
  for (std::size_t end = body.find(')'); end != std::string_view::npos;
       end = body.find(')', end + 1)) {
    const std::string_view after = body.substr(end + 1);
    if (!after.empty() && !StartsGroup(after, seen)) continue;
    // A failed try may leave values in out, but the try that succeeds reads the same remaining
    // groups and writes them again.
    if (ReadGroups(after, seen, out)) {
      out.value[g] = body.substr(0, end);
      return true;
    }
  }
  return false;
}

// A decimal number of at most nine digits, wholly.
std::optional<int32_t> Number(std::string_view s) {
  if (s.empty() || s.size() > kMaxRowDigits) return std::nullopt;
  int32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Gives at least one piece, even for an empty text, so callers may read the first without a test;
// "a,,b" gives three, the middle one empty.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = s.find(',', from);
    out.emplace_back(s.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

// A text as it may go to a terminal: control characters as "?".
std::string Shown(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Without the unsigned cast, bytes from 128 up could count as negative and turn into "?" too.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = '?';
  }
  return out;
}

bool SameItem(std::string_view a, std::string_view b) {
  return String_UpCase(String_Clean(a)) == String_UpCase(String_Clean(b));
}

}  // namespace

std::optional<ParsedRow> ParseListRow(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() < 3 || line[0] != 'X' || line[1] != '(') return std::nullopt;
  const std::size_t close = line.find(')', 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::optional<int32_t> row = Number(line.substr(2, close - 2));
  if (!row) return std::nullopt;
  Groups g;
  if (!ReadGroups(line.substr(close + 1), 0, g)) return std::nullopt;
  ParsedRow out;
  out.row = *row;
  // SplitList would make one empty column of an empty group, so "D()" is left with no columns.
  if (!g.value[kColumns].empty()) {
    // Splitting comes before decoding, since a decoded "$2C" is a comma: "a$2Cb,c" gives "a,b" and
    // "c".
    for (const std::string& c : SplitList(g.value[kColumns])) {
      out.data.columns.push_back(StandardDecode(c));
    }
  }
  out.data.icon = std::string(g.value[kIcon]);
  out.data.item = std::string(g.value[kItem]);
  return out;
}

// A window with no opened_by also counts as growing, so ask Described first, as ListSummary does.
bool ListWindow::Growing() const { return opened_by != kCmdDisplayShowList; }

bool ListWindow::Describe(std::string_view text) {
  bool is_window = false, first = true;
  ListWindow d;
  ForEachLine(text, [&](std::string_view raw) {
    const std::string line = String_Clean(raw);
    if (line.empty()) return true;
    if (first) {
      first = false;
      is_window = String_UpCase(line) == "[WINDOW]";
      return is_window;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return true;
    const std::string key = String_UpCase(String_Clean(line.substr(0, eq)));
    const std::string value = line.substr(eq + 1);
    if (key == "TITLE") {
      d.title = value;
    } else if (key == "MENU") {
      d.menu = AToL(value);
    } else if (key == "SIZE") {
      const std::vector<std::string> v = SplitList(value);
      // All four numbers or none: a shorter SIZE= leaves the position and size at zero.
      if (v.size() >= 4) {
        d.x = AToL(v[0]);
        d.y = AToL(v[1]);
        d.width = AToL(v[2]);
        d.height = AToL(v[3]);
      }
    } else if (key == "HEADER") {
      for (const std::string& h : SplitList(value)) d.headings.push_back(String_Clean(h));
    } else if (key == "COLUMNS") {
      const std::vector<std::string> v = SplitList(value);
      // A host's count beyond what a line of columns can hold is no count at all.
      d.column_count = std::clamp<int32_t>(AToL(v[0]), 0, kMaxListColumns);
      for (std::size_t i = 1; i < v.size(); ++i) d.positions.push_back(AToL(v[i]));
    } else if (key == "IDXMETRICS") {
      const std::vector<std::string> v = SplitList(value);
      d.index_size = AToL(v[0]);
      if (v.size() > 1) d.index_max = AToL(v[1]);
    } else if (key == "FLAGICON") {
      d.flag_icon = String_Clean(value);
    }
    return true;
  });
  if (!is_window) return false;
  // Only description fields are copied, so rows, counters and the handle survive a new
  // description; a key the text lacks goes back to its default.
  title = d.title;
  menu = d.menu;
  x = d.x;
  y = d.y;
  width = d.width;
  height = d.height;
  headings = d.headings;
  column_count = d.column_count;
  positions = d.positions;
  index_size = d.index_size;
  index_max = d.index_max;
  flag_icon = d.flag_icon;
  return true;
}

int ListWindow::TakeRows(std::string_view text, bool batch) {
  int taken = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (String_Clean(line).empty()) return;
    std::optional<ParsedRow> r = ParseListRow(line);
    if (!r) {
      ++refused;
      return;
    }
    // The line has been parsed by now, so a refused one never makes an entry here; a new row
    // number starts with its counts at zero.
    ListRow& held = rows[r->row];
    // These counts live in the row that the move below replaces, so they are saved first and put
    // back after it.
    const int seen_batches = held.batches, seen_replaced = held.replaced;
    const int32_t arrival = held.arrival;
    held = std::move(r->data);
    held.batches = seen_batches + (batch ? 1 : 0);
    held.replaced = seen_replaced + (batch ? 0 : 1);
    // The first batch that brings a row fixes its arrival. With arrivals at 7 a new row gets 8 and
    // keeps it in later batches; a row that has only come alone stays at 0 until a batch brings
    // it.
    held.arrival = arrival != 0 || !batch ? arrival : ++arrivals;
    ++taken;
  });
  ++batches;
  return taken;
}

void ListWindow::SetIcon(std::string_view item, std::string_view icon) {
  for (auto& [n, row] : rows) {
    if (SameItem(row.item, item)) row.icon = std::string(icon);
  }
}

int32_t ListWindow::RowsFromTop() const {
  int32_t n = 0;
  // The map is ordered by row number, so the walk stops at the first gap: rows 0, 1, 2 and 5 give
  // 3.
  for (auto it = rows.begin(); it != rows.end() && it->first == n; ++it) ++n;
  return n;
}

std::optional<int32_t> ListWindow::RowOfItem(std::string_view item) const {
  for (const auto& [n, row] : rows) {
    if (SameItem(row.item, item)) return n;
  }
  return std::nullopt;
}

std::string ListTable(const ListWindow& list, int32_t from, int32_t to) {
  std::size_t columns = static_cast<std::size_t>(std::max(0, list.column_count));
  // A row may hold more columns than the description says; the widest one in the range then
  // decides, so none is dropped.
  for (auto it = list.rows.lower_bound(from); it != list.rows.end() && it->first <= to; ++it) {
    columns = std::max(columns, it->second.columns.size());
  }
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> head = {"ROW"};
  for (std::size_t c = 0; c < columns; ++c) {
    head.push_back(c < list.headings.size() ? Shown(list.headings[c]) : std::string());
  }
  head.push_back("ICON");
  head.push_back("ITEM");
  table.push_back(head);
  int32_t missing = 0;
  // The 64-bit counter can step past the largest int32_t, so a range up to that value still ends.
  for (int64_t n = from; n <= to; ++n) {
    const auto it = list.rows.find(static_cast<int32_t>(n));
    if (it == list.rows.end()) {
      ++missing;
      continue;
    }
    std::vector<std::string> line = {std::to_string(n)};
    for (std::size_t c = 0; c < columns; ++c) {
      line.push_back(c < it->second.columns.size() ? Shown(it->second.columns[c]) : "");
    }
    line.push_back(Shown(it->second.icon));
    line.push_back(Shown(it->second.item));
    table.push_back(std::move(line));
  }
  std::vector<std::size_t> width(head.size(), 0);
  for (const auto& line : table) {
    for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
  }
  std::string out;
  for (const auto& line : table) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      std::string cell = line[c];
      if (c + 1 < line.size()) cell.resize(width[c] + 2, ' ');
      text += cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  if (missing > 0) {
    out += "(" + std::to_string(missing) + " of rows " + std::to_string(from) + " to " +
           std::to_string(to) + " not received)\n";
  }
  return out;
}

std::string ListSummary(const ListWindow& list) {
  std::string kind = !list.Described() ? "rows only" : list.Growing() ? "growing" : "fixed";
  std::string out = list.window + "  " + kind + "  \"" + Shown(list.title) + "\"  " +
                    std::to_string(list.rows.size()) + " rows";
  if (list.Described()) {
    out += " (IDXMETRICS " + std::to_string(list.index_size) + "," +
           std::to_string(list.index_max) + ")";
  }
  if (list.refused > 0) out += ", " + std::to_string(list.refused) + " refused";
  if (list.closed) out += ", closed";
  return out;
}

std::string ListDump(const ListWindow& list) {
  std::string out = "#" + list.title + "\t" + std::to_string(list.index_size) + "\t" +
                    std::to_string(list.index_max) + "\t" + list.opened_by + "\n";
  // The columns come last because their number may differ from row to row.
  for (const auto& [n, row] : list.rows) {
    out += std::to_string(n) + "\t" + std::to_string(row.batches) + "\t" +
           std::to_string(row.replaced) + "\t" + std::to_string(row.arrival) + "\t" + row.icon +
           "\t" + row.item;
    for (const std::string& c : row.columns) out += "\t" + c;
    out += "\n";
  }
  return out;
}

}  // namespace tess
