// Fuzz target: arbitrary bytes as what a host sends a client's list window. The first byte
// chooses the part: a window description, a batch of row lines, or one row line. Whatever they
// hold, the client must not crash or overrun, and a row that reads is one that reads back the
// same when written again the way the host writes rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/list_window.h"
#include "common/vars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tess::ListWindow l;
  switch (data[0] % 3) {
    case 0:
      l.Describe(text);
      l.TakeRows(text, true);
      break;
    case 1:
      l.TakeRows(text, (data[0] & 4) != 0);
      l.SetIcon(text.substr(0, 8), "F8F895CB");
      break;
    default: {
      const auto row = tess::ParseListRow(text);
      if (!row) break;
      std::string columns;
      bool plain = true;
      for (std::size_t i = 0; i < row->data.columns.size(); ++i) {
        const std::string& c = row->data.columns[i];
        if (c.find_first_of("\r\n") != std::string::npos) plain = false;
        columns += (i ? "," : "") + tess::EncodeString(c);
      }
      if (!plain) break;
      const std::string again = "X(" + std::to_string(row->row) + ")D(" + columns + ")P(" +
                                row->data.icon + ")I(" + row->data.item + ")";
      const auto back = tess::ParseListRow(again);
      if (!back || back->row != row->row || back->data.columns != row->data.columns ||
          back->data.icon != row->data.icon || back->data.item != row->data.item) {
        std::abort();
      }
      l.TakeRows(again, false);
      break;
    }
  }
  (void)tess::ListTable(l, 0, 40);
  (void)tess::ListSummary(l);
  (void)l.RowsFromTop();
  return 0;
}
