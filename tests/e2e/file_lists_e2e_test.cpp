// The file lists end to end, the real velor against vlclient over the TCP line and the spool
// directory: the rows of a file area (a three-line description, none, a comma, class icons), two
// files queued with want and answer yes and received byte for byte, a preview equal to its
// stored bytes, stored names that must reach no file outside the area, and the search form's
// answers bringing a search of exactly the matching files without touching the caller's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bases/file_base.h"
#include "common/crc.h"
#include "common/list_font.h"
#include "common/text.h"
#include "platform/console.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const uint32_t kArea = StringCRC("DEMOFILES");
const uint32_t kNew = StringCRC("NEWFILES");

class NullConsole final : public platform::Console {
 public:
  void Line(std::string_view) override {}
};

class FileListE2e : public E2eTest {
 protected:
  FileListE2e() {
    const std::string cmd = std::string(VLUSER_PATH) + " -c " + home.str() +
                            " add \"Test Caller\" --password SECRET --minutes 600 > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The host opens a file list only when a menu offers it.
    OfferInMenu(home, {"FUNC=(FILELIST) DATA=(" + Long2Hex(kArea) + ")",
                       "FUNC=(FILELIST) DATA=(" + Long2Hex(kNew) + ")"});
    files_ = home.str() + "DL/";
    fs::create_directories(files_);
    fs::create_directories(home.str() + "DOWNLOADS");
    home.Write("INDEX/FILELIST.DAT", Long2Hex(kArea) + "," + files_ + "," + home.str() +
                                         "FBASE/DEMOFILES,Demo Files\r\n" + Long2Hex(kNew) + "," +
                                         home.str() + "NEWFILES/," + home.str() +
                                         "NEWFILES/NEWFILES,New Files\r\n");
    NullConsole console;
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    GoFObj base(env, 1, ListFontWidth);
    EXPECT_TRUE(base.SetBaseIndex(Long2Hex(kArea)));
    auto add = [&](const std::string& name, const std::string& desc, uint16_t cls,
                   const std::string& content, const std::string& preview = {}) {
      home.Write("DL/" + name, content);
      FBASEIDX idx;
      idx.FIL_SIZE = static_cast<uint32_t>(content.size());
      idx.FIL_DT = 789004800;
      idx.FIL_CLASS = cls;
      FBASEHDR hdr;
      hdr.FIL_NAME = name;
      hdr.FIL_FROM = "Sys Op";
      const uint32_t id = base.CreateFILE(idx, hdr, desc, preview);
      EXPECT_NE(id, 0u);
      return id;
    };
    add("THREE.TXT", "First line\rSecond line, with a comma\rThird line", 6, "three's bytes");
    add("NONE.BIN", "", 12, std::string(5000, '\x07'));
    preview_ = "GIF89a" + std::string(3000, '\x01') + std::string("\0\xff", 2);
    add("PIC.GIF", "A picture", 5, std::string(20000, 'p'), preview_);
    // Records another program wrote, with stored names this host must never follow.
    const std::string unsafe[] = {"..\\VL_USER.DAT", home.str() + "VL_USER.DAT", "C:X"};
    for (const std::string& name : unsafe) {
      const uint32_t id = add("SAFE" + std::to_string(&name - unsafe) + ".TXT", "unsafe", 0, "x");
      base.LoadIDX();
      FBASEIDX rec;
      base.IDX_GetRecord(base.IDX_FindID(id), rec);
      const std::string path = home.str() + "FBASE/DEMOFILES.HDR";
      std::string bytes = home.Read("FBASE/DEMOFILES.HDR");
      uint8_t* at = reinterpret_cast<uint8_t*>(bytes.data()) + rec.HEAD_LOC * FBASEHDR::kSize;
      FBASEHDR hdr;
      Decode(at, hdr);
      hdr.FIL_NAME = name;
      Encode(hdr, at);
      std::ofstream(path, std::ios::binary) << bytes;
    }
  }

  static std::string LogOn() {
    return "expect TERMINIT 20\n"
           "logon \"Test Caller\" SECRET\n"
           "expect UNPACK 30\n"
           "expect SETVARS 30\n"
           "send @HOST CMD=FILELIST DATA=" +
           Long2Hex(kArea) +
           "\n"
           "list \"Demo Files - ## Files.\"\n"
           "rows 8\n";
  }
  static std::string Want(int row, const std::string& name) {
    return "want " + std::to_string(row) + "\nexpect DISPLAY_YESNO 20 Add " + name +
           " to your receive queue?\nanswer yes\n";
  }

  void Check(const std::string& line) {
    const std::string script =
        LogOn() +
        "row 0 THREE.TXT DD6A871C \"First line\"\n"
        "row 1 \"Second line, with a comma\"\n"
        "row 2 \"Third line\"\n"
        "row 3 NONE.BIN \"5 Kb\"\n"
        "row 4 PIC.GIF 2E322751\n" +
        Want(0, "THREE.TXT") + "download THREE.TXT 60\n" + Want(3, "NONE.BIN") +
        "download NONE.BIN 60\n"
        "view 4\n"
        "preview 30\n"
        "view 0\n" +
        // The unsafe records: asked for and confirmed, they queue nothing.
        "want 5\nanswer yes\nwant 6\nanswer yes\nwant 7\nanswer yes\nwait 2\n"
        "send list CMD=NEWSEARCH\n"
        "expect DISPLAY_SHOWPLT 20 FSEARCH\n"
        "answer DATEFILT=01/01/80 FILEFILT=*.TXT SRCHSTR=comma \"U_NAME=Mallory\" U_PASS=stolen\n"
        "list \"File Search\"\n"
        "title \"Search Complete.\" 20\n"
        "rows all\n"
        "row 0 THREE.TXT\n"
        "hangup\n";
    const ClientRun run = RunClient({"--downloads", home.str() + "DOWNLOADS/", line}, script, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(home.Read("DOWNLOADS/THREE.TXT"), "three's bytes");
    EXPECT_EQ(home.Read("DOWNLOADS/NONE.BIN"), std::string(5000, '\x07'));
    // Exactly the two files came down: nothing of the unsafe records.
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(home.str() + "DOWNLOADS")) {
      got.push_back(e.path().filename().string());
    }
    EXPECT_THAT(got, ::testing::UnorderedElementsAre("THREE.TXT", "NONE.BIN"));
    EXPECT_THAT(run.out, HasSubstr("\"PIC.GIF\", " + std::to_string(preview_.size()) + " bytes"));
    EXPECT_THAT(run.out, Not(HasSubstr("\"THREE.TXT\", ")));
    EXPECT_THAT(run.transcript, HasSubstr("File Search - Search Complete."));
    // The form's U_NAME and U_PASS went nowhere: the caller's record is as it was.
    const std::string vluser = std::string(VLUSER_PATH) + " -c " + home.str() + " show ";
    EXPECT_EQ(std::system((vluser + "\"Test Caller\" > /dev/null 2>&1").c_str()), 0);
    EXPECT_NE(std::system((vluser + "Mallory > /dev/null 2>&1").c_str()), 0);
  }

  std::string files_, preview_;
};

// A caller on the TCP node uploads two files while a caller on the spool node has NEWFILES open
// and takes its files; the open list still names its files afterwards, and a NEWFILES list
// opened then shows both uploads, which come down byte for byte.
TEST_F(FileListE2e, UploadsOnOneNodeWhileAnotherListsNewFiles) {
  for (const char* who : {"Second Caller"}) {
    const std::string cmd = std::string(VLUSER_PATH) + " -c " + home.str() + " add \"" + who +
                            "\" --password SECRET --minutes 600 > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  {
    NullConsole console;
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    GoFObj base(env, 1, ListFontWidth);
    ASSERT_TRUE(base.SetBaseIndex(Long2Hex(kNew)));
    for (const char* name : {"OLD1.BIN", "OLD2.BIN"}) {
      home.Write(std::string("NEWFILES/") + name, std::string("old file ") + name);
      FBASEIDX idx;
      idx.FIL_SIZE = static_cast<uint32_t>(std::string("old file ").size() + 8);
      FBASEHDR hdr;
      hdr.FIL_NAME = name;
      ASSERT_NE(base.CreateFILE(idx, hdr, std::string("an old file ") + name), 0u);
    }
  }
  const std::string up1(70000, 'u'), up2 = std::string(3000, 'v') + "end";
  home.Write("CLIENT/UP1.BIN", up1);
  home.Write("CLIENT/UP2.BIN", up2);
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  const std::string open_new =
      "send @HOST CMD=FILELIST DATA=" + Long2Hex(kNew) + "\nlist \"New Files - ## Files.\"\n";
  const std::string lister =
      "expect TERMINIT 20\nlogon \"Test Caller\" SECRET\nexpect UNPACK 30\nexpect SETVARS 30\n" +
      open_new + "rows 2\n" + Want(0, "OLD1.BIN") + "download OLD1.BIN 60\n" + "waitfile " +
      home.str() + "NEWFILES/UP2.BIN 60\nwait 4\n" + Want(1, "OLD2.BIN") +
      "download OLD2.BIN 60\nclose\n" + open_new + "rows 4\nrow 2 UP1.BIN\nrow 3 UP2.BIN\n" +
      Want(2, "UP1.BIN") + "download UP1.BIN 60\n" + Want(3, "UP2.BIN") +
      "download UP2.BIN 60\nhangup\n";
  const std::string uploader =
      "expect TERMINIT 20\nlogon \"Second Caller\" SECRET\nexpect UNPACK 30\nexpect SETVARS "
      "30\nwait 2\nupload " +
      home.str() + "CLIENT/UP1.BIN first upload\nupload " + home.str() +
      "CLIENT/UP2.BIN second upload\nwait 3\nhangup\n";
  const int a = StartClient({"--downloads", home.str() + "DOWNLOADS/", "spool:" + spool}, lister);
  const int b = StartClient({TcpLine(port)}, uploader);
  const auto runs = WaitClients({a, b}, 150);
  ASSERT_EQ(runs[1].exit_code, 0) << runs[1].out << runs[1].err;
  ASSERT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;
  EXPECT_EQ(home.Read("DOWNLOADS/OLD1.BIN"), "old file OLD1.BIN");
  EXPECT_EQ(home.Read("DOWNLOADS/OLD2.BIN"), "old file OLD2.BIN");
  EXPECT_TRUE(home.Read("DOWNLOADS/UP1.BIN") == up1);
  EXPECT_TRUE(home.Read("DOWNLOADS/UP2.BIN") == up2);
}

TEST_F(FileListE2e, OverTheTcpLine) {
  const int port = FreePort();
  StartTcpNode(3, port, "CONNECTTEXT=CONNECT 115200/ARQ\r\nSPEED=115200\r\n");
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  Check(TcpLine(port));
  EXPECT_TRUE(WaitReport(3, "2 File viewed \"PIC.GIF\""));
  EXPECT_TRUE(WaitReport(3, "2 Opened File List for \"Demo Files - ## Files.\""));
}

TEST_F(FileListE2e, OverTheSpoolDirectory) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(4, spool);
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.4", 10));
  Check("spool:" + spool);
  EXPECT_TRUE(WaitReport(4, "2 File viewed \"PIC.GIF\""));
  // At the prompt, show prints the file rows under their headings.
  ASSERT_TRUE(
      WaitUntil([&] { return Reports(4).size() > 0 && fs::exists(spool + "NETREADY.4"); }, 20));
  const ClientRun shown =
      RunInteractive({"spool:" + spool},
                     "expect TERMINIT 20\nlogon \"Test Caller\" SECRET\nexpect SETVARS 30\n"
                     "send @HOST CMD=FILELIST DATA=" +
                         Long2Hex(kArea) + "\nlist Demo Files\nrows 8\nshow\nquit\n");
  EXPECT_EQ(shown.exit_code, 0) << shown.out << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("Description"));
  EXPECT_THAT(shown.out, HasSubstr("THREE.TXT"));
  EXPECT_THAT(shown.out, HasSubstr("Second line, with a comma"));
}

}  // namespace
}  // namespace tess::e2e
