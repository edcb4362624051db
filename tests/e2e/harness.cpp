/*
 * Starts velor nodes and vlclient programs as child processes and gathers what they leave behind.
 * A node start adds its section to the config text, writes the file and then spawns the process,
 * which has to find the section there. Children are kept by pid in nodes_ and clients_, and a pid
 * of -1 marks one that must no longer be signalled or waited for. Clients write to files in the
 * home, read back once they have ended; the nodes' reports are drained into reports_ whenever a
 * test asks for them or waits for clients.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tess::e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The parent gets the child's pid, or -1 when fork fails; the child never returns from here. An
// empty path stands for /dev/null, so a client without input reads end of file at once.
pid_t Spawn(std::vector<std::string> args, const std::string& out, const std::string& err,
            const std::string& input = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int o = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = ::open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
  if (o >= 0) dup2(o, STDOUT_FILENO);
  if (e >= 0) dup2(e, STDERR_FILENO);
  if (in >= 0) dup2(in, STDIN_FILENO);
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // test process, which exit would run and flush a second time.
  _exit(127);
}

// The exit code once the child ends within the time; -1 when it had to be killed.
int Reap(pid_t pid, int seconds, bool terminate_first) {
  if (terminate_first) kill(pid, SIGTERM);
  const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // With 0 seconds the deadline has passed by the first test, so the child goes straight to
  // SIGKILL and the result is -1.
  while (SteadyClock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives
      // 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    Pause();
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

E2eTest::E2eTest() {
  // Set before the channel is bound, which puts its sockets there, and inherited by the nodes,
  // which have to find them in the same place.
  setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  manager_ = platform::ManagerChannel::BindFree(&manager_id_);
  // Every directory the nodes use lies inside the home.
  home.Write("VL_DIRS.INI", "VLLAUNCHDIR=" + home.str() + "\r\nCOMPILEDDIR=" + home.str() +
                                "COMPILED/\r\nINDEXDIR=" + home.str() + "INDEX/\r\nTEMPDIR=" +
                                home.str() + "TEMP/\r\nNEWFILESDIR=" + home.str() +
                                "NEWFILES/\r\nSCRIPTDIR=" + home.str() + "SCRIPTS/\r\n");
  WriteConfig();
}

// The children must be gone before the body ends, because the home and runtime directories are
// members and are destroyed right after it.
E2eTest::~E2eTest() {
  for (auto& c : clients_) {
    if (c.pid > 0) Reap(c.pid, 0, false);
  }
  for (auto& n : nodes_) {
    if (n.pid > 0) Reap(n.pid, 5, true);
    n.pid = -1;
  }
}

int E2eTest::FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which it chose. Closing the socket
  // leaves the port for the node to listen on. The result is 0 if a call fails.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

void E2eTest::WriteConfig() {
  // The file is built anew from all sections each time; those of stopped nodes stay in, which is
  // what lets RestartNode start one again without writing anything.
  std::string cfg = "AdminName=Sys Op\r\nSystemName=Tessaline Test\r\n";
  for (const auto& s : sections_) cfg += s;
  // Nodes already running may read it meanwhile: they see the old file or the new one whole.
  home.Write("VL_CFG.INI.new", cfg);
  std::filesystem::rename(home.path() / "VL_CFG.INI.new", home.path() / "VL_CFG.INI");
}

void E2eTest::StartTcpNode(int node, int port, const std::string& extra) {
  StartNode(node,
            "CONNECTMODE=MODEM\r\nPORT=1\r\nSPEED=28800\r\nLINE=" + TcpLine(port) + "\r\n" + extra);
}

void E2eTest::StartSpoolNode(int node, const std::string& spool_dir, const std::string& extra) {
  StartNode(node, "CONNECTMODE=NET\r\nNETPATH=" + spool_dir + "\r\n" + extra);
}

void E2eTest::StartNode(int node, const std::string& section) {
  const std::string name = "NODE" + std::to_string(node);
  sections_.push_back("[" + name + "]\r\nNODE=" + std::to_string(node) + "\r\n" + section);
  WriteConfig();
  SpawnNode(node);
}

void E2eTest::SpawnNode(int node) {
  const std::string name = "NODE" + std::to_string(node);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", manager_id_);
  const std::string log = home.str() + "velor-" + std::to_string(node) + ".log";
  const pid_t pid = Spawn({VELOR_PATH, std::to_string(node) + "=" + name, std::string("MGR=") + hex,
                           "CFG=" + home.str()},
                          log, log + ".err");
  nodes_.push_back({node, pid});
}

E2eTest::Node* E2eTest::FindNode(int node) {
  for (auto& n : nodes_) {
    // A restarted node has a second entry in nodes_; the pid test passes over the dead one.
    if (n.number == node && n.pid > 0) return &n;
  }
  return nullptr;
}

int E2eTest::KillNode(int node) {
  Node* n = FindNode(node);
  if (!n) return -1;
  const int code = Reap(n->pid, 0, false);  // SIGKILL at once
  n->pid = -1;
  return code;
}

void E2eTest::RestartNode(int node) { SpawnNode(node); }

int E2eTest::StopNode(int node) {
  Node* n = FindNode(node);
  if (!n) return -1;
  const int code = Reap(n->pid, 5, true);
  n->pid = -1;
  return code;
}

void E2eTest::Collect() {
  if (!manager_) return;
  // Takes everything that has arrived, until Receive has nothing to give. A code of 2 with its
  // text becomes "2 Waiting for Connection", the form the tests compare with.
  while (auto m = manager_->Receive()) {
    reports_.emplace_back(m->node, std::to_string(m->code) + " " + m->text);
  }
}

std::vector<std::string> E2eTest::Reports(int node) {
  Collect();
  std::vector<std::string> out;
  for (const auto& [n, text] : reports_) {
    if (n == node) out.push_back(text);
  }
  return out;
}

bool E2eTest::WaitReport(int node, const std::string& report, int seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
  for (;;) {
    for (const auto& r : Reports(node)) {
      if (r == report) return true;
    }
    if (SteadyClock::now() >= deadline) return false;
    Pause();
  }
}

bool E2eTest::WaitForFile(const std::string& path, int seconds, bool gone) {
  return WaitUntil(
      [&] {
        struct stat st {};
        return (::stat(path.c_str(), &st) == 0) != gone;
      },
      seconds);
}

bool E2eTest::WaitUntil(const std::function<bool()>& holds, int seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Checked before the clock, so the condition is tried at least once even with 0 seconds.
    if (holds()) return true;
    if (SteadyClock::now() >= deadline) return false;
    Pause();
  }
}

ClientRun E2eTest::RunClient(std::vector<std::string> args, const std::string& script,
                             int seconds) {
  return WaitClients({StartClient(std::move(args), script)}, seconds).front();
}

int E2eTest::StartClient(std::vector<std::string> args, const std::string& script) {
  // The counter is shared with RunInteractive, so no two clients use the same file names: the
  // first gets client-1.out, client-1.err and so on.
  const int id = ++runs_;
  const std::string stem = home.str() + "client-" + std::to_string(id);
  std::vector<std::string> argv = {VLCLIENT_PATH, "--cache", stem + ".cache", "--downloads",
                                   stem + ".downloads"};
  if (!script.empty()) {
    home.Write("client-" + std::to_string(id) + ".script", script);
    argv.insert(argv.end(), {"--script", stem + ".script", "--transcript", stem + ".transcript"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  clients_.push_back({id, Spawn(argv, stem + ".out", stem + ".err"), !script.empty(), {}});
  return id;
}

ClientRun E2eTest::RunInteractive(std::vector<std::string> args, const std::string& typed,
                                  int seconds) {
  const int id = ++runs_;
  const std::string stem = home.str() + "client-" + std::to_string(id);
  home.Write("client-" + std::to_string(id) + ".in", typed);
  std::vector<std::string> argv = {VLCLIENT_PATH,       "--cache",           stem + ".cache",
                                   "--downloads",       stem + ".downloads", "--transcript",
                                   stem + ".transcript"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The flag is true although there is no script: it tells WaitClients to read the transcript
  // back.
  clients_.push_back({id, Spawn(argv, stem + ".out", stem + ".err", stem + ".in"), true, {}});
  return WaitClients({id}, seconds).front();
}

std::vector<ClientRun> E2eTest::WaitClients(const std::vector<int>& ids, int seconds) {
  auto find = [this](int id) -> Client* {
    for (auto& c : clients_) {
      if (c.id == id) return &c;
    }
    return nullptr;
  };
  // The nodes' reports keep arriving meanwhile; collect them so none is lost.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
  for (;;) {
    Collect();
    bool running = false;
    for (int id : ids) {
      Client* c = find(id);
      if (!c || c->pid <= 0) continue;
      int status = 0;
      if (waitpid(c->pid, &status, WNOHANG) == c->pid) {
        c->run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Later rounds skip it, and the destructor cannot signal a pid the system may have given
        // to another process.
        c->pid = -1;
      } else {
        running = true;
      }
    }
    if (!running) break;
    if (SteadyClock::now() >= deadline) {
      for (int id : ids) {
        Client* c = find(id);
        if (c && c->pid > 0) c->run.exit_code = Reap(c->pid, 0, false);
        if (c) c->pid = -1;
      }
      break;
    }
    Pause();
  }
  std::vector<ClientRun> runs;
  for (int id : ids) {
    const Client* c = find(id);
    // An unknown id keeps the default exit code of -1, the same as a killed client.
    ClientRun run = c ? c->run : ClientRun{};
    const std::string prefix = "client-" + std::to_string(id);
    run.out = home.Read(prefix + ".out");
    run.err = home.Read(prefix + ".err");
    if (c && c->scripted) run.transcript = home.Read(prefix + ".transcript");
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace tess::e2e
