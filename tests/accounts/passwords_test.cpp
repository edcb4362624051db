/*
 * Checks how a password is normalised, turned into an Argon2id verifier and compared, first on
 * records in memory and then through the user file on disk. The in-memory tests call the password
 * functions directly on a UserType. The disk tests register or plant a record, work on it through
 * a UserObject and, where the stored form matters, read the raw file at fixed offsets, so a wrong
 * layout shows even when writer and reader agree with each other. The last test follows a clear
 * password from the file into the session variables, where it must come out empty.
 */
#include "accounts/passwords.h"

#include <gtest/gtest.h>

#include "accounts/user_base.h"
#include "common/vars.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::FileBytes;
using test::MakeUser;
using test::TempDir;
using test::WriteBase;

// Offsets count from the start of one record: Pass fills bytes 74 to 94, and from 438 to the
// record's end come a scheme byte, the verifier text from 439 and then zeros. They are plain
// numbers, so a change of record layout must be matched here by hand.
constexpr std::size_t kPassAt = 74;
constexpr std::size_t kPassSize = 21;
constexpr std::size_t kFillerAt = 438;

// Lays pass over the Pass bytes with no terminator and no length check, so it must fit kPassSize,
// and the bytes after it stay as the fixture has them. A fixture of the wrong size is not copied,
// which leaves a zeroed record holding just pass.
UserBytes GoldenWithPass(std::string_view pass) {
  const test::HexFixture f = test::LoadHexFixture("golden_user.hex");
  UserBytes b{};
  if (f.bytes.size() == b.size()) std::copy(f.bytes.begin(), f.bytes.end(), b.begin());
  for (std::size_t i = 0; i < pass.size(); ++i) b[kPassAt + i] = static_cast<uint8_t>(pass[i]);
  return b;
}

// Records count from 0 and lie end to end, so record n starts at n * kUserRecSize. If the file
// ends before that point, substr throws.
std::string RecordBytes(const TempDir& dir, int32_t n) {
  return FileBytes(dir.str() + "VL_USER.DAT")
      .substr(static_cast<std::size_t>(n) * kUserRecSize, kUserRecSize);
}

TEST(PasswordRules, NormalisedThenCut) {
  EXPECT_EQ(NormalisePassword("  open Sesame  "), "OPEN SESAME");
  // The cut leaves 19 characters, so the alphabet ends at S.
  EXPECT_EQ(NormalisePassword("abcdefghijklmnopqrstuvwxyz"), "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(NormalisePassword("\xe9t\xe9"), "\xe9T\xe9");  // only a-z change
  EXPECT_EQ(NormalisePassword("   "), "");
}

TEST(PasswordRules, InteractiveVerifierFitsTheReservedBytes) {
  const std::string v = MakeVerifier("secret", HashCost::Interactive());
  EXPECT_EQ(v.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << v;
  // The prefix checked above takes 31 characters, leaving 66 for the salt, a separator and the
  // hash.
  EXPECT_EQ(v.size(), 97u);
  EXPECT_LE(v.size(), kMaxVerifier);
}

TEST(PasswordRules, AnOverlongVerifierIsRefusedWithALogLine) {
  ConsoleCapture console;
  UserType u = MakeUser("Ann");
  // Gives the refused call something to lose: had it cleared Pass before checking the length, the
  // comparison with before would fail.
  SetFieldText(u.Pass, "KEEP");
  const UserType before = u;
  EXPECT_FALSE(SetVerifier(u, std::string(kMaxVerifier + 1, 'x'), console));
  EXPECT_EQ(u, before);
  EXPECT_TRUE(console.Has("refused"));
  // Exactly kMaxVerifier is still accepted, and success also empties the clear Pass field.
  EXPECT_TRUE(SetVerifier(u, std::string(kMaxVerifier, 'x'), console));
  EXPECT_EQ(StoredVerifier(u), std::string(kMaxVerifier, 'x'));
  EXPECT_EQ(FieldText(u.Pass), "");
}

TEST(PasswordRules, EmptyPasswordsNeverVerify) {
  UserType none = MakeUser("Ann");
  EXPECT_EQ(CheckPassword(none, ""), PassCheck::kBad);
  EXPECT_EQ(CheckPassword(none, "x"), PassCheck::kBad);
  ConsoleCapture console;
  UserType hashed = MakeUser("Ann");
  ASSERT_TRUE(SetVerifier(hashed, MakeVerifier("x", HashCost::TestOnly()), console));
  // Blanks normalise to nothing, so they are refused even on a record that has a verifier.
  // MakeVerifier likewise returns an empty string for them instead of hashing an empty password.
  EXPECT_EQ(CheckPassword(hashed, "   "), PassCheck::kBad);
  EXPECT_EQ(MakeVerifier("  ", HashCost::TestOnly()), "");
}

TEST(PasswordRules, ALockedRecordVerifiesNothingUntilUnlocked) {
  ConsoleCapture console;
  UserType hashed = MakeUser("Ann");
  ASSERT_TRUE(SetVerifier(hashed, MakeVerifier("open sesame", HashCost::TestOnly()), console));
  UserType legacy = MakeUser("Bob");
  SetFieldText(legacy.Pass, "CLEAR");
  for (UserType* u : {&hashed, &legacy}) {
    const UserType before = *u;
    LockLogon(*u);
    EXPECT_TRUE(IsLogonLocked(*u));
    // One of these two passwords is right for each record, so the lock is shown to refuse a
    // correct password in both the hashed and the clear form.
    EXPECT_EQ(CheckPassword(*u, "open sesame"), PassCheck::kBad);
    EXPECT_EQ(CheckPassword(*u, "clear"), PassCheck::kBad);
    EXPECT_FALSE(HasPassword(*u));
    LockLogon(*u);  // twice is once
    UnlockLogon(*u);
    EXPECT_EQ(*u, before);  // nothing else was touched
  }
  EXPECT_EQ(CheckPassword(hashed, "open sesame"), PassCheck::kGood);
  EXPECT_EQ(CheckPassword(legacy, "clear"), PassCheck::kGoodLegacy);

  // A new password keeps the lock: only unlock lifts it.
  LockLogon(hashed);
  ASSERT_TRUE(SetVerifier(hashed, MakeVerifier("new one", HashCost::TestOnly()), console));
  EXPECT_EQ(CheckPassword(hashed, "new one"), PassCheck::kBad);
  UnlockLogon(hashed);
  EXPECT_EQ(CheckPassword(hashed, "new one"), PassCheck::kGood);
}

// Every Open() builds a new UserObject on the same directory, so a second one has to work from
// what the first left in the file. GoogleTest makes a new fixture, and so a new directory, for
// each test.
class PasswordBase : public testing::Test {
 protected:
  UserObject Open() { return UserObject(dir_.str(), console_, HashCost::TestOnly()); }
  TempDir dir_;
  ConsoleCapture console_;
};

TEST_F(PasswordBase, TheFileNeverHoldsThePasswordAndLogonIgnoresCase) {
  int32_t n = 0;
  {
    // The inner block destroys this object before the raw bytes are read, so the checks below see
    // the file as it was left after closing.
    UserObject base = Open();
    UserType u = MakeUser("Ann Other");
    SetFieldText(u.Pass, "Open Sesame");
    ASSERT_EQ(base.Register(u, n), RegisterResult::kOk);
  }
  const std::string rec = RecordBytes(dir_, n);
  EXPECT_EQ(rec.substr(kPassAt, kPassSize), std::string(kPassSize, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(rec[kFillerAt]), kSchemeArgon2id);
  EXPECT_EQ(rec.substr(kFillerAt + 1, 10), "$argon2id$");
  // Searches the whole file, not just this record, for the password as typed, as normalised and in
  // lower case.
  for (const char* clear : {"Open Sesame", "OPEN SESAME", "open sesame"}) {
    EXPECT_EQ(FileBytes(dir_.str() + "VL_USER.DAT").find(clear), std::string::npos) << clear;
  }
  struct Case {
    const char* typed;
    LogonCheck want;
  } cases[] = {{"open sesame", LogonCheck::kGood},
               {"  OPEN SESAME ", LogonCheck::kGood},
               {"open sesam", LogonCheck::kBad},
               {"", LogonCheck::kBad}};
  UserObject base = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(base.Logon(n, c.typed), c.want);
  }
  EXPECT_EQ(base.Logon(n + 1, "open sesame"), LogonCheck::kIoError);  // no such record
}

TEST_F(PasswordBase, LegacyClearRecordIsUpgradedAtItsFirstGoodLogonAndNothingElseChanges) {
  const UserBytes legacy = GoldenWithPass("Secret");
  WriteBase(dir_, std::vector<UserBytes>{legacy});
  {
    UserObject base = Open();
    // A failed logon must not write: the record is compared byte for byte before the good logon
    // converts it.
    EXPECT_EQ(base.Logon(2, "wrong"), LogonCheck::kBad);
    EXPECT_EQ(RecordBytes(dir_, 2), std::string(legacy.begin(), legacy.end()));  // untouched
    EXPECT_EQ(base.Logon(2, "SECRET"), LogonCheck::kGood);
    EXPECT_EQ(FieldText(base.UserInfo.Pass), "");
  }
  const std::string rec = RecordBytes(dir_, 2);
  EXPECT_EQ(rec.substr(kPassAt, kPassSize), std::string(kPassSize, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(rec[kFillerAt]), kSchemeArgon2id);
  // The verifier ends at the first zero after the scheme byte. From there to the record's end
  // everything must be zero, so no old filler bytes survive behind it.
  const std::size_t end = rec.find('\0', kFillerAt + 1);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(rec.substr(kFillerAt + 1, 10), "$argon2id$");
  EXPECT_EQ(rec.substr(end), std::string(kUserRecSize - end, '\0'));
  for (std::size_t i = 0; i < kUserRecSize; ++i) {
    // Leaves out bytes 74 to 94 and 438 onwards, the two areas the upgrade may change. Every other
    // byte must equal the planted record.
    const bool password_bytes = (i >= kPassAt && i < kPassAt + kPassSize) || i >= kFillerAt;
    if (!password_bytes) {
      ASSERT_EQ(static_cast<uint8_t>(rec[i]), legacy[i]) << "byte " << i;
    }
  }
  UserObject base = Open();
  EXPECT_EQ(base.Logon(2, "secret"), LogonCheck::kGood);
  EXPECT_EQ(CheckPassword(base.UserInfo, "secret"), PassCheck::kGood);  // no longer legacy
  EXPECT_EQ(base.Logon(2, "other"), LogonCheck::kBad);
}

TEST_F(PasswordBase, WritingAnEmptyPassKeepsTheVerifierAndANewOneReplacesIt) {
  int32_t n = 0;
  UserObject base = Open();
  UserType u = MakeUser("Ann Other");
  SetFieldText(u.Pass, "first");
  ASSERT_EQ(base.Register(u, n), RegisterResult::kOk);
  const std::string verifier = StoredVerifier(base.UserInfo);
  ASSERT_FALSE(verifier.empty());

  // Reads, edits and writes back as an editor of user records would. The empty Pass must not be
  // taken for a new, blank password.
  ASSERT_TRUE(base.ReadRec(n));
  SetFieldText(base.UserInfo.City, "Dover");  // Pass left empty: "unchanged"
  ASSERT_TRUE(base.WriteRec(n));
  ASSERT_TRUE(base.ReadRec(n));
  EXPECT_EQ(StoredVerifier(base.UserInfo), verifier);
  EXPECT_EQ(base.Logon(n, "first"), LogonCheck::kGood);

  ASSERT_TRUE(base.SetPassword(n, "second"));
  EXPECT_EQ(base.Logon(n, "first"), LogonCheck::kBad);
  EXPECT_EQ(base.Logon(n, "Second"), LogonCheck::kGood);
  // Looks for the upper-case form because that is what normalising "second" yields.
  EXPECT_EQ(FileBytes(dir_.str() + "VL_USER.DAT").find("SECOND"), std::string::npos);
}

TEST_F(PasswordBase, ThePasswordVariableNeverReadsBack) {
  // A clear-text record is used on purpose: with a hashed one Pass would already be empty and the
  // test would prove nothing.
  const UserBytes legacy = GoldenWithPass("Secret");
  WriteBase(dir_, std::vector<UserBytes>{legacy});
  UserObject base = Open();
  ASSERT_TRUE(base.ReadRec(2));
  ActiveUser active;
  base.ToActiveUser(active);
  FolderItemType folder;
  VarStore list;
  RamFileTable ram(console_);
  SessionVars vars(active.User_ActiveData, folder, list, ram);
  EXPECT_EQ(vars.GetVar("U_PASS"), "");
  EXPECT_EQ(vars.DecodeString("[{U_PASS}]"), "[]");
  for (const std::string& line : vars.UserVarLines()) {
    EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
  }
  // The variable keeps its place in the listing, with nothing after the comma, so the lines after
  // it do not move up.
  EXPECT_EQ(vars.UserVarLines()[2], "452=U_PASS,");
}

}  // namespace
}  // namespace tess
