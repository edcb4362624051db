// Latency of an answer: a client command to the arrival of the host's answer, against the real
// velor (started on a throw-away home as the end-to-end tests start it), over the TCP line and
// over the spool directory, beside a plain echo over the same kind of line in the same run.
//
// The command is one the host answers at once and as often as it is sent: the logon template's
// answer (PLATE_OK with its answer file) on a home whose user base cannot be used, which the
// logon cell answers with a note every time, without counting it as a try. It travels as a
// client does it (its answer file, then the command held for it), through the link, the master
// cell and the logon cell, and the note comes back through the link. The time runs from the
// moment the command is queued on the client's link to the moment the note is delivered there;
// the client waits on its line's descriptor (the socket, or a watch on the call directory), so
// it sees the answer as soon as the bytes are there.
//
// The echo baselines: over TCP, a process that writes back what it reads on a loopback socket;
// over the spool, a process that watches a directory, and answers each block file written into
// it (temporary name, then renamed) with a file of its own, written the same way. Each is timed
// from the write to the first byte (the echo's file) seen.
//
//   bench_latency [--count N] [--velor PATH]      (default: 1,000 commands on each line)
//
// With TL_LATENCY_TRACE set, every answer slower than 10 ms is listed on standard error and the
// home (with the nodes' console logs) is left in the temporary directory.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cellrt/commands.h"
#include "client/session.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "link/net_link.h"
#include "platform/clock.h"
#include "platform/com_tcp_client.h"
#include "platform/console.h"
#include "platform/dir_watch.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double MsSince(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

pid_t Spawn(std::vector<std::string> args, const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::poll(nullptr, 0, 20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Written under a temporary name and renamed, as the spool's peers write.
void WriteRenamed(const std::string& dir, const std::string& name, const std::string& text) {
  WriteFile(dir + "TEMP", text);
  ::rename((dir + "TEMP").c_str(), (dir + name).c_str());
}

// Waits on `fd` (or only the clock when -1) for at most 1 ms.
void WaitOn(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, fd >= 0 ? 1 : 0, 1);
}

// -- The echoes

// Reads and writes back on one loopback connection until it closes.
[[noreturn]] void TcpEchoChild(int listener) {
  const int c = ::accept(listener, nullptr, nullptr);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) _exit(0);
    if (::write(c, buf, static_cast<std::size_t>(n)) != n) _exit(1);
  }
}

std::vector<double> TcpEcho(int count, std::size_t size) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const pid_t child = fork();
  if (child == 0) TcpEchoChild(listener);
  ::close(listener);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<double> times;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    const std::string msg(size, 'e');
    char buf[8192];
    for (int i = 0; i < count; ++i) {
      const auto t0 = Steady::now();
      if (::write(s, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) break;
      std::size_t got = 0;
      bool first = true;
      while (got < msg.size()) {
        WaitOn(s);
        const ssize_t n = ::read(s, buf, sizeof buf);
        if (n > 0) {
          if (first) times.push_back(MsSince(t0));
          first = false;
          got += static_cast<std::size_t>(n);
        }
      }
    }
  }
  ::close(s);
  Stop(child);
  return times;
}

// Answers every N.CLI written into `dir` with N.HST, until STOP appears.
[[noreturn]] void SpoolEchoChild(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  tess::platform::DirWatch watch;
  watch.Start(dfd);
  for (uint32_t n = 0;;) {
    watch.Drain();  // before the look: a file written after it wakes the poll below
    const std::string in = dir + tess::P_NetObj::BlockFileName(n, ".CLI");
    std::ifstream f(in, std::ios::binary);
    if (f) {
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      ::unlink(in.c_str());
      WriteRenamed(dir, tess::P_NetObj::BlockFileName(n, ".HST"), text);
      ++n;
      continue;
    }
    if (fs::exists(dir + "STOP")) _exit(0);
    pollfd p{watch.Fd(), POLLIN, 0};
    ::poll(&p, watch.Fd() >= 0 ? 1 : 0, watch.Fd() >= 0 ? 1000 : 1);
  }
}

std::vector<double> SpoolEcho(const std::string& dir, int count, std::size_t size) {
  fs::create_directories(dir);
  const pid_t child = fork();
  if (child == 0) SpoolEchoChild(dir);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  tess::platform::DirWatch watch;
  watch.Start(dfd);
  const std::string msg(size, 'e');
  std::vector<double> times;
  ::poll(nullptr, 0, 50);  // the echo's watch is in place
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    const std::string back = dir + tess::P_NetObj::BlockFileName(i, ".HST");
    const auto t0 = Steady::now();
    WriteRenamed(dir, tess::P_NetObj::BlockFileName(i, ".CLI"), msg);
    struct stat st {};
    for (;;) {
      watch.Drain();
      if (::stat(back.c_str(), &st) == 0 || MsSince(t0) > 5000) break;
      WaitOn(watch.Fd());
    }
    times.push_back(MsSince(t0));
    ::unlink(back.c_str());
  }
  WriteFile(dir + "STOP", "");
  Stop(child);
  ::close(dfd);
  return times;
}

// -- The host

struct NodeRun {
  std::vector<double> times;
  std::size_t request_bytes = 0;
  std::string failure;
};

// Logs nothing on: the template is answered `count` times and every answer is a note.
NodeRun Measure(tess::ClientSession& session, const std::function<int()>& wait_fd, int count) {
  NodeRun run;
  auto wait = [&](const std::function<bool()>& done, int ms) {
    const auto t0 = Steady::now();
    for (;;) {
      session.Step();
      if (done()) return true;
      if (session.Over() || MsSince(t0) > ms) return false;
      WaitOn(wait_fd());
    }
  };
  if (!wait([&] { return session.Linked() && session.InitDone() && !session.Plates().empty(); },
            30000)) {
    run.failure = "no logon template (" + session.Reason() + ")";
    return run;
  }
  const tess::ClientPlate plate = session.Plates().back();
  tess::CellContext& ctx = session.context();
  const std::string answer = "U_NAME, Bench Caller\r\nU_PASS, notchecked\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    // Quiet first: nothing of the last answer (its acknowledgements) still on the way.
    wait([&] { return session.Flushed(); }, 2000);
    const std::size_t notes = session.Notes().size();
    const auto t0 = Steady::now();
    const std::string p = tess::MakePktHandle(ctx.handles);
    tess::RamFileObj* f = ctx.ram.RamOpenFile(p, 128, 1, 2048);
    if (!f) break;
    f->RF_Write(answer);
    session.link()->StackSetFile(tess::P_DatPkt, f, p);
    const std::string line = tess::LineBuilder()
                                 .Word(tess::kKeyCmd, tess::kCmdPlateOk)
                                 .Word(tess::kKeyData, p)
                                 .Word(tess::kKeyExtra, plate.form)
                                 .Word(tess::kKeyPend, p + std::string(tess::kDatExt) + "," +
                                                           std::to_string(answer.size()))
                                 .Str();
    run.request_bytes = answer.size() + line.size();
    session.Send(plate.route, line);
    if (!wait([&] { return session.Notes().size() > notes; }, 5000)) {
      run.failure = "no answer to command " + std::to_string(i) + " (" + session.Reason() + ")";
      return run;
    }
    run.times.push_back(MsSince(t0));
    if (std::getenv("TL_LATENCY_TRACE") && run.times.back() > 10) {
      std::fprintf(stderr, "slow %d: %.1f ms\n", i, run.times.back());
    }
  }
  session.HangUp();
  return run;
}

void Print(const std::string& line, const NodeRun& run, const std::vector<double>& echo) {
  if (!run.failure.empty()) {
    std::fprintf(stderr, "latency.%s: %s\n", line.c_str(), run.failure.c_str());
    return;
  }
  std::printf("BENCH latency.%s.p50 %.2f ms\n", line.c_str(), Percentile(run.times, 0.50));
  std::printf("BENCH latency.%s.echo_p50 %.3f ms\n", line.c_str(), Percentile(echo, 0.50));
  std::printf("BENCH latency.%s.p99 %.2f ms\n", line.c_str(), Percentile(run.times, 0.99));
  std::printf("BENCH latency.%s.echo_p99 %.3f ms\n", line.c_str(), Percentile(echo, 0.99));
  std::printf("BENCH latency.%s.max %.2f ms\n", line.c_str(), Percentile(run.times, 1.0));
  std::printf("BENCH latency.%s.count %zu commands\n", line.c_str(), run.times.size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  std::string velor = VELOR_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--velor" && i + 1 < argc) {
      velor = argv[++i];
    } else {
      std::printf("usage: bench_latency [--count N] [--velor PATH]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string base =
      fs::temp_directory_path().string() + "/tess-latency-" + std::to_string(getpid()) + "/";
  const std::string home = base + "home/";
  fs::create_directories(base + "run");
  fs::create_directories(home);
  setenv("XDG_RUNTIME_DIR", (base + "run").c_str(), 1);
  // No INDEXDIR: the user base cannot be used, and every logon is answered with a note.
  WriteFile(home + "VL_DIRS.INI", "VLLAUNCHDIR=" + home + "\r\nCOMPILEDDIR=" + home +
                                      "COMPILED/\r\nTEMPDIR=" + home + "TEMP/\r\n");
  const int port = FreePort();
  const std::string spool = home + "SPOOL/";
  WriteFile(home + "VL_CFG.INI",
            "AdminName=Sys Op\r\nSystemName=Latency\r\n[NODE1]\r\nNODE=1\r\nCONNECTMODE=MODEM\r\n"
            "PORT=1\r\nSPEED=28800\r\nLINE=tcp:127.0.0.1:" +
                std::to_string(port) +
                "\r\n[NODE2]\r\nNODE=2\r\nCONNECTMODE=NET\r\nNETPATH=" + spool + "\r\n");
  const pid_t tcp_node = Spawn({velor, "1=NODE1", "CFG=" + home}, base + "velor1.log");
  const pid_t spool_node = Spawn({velor, "2=NODE2", "CFG=" + home}, base + "velor2.log");
  tess::platform::SystemClock clock;
  tess::platform::NullConsole console;
  int rc = 0;

  {
    std::fprintf(stderr, "measuring %d commands over the TCP line, then a TCP echo\n", count);
    tess::platform::TcpClientComPort line("127.0.0.1", port);
    // The node listens once it has started: until then a connection is refused.
    for (int i = 0; i < 200; ++i) {
      if (line.open(0, 28800)) {
        while (line.connecting()) ::poll(nullptr, 0, 5);
        if (line.carrier()) break;
      }
      line.close();
      ::poll(nullptr, 0, 50);
    }
    tess::ClientSession session(clock, console, {});
    session.ConnectLine(line, "tcp:127.0.0.1:" + std::to_string(port));
    const NodeRun run = Measure(
        session, [&] { return line.childFd(); }, count);
    Print("tcp", run, TcpEcho(count, std::max<std::size_t>(run.request_bytes, 64)));
    if (!run.failure.empty()) rc = 1;
  }
  {
    std::fprintf(stderr, "measuring %d commands over the spool directory, then a spool echo\n",
                 count);
    for (int i = 0; i < 200 && !fs::exists(spool + "NETREADY.2"); ++i) ::poll(nullptr, 0, 50);
    tess::ClientSession session(clock, console, {});
    session.ConnectSpool(spool);
    tess::platform::DirWatch watch;
    int watched = -1;
    const NodeRun run = Measure(
        session,
        [&] {
          // The call directory, once the link runs in it.
          if (watched < 0 && session.Linked()) {
            const int dfd = ::open((spool + "LINK2/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0 && watch.Start(dfd)) watched = 1;
            if (dfd >= 0) ::close(dfd);
          }
          watch.Drain();
          return watch.Fd();
        },
        count);
    Print("spool", run,
          SpoolEcho(base + "echo/", count, std::max<std::size_t>(run.request_bytes, 64)));
    if (!run.failure.empty()) rc = 1;
  }
  Stop(tcp_node);
  Stop(spool_node);
  if (!std::getenv("TL_LATENCY_TRACE")) fs::remove_all(base);
  return rc;
}
