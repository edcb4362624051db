#include "display/menu_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cmdline/cmdline.h"

namespace tess::display {

namespace {

bool Has(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// The text between the first two double quotes; to the end when there is only one; empty with
// none.
std::string Quoted(std::string_view line) {
  const std::size_t a = line.find('"');
  if (a == std::string_view::npos) return {};
  const std::size_t b = line.find('"', a + 1);
  return std::string(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
}

void ReplaceFirst(std::string& s, std::string_view from, char to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), 1, to);
}

// The first item of `items` with command `id`, depth first, as a look-up by command finds it.
wl::MenuItem* FindCommand(std::vector<wl::MenuItem>& items, uint16_t id) {
  std::vector<std::pair<std::vector<wl::MenuItem>*, std::size_t>> stack{{&items, 0}};
  while (!stack.empty()) {
    auto& [level, at] = stack.back();
    if (at >= level->size()) {
      stack.pop_back();
      continue;
    }
    wl::MenuItem& m = (*level)[at++];
    if (!m.items.empty()) {
      stack.emplace_back(&m.items, 0);
    } else if (!m.separator && m.id == id) {
      return &m;
    }
  }
  return nullptr;
}

wl::MenuItem NewPopup(std::string_view line) {
  wl::MenuItem p;
  p.text = Quoted(line);
  return p;
}

}  // namespace

void ClearMenu(wl::MenuTree& menu) {
  const std::size_t n = std::min<std::size_t>(menu.items.size(), kMenuClearCount);
  menu.items.erase(menu.items.begin(), menu.items.begin() + static_cast<std::ptrdiff_t>(n));
}

void MenuFromText(wl::MenuTree& menu, std::string_view text) {
  ClearMenu(menu);
  // The pop-ups being filled, innermost last. Only the innermost one's items change, so the
  // pointers into the enclosing ones stay valid.
  std::vector<wl::MenuItem*> open;
  std::vector<bool> help_on_bar;  // per bar entry added: a HELP pop-up
  const std::size_t first_new = menu.items.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) cr = text.size();
    std::string_view line = text.substr(pos, cr - pos);
    pos = cr + 1;
    // Line feeds are dropped wherever they are; the usual one leads the line.
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    std::string without_lf;
    if (line.find('\n') != std::string_view::npos) {
      without_lf.assign(line);
      without_lf.erase(std::remove(without_lf.begin(), without_lf.end(), '\n'), without_lf.end());
      line = without_lf;
    }

    if (open.empty()) {
      if (!Has(line, "POPUP")) continue;  // outside pop-ups every other line is a comment
      menu.items.push_back(NewPopup(line));
      help_on_bar.push_back(Has(line, "HELP"));
      open.push_back(&menu.items.back());
      continue;
    }
    wl::MenuItem& m = *open.back();
    if (Has(line, "END")) {
      open.pop_back();
    } else if (Has(line, "POPUP")) {
      m.items.push_back(NewPopup(line));
      open.push_back(&m.items.back());
    } else if (Has(line, "MENUITEM")) {
      if (Has(line, "SEPARATOR")) {
        wl::MenuItem sep;
        sep.separator = true;
        m.items.push_back(std::move(sep));
      } else if (Has(line, "\"")) {
        wl::MenuItem item;
        item.text = Quoted(line);
        std::string list(line);
        RipString(list);
        item.id = static_cast<uint16_t>(RipNum(list));
        const std::string grey = String_Clean(RipString(list));
        ReplaceFirst(item.text, "\\a", '\t');
        ReplaceFirst(item.text, "\\t", '\t');
        m.items.push_back(std::move(item));
        if (!grey.empty()) {
          if (wl::MenuItem* g = FindCommand(m.items, m.items.back().id)) g->enabled = false;
        }
      }
    }
  }
  // HELP pop-ups go to the right end of the bar, in their order.
  std::vector<wl::MenuItem> help;
  std::vector<wl::MenuItem> rest;
  for (std::size_t i = first_new; i < menu.items.size(); ++i) {
    (help_on_bar[i - first_new] ? help : rest).push_back(std::move(menu.items[i]));
  }
  menu.items.resize(first_new);
  for (auto& r : rest) menu.items.push_back(std::move(r));
  for (auto& h : help) menu.items.push_back(std::move(h));
}

namespace {

void BuildAndClose(wl::MenuTree& menu, RamFileTable& ram, RamFileObj* f) {
  if (!f) {
    ClearMenu(menu);
    return;
  }
  MenuFromText(menu, f->View());
  ram.RamCloseFile(f);
}

}  // namespace

void MenuFromRam(wl::MenuTree& menu, RamFileTable& ram, std::string_view name) {
  BuildAndClose(menu, ram, ram.GetFileHandle(name));
}

void MenuFromFile(wl::MenuTree& menu, RamFileTable& ram, const std::string& path) {
  RamFileObj* f = ram.RamOpenFile(path, kMenuTextMax, 1, kMenuTextMax);
  if (!f) {
    BuildAndClose(menu, ram, nullptr);
    return;
  }
  // At most the first 32000 bytes are read; a missing file leaves the RAM file empty.
  std::string text(static_cast<std::size_t>(kMenuTextMax), '\0');
  std::size_t got = 0;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    got = std::fread(text.data(), 1, text.size(), in);
    std::fclose(in);
  }
  text.resize(got);
  f->RF_Write(text);
  BuildAndClose(menu, ram, f);
}

}  // namespace tess::display
