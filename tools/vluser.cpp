// vluser, the operator's accounts tool: adds users, sets passwords, lists and shows users of
// the user base (VL_USER.DAT and VL_USER.CRC in INDEXDIR). It works through the same user
// object as the nodes, under the same locks, so it is safe while nodes run.
//
// It never shows a password or its verifier: "show" says only whether one is set. A password
// given with --password is visible to other users of the machine while the tool runs;
// --password-stdin reads it from the first line of standard input instead.
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "accounts/user_base.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/vars.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

using namespace tess;

constexpr const char* kUsage =
    "usage: vluser [-d INDEXDIR | -c HOME] COMMAND ...\n"
    "\n"
    "  add NAME [options]        register a new user (the next free record)\n"
    "  passwd NAME [PASSWORD]    set a user's password (or --password-stdin)\n"
    "  list                      one line per user: record, name, handle, access, profile\n"
    "  show NAME                 every field of one user (never the password)\n"
    "\n"
    "The user base is INDEXDIR of HOME/VL_DIRS.INI (HOME defaults to the current directory),\n"
    "or the directory given with -d.\n"
    "\n"
    "add options (each sets the session variable in brackets):\n"
    "  --handle H [U_HANDLE]   --street S [U_STREET]   --city C [U_CITY]\n"
    "  --country C [U_CNTRY]   --postal P [U_POSTAL]   --voice N [U_VOICE]\n"
    "  --data N [U_DATA]       --birth MM/DD/YYYY [U_BIRTH]\n"
    "  --access N [U_ACCESS]   --tags T [U_TAGS]       --profile P [U_PROFILE]\n"
    "  --expires MM/DD/YYYY [U_EXPDATE]  --exp-access N [U_EXPACC]  --exp-tags T [U_EXPTAGS]\n"
    "  --exp-profile P [U_EXPPROF]  --minutes N [U_TIMELEFT]  --credits N [U_CREDITS]\n"
    "  --note T [U_NOTE]       --set VAR=VALUE (any named field)\n"
    "  --password P            --password-stdin\n";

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

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vluser: %s\n", why.c_str());
  return code;
}

std::string ReadPasswordLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The one record of `name` (by name or handle), or a message why not.
int32_t Lookup(UserObject& base, const std::string& name) {
  const int32_t n = base.FindRecord(0, name);
  if (n == FindIoError) Fail(1, "cannot read the user base");
  if (n == Notfound) Fail(1, "no user " + name);
  return n;
}

std::string PasswordState(const UserType& u) {
  if (PassScheme(u) == kSchemeArgon2id) return HasPassword(u) ? "set" : "damaged";
  if (PassScheme(u) != kSchemeNone) return "unknown scheme";
  return HasPassword(u) ? "legacy (upgraded at the next logon)" : "none";
}

int Add(UserObject& base, const std::vector<std::string>& args, platform::Console& console) {
  if (args.empty()) return Fail(2, "add: a name is needed");
  UserType user;
  FolderItemType folder;
  VarStore list;
  RamFileTable ram(console);
  SessionVars vars(user, folder, list, ram);
  vars.SetVar("U_NAME", args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--password-stdin") {
      vars.SetVar("U_PASS", ReadPasswordLine());
      continue;
    }
    if (i + 1 >= args.size()) return Fail(2, "add: " + opt + " needs a value");
    const std::string& value = args[++i];
    if (opt == "--password") {
      vars.SetVar("U_PASS", value);
    } else if (opt == "--set") {
      const std::size_t eq = value.find('=');
      const std::string var = eq == std::string::npos ? value : value.substr(0, eq);
      if (eq == std::string::npos || FindNamedField(var) == 0 || var == "U_LANG") {
        return Fail(2, "add: --set wants a named field, VAR=VALUE");
      }
      vars.SetVar(var, value.substr(eq + 1));
    } else {
      bool known = false;
      for (const auto& [name, var] : OptionVars()) {
        if (name == opt) {
          vars.SetVar(var, value);
          known = true;
        }
      }
      if (!known) return Fail(2, "add: unknown option " + opt);
    }
  }
  platform::SystemClock clock;
  if (user.FirstCall == 0) user.FirstCall = UnixNow(clock);
  int32_t n = 0;
  switch (base.Register(user, n)) {
    case RegisterResult::kOk:
      std::printf("%d\n", n);
      return 0;
    case RegisterResult::kEmptyName:
      return Fail(2, "add: the name is empty");
    case RegisterResult::kNameInUse:
      return Fail(1, "add: the name is already in use");
    case RegisterResult::kHandleInUse:
      return Fail(1, "add: the handle is already in use");
    case RegisterResult::kFull:
      return Fail(1, "add: the user base is full");
    case RegisterResult::kIoError:
      break;
  }
  return Fail(1, "add: IO ERROR");
}

int Passwd(UserObject& base, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Fail(2, "passwd: NAME [PASSWORD | --password-stdin]");
  const int32_t n = Lookup(base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  const std::string password =
      args.size() == 1 || args[1] == "--password-stdin" ? ReadPasswordLine() : args[1];
  if (NormalisePassword(password).empty()) return Fail(2, "passwd: the password is empty");
  return base.SetPassword(n, password) ? 0 : Fail(1, "passwd: IO ERROR");
}

int List(UserObject& base, platform::Console& console) {
  const int32_t count = base.GetMaxRecs();
  if (count < 0) return Fail(1, "cannot read the user base");
  RamFileTable ram(console);
  FolderItemType folder;
  VarStore list;
  for (int32_t n = kFirstUserRec; n < count; ++n) {
    if (!base.ReadRec(n)) return Fail(1, "cannot read record " + std::to_string(n));
    SessionVars vars(base.UserInfo, folder, list, ram);
    std::printf("%d\t%s\t%s\t%s\t%s\n", n, FieldText(base.UserInfo.Name).c_str(),
                vars.GetVar("U_HANDLE").c_str(), vars.GetVar("U_ACCESS").c_str(),
                vars.GetVar("U_PROFILE").c_str());
  }
  return 0;
}

int Show(UserObject& base, const std::vector<std::string>& args, platform::Console& console) {
  if (args.size() != 1) return Fail(2, "show: NAME");
  const int32_t n = Lookup(base, args[0]);
  if (n == Notfound || n == FindIoError) return 1;
  if (!base.ReadRec(n)) return Fail(1, "cannot read record " + std::to_string(n));
  RamFileTable ram(console);
  FolderItemType folder;
  VarStore list;
  SessionVars vars(base.UserInfo, folder, list, ram);
  std::printf("record %d\n", n);
  for (uint16_t vid = U_NAME; vid <= U_F_DLED; ++vid) {
    if (vid == U_PASS || vid == U_LANG || (vid >= U_K_URATIO && vid <= U_KILOMAX)) continue;
    const std::string_view name = VarList[vid - 1u].Vname;
    std::printf("%-11s %s\n", std::string(name).c_str(), vars.GetVar(name).c_str());
  }
  std::printf("%-11s %s\n", "password", PasswordState(base.UserInfo).c_str());
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  std::string index_dir;
  std::string home = ".";
  while (!args.empty() && (args[0] == "-d" || args[0] == "-c")) {
    if (args.size() < 2) return Fail(2, args[0] + " needs a directory");
    (args[0] == "-d" ? index_dir : home) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  platform::StderrConsole console("vluser");
  if (index_dir.empty()) {
    platform::NullConsole quiet;  // only INDEXDIR is wanted; a missing VL_CFG.INI is fine
    RamFileTable ram(quiet);
    VlConfig config(ram, quiet);
    config.SetHome(WithSlash(home));
    config.Load_VL_INI();
    index_dir = config.VL_GetDir("INDEXDIR");
    if (index_dir.empty()) return Fail(2, "no INDEXDIR in " + WithSlash(home) + "VL_DIRS.INI");
  }
  index_dir = WithSlash(index_dir);
  CreatePath(index_dir);
  UserObject base(index_dir, console);
  if (!base.IsOpen()) return Fail(1, "cannot open the user base in " + index_dir);
  const std::string command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "add") return Add(base, rest, console);
  if (command == "passwd") return Passwd(base, rest);
  if (command == "list") return List(base, console);
  if (command == "show") return Show(base, rest, console);
  return Fail(2, "unknown command " + command + "; try --help");
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
