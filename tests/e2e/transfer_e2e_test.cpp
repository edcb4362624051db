// File transfers end to end: a logged-on caller downloads and uploads files of 0 bytes, exactly
// one block, a multiple of the block and a big one (5 MB, over the TCP line as over the spool
// directory: many read-aheads and windows of blocks), byte for byte; uploads land in the NEWFILES
// area with their sizes. A call that ends in the middle leaves no temporary copy, no partial upload
// and no record; a hostile upload name is refused with a note.
//
// The downloads are queued through the real file list: the files lie in an area of their own
// (OFFER), each a row the caller asks for (want N) and confirms (answer yes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "bases/file_base.h"
#include "common/crc.h"
#include "common/text.h"
#include "platform/console.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::size_t kFive = 5 * 1024 * 1024;
constexpr std::size_t kHuge = 64 * 1024 * 1024;  // an upload cut off midway
const uint32_t kOffer = StringCRC("OFFER");
// The TCP line's piece, whatever the emulator's connect text says.
constexpr std::size_t kTcpPiece = 16000;

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NullConsole final : public platform::Console {
 public:
  void Line(std::string_view) override {}
};

class TransferE2e : public E2eTest {
 protected:
  TransferE2e() {
    const std::string cmd = std::string(VLUSER_PATH) + " -c " + home.str() +
                            " add \"Test Caller\" --password SECRET --minutes 600 > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    offer = home.str() + "OFFER/";
    local = home.str() + "CLIENT/";
    downloads = home.str() + "DOWNLOADS/";
    fs::create_directories(downloads);
    fs::create_directories(offer);
    home.Write("INDEX/FILELIST.DAT",
               Long2Hex(kOffer) + "," + offer + "," + home.str() + "OFFERBASE/OFFER,Offer\r\n");
    // The host opens a file list only when a menu offers it.
    OfferInMenu(home, {"FUNC=(FILELIST) DATA=(" + Long2Hex(kOffer) + ")"});
  }

  // The file base as a node sees it, on the test's own RAM-file table.
  struct Base {
    NullConsole console;
    RamFileTable ram{console};
    StdRandom random;
    BaseEnv env;
    std::unique_ptr<GoFObj> base;
    explicit Base(const std::string& index) {
      env.files = &ram;
      env.console = &console;
      env.random = &random;
      env.index_dir = index;
      base = std::make_unique<GoFObj>(env, 1);
    }
  };

  // The four sizes for a block size, offered for download and kept for upload.
  void MakeFiles(std::size_t block, std::size_t big) {
    const std::pair<std::string, std::size_t> sizes[] = {
        {"EMPTY.BIN", 0}, {"ONE.BIN", block}, {"MULTI.BIN", 3 * block}, {"BIG.BIN", big}};
    unsigned seed = 1;
    for (const auto& [name, size] : sizes) {
      const std::string content = Random(size, seed++);
      home.Write("OFFER/" + name, content);
      home.Write("CLIENT/U" + name, content);
      files.emplace_back(name, content);
    }
    // Each file one row of the OFFER list, in this order.
    Base b(home.str() + "INDEX/");
    ASSERT_TRUE(b.base->SetBaseIndex(Long2Hex(kOffer)));
    for (const auto& [name, content] : files) {
      FBASEIDX idx;
      idx.FIL_SIZE = static_cast<uint32_t>(content.size());
      idx.FIL_DT = 789004800;
      FBASEHDR hdr;
      hdr.FIL_NAME = name;
      hdr.FIL_FROM = "Sys Op";
      ASSERT_NE(b.base->CreateFILE(idx, hdr, "The file " + name), 0u);
    }
  }

  // Opens the OFFER list and asks for row `row`, the file `name`.
  static std::string Want(int row, const std::string& name) {
    return "want " + std::to_string(row) + "\nexpect DISPLAY_YESNO 20 Add " + name +
           " to your receive queue?\nanswer yes\n";
  }
  static std::string OpenOffer(std::size_t rows) {
    return "send @HOST CMD=FILELIST DATA=" + Long2Hex(kOffer) +
           "\nlist \"Offer - ## Files.\"\nrows " + std::to_string(rows) + "\n";
  }

  static std::string LogOn() {
    return "expect TERMINIT 20\n"
           "logon \"Test Caller\" SECRET\n"
           "expect UNPACK 30\n"
           "expect SETVARS 30\n";
  }

  // Every file down, in one call.
  ClientRun Downloads(const std::string& line) {
    std::string script = LogOn() + OpenOffer(files.size());
    int row = 0;
    for (const auto& [name, content] : files) {
      script += Want(row++, name) + "download " + name + " 900\n";
    }
    script += "hangup\n";
    return RunClient({"--downloads", downloads, line}, script, 1100);
  }
  // Every file up, in one call.
  ClientRun Uploads(const std::string& line) {
    std::string script = LogOn();
    for (const auto& [name, content] : files) {
      script += "upload " + local + "U" + name + " the file " + name + "\n";
    }
    script += "wait 3\nhangup\n";
    return RunClient({line}, script, 1100);
  }

  // The NEWFILES area's records: name -> size.
  std::map<std::string, uint32_t> Registered() {
    std::map<std::string, uint32_t> out;
    NullConsole console;
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    GoFObj base(env, 1);
    base.SetBase("NEWFILES", home.str() + "NEWFILES/", home.str() + "NEWFILES/");
    if (!base.OpenBase()) return out;
    base.LoadIDX();
    for (int32_t pos = base.IDX_FindFirst(); pos >= 0; pos = base.IDX_FindNext()) {
      FBASEIDX idx;
      FBASEHDR hdr;
      base.IDX_GetRecord(pos, idx);
      base.HDR_GetRecord(static_cast<int32_t>(idx.HEAD_LOC), hdr);
      out[hdr.FIL_NAME] = idx.FIL_SIZE;
    }
    return out;
  }

  void CheckDownloads(const ClientRun& run, int node) {
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(home.Read("DOWNLOADS/" + name) == content) << "download differs";
    }
    EXPECT_THAT(Listing(home.str() + "TEMP/N" + std::to_string(node)), IsEmpty());
  }
  void CheckUploads(const ClientRun& run) {
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto stored = Registered();
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(home.Read("NEWFILES/U" + name) == content) << "upload differs";
      ASSERT_TRUE(stored.count("U" + name));
      EXPECT_EQ(stored.at("U" + name), content.size());
    }
    EXPECT_EQ(stored.size(), files.size());
  }

  // Waits until the node has made `report` at least `count` times.
  bool WaitCount(int node, const std::string& report, long count, int seconds = 30) {
    for (int i = 0; i < seconds * 10; ++i) {
      const auto r = Reports(node);
      if (std::count(r.begin(), r.end(), report) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string offer, local, downloads;
  std::vector<std::pair<std::string, std::string>> files;
};

// The TCP line runs at its own speed, not the heartbeat's: the 5 MB file takes seconds.
TEST_F(TransferE2e, DownloadsOverTheTcpLine) {
  MakeFiles(kTcpPiece, kFive);
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  const ClientRun run = Downloads(TcpLine(port));
  EXPECT_THAT(run.transcript, HasSubstr("CMD=INITSESSION DATA=16000"));
  CheckDownloads(run, 3);
}

TEST_F(TransferE2e, UploadsOverTheTcpLine) {
  MakeFiles(kTcpPiece, kFive);
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  const ClientRun run = Uploads(TcpLine(port));
  EXPECT_THAT(run.transcript, HasSubstr("CMD=INITSESSION DATA=16000"));
  CheckUploads(run);
}

TEST_F(TransferE2e, DownloadsOverTheSpoolDirectory) {
  MakeFiles(8192, kFive);  // the network link's block
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  const ClientRun run = Downloads("spool:" + spool);
  EXPECT_THAT(run.transcript, HasSubstr("CMD=NETFILE"));
  CheckDownloads(run, 4);
}

TEST_F(TransferE2e, UploadsOverTheSpoolDirectory) {
  MakeFiles(8192, kFive);
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  const ClientRun run = Uploads("spool:" + spool);
  EXPECT_THAT(run.transcript, HasSubstr("CMD=NETFILE"));
  CheckUploads(run);
}

TEST_F(TransferE2e, ACallEndedMidwayLeavesNothingBehind) {
  MakeFiles(kTcpPiece, kFive);
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  // The download of 5 MB is cut off after its first blocks; the upload as soon as the host
  // takes it (at the TCP line's speed a few seconds would see all of it through).
  const ClientRun down = RunClient(
      {"--downloads", downloads, TcpLine(port)},
      LogOn() + OpenOffer(files.size()) + Want(3, "BIG.BIN") + "expect NEWBLOCK 30\nhangup\n", 120);
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  ASSERT_TRUE(WaitReport(3, "2 File Transfer Started \"BIG.BIN\""));
  ASSERT_TRUE(WaitCount(3, "2 Session Closed", 1));
  EXPECT_THAT(Listing(home.str() + "TEMP/N3"), IsEmpty());
  EXPECT_FALSE(fs::exists(downloads + "BIG.BIN"));

  ASSERT_TRUE(WaitCount(3, "2 Waiting for Connection", 2));
  // The upload is large enough that no loaded machine sees it through between the host's
  // HOST_RECEIVE and the hang-up (the TCP line moves about 100 MB/s here, 5 MB in 50 ms).
  home.Write("CLIENT/UHUGE.BIN", std::string(kHuge, 'u'));
  const ClientRun up =
      RunClient({TcpLine(port)},
                LogOn() + "offer " + local + "UHUGE.BIN\nexpect HOST_RECEIVE 30\nhangup\n", 120);
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  ASSERT_TRUE(WaitReport(3, "2 File Receive Started \"UHUGE.BIN\""));
  ASSERT_TRUE(WaitCount(3, "2 Session Closed", 2));
  EXPECT_THAT(Listing(home.str() + "NEWFILES"), ::testing::Not(::testing::Contains("UHUGE.BIN")));
  EXPECT_THAT(Registered(), IsEmpty());
}

TEST_F(TransferE2e, AHostileUploadNameIsRefusedWithANote) {
  home.Write("CLIENT/NEWFILES.IDX", "not an index");
  home.Write("NEWFILES/TAKEN.TXT", "first");
  home.Write("CLIENT/taken.txt", "second");
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  const ClientRun run = RunClient({"spool:" + spool},
                                  LogOn() + "offer " + local +
                                      "NEWFILES.IDX\n"
                                      "expect DISPLAY_OKNOTE 20 cannot be received\n"
                                      "offer " +
                                      local +
                                      "taken.txt\n"
                                      "expect DISPLAY_OKNOTE 20 cannot be received\n"
                                      "hangup\n",
                                  60);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.transcript, HasSubstr("The file cannot be received."));
  EXPECT_EQ(home.Read("NEWFILES/TAKEN.TXT"), "first");
  EXPECT_FALSE(fs::exists(home.str() + "NEWFILES/NEWFILES.IDX") &&
               home.Read("NEWFILES/NEWFILES.IDX") == "not an index");
  EXPECT_THAT(Registered(), IsEmpty());
}

// An upload the host refuses (a name its upload directory already has) fails the upload step
// at once with the host's note, well within the run's 40 s although the step's limit is 60 s.
TEST_F(TransferE2e, ARefusedUploadFailsAtOnceWithTheHostsNote) {
  home.Write("NEWFILES/TAKEN.TXT", "first");
  home.Write("CLIENT/taken.txt", "second");
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  const ClientRun run =
      RunClient({TcpLine(port)}, LogOn() + "upload " + local + "taken.txt\nhangup\n", 40);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("upload: " + local +
                                 "taken.txt refused: Transfer: The file cannot be received."));
  EXPECT_EQ(home.Read("NEWFILES/TAKEN.TXT"), "first");
}

}  // namespace
}  // namespace tess::e2e
