// vluser, the operator's accounts tool: adds users, changes their fields and passwords, locks
// and unlocks their logon, lists and shows users of the user base (VL_USER.DAT and
// VL_USER.CRC in INDEXDIR). It works through the same user object as the nodes, under the same
// locks, so it is safe while nodes run.
//
// Every value is checked before anything is opened for writing: a text must fit its field and
// hold no control character, a number must be a number within its field's range, a date a
// real date, a profile one that VL_CFG.INI defines. A refused command says why, exits
// non-zero and leaves the files as they were; nothing is ever cut or wrapped to fit.
//
// It never shows a password or its verifier: "show" says only whether one is set. A password
// given with --password is visible to other users of the machine while the tool runs;
// --password-stdin reads it from the first line of standard input instead, and "passwd" on a
// terminal asks for it twice without echo.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/admin.h"
#include "accounts/user_base.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "common/vars.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

using namespace tess;

// Main takes the leading -d and -c, loads the configuration and hands the remaining words to one
// function per command, whose return value is the exit status. For add and set, ParseEdit first
// turns the options into an Edit, passing each value through the Rule of its variable, and only
// then does OpenBase reach for the files. A Session wraps one user record so that its fields are
// read and written by variable name; the user object's current record, UserInfo, is the state the
// commands share. Refusals travel as message strings, empty meaning accepted, until Fail prints
// them.
constexpr const char* kUsage =
    "usage: vluser [-d INDEXDIR] [-c HOME] COMMAND ...\n"
    "\n"
    "  add NAME [options]        register a new user (the next free record); a password is\n"
    "                            needed (--password-stdin, --password) unless --no-password\n"
    "  set NAME [options]        change fields of a user (the options of add)\n"
    "  passwd NAME [PASSWORD]    set a user's password (--password-stdin reads it from the\n"
    "                            input; on a terminal it is asked for twice, without echo)\n"
    "  lock NAME                 the user can no longer log on (nothing else changes)\n"
    "  unlock NAME               the user can log on again with the password as it was\n"
    "  list                      one line per user: record, name, handle, access, profile,\n"
    "                            state\n"
    "  show NAME                 every field of one user (never the password)\n"
    "\n"
    "The user base is INDEXDIR of HOME/VL_DIRS.INI (HOME defaults to the current directory),\n"
    "or the directory given with -d. Profiles are checked against [ACCESS_PROFILES] of\n"
    "HOME/VL_CFG.INI.\n"
    "\n"
    "add and set options (each sets the session variable in brackets):\n"
    "  --handle H [U_HANDLE]   --street S [U_STREET]   --city C [U_CITY]\n"
    "  --country C [U_CNTRY]   --postal P [U_POSTAL]   --voice N [U_VOICE]\n"
    "  --data N [U_DATA]       --birth MM/DD/YYYY [U_BIRTH]\n"
    "  --access N [U_ACCESS]   --tags T [U_TAGS]       --profile P [U_PROFILE]\n"
    "  --expires MM/DD/YYYY [U_EXPDATE]  --exp-access N [U_EXPACC]  --exp-tags T [U_EXPTAGS]\n"
    "  --exp-profile P [U_EXPPROF]  --minutes N [U_TIMELEFT]  --credits N [U_CREDITS]\n"
    "  --note T [U_NOTE]       --set VAR=VALUE (any field of the record, by its variable)\n"
    "  --password P            --password-stdin        --no-password (add only)\n"
    "Texts must fit their fields (names 35 characters, postal code and phones 15, tags 26,\n"
    "profiles 8, note 60); access levels and minutes are 0 to 32767; a date is MM/DD/YYYY,\n"
    "or n/a for none.\n"
    "\n"
    "Exit: 0 done, 1 refused by the user base (no such user, name in use, I/O), 2 bad\n"
    "arguments or values. A refused command changes nothing.\n";

// ---------------------------------------------------------------------------------------------
// What each field accepts.

enum class Type { kText, kNumber, kDate, kProfile };

// One settable variable and its limits. CheckValue looks at width for texts and profiles and at
// low and high for numbers; dates use neither, since DateText holds their limits. The views point
// at string literals, so copying a Rule is cheap and leaves nothing to own.
struct Rule {
  std::string_view var;
  Type type;
  std::size_t width = 0;  // texts
  // Both ends are inclusive: with 0 and 32767, the values 0 and 32767 pass and 32768 is refused.
  int64_t low = 0;        // numbers
  int64_t high = 0;
  std::string_view what;  // for messages
};

constexpr int64_t kInteger = 32767;        // a 16-bit signed field, never negative here
constexpr int64_t kLongMax = 2147483647;   // a 32-bit signed field
constexpr int64_t kLongMin = -2147483648;  // credits may run below zero

// The table is also the list of what --set accepts: a variable without a row is refused. U_PASS
// has no row on purpose of the flow here, as passwords go through CheckPassword and the password
// options instead. The vector is built at the first call and lives until the program ends, so
// pointers into it stay valid. A new row needs a width or a range that matches the record's field,
// because nothing after CheckValue in this tool tests the value again.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {"U_NAME", Type::kText, 35, 0, 0, "the name"},
      {"U_HANDLE", Type::kText, 35, 0, 0, "the handle"},
      {"U_STREET", Type::kText, 35, 0, 0, "the street"},
      {"U_CITY", Type::kText, 35, 0, 0, "the city"},
      {"U_CNTRY", Type::kText, 35, 0, 0, "the country"},
      {"U_POSTAL", Type::kText, 15, 0, 0, "the postal code"},
      {"U_VOICE", Type::kText, 15, 0, 0, "the voice number"},
      {"U_DATA", Type::kText, 15, 0, 0, "the data number"},
      {"U_BIRTH", Type::kDate, 0, 0, 0, "the birth date"},
      {"U_ACCESS", Type::kNumber, 0, 0, kInteger, "an access level"},
      {"U_TAGS", Type::kText, 26, 0, 0, "the tags"},
      {"U_EXPDATE", Type::kDate, 0, 0, 0, "the expiry date"},
      {"U_EXPACC", Type::kNumber, 0, 0, kInteger, "an access level"},
      {"U_EXPTAGS", Type::kText, 26, 0, 0, "the tags after expiry"},
      {"U_CALLS", Type::kNumber, 0, 0, kInteger, "a call count"},
      {"U_LASTCALL", Type::kDate, 0, 0, 0, "the last call's date"},
      {"U_1STCALL", Type::kDate, 0, 0, 0, "the first call's date"},
      {"U_TIMELEFT", Type::kNumber, 0, 0, kInteger, "the minutes left"},
      {"U_CREDITS", Type::kNumber, 0, kLongMin, kLongMax, "a credit balance"},
      {"U_PROFILE", Type::kProfile, 8, 0, 0, "the profile"},
      {"U_EXPPROF", Type::kProfile, 8, 0, 0, "the profile after expiry"},
      {"U_NOTE", Type::kText, 60, 0, 0, "the note"},
      {"U_FTODAY", Type::kNumber, 0, 0, kInteger, "a file count"},
      {"U_KTODAY", Type::kNumber, 0, 0, kInteger, "a kilobyte count"},
      {"U_K_ULED", Type::kNumber, 0, 0, kLongMax, "a kilobyte count"},
      {"U_K_DLED", Type::kNumber, 0, 0, kLongMax, "a kilobyte count"},
      {"U_F_ULED", Type::kNumber, 0, 0, kInteger, "a file count"},
      {"U_F_DLED", Type::kNumber, 0, 0, kInteger, "a file count"},
  };
  return rules;
}

// A linear search with an exact, case-sensitive match, so "u_city" finds nothing. Null means the
// variable cannot be set, and callers test for it before using the rule.
const Rule* RuleFor(std::string_view var) {
  for (const Rule& r : Rules()) {
    if (r.var == var) return &r;
  }
  return nullptr;
}

// Each variable named here must also have a row in Rules, since the option only picks the variable
// and the rule does the checking. Several variables, such as U_CALLS and U_LASTCALL, have no
// option of their own and are reached through --set.
const std::vector<std::pair<std::string, std::string>>& OptionVars() {
  static const std::vector<std::pair<std::string, std::string>> map = {
      {"--handle", "U_HANDLE"},     {"--street", "U_STREET"},    {"--city", "U_CITY"},
      {"--country", "U_CNTRY"},     {"--postal", "U_POSTAL"},    {"--voice", "U_VOICE"},
      {"--data", "U_DATA"},         {"--birth", "U_BIRTH"},      {"--access", "U_ACCESS"},
      {"--tags", "U_TAGS"},         {"--profile", "U_PROFILE"},  {"--expires", "U_EXPDATE"},
      {"--exp-access", "U_EXPACC"}, {"--exp-tags", "U_EXPTAGS"}, {"--exp-profile", "U_EXPPROF"},
      {"--minutes", "U_TIMELEFT"},  {"--credits", "U_CREDITS"},  {"--note", "U_NOTE"},
  };
  return map;
}

// A decimal number with an optional sign, wholly; nothing when it is not one or has more
// digits than any field could hold.
std::optional<int64_t> Decimal(std::string_view s) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  // A lone sign or an empty text leaves no digits and is refused. Twelve digits at most keep v
  // below 10^12, so the multiplication in the loop cannot overflow, while a value such as
  // 3000000000 still parses and gets the range message rather than "not a number".
  if (i == s.size() || s.size() - i > 12) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// MM/DD/YYYY as the record's date field stores it, or n/a / none for no date; the text the
// variable then reads back, or nothing. `in_range` tells a real date the field cannot hold.
std::optional<std::string> DateText(std::string_view s, bool& in_range) {
  // Set before any return, so a caller that gets nothing back with in_range still true knows the
  // text was no date at all.
  in_range = true;
  const std::string t = String_UpCase(String_Clean(s));
  if (t == "N/A" || t == "NONE") return std::string("n/a");
  std::vector<std::string> parts;
  std::string rest = t;
  // Splits at each slash and keeps empty pieces, so "1//2024" gives an empty second part and
  // "1/2/3/2024" gives four parts; the test below refuses both. The piece after the last slash is
  // added once the loop ends.
  for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
    parts.push_back(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }
  parts.push_back(rest);
  if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2 || parts[1].empty() ||
      parts[1].size() > 2 || parts[2].size() != 4) {
    return std::nullopt;
  }
  // Decimal accepts a sign, so "+5" would pass as a two-character day and "-123" as a
  // four-character year. The tests of the first characters close that gap.
  const auto m = Decimal(parts[0]), d = Decimal(parts[1]), y = Decimal(parts[2]);
  if (!m || !d || !y || parts[0][0] == '-' || parts[0][0] == '+' || parts[1][0] == '-' ||
      parts[1][0] == '+' || parts[2][0] == '-' || parts[2][0] == '+') {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be known to lie in 1 to 12 before it indexes kDays on the next line.
  if (*m < 1 || *m > 12 || *d < 1) return std::nullopt;
  // For February the bracket adds the leap day: 02/29/2024 compares 29 with 28 + 1 and passes,
  // 02/29/2023 compares 29 with 28 and is refused.
  if (*d > kDays[*m - 1] + (*m == 2 && IsLeap(*y) ? 1 : 0)) return std::nullopt;
  // The field is a 32-bit time value: what it cannot hold does not read back the same.
  const std::string want =
      PIToA(static_cast<int32_t>(*m)) + "/" + PIToA(static_cast<int32_t>(*d)) + "/" + parts[2];
  // The round trip through the stored form is the range test: a date that comes back different
  // would be saved as another day. Only here does in_range become false, because by now the date
  // is known to be real.
  if (uDate2String(uString2Date(want)) != want) {
    in_range = false;
    return std::nullopt;
  }
  return want;
}

// Whether [ACCESS_PROFILES] has a line for the profile (its name, then a blank, a comma or
// the line's end). DEFAULT, and the empty profile that stands for it, always exist.
bool ProfileDefined(VlConfig& config, std::string_view profile) {
  // The name and each line below get the same cleaning and upper-casing, so the comparison ignores
  // case.
  const std::string name = String_UpCase(String_Clean(profile));
  if (name.empty() || name == "DEFAULT") return true;
  ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), "ACCESS_PROFILES");
  RamFileObj* file = section.get();
  // Without the section no profile but DEFAULT and the empty one counts as defined, so any other
  // name is refused.
  if (!file) return false;
  file->RF_Seek(0);
  while (!file->RF_EOF()) {
    const std::string line = String_UpCase(String_Clean(file->RF_ReadLn()));
    // This only compares the start of the line; a line shorter than the name differs and is
    // skipped. The next test makes sure the name ends there: "SYS" matches "SYS,10" but not "SYSOP
    // 10", where an "O" follows.
    if (line.compare(0, name.size(), name) != 0) continue;
    if (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == ',') {
      return true;
    }
  }
  return false;
}

// What the value checks need besides the value. It holds a reference, so the configuration must
// outlive it; Main keeps both until the command has returned.
struct Context {
  VlConfig& config;
  std::string cfg_name;  // for messages: HOME/VL_CFG.INI
};

// The value as it is to be stored, or a message why it cannot be ("" then).
std::string CheckValue(const Rule& rule, const std::string& label, const std::string& value,
                       Context& ctx, std::string& stored) {
  // Messages quote the value through Printable, so a control character in a refused value does not
  // reach the terminal raw.
  const std::string shown = "\"" + Printable(value) + "\"";
  switch (rule.type) {
    case Type::kText:
    case Type::kProfile:
      if (HasControl(value)) {
        return label + " " + shown + ": " + std::string(rule.what) +
               " may hold no control characters";
      }
      // The size is counted in bytes of the text as given, before any cleaning: a 36-byte city is
      // refused by the 35 of its rule. The value is then stored unchanged, so what was measured is
      // what goes to the record.
      if (value.size() > rule.width) {
        return label + " " + shown + ": " + std::to_string(value.size()) + " characters, but " +
               std::string(rule.what) + " holds at most " + std::to_string(rule.width);
      }
      if (rule.type == Type::kProfile && !ProfileDefined(ctx.config, value)) {
        return label + " " + shown + ": no such profile in [ACCESS_PROFILES] of " + ctx.cfg_name;
      }
      stored = value;
      return {};
    case Type::kNumber: {
      // The number is written back in plain form: "+007" is stored as "7". The sign is judged by
      // the rule's range alone, so -5 passes for credits, whose low end is negative, and fails for
      // an access level.
      const std::optional<int64_t> n = Decimal(String_Clean(value));
      if (!n) return label + " " + shown + ": not a number";
      if (*n < rule.low || *n > rule.high) {
        return label + " " + shown + ": out of range for " + std::string(rule.what) + " (" +
               std::to_string(rule.low) + " to " + std::to_string(rule.high) + ")";
      }
      stored = std::to_string(*n);
      return {};
    }
    case Type::kDate: {
      bool in_range = true;
      const std::optional<std::string> d = DateText(value, in_range);
      // This must come before the plain test for no date, which would catch both cases and tell
      // the operator that a real date such as 01/01/2050 is not one.
      if (!d && !in_range) {
        return label + " " + shown +
               ": out of range; the field holds dates from 12/14/1901 to "
               "01/19/2038";
      }
      if (!d) return label + " " + shown + ": not a date (MM/DD/YYYY, or n/a)";
      stored = *d;
      return {};
    }
  }
  // Each type returns inside the switch, so this answers only for a Type value that has no case
  // there. A new type needs its own case, or all its values are refused here.
  return label + ": cannot be stored";
}

// Returns "" for a usable password, else a message that names the reason but does not repeat the
// password. Emptiness is judged on the normalised form and length on the cleaned one, so a text
// that normalises to nothing is refused although something was typed. Too long a password is
// refused rather than cut, since the user would otherwise not know which part counts.
std::string CheckPassword(const std::string& label, const std::string& password) {
  if (HasControl(password)) return label + ": a password may hold no control characters";
  if (NormalisePassword(password).empty()) return label + ": the password is empty";
  if (String_Clean(password).size() > kPasswordWidth) {
    return label + ": the password has " + std::to_string(String_Clean(password).size()) +
           " characters; at most " + std::to_string(kPasswordWidth) + " count";
  }
  return {};
}

// Prints the reason and gives the code back, so a command can refuse in one return statement.
// Lookup uses it for the message alone and drops the code.
int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vluser: %s\n", why.c_str());
  return code;
}

// At the end of input this gives an empty string, which CheckPassword then refuses as an empty
// password. A trailing carriage return is dropped, so a line from a file with CR LF endings gives
// the same password as one ending in LF.
std::string ReadPasswordLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's settings while echo is off, restored on the way out and on a signal.
termios g_saved_terminal{};
// Read by the signal handler, hence the volatile sig_atomic_t: it tells whether g_saved_terminal
// holds settings that have to be put back.
volatile std::sig_atomic_t g_echo_off = 0;

// Puts echo back, then restores the default action and raises the same signal again, so the
// process ends by that signal and its parent sees so in the exit status. It stays installed after
// ReadHidden returns; with g_echo_off at 0 it then only passes the signal on.
void RestoreEcho(int sig) {
  if (g_echo_off) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_terminal);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// One line typed on the terminal without echo, after a prompt on standard error. Echo goes
// off before the prompt shows, so nothing typed after it is ever echoed.
std::optional<std::string> ReadHidden(const std::string& prompt) {
  // Fails when standard input is no terminal. The settings are saved before the handlers are
  // installed, so the handler has something valid to restore.
  if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return std::nullopt;
  termios quiet = g_saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, RestoreEcho);
  // Set before echo is switched off. A signal between the two lines then restores settings that
  // have not changed yet; in the other order it could end the tool with the terminal left silent.
  g_echo_off = 1;
  // TCSAFLUSH also discards input typed before this moment, which was echoed, so it does not
  // become part of the password.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // The terminal is restored before the flag is cleared, for the same reason in reverse: a signal
  // in between restores it twice, not zero times.
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_terminal);
  g_echo_off = 0;
  // The Enter that ended the line was not echoed, so the cursor is moved to the next line here.
  std::fputs("\n", stderr);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---------------------------------------------------------------------------------------------
// The options of add and set.

struct Edit {
  // Kept in the order given and applied in that order, so when a variable appears twice the later
  // value wins.
  std::vector<std::pair<std::string, std::string>> values;  // variable, value as stored
  std::optional<std::string> password;
  bool no_password = false;
};

// Reads and checks the options; "" or the message of the first refusal.
std::string ParseEdit(const std::string& command, const std::vector<std::string>& args,
                      Context& ctx, Edit& edit) {
  // Checks one value and keeps it in its stored form. Both callers pass variables found in the
  // tables, so the message for a missing rule covers an OptionVars entry without a row in Rules.
  const auto put = [&](const std::string& var, const std::string& label, const std::string& value) {
    const Rule* rule = RuleFor(var);
    std::string stored;
    const std::string why =
        rule ? CheckValue(*rule, label, value, ctx, stored) : label + ": not a field vluser sets";
    if (why.empty()) edit.values.emplace_back(var, stored);
    return why;
  };
  const auto set_password = [&](const std::string& label, const std::string& p) {
    // Together with the test at --no-password, this refuses two passwords, or a password and
    // --no-password, in either order.
    if (edit.password || edit.no_password) return command + ": more than one password option";
    const std::string why = CheckPassword(label, p);
    if (why.empty()) edit.password = p;
    return why;
  };
  // args[0] is the user's name, so the options start at 1. The options without a value are handled
  // first; after them each option takes the next word, even one that begins with a dash, so
  // "--note --x" sets the note to "--x".
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    std::string why;
    if (opt == "--password-stdin") {
      why = set_password(opt, ReadPasswordLine());
    } else if (opt == "--no-password") {
      if (command != "add") return command + ": --no-password is for add only";
      if (edit.password) return command + ": more than one password option";
      edit.no_password = true;
    } else if (i + 1 >= args.size()) {
      return command + ": " + opt + " needs a value";
    } else {
      const std::string& value = args[++i];
      if (opt == "--password") {
        why = set_password(opt, value);
      } else if (opt == "--set") {
        // Only the first "=" splits, so the value may hold more of them: "U_NOTE=a=b" sets the
        // note to "a=b". "U_NOTE=" gives an empty value, which CheckValue accepts for a text.
        const std::size_t eq = value.find('=');
        const std::string var = eq == std::string::npos ? value : value.substr(0, eq);
        if (eq == std::string::npos || RuleFor(var) == nullptr) {
          return command + ": --set " + Printable(value) +
                 ": wants VAR=VALUE with VAR a field of the record (U_NAME ... U_F_DLED)";
        }
        why = put(var, "--set " + var, value.substr(eq + 1));
      } else {
        const auto known = std::find_if(OptionVars().begin(), OptionVars().end(),
                                        [&](const auto& o) { return o.first == opt; });
        if (known == OptionVars().end()) return command + ": unknown option " + Printable(opt);
        why = put(known->second, opt, value);
      }
    }
    if (!why.empty()) return why;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The commands.

// The one record of `name` (by name or handle), or a message why not.
int32_t Lookup(UserObject& base, const std::string& name) {
  // Both failures are reported here and returned as their own values, which callers must test
  // before using the result as a record number; they then return 1 without a second message.
  const int32_t n = base.FindRecord(0, name);
  if (n == FindIoError) Fail(1, "cannot read the user base");
  if (n == Notfound) Fail(1, "no user " + Printable(name));
  return n;
}

// The scheme is read from a copy that has been unlocked, while the lock itself is read from the
// record as stored. A locked Argon2id account thus shows "set, locked: no logon" and its record is
// left alone. "damaged" means the scheme is marked but HasPassword finds no usable password.
std::string PasswordState(const UserType& stored) {
  UserType u = stored;
  UnlockLogon(u);
  const std::string lock = IsLogonLocked(stored) ? ", locked: no logon" : "";
  if (PassScheme(u) == kSchemeArgon2id) return (HasPassword(u) ? "set" : "damaged") + lock;
  if (PassScheme(u) != kSchemeNone) return "unknown scheme" + lock;
  return (HasPassword(u) ? "legacy (upgraded at the next logon)" : "none") + lock;
}

// The state column of the list.
std::string State(const UserType& stored) {
  if (IsLogonLocked(stored)) return "locked";
  return HasPassword(stored) ? "ok" : "no password";
}

// Gives access by variable name to one user record, with an otherwise empty set of folder, list
// and file objects around it. It refers to the caller's record, so SetVar changes that record in
// memory and nothing reaches the disk until the record is written. The member order matters:
// members are built as declared, and vars is last because it is given all the others.
struct Session {
  UserType& user;
  FolderItemType folder;
  VarStore list;
  RamFileTable ram;
  SessionVars vars;
  Session(UserType& u, platform::Console& console)
      : user(u), ram(console), vars(user, folder, list, ram) {}
};

// Opens the user base in `dir`; with create a missing one is made (add), else it must exist.
std::unique_ptr<UserObject> OpenBase(const std::string& dir, bool create,
                                     platform::Console& console, std::string& why) {
  // On failure the result is null and why holds the message; on success why is left as it was, and
  // the caller owns the base, which closes with its unique_ptr.
  if (!create && FindExisting(dir, kUserDatName).empty()) {
    why = "no user base in " + dir + " (vluser add makes it)";
    return nullptr;
  }
  if (create) CreatePath(dir);
  auto base = std::make_unique<UserObject>(dir, console);
  if (!base->IsOpen()) {
    why = "cannot open the user base in " + dir;
    return nullptr;
  }
  return base;
}

int Add(const std::string& dir, const std::vector<std::string>& args, Context& ctx,
        platform::Console& console) {
  if (args.empty()) return Fail(2, "add: a name is needed");
  Edit edit;
  std::string stored;
  std::string why = CheckValue(*RuleFor("U_NAME"), "add: the name", args[0], ctx, stored);
  // An empty text fits its field, so CheckValue lets it through and the name needs this test of
  // its own.
  if (why.empty() && String_Clean(args[0]).empty()) why = "add: the name is empty";
  if (why.empty()) why = ParseEdit("add", args, ctx, edit);
  if (why.empty() && !edit.password && !edit.no_password) {
    why =
        "add: no password given (--password-stdin or --password P); --no-password makes an "
        "account without one, which cannot log on until passwd gives it one";
  }
  // Up to here nothing has been created, so a refused add does not even make the directory, which
  // OpenBase would do.
  if (!why.empty()) return Fail(2, why);

  UserType user;
  Session s(user, console);
  s.vars.SetVar("U_NAME", args[0]);
  // Applied after the name argument, so a "--set U_NAME=..." replaces it. A name emptied that way
  // is caught by Register as kEmptyName.
  for (const auto& [var, value] : edit.values) s.vars.SetVar(var, value);
  if (edit.password) s.vars.SetVar("U_PASS", *edit.password);
  platform::SystemClock clock;
  // Comes after the options, so a first call date given with --set U_1STCALL is kept as long as it
  // is not stored as zero.
  if (user.FirstCall == 0) user.FirstCall = UnixNow(clock);

  std::unique_ptr<UserObject> base = OpenBase(dir, true, console, why);
  if (!base) return Fail(1, why);
  int32_t n = 0;
  switch (base->Register(user, n)) {
    case RegisterResult::kOk: {
      // The report is read from the base's record after registration rather than from the local
      // one, so it shows the fields as they were registered.
      Session made(base->UserInfo, console);
      const std::string handle = made.vars.GetVar("U_HANDLE");
      std::printf("added record %d: %s%s, access %s, profile %s, %s\n", n,
                  Printable(FieldText(base->UserInfo.Name)).c_str(),
                  handle.empty() ? "" : (" (handle " + Printable(handle) + ")").c_str(),
                  made.vars.GetVar("U_ACCESS").c_str(),
                  Printable(made.vars.GetVar("U_PROFILE")).c_str(),
                  edit.password ? "password set" : "no password");
      return 0;
    }
    case RegisterResult::kEmptyName:
      return Fail(2, "add: the name is empty");
    case RegisterResult::kNameInUse:
      return Fail(1, "add: the name " + Printable(args[0]) + " is already in use");
    case RegisterResult::kHandleInUse:
      return Fail(1, "add: the handle is already in use");
    case RegisterResult::kFull:
      return Fail(1, "add: the user base is full");
    case RegisterResult::kIoError:
      break;
  }
  return Fail(1, "add: IO ERROR");
}

// Whether `text` may become record n's name or handle: unchanged, empty, or answered by no
// other record.
std::string IdentityFree(UserObject& base, int32_t n, const std::string& label,
                         const std::string& now, const std::string& before) {
  // An unchanged name needs no search, and neither does an empty one, as a handle may be cleared.
  // Names are compared in their normal form, so a rewrite that leaves this form the same passes
  // too.
  if (NormalName(now) == NormalName(before) || NormalName(now).empty()) return {};
  const int32_t first = base.FindRecord(0, now);
  if (first == FindIoError) return "cannot read the user base";
  // The search returns the lowest match. If that is record n itself, matching by its other field,
  // the search goes on behind it: for n = 5 a first hit at 5 continues from 6, while a first hit
  // at 3 is already another record.
  const int32_t other = first == n ? base.FindRecord(n + 1, now) : first;
  if (other == FindIoError) return "cannot read the user base";
  if (other != Notfound) {
    return label + " \"" + Printable(now) + "\" is in use by record " + std::to_string(other);
  }
  return {};
}

int Set(const std::string& dir, const std::vector<std::string>& args, Context& ctx,
        platform::Console& console) {
  if (args.empty()) return Fail(2, "set: a name is needed");
  Edit edit;
  const std::string why = ParseEdit("set", args, ctx, edit);
  if (!why.empty()) return Fail(2, why);
  if (edit.values.empty() && !edit.password) return Fail(2, "set: nothing to set");
  for (const auto& [var, value] : edit.values) {
    // Tested before the base is opened, since the rule for U_NAME only limits the length.
    if (var == "U_NAME" && String_Clean(value).empty()) return Fail(2, "set: the name is empty");
  }

  std::string open_why;
  std::unique_ptr<UserObject> base = OpenBase(dir, false, console, open_why);
  if (!base) return Fail(1, open_why);
  const int32_t n = Lookup(*base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  if (!base->ReadRec(n)) return Fail(1, "cannot read record " + std::to_string(n));
  // A copy, because the Session below edits base->UserInfo in place and IdentityFree needs the old
  // name and handle to tell what changed.
  const UserType before = base->UserInfo;
  Session s(base->UserInfo, console);
  std::vector<std::string> changes;
  for (const auto& [var, value] : edit.values) {
    const std::string old = s.vars.GetVar(var);
    s.vars.SetVar(var, value);
    // The new value is read back instead of repeating the option's text, so the report shows what
    // the record now holds.
    changes.push_back(var + ": " + Printable(old) + " -> " + Printable(s.vars.GetVar(var)));
  }
  // Runs after all the edits, so it judges the final name and handle when several options touch
  // them. Both checks finish before the loop starts, and a refusal for the name is the one
  // reported first. Returning here drops the edits, which exist only in memory.
  for (const std::string& refused :
       {IdentityFree(*base, n, "set: the name", FieldText(base->UserInfo.Name),
                     FieldText(before.Name)),
        IdentityFree(*base, n, "set: the handle", FieldText(base->UserInfo.Handle),
                     FieldText(before.Handle))}) {
    if (!refused.empty()) return Fail(1, refused);
  }
  if (edit.password) {
    s.vars.SetVar("U_PASS", *edit.password);
    changes.push_back("password: set");
  }
  // The single write of the command: all fields and the password go to the record together or,
  // after a refusal above, not at all.
  if (!base->WriteRec(n)) return Fail(1, "set: cannot write record " + std::to_string(n));
  std::printf("record %d (%s):\n", n, Printable(FieldText(base->UserInfo.Name)).c_str());
  for (const std::string& c : changes) std::printf("  %s\n", c.c_str());
  return 0;
}

int Passwd(const std::string& dir, const std::vector<std::string>& args,
           platform::Console& console) {
  if (args.empty() || args.size() > 2) return Fail(2, "passwd: NAME [PASSWORD | --password-stdin]");
  std::string why;
  std::unique_ptr<UserObject> base = OpenBase(dir, false, console, why);
  if (!base) return Fail(1, why);
  const int32_t n = Lookup(*base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  std::string password;
  // Three sources: the second word as the password, two hidden prompts when only the name is given
  // on a terminal, and otherwise one line of standard input. The last covers --password-stdin as
  // well as a name alone with the input piped in.
  if (args.size() == 2 && args[1] != "--password-stdin") {
    password = args[1];
  } else if (args.size() == 1 && isatty(STDIN_FILENO)) {
    const auto first = ReadHidden("New password for " + Printable(args[0]) + ": ");
    // The second prompt is skipped when the first read failed, for example at the end of input,
    // and the same message then covers both.
    const auto again = first ? ReadHidden("The same again: ") : std::nullopt;
    if (!first || !again) return Fail(2, "passwd: no password read; nothing changed");
    if (*first != *again) return Fail(2, "passwd: the two passwords differ; nothing changed");
    password = *first;
  } else {
    password = ReadPasswordLine();
  }
  why = CheckPassword("passwd", password);
  // The user has been looked up by now, so an unknown name is reported before a password is asked
  // for; the record has not been changed yet.
  if (!why.empty()) return Fail(2, why);
  if (!base->SetPassword(n, password)) return Fail(1, "passwd: IO ERROR");
  std::printf("password of record %d (%s) set%s\n", n,
              Printable(FieldText(base->UserInfo.Name)).c_str(),
              IsLogonLocked(base->UserInfo) ? "; the account stays locked" : "");
  return 0;
}

int Lock(const std::string& dir, const std::vector<std::string>& args, bool locked,
         platform::Console& console) {
  const std::string command = locked ? "lock" : "unlock";
  if (args.size() != 1) return Fail(2, command + ": NAME");
  std::string why;
  std::unique_ptr<UserObject> base = OpenBase(dir, false, console, why);
  if (!base) return Fail(1, why);
  const int32_t n = Lookup(*base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  // locked is the state wanted, so one function serves both commands. Asking for the state the
  // record already has is answered with kAlready and counts as success, which lets a script repeat
  // the command.
  const LogonLock result = SetLogonLock(*base, n, locked);
  if (result == LogonLock::kNoRecord || result == LogonLock::kIoError) {
    return Fail(1, command + ": cannot update record " + std::to_string(n));
  }
  const std::string name = Printable(FieldText(base->UserInfo.Name));
  if (result == LogonLock::kAlready) {
    std::printf("record %d (%s) is already %s\n", n, name.c_str(), locked ? "locked" : "unlocked");
  } else {
    std::printf(
        "record %d (%s) %s\n", n, name.c_str(),
        locked ? "locked: this user can no longer log on" : "unlocked: this user can log on again");
  }
  return 0;
}

int List(const std::string& dir, platform::Console& console) {
  std::string why;
  std::unique_ptr<UserObject> base = OpenBase(dir, false, console, why);
  if (!base) return Fail(1, why);
  const int32_t count = base->GetMaxRecs();
  if (count < 0) return Fail(1, "cannot read the user base");
  std::vector<std::vector<std::string>> rows = {
      {"RECORD", "NAME", "HANDLE", "ACCESS", "PROFILE", "STATE"}};
  // count is the end of the range and not itself read. Records below kFirstUserRec are not listed.
  for (int32_t n = kFirstUserRec; n < count; ++n) {
    // The rows are printed only after the loop, so a record that cannot be read ends the command
    // with an error and no partial table.
    if (!base->ReadRec(n)) return Fail(1, "cannot read record " + std::to_string(n));
    Session s(base->UserInfo, console);
    rows.push_back({std::to_string(n), Printable(FieldText(base->UserInfo.Name)),
                    Printable(s.vars.GetVar("U_HANDLE")), s.vars.GetVar("U_ACCESS"),
                    Printable(s.vars.GetVar("U_PROFILE")), State(base->UserInfo)});
  }
  std::fputs(ColumnTable(rows).c_str(), stdout);
  return 0;
}

int Show(const std::string& dir, const std::vector<std::string>& args, platform::Console& console) {
  if (args.size() != 1) return Fail(2, "show: NAME");
  std::string why;
  std::unique_ptr<UserObject> base = OpenBase(dir, false, console, why);
  if (!base) return Fail(1, why);
  const int32_t n = Lookup(*base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  if (!base->ReadRec(n)) return Fail(1, "cannot read record " + std::to_string(n));
  Session s(base->UserInfo, console);
  std::printf("record %d\n", n);
  // Walks the variables by number, which follows the order of VarList; the numbers start at 1 and
  // the array at 0, hence the minus one. U_PASS is left out so that the stored password is not
  // printed, and its state follows after the loop.
  for (uint16_t vid = U_NAME; vid <= U_F_DLED; ++vid) {
    if (vid == U_PASS || vid == U_LANG || (vid >= U_K_URATIO && vid <= U_KILOMAX)) continue;
    const std::string_view name = VarList[vid - 1u].Vname;
    std::printf("%-11s %s\n", std::string(name).c_str(), Printable(s.vars.GetVar(name)).c_str());
  }
  std::printf("%-11s %s\n", "password", PasswordState(base->UserInfo).c_str());
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  std::string index_dir;
  std::string home = ".";
  // Only -d and -c in front of the command are taken here; a later one of the same kind replaces
  // the earlier. After the command they belong to its own words, so "add BOB -d X" is refused as
  // an unknown option.
  while (!args.empty() && (args[0] == "-d" || args[0] == "-c")) {
    if (args.size() < 2) return Fail(2, args[0] + " needs a directory");
    (args[0] == "-d" ? index_dir : home) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for goes to standard output with status 0; a call without a command gets
    // the same text on standard error with status 2.
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  static const std::vector<std::string> kCommands = {"add",    "set",  "passwd", "lock",
                                                     "unlock", "list", "show"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return Fail(2, "unknown command " + Printable(command) + "; try --help");
  }

  // Only reading here: the configuration, then the values, all before the user base is opened.
  platform::StderrConsole console("vluser");
  platform::NullConsole quiet;  // a missing VL_DIRS.INI or VL_CFG.INI is fine
  RamFileTable ram(quiet);
  VlConfig config(ram, quiet);
  config.SetHome(WithSlash(home));
  // Loaded even when -d gives the directory, because the profile checks of add and set still read
  // VL_CFG.INI. INDEXDIR is looked up only when -d is absent.
  config.Load_VL_INI();
  Context ctx{config, WithSlash(home) + "VL_CFG.INI"};
  if (index_dir.empty()) {
    index_dir = config.VL_GetDir("INDEXDIR");
    if (index_dir.empty()) return Fail(2, "no INDEXDIR in " + WithSlash(home) + "VL_DIRS.INI");
  }
  index_dir = WithSlash(index_dir);
  if (command == "add") return Add(index_dir, rest, ctx, console);
  if (command == "set") return Set(index_dir, rest, ctx, console);
  if (command == "passwd") return Passwd(index_dir, rest, console);
  if (command == "lock") return Lock(index_dir, rest, true, console);
  if (command == "unlock") return Lock(index_dir, rest, false, console);
  if (command == "list") return List(index_dir, console);
  return Show(index_dir, rest, console);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
