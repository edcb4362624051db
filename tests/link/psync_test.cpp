// The link base (command stack, kill ring, delivery) and the frame layer of the spool
// transport (outgoing list, frames and blocks), with the frame layer alone.
#include "link/psync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "link/net_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using ::testing::ElementsAre;

// A cell with no behaviour of its own. Adding one to CellDrv gives its handle an owner, which is
// what the full-stack tests need: commands for a handle with a cell are kept, those for a handle
// without one can be evicted.
class Probe : public CellProto {
 public:
  Probe(CellNetProt& net, std::string_view h) : CellProto(net, h, "0") {}
};

// Runs the frame layer without a spool directory: incoming bytes enter through Arrive, outgoing
// ones are taken from the link's stream by DrainFrames. Member order matters, because ctx is built
// from clock and console, and link from ctx.
class PSyncTest : public ::testing::Test {
 protected:
  PSyncTest() {
    // The context and the link point at each other, so this half of the tie can only be made once
    // both members exist.
    ctx.link = &link;
    // The stack dump is written under the home directory, so a temporary one lets a test read
    // STK_DUMP.LOG back.
    ctx.SetHome(home.str());
  }
  // Members go in reverse order, link before ctx. Clearing the pointer first keeps ctx from
  // holding the address of a destroyed link.
  ~PSyncTest() override { ctx.link = nullptr; }

  // Feeds frames as the transports do and unpacks them.
  void Arrive(const std::string& frames) {
    link.FeedIn(frames);
    link.Buff_To_Pkt();
  }
  // Leaves the file open in ctx.ram, where the link finds it by name, both for StackSet and for
  // commands held by PEND.
  RamFileObj* MakeFile(const std::string& name, const std::string& content) {
    RamFileObj* f = ctx.ram.RamOpenFile(name, 128, 1, 1'000'000);
    f->RF_Write(content);
    return f;
  }
  // Drains the outgoing list into frames, then splits the frames again.
  std::vector<std::tuple<int, std::string, std::string>> DrainFrames() {
    std::vector<std::tuple<int, std::string, std::string>> out;
    // Both conditions are needed: the list may be empty while framed bytes still wait in the
    // stream. The guard turns a link that makes no progress into a failed test instead of a hang.
    for (int guard = 0; guard < 100000 && (link.StackPtr() > 0 || !link.OutStream().Empty());
         ++guard) {
      link.Pkt_To_Buff();
      std::string_view s = link.OutStream().View();
      std::size_t used = 0;
      while (s.size() - used >= kFrameHeader) {
        // A frame header is 13 characters: one for the kind, four hex digits of data length, eight
        // of destination padded with blanks. "!000F@HOST   " gives n = 15, and the data starts at
        // offset 13.
        const std::size_t n = std::stoul(std::string(s.substr(used + 1, 4)), nullptr, 16);
        std::string dest(s.substr(used + 5, 8));
        dest.erase(dest.find_last_not_of(' ') + 1);
        // The kind travels as a printable character, 32 above its number: '!' is 33, so kind 1.
        out.emplace_back(s[used] - 32, dest, std::string(s.substr(used + kFrameHeader, n)));
        used += kFrameHeader + n;
      }
      // Consumed only after the loop, since s is a view into this stream; the tuples hold copies.
      link.ConsumeOut(used);
    }
    return out;
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  CellContext ctx{clock, console};
  P_NetObj link{ctx};
};

TEST_F(PSyncTest, LinesAreCutAtCrThenLf) {
  link.AddComStack("CELL0001", "CMD=A\rB");
  // Cutting at CR leaves "CMD=A\nB", and cutting that at LF leaves "CMD=A".
  link.AddComStack("CELL0001", "CMD=A\nB\rC");
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=A");
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=A");
}

TEST_F(PSyncTest, FindCommandOrderAndHolds) {
  // PEND names a file and a size: the command stays on the stack until X.RES holds its 4 bytes,
  // without blocking later commands for the same cell.
  link.AddComStack("CELL0001", "CMD=FIRST PEND=X.RES,4");  // held: no data yet
  link.AddComStack("CELL0002", "CMD=OTHER");
  link.AddComStack("CELL0001", "CMD=SECOND");
  link.AddComStack("CELL0001", "CMD=THIRD");
  // PENDDATA gives only a size; the file is the one named by DATA, here ABC.RES with 10 bytes.
  link.AddComStack("CELL0003", "CMD=UP DATA=ABC PENDDATA=10");
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=SECOND");  // overtakes the held one
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=THIRD");
  EXPECT_EQ(link.FindCommand("CELL0001"), "");
  EXPECT_EQ(link.FindCommand("cell0002"), "");  // destinations match exactly
  MakeFile("X.RES", "1234");
  // The PEND clause is removed on delivery but blanks remain, two here and three after PENDDATA
  // below. The comparison is exact, so they belong in the expected text.
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=FIRST  ");
  EXPECT_EQ(link.FindCommand("CELL0003"), "");
  MakeFile("ABC.RES", std::string(10, 'd'));
  EXPECT_EQ(link.FindCommand("CELL0003"), "CMD=UP DATA=ABC   ");
  EXPECT_EQ(link.FindCommand("CELL0002"), "CMD=OTHER");
  EXPECT_EQ(link.StackUsed(), 0);
}

TEST_F(PSyncTest, KillRing) {
  link.AddComStack("CELL0005", "CMD=STORED");
  link.AddKill("CELL0005");  // purges what is stored
  EXPECT_EQ(link.StackUsed(), 0);
  Arrive(P_NetObj::BuildFrame(P_ComPkt, "CELL0005", "CMD=CLOSED"));  // discarded on arrival
  Arrive(P_NetObj::BuildFrame(P_ResPkt, "CELL0005", "data"));
  EXPECT_EQ(link.StackUsed(), 0);
  EXPECT_EQ(ctx.ram.GetFileHandle("CELL0005.RES"), nullptr);

  // Kills on these shared names must not take effect, or a single one would cut the host off from
  // its own commands.
  for (const char* h : {"@HOST", "@MASTER", "*"}) link.AddKill(h);
  Arrive(P_NetObj::BuildFrame(P_ComPkt, "@HOST", "CMD=SYSTEM_HALT"));
  EXPECT_EQ(link.FindCommand("@HOST"), "CMD=SYSTEM_HALT");

  for (int i = 1; i <= 32; ++i) link.AddKill("K" + std::to_string(i));
  EXPECT_FALSE(link.IsKilled("CELL0005"));  // the 32 later kills pushed it out
  // The ring holds 32 handles. K1 to K32 fill it, so K33 takes the place of K1 and leaves K2 as
  // the oldest.
  link.AddKill("K33");
  EXPECT_FALSE(link.IsKilled("K1"));  // the 33rd evicts the 1st
  EXPECT_TRUE(link.IsKilled("K2"));
  EXPECT_TRUE(link.IsKilled("K33"));
}

TEST_F(PSyncTest, GoldenFrameAndBlock) {
  const std::string frame = P_NetObj::BuildFrame(P_ComPkt, "@HOST", "CMD=SYSTEM_HALT");
  EXPECT_EQ(frame, "!000F@HOST   CMD=SYSTEM_HALT");
  EXPECT_EQ(frame.size(), 28u);
  // The block header is 14 characters: length 001C (28, the frame's size), eight of CRC, and
  // sequence 01. The length counts the data without the header, so the whole block has 42.
  const std::string block = P_NetObj::BuildBlock(1, frame);
  EXPECT_EQ(block, "001C506922BA01!000F@HOST   CMD=SYSTEM_HALT");
  auto parsed = P_NetObj::ParseBlock(block);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->CrcOk);
  EXPECT_EQ(parsed->Seq, 1);
  EXPECT_EQ(parsed->Data, frame);

  // The same from a queued command line, through MakeBlock.
  link.SendCMD("@HOST", "CMD=SYSTEM_HALT");
  link.Pkt_To_Buff();
  link.MakeBlock();
  EXPECT_EQ(link.O_Block(), block);

  std::string bad = block;
  // Index 20 is past the 14-character header, at the H of "@HOST". The length still agrees, so the
  // block parses and only the CRC check fails.
  bad[20] = 'X';
  EXPECT_FALSE(P_NetObj::ParseBlock(bad)->CrcOk);
  EXPECT_FALSE(P_NetObj::ParseBlock(block.substr(0, 41)));       // length field disagrees
  EXPECT_FALSE(P_NetObj::ParseBlock("3E81" + block.substr(4)));  // more than 16000
}

TEST_F(PSyncTest, SendCmdQueuesAPacketHandleAndClosesItOnceSent) {
  const std::string h = link.SendCMD("CELL0007", "CMD=SETTITLE TITLE=(Mail)");
  EXPECT_EQ(h, "PKT0001");
  EXPECT_NE(ctx.ram.GetFileHandle(h), nullptr);
  EXPECT_THAT(DrainFrames(),
              ElementsAre(std::make_tuple(1, "CELL0007", "CMD=SETTITLE TITLE=(Mail)")));
  // The packet file belongs to the link once queued: the sender never closes it, sending the last
  // of it does.
  EXPECT_EQ(ctx.ram.GetFileHandle(h), nullptr);
}

TEST_F(PSyncTest, OutgoingListDropsEmptyAndVanishedFiles) {
  MakeFile("EMPTY.RES", "");
  link.StackSet(P_ResPkt, "EMPTY.RES", "CELL0001");
  RamFileObj* gone = MakeFile("GONE.RES", "abc");
  link.StackSet(P_ResPkt, "GONE.RES", "CELL0001");
  // Closed while still queued, so the link meets a name with no file behind it. It must note this
  // and move on, not stall the list.
  ctx.ram.RamCloseFile(gone);
  EXPECT_TRUE(DrainFrames().empty());
  EXPECT_TRUE(console.Has("\"GONE.RES\""));
  EXPECT_EQ(ctx.ram.GetFileHandle("EMPTY.RES"), nullptr);  // dropped and closed
}

TEST_F(PSyncTest, FrameSizesAndFirstInFirstOut) {
  // Set explicitly because the expected sizes depend on them. A file alone in the list is cut by
  // BlockMax, so 40000 bytes make 16000, 16000 and 8000; PktMax applies while others wait.
  link.Limits.BlockMax = 16000;
  link.Limits.PktMax = 10000;
  MakeFile("ONE.RES", std::string(40000, 'a'));
  link.StackSet(P_ResPkt, "ONE.RES", "CELL0001");
  auto lone = DrainFrames();
  ASSERT_EQ(lone.size(), 3u);
  EXPECT_EQ(std::get<2>(lone[0]).size(), 16000u);
  EXPECT_EQ(std::get<2>(lone[2]).size(), 8000u);

  MakeFile("A.RES", std::string(25000, 'a'));
  MakeFile("B.RES", std::string(3000, 'b'));
  link.StackSet(P_ResPkt, "A.RES", "CELLA");
  link.StackSet(P_DatPkt, "B.RES", "CELLB");
  std::vector<std::pair<std::string, std::size_t>> seen;
  for (auto& [kind, dest, data] : DrainFrames()) seen.emplace_back(dest, data.size());
  // A is served until complete, in frames of PktMax while B waits; B goes out alone.
  EXPECT_THAT(seen, ElementsAre(std::make_pair("CELLA", 10000u), std::make_pair("CELLA", 10000u),
                                std::make_pair("CELLA", 5000u), std::make_pair("CELLB", 3000u)));
}

TEST_F(PSyncTest, FrameStream) {
  // A kind-0 frame leaves no trace; kinds 2, 3, 4 land in .RES and .DAT files.
  Arrive(P_NetObj::BuildFrame(P_NilPkt, "CELL0001", "ignored") +
         P_NetObj::BuildFrame(P_ResPkt, "PKT0009", "res") +
         P_NetObj::BuildFrame(P_DatPkt3, "PKT0009", "d3") +
         P_NetObj::BuildFrame(P_DatPkt, "PKT0009", "d4") +
         P_NetObj::BuildFrame(P_ComPkt, "CELL0001", "CMD=NEXT"));
  EXPECT_EQ(ctx.ram.GetFileHandle("PKT0009.RES")->View(), "res");
  // Kinds 3 and 4 share one .DAT file and are appended in order of arrival.
  EXPECT_EQ(ctx.ram.GetFileHandle("PKT0009.DAT")->View(), "d3d4");
  EXPECT_EQ(ctx.ram.GetFileHandle("CELL0001.DAT"), nullptr);
  EXPECT_EQ(link.FindCommand("CELL0001"), "CMD=NEXT");
  EXPECT_EQ(link.StackUsed(), 0);

  // A frame split across two blocks is reassembled.
  const std::string f = P_NetObj::BuildFrame(P_ComPkt, "CELL0002", "CMD=SPLIT DATA=1");
  // Seven bytes end inside the destination field, so not even the header is complete. The link
  // must keep the piece and wait.
  link.FeedIn(f.substr(0, 7));
  link.Buff_To_Pkt();
  EXPECT_EQ(link.StackUsed(), 0);
  Arrive(f.substr(7));
  EXPECT_EQ(link.FindCommand("CELL0002"), "CMD=SPLIT DATA=1");

  // Unknown kinds and over-long command lines are ignored with a note.
  Arrive(P_NetObj::BuildFrame(9, "CELL0002", "x") +
         P_NetObj::BuildFrame(P_ComPkt, "CELL0002", "CMD=X " + std::string(260, 'y')) +
         P_NetObj::BuildFrame(P_ComPkt, "CELL0002", ""));
  EXPECT_EQ(link.StackUsed(), 0);
  EXPECT_TRUE(console.Has("unknown kind 9"));
  EXPECT_TRUE(console.Has("longer than 255"));
}

TEST_F(PSyncTest, SixHundredKilobytesOfMixedFramesPassIntact) {
  link.Limits.BlockMax = 16000;
  link.Limits.PktMax = 10000;
  // The fixed seed makes each run use the same bytes. Random content can hold CR, LF or text like
  // a header, so it survives only if frames are split by length alone.
  std::mt19937 rng(7);
  std::string a(350'000, '\0'), b(250'000, '\0');
  for (auto& c : a) c = static_cast<char>(rng());
  for (auto& c : b) c = static_cast<char>(rng());
  MakeFile("BIG.RES", a);
  MakeFile("OTHER.DAT", b);
  link.StackSet(P_ResPkt, "BIG.RES", "PKT0100");
  link.SendCMD("CELL0001", "CMD=BETWEEN");
  link.StackSet(P_DatPkt, "OTHER.DAT", "PKT0101");

  // Out through blocks, in again on a second link as the peer would.
  CellContext peer_ctx{clock, console};
  // The peer needs its own context: with a shared one, received files would land in the sender's
  // RAM files.
  P_NetObj peer{peer_ctx};
  for (int guard = 0; guard < 10000 && (link.StackPtr() > 0 || !link.OutStream().Empty());
       ++guard) {
    link.Pkt_To_Buff();
    link.MakeBlock();
    auto blk = P_NetObj::ParseBlock(link.O_Block());
    ASSERT_TRUE(blk && blk->CrcOk);
    // Drops just what this block carried. A frame of 16000 data bytes plus its header exceeds one
    // block, so its tail stays in the stream for the next.
    link.ConsumeOut(blk->Data.size());
    peer.FeedIn(blk->Data);
    peer.Buff_To_Pkt();
  }
  EXPECT_EQ(peer_ctx.ram.GetFileHandle("PKT0100.RES")->View(), a);
  EXPECT_EQ(peer_ctx.ram.GetFileHandle("PKT0101.DAT")->View(), b);
  EXPECT_EQ(peer.FindCommand("CELL0001"), "CMD=BETWEEN");
}

TEST_F(PSyncTest, CorruptLengthFieldsEndTheCall) {
  // FFFF and 3E81 (16001) are above the 16000 limit; the other two are not four hex digits. A
  // length that can't be believed leaves no way to find the next frame, so the call ends.
  for (const std::string bad : {"!FFFF", "!3E81", "!00G1", "! 12 "}) {
    // A fresh context per case, so that an end requested by one can't satisfy the check of the
    // next.
    CellContext c{clock, console};
    P_NetObj l{c};
    l.FeedIn(bad + "CELL0001" + std::string(64, 'x'));
    l.Buff_To_Pkt();
    EXPECT_TRUE(l.StreamCorrupt()) << bad;
    EXPECT_TRUE(c.call.EndRequested()) << bad;
    EXPECT_EQ(l.StackUsed(), 0);
    l.FeedIn(P_NetObj::BuildFrame(P_ComPkt, "CELL0001", "CMD=LATER"));
    l.Buff_To_Pkt();
    EXPECT_EQ(l.StackUsed(), 0) << "nothing is read after corruption";
  }
}

TEST_F(PSyncTest, FullStackEvictsAnUndeliverableCommandFirst) {
  ctx.CellDrv.AddCell(std::make_unique<Probe>(ctx.CellDrv, "CELL0001"));
  link.AddComStack("CELL0099", "CMD=CLOSED");  // a note's answer: no cell will ever take it
  // With the command for CELL0099 this makes 128, the stack's capacity.
  for (int i = 1; i < 128; ++i) link.AddComStack("CELL0001", "CMD=N" + std::to_string(i));
  ASSERT_EQ(link.StackUsed(), 128);
  link.AddComStack("@HOST", "CMD=SYSTEM_HALT");
  EXPECT_EQ(link.StackUsed(), 128);
  EXPECT_TRUE(console.Has("dropped a command for CELL0099"));
  EXPECT_EQ(link.FindCommand("CELL0099"), "");
  EXPECT_EQ(link.FindCommand("@HOST"), "CMD=SYSTEM_HALT");
  EXPECT_FALSE(ctx.call.EndRequested());
}

TEST_F(PSyncTest, FullStackWithNothingToEvictDumpsMaskedAndEndsTheCall) {
  ctx.CellDrv.AddCell(std::make_unique<Probe>(ctx.CellDrv, "CELL0001"));
  link.AddComStack("@HOST", "CMD=AUTO_LOGON NAME=(Ann) PASS=(open sesame)");
  // Starting at 2 makes each command's number equal its line in the dump. Nothing here can be
  // evicted: CELL0001 has a cell, and @HOST counts as deliverable without one.
  for (int i = 2; i <= 128; ++i) link.AddComStack("CELL0001", "CMD=N" + std::to_string(i));
  link.AddComStack("CELL0001", "CMD=LOST");
  EXPECT_EQ(link.StackUsed(), 128);
  EXPECT_TRUE(console.Has("Stack Full"));
  EXPECT_TRUE(console.Has("COMDUMP"));
  EXPECT_TRUE(ctx.call.EndRequested());
  const std::string dump = home.Read("STK_DUMP.LOG");
  EXPECT_EQ(dump.substr(0, dump.find("\r\n")),
            "1  @HOST    CMD=AUTO_LOGON NAME=(Ann) PASS=(*****)");
  // The leading line break pins the match to the start of a line, and shows that the dump reaches
  // the last entry.
  EXPECT_NE(dump.find("\r\n128  CELL0001    CMD=N128\r\n"), std::string::npos);
  EXPECT_EQ(dump.find("open sesame"), std::string::npos);
  // The dump is echoed to the console too, so the password must be masked there as well.
  for (const auto& l : console.lines) EXPECT_EQ(l.find("open sesame"), std::string::npos);
}

}  // namespace
}  // namespace tess
