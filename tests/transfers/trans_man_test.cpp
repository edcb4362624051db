// The transfer manager TRANSMAN with the real senders and receiver: one download and one
// upload at a time, the per-node temporary copy and its removal, the descriptor and the reports,
// and the registration of uploads in the NEWFILES area.
#include "transfers/trans_man.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>

#include "bases/base_services.h"
#include "bases/file_base.h"
#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/text.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"
#include "transfers/host_recv.h"
#include "transfers/host_send.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 43 characters, longer than the 32 that the upload's record keeps of the sender's name.
constexpr std::string_view kLongName = "Bartholomew Fitzgerald-Montgomery the Third";

// The node as the manager cell sees it: its number, directories, caller and file base, and the
// manager's log lines.
class Reports final : public BaseServices {
 public:
  // Other report codes are dropped, so the tests can compare lines exactly against the manager's
  // own messages.
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    if (code == 2) lines.emplace_back(text);
  }
  bool UserOn() const override { return true; }
  bool MayOpen(std::string_view, std::string_view) override { return true; }
  void Recycle() override {}
  bool UseMultiAdmin() override { return false; }
  std::string SysOpName() override { return "Sys Op"; }
  uint16_t NodeNum() const override { return node; }
  // A key other than these two gives an empty string.
  std::string Dir(std::string_view key) const override {
    if (key == "TEMPDIR") return temp;
    if (key == "NewFilesDIR") return up;
    return {};
  }
  std::string CallerName() const override { return std::string(kLongName); }
  // Ownership stays with this object; the pointer is null until Node's constructor has filled
  // file_base.
  GoFObj* FileBase() override { return file_base.get(); }

  uint16_t node = 0;
  std::string temp, up;
  std::unique_ptr<GoFObj> file_base;
  std::vector<std::string> lines;
};

class FixedRandom final : public RandomSource {
 public:
  // A fixed answer that stays in range: for n of 1 or more, n / 2 is below n.
  uint32_t Random(uint32_t n) override { return n / 2; }
};

// One node: a context with a fake link, the manager with real transfer cells, and the client's
// side of the link played in Pump: a download window is read block by block and answered with
// COMPLETE (or CLOSED) once its LASTBLOCK is in.
class Node {
 public:
  Node(uint16_t number, const std::string& temp, const std::string& up, const std::string& index)
      : index_(index) {
    env.ctx.node = &reports;
    // The manager starts its transfers by cell name through the factory, so registering the real
    // classes here puts the real sender and receiver under test.
    env.ctx.factory.Register("HOST_SEND",
                             [this](CellNetProt& net, std::string_view h, std::string_view p) {
                               return std::make_unique<HostSendCell>(net, h, p, none);
                             });
    env.ctx.factory.Register("HOST_RECEIVE",
                             [this](CellNetProt& net, std::string_view h, std::string_view p) {
                               return std::make_unique<HostRecvCell>(net, h, p, none);
                             });
    reports.node = number;
    reports.temp = temp;
    reports.up = up;
    // MakeBase uses index_, which the initializer list has set by now. Number, directories and
    // base are all in place before the manager cell is added with a reference to reports.
    reports.file_base = MakeBase();  // the node's one file base
    env.ctx.CellDrv.AddCell(
        std::make_unique<TransManCell>(env.ctx.CellDrv, kMan, "CELL0001", reports));
  }
  // Members are destroyed in reverse order, so reports and none would go before env and its cells.
  // Clearing the net by hand keeps the cells from outliving what they refer to.
  ~Node() {
    env.ctx.CellDrv.NetRefresh();  // the cells go while what they were given is still here
    env.ctx.node = nullptr;
  }

  // Makes a separate base object over the same RAM files and index directory. The tests use extra
  // ones to look at the area from outside the node's own base.
  std::unique_ptr<GoFObj> MakeBase() {
    BaseEnv e;
    e.files = &env.ctx.ram;
    e.console = &env.console;
    e.random = &random;
    e.index_dir = index_;
    return std::make_unique<GoFObj>(e, 1000);
  }
  TransManCell* Manager() { return dynamic_cast<TransManCell*>(env.ctx.CellDrv.FindCell(kMan)); }

  // Passes of the cell net and the master, with the client answering in between.
  void Pump(int passes = 40) {
    // In one pass the cells run, waiting client commands are delivered, and then the client reads
    // what was sent. An answer it gives is therefore delivered in the next pass at the earliest.
    for (int i = 0; i < passes; ++i) {
      env.ctx.CellDrv.RunNet();
      env.link.Deliver();
      Client(env.link.Drain());
    }
  }
  void Client(const std::vector<test::SentPacket>& sent) {
    for (const auto& s : sent) {
      all.push_back(s);
      // Anything that isn't a command is packet data, kept under the packet's name for Received
      // and for the descriptor checks.
      if (s.kind != P_ComPkt) {
        data[s.dest] = s.bytes;
        continue;
      }
      const std::string cmd = ExtractToken(s.bytes, "CMD=", 0);
      // Both lists grow together, so descs[i] names the descriptor packet of windows[i], in the
      // order the windows were opened.
      if (cmd == "HOST_SEND" || cmd == "HOST_RECEIVE") {
        windows.push_back(ExtractToken(s.bytes, "DEST=", 0));
        descs.push_back(ExtractToken(s.bytes, "DATA=", 0));
      } else if (cmd == "NEWBLOCK" || cmd == "LASTBLOCK") {
        blocks[s.dest].push_back(ExtractToken(s.bytes, "DATA=", 0));
        // With answer_last reset, the client takes the blocks but leaves the window open, and the
        // test decides when and how it ends.
        if (cmd == "LASTBLOCK" && answer_last) finished.push_back(s.dest);
      }
    }
    // The dereference is sound because finished is filled only while answer_last is set and is
    // emptied again before this method returns.
    for (const std::string& w : finished) env.link.InjectCommand(w, *answer_last);
    finished.clear();
  }
  // What a download window received, joined.
  std::string Received(const std::string& window) {
    std::string out;
    // Joins in the order the block commands came. An empty LASTBLOCK has no data packet, so its
    // lookup adds nothing.
    for (const auto& b : blocks[window]) out += data[b];
    return out;
  }
  // The client's blocks of an upload, through the link.
  void Upload(const std::string& window, const std::string& content, std::size_t piece = 1024) {
    // The loop ends after the first piece shorter than piece: 2503 bytes go as 1024, 1024 and 455.
    // Content that divides evenly, or is empty, closes with an empty LASTBLOCK. Going on only
    // after a full piece keeps at within the content, so the subtraction can't wrap.
    for (std::size_t at = 0;; at += piece) {
      const std::size_t n = std::min(piece, content.size() - at);
      const std::string p = "PKT" + std::to_string(8000 + next_++);
      // The data goes in ahead of the command that names it, so the receiver finds it when the
      // command is handled.
      env.link.InjectFile(p + ".RES", content.substr(at, n));
      env.link.InjectCommand(window, std::string(n < piece ? "CMD=LASTBLOCK" : "CMD=NEWBLOCK") +
                                         " DATA=" + p + " PENDDATA=" + std::to_string(n));
      // Gives the receiver time to take this block before the next one is put on the link.
      Pump(2);
      if (n < piece) break;
    }
    Pump();
  }

  const std::string kMan = "CELL0100";
  test::LinkedContext env;
  CallServices none;  // what the transfer cells are told: a modem node
  Reports reports;
  FixedRandom random;
  // How the client answers a LASTBLOCK; a test resets it to keep the window open.
  std::optional<std::string> answer_last = std::string("CMD=COMPLETE");
  std::vector<test::SentPacket> all;
  std::map<std::string, std::string> data;  // packet name -> bytes
  // Window handle to the names of its blocks, in the order they arrived.
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string> windows, descs, finished;

 private:
  std::string index_;
  // Counts over the node's whole life, so that a second upload doesn't reuse packet names of the
  // first.
  int next_ = 0;
};

class ManagerTest : public ::testing::Test {
 protected:
  // The paths end in a slash because the tests and the index line append names to them directly.
  // The temporary and upload directories exist before any node does.
  ManagerTest() {
    temp = dir.str() + "TEMP/";
    up = dir.str() + "NEW/";
    index = dir.str() + "INDEX/";
    fs::create_directories(temp);
    fs::create_directories(up);
    // One line describes the area: the hex CRC of its name as the handle, its directory, the path
    // of its base files without extension, and its title.
    dir.Write("INDEX/FILELIST.DAT",
              Long2Hex(StringCRC("NEWFILES")) + "," + up + "," + up + "NEWFILES,New files\r\n");
  }
  // Copies the current paths into the node, so a test that changes one has to do so before this
  // call.
  std::unique_ptr<Node> MakeNode(uint16_t number = 3) {
    return std::make_unique<Node>(number, temp, up, index);
  }
  // The records of the NEWFILES area: name -> (index record, header, description).
  struct Stored {
    FBASEIDX idx;
    FBASEHDR hdr;
    std::string desc;
  };
  std::vector<Stored> NewFiles(Node& n) {
    std::vector<Stored> out;
    auto base = n.MakeBase();
    base->SetBase("NEWFILES", up, up);
    // An area that can't be opened also gives an empty list, the same as one without records.
    if (!base->OpenBase()) return out;
    base->LoadIDX();
    for (int32_t pos = base->IDX_FindFirst(); pos >= 0; pos = base->IDX_FindNext()) {
      Stored s;
      // The index record leads to the other two files: HEAD_LOC locates the header and TEXT_LOC
      // the description. The text is copied into a string before it is closed.
      base->IDX_GetRecord(pos, s.idx);
      base->HDR_GetRecord(static_cast<int32_t>(s.idx.HEAD_LOC), s.hdr);
      RamFileObj* t = base->TXT_GetText(static_cast<int32_t>(s.idx.TEXT_LOC));
      if (t) s.desc = std::string(t->View());
      base->CloseText(t);
      out.push_back(std::move(s));
    }
    return out;
  }

  test::TempDir dir;
  std::string temp, up, index;
};

TEST_F(ManagerTest, ADownloadGoesThroughAPerNodeCopyThatIsDeletedAtTheEnd) {
  struct Case {
    std::string answer;
    std::string report;
  };
  for (const Case& c : {Case{"CMD=COMPLETE", "File Transfer Done"},
                        Case{"CMD=CLOSED", "File Transfer Cancelled"}}) {
    SCOPED_TRACE(c.answer);
    auto node = MakeNode();
    // The client holds the window open, so the temporary copy can be looked at before the transfer
    // ends.
    node->answer_last.reset();
    const std::string source = dir.Write("FILES/A.TXT", "hello");
    node->env.ctx.SendQ.AddQueue(source, 5, "greeting", 0);
    node->Pump();
    ASSERT_EQ(node->windows.size(), 1u);
    // The manager's copy goes into a subdirectory named after the node, N3 for node 3.
    const std::string copy = temp + "N3/A.TXT";
    EXPECT_EQ(node->Manager()->LastOut(), copy);
    EXPECT_EQ(dir.Read("TEMP/N3/A.TXT"), "hello");
    node->env.link.InjectCommand(node->windows[0], c.answer);
    // The descriptor names the directory of the copy, not that of the source file.
    EXPECT_EQ(node->data[node->descs[0]], "SOURCENAME=A.TXT\r\nSOURCEDIR=" + temp +
                                              "N3/\r\nFILEPROMPT=File Name :\r\nFILETEXT=A.TXT"
                                              "\r\nFILESIZE=5\r\n\r\n");
    node->Pump();
    EXPECT_EQ(node->Received(node->windows[0]), "hello");
    EXPECT_THAT(node->reports.lines, ElementsAre("File Transfer Started \"A.TXT\"", c.report));
    // Either ending removes the copy and leaves the source alone.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(node->Manager()->Sending());
  }
}

TEST_F(ManagerTest, TheNextDownloadWaitsForTheSenderToReportBack) {
  auto node = MakeNode();
  node->answer_last.reset();  // the client keeps the first window open
  node->env.ctx.SendQ.AddQueue(dir.Write("FILES/ONE.BIN", std::string(3000, '1')), 3000, "", 0);
  node->env.ctx.SendQ.AddQueue(dir.Write("FILES/TWO.BIN", std::string(10, '2')), 10, "", 0);
  node->Pump();
  ASSERT_EQ(node->windows.size(), 1u);
  // The second file is still waiting in the queue.
  EXPECT_EQ(node->env.ctx.SendQ.QueueOfs(), 1);
  // Word from anyone but the running sender changes nothing.
  node->env.ctx.CellDrv.AddMsg(node->kMan, "CMD=SEND_DONE DATA=CELL7777");
  // A report without DATA names no sender at all and must be ignored like the one from a stranger.
  node->env.ctx.CellDrv.AddMsg(node->kMan, "CMD=SEND_CANCEL");
  node->Pump();
  EXPECT_EQ(node->windows.size(), 1u);
  node->env.link.InjectCommand(node->windows[0], "CMD=COMPLETE");
  node->Pump();
  ASSERT_EQ(node->windows.size(), 2u);
  EXPECT_EQ(node->Received(node->windows[0]), std::string(3000, '1'));
  EXPECT_EQ(node->env.ctx.SendQ.QueueOfs(), 0);
}

// Both nodes share one temporary directory and send files of the same name. Different letters and
// lengths would show at once if one copy had overwritten the other.
TEST_F(ManagerTest, NodesSendingTheSameNameKeepTheirOwnCopies) {
  auto one = MakeNode(1);
  auto two = MakeNode(2);
  one->answer_last.reset();
  two->answer_last.reset();
  one->env.ctx.SendQ.AddQueue(dir.Write("FILES1/SAME.BIN", std::string(5000, 'a')), 5000, "", 0);
  two->env.ctx.SendQ.AddQueue(dir.Write("FILES2/SAME.BIN", std::string(7000, 'b')), 7000, "", 0);
  one->Pump(4);
  two->Pump(4);
  EXPECT_EQ(dir.Read("TEMP/N1/SAME.BIN"), std::string(5000, 'a'));
  EXPECT_EQ(dir.Read("TEMP/N2/SAME.BIN"), std::string(7000, 'b'));
  one->Pump();
  one->env.link.InjectCommand(one->windows[0], "CMD=COMPLETE");
  one->Pump();
  // The end of the first node's transfer removes its own copy only; the second node still needs
  // the other.
  EXPECT_FALSE(fs::exists(temp + "N1/SAME.BIN"));
  EXPECT_TRUE(fs::exists(temp + "N2/SAME.BIN"));
  two->Pump();
  EXPECT_EQ(one->Received(one->windows[0]), std::string(5000, 'a'));
  EXPECT_EQ(two->Received(two->windows[0]), std::string(7000, 'b'));
}

TEST_F(ManagerTest, ADownloadIsNeverCopiedOntoItself) {
  auto node = MakeNode();
  // This is the very path where node 3 would place its copy. Copying there would overwrite the
  // source, and the clean-up afterwards would delete it.
  const std::string source = dir.Write("TEMP/N3/SELF.BIN", "precious");
  node->env.ctx.SendQ.AddQueue(source, 8, "", 0);
  node->Pump();
  EXPECT_THAT(node->windows, IsEmpty());
  EXPECT_EQ(dir.Read("TEMP/N3/SELF.BIN"), "precious");
  ASSERT_FALSE(node->all.empty());
  // The caller gets a note before anything else, no window opens, and the manager is free for the
  // next file.
  EXPECT_THAT(node->all[0].bytes, HasSubstr("CMD=DISPLAY_OKNOTE"));
  EXPECT_FALSE(node->Manager()->Sending());
}

TEST_F(ManagerTest, TheEndOfTheCallDeletesTheTemporaryCopy) {
  auto node = MakeNode();
  node->answer_last.reset();
  node->env.ctx.SendQ.AddQueue(dir.Write("FILES/LONG.BIN", std::string(9000, 'l')), 9000, "", 0);
  node->Pump(4);
  ASSERT_TRUE(fs::exists(temp + "N3/LONG.BIN"));
  // Clearing the net stands for the end of the call: no COMPLETE or CLOSED has come, so the copy
  // must go with the cells themselves.
  node->env.ctx.CellDrv.NetRefresh();
  EXPECT_FALSE(fs::exists(temp + "N3/LONG.BIN"));
}

TEST_F(ManagerTest, AFinishedUploadIsRegisteredWithWhatArrived) {
  auto node = MakeNode();
  const std::string content = std::string(2500, 'r') + "end";
  // The client claims another size; the stored size is what arrived.
  node->env.ctx.ReceiveQ.AddQueue("C:\\DOCS\\Report.txt", 999, "A fine report", 5);
  node->Pump();
  ASSERT_EQ(node->windows.size(), 1u);
  // The window is told the client's own path and spelling and the size it claimed, while the
  // stored file gets the upper-case name REPORT.TXT.
  EXPECT_THAT(node->data[node->descs[0]],
              ::testing::StartsWith("SOURCENAME=Report.txt\r\nSOURCEDIR=C:\\DOCS\\"));
  EXPECT_THAT(node->data[node->descs[0]], HasSubstr("\r\nFILESIZE=999\r\n\r\n"));
  node->Upload(node->windows[0], content);
  EXPECT_THAT(node->reports.lines,
              ElementsAre("File Receive Started \"Report.txt\"", "File Receive Done"));
  EXPECT_EQ(dir.Read("NEW/REPORT.TXT"), content);
  // The expected date is taken from the stored file itself, so the check doesn't depend on when
  // the test runs.
  struct stat st {};
  ASSERT_EQ(::stat((up + "REPORT.TXT").c_str(), &st), 0);

  // Read through a base of its own, so the record must be visible outside the one that wrote it.
  const auto stored = NewFiles(*node);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].hdr.FIL_NAME, "REPORT.TXT");
  // The 43-character name is cut to 32: "Bartholomew Fitzgerald-Montgomer".
  EXPECT_EQ(stored[0].hdr.FIL_FROM, std::string(kLongName.substr(0, 32)));
  EXPECT_EQ(stored[0].idx.FIL_SIZE, content.size());
  EXPECT_EQ(stored[0].idx.FIL_DT, PosixToUnixDate(st.st_mtime));
  EXPECT_EQ(stored[0].idx.FIL_CLASS, 0) << "the caller's class is not taken";
  EXPECT_EQ(stored[0].desc, "A fine report");
  EXPECT_FALSE(node->Manager()->Receiving());
}

TEST_F(ManagerTest, ACancelledUploadLeavesNothing) {
  auto node = MakeNode();
  node->env.ctx.ReceiveQ.AddQueue("PART.BIN", 100000, "", 0);
  node->Pump();
  ASSERT_EQ(node->windows.size(), 1u);
  // Sent by hand because Upload finishes with a LASTBLOCK. Here 60000 of the claimed 100000 bytes
  // arrive in one NEWBLOCK, and the window is then closed.
  node->env.link.InjectFile("PKT9000.RES", std::string(60000, 'p'));
  node->env.link.InjectCommand(node->windows[0], "CMD=NEWBLOCK DATA=PKT9000 PENDDATA=60000");
  node->Pump();
  node->env.link.InjectCommand(node->windows[0], "CMD=CLOSED");
  node->Pump();
  EXPECT_THAT(node->reports.lines,
              ElementsAre("File Receive Started \"PART.BIN\"", "File Receive Cancelled"));
  EXPECT_FALSE(fs::exists(up + "PART.BIN"));
  EXPECT_THAT(NewFiles(*node), IsEmpty());
  // The next upload of the same name is taken.
  node->env.ctx.ReceiveQ.AddQueue("PART.BIN", 4, "", 0);
  node->Pump();
  // A leftover file or record from the cancelled upload would get in the way of this second one.
  ASSERT_EQ(node->windows.size(), 2u);
  node->Upload(node->windows[1], "four");
  EXPECT_EQ(NewFiles(*node).size(), 1u);
}

TEST_F(ManagerTest, AnUnopenableAreaIsLeftAsItIs) {
  auto node = MakeNode();
  // Filler bytes that any write to these files would be likely to disturb; the test compares them
  // unchanged afterwards.
  const std::string idx(36, 'I'), hdr(275, 'H');
  dir.Write("NEW/NEWFILES.IDX", idx);
  dir.Write("NEW/NEWFILES.HDR", hdr);
  fs::create_directories(up + "NEWFILES.TXT");  // present, and no file can be opened there
  node->env.ctx.ReceiveQ.AddQueue("KEEP.TXT", 4, "", 0);
  node->Pump();
  ASSERT_EQ(node->windows.size(), 1u);
  node->Upload(node->windows[0], "kept");
  EXPECT_EQ(dir.Read("NEW/NEWFILES.IDX"), idx);
  EXPECT_EQ(dir.Read("NEW/NEWFILES.HDR"), hdr);
  // The file itself is kept although it can't be registered, and the log says so.
  EXPECT_EQ(dir.Read("NEW/KEEP.TXT"), "kept");
  EXPECT_THAT(node->reports.lines, Contains(HasSubstr("not registered")));
}

TEST_F(ManagerTest, TheAreaStillReadsInTheSameCallAfterARegistration) {
  auto node = MakeNode();
  auto list = node->MakeBase();  // a file list's view of the area, opened before the upload
  // The same handle as the first field of the line in FILELIST.DAT, by which SetBaseIndex finds
  // the area.
  const std::string handle = Long2Hex(StringCRC("NEWFILES"));
  ASSERT_TRUE(list->SetBaseIndex(handle));
  node->env.ctx.ReceiveQ.AddQueue("LISTED.ZIP", 3, "", 0);
  node->Pump();
  ASSERT_EQ(node->windows.size(), 1u);
  node->Upload(node->windows[0], "zip");
  // Selects the area again and reloads the index, as a file list would on its next use, so that
  // the new record is seen.
  ASSERT_TRUE(list->SetBaseIndex(handle));
  EXPECT_TRUE(list->BaseOpen());
  list->LoadIDX();
  // A record's position is 0 or more; a negative result means the name wasn't found.
  EXPECT_GE(list->IDX_FindFileName("LISTED.ZIP"), 0);
}

TEST_F(ManagerTest, AnUploadDirectoryThatCannotBePassedOnIsRefused) {
  // Changed before MakeNode, which copies it. The name alone has 240 characters, and the path
  // before it makes the whole longer still.
  up = dir.str() + std::string(240, 'd') + "/";
  auto node = MakeNode();
  node->env.ctx.ReceiveQ.AddQueue("X.TXT", 1, "", 0);
  node->Pump();
  // The refusal comes before any window opens, leaves the manager free, and puts exactly one line
  // in the log.
  EXPECT_THAT(node->windows, IsEmpty());
  EXPECT_FALSE(node->Manager()->Receiving());
  EXPECT_THAT(node->reports.lines, ElementsAre(HasSubstr("Upload refused")));
}

}  // namespace
}  // namespace tess
