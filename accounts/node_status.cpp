/*
 * Keeps the shared table of nodes with a caller on. Adding and removing both go through Change,
 * which opens the locked file, lets an edit function build the new text from the current one, and
 * writes the result back. A failure gives a console line and false.
 */
#include "accounts/node_status.h"

#include <functional>

#include "accounts/locked_file.h"
#include "cmdline/cmdline.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

namespace {

// Rewrites the table as edit() makes it from the current lines.
bool Change(std::string_view chat_dir, platform::Console& console,
            const std::function<void(std::string& out, const std::string& current)>& edit) {
  if (chat_dir.empty()) return true;
  const std::string path = CreateName(WithSlash(chat_dir), kNodeStatName);
  auto file = path.empty() ? nullptr : LockedTextFile::Open(path);
  std::string current;
  if (!file || !file->ReadAll(current)) {
    console.Line("NODESTAT.DAT cannot be opened");
    return false;
  }
  std::string out;
  edit(out, current);
  // An unchanged table is not written, for instance when a node without a line is removed.
  if (out == current) return true;
  if (!file->Replace(out)) {
    console.Line("NODESTAT.DAT cannot be written");
    return false;
  }
  return true;
}

// Splits at LF and drops one CR before it. A last line without a line end is still passed on, and
// a final line end yields no extra empty line.
void ForLines(const std::string& text, const std::function<void(const std::string&)>& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    each(line);
    at = end + 1;
  }
}

}  // namespace

std::string NodeStatLine(uint16_t node, bool modem, std::string_view name) {
  return "NODE" + IToA(node) + "," + (modem ? "1" : "0") + "," + String_UpCaseFancy(name);
}

bool NodeStat_Add(std::string_view chat_dir, uint16_t node, std::string_view name, bool modem,
                  platform::Console& console) {
  return Change(chat_dir, console, [&](std::string& out, const std::string& current) {
    out = current;
    // Without this a last line lacking its line end would run together with the new one. An older
    // line of the node is not looked for; StartCall calls NodeStat_Sub first.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += NodeStatLine(node, modem, name) + "\r\n";
  });
}

bool NodeStat_Sub(std::string_view chat_dir, uint16_t node, platform::Console& console) {
  const std::string prefix = "NODE" + IToA(node) + ",";
  return Change(chat_dir, console, [&](std::string& out, const std::string& current) {
    ForLines(current, [&](const std::string& line) {
      // The comma in the prefix makes the number match whole: "NODE1," is not the start of
      // "NODE10,1,Ann".
      if (String_Clean(line).empty() || line.rfind(prefix, 0) == 0) return;
      out += line + "\r\n";
    });
  });
}

}  // namespace tess
