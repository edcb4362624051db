// Registration and the profile at command level, against a scripted client and a temporary user
// base: what the template must hold, every refusal (each leaving the files byte for byte), the
// new record, the call start in the new-user order, two processes registering one name at once,
// and the profile's save with its checks inside the write lock.
#include "accounts/new_user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <map>

#include "accounts/admin.h"
#include "accounts/logon_texts.h"
#include "accounts/user_pref.h"
#include "cmdline/cmdline.h"
#include "common/dates.h"
#include "tests/accounts/user_fixture.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::SentPacket;
using test::TempDir;
using testing::HasSubstr;

class LogCell final : public CellProto {
 public:
  LogCell(CellNetProt& net, std::string_view h, std::string_view p, std::string type,
          std::vector<std::string>* log)
      : CellProto(net, h, p), log_(log) {
    // The entry has the same shape as the network message that creates a cell, for example "N
    // CHATMON, handle, parent". Command entries start with the handle instead, so the "N " prefix
    // tells the two kinds apart.
    log_->push_back("N " + type + ", " + std::string(h) + ", " + std::string(p));
  }
  void CommandProc() override {
    log_->push_back(CellHandle + " " + In_Msg);
    SetMsg("");
  }

 private:
  std::vector<std::string>* log_;
};

// Gives the registration and profile cells the fixture's context and configuration by reference
// and keeps the caller's state in public fields. A test can set a precondition there, such as
// user_on, and afterwards read what the cell changed or reported.
class FakeSession final : public SessionServices {
 public:
  FakeSession(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  uint16_t NodeNum() const override { return 1; }
  bool UserOn() const override { return user_on; }
  void SetUserOn(bool on) override { user_on = on; }
  // Code and text are joined with one blank, so a single string comparison checks both, as in "2
  // New User Logon Started".
  void Report(ReportCode rc, std::string_view text) override {
    reports.push_back(std::to_string(Wire(rc)) + " " + std::string(text));
  }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  HashCost PasswordCost() const override { return HashCost::TestOnly(); }
  std::string SysOpName() override { return "Sys Op"; }
  // Calls are counted, not acted on, so a test can tell an untouched identity (0) from exactly one
  // notification (1).
  void CallerIdentityChanged() override { ++identity_changes; }

  CallerState caller;
  bool user_on = false;
  int identity_changes = 0;
  std::vector<std::string> reports;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// Each test gets its own home directory with a configuration and two registered users. The usual
// order is Open or OpenProfile, Lines to take the opening packets, Answer to send the caller's
// input, then Lines again for the reply.
class NewUserTest : public testing::Test {
 public:
  NewUserTest() : config_(w_.ctx.ram, w_.console), port_(w_.ctx, config_) {
    // The wall clock is set to a known moment, so the record's times can be compared exactly with
    // UnixNow instead of within a tolerance.
    w_.clock.SetWall({2024, 3, 15, 10, 0, 0, 5});
    home_.Write("VL_DIRS.INI", "INDEXDIR=" + home_.str() + "index\r\nCHATDIR=" + home_.str() +
                                   "chat\r\nVLLAUNCHDIR=" + home_.str() + "launch\r\n");
    home_.Write("welcome.txt", "Hello there");
    std::filesystem::create_directories(home_.str() + "index");
    // Both INI files must be on disk before Load_VL_INI below. A test that needs other settings
    // writes the file again and repeats the load.
    WriteCfg("");
    config_.SetHome(home_.str());
    config_.Load_VL_INI();
    for (const char* type : {"TRANSMAN", "CHATMON", "BULL_READ", "LOGON_PLATE"}) {
      // The type name is copied into each lambda because the factory calls it long after this loop
      // has ended.
      w_.ctx.factory.Register(type, [this, t = std::string(type)](
                                        CellNetProt& net, std::string_view h, std::string_view p) {
        return std::make_unique<LogCell>(net, h, p, t, &net_log_);
      });
    }
    w_.ctx.factory.Register("NEWUSER_PLATE",
                            [this](CellNetProt& net, std::string_view h, std::string_view p) {
                              return std::make_unique<NewUserCell>(net, h, p, port_);
                            });
    w_.ctx.factory.Register("USER_PREF",
                            [this](CellNetProt& net, std::string_view h, std::string_view p) {
                              return std::make_unique<UserPrefCell>(net, h, p, port_);
                            });
    UserObject base(Index(), w_.console, HashCost::TestOnly());
    UserType ann = test::MakeUser("Ann Other", "Annie");
    SetFieldText(ann.Pass, "secret");
    SetFieldText(ann.City, "Dover");
    // Access 20 and 7 calls differ from what the profile test later sends (255 and 0), so an
    // overwritten field would show there.
    ann.UserAcc = 20;
    ann.Calls = 7;
    // Register returns the new record's number through its second argument. Numbers start at 0 and
    // rise by one, so later tests expect the next user at bob_ + 1 and a record count of bob_ + 2.
    EXPECT_EQ(base.Register(ann, ann_), RegisterResult::kOk);
    EXPECT_EQ(base.Register(test::MakeUser("Bob Builder", "Bobby"), bob_), RegisterResult::kOk);
  }

  // The extra lines land at the end of the NODE1 section, just before the next section header.
  // They must therefore be whole lines ending in CR LF, or the header would be joined to the last
  // of them.
  void WriteCfg(const std::string& extra) {
    home_.Write("VL_CFG.INI",
                "[NODE1]\r\nADMINNAME=Sys Op\r\nNewUserAccess=10\r\nNewUserTags=A\r\n"
                "NewUserProf=GOLD\r\nNewUserCred=500\r\nNewUserExpAccess=5\r\n"
                "NewUserExpTags=Z\r\nNewUserExpProf=DEFAULT\r\nNewUserExpDays=30\r\n" +
                    extra +
                    "[ADMIN_LIST]\r\nDeputy Dawg\r\n[ACCESS_PROFILES]\r\nGOLD TIME=(90)\r\n");
  }
  std::string Index() { return home_.str() + "index/"; }
  // Data and CRC file are joined into one string, so one comparison before and after a refusal
  // catches a change in either.
  std::string Files() {
    return test::FileBytes(Index() + "VL_USER.DAT") + "|" +
           test::FileBytes(Index() + "VL_USER.CRC");
  }
  int32_t Records() {
    // A new UserObject is opened for each look, so the answer comes from the files and not from an
    // object a cell is using.
    UserObject base(Index(), w_.console, HashCost::TestOnly());
    return base.GetMaxRecs();
  }
  UserType Stored(int32_t n) {
    UserObject base(Index(), w_.console, HashCost::TestOnly());
    EXPECT_TRUE(base.ReadRec(n));
    return base.UserInfo;
  }

  // The logon cell's stand-in has the name typed at logon; the registration cell is its child.
  void Open(std::string_view typed_name) {
    SetFieldText(port_.caller.user.User_ActiveData.Name, typed_name);
    logon_ = MakeCellHandle(w_.ctx.handles);
    // The logon cell is queued ahead of the registration cell because its handle is the parent
    // named in the second message. One RunNet then handles both.
    w_.ctx.CellDrv.AddMsg("*", "N LOGON_PLATE, " + logon_ + ", 0");
    cell_ = MakeCellHandle(w_.ctx.handles);
    w_.ctx.CellDrv.AddMsg("*", "N NEWUSER_PLATE, " + cell_ + ", " + logon_);
    w_.ctx.CellDrv.RunNet();
  }
  void OpenProfile() {
    cell_ = MakeCellHandle(w_.ctx.handles);
    w_.ctx.CellDrv.AddMsg("*", "N USER_PREF, " + cell_ + ", 0");
    w_.ctx.CellDrv.RunNet();
  }
  // Puts record n in the caller's state as if that user had logged on. The failing ASSERT leaves
  // this helper but not the calling test.
  void LogOn(int32_t n) {
    UserObject base(Index(), w_.console, HashCost::TestOnly());
    ASSERT_TRUE(base.ReadRec(n));
    base.ToActiveUser(port_.caller.user);
    port_.caller.user.UserRec = n;
    // The caller's state holds no password text during a call, the same condition the registration
    // test checks after a new user is logged on.
    SetFieldText(port_.caller.user.User_ActiveData.Pass, "");
    port_.user_on = true;
  }
  // The caller answers the template; absent file when `answers` is null.
  void Answer(const char* answers) {
    // The counter gives each answer its own packet name, PKT7001 first, so a second answer in one
    // test cannot pick up an earlier file.
    const std::string p = "PKT" + std::to_string(7000 + ++count_);
    // The file goes in ahead of the command that names it. With null answers the command is still
    // sent, and it then points to a file that is not there.
    if (answers) w_.link.InjectFile(p + ".DAT", answers);
    w_.link.InjectCommand(cell_, "CMD=PLATE_OK DATA=" + p + " EXTRA=" + cell_);
    w_.link.DeliverAll();
    w_.ctx.CellDrv.RunNet();
  }
  // Taking the commands also empties the queue. Tests call this without using the result to drop
  // the opening packets, so that the next call returns just the reply.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const SentPacket& p : w_.link.DrainCommands()) out.push_back(p.dest + " " + p.bytes);
    return out;
  }
  // Unlike the overload with a name, this one opens nothing: it tells whether the driver still has
  // the current cell.
  bool Open() { return w_.ctx.CellDrv.FindCell(cell_) != nullptr; }

  // Must stay ahead of config_ and port_: members are built in declaration order, and both take
  // references to parts of this one.
  test::LinkedContext w_;
  TempDir home_;
  VlConfig config_;
  FakeSession port_;
  std::vector<std::string> net_log_;
  std::string logon_, cell_;
  int32_t ann_ = 0, bob_ = 0;
  int count_ = 0;
};

TEST(ValidateData, EveryFieldMustBeFilled) {
  test::LinkedContext w;
  struct Case {
    const char* name;
    const char* bytes;  // null: no file
    // Excuses an empty U_PASS and nothing else: with it set, the row with an empty U_CITY still
    // fails, and so does a missing file.
    bool empty_pass_ok;
    bool want;
  } cases[] = {
      {"all filled", "U_NAME,Ann\r\nU_PASS,pw\r\n", false, true},
      {"blank lines are skipped", "\r\nU_NAME,Ann\r\n   \r\nU_PASS,pw\r\n", false, true},
      {"a field with nothing after the comma", "U_NAME,Ann\r\nU_CITY,\r\n", false, false},
      {"a value of blanks", "U_NAME,Ann\r\nU_CITY,   \r\n", false, false},
      {"a field without a comma", "U_NAME,Ann\r\nU_CITY\r\n", false, false},
      {"a missing file", nullptr, false, false},
      {"a missing file, profile", nullptr, true, false},
      {"an empty password box, registration", "U_NAME,Ann\r\nU_PASS,\r\n", false, false},
      {"an empty password box, profile", "U_CITY,Rye\r\nU_PASS,\r\n", true, true},
      {"another empty box, profile", "U_CITY,\r\nU_PASS,x\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      RamFileObj* f = w.ctx.ram.RamOpenFile("ANS.DAT", 256, 1, 4096);
      f->RF_Write(c.bytes);
    }
    EXPECT_EQ(ValidateData(w.ctx.ram, "ANS.DAT", c.empty_pass_ok), c.want);
    // Every row uses the same file name, so the file is closed here before the next row; otherwise
    // the rows without a file could find the previous one.
    w.ctx.ram.RamCloseFile("ANS.DAT");
  }
}

TEST(NewUserRecord, ExpiryIsComputedIn64BitsAndClamped) {
  constexpr int32_t now = 1710496800;
  // 30 days are 30 * 86400 = 2592000 seconds. Zero or negative days give 0 instead of a moment in
  // the past.
  EXPECT_EQ(ExpiryFor(now, 30), now + 2592000);
  EXPECT_EQ(ExpiryFor(now, 0), 0);
  EXPECT_EQ(ExpiryFor(now, -4), 0);
  // 6000 days are 518400000 seconds, which added to now makes 2228896800. That is above the 32-bit
  // limit of 2147483647, so the result stops at the limit.
  EXPECT_EQ(ExpiryFor(now, 6000), std::numeric_limits<int32_t>::max());  // wrapped negative once
  EXPECT_EQ(ExpiryFor(now, std::numeric_limits<int32_t>::max()),
            std::numeric_limits<int32_t>::max());
  test::ConsoleCapture console;
  EXPECT_EQ(Store16(10, "NewUserAccess", console), 10);
  EXPECT_TRUE(console.lines.empty());
  // The field is signed but its 16 bits are used as an unsigned value: 65535 is stored as -1 and
  // reads back as 65535 after the cast.
  EXPECT_EQ(static_cast<uint16_t>(Store16(65535, "NewUserAccess", console)), 65535);
  // 70000 needs 17 bits, so the low 16 are kept, 70000 - 65536 = 4464, and the console names the
  // setting and the value.
  EXPECT_EQ(Store16(70000, "NewUserAccess", console), static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_TRUE(console.Has("NewUserAccess=70000 does not fit 16 bits"));
}

TEST_F(NewUserTest, InitShowsTheTemplateAndDoneTellsTheLogonCell) {
  Open("Carol Singer");
  EXPECT_THAT(Lines(), testing::ElementsAre("* CMD=DISPLAY_SHOWPLT DEST=" + cell_ + " DATA=NEWUSER",
                                            cell_ + " CMD=SETTITLE TITLE=(New User Logon)"));
  EXPECT_THAT(port_.reports,
              testing::ElementsAre("3 New User is Logging On", "2 New User Logon Started"));
  w_.link.InjectCommand(cell_, "CMD=PLATE_CANCEL");
  w_.link.DeliverAll();
  w_.ctx.CellDrv.RunNet();
  // The second pass lets messages queued while the cancel was handled run too, before the checks
  // look at the cell and the log.
  w_.ctx.CellDrv.RunNet();
  EXPECT_FALSE(Open());
  EXPECT_EQ(port_.reports.back(), "2 New User Logon Cancelled");
  // The parent is told that registration has closed, so the logon cell can carry on after a
  // cancel.
  EXPECT_THAT(net_log_, testing::Contains(logon_ + " CMD=NEWUSER_CLOSED"));
  EXPECT_THAT(Lines(), testing::Contains("* CMD=APPS_DISPOSE DEST=" + cell_));
}

TEST_F(NewUserTest, RefusalsLeaveTheFilesAndTheTemplateAsTheyWere) {
  struct Case {
    const char* why;
    // This name counts when the answers have no U_NAME. The row with "sys op" is refused on it
    // alone, while the rows with "x1" are judged by the U_NAME they send.
    const char* typed;    // at logon
    const char* answers;  // null: no data file
    std::string_view note;
  } cases[] = {
      {"the name is in use", "x1", "U_NAME,ann other\r\nU_HANDLE,New\r\nU_PASS,pw\r\n",
       logon_text::kNameInUse},
      {"the name is another's handle", "x1", "U_NAME,BOBBY\r\nU_HANDLE,New\r\nU_PASS,pw\r\n",
       logon_text::kNameInUse},
      {"the handle is an existing name", "x1",
       "U_NAME,Carol\r\nU_HANDLE,Bob Builder\r\nU_PASS,pw\r\n", logon_text::kHandleInUse},
      {"the operator's name in lower case", "sys op", "U_HANDLE,Boss\r\nU_PASS,pw\r\n",
       logon_text::kNameInUse},
      {"an ADMIN_LIST name", "x1", "U_NAME, DEPUTY dawg \r\nU_HANDLE,D\r\nU_PASS,pw\r\n",
       logon_text::kNameInUse},
      {"Sysop", "Sysop", "U_HANDLE,h\r\nU_PASS,pw\r\n", logon_text::kNameInUse},
      {"x", "x", "U_HANDLE,h\r\nU_PASS,pw\r\n", logon_text::kNameInUse},
      {"ALL", "x1", "U_NAME,all\r\nU_HANDLE,h\r\nU_PASS,pw\r\n", logon_text::kNameInUse},
      {"a reserved handle", "x1", "U_NAME,Carol\r\nU_HANDLE,support\r\nU_PASS,pw\r\n",
       logon_text::kHandleInUse},
      {"a name with )", "x1", "U_NAME,Carol) CHANNEL=9\r\nU_HANDLE,h\r\nU_PASS,pw\r\n",
       logon_text::kBadCharacters},
      {"a handle with (", "x1", "U_NAME,Carol\r\nU_HANDLE,h(\r\nU_PASS,pw\r\n",
       logon_text::kBadCharacters},
      {"a city with a control character", "x1",
       "U_NAME,Carol\r\nU_HANDLE,h\r\nU_CITY,Ry\x01"
       "e\r\nU_PASS,pw\r\n",
       logon_text::kBadCharacters},
      {"an empty password", "x1", "U_NAME,Carol\r\nU_HANDLE,h\r\nU_PASS,\r\n",
       logon_text::kNewUserIncomplete},
      {"a password of blanks", "x1", "U_NAME,Carol\r\nU_HANDLE,h\r\nU_PASS,   \r\n",
       logon_text::kNewUserIncomplete},
      {"an empty name", "", "U_HANDLE,h\r\nU_PASS,pw\r\n", logon_text::kNewUserIncomplete},
      {"an empty field", "x1", "U_NAME,Carol\r\nU_HANDLE,\r\nU_PASS,pw\r\n",
       logon_text::kNewUserIncomplete},
      {"no data file", "Carol", nullptr, logon_text::kNewUserIncomplete},
  };
  // Taken once ahead of the loop, so each row is compared with the untouched files and not with
  // what an earlier row left.
  const std::string before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Open(c.typed);
    Lines();
    Answer(c.answers);
    const auto lines = Lines();
    // One packet is the whole reply: the note, with no template shown again and no dispose
    // command. The ASSERT also guards the use of lines[0] below.
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr("CMD=DISPLAY_OKNOTE"));
    EXPECT_THAT(lines[0], HasSubstr(std::string(c.note)));
    EXPECT_EQ(Files(), before);
    // After a refusal the cell stays open and nobody is logged on, so the caller can correct the
    // form and answer again.
    EXPECT_TRUE(Open());
    EXPECT_FALSE(port_.user_on);
    w_.ctx.CellDrv.NetRefresh();
  }
}

TEST_F(NewUserTest, AFullUserBaseIsRefusedWithAConsoleLine) {
  // Grows both files to Notfound records. As numbering starts at 0, the next record's number would
  // be Notfound itself, so registration has to stop here. The product is taken in 64 bits because
  // a file size may exceed 32.
  std::filesystem::resize_file(Index() + "VL_USER.DAT", int64_t{Notfound} * kUserRecSize);
  std::filesystem::resize_file(Index() + "VL_USER.CRC", int64_t{Notfound} * kCrcRecSize);
  Open("Carol");
  Lines();
  Answer("U_HANDLE,Caz\r\nU_PASS,pw\r\n");
  EXPECT_THAT(Lines(),
              testing::ElementsAre(HasSubstr(std::string(logon_text::kRegisterUnavailable))));
  EXPECT_TRUE(w_.console.Has("New user: registration not possible: the user base is full"));
  // The count has not moved, so the refused registration appended nothing.
  EXPECT_EQ(Records(), Notfound);
}

TEST_F(NewUserTest, TheNewRecordAndTheCallStartInTheNewUserOrder) {
  WriteCfg("NewUserTxt=" + home_.str() + "welcome.txt\r\n");
  // The configuration from the fixture's constructor is already in memory; without this second
  // load the welcome text would not be known.
  config_.Load_VL_INI();
  Open("carol singer");
  Lines();
  // U_CALLS and U_ACCESS are sent to show that they are ignored: the record below has 0 calls and
  // access 10 from NewUserAccess. The name as written here also replaces the lower-case one typed
  // at logon.
  Answer(
      "U_NAME,Carol Singer\r\nU_HANDLE,Caz\r\nU_PASS,Tune\r\nU_CITY,Rye\r\nU_CALLS,99\r\n"
      "U_ACCESS,255\r\n");
  ASSERT_TRUE(port_.user_on);
  const int32_t n = port_.caller.user.UserRec;
  EXPECT_EQ(n, bob_ + 1);
  const UserType u = Stored(n);
  EXPECT_EQ(FieldText(u.Name), "Carol Singer");
  EXPECT_EQ(FieldText(u.City), "Rye");
  EXPECT_EQ(u.UserAcc, 10);
  EXPECT_EQ(FieldText(u.UserTags), "A");
  EXPECT_EQ(FieldText(u.Profile), "GOLD");
  EXPECT_EQ(u.Credits, 500);
  EXPECT_EQ(u.ExpAcc, 5);
  EXPECT_EQ(FieldText(u.ExpTags), "Z");
  EXPECT_EQ(FieldText(u.ExpProf), "DEFAULT");
  const int32_t now = UnixNow(w_.clock);
  EXPECT_EQ(u.Expiry, now + 30 * 86400);
  EXPECT_EQ(u.FirstCall, now);
  EXPECT_EQ(u.LastCall, now);
  // The 90 minutes come from TIME=(90) of the GOLD profile, which NewUserProf assigns.
  EXPECT_EQ(u.TimeLeft, 90);
  EXPECT_EQ(u.Calls, 0);
  EXPECT_TRUE(HasPassword(u));
  EXPECT_EQ(FieldText(port_.caller.user.User_ActiveData.Pass), "");  // only the verifier
  EXPECT_EQ(port_.caller.access, (AccessPair{10, "A"}));
  {
    UserObject base(Index(), w_.console, HashCost::TestOnly());
    // The password was given as "Tune", and "tune" is accepted, so the check ignores case.
    EXPECT_EQ(base.Logon(n, "tune"), LogonCheck::kGood);
  }
  EXPECT_EQ(port_.reports.back(), "2 New User Logged on as \"Carol Singer\"");

  // The transfer manager before the welcome text; exactly one chat monitor, under the handle
  // variable 200 named.
  std::string vars;
  // Drain is used here and not Lines, because the variables sent to the client are needed along
  // with the commands.
  for (const SentPacket& p : w_.link.Drain()) vars += p.bytes;
  w_.ctx.CellDrv.RunNet();
  std::vector<std::string> made;
  for (const auto& l : net_log_) {
    // Cuts out the type between "N " and the first comma. In "N CHATMON, ..." the comma is at
    // index 9, so 9 - 2 = 7 characters are taken from index 2.
    if (l.rfind("N ", 0) == 0) made.push_back(l.substr(2, l.find(',') - 2));
  }
  // The comparison is ordered and complete, so a second CHATMON, or a bulletin reader ahead of the
  // transfer manager, fails it. LOGON_PLATE is there because Open made it.
  EXPECT_THAT(made, testing::ElementsAre("LOGON_PLATE", "TRANSMAN", "BULL_READ", "CHATMON"));
  const std::size_t at = vars.find("200=CHATMON,");
  ASSERT_NE(at, std::string::npos);
  // "200=CHATMON," is 12 characters long, and the 8 after it are the handle. The client was told
  // this handle, so the chat monitor must be created under the same one.
  const std::string chat = vars.substr(at + 12, 8);
  EXPECT_THAT(net_log_, testing::Contains("N CHATMON, " + chat + ", " + cell_));
  EXPECT_FALSE(Open());
  // The logon cell has gone as well as the registration cell; once the call has started, neither
  // is left in the driver.
  EXPECT_EQ(w_.ctx.CellDrv.FindCell(logon_), nullptr);
  // The password as typed must not turn up in any console line.
  for (const auto& line : w_.console.lines) EXPECT_THAT(line, testing::Not(HasSubstr("Tune")));
}

TEST_F(NewUserTest, NoWelcomeFileMeansNoBulletinReader) {
  WriteCfg("NewUserTxt=" + home_.str() + "missing.txt\r\n");
  config_.Load_VL_INI();
  Open("Carol");
  Answer("U_HANDLE,Caz\r\nU_PASS,pw\r\n");
  // A configured welcome file that does not exist does not stop the registration; the caller is
  // on, and just the bulletin reader is left out.
  ASSERT_TRUE(port_.user_on);
  for (const auto& l : net_log_) EXPECT_THAT(l, testing::Not(HasSubstr("BULL_READ")));
}

// Two processes, each with its own registration cell, register the same name at once: one
// record, and the other caller gets the name note.
TEST_F(NewUserTest, TwoProcessesRegisteringOneNameMakeOneRecord) {
  // The pipe is a starting gate. Nothing is written to it: each child blocks in read until the
  // last write end is closed, and then both go on together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has to close its own copy of the write end, or its read would never see the end
      // of the pipe and would wait forever.
      close(go[1]);
      Open("Dora Explorer");
      char c;
      // The normal result is 0, end of file, when the parent opens the gate. Only a negative
      // result is an error, and it gets its own exit code.
      if (read(go[0], &c, 1) < 0) _exit(3);
      UserType answers;
      SetFieldText(answers.Name, "Dora Explorer");
      // The handles differ, so the name is the one thing the two registrations collide on.
      SetFieldText(answers.Handle, i == 0 ? "Dee" : "Dot");
      SetFieldText(answers.Pass, "pw");
      auto* cell = dynamic_cast<NewUserCell*>(w_.ctx.CellDrv.FindCell(cell_));
      // The child leaves at once, without destructors and without going on into the rest of the
      // test program, since the parent still needs the shared directory. Exit code 0 means
      // registered and 1 means refused.
      _exit(cell && cell->ProcessNewUser(answers) ? 0 : 1);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start at once
  int ok = 0;
  for (const pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that crashed fails the test here instead of passing for the one that was refused.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) ++ok;
  }
  EXPECT_EQ(ok, 1);
  // Two users from the fixture and one new one. Two successful registrations would make this bob_
  // + 3.
  EXPECT_EQ(Records(), bob_ + 2);
  UserObject base(Index(), w_.console, HashCost::TestOnly());
  EXPECT_EQ(base.FindRecord(0, "Dora Explorer"), bob_ + 1);
}

// -- The profile

TEST_F(NewUserTest, TheProfileOpensOnlyForACallerWhoIsOn) {
  OpenProfile();
  // Another pass for whatever the refused cell queued, before checking that it is gone.
  w_.ctx.CellDrv.RunNet();
  EXPECT_FALSE(Open());
  EXPECT_TRUE(w_.console.Has("Profile refused: no caller is on with a record"));
  EXPECT_TRUE(Lines().empty());
  port_.user_on = true;  // on, but UserRec is not a record
  OpenProfile();
  w_.ctx.CellDrv.RunNet();
  EXPECT_FALSE(Open());
}

TEST_F(NewUserTest, TheProfileSavesDescriptiveChangesOnly) {
  LogOn(ann_);
  OpenProfile();
  const auto init = Lines();
  EXPECT_THAT(init, testing::Contains("* CMD=DISPLAY_SHOWPLT DEST=" + cell_ + " DATA=USERPREF"));
  EXPECT_THAT(init, testing::Contains(cell_ + " CMD=SETTITLE TITLE=(Your Profile)"));
  // Another user's name, an access level and a call count are sent, and none of them may reach the
  // record. The handle is the caller's own, which must not count as taken or as a change of
  // identity.
  Answer(
      "U_NAME,Bob Builder\r\nU_HANDLE,Annie\r\nU_PASS,\r\nU_CITY,Rye\r\nU_ACCESS,255\r\n"
      "U_CALLS,0\r\n");
  EXPECT_FALSE(Open());
  const UserType u = Stored(ann_);
  EXPECT_EQ(FieldText(u.City), "Rye");
  EXPECT_EQ(FieldText(u.Name), "Ann Other");  // not renamed
  EXPECT_EQ(u.UserAcc, 20);
  EXPECT_EQ(u.Calls, 7);
  // A save also updates the caller's state in memory, so the rest of the call sees the new city
  // without another logon.
  EXPECT_EQ(FieldText(port_.caller.user.User_ActiveData.City), "Rye");
  EXPECT_EQ(port_.identity_changes, 0);
  UserObject base(Index(), w_.console, HashCost::TestOnly());
  EXPECT_EQ(base.Logon(ann_, "secret"), LogonCheck::kGood);  // the empty box kept it
}

TEST_F(NewUserTest, TheProfileRefusesAHandleThatIsTakenOrReserved) {
  LogOn(ann_);
  struct Case {
    const char* handle;
    std::string_view note;
  } cases[] = {
      {"Bob Builder", logon_text::kHandleInUse}, {"bobby", logon_text::kHandleInUse},
      {"Sys Op", logon_text::kHandleInUse},      {"x", logon_text::kHandleInUse},
      {"Deputy Dawg", logon_text::kHandleInUse}, {"An(nie", logon_text::kBadCharacters},
  };
  const std::string before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    OpenProfile();
    Lines();
    // Each row also sends a valid password and city. A save that stored those before it refused
    // the handle would show up in the file comparison.
    Answer(("U_HANDLE," + std::string(c.handle) + "\r\nU_PASS,new\r\nU_CITY,Rye\r\n").c_str());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr(std::string(c.note)));
    EXPECT_TRUE(Open());
    EXPECT_EQ(Files(), before);
    // The state in memory has to stay as it was along with the files, or the call would go on
    // under a handle that was refused.
    EXPECT_EQ(FieldText(port_.caller.user.User_ActiveData.Handle), "Annie");
    w_.ctx.CellDrv.NetRefresh();
  }
  // A free handle and a new password are taken; the message base follows.
  OpenProfile();
  Answer("U_HANDLE,Nan\r\nU_PASS,Better\r\nU_CITY,Rye\r\n");
  EXPECT_FALSE(Open());
  EXPECT_EQ(FieldText(Stored(ann_).Handle), "Nan");
  // The earlier rows count too: six refusals gave no notification, and the one accepted handle
  // gave exactly one.
  EXPECT_EQ(port_.identity_changes, 1);
  UserObject base(Index(), w_.console, HashCost::TestOnly());
  EXPECT_EQ(base.Logon(ann_, "better"), LogonCheck::kGood);
  // The new handle leads to the same record number, so the index was updated along with the record
  // and no second one was made.
  EXPECT_EQ(base.FindRecord(0, "Nan"), ann_);
}

}  // namespace
}  // namespace tess
