// The serial transport against a scripted peer on the in-memory line, on virtual time.
#include "link/serial_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "cmdline/handles.h"
#include "common/crc.h"
#include "platform/com_memory.h"
#include "tests/support/fakes.h"
#include "tests/support/serial_peer.h"

namespace tess {
namespace {

using test::SerialPeer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds binary strings from integers. A string literal with 0x00 inside would stop at its first
// zero when converted to std::string, and wire blocks are full of zeros.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// The 20 header bytes are 0x16, block number (2 bytes, low byte first), kind, data length (2), CRC
// (4), destination padded to 8 with blanks, and acknowledgement (2). Here the length 0F 00 is 15,
// the size of CMD=SYSTEM_HALT, and the acknowledgement FF FF means that nothing has been received
// yet.
const std::string kGoldenCmd = Bytes({0x16, 0x00, 0x00, 0x01, 0x0F, 0x00, 0x9F, 0x0B, 0x9B, 0x80,
                                      0x40, 0x48, 0x4F, 0x53, 0x54, 0x20, 0x20, 0x20, 0xFF, 0xFF}) +
                               "CMD=SYSTEM_HALT";
// An empty block of kind 0: number 01 00 is 1, length 0, a destination of eight blanks, and
// acknowledgement 0. With no data the header is the whole block.
const std::string kGoldenAck = Bytes({0x16, 0x01, 0x00, 0x00, 0x00, 0x00, 0x8F, 0xCB, 0x58, 0xE6,
                                      0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00});

// Holds both ends of one line. A test calls Connect, queues work on link or peer, and drives time
// with Step, RunUntil or RunFor; nothing moves the clock by itself except the blocking wait
// helpers. Commands that reach the host are taken off its stack by Collect in each Step and gather
// in host_got.
class SerialLinkTest : public ::testing::Test {
 protected:
  // The order matters: the peer's end is opened before the link opens the host's end, and carrier
  // comes up before the first Step because Run does nothing without it. With bps 0 the line is
  // given no rate, while the link is told 28800, the figure that PktDesc then shows.
  void Connect(long bps = 0) {
    line = std::make_unique<platform::MemoryLine>(clock, bps);
    line->peer().open(1, bps);
    link = std::make_unique<NewTrans>(ctx, line->host(), 1, bps > 0 ? bps : 28800);
    line->setCarrier(true);
    peer = std::make_unique<SerialPeer>(line->peer(), clock);
  }
  // One step of virtual time: the host's link, then the peer.
  void Step(uint32_t ms = 55) {
    clock.AdvanceMs(ms);
    link->Run();
    peer->Poll();
    Collect();
  }
  // Steps before it tests, so the condition is checked after at least one step unless the limit is
  // 0. The last call to done reports the state when the limit has passed.
  bool RunUntil(const std::function<bool()>& done, uint64_t limit_ms, uint32_t step = 55) {
    const uint64_t end = clock.MonotonicMs() + limit_ms;
    while (clock.MonotonicMs() < end) {
      Step(step);
      if (done()) return true;
    }
    return done();
  }
  // Rounds up to whole steps: 500 ms at 55 ms a step makes 10 steps, which is 550 ms.
  void RunFor(uint64_t ms, uint32_t step = 55) {
    RunUntil([] { return false; }, ms, step);
  }
  // Drains the host's command stack for the handles the peer writes to.
  void Collect() {
    // Only these two handles are drained. A command for another handle stays on the stack, where
    // StackUsed still counts it.
    for (const char* h : {"CELL0001", "@HOST"}) {
      for (std::string c; !(c = link->FindCommand(h)).empty();) host_got[h].push_back(c);
    }
  }
  // A missing file and an empty one both give an empty string, so tests for absence ask
  // GetFileHandle instead.
  std::string HostFile(const std::string& name) {
    const RamFileObj* f = ctx.ram.GetFileHandle(name);
    return f ? std::string(f->View()) : std::string();
  }
  // The wire index of byte `offset` of the host's block `k`, when it sends blocks of these
  // data sizes in order.
  static uint64_t HostByte(const std::vector<std::size_t>& sizes, std::size_t k,
                           std::size_t offset) {
    uint64_t at = 0;
    for (std::size_t i = 0; i < k; ++i) at += 20 + sizes[i];
    return at + offset;
  }
  // The numbers of the blocks of one kind that the peer recorded, in order of arrival, so a
  // repeated or missing number shows up in the comparison.
  std::vector<int> PeerSeqs(int kind) const {
    std::vector<int> out;
    for (const auto& b : peer->Blocks()) {
      if (b.kind == kind) out.push_back(b.seq);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the peer and the link go before the line they were
  // built on, and the context before its clock and console.
  test::ManualClock clock;
  test::ConsoleCapture console;
  CellContext ctx{clock, console};
  std::unique_ptr<platform::MemoryLine> line;
  std::unique_ptr<NewTrans> link;
  std::unique_ptr<SerialPeer> peer;
  std::map<std::string, std::vector<std::string>> host_got;
};

// ---------------------------------------------------------------------------------------------
// The codec

TEST_F(SerialLinkTest, GoldenBlocksBothCodecs) {
  // The link and the peer each have their own CRC and encoder. Checking both against fixed values
  // keeps a shared mistake from passing as agreement between the two ends.
  EXPECT_EQ(LinkCRC("123456789", 9), 0x340BC6D9u);
  EXPECT_EQ(SerialPeer::Crc("123456789"), 0x340BC6D9u);

  SerialBlock cmd{0, P_ComPkt, "@HOST", 0xFFFF, "CMD=SYSTEM_HALT"};
  EXPECT_EQ(NewTrans::EncodeBlock(cmd), kGoldenCmd);
  EXPECT_EQ(SerialPeer::Encode(0, 1, "@HOST", 0xFFFF, "CMD=SYSTEM_HALT"), kGoldenCmd);
  SerialBlock ack{1, P_NilPkt, "", 0x0000, ""};
  EXPECT_EQ(NewTrans::EncodeBlock(ack), kGoldenAck);
  EXPECT_EQ(SerialPeer::Encode(1, 0, "", 0, ""), kGoldenAck);

  auto d = NewTrans::DecodeBlock(kGoldenCmd);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Seq, 0);
  EXPECT_EQ(d->Kind, 1);
  // Decoding keeps the blank padding of the destination, so "@HOST" comes back as 8 characters.
  EXPECT_EQ(d->Dest, "@HOST   ");
  EXPECT_EQ(d->Ack, 0xFFFF);
  EXPECT_EQ(d->Data, "CMD=SYSTEM_HALT");
  d = NewTrans::DecodeBlock(kGoldenAck);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Seq, 1);
  EXPECT_EQ(d->Ack, 0);

  // Byte 25 lies in the data, after the 20 header bytes, so only the CRC can reveal the change.
  // The second case cuts the 35-byte block to 30, shorter than its length field promises.
  std::string bad = kGoldenCmd;
  bad[25] ^= 1;
  EXPECT_FALSE(NewTrans::DecodeBlock(bad));
  EXPECT_FALSE(NewTrans::DecodeBlock(kGoldenCmd.substr(0, 30)));

  // A destination longer than 8 travels as its first 7 characters and a blank.
  EXPECT_EQ(NewTrans::WireDest("CELL00012345"), "CELL000 ");
  EXPECT_EQ(NewTrans::WireDest("PKT0001"), "PKT0001 ");
  // The number after the comma is the sum of the decimal digits: 65535 gives 6+5+5+3+5 = 24, and
  // 120 gives 1+2+0 = 3.
  EXPECT_EQ(NewTrans::LinkText(0xFFFF), "\x1BLINK65535,24|");
  EXPECT_EQ(NewTrans::LinkText(120), "\x1BLINK120,3|");
  EXPECT_EQ(NewTrans::LinkText(0), "\x1BLINK0,0|");
}

TEST_F(SerialLinkTest, GoldenBlocksOnTheLine) {
  Connect();
  EXPECT_EQ(link->PktDesc, "Modem on COM 1 open at 28800 bps \x07 N81");
  // With acknowledgements off the peer stays quiet, so the hand-made acknowledgement below is the
  // only one that can release block 0.
  peer->SetAcknowledge(false);
  link->SendCMD("@HOST", "CMD=SYSTEM_HALT");
  EXPECT_EQ(ctx.ram.OpenCount(), 0u);  // the link holds the block itself
  Step();
  EXPECT_EQ(peer->Wire(), kGoldenCmd);

  // The peer's golden acknowledgement releases block 0; its own number 1 is taken as the first.
  peer->SendRaw(kGoldenAck);
  Step();
  EXPECT_EQ(link->StartSeq(), 1);
  EXPECT_EQ(link->Unacknowledged(), 0);
  EXPECT_EQ(link->LastInSeq(), 1);
  EXPECT_EQ(link->LastOutOk(), 0);

  // And the golden command arriving at the host (block 2 follows block 1).
  std::string cmd = SerialPeer::Encode(2, 1, "@HOST", 0, "CMD=SYSTEM_HALT");
  peer->SendRaw(cmd);
  Step();
  EXPECT_THAT(host_got["@HOST"], ElementsAre("CMD=SYSTEM_HALT"));
  EXPECT_EQ(link->Errors(), 0u);
}

TEST_F(SerialLinkTest, OpenFailureAndIdleStates) {
  line = std::make_unique<platform::MemoryLine>(clock, 0);
  line->host().setOpenFails(true);
  NewTrans failed(ctx, line->host(), 2, 2400);
  EXPECT_FALSE(failed.Opened());
  EXPECT_TRUE(console.Has("IO ERROR"));
  EXPECT_TRUE(console.Has("Com=2"));
  EXPECT_TRUE(console.Has("Baud=2400"));
  // Open may be tried again on the same object after a failure, and only success leads to the
  // "open at" text in PktDesc.
  line->host().setOpenFails(false);
  EXPECT_TRUE(failed.Open());
  EXPECT_EQ(failed.PktDesc, "Modem on COM 2 open at 2400 bps \x07 N81");
}

TEST_F(SerialLinkTest, RunDoesNothingWhileRoutedOrWithoutCarrier) {
  Connect();
  link->SetRouted(true);
  peer->SendCommand("CELL0001", "CMD=ONE");
  link->SendCMD("CELL0002", "CMD=OUT");
  RunFor(500);
  EXPECT_TRUE(host_got["CELL0001"].empty());
  EXPECT_TRUE(peer->Commands().empty());
  // Routing ends before carrier drops, so the second wait tests carrier alone. What was queued or
  // sent meanwhile is kept, and goes through once both conditions allow Run to work.
  link->SetRouted(false);
  line->setCarrier(false);
  RunFor(500);
  EXPECT_TRUE(host_got["CELL0001"].empty());
  line->setCarrier(true);
  RunFor(500);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=ONE"));
  EXPECT_THAT(peer->Commands(), ElementsAre("CMD=OUT"));
}

TEST_F(SerialLinkTest, MayQueuePieceKeepsTheCallersFloorThenFollowsTheMeasuredRate) {
  Connect(115200);
  const std::string piece(3000, 'x');
  // The ASSERT inside leaves only this lambda, not the test. StackSetFile takes the contents into
  // the link's own block and leaves no RAM file open, so each piece can start from a new file.
  auto queue_piece = [&] {
    RamFileObj* f = ctx.ram.RamOpenFile(MakePktHandle(ctx.handles), 256, 1, 8192);
    f->RF_BlockWrite(piece.data(), static_cast<int32_t>(piece.size()));
    ASSERT_TRUE(link->StackSetFile(P_ResPkt, f, "PKT0001"));
  };
  // Nothing measured yet: the first piece leaves at once, the next two wait behind it.
  EXPECT_EQ(link->MeasuredRate(), 0u);
  for (int i = 0; i < 3; ++i) queue_piece();
  EXPECT_EQ(link->StackPtr(), 2);
  // Two blocks are waiting. A floor of 1 is already exceeded and there is no measured rate to
  // allow more, while a floor of 4 still has room.
  EXPECT_FALSE(link->MayQueuePiece(1));
  EXPECT_TRUE(link->MayQueuePiece(4));
  // A stream paced by the rule alone (floor 0) keeps the line busy and measures its rate: the
  // 11,520 bytes a second of 115,200 bps, less what the acknowledgements' timing hides.
  for (int step = 0; step < 200; ++step) {
    while (link->MayQueuePiece(0)) queue_piece();
    Step(20);
  }
  EXPECT_GT(link->MeasuredRate(), 9000u);
  // The rate is taken from the timing of acknowledgements, which come for whole blocks, so it may
  // read high by up to one block: 3000 data bytes plus the 20 of the header.
  EXPECT_LE(link->MeasuredRate(), 11520u + 3020u);
  // With floor 0 a piece is allowed when nothing waits, or when the stack is not at 255 and the
  // backlog is less than rate * kPaceMs / 1000 bytes. The 255 needs its own test because it marks
  // a full window or an error, not a count of waiting blocks.
  EXPECT_EQ(link->MayQueuePiece(0),
            link->StackPtr() == 0 ||
                (link->StackPtr() != 255 &&
                 link->BacklogBytes() < link->MeasuredRate() * NewTrans::kPaceMs / 1000));
}

TEST_F(SerialLinkTest, QueuedPieceLeavesAtOnceOnlyOnAnIdleLine) {
  struct Case {
    const char* what;
    bool routed;
    bool carrier;
    int stack_ptr;  // right after queueing, before any run
  };
  for (const Case& c : {Case{"idle", false, true, 0}, Case{"routed", true, true, 1},
                        Case{"no carrier", false, false, 1}}) {
    SCOPED_TRACE(c.what);
    // The peer and the link were built on the old line's ends, and Connect replaces the line
    // first, so both must be gone before it runs.
    peer.reset();
    link.reset();
    Connect();
    link->SetRouted(c.routed);
    line->setCarrier(c.carrier);
    link->SendCMD("CELL0002", "CMD=OUT");
    EXPECT_EQ(link->StackPtr(), c.stack_ptr);
    // Only the peer is polled. A command it sees must have been written inside SendCMD, since the
    // link has had no Run in which to send it.
    peer->Poll();  // what is on the wire, with no run of the link
    EXPECT_EQ(peer->Commands().size(), c.stack_ptr == 0 ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Round trip, window and StackPtr

TEST_F(SerialLinkTest, RoundTripBothDirections) {
  Connect(9600);
  link->SendCMD("CELL0002", "CMD=FIRST");
  EXPECT_EQ(link->StackPtr(), 0);  // an idle line sends what is queued at once

  std::string big(5000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values, control bytes such as 0x15 and 0x16
  // included. Data that looked like framing would show up here as a damaged file.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  RamFileObj* f = ctx.ram.RamOpenFile("PKT0001", 256, 1, 8192);
  f->RF_BlockWrite(big.data(), static_cast<int32_t>(big.size()));
  ASSERT_TRUE(link->StackSetFile(P_ResPkt, f, "PKT0001"));
  link->SendCMD("CELL0002", "CMD=SECOND PEND=PKT0001.RES,5000");

  peer->SendCommand("CELL0001", "CMD=A");
  peer->SendData(P_ResPkt, "PKT0009", big);
  // The command names 5000 bytes that travel in blocks of their own, so the host has to match it
  // with the file's length and not with the arrival of a single block.
  peer->SendCommand("CELL0001", "CMD=B DATA=PKT0009 PENDDATA=5000");
  peer->SendData(P_DatPkt, "PKT000A", "plate");

  ASSERT_TRUE(RunUntil(
      [&] {
        return peer->Commands().size() == 2 && host_got["CELL0001"].size() == 2 &&
               HostFile("PKT000A.DAT").size() == 5;
      },
      30000));
  EXPECT_THAT(peer->Commands(), ElementsAre("CMD=FIRST", "CMD=SECOND PEND=PKT0001.RES,5000"));
  EXPECT_EQ(peer->Files().at("PKT0001.RES"), big);
  // Held until all 5000 bytes had arrived, then released without its PEND= token.
  EXPECT_THAT(host_got["CELL0001"],
              ElementsAre("CMD=A", ::testing::StartsWith("CMD=B DATA=PKT0009")));
  EXPECT_EQ(HostFile("PKT0009.RES"), big);
  EXPECT_EQ(HostFile("PKT000A.DAT"), "plate");
  // One file of that name, 3072 + 1928 bytes appended.
  ctx.ram.RamCloseFile("PKT0009.RES");
  EXPECT_EQ(ctx.ram.GetFileHandle("PKT0009.RES"), nullptr);
  std::vector<std::size_t> sizes;
  for (const auto& b : peer->Blocks()) {
    if (b.kind == P_ResPkt) sizes.push_back(b.data.size());
  }
  // Data is split at 3072 bytes a block, so 5000 bytes become 3072 and 1928. The receiver joins
  // them by appending to one file.
  EXPECT_THAT(sizes, ElementsAre(3072u, 1928u));

  // Acknowledgements release both windows.
  RunFor(2000);
  // The data counts are used because a kind-0 block draws no acknowledgement in return. The last
  // one sent can stay unacknowledged on an idle line without anything being wrong.
  EXPECT_EQ(link->UnacknowledgedData(), 0);
  EXPECT_EQ(peer->UnacknowledgedData(), 0);
  EXPECT_EQ(link->Errors(), 0u);
  EXPECT_EQ(peer->Errors(), 0);
}

TEST_F(SerialLinkTest, StackPtrAboveTheWindowAndInError) {
  Connect();
  peer->SetAcknowledge(false);
  // The first command leaves at once and the other 31 wait for Run in the next Step. StackPtr
  // counts waiting blocks, so with exactly 32 sent and none waiting it is still 0; one more
  // unacknowledged block turns it to 255.
  for (int i = 0; i < 32; ++i) link->SendCMD("CELL0002", "CMD=N" + std::to_string(i));
  Step();
  EXPECT_EQ(link->Unacknowledged(), 32);
  EXPECT_EQ(link->StackPtr(), 0);
  link->SendCMD("CELL0002", "CMD=N32");
  EXPECT_EQ(link->StackPtr(), 255);
  Step();
  EXPECT_EQ(link->StackPtr(), 255);  // 33 unacknowledged, none waiting

  // A block of the peer's acknowledges all of them.
  peer->SendCommand("CELL0001", "CMD=ACK");
  Step();
  Step();
  EXPECT_EQ(link->StackPtr(), 0);

  // In error: 255 until the resynchronisation is through.
  peer->CorruptBlock(1);
  peer->SendCommand("CELL0001", "CMD=BAD");
  ASSERT_TRUE(RunUntil([&] { return link->ErrorState(); }, 1000));
  EXPECT_EQ(link->StackPtr(), 255);
  ASSERT_TRUE(RunUntil([&] { return !link->ErrorState(); }, 5000));
  EXPECT_EQ(link->StackPtr(), 0);
  RunFor(500);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=ACK", "CMD=BAD"));
}

TEST_F(SerialLinkTest, SilenceWithDataUnacknowledgedResynchronises) {
  // A peer that never acknowledges on its own: the LINK exchange releases the window.
  Connect();
  peer->SetAcknowledge(false);
  for (int i = 0; i < 40; ++i) link->SendCMD("CELL0002", "CMD=N" + std::to_string(i));
  RunFor(1000);
  EXPECT_EQ(link->StackPtr(), 255);
  // The LINK reply gives the last number the peer received, and that releases all 40 blocks. None
  // has to be sent again, so the peer's command count stays at 40.
  ASSERT_TRUE(RunUntil([&] { return link->Resyncs() == 1; }, 8000));
  EXPECT_EQ(link->Unacknowledged(), 0);
  EXPECT_EQ(link->LastError(), "no acknowledgement");
  EXPECT_EQ(peer->Commands().size(), 40u);
}

TEST_F(SerialLinkTest, CommandsForKilledHandlesAreDiscarded) {
  Connect();
  link->AddKill("CELL0007");
  peer->SendCommand("CELL0007", "CMD=CLOSED");
  peer->SendData(P_ResPkt, "CELL0007", "late data");
  peer->SendCommand("CELL0001", "CMD=LIVE");
  RunFor(500);
  EXPECT_EQ(link->FindCommand("CELL0007"), "");
  // Collect does not drain CELL0007, so an empty stack shows that the command was discarded on
  // arrival and is not waiting there unread.
  EXPECT_EQ(link->StackUsed(), 0);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=LIVE"));
  EXPECT_EQ(ctx.ram.GetFileHandle("CELL0007.RES"), nullptr);
}

// Arrivals take the link base's one delivery, as on the spool: data of a known kind lands in
// dest.RES / dest.DAT (pieces appended), any other kind is noted and dropped.
TEST_F(SerialLinkTest, ArrivalsTakeTheSharedDelivery) {
  Connect();
  peer->SendData(P_ResPkt, "CELL0001", "first ");
  peer->SendData(P_ResPkt, "CELL0001", "second");
  peer->SendData(P_DatPkt, "CELL0001", "data");
  peer->SendData(9, "CELL0001", "odd");
  RunFor(500);
  EXPECT_EQ(HostFile("CELL0001.RES"), "first second");
  EXPECT_EQ(HostFile("CELL0001.DAT"), "data");
  EXPECT_TRUE(console.Has("Frame of unknown kind 9 for CELL0001 ignored"));
}

// Commands arrive faster than the cells take them (a client sending 200 deletes unpaced): a
// command block waits unacknowledged while the stack is full of commands for a live cell, so
// the peer's window paces the client instead of the full stack ending the call.
TEST_F(SerialLinkTest, AFullCommandStackPacesThePeerInsteadOfEndingTheCall) {
  class Taker : public CellProto {
   public:
    Taker(CellNetProt& net, std::string_view h) : CellProto(net, h, "0") {}
  };
  Connect();
  // The handle must belong to a registered cell, because a command block is held back only when
  // the full stack holds commands for a live one.
  ctx.CellDrv.AddCell(std::make_unique<Taker>(ctx.CellDrv, "CELL0001"));
  for (int i = 0; i < 200; ++i)
    peer->SendCommand("CELL0001", "CMD=DELETE DATA=" + std::to_string(i));
  std::vector<std::string> got;
  // This loop replaces Step, whose Collect would empty the stack on every pass and keep it from
  // filling. At two commands a pass, 200 need at least 100 passes; the bound of 3000 leaves room
  // for waiting on the window.
  for (int step = 0; step < 3000 && got.size() < 200; ++step) {
    clock.AdvanceMs(55);
    link->Run();
    peer->Poll();
    for (int k = 0; k < 2; ++k) {  // the cell takes two a pass
      if (std::string c = link->FindCommand("CELL0001"); !c.empty()) got.push_back(c);
    }
    ASSERT_LE(link->StackUsed(), static_cast<int>(PSyncObj::kComStackSize));
  }
  EXPECT_FALSE(ctx.call.EndRequested());
  EXPECT_FALSE(console.Has("Stack Full"));
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], "CMD=DELETE DATA=" + std::to_string(i));
  // Holding a block back must not look like a fault to either end. The peer has to wait for its
  // acknowledgement without starting a resynchronisation.
  EXPECT_EQ(link->Errors(), 0u);
  EXPECT_EQ(peer->Errors(), 0);
}

TEST_F(SerialLinkTest, LongCommandsAreRefused) {
  Connect();
  RamFileObj* f = ctx.ram.RamOpenFile("PKT0100", 256, 1, 1024);
  // The limit is 255 characters, so 256 is the shortest command refused. On the way out it takes
  // no block number, and OutSeq stays 0. On the way in the block is consumed although its command
  // is dropped, so the next command still follows in sequence.
  f->RF_Write(std::string(256, 'A'));
  EXPECT_FALSE(link->StackSetFile(P_ComPkt, f, "CELL0002"));
  EXPECT_EQ(link->OutSeq(), 0);
  peer->SendCommand("CELL0001", std::string(256, 'B'));
  peer->SendCommand("CELL0001", "CMD=SHORT");
  RunFor(500);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=SHORT"));
  EXPECT_TRUE(console.Has("longer than 255"));
}

// ---------------------------------------------------------------------------------------------
// Line faults, peer to host

struct FaultCase {
  const char* name;
  std::function<void(SerialPeer&)> script;
  bool error;
};

class SerialFaultTest : public SerialLinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SerialFaultTest, DeliveredOnceAndInOrder) {
  Connect(19200);
  link->SendCMD("CELL0002", "CMD=HELLO");  // something to acknowledge in both directions
  // The script runs before the commands are queued, so its numbers refer to the blocks made below:
  // block 2 carries CMD=N2. Raw bytes sent by a script go ahead of them all.
  GetParam().script(*peer);
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) {
    // Character 21 is 0x15, which puts the link in error when it stands between blocks. Inside a
    // block it is data, so the error-free cases fail if the receiver looks for it there.
    want.push_back("CMD=N" + std::to_string(i) + " DATA=" + std::string(30, static_cast<char>(21)));
    peer->SendCommand("CELL0001", want.back());
  }
  // Waiting for at least 6 and then running 2 more seconds lets a late duplicate arrive, so that
  // the comparison below can catch it.
  ASSERT_TRUE(RunUntil([&] { return host_got["CELL0001"].size() >= 6; }, 60000)) << GetParam().name;
  RunFor(2000);
  EXPECT_THAT(host_got["CELL0001"], ElementsAreArray(want));
  if (GetParam().error) {
    EXPECT_GE(link->Errors() + static_cast<uint32_t>(peer->Errors()), 1u);
    EXPECT_GE(link->Resyncs(), 1u);
  } else {
    EXPECT_EQ(link->Errors(), 0u);
    EXPECT_EQ(peer->Errors(), 0);
  }
  EXPECT_FALSE(link->ErrorState());
  EXPECT_EQ(peer->UnacknowledgedData(), 0);
  EXPECT_THAT(peer->Commands(), ElementsAre("CMD=HELLO"));
}

// The duplicate and the junk expect no error: a block number already seen is dropped, and bytes
// before 0x16 are skipped. The others break the CRC, the sequence, the length or the timing, or
// ask for the resynchronisation outright with 0x15.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialFaultTest,
    ::testing::Values(
        FaultCase{"clean", [](SerialPeer&) {}, false},
        FaultCase{"corrupt_crc", [](SerialPeer& p) { p.CorruptBlock(2); }, true},
        FaultCase{"duplicate", [](SerialPeer& p) { p.DuplicateBlock(2); }, false},
        FaultCase{"gap", [](SerialPeer& p) { p.DropBlock(2); }, true},
        FaultCase{"oversized_length", [](SerialPeer& p) { p.OversizeBlock(3); }, true},
        FaultCase{"half_block_then_silence", [](SerialPeer& p) { p.StopInBlock(4); }, true},
        FaultCase{"nak", [](SerialPeer& p) { p.SendRaw("\x15"); }, true},
        FaultCase{"junk_before_syn", [](SerialPeer& p) { p.SendRaw("\r\nCONNECT 2400\r\n\x01"); },
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(SerialLinkTest, HalfABlockIsAnErrorAfter18Ticks) {
  Connect();
  peer->StopInBlock(0);
  peer->SendCommand("CELL0001", "CMD=" + std::string(100, 'x'));
  // The count starts at the first step that sees the link inside a block. Steps are one tick long,
  // so the stall limit of 18 ticks may be noticed one tick later, hence the upper bound of 19.
  ASSERT_TRUE(RunUntil([&] { return link->Getting(); }, 500));
  const uint32_t got_at = clock.Ticks();
  ASSERT_TRUE(RunUntil([&] { return link->ErrorState(); }, 3000));
  const uint32_t elapsed = clock.Ticks() - got_at;
  EXPECT_GE(elapsed, 18u);
  EXPECT_LE(elapsed, 19u);
  EXPECT_EQ(link->LastError(), "block stalled");
  ASSERT_TRUE(RunUntil([&] { return host_got["CELL0001"].size() == 1; }, 5000));
}

TEST_F(SerialLinkTest, CorruptBlockTowardsThePeerIsResentFromItsLastInSeqPlusOne) {
  Connect(19200);
  std::vector<std::string> want;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 6; ++i) {
    want.push_back("CMD=OUT N=" + std::to_string(i));
    sizes.push_back(want.back().size());
    link->SendCMD("CELL0002", want.back());
  }
  // SendCMD has put only block 0 on the line so far; the rest wait for Run. The damage is
  // therefore in place before block 2 is sent.
  line->host().flipAt(HostByte(sizes, 2, 25), 0x40);  // a data byte of block 2
  ASSERT_TRUE(RunUntil([&] { return peer->Commands().size() == 6; }, 30000));
  RunFor(1000);
  EXPECT_THAT(peer->Commands(), ElementsAreArray(want));
  EXPECT_THAT(peer->ErrorLog(), ElementsAre("CRC"));
  EXPECT_EQ(link->Resyncs(), 1u);
  // Blocks 0 and 1 went once; 2 onwards again after the LINK.
  EXPECT_THAT(PeerSeqs(P_ComPkt), ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_GT(link->OutCount(), 6u);
  EXPECT_EQ(link->Unacknowledged(), 0);
}

// ---------------------------------------------------------------------------------------------
// Acknowledgement timing

struct AckCase {
  const char* name;
  uint32_t step_ms;
  // Sets the scene after the peer's data block went out at tick 0 of the case.
  std::function<void(NewTrans&, SerialPeer&)> after;
  bool raw_kind0;  // the peer sends a kind-0 block instead of data
  int min_ticks;   // kind-0 block from the host expected within [min, max]; -1: none at all
  int max_ticks;
};

class SerialAckTest : public SerialLinkTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(SerialAckTest, PureAcknowledgementTiming) {
  const AckCase& c = GetParam();
  Connect();
  if (c.raw_kind0) {
    // The acknowledgement 0xFFFF says that the sender has received nothing, so it releases nothing
    // at the host.
    peer->SendRaw(SerialPeer::Encode(0, 0, "", 0xFFFF, ""));
  } else {
    peer->SendCommand("CELL0001", "CMD=DATA");
    peer->Poll();  // transmitted now
  }
  // Ticks are counted from the heartbeat that took the peer's block in.
  uint64_t arrived = 0;
  ASSERT_TRUE(RunUntil([&] { return link->InCount() == 1; }, 1000, c.step_ms));
  arrived = clock.MonotonicMs();
  if (c.after) c.after(*link, *peer);
  RunFor(3000, c.step_ms);
  int kind0_at = -1;
  for (const auto& b : peer->Blocks()) {
    if (b.kind == 0) {
      // Time is turned into whole ticks of 55 ms since arrival. The first kind-0 block decides the
      // case.
      kind0_at = static_cast<int>((b.at_ms - arrived) / 55);
      break;
    }
  }
  if (c.min_ticks < 0) {
    EXPECT_EQ(kind0_at, -1) << c.name;
  } else {
    EXPECT_GE(kind0_at, c.min_ticks) << c.name;
    EXPECT_LE(kind0_at, c.max_ticks) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Timing, SerialAckTest,
    ::testing::Values(AckCase{"data_only_every_tick", 55, nullptr, false, 9, 10},
                      AckCase{"data_only_heartbeats", 165, nullptr, false, 9, 12},
                      AckCase{"data_only_runs_5ms", 5, nullptr, false, 9, 10},
                      AckCase{"outgoing_carries_it", 55,
                              [](NewTrans& l, SerialPeer&) { l.SendCMD("CELL0002", "CMD=REPLY"); },
                              false, -1, -1},
                      AckCase{"kind0_needs_no_ack", 55, nullptr, true, -1, -1}),
    [](const ::testing::TestParamInfo<AckCase>& i) { return std::string(i.param.name); });

TEST_F(SerialLinkTest, OutgoingBlockCarriesTheCurrentAcknowledgement) {
  Connect();
  peer->SendCommand("CELL0001", "CMD=DATA");
  // The first step lets the peer transmit and the second lets the host read. Queued earlier, the
  // reply would still carry 0xFFFF.
  Step();
  Step();
  link->SendCMD("CELL0002", "CMD=REPLY");
  Step();
  ASSERT_EQ(peer->Blocks().size(), 1u);
  EXPECT_EQ(peer->Blocks()[0].ack, 0);  // the peer's block 0
  EXPECT_EQ(peer->Unacknowledged(), 0);
}

TEST_F(SerialLinkTest, StaleAcknowledgementsEndWithThePeerAcknowledged) {
  // Host blocks waiting behind a slow line while peer data arrives: each block carries the
  // acknowledgement current when it goes out, so the peer ends acknowledged.
  Connect(2400);
  const std::string piece(3072, 'h');
  // Four blocks of 3092 bytes take about 51 seconds at 240 bytes a second. The peer's five
  // commands all arrive within about 11 seconds, while host blocks queued before them are still
  // waiting.
  for (int i = 0; i < 4; ++i) {
    RamFileObj* f = ctx.ram.RamOpenFile("PKT000" + std::to_string(i + 1), 256, 1, 4096);
    f->RF_Write(piece);
    link->StackSetFile(P_ResPkt, f, f->Name());
  }
  RunFor(1000);
  EXPECT_GT(link->Waiting(), 0);
  for (int i = 0; i < 5; ++i) {
    peer->SendCommand("CELL0001", "CMD=P" + std::to_string(i));
    RunFor(2000);
  }
  ASSERT_TRUE(RunUntil([&] { return link->Waiting() == 0 && peer->Files().size() == 4; }, 120000));
  // The last host block carries an acknowledgement for everything received by then, so 2 seconds
  // are enough for the peer's window to empty.
  ASSERT_TRUE(RunUntil([&] { return peer->UnacknowledgedData() == 0; }, 2000));
  EXPECT_EQ(host_got["CELL0001"].size(), 5u);
  EXPECT_EQ(link->Errors(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Resynchronisation

TEST_F(SerialLinkTest, ResyncBytesWhenNothingReceived) {
  Connect();
  peer->CorruptBlock(0);
  peer->SendCommand("CELL0001", "CMD=FIRST");
  ASSERT_TRUE(RunUntil([&] { return link->Resyncs() == 1; }, 5000));
  RunFor(1000);
  // The link sends 0x15 and a SYNC, a second SYNC once the peer has answered, and then its LINK.
  // As block 0 was damaged nothing counts as received, so the LINK gives 65535 with digit sum 24.
  const std::string handshake = "\x15\x0F\x1BSYNC\x0F\x1BSYNC\x1BLINK65535,24|";
  EXPECT_EQ(peer->Wire().substr(0, handshake.size()), handshake);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=FIRST"));
}

TEST_F(SerialLinkTest, ResyncLinkCarriesLastInSeq) {
  Connect();
  for (int i = 0; i < 3; ++i) peer->SendCommand("CELL0001", "CMD=N" + std::to_string(i));
  peer->CorruptBlock(3);
  peer->SendCommand("CELL0001", "CMD=N3");
  ASSERT_TRUE(RunUntil([&] { return link->Resyncs() == 1; }, 5000));
  // Blocks 0 to 2 arrived and 3 was damaged, so the LINK names 2, and the peer resumes at 3.
  EXPECT_NE(peer->Wire().find("\x0F\x1BSYNC\x1BLINK2,2|"), std::string::npos);
  RunFor(1000);
  EXPECT_EQ(host_got["CELL0001"].size(), 4u);
}

class SerialLinkReplyTest : public SerialLinkTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(SerialLinkReplyTest, RefusedLinkReplyFailsTheAttempt) {
  Connect();
  for (int i = 0; i < 5; ++i) link->SendCMD("CELL0002", "CMD=N" + std::to_string(i));
  ASSERT_TRUE(RunUntil([&] { return link->Unacknowledged() == 0; }, 2000));  // StartSeq 5
  ASSERT_EQ(link->StartSeq(), 5);
  std::vector<std::size_t> sizes(5, 5);
  sizes.push_back(5);
  const uint64_t wire = line->host().sentOnWire();
  // Offset 22 from the present end of the stream is the third data byte of the next block, number
  // 5. The flip is set before SendCMD because an idle line takes the block at once.
  line->host().flipAt(wire + 22, 0x01);  // block 5 is damaged: the peer's true reply is "4,4|"
  link->SendCMD("CELL0002", "CMD=N5");
  link->SendCMD("CELL0002", "CMD=N6");
  // Only one reply is replaced. The second attempt gets the true one, which names 4, the block
  // just before StartSeq: nothing is released, and 5 and 6 are sent again.
  peer->SetLinkReplyOnce(GetParam());
  ASSERT_TRUE(RunUntil([&] { return link->Resyncs() == 1; }, 40000));
  const std::string& w = peer->Wire();
  std::size_t naks = 0;
  // Each attempt opens with 0x15 followed by a SYNC, so counting that sequence counts attempts.
  // Had the bad reply been accepted, there would be only one.
  for (std::size_t at = 0; (at = w.find("\x15\x0F\x1BSYNC", at)) != std::string::npos; ++at) ++naks;
  EXPECT_GE(naks, 2u) << "the first attempt must have failed";
  RunFor(2000);
  EXPECT_EQ(peer->Commands().size(), 7u);
  EXPECT_EQ(peer->Commands().back(), "CMD=N6");
  EXPECT_EQ(link->StartSeq(), link->OutSeq());
}

// At this point StartSeq is 5 and OutSeq is 7, so a reply may name 4, 5 or 6. The value 40 has the
// right digit sum of 4, which shows that the range check is needed besides the sum.
INSTANTIATE_TEST_SUITE_P(Replies, SerialLinkReplyTest,
                         ::testing::Values("4,5|",     // digit sum wrong
                                           "9,9|",     // beyond OutSeq
                                           "1,1|",     // below StartSeq
                                           "4x,4|",    // not a number
                                           "40,4|"));  // transposed digits, out of range

TEST_F(SerialLinkTest, SilentPeerGetsTwoAttemptsAndTheNumberingStays) {
  Connect();
  link->SendCMD("CELL0002", "CMD=OUT");
  Step();
  // The peer's first block is damaged, so the host is in error with nothing received, and
  // LastInSeq has to remain 0xFFFF through both failed attempts.
  peer->CorruptBlock(0);
  peer->SendCommand("CELL0001", "CMD=IN");
  ASSERT_TRUE(RunUntil([&] { return link->ErrorState(); }, 1000));
  peer->SetSilent(true);
  const uint64_t from = clock.MonotonicMs();
  const uint16_t last_out = link->LastOutSeq();
  ASSERT_TRUE(RunUntil([&] { return !link->ErrorState(); }, 60000));
  const uint64_t took = clock.MonotonicMs() - from;
  // Each attempt waits about 250 ticks for a SYNC, so two take 2 * 250 * 55 = 27500 ms. The upper
  // bound adds two ticks an attempt and 220 ms for the steps around them.
  EXPECT_GE(took, 2u * 250 * 55);
  EXPECT_LE(took, 2u * 252 * 55 + 2 * 110);
  EXPECT_EQ(link->FailedCouples(), 1u);
  EXPECT_EQ(link->Resyncs(), 0u);
  EXPECT_EQ(link->LastInSeq(), 0xFFFF);
  EXPECT_EQ(link->LastOutSeq(), last_out);
  EXPECT_EQ(link->OutSeq(), 1);
  const std::string& w = peer->Wire();
  EXPECT_EQ(std::count(w.begin(), w.end(), '\x15'), 2);
  EXPECT_EQ(w.find("LINK"), std::string::npos);  // without a SYNC no LINK wait starts

  // Later blocks decide again: the peer's own probe brings both ends back.
  peer->SetSilent(false);
  ASSERT_TRUE(RunUntil([&] { return host_got["CELL0001"].size() == 1; }, 30000));
}

TEST_F(SerialLinkTest, CarrierLossEndsTheResyncAtOnce) {
  Connect();
  peer->SetSilent(true);
  peer->SendRaw("\x15");
  ASSERT_TRUE(RunUntil([&] { return link->ErrorState(); }, 1000));
  RunFor(1000);  // waiting for SYNC
  line->setCarrier(false);
  // PacketIN is called directly because Run does nothing without carrier. The clock does not move
  // between the two lines, so the error state must end in this one call and not when the wait for
  // SYNC runs out.
  link->PacketIN();
  EXPECT_FALSE(link->ErrorState());
}

TEST_F(SerialLinkTest, AcknowledgementsOutsideTheWindowAreIgnored) {
  Connect();
  peer->SetAcknowledge(false);
  for (int i = 0; i < 3; ++i) link->SendCMD("CELL0002", "CMD=N" + std::to_string(i));
  Step();
  // The cases build on each other and their order matters. With blocks 0 to 2 sent, 0xFFFF, 3 and
  // 100 name nothing outstanding and change nothing. Then 0 releases block 0, its repeat does
  // nothing, 2 releases both 1 and 2, and the older 1 must not move StartSeq back.
  struct {
    uint16_t ack;
    uint16_t start_after;
  } cases[] = {{0xFFFF, 0}, {3, 0}, {100, 0}, {0, 1}, {0, 1}, {2, 3}, {1, 3}};
  for (const auto& c : cases) {
    link->CleanStack(c.ack);
    EXPECT_EQ(link->StartSeq(), c.start_after) << c.ack;
  }
  // And through the line: a block acknowledging 7 while OutSeq is 4.
  link->SendCMD("CELL0002", "CMD=N3");
  Step();
  // Only the acknowledgement is ignored. The block itself is sound, so its command is still
  // delivered, and N3 stays unacknowledged.
  peer->SendRaw(SerialPeer::Encode(0, 1, "CELL0001", 7, "CMD=X"));
  Step();
  EXPECT_EQ(link->StartSeq(), 3);
  EXPECT_EQ(link->Unacknowledged(), 1);
  EXPECT_THAT(host_got["CELL0001"], ElementsAre("CMD=X"));
}

// ---------------------------------------------------------------------------------------------
// Slow lines

struct SlowCase {
  long bps;
  std::size_t host_chunk;
  std::size_t peer_chunk;
};

class SerialSlowTest : public SerialLinkTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SerialSlowTest, NoSpuriousErrorsAndResyncCompletes) {
  const SlowCase& c = GetParam();
  Connect(c.bps);
  line->host().setReadChunk(c.host_chunk);
  line->peer().setReadChunk(c.peer_chunk);
  // At 300 bps, or 30 bytes a second, this block of 220 bytes takes over 7 seconds, far more than
  // the 18-tick stall limit. It passes only if that limit is measured from the last bytes received
  // and not from the start of the block.
  const std::string naks(200, '\x15');
  std::vector<std::string> to_host, to_peer;
  for (int i = 0; i < 24; ++i) {  // block numbers 21 (15 00) included
    to_host.push_back("CMD=\x15" + std::to_string(i));
    to_peer.push_back("CMD=\x15\x15" + std::to_string(i));
    peer->SendCommand("CELL0001", to_host.back());
    link->SendCMD("CELL0002", to_peer.back());
  }
  peer->SendData(P_ResPkt, "PKT0015", naks);
  RamFileObj* f = ctx.ram.RamOpenFile("PKT0016", 256, 1, 1024);
  f->RF_Write(naks);
  link->StackSetFile(P_ResPkt, f, "PKT0016");
  const uint32_t step = 10;
  ASSERT_TRUE(RunUntil(
      [&] { return host_got["CELL0001"].size() == 24 && peer->Files().count("PKT0016.RES"); },
      200000, step));
  EXPECT_EQ(link->Errors(), 0u) << link->LastError();
  EXPECT_EQ(peer->Errors(), 0);
  EXPECT_THAT(host_got["CELL0001"], ElementsAreArray(to_host));
  EXPECT_THAT(peer->Commands(), ElementsAreArray(to_peer));
  EXPECT_EQ(peer->Files().at("PKT0016.RES"), naks);
  ASSERT_TRUE(RunUntil([&] { return HostFile("PKT0015.RES").size() == naks.size(); }, 60000, step));

  // One damaged block on the slow line: the LINK reply is read up to "|", however slowly.
  peer->CorruptBlock(peer->OutSeq());
  peer->SendCommand("CELL0001", "CMD=AFTER");
  ASSERT_TRUE(RunUntil([&] { return host_got["CELL0001"].size() == 25; }, 120000, step));
  EXPECT_GE(link->Resyncs(), 1u);
  EXPECT_EQ(link->FailedCouples(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialSlowTest,
                         ::testing::Values(SlowCase{300, 1, 2}, SlowCase{1200, 2, 1},
                                           SlowCase{1200, 1, 1}),
                         [](const ::testing::TestParamInfo<SlowCase>& i) {
                           return std::to_string(i.param.bps) + "_" +
                                  std::to_string(i.param.host_chunk) +
                                  std::to_string(i.param.peer_chunk);
                         });

// ---------------------------------------------------------------------------------------------
// Large data and limits

TEST_F(SerialLinkTest, ResourceOf300KBInPiecesOf350DoesNotEndTheCall) {
  Connect(115200);
  const std::size_t total = 300 * 1024;
  std::string resource(total, '\0');
  for (std::size_t i = 0; i < total; ++i) resource[i] = static_cast<char>((i * 31) >> 3);
  // Queued as a resource cell does: a command and its data per piece, without waiting.
  int pieces = 0;
  // 307200 bytes make 878 pieces, 877 of 350 bytes and a last one of 250. With a command each,
  // 1756 blocks are queued before the first Step, which must stay under kMaxQueued.
  for (std::size_t at = 0; at < total; at += 350, ++pieces) {
    RamFileObj* f = ctx.ram.RamOpenFile("PKT0001", 256, 1, 1024);
    const std::string piece = resource.substr(at, 350);
    f->RF_BlockWrite(piece.data(), static_cast<int32_t>(piece.size()));
    ASSERT_TRUE(link->StackSetFile(P_ResPkt, f, "PKT0001"));
    link->SendCMD("CELL0002", "CMD=RESPIECE N=" + std::to_string(pieces));
  }
  EXPECT_FALSE(ctx.call.EndRequested());
  EXPECT_EQ(ctx.ram.OpenCount(), 0u);
  // Far more than 32 blocks are outstanding, so StackPtr is at 255. That asks producers to wait
  // but refuses nothing: the blocks queued after it was reached are accepted and sent.
  EXPECT_EQ(link->StackPtr(), 255);
  ASSERT_TRUE(RunUntil([&] { return link->Unacknowledged() == 0; }, 120000));
  EXPECT_EQ(peer->Files().at("PKT0001.RES"), resource);
  EXPECT_EQ(peer->Commands().size(), static_cast<std::size_t>(pieces));
  EXPECT_FALSE(ctx.call.EndRequested());
}

TEST_F(SerialLinkTest, QueueCapEndsTheCall) {
  Connect();
  // No step runs, so no acknowledgement can release a block and each one still counts towards the
  // cap. The next block is refused, and that refusal ends the call.
  for (std::size_t i = 0; i < NewTrans::kMaxQueued; ++i) {
    ASSERT_TRUE(link->StackSet(P_NilPkt, "", ""));
  }
  EXPECT_FALSE(ctx.call.EndRequested());
  EXPECT_FALSE(link->StackSet(P_NilPkt, "", ""));
  EXPECT_TRUE(ctx.call.EndRequested());
  EXPECT_TRUE(console.Has("Serial block queue full"));
}

TEST_F(SerialLinkTest, CallEndsBeforeOutSeqReachesFFFF) {
  Connect();
  int queued = 0;
  // The bound lies above the 16-bit range, so the loop also ends if the link never refuses.
  // Batches of 2000 are released one by one to stay clear of the queue cap, which would end the
  // call too early and for another reason.
  while (queued < 0x10000) {
    for (int i = 0; i < 2000 && queued < 0x10000; ++i) {
      if (!link->StackSet(P_NilPkt, "", "")) goto done;
      ++queued;
    }
    // The peer acknowledges kind 0 only with a block of its own.
    peer->SendCommand("CELL0001", "CMD=ACK");
    ASSERT_TRUE(RunUntil([&] { return link->Unacknowledged() == 0; }, 2000));
  }
done:
  // 0xFFFF stands for "nothing received" and cannot be a block number. Numbers 0 to 0xFFFD are
  // used, which makes 0xFFFE blocks. The count equals OutSeq because each batch follows soon
  // enough to carry the acknowledgement of CMD=ACK, so the link adds no kind-0 block of its own.
  EXPECT_EQ(queued, 0xFFFE);
  EXPECT_EQ(link->OutSeq(), 0xFFFE);
  EXPECT_TRUE(ctx.call.EndRequested());
  EXPECT_TRUE(console.Has("block numbers used up"));
  // The result is not checked here; the comparison below reports the number actually reached.
  RunUntil([&] { return peer->LastInSeq() == 0xFFFD; }, 2000);
  EXPECT_EQ(peer->LastInSeq(), 0xFFFD);
}

// ---------------------------------------------------------------------------------------------
// Serial helpers

TEST_F(SerialLinkTest, StringWaitWindowAndTargets) {
  // The targets are separated by commas and matched without regard to case. Feed is given one byte
  // at a time and keeps at most the last 64, so a long stream before the match does not make the
  // window grow.
  StringWait w(clock, "BUSY,qzok", 10);
  for (char c : std::string(70, 'x')) EXPECT_FALSE(w.Feed(static_cast<uint8_t>(c)));
  EXPECT_LE(w.Window().size(), 64u);
  for (char c : std::string("..Qz")) w.Feed(static_cast<uint8_t>(c));
  EXPECT_FALSE(w.Matched());
  // The match is complete only with the K, so the first Feed returns false and the second returns
  // true.
  EXPECT_TRUE(w.Feed('o') || w.Feed('K'));
  EXPECT_TRUE(w.Matched());
  EXPECT_FALSE(w.Expired());

  StringWait late(clock, "OK", 2);
  clock.AdvanceTicks(2);
  // The limit is inclusive: at exactly 2 ticks the wait is still open, and it expires on the
  // third.
  EXPECT_FALSE(late.Expired());
  clock.AdvanceTicks(1);
  EXPECT_TRUE(late.Expired());
}

TEST_F(SerialLinkTest, BlockingWaitsOnTheClock) {
  Connect();
  OutString(line->peer(), "\r\nRING\r\nQZOK and more");
  EXPECT_TRUE(WaitStringMS(line->host(), clock, "QZOK", 36));
  // The wait takes one byte at a time and leaves what follows the match for the next reader.
  EXPECT_EQ(line->host().peek(), " and more");  // stopped right after the match
  EXPECT_EQ(FGetChar(line->host()), ' ');

  const uint64_t t0 = clock.MonotonicMs();
  // No other code moves the clock here, so the wait itself must advance it. The limit is in
  // seconds, and up to 200 ms may pass beyond it.
  EXPECT_FALSE(WaitString(line->host(), clock, "NEVER", 2));
  EXPECT_GE(clock.MonotonicMs() - t0, 2000u);
  EXPECT_LE(clock.MonotonicMs() - t0, 2200u);

  line->setCarrier(false);
  const uint64_t t1 = clock.MonotonicMs();
  EXPECT_FALSE(WaitString(line->host(), clock, "NEVER", 30));
  // Loss of carrier ends the wait almost at once instead of after its 30 seconds.
  EXPECT_LE(clock.MonotonicMs() - t1, 20u);

  line->setCarrier(true);
  std::string big(5000, 'b');
  BlockOut(line->host(), big.data(), big.size());
  OutChar(line->host(), '!');
  line->advance();
  EXPECT_EQ(line->peer().peek(), big + "!");
}

// ---------------------------------------------------------------------------------------------
// Soak: both directions, about one fault per 10,000 bytes on each side.

TEST_F(SerialLinkTest, SoakWithFaultsEveryByteOnceAndInOrder) {
  Connect(19200);
  // The fixed seed makes the faults, sizes and stalls the same in each run with one standard
  // library.
  std::mt19937 rng(1234);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  for (auto* end : {&line->host(), &line->peer()}) {
    // Places 40 faults on each end, one in each stretch of 10,000 bytes, with the first 5000 bytes
    // left alone. Positions beyond what is finally sent have no effect.
    for (uint64_t base = 5000; base < 400000; base += 10000) {
      const uint64_t at = base + pick(0, 9999);
      switch (pick(0, 2)) {
        case 0:
          end->flipAt(at, static_cast<uint8_t>(1u << pick(0, 7)));
          break;
        case 1:
          end->dropAt(at);
          break;
        default:
          end->duplicateAt(at);
      }
    }
  }
  auto payload = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(pick(0, 255));
    return s;
  };
  std::vector<std::string> want_host_cmds, want_peer_cmds;
  std::string want_host_data, want_peer_data;
  const std::size_t each_way = 150000;
  int n = 0;
  const uint64_t start = clock.MonotonicMs();
  const uint64_t limit = start + 1800 * 1000;
  while (clock.MonotonicMs() < limit) {
    // Producers wait for the link as the cells do.
    if (want_peer_data.size() < each_way && link->StackPtr() <= 1) {
      std::string d = payload(pick(1, 5000));
      RamFileObj* f = ctx.ram.RamOpenFile("PKT0001", 256, 1, 8192);
      f->RF_BlockWrite(d.data(), static_cast<int32_t>(d.size()));
      link->StackSetFile(P_ResPkt, f, "PKT0001");
      want_peer_data += d;
      // The counter n is shared by both directions, so no two commands carry the same number and
      // one delivered to the wrong end would be noticed.
      want_peer_cmds.push_back("CMD=H N=" + std::to_string(n++));
      link->SendCMD("CELL0002", want_peer_cmds.back());
    }
    if (want_host_data.size() < each_way && peer->Waiting() <= 1) {
      std::string d = payload(pick(1, 5000));
      peer->SendData(P_ResPkt, "PKT0009", d);
      want_host_data += d;
      want_host_cmds.push_back("CMD=P N=" + std::to_string(n++));
      peer->SendCommand("CELL0001", want_host_cmds.back());
    }
    // In about one step of 401, one end of the line stands still for 100 to 1500 ms, which can
    // exceed the stall limit of 18 ticks, or 990 ms.
    if (pick(0, 400) == 0) (pick(0, 1) ? line->host() : line->peer()).stall(pick(100, 1500));
    Step(55);
    // Command counts must match exactly, but file sizes only have to reach the target. Bytes
    // delivered twice then show up in the comparison below and do not keep the loop running to its
    // limit.
    if (want_peer_data.size() >= each_way && want_host_data.size() >= each_way &&
        host_got["CELL0001"].size() == want_host_cmds.size() &&
        peer->Commands().size() == want_peer_cmds.size() &&
        HostFile("PKT0009.RES").size() >= want_host_data.size() &&
        peer->Files().count("PKT0001.RES") &&
        peer->Files().at("PKT0001.RES").size() >= want_peer_data.size()) {
      break;
    }
  }
  const double took_s = static_cast<double>(clock.MonotonicMs() - start) / 1000.0;
  EXPECT_LT(clock.MonotonicMs(), limit) << "did not complete in bounded virtual time";
  EXPECT_THAT(host_got["CELL0001"], ElementsAreArray(want_host_cmds));
  EXPECT_THAT(peer->Commands(), ElementsAreArray(want_peer_cmds));
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print about 150,000 random bytes
  // from each side on failure.
  EXPECT_TRUE(HostFile("PKT0009.RES") == want_host_data);
  ASSERT_TRUE(peer->Files().count("PKT0001.RES"));
  EXPECT_TRUE(peer->Files().at("PKT0001.RES") == want_peer_data);
  // Guards the test itself: without this, faults that missed the traffic would let the soak pass
  // without exercising recovery.
  EXPECT_GT(link->Errors() + static_cast<uint32_t>(peer->Errors()), 10u);  // faults did land
  RecordProperty("virtual_seconds", std::to_string(took_s));
  std::printf("soak: %.0f s virtual, host errors %u resyncs %u failed %u, peer errors %d\n", took_s,
              link->Errors(), link->Resyncs(), link->FailedCouples(), peer->Errors());
}

}  // namespace
}  // namespace tess
