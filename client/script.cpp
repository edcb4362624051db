/*
 * Plays a text script against one live client session and stops at the first step that fails.
 * ParseScript cuts the text into lines and ParseStep checks the words of each, so a malformed line
 * is found before anything is sent. Run then passes the steps to RunStep, which chooses a method
 * by the verb; a step that waits lets the session run until its condition holds, the call ends or
 * its time is up, and the outcome goes out through Hold or Fail. The runner keeps its place
 * between steps: cursors into the received commands and chat lines, the transfers already matched,
 * the current list and reader. The order of steps therefore matters.
 */
#include "client/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cellrt/commands.h"
#include "client/design_text.h"
#include "client/list_window.h"
#include "client/session.h"
#include "cmdline/cmdline.h"
#include "cmdline/line_builder.h"
#include "common/access.h"
#include "common/atomic_file.h"
#include "common/menu_entries.h"
#include "common/text.h"
#include "display/design_file.h"

namespace tess {

namespace {

// The wait when a line names no time; a time on the line replaces it and is not added to it.
constexpr double kDefaultSeconds = 10;
// The wait for download and upload steps. Upload adds more for the size of the file, so this is
// its base and not its limit.
constexpr double kTransferSeconds = 60;
// A logon before initialisation waits for the resources first.
constexpr double kLogonSeconds = 30;
// How long a step that needs a logged-on caller waits for a logon under way.
constexpr uint32_t kLogonWaitMs = 30000;

// The host commands that the host takes only from a logged-on caller (SYSTEM_HALT it takes at
// any time; anything else to "@HOST" it drops before logon as well as after).
bool NeedsLogon(std::string_view cmd) {
  // The comparison is exact, letter case included, which is why RunStep puts the CMD token in
  // upper case before it asks.
  for (std::string_view c : {kCmdSysTree, kCmdUserPref, kCmdRecvQueue, kCmdComment, kCmdMsgList,
                             kCmdFileList, kCmdWhosOn, kCmdWhoCalled, kCmdBulletin, kCmdTemplate,
                             kCmdMailbox, kCmdExtDll, kCmdNameServer}) {
    if (cmd == c) return true;
  }
  return false;
}

// The destination of "send" that stands for the current list window.
constexpr std::string_view kCurrentList = "list";
// How long a growing list must stay quiet before "rows all" holds.
constexpr uint64_t kListQuietMs = 1500;

// A row number: decimal digits only, at most nine.
std::optional<int32_t> RowNumber(const std::string& word) {
  // Nine digits are at most 999999999, which fits an int32_t, so neither stol nor the cast below
  // can overflow. A sign is refused as well: "-1" is no row number, and ListStep can read a
  // negative step number as "all".
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<int32_t>(std::stol(word));
}

// Puts one blank between words whatever stood there before, and the quotes are gone by then: the
// words files and "a b" give: files a b. Steps that must keep the line as written use After
// instead.
std::string Joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::string NoteText(const ClientNote& n) {
  return n.title.empty() ? n.text : n.title + ": " + n.text;
}

// Changes ASCII letters only and ignores the locale; bytes of accented letters pass through as
// they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A time in seconds ("5", "0.5"), or nothing.
std::optional<double> Seconds(const std::string& word) {
  // The characters are checked before strtod sees them, because strtod by itself also takes signs,
  // exponents, hexadecimal and "inf". "1e3" and "-1" are refused here.
  if (word.empty() || word.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // "1.2.3" passes the character test, but strtod stops at the second dot, so *end is not 0. A
  // lone "." converts nothing and leaves end at the start. The upper limit also keeps the
  // milliseconds of Ms within 32 bits: 86400 * 1000 is 86400000.
  if (end == word.c_str() || *end != '\0' || v < 0 || v > 86400) return std::nullopt;
  return v;
}

// The text after the first `words` words of a line, as written.
std::string After(std::string_view line, int words) {
  // Each turn steps over blanks and then over one word. With "send list CMD=X DATA=1" and two
  // words to pass, the first turn ends after "send", the second after "list", and the result is
  // "CMD=X DATA=1". Quotes in the rest are kept, which the words of SplitWords would have lost. A
  // line with too few words gives an empty string.
  std::size_t at = 0;
  for (int i = 0; i < words; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return {};
    at = line.find_first_of(" \t", at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string_view::npos ? std::string() : String_Clean(line.substr(at));
}

// The chat step's sub-command and its words; the error, when there is one.
std::optional<std::string> ParseChat(ScriptStep& s, const std::string& clean) {
  // An error text is the result here and nothing means success, the other way round from
  // ParseStep, which wraps the text with bad().
  if (s.args.empty()) return "chat needs open, say, heard, invite, page, who or close";
  s.args[0] = Lower(s.args[0]);
  const std::string& sub = s.args[0];
  const std::size_t n = s.args.size();
  s.seconds = kDefaultSeconds;
  // Takes the last word as the time when it reads as one, so "chat heard room 12" waits 12 seconds
  // for "room". The size test keeps args[0] in place: the sub-command must stay for Chat, and sub
  // is a reference to it.
  auto time_last = [&s] {
    if (s.args.size() > 1) {
      if (auto v = Seconds(s.args.back())) {
        s.seconds = *v;
        s.args.pop_back();
      }
    }
  };
  if (sub == "open") {
    time_last();
    if (s.args.size() != 1) return "chat open takes only [SECONDS]";
  } else if (sub == "say") {
    // Taken from the line and not from the words, so quotes in what is said reach the channel.
    s.text = After(clean, 2);
    if (s.text.empty()) return "chat say needs a text";
  } else if (sub == "heard") {
    time_last();
    if (s.args.size() < 2) return "chat heard needs a text";
    // Runs after time_last, so the time is no longer among the words and does not become part of
    // the text to look for.
    for (std::size_t i = 1; i < s.args.size(); ++i) s.text += (i > 1 ? " " : "") + s.args[i];
  } else if (sub == "invite") {
    if (n != 2) return "chat invite takes one NAME (\"quoted\" when it has blanks)";
    s.text = s.args[1];
  } else if (sub == "page") {
    if (n < 3) return "chat page needs NAME (or *) and a text";
    // The text starts at the third word, since args[1] is the name. The name is read from the
    // split words, so quotes let it hold blanks.
    for (std::size_t i = 2; i < n; ++i) s.text += (i > 2 ? " " : "") + s.args[i];
  } else if (sub == "send") {
    s.text = After(clean, 2);
    if (s.text.empty()) return "chat send needs a command line";
  } else if (sub == "who" || sub == "close") {
    if (n != 1) return "chat " + sub + " takes nothing more";
  } else {
    return "unknown chat step \"" + sub + "\"";
  }
  return std::nullopt;
}

}  // namespace

// Splits at blanks and tabs outside double quotes. A quote switches the mode and is dropped, even
// in the middle of a word: NAME="x y" gives the single word NAME=x y. There is no escape for a
// quote, and one left open runs to the end of the line.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Set at the quote itself and not at the first character after it, so that "" yields an
      // empty word instead of nothing.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

std::optional<ScriptStep> ParseStep(std::string_view raw, int line_no, std::string* error) {
  std::string line(raw);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::string clean = String_Clean(line);
  // "#" starts a comment only as the first character of the cleaned line; further on it is part of
  // the step's text.
  if (clean.empty() || clean[0] == '#') return std::nullopt;
  const std::vector<std::string> words = SplitWords(clean);
  ScriptStep s;
  s.line_no = line_no;
  s.verb = Lower(words[0]);
  s.args.assign(words.begin() + 1, words.end());
  auto bad = [&](const std::string& why) -> std::optional<ScriptStep> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return std::nullopt;
  };
  // An optional time in args[at]: taken out when present.
  auto time_at = [&](std::size_t at, double fallback) {
    // The fallback is set first, so a missing or unreadable time leaves a usable value. A word
    // that is no time stays in args, where the count checks that follow can refuse it: "logon NAME
    // PASSWORD soon" still has three words and fails.
    s.seconds = fallback;
    if (at < s.args.size()) {
      if (auto v = Seconds(s.args[at])) {
        s.seconds = *v;
        s.args.erase(s.args.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  };
  // The count before any time is taken out. Checks that come after time_at must ask s.args.size()
  // again.
  const std::size_t n = s.args.size();
  if (s.verb == "send") {
    if (n < 2) return bad("send needs a handle and a command line");
    // The command line is kept as written, because its quotes belong to the host's syntax. The
    // split words serve here for the destination and for the count.
    s.rest = After(clean, 2);
  } else if (s.verb == "attach") {
    if (n < 3) return bad("attach needs a handle, a file and a command line");
    s.rest = After(clean, 3);
  } else if (s.verb == "expect") {
    if (n < 1) return bad("expect needs a command name");
    // The time stands directly after the command name, before the text: "expect NAME 30 rows"
    // waits 30 seconds for a line with "rows" in it. A text that begins with a number therefore
    // needs a time in front of it.
    time_at(1, kDefaultSeconds);
    for (std::size_t i = 1; i < s.args.size(); ++i) {
      if (!s.text.empty()) s.text += ' ';
      s.text += s.args[i];
    }
  } else if (s.verb == "answer") {
    if (n < 1) return bad("answer needs yes, no, cancel or NAME=VALUE fields");
    const std::string first = Lower(s.args[0]);
    // "ok" is passed over as a field. It tells Answer to fill in the fields not named here, so
    // "ok" alone is a complete step, while without it every word must be a field.
    std::size_t from = (first == "ok") ? 1 : 0;
    if (first == "yes" || first == "no" || first == "cancel") {
      if (n != 1) return bad("answer " + first + " takes nothing more");
    } else {
      for (std::size_t i = from; i < n; ++i) {
        // A leading "=" would be a field with no name. An empty value is allowed: "NAME=" sends
        // the field as empty.
        if (s.args[i].find('=') == std::string::npos || s.args[i][0] == '=') {
          return bad("answer: field \"" + s.args[i] + "\" is not NAME=VALUE");
        }
      }
    }
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "logon") {
    if (n < 2) return bad("logon needs a name and a password");
    time_at(2, kLogonSeconds);
    if (s.args.size() != 2) return bad("logon takes NAME PASSWORD [SECONDS]");
  } else if (s.verb == "register") {
    if (n < 2) return bad("register needs a name and a password");
    s.seconds = kLogonSeconds;
    // Only a word beyond the password can be the time, so a password made of digits, as in
    // "register NAME 1234", is not mistaken for one.
    if (n > 2) time_at(n - 1, kLogonSeconds);
    for (std::size_t i = 2; i < s.args.size(); ++i) {
      if (s.args[i].find('=') == std::string::npos || s.args[i][0] == '=') {
        return bad("register: field \"" + s.args[i] + "\" is not NAME=VALUE");
      }
    }
  } else if (s.verb == "menu") {
    if (n != 0) return bad("menu takes nothing");
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "pick") {
    if (n != 1) return bad("pick takes the ID of a menu entry");
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "download") {
    // The last word is tried as the time even when it is the only one: "download 5" waits 5
    // seconds for any file, "download NAME 5" for that one. A file whose name is a plain number
    // needs a time after it.
    time_at(s.args.empty() ? 0 : s.args.size() - 1, kTransferSeconds);
    if (s.args.size() > 1) return bad("download takes [NAME] [SECONDS]");
  } else if (s.verb == "upload" || s.verb == "offer") {
    if (n < 1) return bad(s.verb + " needs a file");
    s.seconds = kTransferSeconds;
    s.text = After(clean, 2);
  } else if (s.verb == "acked" || s.verb == "closed" || s.verb == "preview") {
    time_at(0, kDefaultSeconds);
    if (!s.args.empty()) return bad(s.verb + " takes only [SECONDS]");
  } else if (s.verb == "waitfile") {
    time_at(1, kDefaultSeconds);
    if (s.args.size() != 1) return bad("waitfile takes PATH [SECONDS]");
  } else if (s.verb == "wait") {
    if (n != 1 || !Seconds(s.args[0])) return bad("wait needs SECONDS");
    s.seconds = *Seconds(s.args[0]);
  } else if (s.verb == "hangup") {
    if (n != 0) return bad("hangup takes nothing");
  } else if (s.verb == "list" || s.verb == "title" || s.verb == "purchase") {
    if (n < 1) return bad(s.verb + " needs the text of a title");
    time_at(n - 1, kDefaultSeconds);
    // Asked a second time because time_at may have taken the only word: "list 20" is a time
    // without a title.
    if (s.args.empty()) return bad(s.verb + " needs the text of a title");
    s.text = Joined(s.args, 0);
  } else if (s.verb == "rows") {
    if (n < 1) return bad("rows needs a number of rows or all");
    time_at(1, kDefaultSeconds);
    if (s.args.size() != 1) return bad("rows takes N|all [SECONDS]");
    // For "all" the number is left at its default, which ListStep tells from a count by its being
    // negative.
    if (Lower(s.args[0]) != "all") {
      const auto v = RowNumber(s.args[0]);
      if (!v) return bad("rows: \"" + s.args[0] + "\" is neither a number of rows nor all");
      s.number = *v;
    }
  } else if (s.verb == "row") {
    if (n < 2) return bad("row needs a row number and the text it holds");
    const auto v = RowNumber(s.args[0]);
    if (!v) return bad("row: \"" + s.args[0] + "\" is not a row number");
    s.number = *v;
    s.seconds = kDefaultSeconds;
    // The joined text is for the reports. ListStep checks the words one by one, so they may stand
    // in different columns.
    s.text = Joined(s.args, 1);
  } else if (s.verb == "page" || s.verb == "open" || s.verb == "delete" || s.verb == "want" ||
             s.verb == "view") {
    if (n != 1) return bad(s.verb + " takes a row number");
    const auto v = RowNumber(s.args[0]);
    if (!v) return bad(s.verb + ": \"" + s.args[0] + "\" is not a row number");
    s.number = *v;
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "close") {
    if (n > 1) return bad("close takes [WIN]");
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "folder" || s.verb == "click" || s.verb == "remove") {
    const std::size_t want = s.verb == "folder" ? 1 : 2;
    if (n != want) {
      return bad(s.verb + (s.verb == "folder" ? " takes NAME" : " takes WIN ID"));
    }
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "icon") {
    s.seconds = kDefaultSeconds;
    // The last word is a time when it is a number and cannot be the position.
    if (n == 4 ||
        (n == 3 && s.args[2].find(',') == std::string::npos && Lower(s.args[2]) != "gone")) {
      // "icon WIN ID 5" waits 5 seconds for the icon to be anywhere in the window, while "icon WIN
      // ID 5,5" asks for that position within the default time.
      time_at(n - 1, kDefaultSeconds);
    }
    if (s.args.size() < 2 || s.args.size() > 3) {
      return bad("icon takes WIN ID [X,Y | gone] [SECONDS]");
    }
  } else if (s.verb == "move" || s.verb == "drag") {
    const std::size_t want = s.verb == "move" ? 4 : 5;
    if (n != want) {
      return bad(s.verb == "move" ? "move takes WIN ID X Y" : "drag takes WIN ID TOWIN X Y");
    }
    // The coordinates are the last two words of both steps, so n - 2 finds them for four words as
    // well as for five. RowNumber takes digits only, so a negative position is refused here.
    for (std::size_t i = n - 2; i < n; ++i) {
      if (!RowNumber(s.args[i])) return bad(s.verb + ": \"" + s.args[i] + "\" is not a position");
    }
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "add") {
    if (n < 2) return bad("add takes WIN and the entry's tokens");
    s.text = Joined(s.args, 1);
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "pulldown") {
    time_at(n == 0 ? 0 : n - 1, kDefaultSeconds);
    for (const std::string& a : s.args) {
      // Each word is a path of captions. An empty part, from a slash at either end or two in a
      // row, would make PullDownStep look for an item without a caption.
      if (a.empty() || a.front() == '/' || a.back() == '/' || a.find("//") != std::string::npos) {
        return bad("pulldown: \"" + a + "\" is not POPUP or POPUP/ITEM");
      }
    }
  } else if (s.verb == "tree") {
    time_at(0, kDefaultSeconds);
    if (!s.args.empty()) return bad("tree takes only [SECONDS]");
  } else if (s.verb == "branch") {
    s.seconds = kDefaultSeconds;
    // An icon is eight hexadecimal digits; a shorter number is the time.
    if (n == 4 || (n == 3 && s.args[2].size() != 8)) time_at(n - 1, kDefaultSeconds);
    if (s.args.size() < 2 || s.args.size() > 3 || !RowNumber(s.args[1])) {
      return bad("branch takes ID DEPTH [ICON] [SECONDS]");
    }
    s.number = *RowNumber(s.args[1]);
  } else if (s.verb == "dump") {
    if (n != 1) return bad("dump takes PATH");
  } else if (s.verb == "chat") {
    if (auto why = ParseChat(s, clean)) return bad(*why);
  } else if (s.verb == "read") {
    time_at(n == 0 ? 0 : n - 1, kDefaultSeconds);
    // An empty text is a valid step: ReadStep then waits for the text to be complete instead of
    // for certain words in it.
    s.text = Joined(s.args, 0);
  } else if (s.verb == "next" || s.verb == "prev" || s.verb == "reply" || s.verb == "history" ||
             s.verb == "newmsg") {
    if (n != 0) return bad(s.verb + " takes nothing");
  } else if (s.verb == "write") {
    if (n < 3) return bad("write needs TO, SUBJECT and BODY");
    // Options follow the three fixed words in any order. They are compared in lower case, so "CC="
    // is taken too; WriteStep cuts the names from the original word and so keeps their letters.
    for (std::size_t i = 3; i < n; ++i) {
      const std::string w = Lower(s.args[i]);
      if (w != "private" && w != "public" && w.rfind("cc=", 0) != 0) {
        return bad("write: \"" + s.args[i] + "\" is neither cc=NAMES, private nor public");
      }
    }
    s.seconds = kDefaultSeconds;
  } else if (s.verb == "design") {
    if (n < 1) return bad("design needs the name of a design");
    time_at(n - 1, kDefaultSeconds);
    if (s.args.empty()) return bad("design needs the name of a design");
    for (std::size_t i = 1; i < s.args.size(); ++i) {
      const std::size_t colon = s.args[i].find(':');
      // Both sides of the first colon must have something in them, because DesignStep compares the
      // code and the name separately.
      if (colon == std::string::npos || colon == 0 || colon + 1 == s.args[i].size()) {
        return bad("design: \"" + s.args[i] + "\" is not CODE:NAME (IB:U_NAME, TB:OK)");
      }
    }
  } else if (s.verb == "namecheck") {
    if (n < 1) return bad("namecheck needs the names");
    s.text = Joined(s.args, 0);
    // Kept short because NameCheckStep waits all of it when the names are good: no note from the
    // host is the good answer.
    s.seconds = 2;
  } else {
    return bad("unknown step \"" + words[0] + "\"");
  }
  return s;
}

// All or nothing: the first bad line drops the steps read so far, so a caller never gets half a
// script. Comment and blank lines still count, which keeps the reported line numbers those of the
// text.
std::optional<std::vector<ScriptStep>> ParseScript(std::string_view text, std::string* error) {
  std::vector<ScriptStep> steps;
  int line_no = 0;
  std::size_t from = 0;
  // "<=" lets the empty rest after a final newline through as one more line, which ParseStep
  // ignores. For "a\nb" the ends are 1 and 3, from becomes 2 and then 4, and 4 is past the size of
  // 3.
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    ++line_no;
    std::string why;
    auto step = ParseStep(text.substr(from, end - from), line_no, &why);
    if (!why.empty()) {
      if (error) *error = why;
      return std::nullopt;
    }
    if (step) steps.push_back(std::move(*step));
    from = end + 1;
  }
  return steps;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The form of the latest open template ("" for none).
std::string LatestPlate(const ClientSession& session) {
  // Walks back from the newest, passing over templates already answered or closed.
  const auto& plates = session.Plates();
  for (auto it = plates.rbegin(); it != plates.rend(); ++it) {
    if (!it->answered && !it->closed) return it->name;
  }
  return {};
}

}  // namespace

// Adds every named field of the template's design that the caller did not give, with the session's
// variable of that name as its value. Given fields win, and names are compared without regard to
// case.
std::vector<std::pair<std::string, std::string>> CompleteFields(
    const ClientSession& session, const std::string& plate,
    std::vector<std::pair<std::string, std::string>> given) {
  for (const DesignItem& item : ReadDesignItems(session.CachedDesign(plate))) {
    if (item.kind != DesignItem::Field || item.name.empty()) continue;
    const std::string name = String_UpCase(item.name);
    // given grows while the loop runs, so a name that the design uses twice is added once.
    const bool there = std::any_of(given.begin(), given.end(),
                                   [&](const auto& f) { return String_UpCase(f.first) == name; });
    if (there) continue;
    // The password box is never filled in from a variable.
    given.emplace_back(item.name,
                       name == "U_PASS" ? std::string() : session.Vars().GetVarList(item.name));
  }
  return given;
}

ScriptRunner::ScriptRunner(ClientSession& session, Report report)
    : session_(session), report_(std::move(report)) {}

// Drops any fraction of a millisecond: 0.5 gives 500. The limit in Seconds keeps the product
// within range for a parsed step.
uint32_t ScriptRunner::Ms(const ScriptStep& step) const {
  return static_cast<uint32_t>(step.seconds * 1000);
}

// Returns false so that a method can report and leave in one statement. The reason of a lost call
// is added here once for all steps, since a wait that the hang-up cut short would otherwise read
// like a plain time-out.
bool ScriptRunner::Fail(const ScriptStep& step, const std::string& why) {
  std::string text = "line " + std::to_string(step.line_no) + ": " + step.verb + ": " + why;
  if (session_.Over()) text += " (the call is over: " + session_.Reason() + ")";
  if (report_) report_(false, text);
  return false;
}

// The counterpart of Fail: reports the step as done and returns true.
bool ScriptRunner::Hold(const ScriptStep& step, const std::string& what) {
  if (report_)
    report_(true, "line " + std::to_string(step.line_no) + ": " + step.verb + " " + what);
  return true;
}

// Later steps usually build on earlier ones, so nothing is run after a failure.
bool ScriptRunner::Run(const std::vector<ScriptStep>& steps) {
  for (const auto& s : steps) {
    if (!RunStep(s)) return false;
  }
  return true;
}

// Checks run in a fixed order: first the steps that make sense without a link, then the link
// itself, then the rest by verb. A new step that must work after a hang-up belongs above the
// Linked test.
bool ScriptRunner::RunStep(const ScriptStep& step) {
  const std::string& v = step.verb;
  if (v == "wait") {
    // The condition never holds, so the wait ends by time and its result is of no interest.
    session_.RunUntil([] { return false; }, Ms(step));
    return Hold(step, "done");
  }
  if (v == "waitfile") {
    const std::string& path = step.args[0];
    auto there = [&path] {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0;
    };
    // RunUntil also returns true when the call ends, so the file is looked for again afterwards.
    // The same double test stands in the other waits: the first half is the time-out, the second
    // tells success from a lost call.
    if (!session_.RunUntil([&] { return there() || session_.Over(); }, Ms(step)) || !there()) {
      return Fail(step, path + " has not appeared");
    }
    return Hold(step, path);
  }
  if (v == "closed") {
    if (!session_.RunUntil([this] { return session_.Over(); }, Ms(step))) {
      return Fail(step, "the call is still up");
    }
    return Hold(step, "(" + session_.Reason() + ")");
  }
  if (v == "hangup") {
    session_.HangUp("the script hung up");
    return Hold(step, "done");
  }
  // "wait", "waitfile", "closed" and "hangup" have been dealt with above, so a script can still
  // check files and the end of the call once the link is gone.
  if (!session_.Linked()) return Fail(step, "no link to the host");
  if (v == "send") {
    // The wait for a logon applies to the host's own address alone; a line sent to a window goes
    // out at once. WaitForLogon has already reported when it gives false.
    const std::string cmd = String_UpCase(ExtractToken(step.rest, kKeyCmd, 0));
    if (step.args[0] == kHostAddress && NeedsLogon(cmd) && !WaitForLogon(step, cmd)) return false;
    std::string dest = step.args[0];
    if (dest == kCurrentList) {  // the current list window's handle
      const ListWindow* l = Current(step);
      // Current has reported the reason, so a second Fail would report the same step twice.
      if (!l) return false;
      dest = l->window;
    }
    if (!session_.Send(dest, step.rest))
      return Fail(step, "not sent (a command line holds at most 255 characters)");
    return Hold(step, dest + " " + step.rest);
  }
  if (v == "attach") {
    // The file's bytes as resource p, then the line with DATA=p PENDDATA=size.
    std::ifstream in(step.args[1], std::ios::binary);
    if (!in) return Fail(step, "cannot read " + step.args[1]);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string p = session_.SendWithData(step.args[0], step.rest, bytes.str());
    if (p.empty()) return Fail(step, "not sent");
    return Hold(step, step.args[0] + " " + step.rest + " DATA=" + p + " (" +
                          std::to_string(bytes.str().size()) + " bytes)");
  }
  // Tested before the file is queued, so a refused logon leaves no transfer behind in the session.
  if ((v == "upload" || v == "offer") && !WaitForLogon(step, "an upload")) return false;
  if (v == "chat") return Chat(step);
  if (v == "expect") return Expect(step);
  if (v == "answer") return Answer(step);
  if (v == "logon") return LogonStep(step);
  if (v == "register") return RegisterStep(step);
  if (v == "menu" || v == "pick") return MenuStep(step);
  if (v == "download") return Download(step);
  if (v == "preview") return PreviewStep(step);
  if (v == "design") return DesignStep(step);
  if (v == "upload") return Upload(step);
  if (v == "offer") {
    // A negative index means the file could not be read. Unlike "upload", this step holds as soon
    // as the file is queued and does not wait for the transfer.
    if (session_.QueueUpload(step.args[0], step.text) < 0) {
      return Fail(step, "cannot read " + step.args[0]);
    }
    return Hold(step, step.args[0] + " announced");
  }
  // "close" with a window name belongs to a folder, without one to the current list. This test
  // must stay ahead of the one for ListStep, which takes any "close" that is left.
  if ((v == "close" && !step.args.empty()) || v == "folder" || v == "click" || v == "icon" ||
      v == "move" || v == "drag" || v == "add" || v == "remove" || v == "tree" || v == "branch") {
    return FolderStep(step);
  }
  if (v == "list" || v == "rows" || v == "row" || v == "title" || v == "page" || v == "open" ||
      v == "delete" || v == "close" || v == "want" || v == "view" || v == "dump") {
    return ListStep(step);
  }
  if (v == "pulldown") return PullDownStep(step);
  if (v == "purchase") {
    // Only the latest purchase list is searched, and a row matches when the text stands anywhere
    // in it, letter case included.
    auto held = [&] {
      const auto& lists = session_.PurchaseLists();
      if (lists.empty()) return false;
      for (const std::string& row : lists.back().rows) {
        if (row.find(step.text) != std::string::npos) return true;
      }
      return false;
    };
    if (!session_.RunUntil([&] { return held() || session_.Over(); }, Ms(step)) || !held()) {
      const auto& lists = session_.PurchaseLists();
      std::string rows;
      if (!lists.empty()) {
        for (const std::string& r : lists.back().rows) rows += (rows.empty() ? "" : "; ") + r;
      }
      return Fail(step, lists.empty() ? "no purchase list has come" : "the rows are: " + rows);
    }
    return Hold(step, "\"" + step.text + "\"");
  }
  if (v == "read") return ReadStep(step);
  if (v == "next" || v == "prev" || v == "reply" || v == "history" || v == "newmsg") {
    return ReaderCommand(step);
  }
  if (v == "write") return WriteStep(step);
  if (v == "namecheck") return NameCheckStep(step);
  if (v == "acked") {
    if (!session_.RunUntil([this] { return session_.Over() || session_.Flushed(); }, Ms(step)) ||
        !session_.Flushed()) {
      return Fail(step, "the host has not taken everything sent");
    }
    return Hold(step, "everything sent has been taken");
  }
  // ParseStep refuses unknown verbs, so this answers a step that was built without it.
  return Fail(step, "unknown step");
}

// Waits only while a logon is under way; in every other state it answers at once. It uses its own
// limit of 30 seconds and not the step's time, so a step may last longer than the time on its
// line. On false the failure has been reported, and the caller just returns.
bool ScriptRunner::WaitForLogon(const ScriptStep& step, const std::string& what) {
  using L = ClientSession::LogonState;
  if (session_.LogonStatus() == L::Pending) {
    session_.RunUntil([this] { return session_.LogonStatus() != L::Pending || session_.Over(); },
                      kLogonWaitMs);
  }
  if (session_.LoggedOn()) return true;
  const std::string needs = what + " needs a logged-on caller";
  switch (session_.LogonStatus()) {
    case L::Refused:
      return Fail(step, needs + ", and the logon was refused (" + session_.LogonRefusal() + ")");
    case L::Pending:
      return Fail(step, needs + ", and the logon did not complete in " +
                            std::to_string(kLogonWaitMs / 1000) + " s");
    default:
      return Fail(step, needs + ": log on first (logon NAME PASSWORD)");
  }
}

bool ScriptRunner::Chat(const ScriptStep& step) {
  const std::string& sub = step.args[0];
  // "heard" only reads lines the session already keeps and sends nothing, so it is let through
  // without a logon.
  if (sub != "heard" && !WaitForLogon(step, "chat")) return false;
  // The monitor's handle comes with the first variables (slot 200, CHATMON).
  const std::string monitor = session_.Vars().Slot(200).Value;
  const ClientChat* chat = session_.CurrentChat();
  // For the sub-commands that hold once the line is sent. What the host makes of it is for a later
  // "expect" or "chat heard" to check.
  auto sent = [&](const std::string& dest, const std::string& line) {
    if (!session_.Send(dest, line)) return Fail(step, "not sent");
    return Hold(step, sub + ": " + dest + " " + line);
  };
  if (sub == "open") {
    if (monitor.empty()) return Fail(step, "no chat monitor (variable 200) from the host");
    // Counted before the request goes out, so that a window opened earlier does not pass for the
    // new one.
    const std::size_t before = session_.Chats().size();
    if (!session_.Send(monitor, "CMD=" + std::string(kCmdNewChat))) return Fail(step, "not sent");
    if (!session_.RunUntil([&] { return session_.Chats().size() > before || session_.Over(); },
                           Ms(step)) ||
        session_.Chats().size() <= before) {
      return Fail(step, "no chat window came");
    }
    return Hold(step, "channel " + session_.Chats().back().channel);
  }
  if (sub == "heard") {
    std::size_t found = 0;
    auto match = [&] {
      const auto& lines = session_.ChatLines();
      // Starts at the cursor, so a line that came before this step was reached still counts, as
      // long as no earlier "heard" went past it.
      for (std::size_t i = chat_cursor_; i < lines.size(); ++i) {
        if (lines[i].text.find(step.text) != std::string::npos) {
          found = i;
          return true;
        }
      }
      return false;
    };
    if (!session_.RunUntil([&] { return match() || session_.Over(); }, Ms(step)) || !match()) {
      return Fail(step, "\"" + step.text + "\" not heard");
    }
    chat_cursor_ = found + 1;
    const ClientChatLine& l = session_.ChatLines()[found];
    return Hold(step, "[" + l.channel + "] " + (l.notice ? "* " : "") + l.text);
  }
  if (sub == "send") {
    if (monitor.empty()) return Fail(step, "no chat monitor (variable 200) from the host");
    return sent(monitor, step.text);
  }
  if (sub == "page") {
    if (monitor.empty()) return Fail(step, "no chat monitor (variable 200) from the host");
    return sent(monitor, "CMD=" + std::string(kCmdPage) + " NAME=(0," + step.args[1] +
                             ") CHANNEL=00000002 TEXT=(" + step.text + ")");
  }
  // The sub-commands above work without a window. Those below use the current chat's channel and
  // would read through a null pointer without this test.
  if (!chat) return Fail(step, "no chat window is open (chat open, or answer an invitation)");
  if (sub == "say") {
    if (!session_.ChatSay(step.text)) return Fail(step, "not sent");
    return Hold(step, "say: [" + chat->channel + "] " + step.text);
  }
  if (sub == "close") {
    // Copied before the close, because chat points at the session's own record, which the close
    // may change.
    const std::string channel = chat->channel;
    if (!session_.ChatClose()) return Fail(step, "not sent");
    return Hold(step, "close: [" + channel + "]");
  }
  if (monitor.empty()) return Fail(step, "no chat monitor (variable 200) from the host");
  if (sub == "invite") {
    const std::string me = session_.Vars().Slot(0).Value;  // U_NAME
    return sent(monitor, "CMD=" + std::string(kCmdInvite) + " NAME=(1," + step.text +
                             ") CHANNEL=" + chat->channel + " TEXT=(" + me +
                             " invites you to chat. Do you Accept?)");
  }
  // "who" is the one sub-command left here, since ParseChat lets no other name through.
  return sent(monitor, "CMD=" + std::string(kCmdWhoList) + " CHANNEL=" + chat->channel);
}

// Looks through the received commands from cursor_ on, then waits for more. The command name is
// compared without regard to case, the text exactly.
bool ScriptRunner::Expect(const ScriptStep& step) {
  const std::string want = String_UpCase(step.args[0]);
  std::size_t found = 0;
  auto match = [&] {
    const auto& got = session_.Received();
    for (std::size_t i = cursor_; i < got.size(); ++i) {
      if (String_UpCase(got[i].cmd) != want) continue;
      if (!step.text.empty() && got[i].line.find(step.text) == std::string::npos) continue;
      found = i;
      return true;
    }
    return false;
  };
  if (!session_.RunUntil([&] { return match() || session_.Over(); }, Ms(step)) || !match()) {
    std::string last = session_.Received().empty() ? "nothing"
                                                   : session_.Received().back().dest + " " +
                                                         session_.Received().back().line;
    return Fail(step, want + " not received (last received: " + MaskSecrets(last) + ")");
  }
  // Moves past the match, which makes successive "expect" steps an ordered search. After A, B and
  // C have come, "expect C" sets the cursor to 3, and a following "expect B" needs a new B.
  cursor_ = found + 1;
  const HostCommand& c = session_.Received()[found];
  return Hold(step, c.dest + " " + MaskSecrets(c.line));
}

// "yes" and "no" go to an open question, everything else to an open template. Either may still be
// on its way, so both paths wait first.
bool ScriptRunner::Answer(const ScriptStep& step) {
  const std::string first = step.args[0];
  const std::string lower = [&] {
    std::string s = first;
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }();
  if (lower == "yes" || lower == "no") {
    // The answer is given inside the condition: after a time-out the "||" stops before
    // AnswerQuestion, so nothing is sent then. When the wait ended, its result tells whether there
    // was a question.
    if (!session_.RunUntil([this] { return session_.HasOpenQuestion() || session_.Over(); },
                           Ms(step)) ||
        !session_.AnswerQuestion(lower == "yes")) {
      return Fail(step, "no question to answer");
    }
    return Hold(step, lower);
  }
  if (!session_.RunUntil([this] { return session_.HasOpenPlate() || session_.Over(); }, Ms(step)) ||
      !session_.HasOpenPlate()) {
    return Fail(step, "no template to answer");
  }
  if (lower == "cancel") {
    if (!session_.CancelPlate()) return Fail(step, "the cancel could not be sent");
    return Hold(step, "cancel");
  }
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::size_t i = lower == "ok" ? 1 : 0; i < step.args.size(); ++i) {
    // ParseStep has made sure that there is an "=". The first one splits, so "A=b=c" is the field
    // A with the value "b=c".
    const std::size_t eq = step.args[i].find('=');
    fields.emplace_back(step.args[i].substr(0, eq), step.args[i].substr(eq + 1));
  }
  // With "ok" the open template's other fields are added; without it just the fields written on
  // the line are sent.
  if (lower == "ok") fields = CompleteFields(session_, LatestPlate(session_), fields);
  if (!session_.AnswerPlate(fields)) return Fail(step, "the answers could not be sent");
  return Hold(step, "with " + std::to_string(fields.size()) + " fields");
}

// Goes through the whole dialogue of a new caller: the name at LOGON, the host's NEWUSER template,
// its answer, and the logon that follows. One deadline covers all the waits, so a slow start
// leaves less time for the rest.
bool ScriptRunner::RegisterStep(const ScriptStep& step) {
  const std::string& name = step.args[0];
  const std::string& password = step.args[1];
  if (session_.LoggedOn()) return Fail(step, "already logged on");
  const uint64_t until = session_.Now() + Ms(step);
  auto left = [&] {
    // Once the deadline has passed the unsigned difference would wrap to a huge wait, so it is
    // held at 0.
    const uint64_t now = session_.Now();
    return static_cast<uint32_t>(now >= until ? 0 : until - now);
  };
  // plate must be given in upper case, since only the template's own name is converted.
  auto open = [this](std::string_view plate) {
    for (const ClientPlate& p : session_.Plates()) {
      if (!p.answered && !p.closed && String_UpCase(p.name) == plate) return true;
    }
    return false;
  };
  // The name at the logon template.
  session_.RunUntil(
      [&] {
        return (session_.InitDone() && open("LOGON")) || session_.LoggedOn() || session_.Over();
      },
      left());
  if (session_.LoggedOn()) return Fail(step, "already logged on");
  if (!open("LOGON") || !session_.Logon(name, password)) {
    return Fail(step, "no logon template to type the name at");
  }
  // The registration template, or the host's note.
  std::size_t notes = session_.Notes().size();
  // The host can answer the name in three ways: the registration template for a new name, a logon
  // for a known one, or a note that refuses it. The tests below sort them out in that sense, with
  // a time-out as the last case.
  session_.RunUntil(
      [&] {
        return open("NEWUSER") || session_.LoggedOn() || session_.Over() ||
               session_.Notes().size() > notes;
      },
      left());
  if (session_.LoggedOn()) return Fail(step, name + " is a caller here already (logged on)");
  if (!open("NEWUSER")) {
    if (session_.Notes().size() > notes) {
      const ClientNote& n = session_.Notes().back();
      return Fail(step, name + " refused: " + n.title + ": " + n.text);
    }
    return Fail(step, "no registration template for " + name);
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"U_NAME", name},
                                                             {"U_PASS", password}};
  for (std::size_t i = 2; i < step.args.size(); ++i) {
    const std::size_t eq = step.args[i].find('=');
    fields.emplace_back(step.args[i].substr(0, eq), step.args[i].substr(eq + 1));
  }
  // The name and password are already in the list, so CompleteFields leaves them alone and adds
  // just what the script did not give.
  fields = CompleteFields(session_, "NEWUSER", fields);
  // Counted again, so that a note from the logon stage is not taken for a refusal of the
  // registration.
  notes = session_.Notes().size();
  if (!session_.AnswerPlate(fields)) return Fail(step, "the registration could not be sent");
  // Registered once the host has started the call (the root menu, then the access filter).
  session_.RunUntil(
      [&] { return session_.LoggedOn() || session_.Over() || session_.Notes().size() > notes; },
      left());
  // Asked before the notes, so a note that comes along with a successful logon does not turn it
  // into a failure.
  if (session_.LoggedOn()) return Hold(step, name + " registered and logged on");
  if (session_.Notes().size() > notes) {
    const ClientNote& n = session_.Notes().back();
    return Fail(step, name + " refused: " + n.title + ": " + n.text);
  }
  return Fail(step, name + " not registered: no answer from the host in " +
                        std::to_string(Ms(step) / 1000) + " s");
}

bool ScriptRunner::MenuStep(const ScriptStep& step) {
  // Searches backwards for the newest command that opened a menu, of whichever kind, and returns
  // the menu's name from its DATA token. It does not use the cursor of Expect, so "expect" and
  // "menu" steps do not disturb each other.
  auto latest = [this] {
    const auto& got = session_.Received();
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->cmd == kCmdOpenMenu || it->cmd == kCmdOpenButtonMenu || it->cmd == kCmdOpenListMenu ||
          it->cmd == kCmdOpenTreeMenu) {
        return String_Clean(ExtractToken(it->line, kKeyData, 0));
      }
    }
    return std::string();
  };
  if (!session_.RunUntil([&] { return !latest().empty() || session_.Over(); }, Ms(step)) ||
      latest().empty()) {
    return Fail(step, "no menu has been opened");
  }
  const std::string menu = latest();
  const std::string design = session_.CachedDesign(menu);
  if (design.empty()) return Fail(step, "the menu " + menu + " is not in the cache");
  // The client's own filter: what ACCESS_FILT set.
  const AccessPair mine{static_cast<uint16_t>(session_.AccessLevel()), session_.AccessTags()};
  const std::vector<MenuEntry> entries = MenuEntries(design);
  if (step.verb == "menu") {
    // The listing names hidden entries too and marks them, so a script's report shows why a pick
    // would fail.
    std::string text = menu + ":";
    for (const MenuEntry& e : entries) {
      text += "\n  " + (e.id.empty() ? std::string("-") : e.id) + " [" + e.disp + "] " + e.func;
      if (!e.target.empty()) text += " " + e.target;
      if (!AccCheck(e.level, e.tags, mine)) text += "  (hidden)";
    }
    if (entries.empty()) text += " (no entries)";
    return Hold(step, text);
  }
  // The first entry with this ID decides: when it is hidden or has no function, the step fails and
  // no later entry with the same ID is tried.
  const std::string want = String_UpCase(step.args[0]);
  for (const MenuEntry& e : entries) {
    if (String_UpCase(e.id) != want) continue;
    if (!AccCheck(e.level, e.tags, mine)) {
      return Fail(step, step.args[0] + " is hidden by the access filter");
    }
    if (e.func.empty()) return Fail(step, step.args[0] + " has no function");
    // Rebuilds the command a click on the entry would stand for. EXTRA is added for kCmdExtDll
    // alone and only when there is one, TITLE for bulletins and templates, from the entry's
    // display text.
    std::string line = "CMD=" + e.func + " DATA=" + e.target;
    if (e.func == kCmdExtDll && !e.extra.empty()) line += " EXTRA=" + e.extra;
    if (e.func == kCmdBulletin || e.func == kCmdTemplate) line += " TITLE=(" + e.disp + ")";
    // The entry's function decides about the logon, so entries the host serves to anyone are sent
    // without waiting.
    if (NeedsLogon(e.func) && !WaitForLogon(step, e.func)) return false;
    if (!session_.Send(kHostAddress, line)) return Fail(step, "not sent");
    return Hold(step, step.args[0] + ": @HOST " + line);
  }
  return Fail(step, "no entry " + step.args[0] + " in the menu " + menu);
}

// Before initialisation is done the name and password are handed over for the automatic logon;
// afterwards they go to the logon template, for which the step first waits. Both ways end in the
// same wait for the host's verdict, under one deadline.
bool ScriptRunner::LogonStep(const ScriptStep& step) {
  using L = ClientSession::LogonState;
  const std::string& name = step.args[0];
  if (session_.LoggedOn()) return Hold(step, "already logged on");
  const uint64_t until = session_.Now() + Ms(step);
  auto left = [&] {
    const uint64_t now = session_.Now();
    return static_cast<uint32_t>(now >= until ? 0 : until - now);
  };
  std::string how = "automatic logon";
  if (!session_.InitDone()) {
    if (!session_.Logon(name, step.args[1]))
      return Fail(step, "the automatic logon could not be sent");
  } else {
    how = "logon template";
    if (!session_.RunUntil(
            [this] { return session_.HasOpenPlate() || session_.LoggedOn() || session_.Over(); },
            left())) {
      return Fail(step, "no logon template to answer");
    }
    if (session_.LoggedOn()) return Hold(step, "already logged on");
    if (!session_.Logon(name, step.args[1])) return Fail(step, "no logon template to answer");
  }
  // The step holds only once the host has logged the caller on.
  session_.RunUntil([this] { return session_.LogonStatus() != L::Pending || session_.Over(); },
                    left());
  // The state is read afresh instead of using the wait's result, which could not tell a refusal, a
  // lost call and a time-out apart.
  if (session_.LoggedOn()) return Hold(step, name + " logged on (" + how + ")");
  if (session_.LogonStatus() == L::Refused) {
    return Fail(step, name + " refused: " + session_.LogonRefusal());
  }
  if (session_.Over()) return Fail(step, name + " not logged on");
  return Fail(step, name + " not logged on: no answer from the host in " +
                        std::to_string(Ms(step) / 1000) + " s");
}

// Takes the oldest finished preview that no step has matched yet. matched_ holds indexes into the
// session's transfers and is shared with Download, so two "preview" steps need two previews.
bool ScriptRunner::PreviewStep(const ScriptStep& step) {
  std::size_t found = 0;
  auto match = [&] {
    const auto& all = session_.Transfers();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].kind != ClientTransfer::Preview || !all[i].done) continue;
      if (std::find(matched_.begin(), matched_.end(), i) != matched_.end()) continue;
      found = i;
      return true;
    }
    return false;
  };
  if (!session_.RunUntil([&] { return match() || session_.Over(); }, Ms(step)) || !match()) {
    return Fail(step, "no preview received");
  }
  matched_.push_back(found);
  const ClientTransfer& t = session_.Transfers()[found];
  return Hold(step, "\"" + t.text + "\", " + std::to_string(t.data.size()) + " bytes");
}

bool ScriptRunner::DesignStep(const ScriptStep& step) {
  const std::string& name = step.args[0];
  // why always holds the latest finding: the reason for failing until holds() succeeds, then the
  // element count for the report.
  std::string why = "design " + name + " is not in the cache";
  auto holds = [&] {
    // Read again at every check, because the design may arrive, or be replaced, while the step
    // waits.
    const std::string design = session_.CachedDesign(name);
    if (design.empty()) return false;
    display::ReadOptions options;
    options.mode = display::ReadMode::kDisplay;
    const display::DesignRead read = display::ReadDesign(design, options);
    if (!read.clean()) {
      why = "design " + name + " does not read cleanly: byte offset " +
            std::to_string(read.problems.front().offset) + ": " + read.problems.front().what;
      return false;
    }
    // Every CODE:NAME must be met by some element; the first that is not ends the check and is the
    // one reported. Both parts are put in upper case, so "ib:u_name" finds IB:U_NAME.
    for (std::size_t i = 1; i < step.args.size(); ++i) {
      const std::string& want = step.args[i];
      const std::size_t colon = want.find(':');
      const std::string code = String_UpCase(want.substr(0, colon));
      const std::string element = String_UpCase(want.substr(colon + 1));
      if (!std::any_of(read.elements.begin(), read.elements.end(), [&](const auto& e) {
            return std::string(display::CodeName(display::CodeOf(e))) == code &&
                   String_UpCase(ElementName(e)) == element;
          })) {
        why = "design " + name + " has no " + code + " " + element;
        return false;
      }
    }
    why = std::to_string(read.elements.size()) + " elements";
    return true;
  };
  if (!session_.RunUntil([&] { return holds() || session_.Over(); }, Ms(step)) || !holds()) {
    return Fail(step, why);
  }
  return Hold(step, name + ": " + why);
}

// Matches the oldest download that has ended and that no step has used, by its source name when
// one is given. A file that arrived before the step was reached still counts.
bool ScriptRunner::Download(const ScriptStep& step) {
  const std::string name = step.args.empty() ? std::string() : String_UpCase(step.args[0]);
  std::size_t found = 0;
  auto match = [&] {
    const auto& all = session_.Transfers();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& t = all[i];
      // A failed transfer matches as well, so the step reports the error at once and does not sit
      // out its time.
      if (t.kind != ClientTransfer::Download || !(t.done || t.failed)) continue;
      if (std::find(matched_.begin(), matched_.end(), i) != matched_.end()) continue;
      if (!name.empty() && String_UpCase(t.source_name) != name) continue;
      found = i;
      return true;
    }
    return false;
  };
  // A note while no download is under way is the host's refusal (a file that cannot be sent).
  const std::size_t notes_before = session_.Notes().size();
  // Only notes that came after the step began are looked at. While some download is still running
  // a note may have nothing to do with a refusal, so it is not counted until none is.
  auto refused = [&] {
    if (session_.Notes().size() <= notes_before) return false;
    for (const auto& t : session_.Transfers()) {
      if (t.kind == ClientTransfer::Download && !t.done && !t.failed) return false;
    }
    return true;
  };
  const std::string what = name.empty() ? std::string("no download") : name;
  if (!session_.RunUntil([&] { return match() || refused() || session_.Over(); }, Ms(step)) ||
      !match()) {
    if (refused()) return Fail(step, what + " refused: " + NoteText(session_.Notes().back()));
    return Fail(step, name.empty() ? "no download received" : name + " not received");
  }
  // Done before the failure checks, so a failed download is used up too and the next "download"
  // step looks at the one after it.
  matched_.push_back(found);
  const ClientTransfer& t = session_.Transfers()[found];
  // The host's note says more than the transfer's own error, so it is preferred when one came
  // during the step.
  if (t.failed && session_.Notes().size() > notes_before) {
    return Fail(step, t.source_name + " refused: " + NoteText(session_.Notes().back()));
  }
  if (t.failed || !t.error.empty()) return Fail(step, t.source_name + ": " + t.error);
  return Hold(step, t.source_name + " (" + std::to_string(t.data.size()) + " bytes) to " + t.path);
}

// Queues the file and follows that one transfer by its index. The entry is fetched by index at
// each check, since the session's list may grow, and references into it move, while the wait runs.
bool ScriptRunner::Upload(const ScriptStep& step) {
  const int index = session_.QueueUpload(step.args[0], step.text);
  if (index < 0) return Fail(step, "cannot read " + step.args[0]);
  const auto i = static_cast<std::size_t>(index);
  // A note before the file is all sent is the host's refusal.
  const std::size_t notes_before = session_.Notes().size();
  auto refused = [&] {
    // A note that comes once the file is all sent is no refusal, hence the test for done.
    return session_.Notes().size() > notes_before && !session_.Transfers()[i].done;
  };
  // Done alone is not enough: the step holds when the session has nothing left that the host has
  // not taken.
  auto settled = [&] {
    const ClientTransfer& t = session_.Transfers()[i];
    return t.failed || refused() || (t.done && session_.Flushed());
  };
  // A large file gets longer: one more second for every 8 KiB beyond the step's time.
  const auto extra = static_cast<uint32_t>(session_.Transfers()[i].size / 8);
  // A file of 1 MiB on the default time waits up to 60000 + 1048576 / 8 = 191072 milliseconds.
  if (!session_.RunUntil([&] { return settled() || session_.Over(); }, Ms(step) + extra) ||
      !settled()) {
    return Fail(step, step.args[0] + " was not taken by the host");
  }
  const ClientTransfer& t = session_.Transfers()[i];
  if (refused() || (t.failed && session_.Notes().size() > notes_before)) {
    return Fail(step, step.args[0] + " refused: " + NoteText(session_.Notes().back()));
  }
  if (t.failed) return Fail(step, step.args[0] + ": " + t.error);
  return Hold(step, t.source_name + " (" + std::to_string(t.sent) + " bytes)");
}

// ---------------------------------------------------------------------------------------------
// List windows

const ListWindow* ScriptRunner::Current(const ScriptStep& step) {
  // Gives null after reporting, so callers return false without a Fail of their own. The pointer
  // is into the session's data; a caller that lets the session run must look the list up again by
  // its handle.
  const ListWindow* l = list_.empty() ? nullptr : session_.List(list_);
  if (!l) {
    Fail(step, "no current list (a list step picks one)");
    return nullptr;
  }
  if (l->closed) {
    Fail(step, "the current list " + list_ + " (\"" + l->title + "\") is closed");
    return nullptr;
  }
  return l;
}

// Returns at once when the row is already there. The row is looked up anew each time, since rows
// and even the list can change while the session runs, and a missing list counts as a missing row.
const ListRow* ScriptRunner::WaitForRow(const ScriptStep& step, int32_t n) {
  auto row = [&]() -> const ListRow* {
    const ListWindow* l = session_.List(list_);
    if (!l) return nullptr;
    const auto it = l->rows.find(n);
    return it == l->rows.end() ? nullptr : &it->second;
  };
  if (!session_.RunUntil([&] { return row() != nullptr || session_.Over(); }, Ms(step)) || !row()) {
    Fail(step, "row " + std::to_string(n) + " has not arrived");
    return nullptr;
  }
  return row();
}

// ---------------------------------------------------------------------------------------------
// Folder windows and the system tree

std::string ScriptRunner::WaitForFolder(const ScriptStep& step, const std::string& name) {
  // The result is ignored because the lookup below answers the same question. The handle is
  // returned by value and not as a pointer, so it stays usable through later waits; an empty
  // string means that the failure was reported.
  session_.RunUntil([&] { return session_.FindFolder(name) || session_.Over(); }, Ms(step));
  const FolderWindow* f = session_.FindFolder(name);
  if (f) return f->window;
  std::string open;
  for (const auto& [handle, w] : session_.Folders()) {
    if (!w.closed) open += (open.empty() ? "" : ", ") + ("\"" + w.title + "\" (" + w.name + ")");
  }
  Fail(step, "no folder window \"" + name +
                 "\" is open (open: " + (open.empty() ? std::string("none") : open) + ")");
  return {};
}

bool ScriptRunner::PullDownStep(const ScriptStep& step) {
  // Each argument is a path of captions, compared without their "&" marks: a pop-up on the
  // bar, then an item (or a sub-menu and its item) within it.
  auto missing = [&]() -> std::string {
    const auto& bar = session_.PullDown();
    if (!bar) return "no pull-down menu has come";
    for (const std::string& want : step.args) {
      const std::vector<wl::MenuItem>* level = &bar->items;
      std::string list = want;
      // For "File/Open" the first turn takes "File" from the bar and moves level to its items, the
      // second looks for "Open" among those. The loop ends because RipStringX shortens list by one
      // caption each time. Separators are never a match, and letter case counts.
      while (!list.empty()) {
        const std::string caption = RipStringX(list, '/');
        const auto it = std::find_if(level->begin(), level->end(), [&](const wl::MenuItem& m) {
          return !m.separator && MenuCaption(m.text) == caption;
        });
        if (it == level->end()) return "\"" + want + "\" is not on the bar";
        level = &it->items;
      }
    }
    return {};
  };
  std::string why = missing();
  if (!why.empty()) {
    // The assignment inside the condition leaves why with the reason of the last check, or empty
    // when all paths were found.
    session_.RunUntil([&] { return (why = missing()).empty() || session_.Over(); }, Ms(step));
  }
  if (!why.empty()) {
    const auto& bar = session_.PullDown();
    return Fail(step, why + (bar ? "\n" + PullDownOutline(*bar) : std::string()));
  }
  return Hold(step, PullDownOutline(*session_.PullDown()));
}

// "folder", "tree" and "branch" need no open folder window and are handled first. The others name
// a window in a[0], which is turned into its handle before anything is sent there.
bool ScriptRunner::FolderStep(const ScriptStep& step) {
  const std::string& v = step.verb;
  const std::vector<std::string>& a = step.args;
  if (v == "folder") {
    if (!WaitForLogon(step, "a folder")) return false;
    // The session is told the ID before the request goes out, so that it knows it when the answer
    // arrives.
    session_.ExpectFolder(a[0]);
    const std::string line = LineBuilder().Word(kKeyCmd, kCmdFolder).Word(kKeyData, a[0]).Str();
    if (!session_.Send(kHostAddress, line)) return Fail(step, "not sent");
    return Hold(step, line);
  }
  if (v == "tree") {
    if (!WaitForLogon(step, "the system tree")) return false;
    const TreeWindow* before = session_.Tree();
    // Count and handle are copied now, because the tree that before points at can change or be
    // replaced during the wait.
    const int32_t had = before ? before->outlines : 0;
    const std::string was = before ? before->window : std::string();
    if (!session_.Send(kHostAddress, "CMD=" + std::string(kCmdSysTree))) {
      return Fail(step, "not sent");
    }
    // A tree already open only comes to the front; a new one holds once its outline is in.
    auto arrived = [&] {
      const TreeWindow* t = session_.Tree();
      if (!t) return false;
      // A new window needs its first outline, the old one needs one more than it had. With had at
      // 1, the same window must reach 2.
      return t->window != was ? t->outlines > 0 : t->outlines > had;
    };
    bool maketop = false;
    const std::size_t seen = session_.Received().size();
    auto front = [&] {
      const auto& r = session_.Received();
      for (std::size_t i = seen; i < r.size(); ++i) {
        // Without a tree beforehand there is nothing to bring to the front, so an empty handle
        // never matches. Only commands received from seen on are looked at, and maketop stays set
        // once found.
        if (r[i].cmd == kCmdAppsMakeTop && !was.empty() &&
            ExtractToken(r[i].line, kKeyDest, 0) == was) {
          maketop = true;
        }
      }
      return maketop;
    };
    if (!session_.RunUntil([&] { return arrived() || front() || session_.Over(); }, Ms(step)) ||
        !(arrived() || maketop)) {
      return Fail(step, "no outline has come");
    }
    const TreeWindow* t = session_.Tree();
    return Hold(step, maketop ? "the open tree came to the front"
                              : std::to_string(t->branches.size()) + " folders\n" + t->Outline());
  }
  if (v == "branch") {
    const std::string& id = a[0];
    const std::string icon = a.size() > 2 ? String_UpCase(a[2]) : std::string();
    auto shows = [&] {
      const TreeWindow* t = session_.Tree();
      const TreeBranch* b = t ? t->Find(id) : nullptr;
      return b && b->depth == step.number && (icon.empty() || String_UpCase(b->icon) == icon);
    };
    if (!session_.RunUntil([&] { return shows() || session_.Over(); }, Ms(step)) || !shows()) {
      const TreeWindow* t = session_.Tree();
      const TreeBranch* b = t ? t->Find(id) : nullptr;
      return Fail(step, !t ? std::string("no tree window is open")
                        : !b
                            ? "the tree does not show " + id
                            : id + " is at depth " + std::to_string(b->depth) + " with " + b->icon);
    }
    return Hold(step, id + " at depth " + std::to_string(step.number));
  }
  const std::string win = WaitForFolder(step, a[0]);
  if (win.empty()) return false;
  // Sends to the folder window found above and holds as soon as the line is out; an "icon" step
  // can then check the effect.
  auto send = [&](const std::string& line) {
    if (!session_.Send(win, line)) return Fail(step, "not sent");
    return Hold(step, win + " " + line);
  };
  if (v == "click") {
    // A double click on a folder's icon can open a window, so the session is prepared for it just
    // as in the "folder" step.
    session_.ExpectFolder(a[1]);
    return send(LineBuilder().Word(kKeyCmd, kCmdDoubleClick).Word(kKeyData, a[1]).Str());
  }
  if (v == "remove") {
    return send(LineBuilder().Word(kKeyCmd, kCmdAdminDel).Word(kKeyData, a[1]).Str());
  }
  if (v == "close") return send("CMD=" + std::string(kCmdClosed));
  if (v == "add") return send("CMD=" + std::string(kCmdNewItem) + " " + step.text);
  if (v == "drag") {
    // Both windows must be open, and each wait gets the step's full time. The line goes to the
    // source window: "drag A 7 B 10 20" sends DATA 7,10,20 with the handle of B as the route.
    const std::string to = WaitForFolder(step, a[2]);
    if (to.empty()) return false;
    return send(LineBuilder()
                    .Word(kKeyCmd, kCmdDdMenu)
                    .Word(kKeyData, a[1] + "," + a[3] + "," + a[4])
                    .Word(kKeyRoute, to)
                    .Str());
  }
  if (v == "move") {
    if (!session_.MoveIcon(win, a[1], AToI(a[2]), AToI(a[3]))) {
      return Fail(step, "the window has no icon " + a[1] + " (or nothing could be sent)");
    }
    const auto it = session_.Folders().find(win);
    return Hold(step, a[1] + " moved to " + a[2] + "," + a[3] + "\n" + it->second.Table());
  }
  // icon WIN ID [X,Y | gone]
  const std::string where = a.size() > 2 ? Lower(a[2]) : std::string();
  auto shows = [&] {
    const auto it = session_.Folders().find(win);
    if (it == session_.Folders().end()) return false;
    const FolderIcon* i = it->second.Find(a[1]);
    // Tested before the null check, since a missing icon is success for "gone" and failure
    // otherwise. A missing window is not "gone": the line above has already answered false for it.
    if (where == "gone") return i == nullptr;
    if (!i) return false;
    if (where.empty()) return true;
    // The position is compared as text, so it must be written the way the numbers print: "10,20"
    // matches and "010,20" does not.
    return std::to_string(i->x) + "," + std::to_string(i->y) == where;
  };
  if (!session_.RunUntil([&] { return shows() || session_.Over(); }, Ms(step)) || !shows()) {
    const auto it = session_.Folders().find(win);
    const FolderIcon* i = it == session_.Folders().end() ? nullptr : it->second.Find(a[1]);
    return Fail(step, !i ? a[1] + " is not in the window"
                      : where == "gone"
                          ? a[1] + " is still there"
                          : a[1] + " is at " + std::to_string(i->x) + "," + std::to_string(i->y));
  }
  return Hold(step, a[1] + (where.empty()     ? " is there"
                            : where == "gone" ? " is gone"
                                              : " at " + where));
}

// "list" picks the window and stores its handle in list_; the other steps work on that one until
// another is picked or it is closed.
bool ScriptRunner::ListStep(const ScriptStep& step) {
  const std::string& v = step.verb;
  if (v == "list") {
    if (!session_.RunUntil([&] { return session_.FindList(step.text) || session_.Over(); },
                           Ms(step)) ||
        !session_.FindList(step.text)) {
      std::string open;
      for (const auto& [handle, l] : session_.Lists()) {
        if (!l.closed) open += (open.empty() ? "" : ", ") + ("\"" + l.title + "\"");
      }
      return Fail(step, "no list window titled \"" + step.text + "\" is open (open: " +
                            (open.empty() ? std::string("none") : open) + ")");
    }
    const ListWindow* l = session_.FindList(step.text);
    list_ = l->window;
    // Records that a list was picked last; ReadStep sets it the other way.
    reader_last_ = false;
    return Hold(step, ListSummary(*l));
  }
  const ListWindow* l = Current(step);
  if (!l) return false;
  // The handle is kept because l may no longer be valid once the session has run; steps that wait
  // look the list up again with it.
  const std::string handle = l->window;
  if (v == "rows") {
    const uint64_t started = session_.Now();
    // A number asks for that many rows anywhere in the list, gaps allowed. "all" asks for an
    // unbroken run from the top: up to index_size when the list is described and not growing, else
    // until nothing new has come for a while.
    auto held = [&] {
      const ListWindow* c = session_.List(handle);
      if (!c || c->closed) return false;
      if (step.number >= 0) return static_cast<int32_t>(c->rows.size()) >= step.number;
      if (c->Described() && !c->Growing()) return c->RowsFromTop() >= c->index_size;
      // A growing list is complete once nothing new has come for a while.
      return c->RowsFromTop() == static_cast<int32_t>(c->rows.size()) &&
             session_.Now() - std::max(started, c->last_rows_ms) >= kListQuietMs;
    };
    // The quiet time is added, as a growing list could otherwise never pass with a short wait:
    // "rows all 1" gets 1000 + 1500 milliseconds, of which the last 1500 may be silence. The
    // silence is counted from the start of the step at the earliest.
    const uint32_t ms = Ms(step) + (step.number < 0 ? static_cast<uint32_t>(kListQuietMs) : 0);
    if (!session_.RunUntil([&] { return held() || session_.Over(); }, ms) || !held()) {
      const ListWindow* c = session_.List(handle);
      const std::string want = step.number >= 0 ? std::to_string(step.number) + " rows"
                               : c && c->Described() && !c->Growing()
                                   ? "rows 0 to " + std::to_string(c->index_size - 1)
                                   : std::string("every row");
      return Fail(step, want + " not there: " + (c ? ListSummary(*c) : handle + " is gone") +
                            (c ? ", " + std::to_string(c->RowsFromTop()) + " without a gap"
                               : std::string()));
    }
    return Hold(step, ListSummary(*session_.List(handle)));
  }
  if (v == "title") {
    auto held = [&] {
      const ListWindow* c = session_.List(handle);
      return c && c->title.find(step.text) != std::string::npos;
    };
    if (!session_.RunUntil([&] { return held() || session_.Over(); }, Ms(step)) || !held()) {
      const ListWindow* c = session_.List(handle);
      return Fail(step, "the title is \"" + (c ? c->title : std::string()) + "\"");
    }
    return Hold(step, "\"" + session_.List(handle)->title + "\"");
  }
  if (v == "row") {
    // Each word as written: "double quotes" keep a phrase that one column must hold.
    const std::vector<std::string> words(step.args.begin() + 1, step.args.end());
    // Every word must be found in the icon or within a single column, but not all in the same one.
    // A quoted phrase is one word and cannot be spread over two columns.
    auto holds = [&](const ListRow& r) {
      for (const std::string& w : words) {
        bool found = r.icon.find(w) != std::string::npos;
        for (const std::string& c : r.columns) found = found || c.find(w) != std::string::npos;
        if (!found) return false;
      }
      return true;
    };
    auto matched = [&] {
      const ListWindow* c = session_.List(handle);
      const auto it = c ? c->rows.find(step.number) : std::map<int32_t, ListRow>::const_iterator{};
      // c is tested first: without a list the iterator is only a placeholder and must not be
      // compared or read.
      return c && it != c->rows.end() && holds(it->second);
    };
    if (!session_.RunUntil([&] { return matched() || session_.Over(); }, Ms(step)) || !matched()) {
      const ListWindow* c = session_.List(handle);
      const auto it = c ? c->rows.find(step.number) : std::map<int32_t, ListRow>::const_iterator{};
      if (!c || it == c->rows.end()) {
        return Fail(step, "row " + std::to_string(step.number) + " has not arrived");
      }
      std::string has = "icon " + it->second.icon + ", columns";
      for (const std::string& col : it->second.columns) has += " \"" + col + "\"";
      return Fail(step, "row " + std::to_string(step.number) + " does not hold \"" + step.text +
                            "\" (" + has + ")");
    }
    return Hold(step, std::to_string(step.number) + " holds \"" + step.text + "\"");
  }
  if (v == "dump") {
    if (!WriteFileAtomic(step.args[0], ListDump(*l))) {
      return Fail(step, "cannot write " + step.args[0]);
    }
    return Hold(step, std::to_string(l->rows.size()) + " rows written to " + step.args[0]);
  }
  if (v == "close") {
    if (!session_.Send(handle, LineBuilder().Word(kKeyCmd, kCmdClose).Str())) {
      return Fail(step, "not sent");
    }
    // The session is told only after the host's line has gone out, so a failed send leaves the
    // list open and current. Clearing list_ then makes the next list step fail until "list" picks
    // a window.
    session_.ListClosed(handle);
    list_.clear();
    return Hold(step, handle + " closed");
  }
  if (v == "page") {
    if (!session_.Send(
            handle, LineBuilder().Word(kKeyCmd, kCmdSetPage).Word(kKeyData, step.number).Str())) {
      return Fail(step, "not sent");
    }
    return Hold(step, "from row " + std::to_string(step.number) + " of " + handle);
  }
  // open, delete, want and view act on a row's item.
  const ListRow* row = WaitForRow(step, step.number);
  if (!row) return false;
  // Copied, because row points into the session's data.
  const std::string item = row->item;
  LineBuilder line;
  if (v == "open") {
    line.Word(kKeyCmd, kCmdDoubleClick).Word(kKeyData, item);
  } else if (v == "want" || v == "view") {  // a file row: into the receive queue, or its preview
    line.Word(kKeyCmd, v == "want" ? kCmdWantFile : kCmdFileView).Word(kKeyData, item);
  } else {
    // A deletion also carries the row number, in hexadecimal, beside the item.
    line.Word(kKeyCmd, kCmdDelete)
        .Word(kKeyData, item)
        .Word(kKeyExtra, Long2Hex(static_cast<uint32_t>(step.number)));
  }
  // The item is tested first, so a row without one sends nothing to the host.
  if (item.empty() || !session_.Send(handle, line.Str())) {
    return Fail(step, item.empty() ? "row " + std::to_string(step.number) + " has no item"
                                   : std::string("not sent"));
  }
  return Hold(step, "row " + std::to_string(step.number) + " (item " + item + ") of " + handle);
}

}  // namespace tess

namespace tess {

// ---------------------------------------------------------------------------------------------
// Reader, writer and bulletin windows

namespace {
// How long a text must stay quiet before "read" without words takes it as complete.
constexpr uint64_t kTextQuietMs = 2000;
}  // namespace

// With words given, waits until the newest reader or bulletin holds them; without, until its text
// seems complete. The window it ends on becomes the one that "next", "reply" and the like act on.
bool ScriptRunner::ReadStep(const ScriptStep& step) {
  const uint64_t started = session_.Now();
  std::string handle;
  auto held = [&] {
    const TextWindow* w = session_.NewestText(false);
    if (!w) return false;
    // Set at each check, so when a newer window opens during the wait, the step reports and
    // remembers that one.
    handle = w->window;
    if (!step.text.empty()) return w->Holds(step.text);
    // Either the window's short_chunk mark ends the wait at once or the silence does. The silence
    // is counted from the start of the step at the earliest, so text that came long ago still gets
    // 2000 milliseconds for more to follow; the limit below is raised by the same amount.
    return w->short_chunk || session_.Now() - std::max(started, w->last_chunk_ms) >= kTextQuietMs;
  };
  const uint32_t ms = Ms(step) + (step.text.empty() ? static_cast<uint32_t>(kTextQuietMs) : 0);
  if (!session_.RunUntil([&] { return held() || session_.Over(); }, ms) || !held()) {
    const TextWindow* w = session_.NewestText(false);
    if (!w) return Fail(step, "no reader or bulletin window is open");
    return Fail(step, "the " + std::string(TextKindName(w->kind)) + " " + w->window +
                          " does not hold \"" + step.text + "\" (" +
                          std::to_string(w->text.size()) + " bytes of text)");
  }
  reader_ = handle;
  reader_last_ = true;
  const TextWindow* w = session_.Text(handle);
  return Hold(step, std::string(TextKindName(w->kind)) + " " + handle + " \"" + w->title + "\", " +
                        std::to_string(w->text.size()) + " bytes");
}

bool ScriptRunner::ReaderCommand(const ScriptStep& step) {
  const TextWindow* w = reader_.empty() ? nullptr : session_.Text(reader_);
  // When the remembered window is closed the newest one takes its place. A bulletin can be that
  // window, and the test below then refuses it.
  if (!w || w->closed) w = session_.NewestText(false);
  if (!w || w->kind != TextWindow::Kind::kReader) return Fail(step, "no reader window is open");
  reader_ = w->window;
  const std::string_view v = step.verb;
  const std::string_view cmd = v == "next"      ? kCmdMsgNext
                               : v == "prev"    ? kCmdMsgPrev
                               : v == "reply"   ? kCmdReplyMsg
                               : v == "history" ? kCmdMsgHistory
                                                : kCmdNewMsg;
  // The command goes to the window's route, not to its own handle.
  if (!session_.Send(w->route, LineBuilder().Word(kKeyCmd, cmd).Str())) {
    return Fail(step, "not sent");
  }
  return Hold(step, std::string(cmd) + " to " + w->route);
}

bool ScriptRunner::WriteStep(const ScriptStep& step) {
  std::string body = step.args[2];
  // "@PATH" reads the body from a file, byte for byte. A body that itself starts with "@" has to
  // be sent that way.
  if (!body.empty() && body[0] == '@') {
    std::ifstream in(body.substr(1), std::ios::binary);
    if (!in) return Fail(step, "cannot read " + body.substr(1));
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string cc;
  bool privately = false;
  for (std::size_t i = 3; i < step.args.size(); ++i) {
    const std::string w = Lower(step.args[i]);
    if (w == "private") privately = true;
    if (w == "public") privately = false;
    // Cut from the word as written, not from its lower-case copy, so the names keep their letters.
    // Of several "cc=" words, as of "private" and "public", the last one counts.
    if (w.rfind("cc=", 0) == 0) cc = step.args[i].substr(3);
  }
  if (!session_.RunUntil([&] { return session_.NewestText(true) || session_.Over(); }, Ms(step)) ||
      !session_.NewestText(true)) {
    return Fail(step, "no writer window is open");
  }
  // Fixed before the message is saved, so the wait below follows this writer even if another one
  // opens.
  const std::string handle = session_.NewestText(true)->window;
  const std::size_t notes = session_.Notes().size();
  if (!session_.SaveMessage(handle, step.args[0], cc, step.args[1], body, privately)) {
    return Fail(step, "not sent");
  }
  // The host ends the matter by closing the writer or by sending a note; a note is taken as the
  // refusal even when the writer is closed as well.
  auto over = [&] {
    const TextWindow* w = session_.Text(handle);
    return !w || w->closed || session_.Notes().size() > notes;
  };
  // A long body on a slow line takes its time: a second more for every 2 KiB.
  const uint32_t ms = Ms(step) + static_cast<uint32_t>(body.size() / 2);
  // With the default 10 seconds, a body of 20000 bytes gets 10000 + 10000 milliseconds.
  if (!session_.RunUntil([&] { return over() || session_.Over(); }, ms) || !over()) {
    return Fail(step, "the writer " + handle + " is still open");
  }
  // The first note since the save is reported, not the latest, since it is the one that answers
  // it.
  if (session_.Notes().size() > notes) return Fail(step, NoteText(session_.Notes()[notes]));
  return Hold(step, "the writer " + handle + " saved " + std::to_string(body.size()) + " bytes");
}

bool ScriptRunner::NameCheckStep(const ScriptStep& step) {
  const TextWindow* w = session_.NewestText(true);
  if (!w) return Fail(step, "no writer window is open");
  const std::size_t notes = session_.Notes().size();
  if (!session_.Send(w->route,
                     LineBuilder().Word(kKeyCmd, kCmdNameCheck).Text(kKeyName, step.text).Str())) {
    return Fail(step, "not sent");
  }
  // The host speaks up only about a bad name, so the wait ends early on a note and otherwise runs
  // its full time. Its result is not used: what counts is whether a note was added.
  session_.RunUntil([&] { return session_.Notes().size() > notes || session_.Over(); }, Ms(step));
  if (session_.Notes().size() > notes) return Fail(step, NoteText(session_.Notes()[notes]));
  return Hold(step, "\"" + step.text + "\" are users");
}

}  // namespace tess
