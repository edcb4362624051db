/*
 * Keeps folder windows and the tree as plain lists built from the host's text lines, and prints
 * them. Describe starts a folder afresh and hands its icon lines to AddEntry, which takes one line
 * at a time; Remove and Find then work on that list, and Layout and Table write it out. The tree
 * is replaced whole by TakeOutline and changed in place by ChangeIcon. Pointers from Find point
 * into the vectors, so adding, removing or reading a new text can invalidate them.
 */
#include "client/folder_window.h"

#include "cmdline/cmdline.h"
#include "common/text.h"

namespace tess {

namespace {

constexpr std::string_view kOpenIcon = "DD6A871C";

bool SameId(std::string_view a, std::string_view b) {
  return String_UpCase(String_Clean(a)) == String_UpCase(String_Clean(b));
}

std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

}  // namespace

// The old icons and texts go before the first line is read, so a text without "[DATA]" leaves only
// what its own lines gave; window, name and serial stay.
bool FolderWindow::Describe(std::string_view text) {
  title.clear();
  size.clear();
  icons.clear();
  broken = 0;
  bool data = false;
  ForEachLine(text, [&](std::string_view line) {
    if (!data) {
      if (line.rfind("TITLE=", 0) == 0) title = std::string(line.substr(6));
      if (line.rfind("SIZE=", 0) == 0) size = std::string(line.substr(5));
      data = line.find("[DATA]") != std::string_view::npos;
      return;
    }
    const std::string clean = String_Clean(line);
    if (clean.empty()) return;
    // An entry cut short may have lost its closing ")"; it is then counted as broken without
    // trying AddEntry.
    if (clean.back() != ')' || !AddEntry(clean)) ++broken;
  });
  return data;
}

bool FolderWindow::AddEntry(std::string_view line) {
  FolderIcon icon;
  icon.id = String_Clean(ExtractToken(line, "ID=(", 1));
  if (icon.id.empty()) return false;
  icon.label = ExtractToken(line, "DISP=(", 1);
  icon.icon = ExtractToken(line, "ICON=(", 1);
  std::string xy = ExtractToken(line, "XY=(", 1);
  // The first call takes x off the front of xy and leaves y for the second: "40,16" gives 40, then
  // 16.
  icon.x = AToI(RipString(xy));
  icon.y = AToI(RipString(xy));
  icons.push_back(std::move(icon));
  return true;
}

bool FolderWindow::Remove(std::string_view id) {
  for (auto it = icons.begin(); it != icons.end(); ++it) {
    if (SameId(it->id, id)) {
      icons.erase(it);
      return true;
    }
  }
  return false;
}

const FolderIcon* FolderWindow::Find(std::string_view id) const {
  for (const FolderIcon& i : icons) {
    if (SameId(i.id, id)) return &i;
  }
  return nullptr;
}

FolderIcon* FolderWindow::Find(std::string_view id) {
  for (FolderIcon& i : icons) {
    if (SameId(i.id, id)) return &i;
  }
  return nullptr;
}

std::string FolderWindow::Layout() const {
  std::string out = "SIZE=" + size + "\r\n";
  for (const FolderIcon& i : icons) {
    out += "ID=(" + i.id + ") XY=(" + std::to_string(i.x) + "," + std::to_string(i.y) + ")\r\n";
  }
  return out;
}

std::string FolderWindow::Table() const {
  std::string out = "folder \"" + title + "\" (" + name + ") [" + window + "]";
  if (icons.empty()) return out + "\n  (no icons)";
  for (const FolderIcon& i : icons) {
    out += "\n  " + Pad(i.id, 12) + " " + Pad(i.label, 24) + " " + std::to_string(i.x) + "," +
           std::to_string(i.y);
  }
  return out;
}

void TreeWindow::TakeOutline(std::string_view text) {
  branches.clear();
  ForEachLine(text, [&](std::string_view line) {
    TreeBranch b;
    b.id = ExtractToken(line, "ID=(", 1);
    if (b.id.empty()) return;
    b.label = ExtractToken(line, "DISP=(", 1);
    b.icon = ExtractToken(line, "ICON=(", 1);
    b.depth = AToI(ExtractToken(line, "DEPTH=(", 1));
    branches.push_back(std::move(b));
  });
  ++outlines;
}

bool TreeWindow::ChangeIcon(std::string_view id, std::string_view icon) {
  bool found = false;
  // No early exit: each branch with this id gets the icon, while Find stops at the first.
  for (TreeBranch& b : branches) {
    if (!SameId(b.id, id)) continue;
    b.icon = std::string(icon);
    found = true;
  }
  return found;
}

const TreeBranch* TreeWindow::Find(std::string_view id) const {
  for (const TreeBranch& b : branches) {
    if (SameId(b.id, id)) return &b;
  }
  return nullptr;
}

std::string TreeWindow::Outline() const {
  std::string out = "system tree [" + window + "]";
  for (const TreeBranch& b : branches) {
    // Depth 1 or less adds no indent and depth 3 adds 2 * (3 - 1) = 4 spaces; the test keeps a
    // negative number out of the size_t cast.
    out += "\n  " +
           std::string(static_cast<std::size_t>(b.depth > 1 ? 2 * (b.depth - 1) : 0), ' ') +
           b.label + " (" + b.id + ")" + (b.icon == kOpenIcon ? "  [open]" : "");
  }
  return out;
}

}  // namespace tess
