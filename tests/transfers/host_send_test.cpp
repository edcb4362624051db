// The file senders HOST_SEND and RECV_RES: blocks, read-ahead, pacing, the network spool, and
// how a transfer ends.
#include "transfers/host_send.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "tests/support/fake_link.h"
#include "tests/support/fake_services.h"
#include "tests/support/fakes.h"
#include "transfers/transfer_desc.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using test::Cmd;
using test::SentPacket;
using ::testing::ElementsAre;

// The parent: keeps what it is told.
class Parent final : public CellProto {
 public:
  Parent(CellNetProt& net, std::vector<std::string>* got)
      : CellProto(net, "CELL0001", "0"), got_(got) {}
  void CommandProc() override {
    got_->push_back(In_Msg);
    SetMsg("");
  }

 private:
  // Not owned: it points at the fixture's parent_got, so what the parent was told can still be
  // read after the cells have run.
  std::vector<std::string>* got_;
};

// Holds one sender at a time under kSender, with a fake link in place of the line. Start takes it
// as far as its opening output, RunToEnd drives it from there, and the Parent cell collects how
// the transfer ended.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle CELL0001 that Parent takes is the one given to the senders as their parent, so
    // SEND_DONE and SEND_CANCEL land in parent_got.
    env.ctx.CellDrv.AddCell(std::make_unique<Parent>(env.ctx.CellDrv, &parent_got));
  }

  // Makes the sender, writes the source and feeds it its descriptor; returns the opening output.
  std::vector<SentPacket> Start(const std::string& name, const std::string& content,
                                bool resource = false, CallServices* services = nullptr) {
    // A test that passes no services gets the member none, which is declared before env and so
    // outlives the cells that refer to it.
    CallServices& hooks = services ? *services : none;
    dir.Write("files/" + name, content);
    // The directory goes in without a trailing slash, yet the descriptor checked in
    // OpensTheWindowWithItsDescriptor reads "files/": the slash is added on the way. The size
    // travels as decimal text.
    WriteTransferDesc(
        env.ctx.ram, "PKTDESC",
        {name, dir.str() + "files", "File Name :", name, std::to_string(content.size())});
    std::unique_ptr<CellProto> cell;
    if (resource) {
      cell = std::make_unique<CellResObj>(env.ctx.CellDrv, kSender, "CELL0001", hooks);
    } else {
      cell = std::make_unique<HostSendCell>(env.ctx.CellDrv, kSender, "CELL0001", hooks);
    }
    env.ctx.CellDrv.AddCell(std::move(cell));
    env.ctx.CellDrv.AddMsg(kSender, "CMD=SETRES DATA=PKTDESC");
    env.ctx.CellDrv.ProcessMsgs();
    return env.link.Drain();
  }
  // Works for both kinds of sender, since a CellResObj is also a HostSendCell. It gives null once
  // the cell is disposed of, which the tests use as the sign that the transfer is over.
  HostSendCell* Sender() { return dynamic_cast<HostSendCell*>(env.ctx.CellDrv.FindCell(kSender)); }
  // Runs the sender, draining the link after each run, until it has nothing more to send.
  std::vector<SentPacket> RunToEnd() {
    std::vector<SentPacket> all;
    // The sender is looked up again on each turn because a run may dispose of it. The link has to
    // be drained between runs, as a sender holds back while more than one entry waits there; the
    // bound stops a sender that doesn't finish.
    for (int i = 0; i < 100000 && Sender() && !Sender()->Complete(); ++i) {
      Sender()->Run();
      auto sent = env.link.Drain();
      all.insert(all.end(), sent.begin(), sent.end());
    }
    return all;
  }

  std::string kSender = "CELL0200";  // a disposed handle stays dead on the link: tests move on
  test::FakeServices none;           // a modem node's sender: declared before the cells' context
  test::TempDir dir;
  test::LinkedContext env;
  std::vector<std::string> parent_got;
};

TEST_F(SenderTest, OpensTheWindowWithItsDescriptor) {
  const auto opening = Start("A.TXT", "hello", true);
  ASSERT_EQ(opening.size(), 2u);
  // The packet name is chosen by the sender, so it is read from the command and then required to
  // match everywhere else: in DATA, in PEND with .RES added, and as the destination of the data
  // packet.
  const std::string p = ExtractToken(opening[0].bytes, "DATA=", 0);
  const std::string desc =
      "SOURCENAME=A.TXT\r\nSOURCEDIR=" + dir.str() +
      "files/\r\nFILEPROMPT=File Name :\r\nFILETEXT=A.TXT\r\nFILESIZE=5\r\n\r\n";
  EXPECT_EQ(opening[0], Cmd("*", "CMD=RECV_RES DEST=CELL0200 DATA=" + p + " PEND=" + p + ".RES," +
                                     std::to_string(desc.size())));
  EXPECT_EQ(opening[1], (SentPacket{P_ResPkt, p, desc}));
  EXPECT_EQ(Sender()->GetUrgency(), Urg_Green);
}

TEST_F(SenderTest, CutsFilesIntoBlocks) {
  struct Case {
    std::size_t size;
    int32_t block;
    int new_blocks;
    std::size_t last;
  };
  // Full blocks go as NEWBLOCK and the remainder as LASTBLOCK: 5000 = 4 * 1024 + 904. A file that
  // divides evenly still needs its closing block, so 2048 gives two full blocks and an empty
  // LASTBLOCK, and an empty file gives the empty LASTBLOCK alone.
  const Case cases[] = {
      {5000, 1024, 4, 904},  {2048, 1024, 2, 0},
      {0, 1024, 0, 0},       {50000, 1024, 48, 848},  // past the first read-ahead of 45056 bytes
      {102400, 2048, 50, 0},
  };
  // The fixed seed makes the content the same on each run of the test, while the bytes still take
  // arbitrary values, zeros and line ends included.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.block));
    env.ctx.CellDrv.DisposeCell(kSender);
    // Set before the sender starts, so that the whole file is cut at one block size.
    env.link.SetFileBlock(c.block);
    std::string content(c.size, '\0');
    for (char& ch : content) ch = static_cast<char>(rng());
    // The opening command and descriptor are dropped here; sent then holds nothing but blocks,
    // which the loop below relies on.
    Start("F.BIN", content);
    const auto sent = RunToEnd();

    int news = 0, lasts = 0;
    // No case ends with a block of 9999 bytes, so a LASTBLOCK that didn't come can't pass for a
    // correct size.
    std::size_t last_size = 9999;
    std::set<std::string> names;
    std::string joined;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].kind != P_ComPkt) continue;
      const std::string& line = sent[i].bytes;
      ASSERT_EQ(sent[i].dest, kSender) << "block commands go to the window";
      const std::string name = ExtractToken(line, "DATA=", 0);
      const std::size_t n = static_cast<std::size_t>(AToL(ExtractToken(line, "PENDDATA=", 0)));
      EXPECT_THAT(name, ::testing::MatchesRegex("FIL[0-9A-F]{4}"));
      EXPECT_TRUE(names.insert(name).second) << "block names are unique";
      // The size alone decides the command: a block of exactly c.block bytes is a NEWBLOCK,
      // anything shorter is the LASTBLOCK, down to PENDDATA=0.
      EXPECT_EQ(line, (n == static_cast<std::size_t>(c.block) ? "CMD=NEWBLOCK DATA="
                                                              : "CMD=LASTBLOCK DATA=") +
                          name + " PENDDATA=" + std::to_string(n));
      if (n > 0) {  // an empty block has no data to queue
        ASSERT_LT(i + 1, sent.size());
        EXPECT_EQ(sent[i + 1].kind, P_ResPkt);
        EXPECT_EQ(sent[i + 1].dest, name) << "the block rides under its own name";
        EXPECT_EQ(sent[i + 1].bytes.size(), n);
        joined += sent[i + 1].bytes;
      }
      if (line.rfind("CMD=NEWBLOCK", 0) == 0) {
        ++news;
      } else {
        ++lasts;
        last_size = n;
      }
    }
    EXPECT_EQ(news, c.new_blocks);
    EXPECT_EQ(lasts, 1);
    EXPECT_EQ(last_size, c.last);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print up to 100 KB of binary data.
    EXPECT_TRUE(joined == content) << "reassembled byte for byte";
  }
}

TEST_F(SenderTest, WaitsWhileTheLinkHoldsMoreThanOneEntry) {
  for (bool resource : {false, true}) {
    SCOPED_TRACE(resource ? "RECV_RES" : "HOST_SEND");
    env.ctx.CellDrv.DisposeCell(kSender);
    env.ctx.CellDrv.ProcessMsgs();
    Start("P.BIN", std::string(10000, 'p'), resource);
    // Two entries waiting on the link: nothing more is queued, however often the cell runs.
    env.link.SendCMD("*", "CMD=ONE");
    env.link.SendCMD("*", "CMD=TWO");
    for (int i = 0; i < 5; ++i) Sender()->Run();
    EXPECT_EQ(env.link.StackPtr(), 2);
    env.link.Drain();
    env.link.SendCMD("*", "CMD=ONE");  // one is allowed
    Sender()->Run();
    // The one entry already waiting, plus the block's command and its data, makes three.
    EXPECT_EQ(env.link.StackPtr(), 3);
    env.link.Drain();
  }
}

TEST_F(SenderTest, NetworkNodeSendsOneNetFileThroughTheSpool) {
  test::FakeServices hooks;
  hooks.net_mode = true;
  const std::string spool = dir.str() + "spool/";
  fs::create_directories(spool);
  hooks.spool_dir = spool;
  Start("IMAGE.BMP", std::string(30000, 'i'), true, &hooks);
  std::vector<SentPacket> sent;
  // Several runs rather than one, to show that the NETFILE command isn't repeated and that no
  // blocks follow it.
  for (int i = 0; i < 5; ++i) {
    Sender()->Run();
    auto s = env.link.Drain();
    sent.insert(sent.end(), s.begin(), s.end());
  }
  EXPECT_THAT(sent, ElementsAre(Cmd(kSender, "CMD=NETFILE DATA=IMAGE.BMP EXTRA=30000")));
  // The content itself doesn't pass over the link on a network node: the command gives name and
  // size, and the bytes are found in the spool directory.
  EXPECT_EQ(dir.Read("spool/IMAGE.BMP"), std::string(30000, 'i'));
}

TEST_F(SenderTest, SpoolProtocolNamesAreRefusedOnANetworkNode) {
  test::FakeServices hooks;
  hooks.net_mode = true;
  const std::string spool = dir.str() + "spool/";
  hooks.spool_dir = spool;
  // The refusal happens while SETRES is processed, so Start already returns all of it: the note to
  // the caller, then the disposal of the window. No run of the cell is needed.
  const auto out = Start("C_CLOSE", "x", true, &hooks);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0].bytes, ::testing::StartsWith("CMD=DISPLAY_OKNOTE"));
  EXPECT_EQ(out[1], Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0200"));
  EXPECT_EQ(Sender(), nullptr);
  EXPECT_THAT(parent_got, ElementsAre("CMD=SEND_CANCEL DATA=CELL0200"));
  EXPECT_FALSE(fs::exists(spool + "C_CLOSE"));
}

TEST_F(SenderTest, MissingSourceCancels) {
  // Start can't be used here because it writes the source file; this descriptor names a file that
  // doesn't exist.
  WriteTransferDesc(env.ctx.ram, "PKTDESC",
                    {"GONE.BIN", dir.str(), "File Name :", "GONE.BIN", "5"});
  env.ctx.CellDrv.AddCell(
      std::make_unique<HostSendCell>(env.ctx.CellDrv, kSender, "CELL0001", none));
  env.ctx.CellDrv.AddMsg(kSender, "CMD=SETRES DATA=PKTDESC");
  env.ctx.CellDrv.ProcessMsgs();
  const auto out = env.link.DrainCommands();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0200"));
  EXPECT_EQ(Sender(), nullptr);
  EXPECT_THAT(parent_got, ElementsAre("CMD=SEND_CANCEL DATA=CELL0200"));
}

TEST_F(SenderTest, CompleteAndClosedEndTheTransfer) {
  Start("A.TXT", "abc");
  // Both endings arrive before the sender has run, so it must accept them at any point. COMPLETE
  // is reported to the parent as SEND_DONE, CLOSED as SEND_CANCEL.
  env.link.InjectCommand(kSender, "CMD=COMPLETE");
  env.link.DeliverAll();
  EXPECT_EQ(Sender(), nullptr);
  EXPECT_THAT(parent_got, ElementsAre("CMD=SEND_DONE DATA=CELL0200"));

  // Emptied so that the ElementsAre below sees the second transfer's report alone.
  parent_got.clear();
  env.link.Drain();
  kSender = "CELL0201";
  Start("B.TXT", "abc", true);
  env.link.InjectCommand(kSender, "CMD=CLOSED");
  env.link.DeliverAll();
  EXPECT_EQ(Sender(), nullptr);
  EXPECT_THAT(parent_got, ElementsAre("CMD=SEND_CANCEL DATA=CELL0201"));
  EXPECT_THAT(env.link.DrainCommands(),
              ::testing::Contains(Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0201")));
}

}  // namespace
}  // namespace tess
