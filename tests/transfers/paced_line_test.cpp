// On a paced 2400 bps modem line a download leaves the host as the same blocks with the same
// bytes whether the node runs its link only in the heartbeat or also between heartbeats as the
// line asks: only when the blocks leave may change. The block list (number, kind, destination,
// data; the acknowledgement field and the CRC follow the timing) is also pinned by its digest
// as the sender and the link produce it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "cellrt/call_services.h"
#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "link/answer_cell.h"
#include "link/line_passes.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "tests/support/fakes.h"
#include "tests/support/serial_peer.h"
#include "transfers/host_send.h"
#include "transfers/transfer_desc.h"

namespace tess {
namespace {

constexpr long kBps = 2400;
constexpr uint32_t kBeatMs = 165;

struct Trace {
  std::vector<test::PeerBlock> blocks;
  std::string received;
  bool complete = false;
};

// A 6000-byte download to a scripted client; line_driven adds the node's passes between beats.
Trace Download(const test::TempDir& dir, bool line_driven) {
  test::ManualClock clock;
  test::ConsoleCapture console;
  CallServices none;  // a modem node that tells the sender nothing
  CellContext ctx{clock, console};
  platform::MemoryLine line(clock, kBps);
  line.peer().open(1, kBps);
  auto link = std::make_unique<NewTrans>(ctx, line.host(), 1, kBps);
  line.setCarrier(true);
  ctx.link = link.get();
  link->SetFileBlock(AnswerCell::FileBlockFor(kBps));
  test::SerialPeer peer(line.peer(), clock);

  std::string file(6000, '\0');
  std::mt19937 rng(2400);
  for (char& c : file) c = static_cast<char>(rng());
  dir.Write("OUT/FILE.BIN", file);
  WriteTransferDesc(
      ctx.ram, "PKT0100",
      {"FILE.BIN", dir.str() + "OUT/", "File Name :", "FILE.BIN", std::to_string(file.size())});
  ctx.CellDrv.AddCell(std::make_unique<HostSendCell>(ctx.CellDrv, "CELL0002", "0", none));
  ctx.CellDrv.AddMsg("CELL0002", "CMD=SETRES DATA=PKT0100");

  LinePasses passes([&] { return link.get(); }, ctx.CellDrv, nullptr, nullptr);
  const auto sender = [&] { return dynamic_cast<HostSendCell*>(ctx.CellDrv.FindCell("CELL0002")); };
  Trace r;
  // About 27 s of line time; allow three times that.
  for (uint64_t ms = 1; ms < 90000; ++ms) {
    clock.AdvanceMs(1);
    if (ms % kBeatMs == 0) {
      passes.Beat();
    } else if (line_driven &&
               (!line.host().peek().empty() || link->PassDueMs() == 0 || passes.Undelivered())) {
      passes.Between(clock);
    }
    peer.Poll();
    if (sender() && sender()->Complete() && link->Unacknowledged() == 0) {
      r.complete = true;
      break;
    }
  }
  r.blocks = peer.Blocks();
  for (const std::string& c : peer.Commands()) {
    const std::string cmd = ExtractToken(c, "CMD=", 0);
    if (cmd != "NEWBLOCK" && cmd != "LASTBLOCK") continue;
    const auto it = peer.Files().find(ExtractToken(c, "DATA=", 0) + ".RES");
    if (it != peer.Files().end()) r.received += it->second;
  }
  r.complete = r.complete && r.received == file;
  ctx.CellDrv.NetRefresh();
  ctx.link = nullptr;
  return r;
}

// FNV-1a over each block's number, kind, destination and data (but the descriptor's, which
// names the scratch directory).
uint64_t Digest(const std::vector<test::PeerBlock>& blocks) {
  uint64_t h = 1469598103934665603u;
  const auto add = [&h](std::string_view s) {
    for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211u;
  };
  for (const test::PeerBlock& b : blocks) {
    add(std::to_string(b.seq) + "/" + std::to_string(b.kind) + "/" + b.dest + "/");
    if (b.seq != 1) add(b.data);
  }
  return h;
}

TEST(PacedLine, TheSameBlocksWhateverDrivesTheLink) {
  test::TempDir dir;
  const Trace beats = Download(dir, false);
  const Trace driven = Download(dir, true);
  ASSERT_TRUE(beats.complete);
  ASSERT_TRUE(driven.complete);
  ASSERT_EQ(beats.blocks.size(), driven.blocks.size());
  for (std::size_t i = 0; i < beats.blocks.size(); ++i) {
    const test::PeerBlock& a = beats.blocks[i];
    const test::PeerBlock& b = driven.blocks[i];
    EXPECT_EQ(a.seq, b.seq) << "block " << i;
    EXPECT_EQ(a.kind, b.kind) << "block " << i;
    EXPECT_EQ(a.dest, b.dest) << "block " << i;
    EXPECT_TRUE(a.data == b.data) << "block " << i;
  }
  // The window's opening command and its descriptor, then 350-byte pieces, each behind its
  // NEWBLOCK (the last behind LASTBLOCK).
  EXPECT_EQ(driven.blocks.size(), 2 + 2 * ((6000 + 349) / 350));
  // As the sender and the link produce them (the digest of this very transfer).
  EXPECT_EQ(Digest(driven.blocks), 0x409102ad6037faa5u) << std::hex << Digest(driven.blocks);
}

}  // namespace
}  // namespace tess
