// The node's printer: job files in the print directory, the print command started without a
// shell and reaped without waiting, and what stays behind when printing fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/ramfile.h"
#include "scripts/print/print_spooler.h"
#include "tests/support/fakes.h"

namespace tess::scripts {
namespace {

namespace fs = std::filesystem;

// The third line carries the two box markers, so the files compared below hold a drawn box as well
// as text. Several tests lay these lines out again to get the bytes they expect, so the job given
// to the spooler and the one compared must stay the same.
const std::vector<std::string> kJob = {" Demo Caller", " Tessaline mug|2 x|4.95", "\x01 OK \x02"};

// Each test writes its INI files through Configure or Standard, then builds a spooler on the
// shared config_ and prints. The recording script leaves "args" and "copy" in the home for the
// test to read, and takes "hold", "go" and "status" from there as its orders. Read "args" and
// "copy" only after Reap, when the script has finished writing them.
class SpoolerTest : public ::testing::Test {
 protected:
  SpoolerTest() : files_(console_), config_(files_, console_) {
    config_.SetHome(home_.str());
    // A print command that records its arguments and a copy of the job file as it saw it, then
    // waits for "go" when asked to and leaves with the status in "status" (default 0).
    script_ = home_.Write("bin/record.sh",
                          "#!/bin/sh\n"
                          "d='" +
                              home_.str() +
                              "'\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${d}args\"\n"
                              "for last in \"$@\"; do :; done\n"
                              "cp \"$last\" \"${d}copy\"\n"
                              "if [ -e \"${d}hold\" ]; then\n"
                              "  while [ ! -e \"${d}go\" ]; do sleep 0.01; done\n"
                              "fi\n"
                              "[ -e \"${d}status\" ] && exit $(cat \"${d}status\")\n"
                              "exit 0\n");
    fs::permissions(script_, fs::perms::owner_all);
  }

  // Rewrites both files whole before loading, so a loop can call it once per case and no setting
  // from the former case stays in them.
  void Configure(const std::string& dirs, const std::string& cfg) {
    home_.Write("VL_DIRS.INI", dirs);
    home_.Write("VL_CFG.INI", cfg);
    config_.Load_VL_INI();
  }
  std::string PrintDir() const { return home_.str() + "PRINT/"; }
  // `extra` follows the PRINTCOMMAND line directly, so it must be empty or whole lines that end in
  // \r\n.
  void Standard(const std::string& extra) {
    Configure("PRINTDIR=" + PrintDir() + "\r\n", "PRINTCOMMAND=" + script_ + "\r\n" + extra);
  }

  // Polls until every command has been reaped (bounded, in case one hangs).
  void Reap(PrintSpooler& spooler) {
    // 4000 rounds with 5 ms sleeps allow about 20 seconds before the check below fails.
    for (int i = 0; i < 4000 && spooler.Running() > 0; ++i) {
      spooler.Poll();
      if (spooler.Running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(spooler.Running(), 0u) << "the print command never ended";
  }

  // The script writes one argument per line, so "Template Form" comes back as a single entry,
  // which shows it was passed unsplit. A missing file gives an empty list.
  std::vector<std::string> Args() const {
    std::vector<std::string> out;
    std::ifstream in(home_.str() + "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Members are built in this order and destroyed in reverse: files_ needs console_, config_ needs
  // both, and the directory outlasts them all.
  test::TempDir home_;
  test::ConsoleCapture console_;
  RamFileTable files_;
  VlConfig config_;
  std::string script_;
};

TEST_F(SpoolerTest, CommandGetsTitleDestinationAndFileAndExitZeroDeletesIt) {
  struct Case {
    std::string printer;
    std::vector<std::string> before_file;
  };
  const Case cases[] = {
      {"", {"-t", "Template Form"}},
      {"Office_1", {"-t", "Template Form", "-d", "Office_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    // Without this, the arguments recorded for the former printer could stand in for a command
    // that never ran.
    fs::remove(home_.str() + "args");
    Standard("PRINTER=" + c.printer + "\r\n");
    PrintSpooler spooler(config_, console_);
    ASSERT_TRUE(spooler.PrintLines(kJob));
    const std::string file = spooler.LastJobFile();
    EXPECT_TRUE(std::regex_match(file, std::regex(PrintDir() + "TF[0-9]{6}\\.PS"))) << file;
    Reap(spooler);
    std::vector<std::string> expected = c.before_file;
    expected.push_back(file);
    EXPECT_EQ(Args(), expected);
    // The command saw the whole job; once it left with 0 the file went.
    EXPECT_EQ(home_.Read("copy"), WritePostScript(LayOutPages(kJob), kJobTitle));
    EXPECT_FALSE(fs::exists(file));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(console_.lines.empty()) << console_.lines.front();
  }
}

TEST_F(SpoolerTest, PdfFormatWritesAPdfJob) {
  Standard("PRINTFORMAT=pdf\r\n");
  PrintSpooler spooler(config_, console_);
  ASSERT_TRUE(spooler.PrintLines(kJob));
  EXPECT_TRUE(spooler.LastJobFile().ends_with(".PDF"));
  Reap(spooler);
  EXPECT_EQ(home_.Read("copy"), WritePdf(LayOutPages(kJob), kJobTitle));
}

TEST_F(SpoolerTest, JobFilesArePrivateAndNeverShared) {
  // With no printer, no command runs that would delete the files, so both stay to be compared.
  Standard("PRINTER=NONE\r\n");
  // Two spoolers started in the same second (as they nearly always are here) try the same
  // name first, as two nodes could: the second steps over the file the first made.
  PrintSpooler probe(config_, console_);
  PrintSpooler spooler(config_, console_);
  ASSERT_TRUE(probe.PrintLines(kJob));
  const std::string first = probe.LastJobFile();
  ASSERT_TRUE(spooler.PrintLines({"second"}));
  const std::string second = spooler.LastJobFile();
  EXPECT_NE(first, second);
  EXPECT_EQ(home_.Read(fs::path(first).lexically_relative(home_.path()).string()),
            WritePostScript(LayOutPages(kJob), kJobTitle));
  struct stat st {};
  ASSERT_EQ(::stat(second.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command that starts makes PrintLines answer true even if it later exits with 3, since that
// status is known only once it is reaped. A program that can't be started answers false at once.
TEST_F(SpoolerTest, WhatFailsKeepsTheFileAndTheLogNamesIt) {
  struct Case {
    const char* what;
    std::string cfg;
    bool started;  // a command ran (and is reaped later)
    bool answer;
    std::string note;
  };
  const Case cases[] = {
      {"failing command", "PRINTCOMMAND=" + script_ + "\r\n", true, true, "exit status 3"},
      {"missing program", "PRINTCOMMAND=" + home_.str() + "bin/no-such-lp\r\n", false, false,
       "cannot start"},
      {"no printer", "PRINTCOMMAND=" + script_ + "\r\nPRINTER=none\r\n", false, true,
       "PRINTER=NONE"},
  };
  // Only the first case runs the script, so only that one meets this status.
  home_.Write("status", "3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_.Clear();
    fs::remove(home_.str() + "args");
    Configure("PRINTDIR=" + PrintDir() + "\r\n", c.cfg);
    PrintSpooler spooler(config_, console_);
    EXPECT_EQ(spooler.PrintLines(kJob), c.answer);
    EXPECT_EQ(spooler.Running(), c.started ? 1u : 0u);
    Reap(spooler);
    const std::string file = spooler.LastJobFile();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(fs::exists(file));
    // The script writes "args" before anything else, so the file shows whether it ran.
    EXPECT_EQ(fs::exists(home_.str() + "args"), c.started);
    ASSERT_EQ(console_.lines.size(), 1u);
    EXPECT_NE(console_.lines[0].find(file), std::string::npos) << console_.lines[0];
    EXPECT_NE(console_.lines[0].find(c.note), std::string::npos) << console_.lines[0];
  }
}

TEST_F(SpoolerTest, ADirectoryThatTakesNoFileFailsTheJobWithALogLine) {
  // /proc/self exists, but the kernel lets no one create files there, not even root, whom
  // permission bits would not stop.
  Configure("PRINTDIR=/proc/self/\r\n", "PRINTCOMMAND=" + script_ + "\r\n");
  PrintSpooler spooler(config_, console_);
  EXPECT_FALSE(spooler.PrintLines(kJob));
  EXPECT_EQ(spooler.Running(), 0u);
  EXPECT_FALSE(fs::exists(home_.str() + "args"));  // nothing was started
  ASSERT_EQ(console_.lines.size(), 1u);
  EXPECT_NE(console_.lines[0].find("cannot create a job file in /proc/self/"), std::string::npos)
      << console_.lines[0];
}

TEST_F(SpoolerTest, PollNeverWaitsForARunningCommand) {
  Standard("");
  // This must exist before the job starts, because the script looks for it only once, after
  // copying the file.
  home_.Write("hold", "");
  PrintSpooler spooler(config_, console_);
  ASSERT_TRUE(spooler.PrintLines(kJob));
  // The command stays until "go" exists, so these polls find it running whenever they come.
  while (!fs::exists(home_.str() + "copy"))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int i = 0; i < 3; ++i) spooler.Poll();
  EXPECT_EQ(spooler.Running(), 1u);
  EXPECT_TRUE(fs::exists(spooler.LastJobFile()));
  // Ends the script's loop; with no "status" file it exits with 0, so the job file is deleted.
  home_.Write("go", "");
  Reap(spooler);
  EXPECT_FALSE(fs::exists(spooler.LastJobFile()));
}

TEST_F(SpoolerTest, PrintDirFallsBackToTempDirThenHome) {
  struct Case {
    std::string dirs;
    std::string dir;
  };
  const Case cases[] = {
      {"PRINTDIR=" + home_.str() + "PRINT\r\nTEMPDIR=" + home_.str() + "TEMP\r\n",
       home_.str() + "PRINT/"},
      {"TEMPDIR=" + home_.str() + "TEMP\r\n", home_.str() + "TEMP/"},
      {"", home_.str()},
  };
  for (const Case& c : cases) {
    Configure(c.dirs, "PRINTER=NONE\r\n");
    EXPECT_EQ(ReadPrintSettings(config_).dir, c.dir) << c.dirs;
    PrintSpooler spooler(config_, console_);
    ASSERT_TRUE(spooler.PrintLines(kJob));
    // parent_path() drops the trailing slash that the expected directory has, so it is put back.
    EXPECT_EQ(fs::path(spooler.LastJobFile()).parent_path().string() + "/", c.dir);
  }
}

}  // namespace
}  // namespace tess::scripts
