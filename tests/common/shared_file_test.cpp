/*
 * Exercises shared files on a real file system: opening, locked record appends and whole-file
 * replacement. Each test works in its own temporary directory, so no file carries over between
 * them. The append test forks two writers onto one path, waits for both to exit, then judges their
 * work by the file's size and by the records read back.
 */
#include "common/shared_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/support/fakes.h"

namespace tess {
namespace {

TEST(SharedFileTest, OpenTellsMissingFromBrokenAndNeverTruncates) {
  test::TempDir dir;
  SharedFile::Status st;
  EXPECT_EQ(SharedFile::Open(dir.str() + "NONE.DAT", false, &st), nullptr);
  EXPECT_EQ(st, SharedFile::Status::kMissing);
  dir.Write("AREA.IDX", "keep me");
  auto f = SharedFile::Open(dir.str() + "AREA.IDX", true, &st);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 7);  // opened with create: not emptied
  // A directory where the file should be is an error, not "missing".
  std::filesystem::create_directory(dir.path() / "ADIR.IDX");
  EXPECT_EQ(SharedFile::Open(dir.str() + "ADIR.IDX", true, &st), nullptr);
  EXPECT_EQ(st, SharedFile::Status::kError);
  char buf[16];
  // Eight bytes from offset 4 would end at 12, but the file holds 7.
  EXPECT_FALSE(f->ReadAt(4, buf, 8));  // a short read fails
}

TEST(SharedFileTest, TwoProcessesAppendingUnderTheLockNeverShareARecord) {
  test::TempDir dir;
  const std::string path = dir.str() + "RECS.DAT";
  constexpr int kEach = 500;
  constexpr std::size_t kRec = 16;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    if (kids[k] == 0) {
      SharedFile::Status st;
      // Opened after the fork, so each child has an open file of its own rather than one inherited
      // from the parent.
      auto f = SharedFile::Open(path, true, &st);
      for (int i = 0; i < kEach; ++i) {
        char rec[kRec];
        std::snprintf(rec, sizeof rec, "%d:%07d....", k, i);
        FileLock lock(*f);
        if (f->AppendRecord(rec, kRec) < 0) _exit(1);
      }
      // _exit keeps the child from returning into the test runner and going on with the parent's
      // tests.
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  SharedFile::Status st;
  auto f = SharedFile::Open(path, false, &st);
  ASSERT_EQ(f->Size(), static_cast<int64_t>(2 * kEach * kRec));
  std::set<std::string> seen;
  for (int i = 0; i < 2 * kEach; ++i) {
    char rec[kRec];
    ASSERT_TRUE(f->ReadAt(static_cast<int64_t>(i) * kRec, rec, kRec));
    // Eleven bytes cover the writer, the colon, the seven digits and two dots, so a record written
    // twice leaves fewer than 1000 keys.
    seen.insert(std::string(rec, 11));
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
}

TEST(SharedFileTest, ReplaceFileSwapsWholeOrNotAtAll) {
  test::TempDir dir;
  dir.Write("NODESTAT.DAT", "old");
  EXPECT_TRUE(ReplaceFile(dir.str() + "NODESTAT.DAT", "new content"));
  EXPECT_EQ(dir.Read("NODESTAT.DAT"), "new content");
  EXPECT_FALSE(ReplaceFile(dir.str() + "missing/NODESTAT.DAT", "x"));
}

}  // namespace
}  // namespace tess
