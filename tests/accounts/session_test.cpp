// The administrator test and the variables sent to the client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/admin.h"
#include "accounts/set_vars.h"
#include "cmdline/cmdline.h"
#include "tests/accounts/user_fixture.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::MakeUser;
using test::TempDir;
using testing::ElementsAre;

// The part of a list line before its first comma is the name, so "deputy" is refused, and the
// section ends at the next bracketed header, which keeps Carol out. Names match after trimming and
// case folding.
TEST(IsAdmin, OperatorAndFirstItemsOfTheListInAnyCase) {
  TempDir home;
  home.Write("VL_CFG.INI",
             "[NODE1]\r\nADMINNAME=Sys Op\r\n[ADMIN_LIST]\r\nAnn Other, deputy\r\n"
             "   bob builder  \r\n\r\n[NEXT]\r\nCarol\r\n");
  ConsoleCapture console;
  RamFileTable ram(console);
  int limit_hits = 0;
  ram.SetLimitHook([&] { ++limit_hits; }, home.str());
  VlConfig config(ram, console);
  config.SetHome(home.str());
  config.Load_VL_INI();
  const std::size_t open_before = ram.OpenCount();

  // An empty or blank name must be refused even when the operator's name is empty too, or a node
  // without ADMINNAME would take a nameless caller for its operator.
  struct Case {
    const char* name;
    const char* sysop;
    bool want;
  } cases[] = {
      {"  sys OP ", "Sys Op", true},
      {"ANN OTHER", "Sys Op", true},
      {"ann other ", "Sys Op", true},
      {"Bob Builder", "Sys Op", true},
      {"deputy", "Sys Op", false},
      {"Carol", "Sys Op", false},
      {"", "Sys Op", false},
      {"", "", false},
      {"   ", "", false},
      {"Somebody", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAdmin(c.name, c.sysop, config), c.want);
  }
  // A handle left open by each refusal would show after 300 of them, in the open count and through
  // the limit hook.
  for (int i = 0; i < 300; ++i) IsAdmin("Nobody", "Sys Op", config);
  EXPECT_EQ(ram.OpenCount(), open_before);
  EXPECT_EQ(limit_hits, 0);
}

// A home with INDEXDIR, settings, CALLSTAT.INI and a user base holding one real caller.
class SendVarsTest : public testing::Test {
 protected:
  // config_ is built from parts of w_, so w_ has to be declared first: members are built in
  // declaration order, whatever the order written here.
  SendVarsTest() : config_(w_.ctx.ram, w_.console) {
    home_.Write("VL_DIRS.INI",
                "INDEXDIR=" + home_.str() + "index\r\nVLLAUNCHDIR=" + home_.str() + "\r\n");
    home_.Write("VL_CFG.INI", "[NODE1]\r\nADMINNAME=SYS OP\r\nSYSTEMNAME=Tess Board\r\n");
    home_.Write("CALLSTAT.INI", "CALLSTODAY=12\r\nTOTALCALLS=3456\r\n");
    config_.SetHome(home_.str());
    config_.Load_VL_INI();
    index_ = config_.VL_GetDir("INDEXDIR");
    UserObject base(index_, w_.console, HashCost::TestOnly());
    UserType u = MakeUser("ann OTHER", "Annie");
    SetFieldText(u.Pass, "secret");
    SetFieldText(u.City, "Dover, Kent");
    SetFieldText(u.Postal, "ct16");
    u.UserAcc = 20;
    u.Credits = 100000;
    int32_t n = 0;
    EXPECT_EQ(base.Register(u, n), RegisterResult::kOk);
    EXPECT_TRUE(base.ReadRec(n));
    base.ToActiveUser(user_);
    // The record number is kept beside the data. With two placeholders in front, Ann has number 2,
    // and the reload in SetUserVars depends on it.
    user_.UserRec = n;
  }

  // The lines of the one SETVARS file sent, after checking its announcement.
  std::vector<std::string> SentLines() {
    const auto sent = w_.link.Drain();
    EXPECT_EQ(sent.size(), 2u);
    if (sent.size() != 2) return {};
    // The sender picks the file name, so it is taken from the command and put back into the
    // expected text. This ties the announced reply name and byte count to the second packet.
    const std::string p = ExtractToken(sent[0].bytes, "DATA=", 0);
    EXPECT_EQ(sent[0], test::Cmd("*", "CMD=SETVARS DATA=" + p + " PEND=" + p + ".RES," +
                                          std::to_string(sent[1].bytes.size())));
    EXPECT_EQ(sent[1].kind, P_ResPkt);
    EXPECT_EQ(sent[1].dest, p);
    std::vector<std::string> lines;
    std::string body = sent[1].bytes;
    for (std::size_t at; (at = body.find("\r\n")) != std::string::npos; body.erase(0, at + 2)) {
      lines.push_back(body.substr(0, at));
    }
    return lines;
  }

  test::LinkedContext w_;
  TempDir home_;
  VlConfig config_;
  std::string index_;
  ActiveUser user_;
  FolderItemType folder_;
  VarStore list_;
};

// NUMUSERS is 3 with one caller registered, because records 0 and 1 are placeholders and are
// counted too. SYS OP in the settings is sent as Sys Op.
TEST_F(SendVarsTest, SystemVariablesCountThePlaceholders) {
  ASSERT_TRUE(SetSysVars(w_.ctx, config_));
  EXPECT_THAT(SentLines(),
              ElementsAre("400=ADMINNAME,Sys Op", "401=SYSNAME,Tess Board", "402=CALLSTODAY,12",
                          "403=CALLSTOTAL,3456", "404=NUMUSERS,3"));
}

TEST_F(SendVarsTest, UserVariablesAreTheExactLinesWithoutThePassword) {
  SessionVars vars(user_.User_ActiveData, folder_, list_, w_.ctx.ram);
  // Changed in memory but not written: the stored record wins at the reload.
  SetFieldText(user_.User_ActiveData.Note, "unsaved");
  ASSERT_TRUE(SetUserVars(w_.ctx, config_, user_, vars));
  const std::vector<std::string> lines = SentLines();
  // Positions 0 to 33 carry 450 to 483, so index 20 is 470; the last line jumps to 485, as 484 is
  // not sent.
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 12),
      ElementsAre("450=U_NAME,Ann Other", "451=U_HANDLE,Annie", "452=U_PASS,", "453=U_STREET,",
                  "454=U_CITY,Dover, Kent", "455=U_CNTRY,", "456=U_POSTAL,CT16", "457=U_VOICE,",
                  "458=U_DATA,", "459=U_BIRTH,n/a", "460=U_ACCESS,20", "461=U_TAGS,"));
  EXPECT_EQ(lines[15], "465=U_LANG,\x01U_LANG\x02");
  EXPECT_EQ(lines[20], "470=U_CREDITS,100000");
  EXPECT_EQ(lines[21], "471=U_PROFILE,DEFAULT");
  EXPECT_EQ(lines[23], "473=U_K_URATIO,");
  EXPECT_EQ(lines[27], "477=U_NOTE,");
  EXPECT_EQ(lines[33], "483=U_F_DLED,0");
  EXPECT_EQ(lines[34], "485=PAGENOTE,");
  EXPECT_EQ(FieldText(user_.User_ActiveData.Note), "");
  EXPECT_EQ(user_.Snapshot, user_.User_ActiveData);  // the snapshot was renewed
}

TEST_F(SendVarsTest, AFailedOrForeignReadLeavesTheCallersRecordAlone) {
  SessionVars vars(user_.User_ActiveData, folder_, list_, w_.ctx.ram);
  SetFieldText(user_.User_ActiveData.Note, "kept");
  const ActiveUser before = user_;
  // The user file loses the record: the read fails.
  std::filesystem::resize_file(index_ + "VL_USER.DAT", 2 * kUserRecSize + 10);
  // Record 2 starts at byte 2 * kUserRecSize, so just its first 10 bytes are left. The call still
  // succeeds and sends the values held in memory.
  ASSERT_TRUE(SetUserVars(w_.ctx, config_, user_, vars));
  EXPECT_EQ(user_.User_ActiveData, before.User_ActiveData);
  EXPECT_EQ(user_.Snapshot, before.Snapshot);
  EXPECT_THAT(SentLines(), testing::Contains("477=U_NOTE,kept"));

  // Another caller's record at that number: not copied either.
  std::filesystem::resize_file(index_ + "VL_USER.DAT", 2 * kUserRecSize);
  {
    // With the file cut back to its placeholders, the next registration takes number 2 again. The
    // assertion on n makes sure the foreign record sits where the session will look.
    UserObject base(index_, w_.console, HashCost::TestOnly());
    int32_t n = 0;
    ASSERT_EQ(base.Register(MakeUser("Someone Else"), n), RegisterResult::kOk);
    ASSERT_EQ(n, user_.UserRec);
  }
  ASSERT_TRUE(SetUserVars(w_.ctx, config_, user_, vars));
  EXPECT_EQ(user_.User_ActiveData, before.User_ActiveData);
  EXPECT_THAT(SentLines(), testing::Contains("450=U_NAME,Ann Other"));
}

TEST_F(SendVarsTest, AProfileMayNotTakeAnotherCallersOrTheOperatorsName) {
  UserObject base(index_, w_.console, HashCost::TestOnly());
  int32_t bob = 0;
  ASSERT_EQ(base.Register(MakeUser("Bob Builder", "Bobby"), bob), RegisterResult::kOk);
  // Names and handles share one space: bobby is refused as a name because it is Bob's handle, and
  // Bob's name is refused as a handle. Sys Op is in no record and is refused as the operator's
  // name.
  struct Case {
    const char* name;
    const char* handle;
    bool want;
  } cases[] = {
      {"ann OTHER", "Annie", true},         {"Ann Newname", "Annie", true},
      {"Ann Other", "New Handle", true},    {"Ann Other", "ANN OTHER", true},
      {"Bob Builder", "Annie", false},      {"bobby", "Annie", false},
      {"Ann Other", " bob builder", false}, {"Sys Op", "Annie", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.handle);
    // A fresh copy per case keeps one case's changes out of the next. It carries Ann's record
    // number, so her own name and handle do not count as taken.
    ActiveUser changed = user_;
    SetFieldText(changed.User_ActiveData.Name, c.name);
    SetFieldText(changed.User_ActiveData.Handle, c.handle);
    EXPECT_EQ(IdentityChangeAllowed(base, changed, "Sys Op", config_), c.want);
  }
}

}  // namespace
}  // namespace tess
