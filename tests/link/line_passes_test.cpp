// The node's passes over a link and its cells (LinePasses): commands that pile up on a fast
// line are drained between heartbeats as in the heartbeat, and packets a link run took after
// the cells' last pass ask for a line pass at once.
#include "link/line_passes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cellrt/cell.h"
#include "cellrt/cellnet.h"
#include "cellrt/master_cell.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

// A fake link on a line with a descriptor, counting the packets "taken" by the test.
class LineLink final : public test::FakeLink {
 public:
  using FakeLink::FakeLink;
  LineWait Waits() override { return {7, -1}; }
  uint32_t Received() const override { return received; }
  uint32_t received = 0;
};

// A cell that takes every command it is handed, each taking `cost_ms` of the clock.
class Taker final : public CellProto {
 public:
  Taker(CellNetProt& net, int* taken, test::ManualClock& clock)
      : CellProto(net, "CELL0010", "0"), taken_(taken), clock_(clock) {
    SetUrgency(Urg_Green);
  }
  void Run() override {
    if (!HasMessage()) return;
    SetMsg("");
    ++*taken_;
    clock_.AdvanceMs(kCostMs);
  }
  static constexpr uint64_t kCostMs = 1;

 private:
  int* taken_;
  test::ManualClock& clock_;
};

struct Passes : ::testing::Test {
  Passes() {
    ctx.CellDrv.SetMaster(std::make_unique<MasterCell>(ctx.CellDrv));
    ctx.CellDrv.AddCell(std::make_unique<Taker>(ctx.CellDrv, &taken, clock));
  }
  ~Passes() override { ctx.CellDrv.NetRefresh(); }
  test::ManualClock clock;
  test::ConsoleCapture console;
  CellContext ctx{clock, console};
  LineLink link{ctx};
  int taken = 0;
  LinePasses passes{[this] { return &link; }, ctx.CellDrv, nullptr, nullptr};
};

TEST_F(Passes, APileOfCommandsIsDrainedBetweenHeartbeatsWithinTheirBound) {
  for (int i = 0; i < 60; ++i)
    link.InjectCommand("CELL0010", "CMD=NEWBLOCK N=" + std::to_string(i));
  ASSERT_EQ(link.StackUsed(), 60);
  // One command a delivery pass, more passes while commands pile up and while messages wait
  // for the cell, but not past the pass's bound (checked after each round of link, delivery,
  // extra deliveries, link): each command costs the cell 1 ms here.
  passes.Between(clock);
  EXPECT_GE(taken, LinePasses::kExtraPasses);
  EXPECT_LE(taken, static_cast<int>(LinePasses::kBetweenMs / Taker::kCostMs) +
                       LinePasses::kExtraPasses + 2);
  EXPECT_GT(link.StackUsed(), 0);
  // The next passes take the rest, and nothing is left waiting.
  for (int i = 0; i < 4 && link.StackUsed() > 0; ++i) passes.Between(clock);
  EXPECT_EQ(link.StackUsed(), 0);
  EXPECT_EQ(taken, 60);
}

TEST_F(Passes, PacketsTakenAfterTheLastCellPassAskForALinePassAtOnce) {
  passes.Beat();
  EXPECT_EQ(passes.Waits().within_ms, -1);
  link.received = 3;  // as if the heartbeat's last link run had taken acknowledgements
  EXPECT_EQ(passes.Waits().within_ms, 0);
  EXPECT_TRUE(passes.Undelivered());
  passes.Between(clock);
  EXPECT_FALSE(passes.Undelivered());
  EXPECT_EQ(passes.Waits().within_ms, -1);
  EXPECT_EQ(passes.Waits().fd, 7);
}

}  // namespace
}  // namespace tess
