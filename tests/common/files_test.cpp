/*
 * Checks DOS-style name matching and the file helpers built round it: searching, size and time
 * look-ups, fingerprints, copying and deleting. The tests work on real files in a temporary
 * directory that each test gets afresh. After a copy or delete they list the whole directory as
 * well as reading the files, so that a leftover working file or a damaged earlier target shows up.
 * Copying takes an optional slicer, and small pumps behind it count the yields or ask to quit part
 * way.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/dates.h"
#include "common/wildcard.h"
#include "platform/pump.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

TEST(Wildcard, DosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A pattern ending in .* also accepts a name without a dot, and one ending in a bare dot accepts
  // nothing else. Case is folded for ASCII letters alone: 0xC9 and 0xE9 are a capital and small
  // pair in Latin-1, yet they do not match.
  const Case cases[] = {
      {"*.*", "README", true},  // every file, with or without a dot
      {"*.*", "a.txt", true},
      {"*.*", ".hidden", true},
      {"*", "a.b.c", true},
      {"*.TXT", "notes.txt", true},  // case is ignored
      {"notes.TXT", "NOTES.txt", true},
      {"*.TXT", "notes.txt.bak", false},
      {"*.TXT", "txt", false},
      {"?.DAT", "A.DAT", true},
      {"?.DAT", "AB.DAT", false},
      {"?.DAT", ".DAT", false},
      {"README.*", "README", true},
      {"README.*", "README.1ST", true},
      {"READ*", "README.1ST", true},
      {"*.", "README", true},  // names without an extension
      {"*.", "a.txt", false},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxCxxB", false},
      {"*X", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaY", false},
      {"\xC9*", "\xC9T\xC9", true},  // 8-bit bytes compare exactly
      {"\xC9*", "\xE9T\xC9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
  EXPECT_TRUE(HasWildcards("A?"));
  EXPECT_FALSE(HasWildcards("A.TXT"));
}

class FilesTest : public ::testing::Test {
 protected:
  // Sets access and modification time to a whole second, so expected values can be exact. The
  // ASSERT leaves this helper on failure, not the test that called it.
  void SetMtime(const std::string& relative, int64_t posix) {
    const timespec times[2] = {{static_cast<time_t>(posix), 0}, {static_cast<time_t>(posix), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.str() + relative).c_str(), times, 0), 0);
  }
  bool Exists(const std::string& relative) { return fs::exists(dir.path() / relative); }
  // Every name the search reports, sorted.
  std::vector<std::string> Matches(const std::string& pattern) {
    std::vector<std::string> out;
    FileSearch s;
    FoundFile f;
    // First starts the search and Next continues it; f is read only after one of them has returned
    // true. Directory order is unspecified, hence the sort, which puts capitals before small
    // letters.
    for (bool more = s.First(dir.str() + pattern, f); more; more = s.Next(f)) {
      out.push_back(f.Name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Unlike Matches, this lists the directory without the search code under test, and includes
  // subdirectories.
  std::vector<std::string> Left() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir;
};

using Names = std::vector<std::string>;

TEST_F(FilesTest, SearchMatchesFilesByDosPattern) {
  dir.Write("README", "r");
  dir.Write("a.txt", "aa");
  dir.Write("B.TXT", "bbb");
  dir.Write("data.dat", "dddd");
  fs::create_directory(dir.path() / "sub.txt");  // directories never match

  EXPECT_EQ(Matches("*.*"), (Names{"B.TXT", "README", "a.txt", "data.dat"}));
  EXPECT_EQ(Matches("*.txt"), (Names{"B.TXT", "a.txt"}));
  EXPECT_EQ(Matches("?.TXT"), (Names{"B.TXT", "a.txt"}));
  EXPECT_EQ(Matches("read*"), (Names{"README"}));
  EXPECT_EQ(Matches("*."), (Names{"README"}));
  EXPECT_EQ(Matches("*.zip"), Names{});
  EXPECT_EQ(Matches("sub.txt"), Names{});
  EXPECT_EQ(Matches("nosuchdir/*.*"), Names{});
  EXPECT_EQ(Matches(""), Names{});
}

// The answer 0 covers a missing file, a missing directory and an empty file alike, so fcheck
// cannot serve as a test for existence.
TEST_F(FilesTest, FcheckGivesSizeOfFirstMatchOrZero) {
  dir.Write("a.txt", "12345");
  dir.Write("README", "1234567");
  EXPECT_EQ(fcheck(dir.str() + "a.txt"), 5);
  EXPECT_EQ(fcheck(dir.str() + "A.TX?"), 5);  // pattern case is ignored
  EXPECT_EQ(fcheck(dir.str() + "READ*.*"), 7);
  EXPECT_EQ(fcheck(dir.str() + "missing.txt"), 0);
  EXPECT_EQ(fcheck(dir.str() + "*.zip"), 0);
  EXPECT_EQ(fcheck(dir.str() + "nosuchdir/a.txt"), 0);
  dir.Write("empty.bin", "");
  EXPECT_EQ(fcheck(dir.str() + "empty.bin"), 0);
}

TEST_F(FilesTest, FileTimesAreLocalWallTime) {
  dir.Write("a.txt", "12345");
  const int64_t posix = 789059100;  // 2 January 1995 15:05 UTC
  SetMtime("a.txt", posix);
  struct Zone {
    const char* tz;
    int32_t time;
  };
  // The file's stored time stays the same while the zone changes: 15:05 UTC is 20:35 at 5:30 east,
  // so the result grows by 19800. The time comes back both as the result and through t, which a
  // miss resets to 0.
  for (const Zone z : {Zone{"UTC0", 789059100}, Zone{"<+0530>-5:30", 789059100 + 19800}}) {
    test::ScopedTz scoped(z.tz);
    int32_t t = -7;
    EXPECT_EQ(fcheck_and_Unix(dir.str() + "a.txt", t), z.time) << z.tz;
    EXPECT_EQ(t, z.time);
    EXPECT_EQ(fcheck_and_Unix(dir.str() + "*.TXT", t), z.time) << z.tz;
  }
  int32_t t = -7;
  EXPECT_EQ(fcheck_and_Unix(dir.str() + "missing", t), 0);
  EXPECT_EQ(t, 0);
}

TEST_F(FilesTest, FingerprintIsNameSizeAndTime) {
  test::ScopedTz scoped("UTC0");
  dir.Write("a.txt", "12345");
  SetMtime("a.txt", 789059100);
  // The name is taken from the file found, in capitals, so a wildcard gives the same fingerprint
  // as the full name.
  EXPECT_EQ(fcheckUnix(dir.str() + "a.txt"), StringCRC("A.TXT 5 789059100"));
  EXPECT_EQ(fcheckUnix(dir.str() + "*.txt"), StringCRC("A.TXT 5 789059100"));
  EXPECT_EQ(fcheckUnix(dir.str() + "missing"), 0u);

  // The text is cut to 128 characters, so only the first 128 take part.
  const std::string longname(126, 'n');
  dir.Write(longname, "12345");
  // 126 letters, a blank and the 5 fill the 128 characters, so the time drops out and need not be
  // set for this file.
  EXPECT_EQ(fcheckUnix(dir.str() + longname), StringCRC(std::string(126, 'N') + " 5"));
}

TEST_F(FilesTest, CopyIsByteExactAndReplacesTheTarget) {
  std::string body(200001, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a block copied to
  // the wrong place would show.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::string src = dir.Write("SRC.BIN", body);
  dir.Write("OLD.BIN", std::string(300000, 'x'));  // longer than the copy

  EXPECT_EQ(CopyFiles(src, dir.str() + "NEW.BIN"), CopyResult::kCopied);
  EXPECT_EQ(dir.Read("NEW.BIN"), body);
  EXPECT_EQ(CopyFiles(src, dir.str() + "OLD.BIN"), CopyResult::kCopied);
  EXPECT_EQ(dir.Read("OLD.BIN"), body);
  EXPECT_EQ(dir.Read("SRC.BIN"), body);
  EXPECT_EQ(Left(), (Names{"NEW.BIN", "OLD.BIN", "SRC.BIN"}));  // nothing left beside them

  dir.Write("EMPTY", "");
  EXPECT_EQ(CopyFiles(dir.str() + "EMPTY", dir.str() + "EMPTY2"), CopyResult::kCopied);
  EXPECT_TRUE(Exists("EMPTY2"));
}

TEST_F(FilesTest, CopyYieldsBeforeEveryReadAndWrite) {
  const std::string src = dir.Write("SRC.BIN", std::string(130000, 'q'));  // three blocks
  // The pump reports an event on each call, yet the total must still be 7: a copy step asks once
  // and does not drain the queue. The total also depends on the block size, since 130000 bytes
  // must make three blocks.
  struct CountingPump final : platform::EventPump {
    platform::PumpResult PumpOne() override {
      ++calls;
      return platform::PumpResult::kDispatched;
    }
    int calls = 0;
  } pump;
  test::ManualClock clock;
  platform::Slicer slicer(clock, pump);
  EXPECT_EQ(CopyFiles(src, dir.str() + "DST.BIN", &slicer), CopyResult::kCopied);
  EXPECT_EQ(pump.calls, 3 * 2 + 1);  // read+write per block, then the read that finds the end
}

// A hard link is a second name for the same file, so comparing paths would not find it. Writing to
// such a target could destroy the source while it is being read.
TEST_F(FilesTest, CopyOntoItselfChangesNothing) {
  const std::string src = dir.Write("AREA1/FILE.ZIP", "payload");
  fs::create_hard_link(src, dir.path() / "LINKED.ZIP");
  EXPECT_EQ(CopyFiles(src, src), CopyResult::kSameFile);
  EXPECT_EQ(CopyFiles(src, dir.str() + "AREA1/../AREA1/./FILE.ZIP"), CopyResult::kSameFile);
  EXPECT_EQ(CopyFiles(src, dir.str() + "LINKED.ZIP"), CopyResult::kSameFile);
  EXPECT_EQ(dir.Read("AREA1/FILE.ZIP"), "payload");
  EXPECT_EQ(fs::directory_iterator(dir.path() / "AREA1")->path().filename(), "FILE.ZIP");
}

TEST_F(FilesTest, FailedCopiesLeaveNoTarget) {
  dir.Write("KEEP.BIN", "earlier target");
  EXPECT_EQ(CopyFiles(dir.str() + "MISSING", dir.str() + "NEW.BIN"), CopyResult::kFailed);
  EXPECT_FALSE(Exists("NEW.BIN"));
  fs::create_directory(dir.path() / "ADIR");
  EXPECT_EQ(CopyFiles(dir.str() + "ADIR", dir.str() + "NEW.BIN"), CopyResult::kFailed);
  EXPECT_EQ(CopyFiles(dir.str() + "KEEP.BIN", dir.str() + "ADIR"), CopyResult::kFailed);
  // The directory part of a target is not created, and a target that is a directory is refused
  // rather than filled with a file of the source's name.
  EXPECT_EQ(CopyFiles(dir.str() + "KEEP.BIN", dir.str() + "NODIR/NEW.BIN"), CopyResult::kFailed);
  EXPECT_EQ(Left(), (Names{"ADIR", "KEEP.BIN"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "ADIR"));
}

// A quit request in the middle of a copy stops it; the half-written copy is removed and an
// earlier target stays as it was.
TEST_F(FilesTest, QuitDuringCopyLeavesNoPartialTarget) {
  const std::string src = dir.Write("SRC.BIN", std::string(200000, 's'));
  dir.Write("DST.BIN", "earlier target");
  struct QuitLater final : platform::EventPump {
    platform::PumpResult PumpOne() override {
      // The calls run read, write, read, write, so the fourth comes before the second write, when
      // one block has already been written. The earlier target can survive this only if the new
      // bytes go elsewhere first.
      return ++calls == 4 ? platform::PumpResult::kQuit : platform::PumpResult::kNone;
    }
    int calls = 0;
  } pump;
  test::ManualClock clock;
  platform::Slicer slicer(clock, pump);
  EXPECT_EQ(CopyFiles(src, dir.str() + "DST.BIN", &slicer), CopyResult::kFailed);
  EXPECT_TRUE(slicer.ProgShutDown);
  EXPECT_EQ(dir.Read("DST.BIN"), "earlier target");
  EXPECT_EQ(Left(), (Names{"DST.BIN", "SRC.BIN"}));
}

// A full disk, simulated by the file-size limit: the write fails part way.
TEST_F(FilesTest, ShortWriteIsReportedAndCleanedUp) {
  const std::string src = dir.Write("SRC.BIN", std::string(300000, 'w'));
  dir.Write("DST.BIN", "earlier target");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 100000;
  // By default SIGXFSZ ends the process. With the signal ignored, the write past 100000 bytes
  // returns an error that CopyFiles can report.
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CopyResult r = CopyFiles(src, dir.str() + "DST.BIN");
  // The limit holds for the whole process, so it is lifted before any check runs, and before the
  // signal handler is put back.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, CopyResult::kFailed);
  EXPECT_EQ(dir.Read("DST.BIN"), "earlier target");
  EXPECT_EQ(Left(), (Names{"DST.BIN", "SRC.BIN"}));
}

TEST_F(FilesTest, DeleteRemovesOnlyWritableMatches) {
  for (const char* n : {"a.tmp", "B.TMP", "c.tmp.keep", "README", "d.txt"}) dir.Write(n, "x");
  dir.Write("RO.TMP", "x");
  // Unix allows a read-only file to be removed from a writable directory, so FileDelete has to
  // look at the permissions itself. Of the names matching *.TMP, a.tmp and B.TMP go; this file and
  // the directory e.tmp stay.
  fs::permissions(dir.path() / "RO.TMP", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(dir.path() / "e.tmp");

  EXPECT_EQ(FileDelete(dir.str() + "*.TMP"), 2);
  EXPECT_EQ(Left(), (Names{"README", "RO.TMP", "c.tmp.keep", "d.txt", "e.tmp"}));
  EXPECT_EQ(FileDelete(dir.str() + "d.txt"), 1);
  EXPECT_EQ(FileDelete(dir.str() + "RO.TMP"), 0);  // read-only stays, by name too
  EXPECT_EQ(FileDelete(dir.str() + "missing*"), 0);
  EXPECT_EQ(FileDelete(dir.str() + "*.*"), 2);
  EXPECT_EQ(Left(), (Names{"RO.TMP", "e.tmp"}));
}

TEST_F(FilesTest, DeleteWorksInLongDirectories) {
  const std::string deep = "a-directory-name-well-past-forty-two-characters/and-one-more-level";
  dir.Write(deep + "/X.DAT", "x");
  dir.Write(deep + "/Y.DAT", "y");
  dir.Write(deep + "/KEEP.TXT", "k");
  // The same names near the start of the path must not be hit by a cut directory part.
  dir.Write("X.DAT", "x");
  // Guards the premise: with a shorter path the checks below would pass without testing a long
  // directory part.
  ASSERT_GT((dir.str() + deep + "/").size(), 42u);
  EXPECT_EQ(FileDelete(dir.str() + deep + "/*.DAT"), 2);
  EXPECT_FALSE(Exists(deep + "/X.DAT"));
  EXPECT_TRUE(Exists(deep + "/KEEP.TXT"));
  EXPECT_TRUE(Exists("X.DAT"));
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

TEST(FilesAndPaths, CopyAndDeleteFindExistingNamesInAnyCase) {
  test::TempDir dir;
  dir.Write("Areas/Files/readme.TXT", "hello");
  dir.Write("Areas/Files/Old.Bak", "x");
  const std::string base = dir.str();
  EXPECT_EQ(CopyFiles(base + "AREAS/FILES/README.TXT", base + "areas/files/Copy.txt"),
            CopyResult::kCopied);
  EXPECT_EQ(dir.Read("Areas/Files/Copy.txt"), "hello");  // into the directory as it is on disk
  // The target's name differs from the source's by case alone. It resolves to the readme.TXT
  // already on disk, so the copy is refused instead of making a second file beside it.
  EXPECT_EQ(CopyFiles(base + "Areas/Files/readme.txt", base + "AREAS/files/README.TXT"),
            CopyResult::kSameFile);
  EXPECT_EQ(FileDelete(base + "AREAS/FILES/*.BAK"), 1);
  EXPECT_EQ(dir.Read("Areas/Files/readme.TXT"), "hello");
}

}  // namespace
}  // namespace tess
