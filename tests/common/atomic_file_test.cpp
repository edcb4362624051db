#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const test::TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFileTest, TheTargetChangesOnlyAtTheCommit) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "unsynced");
    test::TempDir dir;
    const std::string target = dir.Write("USERS.DAT", "old");
    AtomicFile::Options options;
    options.sync = sync;
    AtomicFile file(target, options);
    ASSERT_TRUE(file.Write("new "));
    ASSERT_TRUE(file.Write("content"));
    // Written beside the target, in the same directory; the target is still the old one.
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir.path());
    EXPECT_EQ(dir.Read("USERS.DAT"), "old");
    EXPECT_EQ(Names(dir).size(), 2u);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(dir.Read("USERS.DAT"), "new content");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"USERS.DAT"});
  }
}

TEST(AtomicFileTest, AFileNeverCommittedLeavesTheTargetAndNoTrace) {
  test::TempDir dir;
  const std::string target = dir.Write("NODESTAT.DAT", "old");
  {
    AtomicFile file(target);
    ASSERT_TRUE(file.Write("half of it"));
  }  // an early return
  EXPECT_EQ(dir.Read("NODESTAT.DAT"), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"NODESTAT.DAT"});
  AtomicFile discarded(target);
  ASSERT_TRUE(discarded.Write("x"));
  discarded.Discard();
  EXPECT_EQ(Names(dir), std::vector<std::string>{"NODESTAT.DAT"});
}

TEST(AtomicFileTest, FailuresAreReportedAndLeaveNothingHalfWritten) {
  test::TempDir dir;
  // No such directory: the temporary file cannot be made.
  AtomicFile nowhere(dir.str() + "missing/FILE.DAT");
  EXPECT_FALSE(nowhere.Write("x"));
  EXPECT_NE(nowhere.Error(), 0);
  EXPECT_FALSE(nowhere.Commit());
  // The rename fails (a directory stands where the file should go): the temporary goes too.
  fs::create_directories(dir.path() / "TAKEN" / "inside");
  AtomicFile blocked(dir.str() + "TAKEN");
  ASSERT_TRUE(blocked.Write("x"));
  EXPECT_FALSE(blocked.Commit());
  EXPECT_NE(blocked.Error(), 0);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"TAKEN"});
  EXPECT_FALSE(WriteFileAtomic(dir.str() + "missing/FILE.DAT", "x"));
}

TEST(AtomicFileTest, AFixedTemporaryNameIsCreatedAnew) {
  test::TempDir dir;
  dir.Write("TEMP.HST", "a stale, longer temporary file");
  AtomicFile::Options options;
  options.sync = false;
  options.temp_name = "TEMP.HST";
  AtomicFile block(dir.str() + "00000001.HST", options);
  EXPECT_EQ(block.TempPath(), "");
  ASSERT_TRUE(block.Write("block"));
  EXPECT_EQ(block.TempPath(), dir.str() + "TEMP.HST");
  EXPECT_EQ(dir.Read("TEMP.HST"), "block");
  ASSERT_TRUE(block.Commit());
  EXPECT_EQ(dir.Read("00000001.HST"), "block");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"00000001.HST"});
}

TEST(AtomicFileTest, TheModeIsTakenBeforeTheUmask) {
  test::TempDir dir;
  const mode_t mask = ::umask(022);
  AtomicFile::Options options;
  options.mode = 0644;
  EXPECT_TRUE(WriteFileAtomic(dir.str() + "PACKET", "x", options));
  EXPECT_TRUE(WriteFileAtomic(dir.str() + "PLAIN", "x"));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir.str() + "PACKET").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir.str() + "PLAIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
}

TEST(WholeFileTest, ReadAndWriteWholeFiles) {
  test::TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_TRUE(WriteWholeFile(dir.str() + "H_CLOSE", bytes));
  std::string got = "stale";
  EXPECT_TRUE(ReadWholeFile(dir.str() + "H_CLOSE", got));
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(WriteWholeFile(dir.str() + "H_CLOSE", "ab"));  // truncated, not overlaid
  EXPECT_TRUE(ReadWholeFile(dir.str() + "H_CLOSE", got));
  EXPECT_EQ(got, "ab");
  got = "stale";
  EXPECT_FALSE(ReadWholeFile(dir.str() + "NONE", got));
  EXPECT_EQ(got, "");
  EXPECT_FALSE(ReadWholeFile("", got));
  EXPECT_FALSE(ReadWholeFile(dir.str(), got));  // a directory cannot be read
  EXPECT_FALSE(WriteWholeFile(dir.str() + "missing/H_CLOSE", "x"));
}

}  // namespace
}  // namespace tess
