// vlclient: the client side of a call, headless and scriptable.
//
//   vlclient [options] tcp:HOST:PORT     call a node's TCP line
//   vlclient [options] spool:DIR         call through a network spool directory
//
// Without --script it is interactive: every command the host sends is printed in a readable
// form (a menu as its entries, a template as its fields, a note as a note; --raw prints the
// command lines instead), and each line typed is a script step (see client/script.h; "help"
// lists them, "quit" hangs up); it exits non-zero when any step failed. With --script FILE it
// runs the steps and exits 0 only when every step held.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/design_text.h"
#include "client/list_window.h"
#include "client/resource_cache.h"
#include "client/script.h"
#include "client/session.h"
#include "platform/clock.h"
#include "platform/com_port.h"
#include "platform/console.h"

namespace tess {
namespace {

// The exit statuses the usage text promises. Run returns them and main passes them on, so a change
// here must be made in that text too.
constexpr int kExitHeld = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Printed whole on stdout by --help and the typed "help", and on stderr by Usage after the reason.
// Nothing ties this text to ParseArgs, so an option added there has to be described here by hand.
const char kUsage[] =
    "usage: vlclient [options] LINE\n"
    "\n"
    "  LINE                 tcp:HOST:PORT  the node's TCP line\n"
    "                       spool:DIR      a network node's spool directory\n"
    "\n"
    "options:\n"
    "  --script FILE        run the steps in FILE; exit 0 only when every step held\n"
    "  --transcript FILE    record every line both ways, with its handle, in FILE\n"
    "  --cache DIR          the resource cache (default: one folder per line called, in\n"
    "                       $XDG_CACHE_HOME/tessaline/, else ~/.cache/tessaline/)\n"
    "  --downloads DIR      where downloads are written (default .)\n"
    "  --name NAME          with --password: log on automatically during initialisation\n"
    "  --password PASSWORD\n"
    "  --wait SECONDS       how long the link may take to come up (default 30)\n"
    "  --quiet              print only what failed\n"
    "  --raw                interactive: print the host's command lines as they come,\n"
    "                       not their readable form\n"
    "  --help               this text\n"
    "\n"
    "script steps (also typed in interactive mode):\n"
    "  send DEST LINE...             expect CMD [SECONDS] [TEXT]\n"
    "  answer yes|no|cancel          answer [ok] NAME=VALUE ...\n"
    "  logon NAME PASSWORD [SECONDS] download [NAME] [SECONDS]\n"
    "  upload PATH [DESCRIPTION]     acked [SECONDS]\n"
    "  wait SECONDS                  closed [SECONDS]\n"
    "  offer PATH [DESCRIPTION]      hangup\n"
    "  waitfile PATH [SECONDS]       attach DEST FILE LINE...  (FILE as DATA=p PENDDATA=size)\n"
    "  chat open [SECONDS]           chat say TEXT\n"
    "  chat heard TEXT [SECONDS]     chat invite NAME\n"
    "  chat page NAME|* TEXT         chat who         chat close\n"
    "  chat send LINE\n"
    "  register NAME PASSWORD [FIELD=VALUE...] [SECONDS]\n"
    "  menu                          pick ID\n"
    "  purchase TEXT [SECONDS]       the latest purchase list has a row holding TEXT\n"
    "list windows:\n"
    "  list TEXT [SECONDS]           rows N|all [SECONDS]\n"
    "  row N TEXT...                 title TEXT [SECONDS]\n"
    "  page N    open N    delete N    close\n"
    "  want N    view N                file rows: WANTFILE, FILEVIEW\n"
    "  preview [SECONDS]             a preview has arrived whole: its title and size\n"
    "  design NAME [CODE:NAME ...] [SECONDS]\n"
    "                                the design is cached and reads cleanly, with each\n"
    "                                element listed (IB:U_NAME TB:OK BR:PAY(VISA)); at the\n"
    "                                prompt it also prints the design's elements\n"
    "  send list LINE...             send to the current list window\n"
    "reader, writer and bulletin windows:\n"
    "  read [TEXT] [SECONDS]         next  prev  reply  history  newmsg\n"
    "  write TO SUBJECT BODY|@FILE [cc=NAMES] [private|public]\n"
    "  namecheck NAMES\n"
    "interactive only:\n"
    "  lists                         the list windows the host has opened\n"
    "  show                          after a read step: the current reader's header and\n"
    "                                text; after a list step: as show 0\n"
    "  show [FROM [TO]]              rows of the current list under their headings\n"
    "                                (20 rows from FROM, default 0)\n"
    "\n"
    "exit status: 0 every step held, 1 a step or the call failed (interactive too),\n"
    "             2 bad arguments\n";

struct Args {
  std::string line;
  std::string script;
  std::string transcript;
  std::string cache;  // "" until given: DefaultCacheDir of the line
  std::string downloads = ".";
  std::string name;
  std::string password;
  double wait_s = 30;
  bool quiet = false;
  bool raw = false;
  bool help = false;
};

// Serves more than bad options: Run also returns through it when the script cannot be read or
// parsed and when the transcript cannot be created. A link that does not come up gives kExitFailed
// instead.
int Usage(const std::string& why) {
  std::fprintf(stderr, "vlclient: %s\n\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

// Nothing on success; else the reason.
std::string ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. The value is taken as it stands: "--name --raw" sets the name to "--raw".
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      // Does not end the scan, so a bad option after --help is still reported.
      a->help = true;
    } else if (arg == "--quiet") {
      a->quiet = true;
    } else if (arg == "--raw") {
      a->raw = true;
    } else if (arg == "--script") {
      if (!value(&a->script)) return "--script needs a file";
    } else if (arg == "--transcript") {
      if (!value(&a->transcript)) return "--transcript needs a file";
    } else if (arg == "--cache") {
      // An empty directory is refused because an empty cache field means "not given" and would
      // make Run choose the default folder.
      if (!value(&a->cache) || a->cache.empty()) return "--cache needs a directory";
    } else if (arg == "--downloads") {
      if (!value(&a->downloads)) return "--downloads needs a directory";
    } else if (arg == "--name") {
      if (!value(&a->name)) return "--name needs a name";
    } else if (arg == "--password") {
      if (!value(&a->password)) return "--password needs a password";
    } else if (arg == "--wait") {
      std::string s;
      if (!value(&s)) return "--wait needs seconds";
      char* end = nullptr;
      a->wait_s = std::strtod(s.c_str(), &end);
      // strtod stops at the first character it cannot use, so "5x" leaves end on the "x" and is
      // refused, as are an empty text, zero and negative numbers.
      if (s.empty() || *end != '\0' || a->wait_s <= 0)
        return "--wait: \"" + s + "\" is not seconds";
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (a->line.empty()) {
      // The first argument that is not an option becomes the line. A lone "-" lands here too,
      // since the option test wants more than one character.
      a->line = arg;
    } else {
      return "more than one line given (" + a->line + ", " + arg + ")";
    }
  }
  // Help needs no line, so the checks below are skipped.
  if (a->help) return {};
  if (a->line.empty()) return "no line given";
  // True when exactly one of the two is empty; both or neither is accepted.
  if (a->name.empty() != a->password.empty()) return "--name and --password go together";
  return {};
}

// Nothing when the line is one vlclient can call; else the reason.
std::string CheckLine(const std::string& line) {
  std::string host;
  int port = 0;
  if (platform::ParseTcpLine(line, &host, &port)) {
    // A parsed line whose port is 0 is still refused, so Connect never has to deal with it.
    return port == 0 ? "the TCP line needs a port: " + line : std::string();
  }
  // "spool:" is six characters, so a longer text has at least one character of directory; Connect
  // cuts off the same six.
  if (line.rfind("spool:", 0) == 0 && line.size() > 6) return {};
  return "\"" + line + "\" is neither tcp:HOST:PORT nor spool:DIR";
}

// Calls a line CheckLine accepted.
void Connect(ClientSession& session, const std::string& line) {
  std::string host;
  int port = 0;
  if (platform::ParseTcpLine(line, &host, &port)) {
    session.ConnectTcp(host, port);
  } else {
    session.ConnectSpool(line.substr(6));
  }
}

// The prompt's own list commands: "lists" and "show [FROM [TO]]". False for any other line.
bool ListCommand(ClientSession& session, const ScriptRunner& runner, const std::string& typed) {
  const std::vector<std::string> words = SplitWords(typed);
  // The result says whether the line was a list command, not whether it worked: a misused one
  // prints its complaint and still returns true, which keeps Interactive from handing it to
  // ParseStep as well.
  if (words.empty() || (words[0] != "lists" && words[0] != "show")) return false;
  if (words[0] == "lists") {
    if (words.size() != 1) {
      std::printf("? lists takes nothing\n");
      return true;
    }
    bool any = false;
    for (const auto& [handle, l] : session.Lists()) {
      if (l.closed) continue;
      any = true;
      std::printf("%s %s\n", handle == runner.CurrentList() ? "*" : " ", ListSummary(l).c_str());
    }
    if (!any) std::printf("no list window is open\n");
    return true;
  }
  // A bare "show" prints the reader when the runner says a reader is current. With row numbers, or
  // with no reader window to be found, it goes on to the lists.
  if (words.size() == 1 && runner.ReaderIsCurrent()) {
    const TextWindow* w =
        runner.CurrentReader().empty() ? nullptr : session.Text(runner.CurrentReader());
    // The runner's reader may be unset, gone or closed; then whatever NewestText gives is shown
    // instead.
    if (!w || w->closed) w = session.NewestText(false);
    if (w) {
      std::printf("%s", ShowText(*w).c_str());
      return true;
    }
  }
  const ListWindow* l = runner.CurrentList().empty() ? nullptr : session.List(runner.CurrentList());
  if (!l || l->closed) {
    // With no usable current list, the open window with the highest serial is taken. The pointer
    // goes into the container behind session.Lists(), so the session must not be stepped before
    // the table is printed.
    l = nullptr;
    for (const auto& [handle, w] : session.Lists()) {
      if (!w.closed && (!l || w.serial > l->serial)) l = &w;
    }
  }
  if (!l) {
    std::printf("no list window is open\n");
    return true;
  }
  auto number = [](const std::string& w) -> long {
    // Nine digits at most keep the value to 999999999, which std::stol can read and which still
    // fits int32_t after 19 is added below. Signs and other characters give -1.
    if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stol(w);
  };
  const long from = words.size() > 1 ? number(words[1]) : 0;
  // Both ends count: "show 40" asks for rows 40 to 59, twenty in all.
  const long to = words.size() > 2 ? number(words[2]) : from + 19;
  // Also catches a TO that is not a number: "show 5 x" makes to -1, which is less than 5.
  if (words.size() > 3 || from < 0 || to < from) {
    std::printf("? show takes [FROM [TO]], row numbers with FROM <= TO\n");
    return true;
  }
  std::printf("%s\n%s", ListSummary(*l).c_str(),
              ListTable(*l, static_cast<int32_t>(from), static_cast<int32_t>(to)).c_str());
  return true;
}

// Runs the prompt until the session is over or input ends. One loop serves both sides: it takes
// what has been typed, runs each complete line, then steps the session so that the call goes on
// while nobody types.
int Interactive(ClientSession& session) {
  bool failed = false;
  ScriptRunner runner(session, [&failed](bool held, const std::string& what) {
    // One failure sticks for the whole session; later steps that hold do not clear it.
    if (!held) failed = true;
    std::printf("%s %s\n", held ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
  });
  std::printf("linked over %s; type steps (\"help\" lists them, \"quit\" hangs up)\n",
              session.Where().c_str());
  std::fflush(stdout);
  std::string pending;
  int line_no = 0;
  while (!session.Over()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Waits at most 10 ms for input, which keeps the loop from spinning while the session is still
    // stepped regularly.
    if (::poll(&p, 1, 10) > 0) {
      char buf[1024];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // End of input and a read error both hang up. A last line without its newline is still in
      // pending and is not run.
      if (n <= 0) {
        session.HangUp("end of input");
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      // A read can bring several lines or part of one. Complete lines are run in order; the rest
      // stays in pending until its newline arrives in a later read.
      for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string typed = pending.substr(0, nl);
        // Removed before it is handled, so that the "continue" branches below do not meet the same
        // line again.
        pending.erase(0, nl + 1);
        ++line_no;
        if (typed == "quit" || typed == "exit") {
          session.HangUp("quit");
          // Leaves only the loop over typed lines. The session is stepped once more below, and the
          // outer loop then asks whether it is over.
          break;
        }
        if (typed == "help") {
          std::fputs(kUsage, stdout);
          continue;
        }
        // Tried before ParseStep because these commands only print what the session already holds
        // and never count as a failed step.
        if (ListCommand(session, runner, typed)) {
          std::fflush(stdout);
          continue;
        }
        std::string error;
        auto step = ParseStep(typed, line_no, &error);
        // A line that does not parse is only reported; it leaves failed alone and so does not
        // change the exit status. A line that gives neither error nor step is passed over.
        if (!error.empty()) {
          std::printf("? %s\n", error.c_str());
        } else if (step) {
          runner.RunStep(*step);
          // At the prompt a design step also shows what the design holds.
          if (step->verb == "design") {
            const std::string design = session.CachedDesign(step->args[0]);
            if (!design.empty()) std::fputs(DesignTable(design).c_str(), stdout);
          }
        }
        std::fflush(stdout);
      }
    }
    session.Step();
  }
  std::printf("call over: %s\n", session.Reason().c_str());
  // Only failed steps count here: a call that ends for whatever reason after steps that all held
  // still exits 0.
  return failed ? kExitFailed : kExitHeld;
}

// Does everything that can fail on bad arguments before calling: options, script and line are
// checked first, then the session is built and its transcript opened, and only then does Connect
// place the call. The link must be up before the first step runs.
int Run(int argc, char** argv) {
  Args args;
  const std::string why = ParseArgs(argc, argv, &args);
  if (!why.empty()) return Usage(why);
  if (args.help) {
    std::fputs(kUsage, stdout);
    return kExitHeld;
  }
  std::vector<ScriptStep> steps;
  if (!args.script.empty()) {
    std::ifstream in(args.script, std::ios::binary);
    if (!in) return Usage("cannot read the script " + args.script);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // The whole script is parsed before the call, so a mistake in its last step is reported
    // without a connection being made.
    auto parsed = ParseScript(text.str(), &error);
    if (!parsed) return Usage(args.script + ": " + error);
    steps = std::move(*parsed);
  }

  // Checked before the session makes the line's cache folder.
  if (const std::string bad = CheckLine(args.line); !bad.empty()) return Usage(bad);

  // Clock and console are declared before the session that is given them, so they are destroyed
  // after it.
  platform::SystemClock clock;
  platform::StderrConsole console("vlclient");
  ClientOptions options;
  options.cache_dir =
      !args.cache.empty()
          ? args.cache
          : DefaultCacheDir(args.line, std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  options.download_dir = args.downloads;
  options.name = args.name;
  options.password = args.password;
  ClientSession session(clock, console, options);
  // Opened before Connect so that the record starts with the call.
  if (!args.transcript.empty() && !session.transcript().Open(args.transcript)) {
    return Usage("cannot write the transcript " + args.transcript);
  }
  const bool interactive = args.script.empty();
  if (interactive) {
    // Set before Connect as well, so that what the host sends while the link comes up is printed
    // too. Script mode sets no printer, and --raw has no effect there.
    session.SetPrinter(
        [](const std::string& text) {
          std::printf("%s\n", text.c_str());
          std::fflush(stdout);
        },
        args.raw);
  }
  Connect(session, args.line);
  // Also stops when the session ends early, so a failed call need not use up the whole wait. The
  // limit is in milliseconds: the default 30 becomes 30000.
  session.RunUntil([&] { return session.Linked() || session.Over(); },
                   static_cast<uint32_t>(args.wait_s * 1000));
  // Tells the two failures apart: a session that is over gives its own reason, otherwise the time
  // ran out.
  if (!session.Linked()) {
    std::fprintf(stderr, "vlclient: no link over %s: %s\n", args.line.c_str(),
                 session.Over() ? session.Reason().c_str() : "it did not come up in time");
    return kExitFailed;
  }
  if (interactive) return Interactive(session);

  const bool quiet = args.quiet;
  ScriptRunner runner(session, [quiet](bool held, const std::string& what) {
    if (held && quiet) return;
    // Steps that held go to stdout and failures to stderr, so --quiet leaves the failures visible.
    std::fprintf(held ? stdout : stderr, "%s %s\n", held ? "ok  " : "FAIL", what.c_str());
  });
  const bool held = runner.Run(steps);
  // The script may have hung up itself, or the host may have ended the call; only a live session
  // is closed here.
  if (!session.Over()) session.HangUp("end of script");
  return held ? kExitHeld : kExitFailed;
}

}  // namespace
}  // namespace tess

int main(int argc, char** argv) { return tess::Run(argc, argv); }
