// The receiver HOST_RECEIVE: blocks through the real hold rules, the write-behind, the upload
// name rules, the network spool path, and every way an upload fails or is cancelled.
#include "transfers/host_recv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "tests/support/fake_link.h"
#include "tests/support/fake_services.h"
#include "tests/support/fakes.h"
#include "transfers/transfer_desc.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Stands for the cell that started the transfer. It stores each message in the fixture's list,
// where the tests read whether the receiver reported RECV_DONE or RECV_CANCEL.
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

std::string Random(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
  // low eight bits of one draw, so zeros and control characters occur too.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The files of a directory, by name.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  // A missing directory counts as empty. Only the names directly inside are listed, sorted because
  // iteration has no fixed order.
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ctx.CellDrv.AddCell(std::make_unique<Parent>(env.ctx.CellDrv, &parent_got));
    up = dir.str() + "UP/";
    spool = dir.str() + "spool/";
    fs::create_directories(up);
    fs::create_directories(spool);
  }

  // Makes the receiver for an announced name and feeds it its descriptor; returns what it sent.
  std::vector<test::SentPacket> Start(const std::string& name, bool net = false) {
    // Handles count up from CELL0300. Done() and Cancel() use the handle of the latest Start, so
    // they must be called after it.
    char handle[16];
    std::snprintf(handle, sizeof handle, "CELL%04X", 0x300 + starts_++);
    kRecv = handle;  // a disposed handle stays dead on the link: each transfer has its own
    while (RamFileObj* old = env.ctx.ram.GetFileHandle("PKTDESC")) env.ctx.ram.RamCloseFile(old);
    // The descriptor must be in RAM before the SETRES that names it is processed. One left over
    // from an earlier start has just been closed, so the new cell can't read the old name.
    WriteTransferDesc(env.ctx.ram, "PKTDESC", {name, "C:\\DOCS\\", "File Name :", name, "10"});
    services.net_mode = net;
    services.spool_dir = spool;
    env.ctx.CellDrv.AddCell(
        std::make_unique<HostRecvCell>(env.ctx.CellDrv, kRecv, "CELL0001", services));
    env.ctx.CellDrv.AddMsg(kRecv, "CMD=SETRES DATA=PKTDESC EXTRA=" + up);
    env.ctx.CellDrv.ProcessMsgs();
    // Returns what the start sent and empties the link at the same time, so later drains show only
    // what came afterwards.
    return env.link.Drain();
  }
  HostRecvCell* Receiver() { return dynamic_cast<HostRecvCell*>(env.ctx.CellDrv.FindCell(kRecv)); }
  // The client's block: its data as p.RES, then the command that names it, through the link.
  void Block(const std::string& bytes, bool last) {
    // Each block gets a new name, starting with PKT7000. PENDDATA gives the size of the data that
    // belongs to the command.
    const std::string p = "PKT" + std::to_string(7000 + next_block_++);
    ASSERT_TRUE(env.link.InjectFile(p + ".RES", bytes));
    env.link.InjectCommand(kRecv, std::string(last ? "CMD=LASTBLOCK" : "CMD=NEWBLOCK") +
                                      " DATA=" + p + " PENDDATA=" + std::to_string(bytes.size()));
    env.link.DeliverAll();
  }
  void SendAll(const std::string& content, std::size_t piece) {
    std::size_t at = 0;
    for (;;) {
      // Only a piece shorter than `piece` is sent as LASTBLOCK. For 5000 bytes in pieces of 1024
      // that makes four full blocks and a last one of 904; for exactly 1024 it makes one full
      // block and an empty last one.
      const std::size_t n = std::min(piece, content.size() - at);
      Block(content.substr(at, n), n < piece);
      at += n;
      if (n < piece) break;
    }
  }
  std::uintmax_t SizeOnDisk(const std::string& path) {
    std::error_code ec;
    // A missing file and an empty one both give 0, so tests that care about the difference use
    // fs::exists.
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
  }

  std::string Done() const { return "CMD=RECV_DONE DATA=" + kRecv; }
  std::string Cancel() const { return "CMD=RECV_CANCEL DATA=" + kRecv; }

  std::string kRecv;
  int starts_ = 0;
  test::FakeServices services;  // declared before the cells' context, which outlives them
  test::TempDir dir;
  test::LinkedContext env;
  std::vector<std::string> parent_got;
  std::string up, spool;
  int next_block_ = 0;
};

TEST_F(ReceiverTest, OpensTheWindowAndCreatesTheTarget) {
  const auto out = Start("C:\\DOCS\\Report.txt");
  ASSERT_EQ(out.size(), 2u);
  // The name of the data packet is chosen at run time, so it is read from the command and then
  // checked in PEND and in the second packet.
  const std::string p = ExtractToken(out[0].bytes, "DATA=", 0);
  EXPECT_EQ(out[0], test::Cmd("*", "CMD=HOST_RECEIVE DEST=CELL0300 DATA=" + p + " PEND=" + p +
                                       ".RES," + std::to_string(out[1].bytes.size())));
  EXPECT_EQ(out[1].dest, p);
  EXPECT_THAT(out[1].bytes, StartsWith("SOURCENAME=C:\\DOCS\\Report.txt\r\n"));
  // The stored name loses its directory and is in capitals, while SOURCENAME keeps the client's
  // spelling.
  EXPECT_EQ(Receiver()->TargetPath(), up + "REPORT.TXT");
  EXPECT_TRUE(fs::exists(up + "REPORT.TXT"));  // created at once, exclusively
}

TEST_F(ReceiverTest, WritesBehindAndReassemblesByteForByte) {
  env.link.SetFileBlock(2048);
  Start("BIG.BIN");
  const std::string content = Random(100 * 1024, 1);
  // 23 blocks (47104 bytes) stay in memory; the 24th passes 47999 and goes to disk.
  for (int i = 0; i < 23; ++i) Block(content.substr(std::size_t(i) * 2048, 2048), false);
  // The target has existed since the start, but it is still empty.
  EXPECT_EQ(SizeOnDisk(up + "BIG.BIN"), 0u);
  Block(content.substr(23 * 2048, 2048), false);
  // The flush writes everything held so far, 24 blocks or 49152 bytes, and not just the block that
  // passed the limit.
  EXPECT_EQ(SizeOnDisk(up + "BIG.BIN"), 24u * 2048u);
  for (std::size_t at = 24 * 2048; at < content.size(); at += 2048) {
    Block(content.substr(at, 2048), false);
  }
  // All 50 blocks have arrived, yet the parent hears nothing until a LASTBLOCK comes.
  EXPECT_THAT(parent_got, IsEmpty());
  Block("", true);  // 100 KB is a multiple of the block: an empty LASTBLOCK ends it
  EXPECT_THAT(parent_got, ElementsAre(Done()));
  EXPECT_EQ(Receiver(), nullptr);
  EXPECT_EQ(dir.Read("UP/BIG.BIN"), content);
  EXPECT_EQ(env.ctx.ram.OpenCount(), 0u) << "every block file was discarded";
}

TEST_F(ReceiverTest, SizesAroundTheBlock) {
  // Covers the three endings: no data at all, an exact multiple of the block, and a short last
  // block.
  for (std::size_t size : {std::size_t{0}, std::size_t{1024}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    parent_got.clear();
    const std::string name = "S" + std::to_string(size) + ".BIN";
    Start(name);
    const std::string content = Random(size, static_cast<unsigned>(size));
    SendAll(content, 1024);
    EXPECT_THAT(parent_got, ElementsAre(Done()));
    EXPECT_EQ(dir.Read("UP/" + name), content);
  }
}

TEST_F(ReceiverTest, AMissingBlockFileIsReportedAndSkipped) {
  Start("GAP.TXT");
  Block("abc", false);
  // Straight to the cell: the link's hold rules would keep it back until its data came.
  env.ctx.CellDrv.AddMsg(kRecv, "CMD=NEWBLOCK DATA=PKT9999 PENDDATA=3");
  env.ctx.CellDrv.ProcessMsgs();
  // The console shows both the whole command and the name of the block that could not be found.
  EXPECT_THAT(
      env.console.lines,
      ::testing::IsSupersetOf({std::string("Comline=\"CMD=NEWBLOCK DATA=PKT9999 PENDDATA=3\""),
                               std::string("WARNING \"PKT9999\"")}));
  // The transfer goes on after the gap and ends as done, with the file holding just the blocks
  // that arrived.
  Block("def", true);
  EXPECT_THAT(parent_got, ElementsAre(Done()));
  EXPECT_EQ(dir.Read("UP/GAP.TXT"), "abcdef");
}

TEST_F(ReceiverTest, UploadNamesAreReducedOrRefused) {
  dir.Write("UP/OLD.BIN", "keep me");
  // Taken one level above the upload directory, where a name such as "..\\..\\x" could leave a
  // file if its path were followed.
  const std::vector<std::string> before = Listing(dir.str());
  struct Case {
    std::string announced;
    bool net;
    std::string stored;  // "" when refused
  };
  const Case cases[] = {
      {"C:\\DOCS\\REPORT.TXT", false, "REPORT.TXT"},
      {"..\\..\\x", false, "X"},
      {"a/../b", false, "B"},
      {"C:x", false, "X"},
      {"  spaced name.txt ", false, "SPACED NAME.TXT"},
      {"..", false, ""},
      {"", false, ""},
      {"C:\\DOCS\\", false, ""},
      {"*", false, ""},
      {"A?.TXT", false, ""},
      {"bad\x01name", false, ""},
      {"NEWFILES.IDX", false, ""},
      {"newfiles.hdr", false, ""},
      {"C:\\NEWFILES.PRV", false, ""},
      {"old.bin", false, ""},  // exists in another letter case
      {"C_CLOSE", true, ""},
      {"0000000A.HST", true, ""},
      {"C_CLOSE", false, "C_CLOSE"},  // only the spool protocol's names on a network node
      {std::string(201, 'n'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.announced + "\"" + (c.net ? " on a network node" : ""));
    parent_got.clear();
    // This name is refused because OLD.BIN is already on disk, which the receiver finds out only
    // when it starts; the name alone does not decide it.
    if (c.announced != "old.bin") {
      EXPECT_EQ(UploadName(c.announced, c.net), c.stored);
    }
    const auto out = Start(c.announced, c.net);
    if (c.stored.empty()) {
      ASSERT_FALSE(out.empty());
      // A refusal is told to both sides: the client gets a note, the parent a cancel, and the cell
      // is gone.
      EXPECT_THAT(out[0].bytes, StartsWith("CMD=DISPLAY_OKNOTE"));
      EXPECT_THAT(parent_got, ElementsAre(Cancel()));
      EXPECT_EQ(Receiver(), nullptr);
    } else {
      ASSERT_NE(Receiver(), nullptr);
      EXPECT_EQ(Receiver()->TargetPath(), up + c.stored);
      env.ctx.CellDrv.DisposeCell(kRecv);  // unfinished: its empty target goes with it
      EXPECT_FALSE(fs::exists(up + c.stored));
    }
  }
  EXPECT_EQ(Listing(dir.str()), before) << "nothing was written outside the upload directory";
  EXPECT_EQ(Listing(up), std::vector<std::string>{"OLD.BIN"});
  EXPECT_EQ(dir.Read("UP/OLD.BIN"), "keep me");
}

TEST_F(ReceiverTest, ClosedDeletesThePartialFile) {
  Start("HALF.BIN");
  // At 60000 bytes this passes the 47999 held in memory, so there is real data on disk to delete.
  Block(std::string(60000, 'h'), false);  // past the write-behind: on disk already
  ASSERT_GT(SizeOnDisk(up + "HALF.BIN"), 0u);
  // Clears the opening packets, so that the dispose command is the only one left to compare.
  env.link.Drain();
  env.link.InjectCommand(kRecv, "CMD=CLOSED");
  env.link.DeliverAll();
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  EXPECT_THAT(env.link.DrainCommands(),
              ElementsAre(test::Cmd("*", "CMD=APPS_DISPOSE DEST=" + kRecv)));
  EXPECT_EQ(Receiver(), nullptr);
  EXPECT_FALSE(fs::exists(up + "HALF.BIN"));
}

TEST_F(ReceiverTest, TheEndOfTheCallDeletesThePartialFile) {
  Start("CUT.BIN");
  Block("some", false);
  // Ends the cells as at the end of a call. The four bytes were still in memory, so what must
  // vanish is the empty target made at the start.
  env.ctx.CellDrv.NetRefresh();
  EXPECT_FALSE(fs::exists(up + "CUT.BIN"));
}

TEST_F(ReceiverTest, AnUncreatableTargetCancels) {
  // The receiver does not create missing directories; it cancels instead.
  up = dir.str() + "NOT/THERE/";
  const auto out = Start("A.TXT");
  EXPECT_THAT(out[0].bytes, StartsWith("CMD=DISPLAY_OKNOTE"));
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  if (::geteuid() == 0) return;  // permissions do not stop root
  parent_got.clear();
  // A directory that exists but can't be written to must end the same way as a missing one.
  up = dir.str() + "RO/";
  fs::create_directories(up);
  ::chmod(up.c_str(), 0555);
  Start("A.TXT");
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  ::chmod(up.c_str(), 0755);
}

TEST_F(ReceiverTest, AFailedWriteCancelsAndLeavesNothing) {
  Start("FULL.BIN");
  // A file-size limit makes the flush fail part way, as a full disk would.
  struct sigaction ignore {
  }, old{};
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write returns an error that the receiver can handle.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit was{};
  ::getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // Only the soft limit is lowered, so the old value can be put back without special rights.
  small.rlim_cur = 10000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // 30000 bytes stay below the write-behind limit, so the data goes to disk only because this is
  // the last block. The 10000-byte limit then stops it part way.
  Block(std::string(30000, 'f'), true);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  EXPECT_FALSE(fs::exists(up + "FULL.BIN"));
  const auto out = env.link.DrainCommands();
  ASSERT_FALSE(out.empty());
  EXPECT_THAT(out[0].bytes, StartsWith("CMD=DISPLAY_OKNOTE"));
}

TEST_F(ReceiverTest, NetworkNodeMovesTheSpoolFileIn) {
  Start("Photo.gif", true);
  EXPECT_FALSE(fs::exists(up + "PHOTO.GIF")) << "nothing is created before the file is there";
  const std::string content = Random(70000, 3);
  dir.Write("spool/Photo.gif", content);
  // Its name begins with the whole name of the wanted file, so a match by prefix would take it as
  // well.
  dir.Write("spool/Photo.gif.OTHER", "another file of the call");
  // On a network node the data does not come in blocks; this one command reports that the file
  // lies in the spool directory.
  env.link.InjectCommand(kRecv, "CMD=NETFILE DATA=Photo.gif EXTRA=70000");
  env.link.DeliverAll();
  EXPECT_THAT(parent_got, ElementsAre(Done()));
  EXPECT_EQ(dir.Read("UP/PHOTO.GIF"), content);
  // The received file has left the spool directory, and its neighbour is untouched.
  EXPECT_EQ(Listing(spool), std::vector<std::string>{"Photo.gif.OTHER"});
}

TEST_F(ReceiverTest, NetworkNodeRefusesASpoolLinkAndAMissingFile) {
  Start("LINKED.TXT", true);
  ::symlink("/etc/passwd", (spool + "LINKED.TXT").c_str());
  // The spool entry is a symbolic link to a file elsewhere. The receiver must refuse it, not
  // follow it and store the file it points to.
  env.link.InjectCommand(kRecv, "CMD=NETFILE DATA=LINKED.TXT EXTRA=1");
  env.link.DeliverAll();
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  EXPECT_FALSE(fs::exists(up + "LINKED.TXT"));

  parent_got.clear();
  Start("NONE.TXT", true);
  env.link.InjectCommand(kRecv, "CMD=NETFILE DATA=NONE.TXT EXTRA=1");
  env.link.DeliverAll();
  EXPECT_THAT(parent_got, ElementsAre(Cancel()));
  // The listing covers both halves of the test: neither the link nor the missing file left
  // anything in the upload directory.
  EXPECT_THAT(Listing(up), IsEmpty());
}

}  // namespace
}  // namespace tess
