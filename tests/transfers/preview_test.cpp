// The preview SEND_PREVIEW: a late data file, numbered blocks and the closing LASTBLOCK,
// pacing on the link's outgoing list, and CLOSED.
#include "transfers/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using test::Cmd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds one preview cell on a fake link. A test hands it SETRES with the name of a RAM file, the
// cell opens its window once that file exists, and START from the client sets the blocks going.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ctx.CellDrv.AddCell(std::make_unique<PreviewCell>(env.ctx.CellDrv, kPrev, "CELL0001"));
  }
  PreviewCell* Preview() { return dynamic_cast<PreviewCell*>(env.ctx.CellDrv.FindCell(kPrev)); }
  // The file is left open here on purpose of the tests that follow: the cell is expected to close
  // it, after which GetFileHandle gives null for its name.
  RamFileObj* MakeRaw(const std::string& name, const std::string& bytes) {
    RamFileObj* f = env.ctx.ram.RamOpenFile(name, 64, 1, 131072);
    f->RF_BlockWrite(bytes.data(), static_cast<int32_t>(bytes.size()));
    return f;
  }
  // Runs the cell until it is gone (bounded), collecting what it queued.
  std::vector<test::SentPacket> RunToEnd() {
    // Drains before the first run, so anything queued while START was being delivered is collected
    // too.
    std::vector<test::SentPacket> all = env.link.Drain();
    for (int i = 0; i < 1000 && Preview(); ++i) {
      env.ctx.CellDrv.RunNet();
      auto s = env.link.Drain();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }

  std::string kPrev = "CELL0400";  // a disposed handle stays dead on the link
  test::LinkedContext env;
};

TEST_F(PreviewTest, ALateFileStartsOnTheFirstRunAfterItExists) {
  // The named file doesn't exist yet. The cell has to keep the request and stay silent over the
  // three runs, then open its window on the first run that finds the file.
  env.ctx.CellDrv.AddMsg(kPrev, "CMD=SETRES DATA=PREVIEW.17 TITLE=(A picture)");
  for (int i = 0; i < 3; ++i) env.ctx.CellDrv.RunNet();
  EXPECT_THAT(env.link.Drain(), IsEmpty());
  MakeRaw("PREVIEW.17", std::string(3000, 'v'));
  env.ctx.CellDrv.RunNet();
  EXPECT_THAT(env.link.Drain(),
              ElementsAre(Cmd("*", "CMD=PREV_RECEIVE DEST=CELL0400"),
                          Cmd(kPrev, "CMD=SETTITLE DATA=3000 TITLE=(A picture)")));
}

TEST_F(PreviewTest, BlocksAreNumberedAndTheLastBlockCarriesTheCount) {
  struct Case {
    std::size_t size;
    int blocks;
  };
  // The counts fit blocks of 1024 bytes: 2500 is 1024 + 1024 + 452. Unlike the file senders, an
  // even size adds no empty data block: 2048 gives two blocks, and an empty file goes straight to
  // LASTBLOCK.
  for (const Case c : {Case{2500, 3}, Case{2048, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.size);
    env.ctx.CellDrv.DisposeCell(kPrev);
    // Gives CELL0513, CELL0512 and CELL0510, a fresh handle for each case, because a disposed one
    // can't be used again on the link.
    kPrev = "CELL05" + std::to_string(10 + c.blocks);
    env.ctx.CellDrv.AddCell(std::make_unique<PreviewCell>(env.ctx.CellDrv, kPrev, "CELL0001"));
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string name = "PREVIEW." + std::to_string(c.size);
    MakeRaw(name, bytes);
    env.ctx.CellDrv.AddMsg(kPrev, "CMD=SETRES DATA=" + name + " TITLE=(T)");
    env.ctx.CellDrv.RunNet();
    // Drops the opening command and title, so that the lines counted below are the block commands
    // alone.
    env.link.Drain();
    env.link.InjectCommand(kPrev, "CMD=START");
    env.link.Deliver();
    const auto sent = RunToEnd();

    std::vector<std::string> lines;
    std::map<std::string, std::string> data;
    for (const auto& s : sent) {
      if (s.kind == P_ComPkt) {
        EXPECT_EQ(s.dest, kPrev);
        lines.push_back(s.bytes);
      } else {
        // Data packets are filed under their destination, the name by which the NEWDATA command
        // refers to them.
        data[s.dest] = s.bytes;
      }
    }
    // One line per block plus the closing LASTBLOCK. It is an ASSERT because the loop below
    // indexes lines by block number.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.blocks) + 1);
    std::string joined;
    for (int n = 0; n < c.blocks; ++n) {
      const std::string& l = lines[static_cast<std::size_t>(n)];
      const std::string d = ExtractToken(l, "DATA=", 0);
      // Checked before data[d] is used, since that lookup would quietly add an empty entry for a
      // missing packet.
      ASSERT_TRUE(data.count(d)) << l;
      EXPECT_EQ(l, "CMD=NEWDATA DATA=" + d + " SEQ=" + std::to_string(n) + " PEND=" + d + ".RES," +
                       std::to_string(data[d].size()));
      joined += data[d];
    }
    // Numbering starts at 0, so the count is one past the last block's number: 2500 bytes go as
    // SEQ 0, 1 and 2, then LASTBLOCK SEQ=3.
    EXPECT_EQ(lines.back(), "CMD=LASTBLOCK SEQ=" + std::to_string(c.blocks));
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(env.ctx.ram.GetFileHandle(name), nullptr) << "the preview file is closed";
  }
}

TEST_F(PreviewTest, PausesWhileMoreThanFourEntriesWait) {
  MakeRaw("PREVIEW.1", std::string(10000, 'p'));
  env.ctx.CellDrv.AddMsg(kPrev, "CMD=SETRES DATA=PREVIEW.1 TITLE=(T)");
  env.ctx.CellDrv.RunNet();
  env.link.Drain();
  env.link.InjectCommand(kPrev, "CMD=START");
  env.link.Deliver();
  // Each block is two entries (its command and its data): two blocks fill the list to four,
  // a third is still allowed at four, then nothing more goes while five wait.
  for (int i = 0; i < 10; ++i) env.ctx.CellDrv.RunNet();
  EXPECT_EQ(env.link.StackPtr(), 6);
  EXPECT_EQ(Preview()->CellSeq(), 3);
  env.link.Drain();
  // With the list empty again, a single run queues exactly one more block.
  env.ctx.CellDrv.RunNet();
  EXPECT_EQ(Preview()->CellSeq(), 4);
}

TEST_F(PreviewTest, ClosedDisposesOfTheCellAndFreesTheFile) {
  MakeRaw("PREVIEW.2", std::string(5000, 'c'));
  env.ctx.CellDrv.AddMsg(kPrev, "CMD=SETRES DATA=PREVIEW.2 TITLE=(T)");
  env.ctx.CellDrv.RunNet();
  env.link.Drain();
  // CLOSED comes before any START, so the file must be freed even though none of it was sent.
  env.link.InjectCommand(kPrev, "CMD=CLOSED");
  env.link.Deliver();
  env.ctx.CellDrv.ProcessMsgs();
  EXPECT_EQ(Preview(), nullptr);
  EXPECT_EQ(env.ctx.ram.GetFileHandle("PREVIEW.2"), nullptr);
  EXPECT_THAT(env.link.DrainCommands(), ElementsAre(Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0400")));
}

}  // namespace
}  // namespace tess
