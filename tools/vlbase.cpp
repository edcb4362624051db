// vlbase, the operator's message-base tool: posts messages, lists the areas and the messages of
// one area, checks an area and mends what a killed writer left, and rebuilds an area's search
// side file. For the file base it adds files (with previews) and exports and imports an area's
// text list. It works through the same message base object as the nodes (MSGLIST.DAT and GO.GDX
// in INDEXDIR, the area files where MSGLIST.DAT puts them), under the same locks, so it is safe
// while nodes run.
//
// A message is written by the base's own CreateMSG, as the message writer writes it: the
// addressee upper-cased, attributes 0, no message answered. Every value is checked before the
// base is opened for writing; a refused command says why, exits non-zero and writes nothing.
// Nothing is ever cut to fit.
//
// Reading commands (areas, list, check without --repair) open the area files read-only and
// never create or mend anything. The private area (MAILBOX, 04B6C36F) lists only the mail of
// the user named with --user, as the base shows it to that user.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bases/area_store.h"
#include "bases/file_base.h"
#include "bases/message_base.h"
#include "bases/records.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/list_font.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

using namespace tess;

// The three codes below become the process's exit status: each command returns one of them through
// Main to main.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;  // the base refused, or check found damage
// Stands for wrong arguments and for values refused before anything is written, and also for an
// INDEXDIR that is neither given nor configured.
constexpr int kExitUsage = 2;

// What the message writer accepts: the addressee at most 36 characters, the subject 60, the
// body 32000 bytes. The sender's field holds 128.
constexpr std::size_t kToWidth = 36;
// This width and the two beside it are compared with the length after String_Clean, so blanks it
// removes do not count against the limit.
constexpr std::size_t kFromWidth = 128;
constexpr std::size_t kSubjectWidth = 60;
// Compared with the text after its line ends are converted, so a CR LF pair on standard input
// counts as one byte.
constexpr std::size_t kBodyMax = 32000;

// Printed on standard output when help is asked for, but on standard error when the tool is
// started without a command, because that case is an error.
constexpr const char* kUsage =
    "usage: vlbase [-c HOME] [-d INDEXDIR] COMMAND ...\n"
    "\n"
    "  areas                     the areas of MSGLIST.DAT: handle, name, where their files are,\n"
    "                            how many messages each holds\n"
    "  list AREA [--user NAME [--handle H]]\n"
    "                            one line per message: record, id, date, sender, addressee,\n"
    "                            subject, state; the private area lists only NAME's mail\n"
    "  post AREA --from NAME --to NAME --subject TEXT [--date DATE]\n"
    "                            a new message, its text on standard input (line ends become\n"
    "                            the base's CR); DATE is MM/DD/YYYY [HH:MM] or @SECONDS, local\n"
    "                            time, default now\n"
    "  check [--repair] AREA     checks the area's files against each other and against\n"
    "                            GO.GDX and the history; --repair first mends what a writer\n"
    "                            killed after its commit left (the mend a node runs when it\n"
    "                            opens the area), then checks\n"
    "  reindex AREA              rebuilds the area's search side file\n"
    "\n"
    "  addfile AREA FILE [--desc TEXT] [--class N] [--preview FILE]\n"
    "                            a file of a FILELIST.DAT area: FILE is copied into the area's\n"
    "                            files directory (unless it lies there), recorded with its size\n"
    "                            and date; a newline in TEXT ends a description line; the\n"
    "                            preview (at most 65535 bytes) is stored with the record\n"
    "  export AREA               the area's text list on standard output\n"
    "  import AREA LIST          rebuilds the area from a text list (as export writes it); an\n"
    "                            incomplete list changes nothing\n"
    "\n"
    "AREA is an area's handle (eight hexadecimal digits), its base name (GENERAL, MAILBOX) or\n"
    "its name as MSGLIST.DAT (FILELIST.DAT for the file commands) lists it, in any letter case.\n"
    "MSGLIST.DAT and GO.GDX are in\n"
    "INDEXDIR of HOME/VL_DIRS.INI (HOME defaults to the current directory), or in the\n"
    "directory given with -d.\n"
    "\n"
    "post checks its values first: --to at most 36 characters (stored upper-cased, as the\n"
    "message writer stores it), --from at most 128, --subject at most 60, the text at most\n"
    "32000 bytes with no NUL byte; no control characters in the names and the subject.\n"
    "\n"
    "Exit: 0 done (check: nothing wrong), 1 refused by the base (no such area, I/O) or check\n"
    "found damage, 2 bad arguments or values. A refused command changes nothing.\n";

// Prints the reason on standard error and hands the code straight back, so a caller can refuse
// with a single return statement. Standard output stays free for a command's results, which
// matters for export.
int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vlbase: %s\n", why.c_str());
  return code;
}

// The base file name of a listed area (the last part of its path), upper-cased.
template <typename Area>
std::string BaseFileName(const Area& a) {
  // SplitFileName fills both parts of the path; only the name is kept here, while AreaDir keeps
  // the other part. Upper-casing lets FindArea compare it with an upper-cased argument, and it
  // gives the form in which the area's file names are built.
  std::string name, dir;
  SplitFileName(a.BasePath, name, dir);
  return String_UpCase(String_Clean(name));
}

// The area AREA names, or a message why none (in the message base or the file base).
template <typename Base>
const typename Base::IndexStruct* FindArea(const Base& base, const std::string& area,
                                           std::string& why,
                                           std::string_view list = "MSGLIST.DAT") {
  // Works for any base that has Areas() and an IndexStruct with Handle, BasePath and BaseName, so
  // both bases share it. The returned pointer refers to an element of the base's own area list, so
  // it must not be used after that list changes or the base is gone. On nullptr, why holds the
  // message to print.
  uint32_t handle = 0;
  const bool is_handle = ParseAreaHandle(area, handle);
  const std::string want = String_UpCase(String_Clean(area));
  std::vector<const typename Base::IndexStruct*> found;
  for (const auto& a : base.Areas()) {
    // All three readings of the argument are tried on each area, with no order of preference. Text
    // that is the handle of one area and the name of another therefore collects both and is
    // refused as ambiguous, instead of one being picked silently.
    if ((is_handle && a.Handle == handle) || BaseFileName(a) == want ||
        String_UpCase(String_Clean(a.BaseName)) == want) {
      if (std::find(found.begin(), found.end(), &a) == found.end()) found.push_back(&a);
    }
  }
  // Only a single match is accepted; with two or more, the message below lists the handles of the
  // candidates.
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    why = "no area " + Printable(area) + " in " + std::string(list) + " (vlbase areas lists them)";
  } else {
    why = "\"" + Printable(area) + "\" names " + std::to_string(found.size()) + " areas:";
    for (const auto* a : found) why += " " + Long2Hex(a->Handle);
    why += "; give the handle";
  }
  return nullptr;
}

// The area's host directory (where its files are).
std::string AreaDir(const MessageObj::IndexStruct& a, const BaseEnv& env) {
  // The directory part of BasePath is as the area list holds it; AreaDirectory turns it into a
  // host directory with the help of env.
  std::string name, dir;
  SplitFileName(a.BasePath, name, dir);
  return AreaDirectory(dir, env);
}

// Whole records of an area file, or -1 when the file does not exist.
int32_t Records(const std::string& dir, const std::string& name, std::size_t size,
                int64_t* bytes = nullptr) {
  // The false given to OpenAreaFile asks for reading only, so counting never creates a file. A
  // result of 0 means the file is there but holds no whole record, which callers must keep apart
  // from -1.
  SharedFile::Status st;
  const auto f = OpenAreaFile(dir, name, false, &st);
  if (!f) return -1;
  if (bytes) *bytes = f->Size();
  return RecordCount(*f, size);
}

// Opens the area read-only (nothing created, nothing mended); false when its files are not
// all there.
bool OpenReadOnly(MessageObj& base, const MessageObj::IndexStruct& a, const BaseEnv& env) {
  // The area is named first, then opened, and its index is loaded last, since List asks for the
  // window and the records straight afterwards. SetBaseIndex is avoided on purpose: that is the
  // call through which the writing commands open an area, and it can run the mend.
  base.SetBase(BaseFileName(a), AreaDir(a, env));
  if (!base.OpenBase()) return false;
  base.LoadIDX();
  return true;
}

// ---------------------------------------------------------------------------------------------

int Areas(MessageObj& base, const BaseEnv& env) {
  // Main calls this command before its own test for an empty area list, so the test has to be made
  // here as well.
  if (base.Areas().empty()) {
    return Fail(kExitRefused, "no areas: " + env.index_dir + "MSGLIST.DAT is missing or empty");
  }
  std::vector<std::vector<std::string>> rows = {
      {"HANDLE", "BASE", "NAME", "MESSAGES", "DIRECTORY"}};
  for (const auto& a : base.Areas()) {
    const std::string name = BaseFileName(a);
    const std::string dir = AreaDir(a, env);
    // The messages are counted by whole .IDX records, since each message has one there. Deleted
    // messages keep their record and are counted too.
    const int32_t n = Records(dir, name + ".IDX", BASEIDX::kSize);
    std::string count = n < 0 ? "no files yet" : std::to_string(n);
    std::string handle = Long2Hex(a.Handle);
    // An area's handle is expected to be the CRC of its upper-cased base file name. A mismatch is
    // only marked in the table; the area is still listed and its handle still works as an
    // argument.
    if (StringCRC(name) != a.Handle) handle += " (not the CRC of " + name + ")";
    rows.push_back({handle, Printable(name), Printable(a.BaseName), count, Printable(dir)});
  }
  std::fputs(ColumnTable(rows).c_str(), stdout);
  return kExitDone;
}

// Prints one table row for each message the base lets the caller see. Options are checked first,
// then the area, then the need for a user name, and only then are the area files opened.
int List(MessageObj& base, const BaseEnv& env, const std::vector<std::string>& args) {
  if (args.empty()) return Fail(kExitUsage, "list: AREA [--user NAME [--handle H]]");
  std::string user, handle;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // An option as the last argument has no value and falls into the refusal below. The increment
    // inside consumes the value, so with MAILBOX --user NAME the loop runs once, for i = 1, and
    // ends. A repeated option overwrites the earlier value.
    if ((args[i] == "--user" || args[i] == "--handle") && i + 1 < args.size()) {
      std::string& slot = args[i] == "--user" ? user : handle;
      slot = args[++i];
    } else {
      return Fail(kExitUsage, "list: unknown or incomplete option " + Printable(args[i]));
    }
  }
  if (!handle.empty() && user.empty()) return Fail(kExitUsage, "list: --handle goes with --user");
  std::string why;
  const auto* area = FindArea(base, args[0], why);
  if (!area) return Fail(kExitRefused, why);
  // Refused before the area is opened, because without a user there is nobody whose mail could be
  // shown.
  if (MessageObj::IsPrivateArea(area->Handle) && user.empty()) {
    return Fail(kExitUsage,
                "list: the private area shows a user's own mail only; give --user NAME");
  }
  // The user must be set before the index is loaded and the records are asked for, because
  // IDX_GetRecord decides by this user which private mail it hands out.
  if (!user.empty()) base.SetUser(user, handle);
  // A failure to open is treated as an area nobody has written to yet, so it counts as success and
  // not as a refusal.
  if (!OpenReadOnly(base, *area, env)) {
    std::printf("%s (%s): no messages (its files do not exist yet)\n",
                Printable(area->BaseName).c_str(), Long2Hex(area->Handle).c_str());
    return kExitDone;
  }
  // The end of the loaded window, used as the message count. If the window started at record 100
  // and held 50, n would be 150 and positions 0 to 149 would be asked for, not just those in the
  // window.
  const int32_t n = base.WindowStart() + base.WindowSize();
  std::vector<std::vector<std::string>> rows = {
      {"RECORD", "ID", "DATE", "FROM", "TO", "SUBJECT", "STATE"}};
  for (int32_t pos = 0; pos < n; ++pos) {
    BASEIDX idx;
    // A skipped record leaves a gap in the RECORD column, since pos is the place in the area and
    // not a running number of the rows.
    if (!base.IDX_GetRecord(pos, idx)) continue;  // another user's private mail
    BASEHDR hdr;
    // When no header is found the row is still printed, with what the index record knows and the
    // untouched fields of hdr, so the message does not vanish from the list.
    const bool has_header = base.HDR_GetFor(idx, hdr);
    // Deletion wins over receipt: a message that is both killed and received shows only as
    // deleted.
    std::string state = IsKilled(idx.MSG_ATTR) ? "deleted" : IsRecv(idx.MSG_ATTR) ? "received" : "";
    if (!has_header) state += state.empty() ? "no header" : ", no header";
    rows.push_back({std::to_string(pos), Long2Hex(idx.MSG_ID), UnixToString(idx.MSG_DT),
                    Printable(hdr.MSG_FROM), Printable(hdr.MSG_TO), Printable(hdr.MSG_SUBJ),
                    state});
  }
  std::fputs(ColumnTable(rows).c_str(), stdout);
  // One row is the heading, hence the subtraction. With 15 messages of which 3 are withheld this
  // prints 12 of 15.
  std::printf("%zu of %d messages shown\n", rows.size() - 1, n);
  return kExitDone;
}

// A date as the base stores it: MM/DD/YYYY [HH:MM] local time, or @SECONDS. Nothing when the
// text is neither.
std::optional<int32_t> ParseDate(const std::string& text) {
  // Two forms are told apart by the first character: an @ starts plain seconds, anything else must
  // be a calendar day with an optional time.
  const std::string t = String_Clean(text);
  if (!t.empty() && t[0] == '@') {
    const std::string digits = t.substr(1);
    // Ten digits at most keep std::stoll from throwing: 9999999999 fits a long long. Requiring
    // digits only also rules out a sign.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const long long v = std::stoll(digits);
    // The base keeps dates in 32 signed bits, so @2147483647 is the last value taken and
    // @2147483648 is refused.
    if (v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  // Without a blank, find gives npos, and substr then takes the whole text as the day, leaving the
  // clock empty.
  const std::size_t blank = t.find(' ');
  const std::string day = t.substr(0, blank);
  const std::string clock = blank == std::string::npos ? "" : String_Clean(t.substr(blank + 1));
  std::vector<std::string> parts;
  // Splits the day at its slashes: 3/4/2024 gives 3, 4 and 2024. The last piece takes npos as its
  // length and ends the loop. A trailing slash adds an empty fourth piece, which the count check
  // below refuses.
  for (std::size_t from = 0;;) {
    const std::size_t slash = day.find('/', from);
    parts.push_back(day.substr(from, slash == std::string::npos ? slash : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  // The year must have four digits, while month and day may have one or two. The sizes are limited
  // before AToI sees the pieces, so the numbers stay small.
  if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2 || parts[1].empty() ||
      parts[1].size() > 2 || parts[2].size() != 4 ||
      day.find_first_not_of("0123456789/") != std::string::npos) {
    return std::nullopt;
  }
  // The day as uDate2String writes it; a date that does not read back the same is not one.
  const std::string want = PIToA(AToI(parts[0])) + "/" + PIToA(AToI(parts[1])) + "/" + parts[2];
  // Converting there and back catches days that do not exist. For 02/30/2024 either uString2Date
  // gives 0 and the first test refuses it, or it gives some other day, whose text differs from
  // want, and the second test does.
  const int32_t date = uString2Date(want);
  if (date == 0 || uDate2String(date) != want) return std::nullopt;
  // The clock is counted from 60 seconds before the value uString2Date gives. For 13:05 the code
  // then adds 13 * 3600 + 5 * 60 = 47100 seconds; with no time given, nothing is added.
  int32_t seconds = date - 60;
  if (!clock.empty()) {
    // The hour may have one or two digits, the minutes must have two. In 9:05 the colon is at 1
    // and the length is 4, in 13:05 it is at 2 and the length is 5; 13:5 fails the length test.
    const std::size_t colon = clock.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || clock.size() != colon + 3 ||
        clock.find_first_not_of("0123456789:") != std::string::npos) {
      return std::nullopt;
    }
    const int32_t h = AToI(clock.substr(0, colon)), m = AToI(clock.substr(colon + 1));
    // Hours end at 23, so 24:00 is refused and has to be given as 00:00 of the next day.
    if (h > 23 || m > 59) return std::nullopt;
    seconds += h * 3600 + m * 60;
  }
  return seconds;
}

// Checks go from cheap to costly: options, names and subject, date, then the text from standard
// input. Only after all of them are the area looked up, GO.GDX and the area opened, and the
// message created, so a bad value never reaches the base.
int Post(MessageObj& base, const BaseEnv& env, const std::vector<std::string>& args,
         platform::Clock& clock) {
  if (args.empty()) return Fail(kExitUsage, "post: AREA --from NAME --to NAME --subject TEXT");
  // Optionals keep an option that was not given apart from one given as an empty string. An empty
  // subject is allowed, but leaving out --subject is not.
  std::optional<std::string> from, to, subject, date_text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Points at the variable the option fills; a null pointer marks an unknown option. A new
    // option needs only another line here and its variable.
    std::optional<std::string>* slot = args[i] == "--from"      ? &from
                                       : args[i] == "--to"      ? &to
                                       : args[i] == "--subject" ? &subject
                                       : args[i] == "--date"    ? &date_text
                                                                : nullptr;
    if (!slot) return Fail(kExitUsage, "post: unknown option " + Printable(args[i]));
    if (i + 1 >= args.size()) return Fail(kExitUsage, "post: " + args[i] + " needs a value");
    // The slot already holds a value when the option came before; this is refused so that no
    // earlier value is silently replaced.
    if (*slot) return Fail(kExitUsage, "post: " + args[i] + " given twice");
    *slot = args[++i];
  }
  if (!from || !to || !subject) {
    return Fail(kExitUsage, std::string("post: ") +
                                (!from ? "--from"
                                 : !to ? "--to"
                                       : "--subject") +
                                " is needed");
  }
  // Returns the reason for refusing a value, or an empty string when it is fine. Control
  // characters are looked for in the value as given, before String_Clean could remove any of them.
  const auto check_text = [](const std::string& label, const std::string& v, std::size_t width,
                             bool may_be_empty) -> std::string {
    if (HasControl(v)) return "post: " + label + " may hold no control characters";
    if (!may_be_empty && String_Clean(v).empty()) return "post: " + label + " is empty";
    if (String_Clean(v).size() > width) {
      return "post: " + label + " \"" + Printable(v) + "\" has " +
             std::to_string(String_Clean(v).size()) + " characters; at most " +
             std::to_string(width);
    }
    return {};
  };
  // All three checks run while the list is built, but only the first reason is reported, in the
  // order sender, addressee, subject.
  for (const std::string& why :
       {check_text("--from", *from, kFromWidth, false), check_text("--to", *to, kToWidth, false),
        check_text("--subject", *subject, kSubjectWidth, true)}) {
    if (!why.empty()) return Fail(kExitUsage, why);
  }
  // The current time stands unless --date replaces it below; a date that cannot be read is refused
  // and never falls back to this default.
  int32_t date = UnixNow(clock);
  if (date_text) {
    const auto d = ParseDate(*date_text);
    if (!d) {
      return Fail(kExitUsage, "post: --date \"" + Printable(*date_text) +
                                  "\" is neither MM/DD/YYYY [HH:MM] nor @SECONDS");
    }
    date = *d;
  }
  // The text: standard input, its line ends made the base's CR.
  std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Built as a separate copy, which can only be as long as the input or shorter, so one reserve is
  // enough.
  std::string text;
  text.reserve(raw.size());
  // A CR directly before an LF is dropped and the LF itself becomes the CR. The input a CR LF b LF
  // turns into a CR b CR: five bytes become four, with no doubled line end. A CR standing alone is
  // kept.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i] == '\n' ? '\r' : raw[i];
  }
  if (text.find('\0') != std::string::npos)
    return Fail(kExitUsage, "post: the text holds a NUL byte");
  // A text that is too long is refused whole, never shortened; exactly 32000 bytes still pass.
  if (text.size() > kBodyMax) {
    return Fail(kExitUsage, "post: the text has " + std::to_string(text.size()) +
                                " bytes; a message holds at most " + std::to_string(kBodyMax));
  }

  std::string why;
  const auto* area = FindArea(base, args[0], why);
  if (!area) return Fail(kExitRefused, why);
  // GO.GDX is named and opened before the area, the same order as in check --repair, so that the
  // base has it at hand when the area is opened and the message is stored.
  base.SetGDX(env.index_dir + "GO.GDX");
  if (!base.OpenGDX()) return Fail(kExitRefused, "post: cannot open " + env.index_dir + "GO.GDX");
  const std::string handle = Long2Hex(area->Handle);
  // Opens the area for writing by its handle. The handle is unique where a name may not be, and
  // FindArea has already settled which area is meant.
  if (!base.SetBaseIndex(handle)) {
    return Fail(kExitRefused,
                "post: the area " + handle + " cannot be opened in " + AreaDir(*area, env));
  }
  BASEHDR header;
  // Sender and addressee are stored in the cleaned form whose length was checked above.
  header.MSG_FROM = String_Clean(*from);
  header.MSG_TO = String_UpCase(String_Clean(*to));
  header.MSG_SUBJ = *subject;
  const uint32_t id = base.CreateMSG(header, text, date, 0, kNoReply);
  // An id of 0 is the base's sign of failure, so 0 is never the id of a stored message. Inspect
  // also relies on this.
  if (id == 0) return Fail(kExitRefused, "post: IO ERROR: the message was not stored");
  std::printf("posted %s in %s (%s): %s to %s, \"%s\"\n", Long2Hex(id).c_str(),
              Printable(area->BaseName).c_str(), handle.c_str(), Printable(header.MSG_FROM).c_str(),
              Printable(header.MSG_TO).c_str(), Printable(header.MSG_SUBJ).c_str());
  return kExitDone;
}

// What check finds; empty lists mean nothing wrong.
struct Findings {
  // Entries here or in mendable make check exit with kExitRefused; notes alone do not.
  std::vector<std::string> damage;  // what no mend puts right
  // Holds messages missing from GO.GDX, which opening the area for writing can add again.
  std::vector<std::string> mendable;
  std::vector<std::string> notes;  // harmless
  // The number of .IDX records actually read, which is below the file's own count when reading
  // stopped early.
  int32_t messages = 0;
};

// Joins at most eight ids so that a badly damaged area does not flood the screen. Ten ids print as
// the first eight followed by a remark that there are 10 in all.
std::string Ids(const std::vector<uint32_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size() && i < 8; ++i) out += (i ? " " : "") + Long2Hex(ids[i]);
  if (ids.size() > 8) out += " ... (" + std::to_string(ids.size()) + " in all)";
  return out;
}

// Reads the area's files and GO.GDX as they are and compares them, writing nothing.
Findings Inspect(const MessageObj::IndexStruct& a, const BaseEnv& env) {
  // Opens the files itself instead of going through MessageObj, so no mend runs and no user's view
  // hides private mail. Everything starts from the .IDX records: each is followed to its header,
  // its text, its GO.GDX record and its history.
  Findings f;
  const std::string name = BaseFileName(a);
  const std::string dir = AreaDir(a, env);
  SharedFile::Status st;
  const auto idx = OpenAreaFile(dir, name + ".IDX", false, &st);
  const auto hdr = OpenAreaFile(dir, name + ".HDR", false, &st);
  const auto txt = OpenAreaFile(dir, name + ".TXT", false, &st);
  // With all three files absent the area simply has not been used, and the empty findings say that
  // nothing is wrong. If only some are there, the comparison is impossible, so that alone is
  // reported.
  if (!idx || !hdr || !txt) {
    if (idx || hdr || txt) f.damage.push_back("some of " + name + ".IDX, .HDR, .TXT are missing");
    return f;
  }
  const struct {
    const SharedFile* file;
    const char* ext;
    std::size_t size;
  } files[] = {{idx.get(), ".IDX", BASEIDX::kSize},
               {hdr.get(), ".HDR", BASEHDR::kSize},
               {txt.get(), ".TXT", BASETXT::kSize}};
  for (const auto& x : files) {
    // A remainder means the file does not end on a record boundary. It is only a note, because the
    // record counts below take whole records and so leave the torn end out.
    if (x.file->Size() % static_cast<int64_t>(x.size) != 0) {
      f.notes.push_back(name + x.ext + " ends in a part record (" +
                        std::to_string(x.file->Size() % static_cast<int64_t>(x.size)) +
                        " bytes, a write cut short): the next message overwrites it");
    }
  }
  const int32_t n = RecordCount(*idx, BASEIDX::kSize);
  const int32_t headers = RecordCount(*hdr, BASEHDR::kSize);
  const int32_t blocks = RecordCount(*txt, BASETXT::kSize);
  const auto records = ReadRecords<BASEIDX>(*idx, 0, n);
  f.messages = static_cast<int32_t>(records.size());
  // Reading fewer records than the size promises is damage in itself; the checks below go on with
  // the records that were read.
  if (f.messages != n) f.damage.push_back(name + ".IDX cannot be read whole");

  std::vector<uint32_t> bad_header, bad_text;
  for (const BASEIDX& r : records) {
    BASEHDR h;
    // The order of the tests matters: the position is compared with the number of headers before
    // it is read, and h holds something to compare only after the read succeeded. The id test
    // catches a position that is valid but belongs to another message.
    if (r.HEAD_LOC >= static_cast<uint32_t>(headers) || !ReadRecord(hdr.get(), r.HEAD_LOC, h) ||
        h.MSG_ID != r.MSG_ID) {
      bad_header.push_back(r.MSG_ID);
    }
    // Starts at 0, which no stored message has as its id, so a chain that yields no owner counts
    // as bad text.
    uint32_t owner = 0;
    if (r.TEXT_LOC >= static_cast<uint32_t>(blocks)) {
      bad_text.push_back(r.MSG_ID);
    } else {
      // Only the owner is of interest here; the text that the call returns is dropped.
      ReadTextChain(txt.get(), r.TEXT_LOC, &owner);
      if (owner != r.MSG_ID) bad_text.push_back(r.MSG_ID);
    }
  }
  // A message can appear both here and in the text list, so the two counts must not be added up as
  // a number of messages.
  if (!bad_header.empty()) {
    f.damage.push_back(std::to_string(bad_header.size()) +
                       " message(s) whose header is missing or another's: " + Ids(bad_header));
  }
  if (!bad_text.empty()) {
    f.damage.push_back(std::to_string(bad_text.size()) +
                       " message(s) whose text is missing or another's: " + Ids(bad_text));
  }

  // GO.GDX: every message of the area has its record there, with the same deletion state.
  const auto gdx_file = OpenAreaFile(env.index_dir, "GO.GDX", false, &st);
  std::map<uint32_t, uint32_t> gdx;  // id -> attributes, this area's records
  // Without GO.GDX the map stays empty, and each message then shows up below as missing from it.
  if (gdx_file) {
    const int32_t g = RecordCount(*gdx_file, BaseGDX::kSize);
    for (const BaseGDX& r : ReadRecords<BaseGDX>(*gdx_file, 0, g)) {
      // GO.GDX is shared by the areas, so records of other areas are skipped. If an id occurs
      // twice, the later record replaces the earlier one.
      if (r.BASE_ID == a.Handle) gdx[r.MSG_ID] = r.MSG_ATTR;
    }
  }
  std::vector<uint32_t> no_gdx, attr_differs;
  for (const BASEIDX& r : records) {
    const auto it = gdx.find(r.MSG_ID);
    if (it == gdx.end()) {
      no_gdx.push_back(r.MSG_ID);
    } else if (IsKilled(it->second) != IsKilled(r.MSG_ATTR)) {
      // Only the deletion state is compared. Other attribute differences, such as a message marked
      // received in one file alone, are not reported. Unlike a missing record this counts as
      // damage, since nothing here shows which side is right.
      attr_differs.push_back(r.MSG_ID);
    }
  }
  if (!no_gdx.empty()) {
    f.mendable.push_back(std::to_string(no_gdx.size()) + " message(s) missing from GO.GDX" +
                         (gdx_file ? "" : " (there is no GO.GDX)") + ": " + Ids(no_gdx));
  }
  if (!attr_differs.empty()) {
    f.damage.push_back(std::to_string(attr_differs.size()) +
                       " message(s) deleted in one of .IDX and GO.GDX only: " + Ids(attr_differs));
  }

  // The history: every message has its creation record.
  std::set<uint32_t> created;
  for (const BASEHIS& h : LoadHistoryFile(dir, name + ".HIS")) {
    // Other history actions are passed over, as only the creation record is looked for. The set
    // makes a repeated creation record harmless.
    if (h.HIS_ACTN == His_Created) created.insert(h.MSG_ID);
  }
  std::vector<uint32_t> no_his;
  for (const BASEIDX& r : records) {
    if (created.count(r.MSG_ID) == 0) no_his.push_back(r.MSG_ID);
  }
  if (!no_his.empty()) {
    // A note and not damage, because the message itself can still be read; only its unread mark is
    // affected.
    f.notes.push_back(std::to_string(no_his.size()) + " message(s) without a creation record in " +
                      name + ".HIS (shown as unread to their sender): " + Ids(no_his));
  }
  return f;
}

// Runs in two stages: the optional mend through the base, then Inspect on the files, whose
// findings alone decide the exit code.
int Check(MessageObj& base, const BaseEnv& env, const std::vector<std::string>& args) {
  bool repair = false;
  std::vector<std::string> rest;
  // Picks --repair out wherever it stands, so it may come before or after AREA. Any other word
  // stays in rest, where an unknown option is counted as an extra area and leads to the usage
  // message.
  for (const std::string& a : args) {
    if (a == "--repair") {
      repair = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) return Fail(kExitUsage, "check: [--repair] AREA");
  std::string why;
  const auto* area = FindArea(base, rest[0], why);
  if (!area) return Fail(kExitRefused, why);
  const std::string handle = Long2Hex(area->Handle);
  const std::string what = Printable(area->BaseName) + " (" + handle + ")";
  // Tested before the mend, so that --repair on an area without files leaves early and does not
  // open it for writing.
  if (Records(AreaDir(*area, env), BaseFileName(*area) + ".IDX", BASEIDX::kSize) < 0) {
    std::printf("%s: no files yet; nothing to check\n", what.c_str());
    return kExitDone;
  }
  if (repair) {
    // Opening the area for writing runs the base's mend under the area lock; what it does it
    // says on the console (standard error).
    base.SetGDX(env.index_dir + "GO.GDX");
    if (!base.OpenGDX())
      return Fail(kExitRefused, "check: cannot open " + env.index_dir + "GO.GDX");
    if (!base.SetBaseIndex(handle)) {
      return Fail(kExitRefused, "check: the area " + handle + " cannot be opened for the mend");
    }
    // The mend is over once the area has been opened. Closing it first lets Inspect open the files
    // afresh and judge what is now on disk.
    base.CloseBase();
  }
  const Findings f = Inspect(*area, env);
  std::printf("%s: %d message(s)\n", what.c_str(), f.messages);
  for (const std::string& s : f.damage) std::printf("  damaged: %s\n", s.c_str());
  for (const std::string& s : f.mendable) {
    // The same finding reads differently by stage: without --repair it is still to be mended,
    // while after the mend it is something the mend could not put right.
    std::printf("  %s: %s\n", repair ? "not mended" : "to mend (check --repair)", s.c_str());
  }
  for (const std::string& s : f.notes) std::printf("  note: %s\n", s.c_str());
  // Notes are printed but do not stop the area from being ok, so a script can go by the exit code.
  if (f.damage.empty() && f.mendable.empty()) {
    std::printf("  ok\n");
    return kExitDone;
  }
  return kExitRefused;
}

// Rebuilds the area's search side file (<AREA>.TRI) from its record files, as a node does when
// it finds the side file missing, damaged or stale; the record files are only read.
int Reindex(MessageObj& base, const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail(kExitUsage, "reindex: AREA");
  std::string why;
  const auto* area = FindArea(base, args[0], why);
  if (!area) return Fail(kExitRefused, why);
  const std::string name = Printable(area->BaseName) + " (" + Long2Hex(area->Handle) + ")";
  // GO.GDX is not opened here, unlike in post and check --repair, because the side file is built
  // from the area's own files.
  if (!base.SetBaseIndex(Long2Hex(area->Handle))) {
    return Fail(kExitRefused, name + ": the area cannot be opened");
  }
  if (!base.TXT_Reindex()) return Fail(kExitRefused, name + ": the search index cannot be written");
  std::printf("%s: search index rebuilt\n", name.c_str());
  return kExitDone;
}

// ---- the file base ---------------------------------------------------------------------------

std::optional<std::string> ReadWhole(const std::string& path) {
  // Binary mode keeps the bytes unchanged, which previews need. A file that cannot be opened gives
  // nullopt, while an empty file gives an empty string, so callers can tell the two apart.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the area in the file base and makes it the current one, which the calls that follow on
// files work on. Whichever step fails, why is filled and nullptr returned, so callers need only
// one test.
const GoFObj::IndexStruct* OpenFileArea(GoFObj& files, const std::string& name, std::string& why) {
  const auto* area = FindArea(files, name, why, "FILELIST.DAT");
  if (area && !files.SetBaseIndex(Long2Hex(area->Handle))) {
    why = "the area " + Long2Hex(area->Handle) + " cannot be opened";
    return nullptr;
  }
  return area;
}

// addfile AREA FILE [--desc TEXT] [--class N] [--preview FILE]
int AddFile(GoFObj& files, const std::vector<std::string>& args) {
  // Options, preview, file name and size are all checked before the area is opened. The file is
  // put in place before its record is created, so the record never names a file that has yet to be
  // copied.
  if (args.size() < 2) return Fail(kExitUsage, "addfile needs an area and a file");
  std::string desc, preview_path;
  uint16_t file_class = 0;
  // Options come strictly in pairs after the area and the file, hence the step of two. A repeated
  // option overwrites the earlier value.
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Fail(kExitUsage, args[i] + " needs a value");
    const std::string& v = args[i + 1];
    if (args[i] == "--desc") {
      desc = v;
    } else if (args[i] == "--class") {
      // Five digits at most keep std::stoi in range: 99999 fits an int and is then refused by the
      // limit below, just as 70000 is, while 65535 passes.
      const auto n =
          v.empty() || v.size() > 5 ||
                  !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })
              ? std::nullopt
              : std::optional<int>(std::stoi(v));
      if (!n || *n > 0xFFFF) return Fail(kExitUsage, "--class takes a number from 0 to 65535");
      file_class = static_cast<uint16_t>(*n);
    } else if (args[i] == "--preview") {
      preview_path = v;
    } else {
      return Fail(kExitUsage, "addfile: unknown option " + Printable(args[i]));
    }
  }
  // A description's lines end in CR, as the base stores them.
  for (char& c : desc) {
    if (c == '\n') c = '\r';
  }
  std::string preview;
  if (!preview_path.empty()) {
    const auto p = ReadWhole(preview_path);
    if (!p) return Fail(kExitUsage, "cannot read the preview " + Printable(preview_path));
    // An empty preview file is refused because an empty string is also what CreateFILE gets when
    // no preview was asked for; the user would otherwise lose it without a word.
    if (p->empty() || p->size() > 0xFFFF) {
      return Fail(kExitUsage, "a preview holds 1 to 65535 bytes");
    }
    preview = *p;
  }
  const std::string& source = args[1];
  std::error_code ec;
  // With the error code passed in, a missing path or one that cannot be examined gives false
  // instead of an exception. Directories are refused here too.
  if (!std::filesystem::is_regular_file(source, ec)) {
    return Fail(kExitUsage, "no file " + Printable(source));
  }
  // Only the last part of the path is kept and upper-cased: docs/readme.txt becomes README.TXT.
  // This name is used both in the area's directory and in the record.
  const std::string name = String_UpCase(std::filesystem::path(source).filename().string());
  // Checked before the name is appended to the area's directory, since target is built by plain
  // joining.
  if (!GoFObj::SafeFileName(name))
    return Fail(kExitUsage, "not a plain file name: " + Printable(name));
  // The limit of 2147483647 bytes also guarantees that the cast to the 32-bit FIL_SIZE below loses
  // nothing.
  const auto size = std::filesystem::file_size(source, ec);
  if (ec || size > 0x7FFFFFFF) return Fail(kExitUsage, "the file is too big for the base");
  std::string why;
  const auto* area = OpenFileArea(files, args[0], why);
  if (!area) return Fail(kExitRefused, why);
  // The file goes into the area's files directory unless it lies there already.
  std::string target = FindExisting(files.Base_Files(), name);
  // Empty means that the directory has no file of this name yet. Otherwise target keeps the path
  // that was found, which is then compared with the source.
  if (target.empty()) {
    target = files.Base_Files() + name;
    // The error code is not looked at here, because a directory that could not be made causes
    // copy_file to fail just below.
    std::filesystem::create_directories(files.Base_Files(), ec);
    // Without further options copy_file does not overwrite an existing file, so one that turns up
    // after the lookup is reported and not replaced.
    if (!std::filesystem::copy_file(source, target, ec)) {
      return Fail(kExitRefused, "cannot copy the file to " + Printable(target));
    }
  } else if (!std::filesystem::equivalent(source, target, ec)) {
    // Reached when the file of that name is not the source itself. The comparison is by file and
    // not by path text, so a source named through another path to the same file is accepted.
    return Fail(kExitRefused, Printable(target) + " already exists");
  }
  FBASEIDX idx;
  idx.FIL_SIZE = static_cast<uint32_t>(size);
  // The date recorded is that of the file in the area's directory, not of the source it was copied
  // from.
  int32_t when = 0;
  fcheck_and_Unix(target, when);
  idx.FIL_DT = when;
  idx.FIL_CLASS = file_class;
  FBASEHDR hdr;
  hdr.FIL_NAME = name;
  // Files added by this tool always carry this sender; no option changes it.
  hdr.FIL_FROM = "Sys Op";
  const uint32_t id = files.CreateFILE(idx, hdr, desc, preview);
  if (id == 0) return Fail(kExitRefused, "the base refused the record");
  std::printf("%s added to %s as %s\n", name.c_str(), Printable(area->BaseName).c_str(),
              Long2Hex(id).c_str());
  return kExitDone;
}

// Builds the whole list in a RAM file first and prints it only if that succeeded, so a failed
// export leaves nothing on standard output that could be mistaken for a complete list.
int Export(GoFObj& files, RamFileTable& ram, const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail(kExitUsage, "export takes an area");
  std::string why;
  if (!OpenFileArea(files, args[0], why)) return Fail(kExitRefused, why);
  RamFileObj* list = ram.RamOpenFile("EXPORT.LST", 4096, 1, 0x7FFFFFF0);
  const bool ok = list && files.GenerateAsciiList(*list);
  if (ok) std::fwrite(list->View().data(), 1, list->View().size(), stdout);
  // Closed only after the output is written, as View reads from the open RAM file, and closed on
  // failure too.
  if (list) ram.RamCloseFile(list);
  return ok ? kExitDone : Fail(kExitRefused, "the area could not be read");
}

// Hands the list to the base through a RAM file, the same kind of object that export fills. The
// list file is read before the area is opened, so a wrong path is refused without touching the
// base.
int Import(GoFObj& files, RamFileTable& ram, const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail(kExitUsage, "import takes an area and a list file");
  const auto text = ReadWhole(args[1]);
  if (!text) return Fail(kExitUsage, "cannot read " + Printable(args[1]));
  std::string why;
  if (!OpenFileArea(files, args[0], why)) return Fail(kExitRefused, why);
  RamFileObj* list =
      ram.RamOpenFile("IMPORT.LST", static_cast<int32_t>(text->size()) + 16, 1, 0x7FFFFFF0);
  if (!list) return Fail(kExitRefused, "out of memory");
  list->RF_Write(*text);
  // Back to the start, so that the import reads the list from its first line and not from behind
  // the text just written.
  list->RF_Seek(0);
  const bool ok = files.ImportAsciiList(*list);
  // The RAM file is closed before the result is judged, so success and failure both release it.
  ram.RamCloseFile(list);
  return ok ? kExitDone
            : Fail(kExitRefused,
                   "the list is not complete (ten-line entries and a final EOF); "
                   "the area is unchanged");
}

// Reads the leading options, checks the command's name, loads the configuration, builds the
// environment, and then creates just the one base object that the command needs.
int Main(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  std::string index_dir;
  std::string home = ".";
  // Only options in front of the command are read here; later ones belong to the command. The two
  // may come in any order, and a repeated one overrides the first.
  while (!args.empty() && (args[0] == "-d" || args[0] == "-c")) {
    if (args.size() < 2) return Fail(kExitUsage, args[0] + " needs a directory");
    (args[0] == "-d" ? index_dir : home) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitDone;
  }
  const std::string command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // This list must agree with the dispatch at the end of the function. The last line there runs
  // Reindex for whatever is left over, so a command added here without a branch of its own would
  // rebuild an index.
  static const std::vector<std::string> kCommands = {"areas",   "list",    "post",   "check",
                                                     "reindex", "addfile", "export", "import"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return Fail(kExitUsage, "unknown command " + Printable(command) + "; try --help");
  }
  if (command == "areas" && !rest.empty()) return Fail(kExitUsage, "areas takes nothing more");

  platform::StderrConsole console("vlbase");
  platform::NullConsole quiet;  // a missing VL_DIRS.INI or VL_CFG.INI is fine
  RamFileTable ram(console);
  // Separate from the table above so that messages about configuration files go to the quiet
  // console, while those of the base reach standard error.
  RamFileTable config_ram(quiet);
  VlConfig config(config_ram, quiet);
  // The home directory must be set before loading, because the INI files are looked for there.
  config.SetHome(WithSlash(home));
  config.Load_VL_INI();
  // A directory given with -d wins over the configured one. The configuration is loaded all the
  // same, because the drives and the home directory in env come from it.
  if (index_dir.empty()) {
    index_dir = config.VL_GetDir("INDEXDIR");
    if (index_dir.empty()) {
      return Fail(kExitUsage, "no INDEXDIR in " + WithSlash(home) + "VL_DIRS.INI (or give -d)");
    }
  }
  StdRandom random;
  platform::SystemClock clock;
  // Holds pointers to the locals above, so they must outlive the base objects that use it.
  // Declaring them first ensures this, as locals are destroyed in reverse order.
  BaseEnv env;
  env.files = &ram;
  env.console = &console;
  env.random = &random;
  // The trailing slash is needed because file names such as GO.GDX are simply appended to this
  // string.
  env.index_dir = WithSlash(index_dir);
  env.drives = config.Drives();
  env.home = config.VL_HomeDir();
  // The file commands work on GoFObj alone and return inside this block, so no MessageObj is
  // created for them.
  if (command == "addfile" || command == "export" || command == "import") {
    GoFObj files(env, static_cast<uint32_t>(UnixNow(clock)), ListFontWidth);
    if (files.Areas().empty()) {
      return Fail(kExitRefused, "no areas: " + env.index_dir + "FILELIST.DAT is missing or empty");
    }
    if (command == "addfile") return AddFile(files, rest);
    if (command == "export") return Export(files, ram, rest);
    return Import(files, ram, rest);
  }
  MessageObj base(env);
  if (command == "areas") return Areas(base, env);
  // Tested once here for the remaining commands, so a missing list is reported as such and not as
  // an unknown area.
  if (base.Areas().empty()) {
    return Fail(kExitRefused, "no areas: " + env.index_dir + "MSGLIST.DAT is missing or empty");
  }
  if (command == "list") return List(base, env, rest);
  if (command == "post") return Post(base, env, rest, clock);
  if (command == "check") return Check(base, env, rest);
  return Reindex(base, rest);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
