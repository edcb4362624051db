// A first call with an empty cache: a resource set of a few hundred kilobytes goes to the
// client over a 28800 bps in-memory line through the real serial link, paced so that the link's
// outgoing list never fills, and arrives byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "cellrt/call_services.h"
#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "tests/support/fakes.h"
#include "tests/support/serial_peer.h"
#include "transfers/host_send.h"
#include "transfers/transfer_desc.h"

namespace tess {
namespace {

class Parent final : public CellProto {
 public:
  Parent(CellNetProt& net, std::vector<std::string>* got)
      : CellProto(net, "CELL0001", "0"), got_(got) {}
  void CommandProc() override {
    got_->push_back(In_Msg);
    SetMsg("");
  }

 private:
  std::vector<std::string>* got_;
};

TEST(ResourceOverTheLine, WholeSetAt28800WithoutOverrunningTheLink) {
  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir dir;
  CallServices none;  // a modem node that tells the sender nothing
  CellContext ctx{clock, console};
  platform::MemoryLine line(clock, 28800);
  line.peer().open(1, 28800);
  auto link = std::make_unique<NewTrans>(ctx, line.host(), 1, 28800);
  line.setCarrier(true);
  ctx.link = link.get();
  link->SetFileBlock(2048);  // what the answer sets at this speed
  test::SerialPeer peer(line.peer(), clock);

  std::string packet(300 * 1024, '\0');
  std::mt19937 rng(28800);
  for (char& c : packet) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'R');
  dir.Write("TEMP1/RESOURCE.TMP", packet);
  WriteTransferDesc(ctx.ram, "PKT0100",
                    {"RESOURCE.TMP", dir.str() + "TEMP1/", std::string(kPromptReceiving),
                     "Resources", "*" + std::to_string(packet.size())});
  std::vector<std::string> parent_got;
  ctx.CellDrv.AddCell(std::make_unique<Parent>(ctx.CellDrv, &parent_got));
  ctx.CellDrv.AddCell(std::make_unique<CellResObj>(ctx.CellDrv, "CELL0002", "CELL0001", none));
  ctx.CellDrv.AddMsg("CELL0002", "CMD=SETRES DATA=PKT0100");

  int most_queued = 0;
  const auto sender = [&] { return dynamic_cast<HostSendCell*>(ctx.CellDrv.FindCell("CELL0002")); };
  // About 100 s of line time for 300 KB at 28800 bps; allow three times that.
  for (int step = 0;
       step < 6000 && !(sender() && sender()->Complete() && peer.Idle() && link->StackPtr() == 0);
       ++step) {
    clock.AdvanceMs(55);
    link->Run();
    ctx.CellDrv.RunNet();
    link->Run();
    peer.Poll();
    most_queued = std::max(most_queued, link->StackPtr());
  }
  ASSERT_NE(sender(), nullptr);
  ASSERT_TRUE(sender()->Complete());
  EXPECT_LE(most_queued, 3) << "the sender waits for the list to drain";
  EXPECT_FALSE(ctx.call.EndRequested()) << ctx.call.Reason();

  std::string joined;
  for (const std::string& c : peer.Commands()) {
    const std::string cmd = ExtractToken(c, "CMD=", 0);
    if (cmd != "NEWBLOCK" && cmd != "LASTBLOCK") continue;
    const auto it = peer.Files().find(ExtractToken(c, "DATA=", 0) + ".RES");
    if (it != peer.Files().end()) joined += it->second;
  }
  EXPECT_TRUE(joined == packet) << "got " << joined.size() << " of " << packet.size();

  // The client's COMPLETE ends it.
  peer.SendCommand("CELL0002", "CMD=COMPLETE");
  for (int step = 0; step < 200 && parent_got.empty(); ++step) {
    clock.AdvanceMs(55);
    peer.Poll();
    link->Run();
    const std::string got = link->FindCommand("CELL0002");
    if (!got.empty()) ctx.CellDrv.AddMsg("CELL0002", got);
    ctx.CellDrv.RunNet();
  }
  EXPECT_EQ(parent_got, std::vector<std::string>{"CMD=SEND_DONE DATA=CELL0002"});
  ctx.CellDrv.NetRefresh();
  ctx.link = nullptr;
}

}  // namespace
}  // namespace tess
