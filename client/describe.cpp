// What the host sends, in a form a person at the prompt can read: a menu as its entries, a
// template as its texts, fields and buttons, a note as a note. Designs and menus come from the
// resource cache (the menu index is resource 1; each entry names a compressed resource).
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "client/design_text.h"
#include "client/session.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/lz_decomp.h"
#include "common/vars.h"

namespace tess {

namespace {

std::string Token(std::string_view line, std::string_view key) {
  return ExtractToken(line, key, 0);
}

// CR and LF each end a piece, so a CRLF file yields an empty piece after each line; both users
// skip those. A last line without a line end is still passed on, and a final line end adds no
// extra piece.
void Lines(std::string_view text, const std::function<void(const std::string&)>& each) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    each(std::string(text.substr(from, end - from)));
    from = end + 1;
  }
}

// A menu text: its window's type and title, then one line an entry.
std::string MenuText(const std::string& name, std::string_view menu) {
  // Lines before [DATA] are read as KEY=value settings, those after it as entries. Any other
  // section heading turns entry reading off again.
  std::string type, title, out;
  bool data = false;
  std::vector<std::string> entries;
  Lines(menu, [&](const std::string& raw) {
    const std::string line = String_Clean(raw);
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '[') {
      data = String_UpCase(line) == "[DATA]";
      return;
    }
    if (!data) {
      // Without "=" find gives npos and the whole line becomes the key, with an empty value.
      const std::string key = String_UpCase(line.substr(0, line.find('=')));
      const std::string value = line.find('=') == std::string::npos
                                    ? std::string()
                                    : String_Clean(line.substr(line.find('=') + 1));
      if (key == "TYPE") type = value;
      if (key == "TITLE") title = value;
      return;
    }
    const std::string disp = ExtractToken(line, "DISP=(", 1);
    const std::string func = ExtractToken(line, "FUNC=(", 1);
    const std::string target = ExtractToken(line, "DATA=(", 1);
    const std::string acc = ExtractToken(line, "ACC=(", 1);
    // An entry without DISP shows its ID instead. DISP=(Mail) FUNC=(OPEN) DATA=(5) comes out as
    // "[Mail]  send @HOST CMD=OPEN DATA=5", which tells the user what choosing it sends; an entry
    // without FUNC shows only its caption and any level.
    std::string entry = "  [" + (disp.empty() ? ExtractToken(line, "ID=(", 1) : disp) + "]";
    if (!func.empty()) {
      entry += "  send @HOST CMD=" + func;
      if (!target.empty()) entry += " DATA=" + target;
      const std::string extra = ExtractToken(line, "EXTRA=(", 1);
      if (!extra.empty()) entry += " EXTRA=" + extra;
    }
    if (!acc.empty() && AToI(acc) > 0) entry += "  (level " + acc + ")";
    entries.push_back(entry);
  });
  out = "menu " + name;
  if (!type.empty()) out += " (" + String_UpCase(type) + ")";
  if (!title.empty()) out += ": " + title;
  for (const std::string& e : entries) out += "\n" + e;
  if (entries.empty()) out += "\n  (no entries)";
  return out;
}

}  // namespace

// Drops the marks of the access keys, so "&File" reads "File".
std::string MenuCaption(std::string_view text) {
  std::string s(text);
  s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
  return s;
}

std::string PullDownOutline(const wl::MenuTree& tree) {
  std::string out = "pull-down menu";
  if (tree.items.empty()) return out + "\n  (empty)";
  // Depth first with an explicit stack: a menu text may nest deeply.
  std::vector<std::pair<const std::vector<wl::MenuItem>*, std::size_t>> stack{{&tree.items, 0}};
  while (!stack.empty()) {
    // Both names refer into the top of the stack, so they are dead once emplace_back below has
    // grown it; that call must stay the last use of the loop body. The index moves on before a
    // submenu is pushed, so the level resumes at the next item.
    auto& [level, at] = stack.back();
    if (at >= level->size()) {
      stack.pop_back();
      continue;
    }
    const wl::MenuItem& m = (*level)[at++];
    // The stack depth gives the indent: 2 blanks for the top level, 4 for its submenus.
    out += "\n" + std::string(2 * stack.size(), ' ');
    if (m.separator) {
      out += "----";
      continue;
    }
    std::string caption = MenuCaption(m.text);
    std::replace(caption.begin(), caption.end(), '\t', ' ');
    out += caption;
    // A top-level item counts as a popup even when it is empty, and popups show no command number.
    const bool popup = !m.items.empty() || level == &tree.items;
    if (!popup) out += "  " + std::to_string(m.id);
    if (!m.enabled) out += " (grey)";
    if (!m.items.empty()) stack.emplace_back(&m.items, 0);
  }
  return out;
}

// Works in two steps: the index turns the name into a hexadecimal resource number, and that
// resource is unpacked. Any failure on the way gives an empty string, which callers show as a
// design that is not cached.
std::string ClientSession::CachedDesign(const std::string& name) const {
  if (!cache_ || name.empty()) return {};
  std::string index;
  if (!ReadWholeFile(cache_->ResourcePath(1), index)) return {};
  std::string alias;
  const std::string want = String_UpCase(String_Clean(name));
  Lines(index, [&](const std::string& line) {
    const std::size_t eq = line.find('=');
    // The first matching line with a value wins; the walk cannot be broken off, so later lines are
    // just skipped.
    if (!alias.empty() || eq == std::string::npos) return;
    if (String_UpCase(String_Clean(line.substr(0, eq))) == want) {
      alias = String_Clean(line.substr(eq + 1));
    }
  });
  // strtoul stops quietly at the first bad character, so "1G" would open resource 1, the index
  // itself. At most 8 digits also keeps the number within 32 bits: "1F" gives resource 31.
  if (alias.empty() || alias.size() > 8 ||
      alias.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return {};
  }
  const auto number = static_cast<uint32_t>(std::strtoul(alias.c_str(), nullptr, 16));
  std::string packed, out;
  if (!ReadWholeFile(cache_->ResourcePath(number), packed)) return {};
  if (LZ_DecodeBytes(packed, out) != LzResult::kOk) return {};
  return out;
}

// An empty result means there is nothing to print. The tests run in order and the first match
// returns, so a command that fits none of them reaches the raw line at the end. The text is built
// from the lists, folders and trees as they stand at the call, and rows_told_ is the one thing
// changed here.
std::string ClientSession::Describe(const HostCommand& c) {
  const std::string& cmd = c.cmd;
  const std::string window = Token(c.line, kKeyDest);
  const std::string data = Token(c.line, kKeyData);
  if (cmd == kCmdDisplayOkNote) {
    const NoteText n = SplitCmdLine(ExtractToken(c.line, kKeyCmdLine, 1));
    return "note: " + n.title + ": " + n.text;
  }
  if (cmd == kCmdDisplayYesNo || cmd == kCmdChatYesNo) {
    const NoteText n = SplitCmdLine(ExtractToken(c.line, kKeyCmdLine, 1));
    return "question: " + n.title + ": " + n.text + "   (answer yes | answer no)";
  }
  if (cmd == kCmdListData) {
    std::string out = "purchase list [" + c.dest + "]";
    // Searched from the back, so the list added last for this window is the one shown.
    for (auto it = purchase_lists_.rbegin(); it != purchase_lists_.rend(); ++it) {
      if (it->window != c.dest) continue;
      for (const std::string& row : it->rows) out += "\n  " + row;
      break;
    }
    return out;
  }
  if (cmd == kCmdDisplayShowPlt) {
    // A copy, because data is const and RipString works on the string it is given.
    std::string list = data;
    const std::string name = RipString(list);
    std::string out = "template " + name + " [" + window + "]";
    const std::string design = CachedDesign(name);
    std::vector<std::string> fields;
    if (design.empty()) {
      out += "\n  (its design is not in the cache)";
    } else {
      for (const DesignItem& item : ReadDesignItems(design)) {
        if (item.kind == DesignItem::Text) {
          out += "\n  " + item.text;
        } else if (item.kind == DesignItem::Field) {
          std::string value = vars_.GetVarList(item.name);
          // The five stars hide the length as well as the value. An empty field still shows "...",
          // so the user can see that it is not filled in.
          if (item.name.find("PASS") != std::string::npos && !value.empty()) value = "*****";
          out += "\n  " + item.name + " = " + (value.empty() ? std::string("...") : value);
          fields.push_back(item.name);
        } else if (item.kind == DesignItem::Button) {
          out += "\n  <" + item.text + ">" + (item.name.empty() ? "" : " (" + item.name + ")");
        }
      }
    }
    // Fields NAME and CITY give "(answer NAME=... CITY=... | answer cancel)". With no known
    // fields, as when the design is missing, a general pattern stands in.
    std::string hint = "answer";
    for (const std::string& f : fields) hint += " " + f + "=...";
    if (fields.empty()) hint += " NAME=VALUE ...";
    out += "\n  (" + hint + " | answer cancel";
    if (String_UpCase(name) == "LOGON") out += " | logon NAME PASSWORD";
    return out + ")";
  }
  if (cmd == kCmdOpenMenu || cmd == kCmdOpenButtonMenu || cmd == kCmdOpenListMenu ||
      cmd == kCmdOpenTreeMenu) {
    const std::string menu = CachedDesign(data);
    if (menu.empty()) return "menu " + data + " [" + window + "] (not in the cache)";
    return MenuText(data, menu);
  }
  if (cmd == kCmdDisplayDes) {
    std::string out = "window " + data + " [" + window + "]";
    // Only the fixed texts are listed. A design that is not cached yields no items, so the heading
    // stands alone.
    for (const DesignItem& item : ReadDesignItems(CachedDesign(data))) {
      if (item.kind == DesignItem::Text) out += "\n  " + item.text;
    }
    return out;
  }
  if (cmd == kCmdDisplayPullDown) {
    return pulldown_ ? PullDownOutline(*pulldown_) : std::string("pull-down menu");
  }
  // Folder and tree windows print whole, and again whenever they change.
  if (cmd == kCmdDisplayShowMenu) {
    const auto f = folders_.find(window);
    return f == folders_.end() ? "folder [" + window + "]" : f->second.Table();
  }
  if (cmd == kCmdAddEntry || cmd == kCmdDisposeEntry) {
    // Looked up by the command's own destination, not by the DEST= value the window commands use.
    // An unknown folder prints nothing.
    const auto f = folders_.find(c.dest);
    if (f == folders_.end()) return {};
    std::string out;
    if (cmd == kCmdDisposeEntry && Token(c.line, kKeyExtra) == "QUESTION") {
      out = "question: Folder: Delete " + data + "?   (answer yes | answer no)\n";
    }
    return out + f->second.Table();
  }
  if (cmd == kCmdDisplayTree) return "system tree [" + window + "] (the outline follows)";
  if (cmd == kCmdSetData || cmd == kCmdChangeIcon) {
    const auto t = trees_.find(c.dest);
    if (t == trees_.end()) return {};
    return t->second.Outline();
  }
  if (cmd == kCmdDisplayShowList || cmd == kCmdDisplayGrowList) {
    const ListWindow* l = List(window);
    if (!l) return "list [" + window + "]";
    return "list [" + window + "] " + (l->Growing() ? "(growing)" : "(fixed)") + ": " + l->title +
           "   (list TEXT makes it the current list; show prints its rows)";
  }
  // When no list is open under this handle, the test fails and the command goes on to the raw line
  // at the end.
  if (const ListWindow* l = List(c.dest);
      l && (cmd == kCmdData || cmd == kCmdSetIcon || cmd == kCmdSetSelect)) {
    if (cmd == kCmdData) {
      // A row sent alone replaces one; batches are told at the first, at every hundred rows
      // and when a fixed list is whole, so a long list does not flood the prompt.
      const bool batch = String_UpCase(data).rfind("LST", 0) == 0;
      const std::size_t now = l->rows.size();
      std::size_t& told = rows_told_[c.dest];
      if (told > now) told = 0;  // a new list under the same handle
      // Lets the final count through even inside a hundred already told; told < now keeps a
      // finished list from being announced again.
      const bool whole = l->Described() && !l->Growing() &&
                         static_cast<int64_t>(now) >= l->index_size && told < now;
      // With batches of 20 and a fixed list of 250 rows, the counts told are 20, 100, 200 and 250.
      // At 40 both divisions give 0, so that batch is silent.
      if (batch && told != 0 && now / 100 == told / 100 && !whole) return {};
      told = now;
      return "  list [" + c.dest + "]: " + std::to_string(now) + " rows" +
             (l->Described() ? " of " + std::to_string(l->index_size) : std::string()) +
             (batch ? std::string() : " (a row replaced)");
    }
    // An item that matches no row is named by its own text instead of a row number.
    const std::optional<int32_t> row = l->RowOfItem(data);
    const std::string which = row ? "row " + std::to_string(*row) : "item " + data;
    if (cmd == kCmdSetIcon) {
      return "  list [" + c.dest + "]: " + which + " shows icon " + Token(c.line, kKeyExtra);
    }
    return "  list [" + c.dest + "]: " + which + " selected";
  }
  if (cmd == kCmdSetTitle)
    return "  title of " + c.dest + ": " + ExtractToken(c.line, kKeyTitle, 1);
  if (cmd == kCmdAccessFilt) {
    // Before the logon is complete the filter says nothing of use to the user, so it is passed
    // over.
    if (!LoggedOn()) return {};
    return "logged on: access level " + data +
           (Token(c.line, kKeyExtra).empty() ? std::string()
                                             : ", tags " + Token(c.line, kKeyExtra));
  }
  if (cmd == kCmdAppsDispose) return "  window " + window + " closed";
  if (cmd == kCmdAppsDisposeAll) return "all windows closed";
  if (cmd == kCmdSystemHalt) return "the host ends the session";
  if (cmd == kCmdTermInit) return "session initialisation...";
  if (cmd == kCmdUnpack) return "resources up to date";
  if (cmd == kCmdHostSend || cmd == kCmdHostReceive) {
    const ClientTransfer* t = TransferFor(window);
    if (cmd == kCmdHostReceive) {
      // For an upload the last entry for this window replaces what TransferFor found; if there is
      // none, that result stays.
      for (const ClientTransfer& u : transfers_) {
        if (u.window == window) t = &u;
      }
    }
    const std::string name = t ? t->source_name : std::string("?");
    // A negative size counts as not known and is left out.
    const std::string size =
        t && t->size >= 0 ? " (" + std::to_string(t->size) + " bytes)" : std::string();
    return (cmd == kCmdHostSend ? "download " : "upload ") + name + size +
           (cmd == kCmdHostSend ? " coming" : " asked for");
  }
  if (cmd == kCmdSetVars) {
    return "variables set";
  }
  // What belongs to a transfer, the initialisation or a window's stream: nothing to read.
  for (std::string_view quiet :
       {kCmdInitSession, kCmdDecomp, kCmdRecvRes, kCmdNewBlock, kCmdLastBlock, kCmdNetFile,
        kCmdNewData, kCmdNewRes, kCmdMsgText, kCmdChatBlock}) {
    if (cmd == quiet) return {};
  }
  // Short handles are padded to 8 so that the lines align. The raw line goes through MaskSecrets
  // because it is printed as it came.
  std::string dest = c.dest;
  if (dest.size() < 8) dest.resize(8, ' ');
  return dest + " " + MaskSecrets(c.line);
}

}  // namespace tess
