// The session monitor's costs, each against a plain peer measured in the same run:
//
//   chat.poll.vs_pread             one pass of an idle monitor (the poll of the chat file, the
//                                  timers, the balances) over a bare 2-byte pread
//   chat.write.W.vs_plain          WriteChat under the lock from W forked writers (2, 16, 64)
//                                  over the same writes with plain pwrite and no lock
//   chat.write.numbers_taken_twice messages written minus how far the sequence advanced (0)
//   chat.mailcheck.N.unchanged.vs_loop  CheckNewMail with GO.GDX unchanged over a loop over the
//                                  same records in memory
//   chat.mailcheck.N.changed.vs_read    CheckNewMail after GO.GDX changed (it reloads) over a
//                                  plain read of the whole file plus that loop
//   chat.nodestat.250.vs_plain     NodeStat_Sub then NodeStat_Add on a table of 250 lines over
//                                  the same two rewrites done plainly without the lock
//
// N is 10,000 and 100,000 records; --full adds 1,000,000. A word (poll, write, mail, nodestat)
// runs that part alone. Each time is the best of a few
// trials. Prints "BENCH <name> <value>" lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accounts/chat_file.h"
#include "accounts/chat_monitor.h"
#include "accounts/node_status.h"
#include "accounts/session_start.h"
#include "bases/area_store.h"
#include "bases/message_base.h"
#include "bases/records.h"
#include "common/atomic_file.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "platform/le.h"

namespace {

using namespace tess;

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `trials` runs.
double Best(int trials, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < trials; ++i) best = std::min(best, Seconds(f));
  return best;
}

void Figure(const std::string& name, double value) {
  std::printf("BENCH %s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

std::string TempDir(const std::string& tag) {
  std::string d = std::filesystem::temp_directory_path().string() + "/tess-bench-chat-" + tag +
                  "-" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// -- The idle pass

class Port final : public SessionServices {
 public:
  Port(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  bool UserOn() const override { return true; }
  ChatManObj* ChatFile() override { return chat; }
  CallerState caller;
  ChatManObj* chat = nullptr;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

void PollBench() {
  const std::string dir = TempDir("poll");
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext ctx(clock, console);
  VlConfig config(ctx.ram, console);
  Port port(ctx, config);
  ctx.node = &port;
  std::unique_ptr<ChatManObj> chat = ChatManObj::Open(dir, console);
  port.chat = chat.get();
  SetFieldText(port.caller.user.User_ActiveData.Name, "Bench Caller");
  port.caller.user.User_ActiveData.TimeLeft = 1000;
  port.caller.user.User_ActiveData.Credits = 1000000;
  port.caller.acc.UseCreds = true;
  port.caller.acc.CredsPerSec = 1;
  port.caller.acc.UserStart = clock.MonotonicMs();
  auto mon = std::make_unique<ChatMonObj>(ctx.CellDrv, "CELL00C8", "CELL0001", port);
  clock.AdvanceTicks(19);
  mon->Run();  // the first mail check
  constexpr int kPasses = 200000;
  const double monitor = Best(5, [&] {
    for (int i = 0; i < kPasses; ++i) mon->Run();
  });
  const int fd = ::open((dir + std::string(ChatManObj::kFileName)).c_str(), O_RDONLY);
  unsigned char b[2];
  volatile int sink = 0;
  const double plain = Best(5, [&] {
    for (int i = 0; i < kPasses; ++i) sink = sink + static_cast<int>(::pread(fd, b, 2, 0));
  });
  ::close(fd);
  Figure("chat.poll.vs_pread", monitor / plain);
  mon.reset();
  ctx.node = nullptr;
  std::filesystem::remove_all(dir);
}

// -- Forked writers

// W children write `each` messages; the time from the gate opening until all have ended.
double Writers(int w, int each, const std::function<void(int)>& write) {
  int gate[2];
  if (::pipe(gate) != 0) return 0;
  std::vector<pid_t> pids;
  for (int i = 0; i < w; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);
      for (int k = 0; k < each; ++k) write(i);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  return Seconds([&] {
    ::close(gate[1]);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  });
}

void WriteBench() {
  constexpr int kTotal = 6400;
  for (int w : {2, 16, 64}) {
    const std::string dir = TempDir("write");
    platform::NullConsole console;
    const std::string path = dir + std::string(ChatManObj::kFileName);
    double locked = 1e300, plain = 1e300;
    int taken_twice = 0;
    for (int trial = 0; trial < 3; ++trial) {
      std::unique_ptr<ChatManObj> chat = ChatManObj::Open(dir, console);
      const uint16_t before = *chat->GetSeq();
      locked = std::min(locked, Writers(w, kTotal / w, [&](int i) {
                          static std::unique_ptr<ChatManObj> own;
                          if (!own) own = ChatManObj::Open(dir, console);
                          ChatElement m;
                          m.Channel = 7;
                          m.CText = "writer " + std::to_string(i);
                          own->WriteChat(m);
                        }));
      const auto advanced = static_cast<uint16_t>(*chat->GetSeq() - before);
      taken_twice = std::max(taken_twice, (kTotal / w) * w - advanced);
      plain = std::min(plain, Writers(w, kTotal / w, [&](int i) {
                         static int fd = -1;
                         if (fd < 0) fd = ::open(path.c_str(), O_RDWR);
                         ChatElement m;
                         m.Channel = 7;
                         m.CText = "writer " + std::to_string(i);
                         unsigned char b[2];
                         if (::pread(fd, b, 2, 0) != 2) return;
                         const auto s = static_cast<uint16_t>(GetLe16(b) + 1);
                         const std::string slot = ChatManObj::EncodeSlot(m);
                         (void)!::pwrite(fd, slot.data(), slot.size(), ChatManObj::SlotOffset(s));
                         PutLe16(b, s);
                         (void)!::pwrite(fd, b, 2, 0);
                       }));
    }
    Figure("chat.write." + std::to_string(w) + ".vs_plain", locked / plain);
    if (w == 16) Figure("chat.write.numbers_taken_twice", taken_twice);
    std::filesystem::remove_all(dir);
  }
}

// -- The mail check

void MailBench(bool full) {
  std::vector<int> sizes = {10000, 100000};
  if (full) sizes.push_back(1000000);
  // The caller has no mail among the records (the check walks the whole copy every time);
  // the loop looks for the same CRC.
  const uint32_t me = UserNameCRC("Alice Smith");
  for (int n : sizes) {
    const std::string dir = TempDir("mail");
    const std::string path = dir + "GO.GDX";
    std::mt19937 rng(7);
    std::string bytes(static_cast<std::size_t>(n) * BaseGDX::kSize, '\0');
    for (int i = 0; i < n; ++i) {
      BaseGDX r;
      r.MSG_ID = static_cast<uint32_t>(i + 1);
      r.BASE_ID = 0x1234;
      r.ORIG_ID = static_cast<uint32_t>(rng());
      r.DEST_ID = static_cast<uint32_t>(rng());
      Encode(r, reinterpret_cast<uint8_t*>(bytes.data()) + static_cast<std::size_t>(i) * 20);
    }
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    platform::NullConsole console;
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = dir;
    MessageObj base(env);
    base.SetGDX(path);
    base.OpenGDX();
    base.SetUser("Alice Smith", "");
    base.CheckNewMail();  // loaded
    volatile int sink = 0;
    auto loop = [&](const std::vector<BaseGDX>& recs) {
      int32_t hi = -1;
      for (std::size_t p = 0; p < recs.size(); ++p) {
        const BaseGDX& r = recs[p];
        if (IsKilled(r.MSG_ATTR) || (r.DEST_ID != me && r.ORIG_ID != me)) continue;
        if (!IsRecv(r.MSG_ATTR) && r.DEST_ID == me) hi = static_cast<int32_t>(p);
      }
      sink = sink + hi;
    };
    std::vector<BaseGDX> mem(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + static_cast<std::size_t>(i) * 20,
             mem[static_cast<std::size_t>(i)]);
    }
    const int reps = std::max(1, 2000000 / n);
    const double unchanged = Best(5, [&] {
      for (int i = 0; i < reps; ++i) sink = sink + base.CheckNewMail();
    });
    const double in_memory = Best(5, [&] {
      for (int i = 0; i < reps; ++i) loop(mem);
    });
    Figure("chat.mailcheck." + std::to_string(n) + ".unchanged.vs_loop", unchanged / in_memory);

    // Changed: another node's write moves the file's modification time; the check reloads.
    const int creps = std::max(1, 200000 / n);
    const int fd = ::open(path.c_str(), O_RDWR);
    auto touch = [&] {
      const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
      ::futimens(fd, times);
    };
    double changed = 1e300, read_loop = 1e300;
    std::string all(bytes.size(), '\0');  // the plain reader keeps its buffers too
    std::vector<BaseGDX> recs(static_cast<std::size_t>(n));
    for (int trial = 0; trial < 5; ++trial) {
      double t = 0;
      for (int i = 0; i < creps; ++i) {
        touch();
        t += Seconds([&] { sink = sink + base.CheckNewMail(); });
      }
      changed = std::min(changed, t);
      t = 0;
      for (int i = 0; i < creps; ++i) {
        t += Seconds([&] {
          if (::pread(fd, all.data(), all.size(), 0) < 0) return;
          for (int k = 0; k < n; ++k) {
            Decode(reinterpret_cast<const uint8_t*>(all.data()) + static_cast<std::size_t>(k) * 20,
                   recs[static_cast<std::size_t>(k)]);
          }
          loop(recs);
        });
      }
      read_loop = std::min(read_loop, t);
    }
    ::close(fd);
    Figure("chat.mailcheck." + std::to_string(n) + ".changed.vs_read", changed / read_loop);
    std::filesystem::remove_all(dir);
  }
}

// -- The node status table

void NodeStatBench() {
  const std::string dir = TempDir("nodestat");
  const std::string path = dir + std::string(kNodeStatName);
  std::string table;
  for (int i = 1; i <= 250; ++i)
    table += NodeStatLine(static_cast<uint16_t>(i), i % 2, "Caller Name");
  WriteFileAtomic(path, table);
  platform::NullConsole console;
  constexpr int kReps = 100;
  const double locked = Best(3, [&] {
    for (int i = 0; i < kReps; ++i) {
      NodeStat_Sub(dir, 125, console);
      NodeStat_Add(dir, 125, "Caller Name", true, console);
    }
  });
  auto read_all = [&] {
    std::string s;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[8192];
      std::size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
      std::fclose(f);
    }
    return s;
  };
  const double plain = Best(3, [&] {
    for (int i = 0; i < kReps; ++i) {
      std::string s = read_all();
      const std::string mine = NodeStatLine(125, true, "Caller Name");
      std::string out;
      std::size_t at = 0;
      for (std::size_t end; (end = s.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = s.substr(at, end - at);
        if (!line.empty() && line.rfind("NODE125,", 0) != 0) out += line + "\r\n";
      }
      WriteFileAtomic(path, out);
      s = read_all();
      WriteFileAtomic(path, s + mine);
    }
  });
  Figure("chat.nodestat.250.vs_plain", locked / plain);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // --full: the 1,000,000-record GO.GDX too; poll, write, mail or nodestat: that part alone.
  bool full = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else {
      only = argv[i];
    }
  }
  if (only.empty() || only == "poll") PollBench();
  if (only.empty() || only == "write") WriteBench();
  if (only.empty() || only == "mail") MailBench(full);
  if (only.empty() || only == "nodestat") NodeStatBench();
  return 0;
}
