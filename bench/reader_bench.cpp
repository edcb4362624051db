// A 30,000-byte message read (host to client: the reader's MSGTEXT chunks) and written (client
// to host: SAVEMSG, the body in 512-byte MSGTEXT chunks and LASTBLOCK, stored by the writer),
// over the in-memory line paced at 28800 and 115200 bps, on virtual time with the node's 165 ms
// heartbeat (three link runs and two cell-net passes per beat) and the real master cell, as
// bench/transfer_bench.cpp runs a download; against lrzsz's sz -> rz of the same bytes through
// a relay paced at the same speed, in the same run.
// Figures: reader.read.<bps>.capacity (our payload rate over the line's bps/10), and
// reader.read.<bps>.vs_lrzsz, reader.write.<bps>.vs_lrzsz (our rate over ZMODEM's).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/session_start.h"
#include "accounts/user_base.h"
#include "bases/area_store.h"
#include "bases/base_services.h"
#include "bases/message_base.h"
#include "bench/bench_main.h"
#include "bench/lrzsz_relay.h"
#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cellrt/master_cell.h"
#include "cells/reader.h"
#include "cells/writer.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/crc.h"
#include "common/text.h"
#include "common/user_record.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "platform/console.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// The read, the write and the ZMODEM run all carry this many bytes, so their times can be divided
// directly into rate ratios.
constexpr std::size_t kTotal = 30000;
// Virtual time moves only in steps of this size, so it is also the resolution of the memory
// figures: at 115200 bps the bare line time is about 2.6 s, and one beat is some 6% of it.
constexpr uint32_t kHeartbeatMs = 165;

// Printable lines of 98 characters and CR LF, cut at kTotal.
std::string Body() {
  std::string s;
  for (int i = 0; s.size() < kTotal; ++i) {
    s += std::string(98, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  // At 100 bytes a line, 300 lines make exactly 30,000, so the cut removes nothing at this size;
  // it matters once kTotal is no multiple of 100.
  s.resize(kTotal);
  return s;
}

// A home with General and the private area, one user and the message to read.
struct Home {
  Home() {
    // The name depends on the process id alone, so two Homes alive at once in one process would
    // share a directory and the first destroyed would delete the other's files. The runs create
    // them one after another.
    root = fs::temp_directory_path() / ("tl_rbench_" + std::to_string(getpid()));
    fs::create_directories(root / "INDEX");
    fs::create_directories(root / "MSGS");
    fs::create_directories(root / "out");
    fs::create_directories(root / "in");
    // General's key is computed with the same Long2Hex(StringCRC("GENERAL")) that the runs pass to
    // SetBaseIndex and in EXTRA=, so the three must change together.
    Write("INDEX/MSGLIST.DAT", "04B6C36F," + str() + "MSGS/MAILBOX,Private Mail\r\n" +
                                   Long2Hex(StringCRC("GENERAL")) + "," + str() +
                                   "MSGS/GENERAL,General\r\n");
    Write("VL_DIRS.INI", "INDEXDIR=" + str() + "INDEX/\r\n");
    Write("VL_CFG.INI", "AdminName=Sys Op\r\n");
    // The file sz sends holds the same bytes as the message, which keeps the comparison like for
    // like.
    Write("out/BULK.BIN", Body());
  }
  ~Home() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string str() const { return root.string() + "/"; }
  void Write(const std::string& rel, const std::string& text) const {
    std::FILE* f = std::fopen((root / rel).c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  fs::path root;
};

// The node as the message cells see it.
class Services final : public SessionServices, public BaseServices {
 public:
  Services(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  MessageObj* MessageBase() override { return base.get(); }
  std::string SysOpName() override { return "Sys Op"; }
  HashCost PasswordCost() const override { return HashCost::TestOnly(); }

  CallerState caller;
  // Null until Call's constructor fills it, so MessageBase() must not be used by a cell before
  // then.
  std::unique_ptr<MessageObj> base;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// Host and client on the paced in-memory line, the host with its master cell.
struct Call {
  explicit Call(long bps)
      : host_ctx(clock, console),
        client_ctx(clock, console),
        line(clock, bps),
        host(host_ctx, line.host(), 1, bps),
        client(client_ctx, line.peer(), 1, bps) {
    line.setCarrier(true);
    // The context holds a plain pointer to a member of this Call; the destructor clears it again.
    host_ctx.link = &host;
    host.SetFileBlock(2048);
    host_ctx.CellDrv.SetMaster(std::make_unique<MasterCell>(host_ctx.CellDrv));
    // The home directory must be set before the load; Home's constructor has already written the
    // INI files there.
    config.SetHome(home.str());
    config.Load_VL_INI();
    BaseEnv env;
    env.files = &host_ctx.ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    env.home = home.str();
    services.base = std::make_unique<MessageObj>(env);
    services.base->SetGDX(env.index_dir + "GO.GDX");
    services.base->OpenGDX();
    services.base->SetUser("Bob Jones", "");
    SetFieldText(services.caller.user.User_ActiveData.Name, "Bob Jones");
    UserObject users(home.str() + "INDEX/", console, HashCost::TestOnly());
    UserType u{};
    SetFieldText(u.Name, "Bob Jones");
    int32_t n = 0;
    users.Register(u, n);
  }
  ~Call() {
    // The net is refreshed while the link is still set and both ends are alive. The pointer is
    // cleared afterwards because host is destroyed before host_ctx, which would otherwise be left
    // pointing at a dead link.
    host_ctx.CellDrv.NetRefresh();
    host_ctx.link = nullptr;
  }
  void Beat() {
    // The clock moves first, so links and cells all see the new time. The cells run after the host
    // link's three passes, so that link's next pass after them comes in the following beat.
    clock.AdvanceMs(kHeartbeatMs);
    for (int i = 0; i < 3; ++i) host.Run();
    for (int i = 0; i < 2; ++i) host_ctx.CellDrv.RunNet();
    for (int i = 0; i < 3; ++i) client.Run();
  }
  // The client's commands as its program takes them (hold rules, then SEQ= counted).
  template <typename Fn>
  void Take(Fn&& fn) {
    // One command is taken per scan and the scan then starts afresh, since taking or handling a
    // command may change the stack being iterated. The loop ends when a full scan finds no entry
    // that yields a line.
    for (bool more = true; more;) {
      more = false;
      for (const auto& entry : client.ComStack()) {
        // Copied, because the name is still needed after FindCommand and the callback, when the
        // entry itself may be gone.
        const std::string dest = entry.DestApp;
        const std::string l = client.FindCommand(dest);
        if (l.empty()) continue;
        fn(dest, l);
        if (l.find("SEQ=") != std::string::npos) client_ctx.seq.Seq_Inc(dest);
        // The command's data files are closed once the callback returns, so a callback must copy
        // what it needs. The loop closes every file open under that name.
        const std::string name = ExtractToken(l, "DATA=", 0) + ".RES";
        while (RamFileObj* f = client_ctx.ram.GetFileHandle(name)) client_ctx.ram.RamCloseFile(f);
        more = true;
        break;
      }
    }
  }
  std::string Data(const std::string& l) {
    // Returns a copy that outlives the closing in Take, or an empty string when the command has no
    // data file.
    RamFileObj* f = client_ctx.ram.GetFileHandle(ExtractToken(l, "DATA=", 0) + ".RES");
    return f ? std::string(f->View()) : std::string();
  }
  void SendData(std::string_view dest, const std::string& cmd, std::string_view bytes) {
    const std::string p = MakePktHandle(client_ctx.handles);
    const auto size = static_cast<int32_t>(bytes.size());
    RamFileObj* f = client_ctx.ram.RamOpenFile(p, std::max<int32_t>(size, 128), 1, size + 1024);
    f->RF_BlockWrite(bytes.data(), size);
    // The block is queued ahead of the command that names it, both under the handle p; PENDDATA=
    // gives its byte count.
    client.StackSetFile(P_ResPkt, f, p);
    client.SendCMD(dest, cmd + " DATA=" + p + " PENDDATA=" + std::to_string(size));
  }

  // Declaration order matters. The links need the contexts and the line built first; on
  // destruction services goes first, while the RAM files, console and random source its message
  // base points to still exist, and home goes last, removing the directory after its users.
  Home home;
  platform::ManualClock clock;
  platform::NullConsole console;
  CellContext host_ctx;
  CellContext client_ctx;
  platform::MemoryLine line;
  NewTrans host;
  NewTrans client;
  VlConfig config{host_ctx.ram, console};
  StdRandom random;
  Services services{host_ctx, config};
};

// Virtual seconds from the reader's SETRES to the whole text at the client; negative when it
// did not come whole.
double ReadInMemory(long bps) {
  Call call(bps);
  MessageObj* m = call.services.base.get();
  if (!m->SetBaseIndex(Long2Hex(StringCRC("GENERAL")))) return -1;
  BASEHDR h;
  h.MSG_FROM = "Sys Op";
  h.MSG_TO = "Bob Jones";
  h.MSG_SUBJ = "Long";
  // The message is stored directly in the base, with no beat run, so this takes no virtual time;
  // an id of 0 means it was not stored.
  const uint32_t id = m->CreateMSG(h, Body(), 789004800, 0);
  if (id == 0) return -1;
  auto& net = call.host_ctx.CellDrv;
  net.AddCell(
      std::make_unique<ReaderCell>(net, "CELL0010", "0", ListPorts{call.services, call.services}));
  const uint64_t start = call.clock.MonotonicMs();
  net.AddMsg("CELL0010",
             "CMD=SETRES DATA=" + Long2Hex(id) + " EXTRA=" + Long2Hex(StringCRC("GENERAL")));
  std::string text;
  // Eight times the bare line time plus a minute: at 28800 bps 10,416 ms x 8 + 60,000 = 143,328
  // ms. A stalled transfer ends here instead of looping forever.
  const uint64_t limit = start + kTotal * 10 * 1000 / static_cast<uint64_t>(bps) * 8 + 60000;
  while (text.size() < kTotal && call.clock.MonotonicMs() < limit) {
    call.Beat();
    call.Take([&](const std::string& dest, const std::string& l) {
      const std::string cmd = ExtractToken(l, "CMD=", 0);
      if (dest == "*" && cmd == "MSGREADER") {
        // The announcement names the address the text will come under; it is registered with the
        // client's sequence counter, which Take then advances for each SEQ= command to that
        // address.
        const std::string w = ExtractToken(l, "DEST=", 0);
        call.client_ctx.seq.Seq_Add(w);
      } else if (cmd == "MSGTEXT") {
        text += call.Data(l);
      }
    });
  }
  // Comparing the whole text, not just its length, also rejects chunks that came damaged or out of
  // order, as well as a timeout.
  if (text != Body()) return -1;
  return static_cast<double>(call.clock.MonotonicMs() - start) / 1000.0;
}

// Virtual seconds from SENDMSG to the message stored; negative when it was not stored whole.
double WriteInMemory(long bps) {
  Call call(bps);
  auto& net = call.host_ctx.CellDrv;
  net.AddCell(
      std::make_unique<WriterCell>(net, "CELL0010", "0", ListPorts{call.services, call.services}));
  net.AddMsg("CELL0010", "CMD=SETRES EXTRA=" + Long2Hex(StringCRC("GENERAL")));
  uint64_t start = 0;
  bool saved = false, gone = false;
  const uint64_t limit = kTotal * 10 * 1000 / static_cast<uint64_t>(bps) * 8 + 120000;
  while (!gone && call.clock.MonotonicMs() < limit) {
    call.Beat();
    call.Take([&](const std::string& dest, const std::string& l) {
      const std::string cmd = ExtractToken(l, "CMD=", 0);
      // The flag lets the header go out only once, even if the announcement is repeated.
      if (dest == "*" && cmd == "MSGWRITER" && !saved) {
        saved = true;
        call.SendData("CELL0010", "CMD=SAVEMSG", "TO=(ALL)\r\nCC=()\r\nSUBJ=(Long)\r\n");
      } else if (dest == "CELL0010" && cmd == "SENDMSG") {
        // Timing starts here, so the opening of the writer and the header exchange are left out,
        // while the read counts from its SETRES.
        start = call.clock.MonotonicMs();
        const std::string body = Body();
        int seq = 0;
        // The whole body is queued within one callback, leaving the pacing to the link. It makes
        // 59 chunks, SEQ 0 to 58, the last of 304 bytes; LASTBLOCK continues the count with 59.
        for (std::size_t at = 0; at < body.size(); at += 512, ++seq) {
          call.SendData("CELL0010", "CMD=MSGTEXT SEQ=" + std::to_string(seq),
                        std::string_view(body).substr(at, 512));
        }
        call.client.SendCMD("CELL0010", "CMD=LASTBLOCK SEQ=" + std::to_string(seq));
      } else if (dest == "*" && cmd == "APPS_DISPOSE") {
        gone = true;
      }
    });
  }
  MessageObj* m = call.services.base.get();
  // A start of 0 means SENDMSG never came, since at least one beat has passed before any command
  // is taken.
  if (!gone || start == 0 || !m->SetBaseIndex(Long2Hex(StringCRC("GENERAL")))) return -1;
  BASEIDX rec;
  // The base starts out empty in a fresh home, so the first index record is the message just
  // written.
  const int32_t p = m->IDX_FindFirst();
  if (p < 0 || !m->IDX_GetRecord(p, rec)) return -1;
  RamFileObj* t = m->TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", "", "");
  // Compared before the file is closed, as the view reads from it. These checks run no beat and so
  // add nothing to the time returned below.
  const bool whole = t && t->View() == Body();
  if (t) call.host_ctx.ram.RamCloseFile(t);
  if (!whole) return -1;
  return static_cast<double>(call.clock.MonotonicMs() - start) / 1000.0;
}

double ZmodemPaced(long bps) {
  Home home;
  return bench::ZmodemRelay(home.root / "out", home.root / "in", bps, 300, kTotal);
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4f %s\n", name.c_str(), value, unit);
}

// Run must return seconds, or a negative value on failure.
template <double (*Run)(long)>
void Measure(benchmark::State& state, const char* figure) {
  const long bps = state.range(0);
  double seconds = -1;
  for (auto _ : state) {
    seconds = Run(bps);
    // Manual timing needs a time for each iteration; a failed run is entered as 1e9 s, so a
    // failure on our side gives a ratio near zero.
    state.SetIterationTime(seconds > 0 ? seconds : 1e9);
  }
  state.counters["seconds"] = seconds;
  // The ZMODEM run passes null: it prints no figure of its own and serves only as the numerator of
  // the ratios.
  if (figure) {
    Print(
        std::string("reader.") + figure + "." + std::to_string(bps) + ".capacity",
        seconds > 0 ? static_cast<double>(kTotal) / seconds / (static_cast<double>(bps) / 10) : -1,
        "ratio");
  }
}

void BM_ReadMemory(benchmark::State& state) { Measure<ReadInMemory>(state, "read"); }
void BM_WriteMemory(benchmark::State& state) { Measure<WriteInMemory>(state, "write"); }
void BM_ZmodemMemory(benchmark::State& state) { Measure<ZmodemPaced>(state, nullptr); }

// Arg, Iterations and UseManualTime all become part of the registered name, such as
// BM_ReadMemory/28800/iterations:1/manual_time, so changing one here means changing the names in
// the ratios below.
BENCHMARK(BM_ReadMemory)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteMemory)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ZmodemMemory)
    ->Arg(28800)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ZMODEM's time over ours for the same bytes: our rate over ZMODEM's.
TL_BENCH_RATIO("reader.read.28800.vs_lrzsz", "BM_ZmodemMemory/28800/iterations:1/manual_time",
               "BM_ReadMemory/28800/iterations:1/manual_time");
TL_BENCH_RATIO("reader.read.115200.vs_lrzsz", "BM_ZmodemMemory/115200/iterations:1/manual_time",
               "BM_ReadMemory/115200/iterations:1/manual_time");
// The write is divided into the same ZMODEM run as the read: 12 s for ZMODEM against 10 s for ours
// would give 1.2.
TL_BENCH_RATIO("reader.write.28800.vs_lrzsz", "BM_ZmodemMemory/28800/iterations:1/manual_time",
               "BM_WriteMemory/28800/iterations:1/manual_time");
TL_BENCH_RATIO("reader.write.115200.vs_lrzsz", "BM_ZmodemMemory/115200/iterations:1/manual_time",
               "BM_WriteMemory/115200/iterations:1/manual_time");

}  // namespace
}  // namespace tess
