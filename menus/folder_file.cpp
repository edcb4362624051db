/*
 * Treats a folder file as plain text: one scan cuts the text into lines, another cuts a line into
 * KEY=(value) groups, and both reading and editing rest on these two. Readers take a text the
 * caller already holds and split it at the [DATA] line before they look at entries. Edits take a
 * path and go through EditFolder, which opens the file under its lock, reads it, lets a callback
 * build the new text from the old, and replaces the file. Nothing is remembered between calls, so
 * each edit starts from the text as it stands under its own lock.
 */
#include "menus/folder_file.h"

#include <unistd.h>

#include <charconv>

#include "accounts/locked_file.h"
#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "cmdline/line_builder.h"
#include "common/config.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

namespace {

constexpr std::string_view kDataMark = "[DATA]";
constexpr std::string_view kSizeKey = "SIZE=";
constexpr std::string_view kCrLf = "\r\n";

// Lower-case letters are no key characters, so "id=(A)" has an empty key and is passed over, while
// "xID=(A)" still reads as ID.
bool KeyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where each "KEY=(value)" group of a line stands: fn(key, value, group_begin, group_end),
// group_end just past the ")" (or the line's end for an open group).
template <typename Fn>
void ForEachGroup(std::string_view line, Fn&& fn) {
  // The search resumes behind each group's end, so a "=(" inside a value is never seen as a group.
  // "DISP=(a ID=(b) ID=(c)" gives DISP the value "a ID=(b" and ID the value "c". An open group
  // takes the rest of the line and ends the scan.
  std::size_t at = 0;
  while ((at = line.find("=(", at)) != std::string_view::npos) {
    std::size_t key = at;
    while (key > 0 && KeyChar(line[key - 1])) --key;
    const std::size_t from = at + 2;
    std::size_t end = line.find(')', from);
    const std::size_t value_end = end == std::string_view::npos ? line.size() : end;
    const std::size_t group_end = end == std::string_view::npos ? line.size() : end + 1;
    // A "=(" with no key before it is not reported, but its value is still skipped as a whole, so
    // tokens inside it stay hidden too.
    if (key < at) {
      if (!fn(line.substr(key, at - key), line.substr(from, value_end - from), key, group_end)) {
        return;
      }
    }
    at = group_end;
  }
}

std::string UpTrim(std::string_view v) { return String_UpCase(TrimControls(v)); }

// The order here must match the EntryKey enum and the fields array in ReadFolderEntry, since all
// three are joined by index alone. A new key has to go in at the same place in each.
constexpr std::string_view kEntryKeys[] = {"XY",   "DISP",  "ID",  "ICON", "FUNC",
                                           "DAT1", "EXTRA", "ACC", "TAGS"};
constexpr std::size_t kKeyCount = std::size(kEntryKeys);
enum EntryKey : std::size_t { kXY, kDisp, kId, kIcon, kFunc, kDat1, kExtra, kAcc, kTags };

// The values of an entry line by key, as views into the line; the first of each key counts.
struct EntryViews {
  std::string_view v[kKeyCount];
  // Tells a token that is present but empty from one that is absent, which the view alone cannot
  // do.
  bool seen[kKeyCount] = {};
};

EntryViews ReadViews(std::string_view line) {
  EntryViews out;
  ForEachGroup(line,
               [&out](std::string_view key, std::string_view value, std::size_t, std::size_t) {
                 for (std::size_t k = 0; k < kKeyCount; ++k) {
                   if (key == kEntryKeys[k]) {
                     // An empty first token still counts as the first: "ID=() ID=(A)" leaves the
                     // id empty. The views point into the line, so they must not outlive the text
                     // behind it.
                     if (!out.seen[k]) out.v[k] = value;
                     out.seen[k] = true;
                     break;
                   }
                 }
                 return true;
               });
  return out;
}

// Lines with their ends, as ForEachRawLine, without the call through std::function.
template <typename Fn>
void EachRawLine(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    // "\r\n" is taken as one line end, a lone "\r" or "\n" as one each. "a\r\nb" yields ("a",
    // "\r\n") and then ("b", ""). Writing both parts back for each line restores the text exactly,
    // which the rewrites rely on. An empty text yields no line.
    std::size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    fn(text.substr(pos, end - pos), text.substr(end, next - end));
    pos = next;
  }
}

// A value taken from a command line as it may stand in a file and on the wire.
std::string CleanValue(std::string_view v) {
  // Brackets are swapped because a ")" would end the token early when the line is read back, and
  // control characters because a CR or LF would split the entry into two lines. Each replacement
  // is one character for one, so the width still holds after the cut.
  std::string out(v.substr(0, std::min(v.size(), kFolderValueWidth)));
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '(') {
      c = '[';
    } else if (c == ')') {
      c = ']';
    } else if (u < 32 || u == 127) {
      c = ' ';
    }
  }
  return out;
}

std::optional<int32_t> SmallInt(std::string_view v) {
  v = TrimControls(v);
  if (v.empty()) return std::nullopt;
  int32_t n = 0;
  const char* first = v.data();
  // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over by hand.
  if (*first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, v.data() + v.size(), n);
  // The number must use up the whole trimmed part: "12a" and a lone "+" are refused rather than
  // read in part.
  if (ec != std::errc() || ptr != v.data() + v.size() || first == v.data() + v.size()) {
    return std::nullopt;
  }
  if (n < -32768 || n > 32767) return std::nullopt;
  return n;
}

// Rebuilds the list from the parsed numbers instead of copying the input, so equal values get
// equal text: " 10, +020" with count 2 becomes "10,20". That lets ApplyFolderLayout compare
// positions as strings. "1," fails on its empty second part, and "1,2,3" fails on the count.
std::optional<std::string> Integers(std::string_view value, int count) {
  std::string out;
  int seen = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = value.find(',', pos);
    const std::string_view part =
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const std::optional<int32_t> n = SmallInt(part);
    if (!n) return std::nullopt;
    if (seen++) out += ',';
    out += std::to_string(*n);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (seen != count) return std::nullopt;
  return out;
}

// The line end a file uses: the first one it has, else CR LF.
std::string_view LineEndOf(std::string_view text) {
  // Only the first line end is looked at; in a file with mixed ends, appended lines follow that
  // one.
  const std::size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return kCrLf;
  if (text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? kCrLf : std::string_view("\r");
}

// Read, change and replace the folder file under its lock. change returns false to leave the
// file as it is.
FolderEdit EditFolder(const std::string& path,
                      const std::function<bool(const std::string&, std::string&)>& change) {
  if (path.empty()) return FolderEdit::kMissing;
  std::unique_ptr<LockedTextFile> file = LockedTextFile::Open(path, LockedTextFile::kExisting);
  // Opening gives the same null for an absent file and for one that could not be opened or locked,
  // so a look at the path afterwards tells kMissing from kFailed.
  if (!file) return ::access(path.c_str(), F_OK) == 0 ? FolderEdit::kFailed : FolderEdit::kMissing;
  std::string old;
  if (!file->ReadAll(old)) return FolderEdit::kFailed;
  std::string now;
  // A callback that declines leaves the file unwritten and still yields kDone. The result
  // therefore says that nothing failed, not that something was changed.
  if (!change(old, now)) return FolderEdit::kDone;
  // The lock object lives until this function returns, so the read, the change and the replacement
  // form one step for other writers that take the lock.
  return file->Replace(now) ? FolderEdit::kDone : FolderEdit::kFailed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

std::string FolderEntry::Key() const { return UpTrim(id); }
std::string FolderEntry::Func() const { return UpTrim(func); }
std::string FolderEntry::Target() const { return std::string(TrimControls(dat1)); }
int32_t FolderEntry::Level() const { return RequiredLevel(TrimControls(acc)); }
bool FolderEntry::Admits(const AccessPair& caller) const { return AccCheck(Level(), tags, caller); }

FolderEntry ReadFolderEntry(std::string_view line) {
  const EntryViews views = ReadViews(line);
  FolderEntry e;
  std::string* fields[] = {&e.xy,   &e.disp,  &e.id,  &e.icon, &e.func,
                           &e.dat1, &e.extra, &e.acc, &e.tags};
  // An absent key leaves an empty string here, just like an empty token. Code that must know the
  // difference uses ReadViews and its seen flags.
  for (std::size_t k = 0; k < kKeyCount; ++k) fields[k]->assign(views.v[k]);
  return e;
}

bool IsEntryLine(std::string_view line) {
  const std::string_view t = TrimControls(line);
  return !t.empty() && line.front() != ';' && t.front() != ';';
}

// Values are written as they are, so none may contain ")" or a line end. Entries from
// EntryFromCommand have had those replaced, and values read by ReadFolderEntry end before the
// first ")".
std::string FolderEntryLine(const FolderEntry& e) {
  std::string out;
  out.reserve(64 + e.disp.size() + e.dat1.size());
  const auto put = [&out](std::string_view key, std::string_view value) {
    out += key;
    out += value;
    out += ") ";
  };
  put("XY=(", e.xy);
  put("DISP=(", e.disp);
  put("ID=(", e.id);
  put("ICON=(", e.icon);
  put("FUNC=(", e.func);
  put("DAT1=(", e.dat1);
  if (!e.extra.empty()) put("EXTRA=(", e.extra);
  if (!e.acc.empty()) put("ACC=(", e.acc);
  if (!e.tags.empty()) put("TAGS=(", e.tags);
  return out;
}

// ConvertRes writes the same four tokens straight from its views, so a change of format here has
// to be made there as well.
std::string DescriptionLine(const FolderEntry& e) {
  std::string out;
  out.reserve(32 + e.xy.size() + e.disp.size() + e.id.size() + e.icon.size());
  out += "XY=(";
  out += e.xy;
  out += ") DISP=(";
  out += e.disp;
  out += ") ID=(";
  out += e.id;
  out += ") ICON=(";
  out += e.icon;
  out += ')';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

void ForEachRawLine(std::string_view text,
                    const std::function<void(std::string_view, std::string_view)>& fn) {
  EachRawLine(text, fn);
}

FolderSections SplitFolder(std::string_view text) {
  const std::size_t mark = text.find(kDataMark);
  // Without the mark the whole text is window section and the data part is empty, so readers find
  // no entries even if some lines look like entries.
  if (mark == std::string_view::npos) return {text, {}, false};
  // The mark may stand anywhere in its line; whatever follows it there still belongs to the window
  // section. Both returned parts are views into text.
  std::size_t end = mark;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') ++end;
  return {text.substr(0, end), text.substr(end), true};
}

void ForEachFolderEntry(std::string_view text, const std::function<void(const FolderEntry&)>& fn) {
  const FolderSections s = SplitFolder(text);
  EachRawLine(s.data, [&fn](std::string_view line, std::string_view) {
    if (IsEntryLine(line)) fn(ReadFolderEntry(line));
  });
}

std::optional<FolderEntry> FindFolderEntry(std::string_view text, std::string_view id) {
  const std::string want = UpTrim(id);
  std::optional<FolderEntry> found;
  // Entries without an id have an empty key, so an empty search id would otherwise match the first
  // of them.
  if (want.empty()) return found;
  const FolderSections s = SplitFolder(text);
  EachRawLine(s.data, [&](std::string_view line, std::string_view) {
    if (found || !IsEntryLine(line)) return;
    FolderEntry e = ReadFolderEntry(line);
    if (e.Key() == want) found = std::move(e);
  });
  return found;
}

std::string ConvertRes(std::string_view text, const AccessPair& caller) {
  const FolderSections s = SplitFolder(text);
  std::string out;
  out.reserve(text.size() + 64);
  // Window lines are copied without a check on the caller, comments included, but their line ends
  // become CR LF, even for a last line that had none.
  EachRawLine(s.window, [&out](std::string_view line, std::string_view) {
    out += line;
    out += kCrLf;
  });
  EachRawLine(s.data, [&](std::string_view line, std::string_view) {
    if (!IsEntryLine(line)) return;
    const EntryViews e = ReadViews(line);
    // The same test as FolderEntry::Admits, made on views to spare copying every entry. The two
    // must stay alike, or the window would show entries that the entry's own check refuses, or
    // hide ones it admits.
    if (!AccCheck(RequiredLevel(TrimControls(e.v[kAcc])), e.v[kTags], caller)) return;
    out += "XY=(";
    out += e.v[kXY];
    out += ") DISP=(";
    out += e.v[kDisp];
    out += ") ID=(";
    out += e.v[kId];
    out += ") ICON=(";
    out += e.v[kIcon];
    out += ")\r\n";
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Names and paths

bool IsFolderName(std::string_view name) {
  // Neither a dot nor a slash passes, so a name can add no directory step or extension of its own
  // to the path FolderPath builds.
  if (name.empty() || name.size() > kFolderNameMax) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FoldersDir(VlConfig& config) {
  std::string dir = config.VL_GetDir(kFoldersDirKey);
  if (dir.empty()) dir = WithSlash(config.VL_HomeDir()) + "FOLDERS/";
  return dir;
}

std::string FolderPath(std::string_view dir, std::string_view name) {
  if (dir.empty() || !IsFolderName(name)) return {};
  return FindExisting(dir, std::string(name) + std::string(kFolderExt));
}

// ---------------------------------------------------------------------------------------------
// What an entry opens

bool IsFolderHostCommand(std::string_view func) {
  constexpr std::string_view kCommands[] = {kCmdMsgList,  kCmdFileList, kCmdBulletin,  kCmdTemplate,
                                            kCmdMailbox,  kCmdWhosOn,   kCmdWhoCalled, kCmdSysTree,
                                            kCmdUserPref, kCmdComment,  kCmdExtDll};
  // The comparison is exact, so callers pass the trimmed, upper-cased form that FolderEntry::Func
  // gives.
  for (std::string_view c : kCommands) {
    if (func == c) return true;
  }
  return false;
}

std::optional<FolderLaunch> LaunchOf(const FolderEntry& e) {
  const std::string func = e.Func();
  if (func == kFuncMsgFolderList) return std::nullopt;
  if (IsFolderHostCommand(func)) return FolderLaunch{func, e.Target()};
  // Any other function, an empty or unknown one included, counts as a folder: FUNC=(XYZ)
  // DAT1=(GAMES) launches "FOLDER" with the target "GAMES".
  return FolderLaunch{std::string(kFuncFolder), e.Target()};
}

std::string FolderHostLine(const FolderEntry& e) {
  const std::string func = e.Func();
  const std::string target = e.Target();
  LineBuilder line;
  line.Word(kKeyCmd, func).Word(kKeyData, target);
  if (func == kCmdExtDll) {
    const std::string extra(TrimControls(e.extra));
    line.Word(kKeyExtra, extra.empty() ? target : extra);
  }
  line.Text(kKeyTitle, e.disp);
  return line.Str();
}

// ---------------------------------------------------------------------------------------------
// Edits

std::optional<std::string> ParseXY(std::string_view value) { return Integers(value, 2); }
std::optional<std::string> ParseSize(std::string_view value) { return Integers(value, 4); }

std::optional<FolderEntry> EntryFromCommand(std::string_view line) {
  FolderEntry raw = ReadFolderEntry(line);
  FolderEntry e;
  // A bad position does not reject the entry; only the id can do that.
  e.xy = ParseXY(raw.xy).value_or("0,0");
  e.disp = CleanValue(raw.disp);
  e.id = CleanValue(TrimControls(raw.id));
  e.icon = CleanValue(TrimControls(raw.icon));
  e.func = CleanValue(TrimControls(raw.func));
  e.dat1 = CleanValue(TrimControls(raw.dat1));
  e.extra = CleanValue(TrimControls(raw.extra));
  e.acc = CleanValue(TrimControls(raw.acc));
  e.tags = CleanValue(TrimControls(raw.tags));
  // Checked after cleaning, so a tab inside an id, by now a blank, is caught too.
  if (e.id.empty() || e.id.find(' ') != std::string::npos) return std::nullopt;
  return e;
}

FolderEdit AppendFolderEntry(const std::string& path, const FolderEntry& e) {
  const std::string line = FolderEntryLine(e);
  return EditFolder(path, [&line](const std::string& old, std::string& now) {
    const std::string_view eol = LineEndOf(old);
    now = old;
    // Closes an unfinished last line first, or the new text would run on behind it. "SIZE=1,2,3,4"
    // without a line end grows a CR LF, then the "[DATA]" line, then the entry.
    if (!now.empty() && now.back() != '\n' && now.back() != '\r') now += eol;
    if (!SplitFolder(old).has_data_line) {
      now += kDataMark;
      now += eol;
    }
    now += line;
    now += eol;
    return true;
  });
}

FolderEdit RemoveFolderEntries(const std::string& path, std::string_view id) {
  const std::string want = UpTrim(id);
  return EditFolder(path, [&want](const std::string& old, std::string& now) {
    const FolderSections s = SplitFolder(old);
    now.assign(s.window);
    EachRawLine(s.data, [&](std::string_view line, std::string_view eol) {
      const std::string key = UpTrim(ReadViews(line).v[kId]);
      if (!key.empty() && key != want && IsEntryLine(line)) {
        now += line;
        now += eol;
      }
    });
    // The file is replaced even when no entry had the id, so kDone does not prove that one was
    // removed.
    return true;
  });
}

namespace {

// The line with its XY=( group's value replaced (an "XY=(" group put in front when it has
// none).
std::string WithXY(std::string_view line, std::string_view xy) {
  std::string out;
  bool done = false;
  // Only the first XY group is replaced, the one readers use, and the text around it stays:
  // "ID=(A) XY=(1,2) ICON=(B)" with "5,6" becomes "ID=(A) XY=(5,6) ICON=(B)". The new value goes
  // in unchecked.
  ForEachGroup(line,
               [&](std::string_view key, std::string_view, std::size_t begin, std::size_t end) {
                 if (key != "XY") return true;
                 out.assign(line.substr(0, begin));
                 out += "XY=(";
                 out += xy;
                 out += ')';
                 out += line.substr(end);
                 done = true;
                 return false;
               });
  if (!done) {
    out = "XY=(";
    out += xy;
    out += ") ";
    out += line;
  }
  return out;
}

}  // namespace

FolderEdit SetFolderEntryXY(const std::string& path, std::string_view id, std::string_view xy) {
  const std::string want = UpTrim(id);
  return EditFolder(path, [&](const std::string& old, std::string& now) {
    const FolderSections s = SplitFolder(old);
    now.assign(s.window);
    bool found = false;
    EachRawLine(s.data, [&](std::string_view line, std::string_view eol) {
      if (!found && IsEntryLine(line) && UpTrim(ReadViews(line).v[kId]) == want) {
        found = true;
        now += WithXY(line, xy);
      } else {
        now += line;
      }
      now += eol;
    });
    // With no matching entry the file is not rewritten, yet the caller gets kDone.
    return found;
  });
}

FolderLayout ReadFolderLayout(std::string_view layout) {
  FolderLayout out;
  EachRawLine(layout, [&out](std::string_view line, std::string_view) {
    const std::size_t size_at = line.find(kSizeKey);
    // A line holding any "=(" is read as an entry, so a label such as DISP=(SIZE=9) is not
    // mistaken for the window size.
    if (size_at != std::string_view::npos && line.find("=(") == std::string_view::npos) {
      if (!out.size) {
        std::string_view value = line.substr(size_at + kSizeKey.size());
        // The value ends at the first blank, so unlike a folder file's own line, "SIZE=1, 2,3,4"
        // is cut to "1," and gives no size. A later SIZE= line may still supply one.
        value = value.substr(0, value.find(' '));
        out.size = ParseSize(value);
      }
      return;
    }
    const FolderEntry e = ReadFolderEntry(line);
    const std::string key = e.Key();
    if (key.empty() || out.xy.contains(key)) return;
    // An unreadable position is not stored, so a later line with the same id can still provide it;
    // once stored, the first one stays.
    if (std::optional<std::string> xy = ParseXY(e.xy)) out.xy.emplace(key, std::move(*xy));
  });
  return out;
}

std::string ApplyFolderLayout(std::string_view text, const FolderLayout& layout) {
  const FolderSections s = SplitFolder(text);
  std::string now;
  now.reserve(text.size() + 64);
  // A value that reads as the same numbers keeps its line byte for byte.
  EachRawLine(s.window, [&](std::string_view line, std::string_view eol) {
    const std::string_view t = TrimControls(line);
    // An unreadable size in the file compares as different and is replaced. A rewritten line keeps
    // only its line end; blanks before SIZE= are dropped.
    if (layout.size && t.starts_with(kSizeKey) &&
        ParseSize(t.substr(kSizeKey.size())) != layout.size) {
      now += kSizeKey;
      now += *layout.size;
    } else {
      now += line;
    }
    now += eol;
  });
  EachRawLine(s.data, [&](std::string_view line, std::string_view eol) {
    // Comment lines get empty views and so never match an id. Unlike SetFolderEntryXY, this moves
    // each entry that shares the id, not just the first.
    const EntryViews e = IsEntryLine(line) ? ReadViews(line) : EntryViews{};
    const auto it = e.seen[kId] ? layout.xy.find(UpTrim(e.v[kId])) : layout.xy.end();
    if (it != layout.xy.end() && ParseXY(e.v[kXY]) != it->second) {
      now += WithXY(line, it->second);
    } else {
      now += line;
    }
    now += eol;
  });
  return now;
}

FolderEdit SaveFolderLayout(const std::string& path, const FolderLayout& layout) {
  return EditFolder(path, [&layout](const std::string& old, std::string& now) {
    now = ApplyFolderLayout(old, layout);
    // A layout that changes nothing, such as one saved without moving an icon, causes no write.
    return now != old;
  });
}

}  // namespace tess
