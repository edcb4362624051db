// ListWindow: what the client keeps of one list window the host fills (a message list, the
// mail box, a search, a history, a who list, or the window a name finder sends its rows to).
//
// The host describes a window with eight lines ("[WINDOW]", TITLE=, MENU=, SIZE=x,y,w,h,
// HEADER= the headings joined by ", ", COLUMNS=n,positions..., IDXMETRICS=size,capacity,
// FLAGICON=) and sends its rows in batches, one line a row:
//
//   X(row)D(columns)P(icon)I(item)
//
// The groups after X( may come in any order (a deleted row is "P(0)D(Deleted)I(FFFFFFFF)").
// Columns are separated by commas and "$"-escaped (a comma is "$2C", a dollar "$24"), but
// parentheses are not escaped, so a column group ends only at the ")" that starts the next
// group or ends the line. A row that does not read this way is refused and counted; it never
// touches the rows already held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct ListRow {
  std::vector<std::string> columns;  // decoded
  std::string icon;
  std::string item;     // what a double click sends back
  int batches = 0;      // how often it came in a batch (the spooler sends a row once)
  int replaced = 0;     // how often it came alone, replacing what was there (a deleted row)
  int32_t arrival = 0;  // when it first came in a batch: 1 for the window's first row, ...
};

// One row line read: its number and its groups. Nothing when the line is not a row.
struct ParsedRow {
  int32_t row = 0;
  ListRow data;
};
std::optional<ParsedRow> ParseListRow(std::string_view line);

// The most columns a list may have: one description line of 255 characters holds no more.
inline constexpr int32_t kMaxListColumns = 128;

struct ListWindow {
  std::string window;     // the client window's handle (the list cell's own)
  std::string opened_by;  // DISPLAY_SHOWLIST or DISPLAY_GROWLIST; "" for a window the host
                          // sends rows to without describing it (a name finder's target)
  std::string title;
  int32_t menu = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> headings;
  int32_t column_count = 0;
  std::vector<int32_t> positions;
  int32_t index_size = 0, index_max = 0;  // IDXMETRICS
  std::string flag_icon;
  std::map<int32_t, ListRow> rows;
  std::string selected;       // the item of the last SETSELECT
  int32_t batches = 0;        // DATA files taken
  int32_t refused = 0;        // row lines that did not read
  int32_t arrivals = 0;       // rows that came in batches (each counted once)
  uint64_t last_rows_ms = 0;  // the session's clock (Now) when rows last came; 0: never
  int32_t serial = 0;         // the order in which the client learnt of the windows
  bool closed = false;

  bool Described() const { return !opened_by.empty(); }
  bool Growing() const;
  // Reads the window description; false (nothing changed) when the text is not one.
  bool Describe(std::string_view text);
  // Takes the rows of one DATA file: a batch (the spooler's "LST" files) or a single row sent
  // to replace one. Returns how many rows were taken; refused lines are counted.
  int TakeRows(std::string_view text, bool batch);
  // SETICON: every row with this item shows the icon.
  void SetIcon(std::string_view item, std::string_view icon);
  // The rows held without a gap from row 0.
  int32_t RowsFromTop() const;
  // The row with this item; nothing when none has it.
  std::optional<int32_t> RowOfItem(std::string_view item) const;
};

// Rows from..to (inclusive) as a table under the window's headings: the row number, the
// columns, the icon and the item, each column as wide as its widest entry.
std::string ListTable(const ListWindow& list, int32_t from, int32_t to);
// One line about a list: handle, kind, title, rows held of IDXMETRICS.
std::string ListSummary(const ListWindow& list);
// Every row held, for a program to read: a first line "#" TITLE TAB IDXMETRICS size TAB
// capacity TAB kind, then one line a row: row, batches, replacements, arrival, icon, item and
// the decoded columns, separated by tabs.
std::string ListDump(const ListWindow& list);

}  // namespace tess
