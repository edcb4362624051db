// The process's derived look-up map of VL_USER.CRC against a second writer on its own file
// descriptors: every look-up answers what the files say at that moment.
#include "accounts/user_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/user_base.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::MakeUser;
using test::TempDir;

class UserIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteBase(dir_, {MakeUser("Ann Other", "Annie"), MakeUser("Bob Builder", "Bobby")});
    writer_ = std::make_unique<UserObject>(dir_.str(), console_, HashCost::TestOnly());
    ASSERT_TRUE(writer_->IsOpen());
  }
  // A look-up as the logon makes it: a fresh object on the process's map.
  int32_t Look(std::string_view name) {
    UserObject reader(dir_.str(), console_, HashCost::TestOnly(), &cache_);
    return reader.FindRecord(0, name);
  }
  // The same without any derived data: what the files say.
  int32_t Truth(std::string_view name) {
    UserObject plain(dir_.str(), console_, HashCost::TestOnly());
    return plain.FindRecord(0, name);
  }
  void Rename(int32_t n, std::string_view name) {
    ASSERT_TRUE(writer_->ReadRec(n));
    SetFieldText(writer_->UserInfo.Name, name);
    ASSERT_TRUE(writer_->WriteRec(n));
  }
  int32_t Append(std::string_view name, std::string_view handle = {}) {
    int32_t n = 0;
    EXPECT_EQ(writer_->Register(MakeUser(name, handle), n), RegisterResult::kOk);
    return n;
  }
  struct stat Stat() const {
    struct stat st {};
    ::stat((dir_.str() + "VL_USER.CRC").c_str(), &st);
    return st;
  }

  TempDir dir_;
  ConsoleCapture console_;
  UserIndexCache cache_;
  std::unique_ptr<UserObject> writer_;
};

TEST_F(UserIndexTest, EveryChangeIsFoundOnTheVeryNextLookup) {
  const std::string forged =
      test::ForgeName("IMPOSTOR ", static_cast<uint32_t>(GetNameCRC("Ann Other")));
  ASSERT_FALSE(forged.empty());
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, int32_t>> want;
  } steps[] = {
      {"as written",
       [] {},
       {{"ann other", 2}, {"BOBBY", 3}, {"carol", Notfound}, {forged, Notfound}}},
      {"appended",
       [&] { Append("Carol Singer", "Carrie"); },
       {{"carol singer", 4}, {"carrie", 4}, {"ann other", 2}}},
      {"appended twice",
       [&] { Append("Dan Dare"), Append("Eve Evans", "Evie"); },
       {{"dan dare", 5}, {"evie", 6}, {"ann other", 2}}},
      {"renamed in place",
       [&] { Rename(2, "Anna Other"); },
       {{"ann other", Notfound}, {"anna other", 2}, {"annie", 2}}},
      // The old name, free again, becomes a later caller's handle.
      {"renamed and appended",
       [&] { Rename(3, "Robert Builder"), Append("Fay Wray", "ann other"); },
       {{"bob builder", Notfound}, {"robert builder", 3}, {"bobby", 3}, {"ann other", 7}}},
      // Its hash is the handle's of record 7: that candidate is rejected by its text.
      {"colliding name appended",
       [&] { Append(forged); },
       {{forged, 8}, {"anna other", 2}, {"ann other", 7}}},
      {"replaced by a rebuilt index (new inode)",
       [&] {
         // The user file edited by a tool, the index then rebuilt and renamed into place.
         UserType u = MakeUser("Zed Zulu");
         const UserBytes b = EncodeUser(u);
         auto dat = SharedFile::Open(dir_.str() + "VL_USER.DAT", false, nullptr);
         ASSERT_TRUE(dat && dat->WriteAt(5 * kUserRecSize, b.data(), b.size()));
         const ino_t before = Stat().st_ino;
         ASSERT_TRUE(writer_->ReIndex());
         ASSERT_NE(Stat().st_ino, before);
       },
       {{"dan dare", Notfound}, {"zed zulu", 5}, {"fay wray", 7}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // The first look-up after a change, the one that catches up, and the map's own.
    for (int round = 0; round < 3; ++round) {
      for (const auto& [name, rec] : s.want) {
        EXPECT_EQ(Look(name), rec) << name << " round " << round;
        EXPECT_EQ(Truth(name), rec) << name;
      }
    }
  }
}

TEST_F(UserIndexTest, ManyRenamesKeepTheMapEqualToTheFile) {
  // Enough users that keys share runs of slots, and renames that take keys out of the middle
  // of them.
  constexpr int kUsers = 3000;
  std::vector<UserType> users;
  std::vector<std::string> names;
  for (int i = 0; i < kUsers; ++i) {
    names.push_back("User " + std::to_string(i));
    users.push_back(MakeUser(names.back(), "h" + std::to_string(i)));
  }
  test::WriteBase(dir_, users);
  writer_ = std::make_unique<UserObject>(dir_.str(), console_, HashCost::TestOnly());
  UserObject reader(dir_.str(), console_, HashCost::TestOnly(), &cache_);
  uint32_t x = 7;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> gone;
    for (int k = 0; k < 300; ++k) {
      x = x * 1103515245u + 12345u;
      const int i = static_cast<int>((x >> 8) % kUsers);
      gone.push_back(names[i]);
      names[i] = "Renamed " + std::to_string(round) + " " + std::to_string(k);
      Rename(i + 2, names[i]);
    }
    reader.FindRecord(0, names[0]);  // sees the change
    for (int i = 0; i < kUsers; ++i) {
      ASSERT_EQ(reader.FindRecord(0, names[i]), i + 2) << names[i] << " round " << round;
      ASSERT_EQ(reader.FindRecord(0, "h" + std::to_string(i)), i + 2) << round;
    }
    for (const std::string& name : gone) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        ASSERT_EQ(reader.FindRecord(0, name), Notfound) << name;
      }
    }
  }
  EXPECT_GT(cache_.Stats().changes, 3u);
}

TEST_F(UserIndexTest, TwoWritesWithinOneTickAreBothSeen) {
  // Same size, and the same mtime and ctime at the resolution this map sees them (a
  // filesystem of ten-second stamps): only a re-read tells the two writes apart.
  UserIndexCache coarse(10'000'000'000);
  const auto look = [&](std::string_view name) {
    UserObject reader(dir_.str(), console_, HashCost::TestOnly(), &coarse);
    return reader.FindRecord(0, name);
  };
  for (int i = 0; i < 5; ++i) {
    const std::string first = "First " + std::to_string(i);
    const std::string second = "Second " + std::to_string(i);
    Rename(2, first);
    ASSERT_EQ(look(first), 2);
    ASSERT_EQ(look(first), 2);  // the map has caught up with the first write
    Rename(2, second);
    EXPECT_EQ(look(second), 2) << i;
    EXPECT_EQ(look(first), Notfound) << i;
  }
}

TEST_F(UserIndexTest, AQuietFileIsAnsweredFromTheMapAndAnUnchangedEntryIsNotWritten) {
  EXPECT_EQ(Look("bobby"), 3);
  // Quiet for longer than two ticks of any clock the file's stamps come from.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(Look("bobby"), 3);
  EXPECT_EQ(Look("bobby"), 3);
  UserIndexCache::Counts before = cache_.Stats();
  EXPECT_EQ(Look("ann other"), 2);
  EXPECT_EQ(Look("nobody"), Notfound);
  EXPECT_EQ(cache_.Stats().map, before.map + 2);
  EXPECT_EQ(cache_.Stats().catch_ups, before.catch_ups);
  EXPECT_EQ(cache_.Stats().scans, before.scans);
  // A write-back that changes neither name nor handle leaves the index file as it was.
  const struct stat a = Stat();
  ASSERT_TRUE(writer_->ReadRec(3));
  writer_->UserInfo.Credits += 10;
  ASSERT_TRUE(writer_->WriteRec(3));
  const struct stat b = Stat();
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  before = cache_.Stats();
  EXPECT_EQ(Look("bobby"), 3);
  EXPECT_EQ(cache_.Stats().map, before.map + 1);
  EXPECT_EQ(cache_.Stats().catch_ups, before.catch_ups);
}

TEST_F(UserIndexTest, ARecordThatCannotBeReadIsAnErrorNotNotfound) {
  EXPECT_EQ(Look("bobby"), 3);
  EXPECT_EQ(Look("bobby"), 3);
  UserObject reader(dir_.str(), console_, HashCost::TestOnly(), &cache_);
  // The user file loses record 3 under the open object: the map still names it.
  std::filesystem::resize_file(dir_.path() / "VL_USER.DAT", 3 * kUserRecSize + 100);
  EXPECT_EQ(reader.FindRecord(0, "bobby"), FindIoError);
  EXPECT_EQ(reader.FindRecord(0, "annie"), 2);
}

// Two processes register callers and a third rebuilds the index (a new inode each time) while
// this one looks callers up through its map: every caller whose registration ended before a
// look-up started is found by it, at its own record.
TEST(UserIndexProcesses, NothingRegisteredBeforeALookupIsMissed) {
  TempDir dir;
  {
    ConsoleCapture c;
    UserObject make(dir.str(), c);
  }
  const auto spawn = [](const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  };
  constexpr int kEach = 300;
  std::vector<pid_t> children;
  for (int who = 0; who < 2; ++who) {
    children.push_back(spawn([&dir, who] {
      for (int i = 0; i < kEach; ++i) {
        ConsoleCapture console;
        UserObject base(dir.str(), console, HashCost::TestOnly());
        int32_t n = 0;
        const std::string name = "W" + std::to_string(who) + " CALLER " + std::to_string(i);
        if (base.Register(MakeUser(name, name + " H"), n) != RegisterResult::kOk) return 1;
      }
      return 0;
    }));
  }
  children.push_back(spawn([&dir] {
    for (int i = 0; i < 60; ++i) {
      ConsoleCapture console;
      UserObject base(dir.str(), console);
      if (!base.ReIndex()) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  }));
  UserIndexCache cache;
  ConsoleCapture console;
  const std::string crc = dir.str() + "VL_USER.CRC";
  int checked = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (uint32_t x = 1; checked < 3000 && std::chrono::steady_clock::now() < deadline;) {
    // Entries are written after their records, so an entry means a finished registration.
    struct stat st {};
    if (::stat(crc.c_str(), &st) != 0) continue;
    const int32_t count = static_cast<int32_t>(st.st_size / kCrcRecSize);
    if (count <= kFirstUserRec) continue;
    UserObject base(dir.str(), console, HashCost::TestOnly(), &cache);
    x = x * 1103515245u + 12345u;
    // The newest caller and one from anywhere before it.
    for (const int32_t r :
         {count - 1, kFirstUserRec + static_cast<int32_t>((x >> 8) % (count - 2))}) {
      ASSERT_TRUE(base.ReadRec(r));
      const std::string name = FieldText(base.UserInfo.Name);
      ASSERT_EQ(base.FindRecord(0, name), r) << name;
      ASSERT_EQ(base.FindRecord(0, name + " H"), r) << name;
      ++checked;
    }
    if (count == kFirstUserRec + 2 * kEach) break;
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tess
