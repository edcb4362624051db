// vlman, the node manager: starts one velor per configured node, shows their reports, restarts
// the ones that die and stops them all on Ctrl-C or SIGTERM. See --help.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/manager_channel.h"
#include "platform/process.h"
#include "tools/vlman_core.h"
#include "tools/vlman_supervisor.h"

namespace {

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vlman: %s\n", why.c_str());
  return code;
}

int Main(int argc, char** argv) {
  using namespace tess;
  const vlman::ParseResult parsed =
      vlman::ParseArgs(platform::Arguments(argc, argv), platform::ProgramDir());
  if (!parsed.options) {
    std::fprintf(stderr, "vlman: %s\nTry 'vlman --help'.\n", parsed.error.c_str());
    return 2;
  }
  const vlman::Options& o = *parsed.options;
  if (o.help) {
    std::fputs(vlman::UsageText().c_str(), stdout);
    return 0;
  }

  const vlman::NodeList list = vlman::FindNodes(o.home);
  if (!list.cfg_found) return Fail(1, "no VL_CFG.INI in " + o.home);
  for (const std::string& w : list.warnings) std::fprintf(stderr, "vlman: %s\n", w.c_str());
  std::string error;
  const auto nodes = vlman::SelectNodes(list.nodes, o.nodes, &error);
  if (!nodes) return Fail(2, error);
  if (nodes->empty()) return Fail(1, "no node sections (with CONNECTMODE=) in VL_CFG.INI");
  if (::access(o.velor.c_str(), X_OK) != 0) {
    return Fail(1, "cannot run " + o.velor + ": " + std::strerror(errno) + " (see --velor)");
  }

  // One manager per home: two would start every node twice.
  const std::string logs = o.home + "LOGS";
  if (::mkdir(logs.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(1, "cannot create " + logs + ": " + std::strerror(errno));
  }
  const std::string lock_path = logs + "/VLMAN.LOCK";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return Fail(1, "cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return Fail(1, "another vlman already manages " + o.home);
  }

  uint32_t id = 0;
  auto channel = platform::ManagerChannel::BindFree(&id);
  if (!channel) {
    ::close(lock);
    const std::string dir = platform::ManagerRuntimeDir();
    return Fail(1, dir.empty() ? "the runtime directory is missing or open to other users"
                               : "cannot open a manager socket in " + dir);
  }
  platform::SystemClock clock;
  vlman::Supervisor supervisor(o, *nodes, *channel, clock, stdout);
  const int rc = supervisor.Run();
  channel.reset();
  ::close(lock);
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
