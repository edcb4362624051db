/*
 * Exercises the user base on real files in temporary folders, from the bytes of one record up to
 * several processes sharing the folder. VL_USER.DAT holds fixed-size records and VL_USER.CRC a
 * pair of name hashes for each; records 0 and 1 are zero placeholders, so the first user is record
 * 2. Tests lay down a base, open a UserObject on it, and in the damage cases alter the files
 * behind that object. The shared-folder tests fork children or use several objects, then judge the
 * result from the files once the writers are done.
 */
#include "accounts/user_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "accounts/admin.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/text.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::FileBytes;
using test::MakeUser;
using test::TempDir;
using test::WriteBase;
namespace fs = std::filesystem;

// A missing or wrongly sized fixture yields a record of zeros, so the value checks fail instead of
// the copy running past the array. The layout test reports the actual loading error.
UserBytes Golden() {
  const test::HexFixture f = test::LoadHexFixture("golden_user.hex");
  UserBytes b{};
  if (f.error.empty() && f.bytes.size() == b.size()) {
    std::copy(f.bytes.begin(), f.bytes.end(), b.begin());
  }
  return b;
}

// ---------------------------------------------------------------------------------------------
// The record and the index

TEST(UserRecord, HandWrittenFixtureMatchesTheLayoutField_ByField) {
  const test::HexFixture f = test::LoadHexFixture("golden_user.hex");
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.bytes.size(), kUserRecSize);
  // The sizes are asserted before the loop because it indexes the fixture's list by the layout's
  // count; a shorter list would be read past its end.
  ASSERT_EQ(f.fields.size(), kUserFieldCount);
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    EXPECT_EQ(UserLayout()[i].offset, f.fields[i].first) << f.fields[i].second;
    EXPECT_EQ(UserLayout()[i].name, f.fields[i].second);
  }
}

TEST(UserRecord, GoldenRecordDecodesToKnownValuesAndEncodesBackByteForByte) {
  const UserBytes golden = Golden();
  const UserType u = DecodeUser(golden.data());
  EXPECT_EQ(FieldText(u.Name), "John Smith");
  EXPECT_EQ(FieldText(u.Handle), "Smithy");
  EXPECT_EQ(FieldText(u.Pass), "");
  EXPECT_EQ(FieldText(u.Street), "12 High St");
  EXPECT_EQ(FieldText(u.City), "Dover");
  EXPECT_EQ(FieldText(u.Country), "UK");
  EXPECT_EQ(FieldText(u.Postal), "ct16 1aa");
  EXPECT_EQ(FieldText(u.HomePhone), "555-0100");
  EXPECT_EQ(FieldText(u.DataPhone), "555-0199");
  // Negative values here and in ExpAcc show that the sign survives decoding at both fields'
  // widths.
  EXPECT_EQ(u.BirthDay, -315532740);
  EXPECT_EQ(u.UserAcc, 10);
  EXPECT_EQ(FieldText(u.UserTags), "ABC");
  EXPECT_EQ(u.Expiry, 0x12345678);
  EXPECT_EQ(u.ExpAcc, -2);
  EXPECT_EQ(FieldText(u.ExpTags), "Z");
  EXPECT_EQ(u.Calls, 0x0102);
  EXPECT_EQ(u.LastCall, 0x30000000);
  EXPECT_EQ(u.FirstCall, 0x2F000000);
  EXPECT_EQ(u.TimeLeft, 60);
  EXPECT_EQ(u.Credits, 100000);
  EXPECT_EQ(FieldText(u.Profile), "GOLD");
  EXPECT_EQ(FieldText(u.ExpProf), "BASIC");
  EXPECT_EQ(FieldText(u.Note), "Note, with comma");
  EXPECT_EQ(u.FToday, 3);
  EXPECT_EQ(u.KToday, 0x0201);
  // Four different bytes make a wrong byte order visible: swapped, this would read 0x04030201.
  // Calls and KToday do the same for two bytes, 0x0102 against 0x0201.
  EXPECT_EQ(u.K_Uled, 0x01020304);
  EXPECT_EQ(u.K_Dled, 0x0A0B0C0D);
  EXPECT_EQ(u.F_Uled, 7);
  EXPECT_EQ(u.F_Dled, 0x7FFF);
  EXPECT_EQ(EncodeUser(u), golden);

  // Through the files: read as record 2, written back unchanged, the bytes are the fixture's.
  TempDir dir;
  WriteBase(dir, std::vector<UserBytes>{golden});
  ConsoleCapture console;
  UserObject base(dir.str(), console, HashCost::TestOnly());
  ASSERT_TRUE(base.ReadRec(2));
  EXPECT_EQ(base.UserInfo, u);
  ASSERT_TRUE(base.WriteRec(2));
  EXPECT_EQ(FileBytes(dir.str() + "VL_USER.DAT").substr(2 * kUserRecSize),
            std::string(golden.begin(), golden.end()));
}

TEST(UserRecord, CharFieldWithoutANulIsReadBounded) {
  UserBytes b{};
  std::fill(b.begin(), b.begin() + 37 + 37, 'A');  // Name and Handle full, no NUL anywhere
  // The 74 filled bytes cover two fields of 37. Reading Name must stop at its own width and not
  // run on into Handle, while Pass, still zero, counts as terminated.
  const UserType u = DecodeUser(b.data());
  EXPECT_EQ(FieldText(u.Name), std::string(37, 'A'));
  EXPECT_FALSE(FieldTerminated(u.Name));
  EXPECT_TRUE(FieldTerminated(u.Pass));
}

TEST(UserIndex, EntryIsTwoLittleEndianHashes) {
  const UserCrcType e{static_cast<NameCrc>(0x4E7775B4u), static_cast<NameCrc>(0x01020304u)};
  const auto b = EncodeCrc(e);
  // The lowest byte comes first, so 0x4E7775B4 is stored as B4 75 77 4E whatever the byte order of
  // the host.
  EXPECT_THAT(b, testing::ElementsAre(0xB4, 0x75, 0x77, 0x4E, 0x04, 0x03, 0x02, 0x01));
  EXPECT_EQ(DecodeCrc(b.data()), e);
}

TEST(NameHash, TestValuesAndItIsNotStringCRC) {
  EXPECT_EQ(static_cast<uint32_t>(GetNameCRC("abc")), 0x4E7775B4u);
  // Trimming and case folding come before hashing, so " ABC " and "abc" agree. A blank name hashes
  // to 0, the same value as a placeholder's index entry, which is why lookups need a rule for
  // zero.
  EXPECT_EQ(static_cast<uint32_t>(GetNameCRC(" ABC ")), 0x4E7775B4u);
  EXPECT_EQ(static_cast<uint32_t>(GetNameCRC("")), 0u);
  EXPECT_EQ(static_cast<uint32_t>(GetNameCRC("   ")), 0u);
  EXPECT_EQ(StringCRC("MAILBOX"), 0x04B6C36Fu);
  EXPECT_NE(static_cast<uint32_t>(GetNameCRC("MAILBOX")), StringCRC("MAILBOX"));
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(UserBaseOpen, FreshDirectoryGetsThePlaceholdersAndTheFirstUserIsRecordTwo) {
  TempDir dir;
  ConsoleCapture console;
  UserObject base(dir.str(), console, HashCost::TestOnly());
  ASSERT_TRUE(base.IsOpen());
  // Two records of 548 bytes make 1096, and two index entries of 8 bytes make 16. GetMaxRecs
  // includes these placeholders, so its value, 2, is also the number the next user gets.
  EXPECT_EQ(fs::file_size(dir.path() / "VL_USER.DAT"), 1096u);
  EXPECT_EQ(fs::file_size(dir.path() / "VL_USER.CRC"), 16u);
  EXPECT_EQ(FileBytes(dir.str() + "VL_USER.DAT"), std::string(1096, '\0'));
  EXPECT_EQ(base.GetMaxRecs(), 2);
  int32_t n = 0;
  EXPECT_EQ(base.Register(MakeUser("First Caller"), n), RegisterResult::kOk);
  EXPECT_EQ(n, 2);
}

TEST(UserBaseOpen, MissingOrShortIndexIsRebuiltWithOneEntryPerRecord) {
  const std::vector<UserType> users = {MakeUser("Ann Other", "Annie"), MakeUser("Bob Builder")};
  // Four records need 32 index bytes. The short index of 12 ends inside its second entry, and the
  // long one of 48 has two entries too many; neither length may be accepted as it stands.
  for (const char* how : {"deleted", "short", "long"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    WriteBase(dir, users);
    ConsoleCapture console;
    { UserObject first(dir.str(), console); }
    const std::string crc = dir.str() + "VL_USER.CRC";
    if (std::string(how) == "deleted") fs::remove(crc);
    if (std::string(how) == "short") fs::resize_file(crc, 12);
    if (std::string(how) == "long") fs::resize_file(crc, 48);
    UserObject base(dir.str(), console);
    ASSERT_TRUE(base.FileSafe());
    const std::string bytes = FileBytes(crc);
    ASSERT_EQ(bytes.size(), 4 * kCrcRecSize);
    EXPECT_EQ(bytes.substr(0, 16), std::string(16, '\0'));  // the placeholders
    for (std::size_t i = 0; i < users.size(); ++i) {
      // User i sits at record i + 2, so the first user's entry starts at byte 16.
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + (i + 2) * kCrcRecSize;
      EXPECT_EQ(DecodeCrc(p), CrcPair(users[i]));
    }
  }
}

TEST(UserBaseOpen, AFileThatCannotBeOpenedIsNeverReplacedAndLookupsReportAnError) {
  TempDir dir;
  WriteBase(dir, std::vector<UserType>{MakeUser("Ann Other")});
  fs::create_directory(dir.path() / "VL_USER.CRC");  // an index that cannot be opened
  ConsoleCapture console;
  UserObject base(dir.str(), console);
  EXPECT_FALSE(base.IsOpen());
  // An unreadable base must not answer Notfound: a caller would take that as proof that the name
  // is free. Register refuses for the same state, and the user file keeps its three records.
  EXPECT_EQ(base.FindRecord(0, "Ann Other"), FindIoError);
  EXPECT_NE(FindIoError, Notfound);
  EXPECT_TRUE(console.Has("IO ERROR"));
  EXPECT_EQ(fs::file_size(dir.path() / "VL_USER.DAT"), 3 * kUserRecSize);
  int32_t n = 0;
  EXPECT_EQ(base.Register(MakeUser("New One"), n), RegisterResult::kIoError);
  EXPECT_EQ(fs::file_size(dir.path() / "VL_USER.DAT"), 3 * kUserRecSize);
}

TEST(UserBaseOpen, AFileThatIsNoUserBaseIsLeftAsItIs) {
  // The text is 27 bytes, less than one record; the second case lacks a placeholder; the third
  // ends halfway through a record. Each must stay byte for byte the same, even after a
  // registration is tried.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "name,password\r\nann,secret\r\n"},
      {"one record", std::string(kUserRecSize, '\0')},
      {"three records and a half", std::string(3 * kUserRecSize + kUserRecSize / 2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("VL_USER.DAT", c.bytes);
    ConsoleCapture console;
    UserObject base(dir.str(), console);
    EXPECT_FALSE(base.IsOpen());
    EXPECT_THAT(base.Failure(), testing::HasSubstr("not a user base"));
    EXPECT_TRUE(console.Has("IO ERROR: user base: not a user base"));
    int32_t n = 0;
    EXPECT_EQ(base.Register(MakeUser("New One"), n), RegisterResult::kIoError);
    EXPECT_EQ(FileBytes(dir.str() + "VL_USER.DAT"), c.bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "VL_USER.CRC"));  // nothing indexed
  }
  // Nor is a folder of that name.
  TempDir dir;
  fs::create_directory(dir.path() / "VL_USER.DAT");
  ConsoleCapture console;
  UserObject base(dir.str(), console);
  EXPECT_FALSE(base.IsOpen());
  EXPECT_THAT(base.Failure(), testing::HasSubstr("VL_USER.DAT"));
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(UserBaseRecords, RecordNumbersOutsideTheUsersAreRefusedAndLeaveTheBufferAlone) {
  TempDir dir;
  WriteBase(dir, std::vector<UserType>{MakeUser("Ann Other")});
  ConsoleCapture console;
  UserObject base(dir.str(), console);
  const UserType marker = MakeUser("Marker");
  // The base holds records 0 to 2, so 3 is the first number past the end and 0 and 1 are the
  // placeholders. 65535 and FindIoError are lookup results, which a caller might pass on without
  // checking.
  for (int32_t n : {-1, 0, 1, 3, 65535, FindIoError}) {
    SCOPED_TRACE(n);
    // The marker is set again for each number, so a refused read that touched even part of the
    // buffer would be noticed.
    base.UserInfo = marker;
    EXPECT_FALSE(base.ReadRec(n));
    EXPECT_EQ(base.UserInfo, marker);
    EXPECT_FALSE(base.WriteRec(n));
  }
  EXPECT_EQ(FileBytes(dir.str() + "VL_USER.DAT").substr(0, 2 * kUserRecSize),
            std::string(2 * kUserRecSize, '\0'));
  EXPECT_EQ(base.GetMaxRecs(), 3);
}

// ---------------------------------------------------------------------------------------------
// Lookups

class FindTest : public testing::Test {
 protected:
  // Can be called again within a test to replace the base. The new object is built before the old
  // one is released. An assertion failing here leaves this helper but not the test that called it.
  void Make(const std::vector<UserType>& users) {
    WriteBase(dir_, users);
    base_ = std::make_unique<UserObject>(dir_.str(), console_);
    ASSERT_TRUE(base_->IsOpen());
  }
  TempDir dir_;
  ConsoleCapture console_;
  std::unique_ptr<UserObject> base_;
};

TEST_F(FindTest, ByNameOrHandleFirstHitFromTheStart) {
  Make({MakeUser("JOHN SMITH", "Jack"), MakeUser("Ann Other", "John Smith"),
        MakeUser("Empty Handle")});
  // The start number is included in the search: from 3, "john smith" skips the name in record 2
  // and hits the handle in record 3, and from 4 it finds nothing. Blank names must not match the
  // empty handle in record 4.
  struct Case {
    int32_t start;
    const char* name;
    int32_t want;
  } cases[] = {
      {0, "john smith", 2},        {0, "  JACK ", 2},       {3, "john smith", 3},
      {4, "john smith", Notfound}, {0, "ann other", 3},     {0, "", Notfound},
      {0, "   ", Notfound},        {0, "nobody", Notfound}, {0, "empty handle", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_->FindRecord(c.start, c.name), c.want);
  }
  EXPECT_EQ(base_->FindRecordCRC(GetNameCRC("jack")), 2);
  EXPECT_EQ(base_->FindRecordCRC(NameCrc{}), Notfound);  // the placeholders and empty handles
}

TEST_F(FindTest, AForgedCollidingNameFindsOnlyTheRecordWhoseTextMatches) {
  const uint32_t target = static_cast<uint32_t>(GetNameCRC("John Smith"));
  const std::string forged = test::ForgeName("IMPOSTOR ", target);
  ASSERT_FALSE(forged.empty());
  ASSERT_EQ(static_cast<uint32_t>(GetNameCRC(forged)), target);
  Make({MakeUser("John Smith", "Jack")});
  // The index alone would answer 2 here, since the two hashes are equal. The name in the record
  // has to be compared before a hit is reported.
  EXPECT_EQ(base_->FindRecord(0, forged), Notfound);
  // With a record of its own (added after the real one), each name finds its own record.
  Make({MakeUser("John Smith", "Jack"), MakeUser(forged)});
  EXPECT_EQ(base_->FindRecord(0, "john smith"), 2);
  // Record 2 has the same hash but other text, so the search must go on past it to reach 3 instead
  // of giving up at the first mismatch.
  EXPECT_EQ(base_->FindRecord(0, forged), 3);
}

TEST_F(FindTest, AZeroHashNameNeverFindsAPlaceholderOrAnEmptyHandle) {
  const std::string zero = test::ForgeName("ZERO ", 0);
  ASSERT_FALSE(zero.empty());
  ASSERT_EQ(static_cast<uint32_t>(GetNameCRC(zero)), 0u);
  Make({MakeUser("No Handle"), MakeUser("Other")});
  // Hash 0 equals the entries of both placeholders and of both users' empty handles, so several
  // entries match and none may be returned.
  EXPECT_EQ(base_->FindRecord(0, zero), Notfound);
}

TEST_F(FindTest, AReadErrorIsNotNotfound) {
  Make({MakeUser("Ann Other"), MakeUser("Bob Builder")});
  // The user file loses its last record under the open object: the index still names it.
  fs::resize_file(dir_.path() / "VL_USER.DAT", 3 * kUserRecSize + 100);
  // Bob is record 3, of which 100 bytes remain. His index entry still matches, but the text cannot
  // be confirmed, and that is an error, not a missing name. Ann's record is whole, so the next
  // lookup works again.
  EXPECT_EQ(base_->FindRecord(0, "bob builder"), FindIoError);
  EXPECT_TRUE(console_.Has("IO ERROR"));
  EXPECT_EQ(base_->FindRecord(0, "ann other"), 2);
}

// ---------------------------------------------------------------------------------------------
// The name finder's batch search

TEST(SearchRecord, BatchesFindByFirstAndLastWord) {
  TempDir dir;
  std::vector<UserBytes> records;
  records.push_back(EncodeUser(MakeUser("John Smith")));    // 2
  records.push_back(EncodeUser(MakeUser("Smiley Jones")));  // 3
  UserBytes no_nul{};
  std::fill(no_nul.begin(), no_nul.begin() + 37, 'S');  // "SSSS...": no NUL in the field
  records.push_back(no_nul);                            // 4
  for (int i = 0; i < 200; ++i)
    records.push_back(EncodeUser(MakeUser("Filler " + std::to_string(i))));
  records.push_back(EncodeUser(MakeUser("Jo Smithers")));  // 205, the last record
  WriteBase(dir, records);
  const int32_t count = 2 + static_cast<int32_t>(records.size());

  // Each typed word is the start of a word in the name. "S" hits Smith in record 2, Smiley in 3
  // and Smithers in 205, but not record 4, whose name field has no end. "jo sm" needs both words
  // to fit, and an empty text finds nothing.
  struct Case {
    const char* text;
    std::vector<int32_t> want;
  } cases[] = {
      {"SMI", {2, 3, 205}}, {"jo sm", {2, 205}}, {"S", {2, 3, 205}}, {"JONES", {3}}, {"", {}},
      {"Smiley Jo", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConsoleCapture console;
    RamFileTable ram(console);
    UserObject base(dir.str(), console);
    std::vector<int32_t> found;
    int batches = 0;
    int32_t next = 0;
    int32_t last = 0;
    std::string last_file;
    while (true) {
      RamFileObj* result = nullptr;
      // One call covers one batch starting at next and gives its hits as a file of record numbers,
      // one per line, named after the start number in hex. The return value is the last record
      // looked at, or Notfound once the end of the base is reached.
      last = base.SearchRecord(next, c.text, ram, result);
      ++batches;
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(ram.GetFileHandle("Search.Res." + Long2Hex(static_cast<uint32_t>(next))), result);
      last_file = std::string(result->View());
      result->RF_Seek(0);
      while (!result->RF_EOF()) {
        const std::string line = result->RF_ReadLn();
        if (!line.empty()) found.push_back(AToL(line));
      }
      ram.RamCloseFile(result);
      // The batch limit stops the test if the search never reports its end.
      if (last == Notfound || last == FindIoError || batches > 10) break;
      EXPECT_EQ(last, next + kSearchBatch - 1);
      next = last + 1;
    }
    EXPECT_EQ(last, Notfound);
    // Rounds up, so a partly filled last batch counts as one. The 206 records include the two
    // placeholders.
    EXPECT_EQ(batches, (count + kSearchBatch - 1) / kSearchBatch);
    EXPECT_EQ(found, c.want);
    // Record 205 lies in the final batch, so a caller that stops at Notfound before reading the
    // result file would lose this hit.
    if (!c.want.empty() && c.want.back() == 205) {
      EXPECT_THAT(last_file, testing::HasSubstr("205"));  // Notfound, yet the file holds it
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A second node: processes sharing one INDEXDIR

// Runs `body` in a child process; its return is the exit code (0 = good).
pid_t Spawn(const std::function<int()>& body) {
  // The child leaves through _exit, which skips destructors and exit handlers; otherwise it could
  // remove the parent's temporary folder or run the test program's shutdown a second time. Failed
  // expectations in a child do not reach the parent, so bodies report through their return value.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as 100, which fails a comparison
  // with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Every index entry is its record's pair, and each user is found, by name and by handle, at a
// record of its own.
struct NameAndHandle {
  std::string name;
  // Empty when the user has no handle; the lookup by handle is then left out.
  std::string handle;
};
void ExpectConsistent(const std::string& dir, const std::vector<NameAndHandle>& users) {
  ConsoleCapture console;
  UserObject base(dir, console);
  ASSERT_TRUE(base.FileSafe());
  const std::string dat = FileBytes(dir + "VL_USER.DAT");
  const std::string crc = FileBytes(dir + "VL_USER.CRC");
  const std::size_t count = dat.size() / kUserRecSize;
  ASSERT_EQ(crc.size(), count * kCrcRecSize);
  for (std::size_t i = 0; i < count; ++i) {
    const UserType u = DecodeUser(reinterpret_cast<const uint8_t*>(dat.data()) + i * kUserRecSize);
    ASSERT_EQ(DecodeCrc(reinterpret_cast<const uint8_t*>(crc.data()) + i * kCrcRecSize), CrcPair(u))
        << "entry " << i;
  }
  std::set<int32_t> seen;
  for (const NameAndHandle& u : users) {
    const int32_t n = base.FindRecord(0, u.name);
    // The lower bound excludes the placeholders, the upper one Notfound. The set then catches two
    // users that resolve to the same record, as when one append has overwritten another.
    ASSERT_GE(n, 2) << u.name;
    ASSERT_LT(n, Notfound) << u.name;
    EXPECT_TRUE(seen.insert(n).second) << u.name;
    if (!u.handle.empty()) {
      EXPECT_EQ(base.FindRecord(0, u.handle), n) << u.handle;
    }
  }
}

TEST(SecondNode, SimultaneousRegistrationsGetDistinctRecords) {
  TempDir dir;
  constexpr int kEach = 1000;
  const auto registrar = [&](int who) {
    // who is captured by value because the outer call's parameter is gone when the child runs the
    // body; dir outlives both.
    return [&dir, who] {
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        ConsoleCapture console;
        // A new object per user makes the opening compete too, including the creation of the
        // placeholders in the empty folder.
        UserObject base(dir.str(), console, HashCost::TestOnly());
        int32_t n = 0;
        const std::string name = "P" + std::to_string(who) + " USER " + std::to_string(i);
        if (base.Register(MakeUser(name, name + " H"), n) != RegisterResult::kOk) ++bad;
      }
      return bad == 0 ? 0 : 1;
    };
  };
  const pid_t a = Spawn(registrar(1));
  const pid_t b = Spawn(registrar(2));
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  // 2 placeholders and 2000 users make 2002 records. Two processes taking the same number would
  // leave the file shorter.
  EXPECT_EQ(fs::file_size(dir.path() / "VL_USER.DAT"), (2 + 2 * kEach) * kUserRecSize);
  std::vector<NameAndHandle> users;
  for (int who = 1; who <= 2; ++who) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "P" + std::to_string(who) + " USER " + std::to_string(i);
      users.push_back({name, name + " H"});
    }
  }
  ExpectConsistent(dir.str(), users);
}

TEST(SecondNode, ReIndexDuringAppendsLosesNoEntry) {
  TempDir dir;
  {
    ConsoleCapture c;
    // Creates the placeholders and closes again, so that both children start from an existing
    // base.
    UserObject make(dir.str(), c);
  }
  constexpr int kUsers = 400;
  const pid_t writer = Spawn([&dir] {
    for (int i = 0; i < kUsers; ++i) {
      ConsoleCapture console;
      UserObject base(dir.str(), console, HashCost::TestOnly());
      int32_t n = 0;
      if (base.Register(MakeUser("APPENDED " + std::to_string(i)), n) != RegisterResult::kOk) {
        return 1;
      }
    }
    return 0;
  });
  // Each pass rebuilds the index from the user file while the other child appends to both. A
  // rebuild working from an older view of the file could wipe out the entry of a record added in
  // between.
  const pid_t indexer = Spawn([&dir] {
    for (int i = 0; i < 200; ++i) {
      ConsoleCapture console;
      UserObject base(dir.str(), console);
      if (!base.ReIndex()) return 1;
    }
    return 0;
  });
  EXPECT_EQ(Wait(writer), 0);
  EXPECT_EQ(Wait(indexer), 0);
  std::vector<NameAndHandle> users;
  for (int i = 0; i < kUsers; ++i) users.push_back({"APPENDED " + std::to_string(i), ""});
  ExpectConsistent(dir.str(), users);
}

TEST(SecondNode, WriteBackKeepsAFieldAnotherNodeChangedMeanwhile) {
  TempDir dir;
  UserType u = MakeUser("Ann Other");
  u.Credits = 100;
  u.Calls = 5;
  WriteBase(dir, std::vector<UserType>{u});
  ConsoleCapture console;
  ActiveUser active;
  {
    UserObject base(dir.str(), console);
    ASSERT_TRUE(base.ReadRec(2));
    base.ToActiveUser(active);
    active.UserRec = 2;
  }
  // Node B adds credits while A's call runs.
  const pid_t b = Spawn([&dir] {
    ConsoleCapture c;
    UserObject base(dir.str(), c);
    if (!base.ReadRec(2)) return 1;
    base.UserInfo.Credits += 50;
    return base.WriteRec(2) ? 0 : 1;
  });
  ASSERT_EQ(Wait(b), 0);
  // A's call changed the call counter and the city, not the credits.
  active.User_ActiveData.Calls = 6;
  SetFieldText(active.User_ActiveData.City, "Dover");
  UserObject base(dir.str(), console);
  ASSERT_TRUE(base.WriteBack(active));
  ASSERT_TRUE(base.ReadRec(2));
  // The write-back merges against the snapshot taken at load. Credits were still 100 in the
  // session, so the stored 150 stays; Calls and City differ from the snapshot and are written.
  EXPECT_EQ(base.UserInfo.Credits, 150);
  EXPECT_EQ(base.UserInfo.Calls, 6);
  EXPECT_EQ(FieldText(base.UserInfo.City), "Dover");
  EXPECT_EQ(active.Snapshot, base.UserInfo);  // the snapshot was renewed by the write

  // A plain field both changed: the later writer's value stands.
  {
    UserObject other(dir.str(), console);
    ASSERT_TRUE(other.ReadRec(2));
    SetFieldText(other.UserInfo.City, "Calais");
    ASSERT_TRUE(other.WriteRec(2));
  }
  // The renewed snapshot says Dover, the file Calais and the session Hove. Text has no sum to
  // merge, so a field the session changed replaces the stored one.
  SetFieldText(active.User_ActiveData.City, "Hove");
  ASSERT_TRUE(base.WriteBack(active));
  ASSERT_TRUE(base.ReadRec(2));
  EXPECT_EQ(FieldText(base.UserInfo.City), "Hove");
}

TEST(SecondNode, BothNodesChangingCreditsDuringOneCallKeepBothChanges) {
  TempDir dir;
  UserType u = MakeUser("Ann Other");
  u.Credits = 100;
  WriteBase(dir, std::vector<UserType>{u});
  ConsoleCapture console;
  ActiveUser active;  // node A's call: loaded at logon, written back at the call's end
  {
    UserObject base(dir.str(), console);
    ASSERT_TRUE(base.ReadRec(2));
    base.ToActiveUser(active);
    active.UserRec = 2;
  }
  active.User_ActiveData.Credits -= 30;  // A charges a download
  // Node B, another process, buys credits for the same user meanwhile.
  const pid_t b = Spawn([&dir] {
    ConsoleCapture c;
    UserObject base(dir.str(), c);
    if (!base.ReadRec(2)) return 1;
    base.UserInfo.Credits += 50;
    return base.WriteRec(2) ? 0 : 1;
  });
  ASSERT_EQ(Wait(b), 0);
  active.User_ActiveData.Credits -= 5;  // and a last charge as A's call ends
  UserObject base(dir.str(), console);
  // The session holds 65 against a snapshot of 100, a change of -35. Applied to the stored 150 it
  // gives 115; writing 65 would lose the purchase, and keeping 150 would lose both charges.
  ASSERT_TRUE(base.WriteBack(active));
  ASSERT_TRUE(base.ReadRec(2));
  EXPECT_EQ(base.UserInfo.Credits, 100 - 30 + 50 - 5);
  EXPECT_EQ(active.User_ActiveData.Credits, 115);  // the session sees the merged value
}

// The operator locks an account while its caller is on, and the caller's record changes its
// password bytes meanwhile: the write-back at the call's end keeps the lock.
TEST(SecondNode, ALockMadeDuringTheCallSurvivesTheWriteBack) {
  TempDir dir;
  WriteBase(dir, std::vector<UserType>{MakeUser("Ann Other")});
  ConsoleCapture console;
  ActiveUser active;
  {
    UserObject base(dir.str(), console);
    ASSERT_TRUE(base.ReadRec(2));
    base.ToActiveUser(active);
    active.UserRec = 2;
  }
  {
    // The lock goes to the file after the session was loaded, so the session's copy knows nothing
    // of it.
    UserObject base(dir.str(), console);
    ASSERT_EQ(SetLogonLock(base, 2, true), LogonLock::kChanged);
  }
  const std::string verifier = MakeVerifier("NEWPASS", HashCost::TestOnly());
  // The new verifier exists just in memory at this point. Both sides have now changed the account
  // since the snapshot, and the merge must not let the session's version clear the lock.
  ASSERT_TRUE(SetVerifier(active.User_ActiveData, verifier, console));
  UserObject base(dir.str(), console);
  ASSERT_TRUE(base.WriteBack(active));
  ASSERT_TRUE(base.ReadRec(2));
  EXPECT_TRUE(IsLogonLocked(base.UserInfo));
}

TEST(SecondNode, EveryRunningTotalIsMergedAsAChange) {
  struct Total {
    const char* name;
    std::function<int64_t(const UserType&)> get;
    std::function<void(UserType&, int64_t)> add;
  };
// Builds the name, a reader and an adder for one field. Values pass as int64_t so that one table
// serves fields of different widths, and decltype casts the sum back to the field's own type.
#define TL_TOTAL(F)                                                                               \
  Total {                                                                                         \
#F, [](const UserType&                                                                        \
               x) { return int64_t{x.F}; },                                                       \
                                         [](UserType & x,                                         \
                                            int64_t                                               \
                                                d) { x.F = static_cast<decltype(x.F)>(x.F + d); } \
  }
  const std::vector<Total> totals = {TL_TOTAL(Credits), TL_TOTAL(TimeLeft), TL_TOTAL(Calls),
                                     TL_TOTAL(FToday),  TL_TOTAL(KToday),   TL_TOTAL(K_Uled),
                                     TL_TOTAL(K_Dled),  TL_TOTAL(F_Uled),   TL_TOTAL(F_Dled)};
#undef TL_TOTAL
  for (const Total& t : totals) {
    SCOPED_TRACE(t.name);
    TempDir dir;
    UserType u = MakeUser("Ann Other");
    t.add(u, 40);
    WriteBase(dir, std::vector<UserType>{u});
    ConsoleCapture console;
    UserObject a(dir.str(), console);
    UserObject b(dir.str(), console);
    ASSERT_TRUE(a.ReadRec(2));
    ASSERT_TRUE(b.ReadRec(2));
    t.add(a.UserInfo, 3);
    t.add(b.UserInfo, -10);
    // Both objects loaded 40. b stores 30 first; a then holds 43, a change of +3 from what it
    // read, and 30 + 3 gives 33. Storing a's 43 outright would undo b's change.
    ASSERT_TRUE(b.WriteRec(2));
    ASSERT_TRUE(a.WriteRec(2));
    ASSERT_TRUE(a.ReadRec(2));
    EXPECT_EQ(t.get(a.UserInfo), 40 + 3 - 10);
  }
  // A sum past the field's range stays at its end instead of wrapping.
  TempDir dir;
  UserType u = MakeUser("Ann Other");
  u.Calls = 32000;
  WriteBase(dir, std::vector<UserType>{u});
  ConsoleCapture console;
  UserObject a(dir.str(), console);
  UserObject b(dir.str(), console);
  ASSERT_TRUE(a.ReadRec(2));
  ASSERT_TRUE(b.ReadRec(2));
  a.UserInfo.Calls = 32700;
  b.UserInfo.Calls = 32700;
  // Both raise 32000 by 700. The first write stores 32700, and the second would reach 33400, past
  // the 32767 a signed 16-bit field can hold, so it stops there.
  ASSERT_TRUE(b.WriteRec(2));
  ASSERT_TRUE(a.WriteRec(2));
  ASSERT_TRUE(a.ReadRec(2));
  EXPECT_EQ(a.UserInfo.Calls, 32767);
}

TEST(SecondNode, RegistrationRechecksNameAndHandleUnderTheLock) {
  TempDir dir;
  ConsoleCapture console;
  UserObject base(dir.str(), console, HashCost::TestOnly());
  int32_t n = 0;
  ASSERT_EQ(base.Register(MakeUser("Ann Other", "Annie"), n), RegisterResult::kOk);
  // The new name is checked against stored names and handles, and so is the new handle, both
  // without regard to case or outer blanks. A refusal sets n to Notfound, replacing the 2 left by
  // the first registration, and appends nothing.
  EXPECT_EQ(base.Register(MakeUser("ANN OTHER", "X"), n), RegisterResult::kNameInUse);
  EXPECT_EQ(base.Register(MakeUser("Annie"), n), RegisterResult::kNameInUse);  // a handle
  EXPECT_EQ(base.Register(MakeUser("Bob", " ann other"), n), RegisterResult::kHandleInUse);
  EXPECT_EQ(base.Register(MakeUser("  "), n), RegisterResult::kEmptyName);
  EXPECT_EQ(n, Notfound);
  EXPECT_EQ(base.GetMaxRecs(), 3);
}

TEST(SecondNode, RegistrationIsRefusedOnceTheFileHoldsNotfoundRecords) {
  TempDir dir;
  ConsoleCapture console;
  { UserObject make(dir.str(), console); }
  // 65535 records: a sparse user file of zero records, and its index of zero entries.
  fs::resize_file(dir.path() / "VL_USER.DAT", 65535 * kUserRecSize);
  // The index is stretched to the matching length, so the two files agree in record count when the
  // base is opened.
  fs::resize_file(dir.path() / "VL_USER.CRC", 65535 * kCrcRecSize);
  UserObject base(dir.str(), console, HashCost::TestOnly());
  int32_t n = 0;
  // The next record number would be 65535, which is Notfound itself: such a user could not be told
  // apart from a failed lookup, so the file must not grow further.
  EXPECT_EQ(base.Register(MakeUser("One Too Many"), n), RegisterResult::kFull);
  EXPECT_EQ(base.GetMaxRecs(), 65535);
}

}  // namespace
}  // namespace tess
