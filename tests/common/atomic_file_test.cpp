/*
 * Checks that a file is replaced as a whole or not at all. Bytes go to a temporary file in the
 * target's directory, and Commit renames it over the target; a Discard, a failure or the object's
 * end removes it. The tests therefore compare the target's content and the full directory listing
 * before and after each outcome. Further cases cover fixed temporary names, planted links,
 * directories held by descriptor and file modes. The last test covers the plain whole-file
 * helpers, which write straight to the named file.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// Lists everything in the directory, so a temporary file left behind shows up. Sorting is needed
// because the iterator's order is unspecified.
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
    // The two entries are the old target and the temporary file.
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
    // The block ends the object's life without a commit, and its destructor has to remove the
    // temporary file.
    AtomicFile file(target);
    ASSERT_TRUE(file.Write("half of it"));
  }  // an early return
  EXPECT_EQ(dir.Read("NODESTAT.DAT"), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"NODESTAT.DAT"});
  AtomicFile discarded(target);
  ASSERT_TRUE(discarded.Write("x"));
  // The object is still alive at the check below, so the removal is the work of Discard and not of
  // the destructor.
  discarded.Discard();
  EXPECT_EQ(Names(dir), std::vector<std::string>{"NODESTAT.DAT"});
}

TEST(AtomicFileTest, FailuresAreReportedAndLeaveNothingHalfWritten) {
  test::TempDir dir;
  // No such directory: the temporary file cannot be made.
  AtomicFile nowhere(dir.str() + "missing/FILE.DAT");
  EXPECT_FALSE(nowhere.Write("x"));
  EXPECT_NE(nowhere.Error(), 0);
  // A commit after a failed write must fail as well, or a caller that checks just the last step
  // would take the file as saved.
  EXPECT_FALSE(nowhere.Commit());
  // The rename fails (a directory stands where the file should go): the temporary goes too.
  fs::create_directories(dir.path() / "TAKEN" / "inside");
  // Writing succeeds because the temporary file has a name of its own; the trouble appears at the
  // rename, since a file cannot replace a directory.
  AtomicFile blocked(dir.str() + "TAKEN");
  ASSERT_TRUE(blocked.Write("x"));
  EXPECT_FALSE(blocked.Commit());
  EXPECT_NE(blocked.Error(), 0);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"TAKEN"});
  EXPECT_FALSE(WriteFileAtomic(dir.str() + "missing/FILE.DAT", "x"));
}

TEST(AtomicFileTest, AFixedTemporaryNameIsCreatedAnew) {
  test::TempDir dir;
  // The old content is longer than the new, so a file that was reused without being emptied would
  // show its tail.
  dir.Write("TEMP.HST", "a stale, longer temporary file");
  AtomicFile::Options options;
  options.sync = false;
  options.temp_name = "TEMP.HST";
  AtomicFile block(dir.str() + "00000001.HST", options);
  // The temporary file is made at the first write, and until then there is no path to report.
  EXPECT_EQ(block.TempPath(), "");
  ASSERT_TRUE(block.Write("block"));
  EXPECT_EQ(block.TempPath(), dir.str() + "TEMP.HST");
  EXPECT_EQ(dir.Read("TEMP.HST"), "block");
  ASSERT_TRUE(block.Commit());
  EXPECT_EQ(dir.Read("00000001.HST"), "block");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"00000001.HST"});
}

// In a directory others may write: a link planted at the fixed temporary name or at the target
// is replaced, and what it points to is never written.
TEST(AtomicFileTest, APlantedLinkIsReplacedNeverFollowed) {
  test::TempDir dir;
  test::TempDir outside;
  // The file lies in a second directory, so a write through either link would show in its content.
  const std::string victim = outside.Write("VICTIM", "precious");
  fs::create_symlink(victim, dir.path() / "TEMP.HST");
  fs::create_symlink(victim, dir.path() / "00000001.HST");
  AtomicFile::Options options;
  options.sync = false;
  options.temp_name = "TEMP.HST";
  EXPECT_TRUE(WriteFileAtomic(dir.str() + "00000001.HST", "block", options));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / "00000001.HST")));
  EXPECT_EQ(dir.Read("00000001.HST"), "block");
  fs::create_symlink(victim, dir.path() / "H_CLOSE");
  // Default options take the other way, a generated temporary name, and here the link stands at
  // the target. Rename replaces the link itself.
  EXPECT_TRUE(WriteFileAtomic(dir.str() + "H_CLOSE", "CLOSE LINK\r\n", {}));
  EXPECT_EQ(dir.Read("H_CLOSE"), "CLOSE LINK\r\n");
  EXPECT_EQ(outside.Read("VICTIM"), "precious");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"00000001.HST", "H_CLOSE"}));
}

// Names taken in a directory held open: the files land there even when its path now leads
// elsewhere.
TEST(AtomicFileTest, NamesInADirectoryHeldOpen) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "CALL");
  const int fd = ::open((dir.str() + "CALL").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor follows the directory to its new name, while the path CALL now leads to a
  // fresh, empty one. Code that went by the path would put its files there.
  fs::rename(dir.path() / "CALL", dir.path() / "MOVED");
  fs::create_directory(dir.path() / "CALL");
  // One round uses a fixed temporary name without syncing, the other a generated name with it.
  // Both names are relative to dir_fd, so the temporary file and the rename must each go through
  // the descriptor.
  for (const std::string& temp : {std::string("TEMP.HST"), std::string()}) {
    AtomicFile::Options options;
    options.sync = temp.empty();
    options.temp_name = temp;
    options.dir_fd = fd;
    AtomicFile file(temp.empty() ? "H_CLOSE" : "00000000.HST", options);
    ASSERT_TRUE(file.Open());
    EXPECT_GE(file.Fd(), 0);
    ASSERT_TRUE(file.Write("x"));
    ASSERT_TRUE(file.Commit());
    // The commit closes the descriptor, so one fetched earlier must not be used after it.
    EXPECT_EQ(file.Fd(), -1);
  }
  ::close(fd);
  EXPECT_EQ(dir.Read("MOVED/00000000.HST"), "x");
  EXPECT_EQ(dir.Read("MOVED/H_CLOSE"), "x");
  EXPECT_TRUE(fs::is_empty(dir.path() / "CALL"));
}

TEST(AtomicFileTest, TheModeIsTakenBeforeTheUmask) {
  test::TempDir dir;
  // The umask belongs to the whole process. The old one is put back before the first ASSERT, which
  // could leave the test early and pass the changed mask on to later tests.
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
  // The length of 6 keeps the NUL inside the string, to show that files are handled as bytes and
  // not as text.
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_TRUE(WriteWholeFile(dir.str() + "H_CLOSE", bytes));
  std::string got = "stale";
  EXPECT_TRUE(ReadWholeFile(dir.str() + "H_CLOSE", got));
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(WriteWholeFile(dir.str() + "H_CLOSE", "ab"));  // truncated, not overlaid
  EXPECT_TRUE(ReadWholeFile(dir.str() + "H_CLOSE", got));
  EXPECT_EQ(got, "ab");
  // A failed read empties the string too, so old content cannot be mistaken for the file's.
  got = "stale";
  EXPECT_FALSE(ReadWholeFile(dir.str() + "NONE", got));
  EXPECT_EQ(got, "");
  EXPECT_FALSE(ReadWholeFile("", got));
  EXPECT_FALSE(ReadWholeFile(dir.str(), got));  // a directory cannot be read
  EXPECT_FALSE(WriteWholeFile(dir.str() + "missing/H_CLOSE", "x"));
}

}  // namespace
}  // namespace tess
