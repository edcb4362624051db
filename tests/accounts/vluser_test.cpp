// The accounts tool, run as the operator runs it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/user_base.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The code stays -1 when no pipe could be made or a signal ended the tool; 127 means it could not
// be started.
struct ToolRun {
  int code = -1;
  std::string out;  // standard output and standard error
};

// Runs vluser with `args` and `input` on its standard input.
ToolRun Vluser(const std::vector<std::string>& args, const std::string& input = {}) {
  int in[2], out[2];
  ToolRun r;
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output and standard error share one pipe, so a test can search results and refusals
    // in a single string.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // The child must drop its copy of the write end in[1], or its own standard input would never
    // reach end of file.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv = {const_cast<char*>(VLUSER_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLUSER_EXE, argv.data());
    // _exit leaves without running the test program's exit handlers or flushing its copied buffers
    // a second time.
    _exit(127);
  }
  // With the parent's copy of out[1] still open, the read loop below would never see end of file
  // and would hang.
  close(in[0]);
  close(out[1]);
  // The input goes in whole before any output is read. That suits the one-line passwords used
  // here, which a pipe holds without a reader.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) r.out = "(no input)";
  // Closing the write end is what ends the tool's input, also when there was none to send.
  close(in[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Every file under a folder, by its path.
std::map<std::string, std::string> Everything(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().string()] = test::FileBytes(e.path().string());
  }
  return out;
}

// A home with two profiles and two users: record 2 "john smith" (handle Jack, password
// "Open Sesame") and record 3 "Ann Other" (no password).
class VluserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // INDEXDIR puts the user base in its own folder below the home, where Index() points the tests
    // that open it directly.
    home.Write("VL_DIRS.INI", "INDEXDIR=" + home.str() + "index\r\n");
    home.Write("VL_CFG.INI",
               "AdminName=Sys Op\r\n[ACCESS_PROFILES]\r\nDEFAULT TIME=(60)\r\n"
               "SYSOP TIME=(NONE)\r\nGOLD, TIME=(90)\r\n[NODE1]\r\nNODE=1\r\n");
    // The users are added by the tool itself, in this order, because the tests rely on the record
    // numbers: 0 and 1 are placeholders, so john smith gets 2 and Ann Other 3.
    const ToolRun add =
        Run({"add", "john smith", "--handle", "Jack", "--access", "20", "--password-stdin"},
            "Open Sesame\n");
    ASSERT_EQ(add.code, 0) << add.out;
    ASSERT_EQ(Run({"add", "Ann Other", "--no-password"}).code, 0);
  }
  ToolRun Run(std::vector<std::string> args, const std::string& input = {}) {
    // The list is taken by value, so putting the home option before the command leaves the
    // caller's arguments as they were.
    args.insert(args.begin(), {"-c", home.str()});
    return Vluser(args, input);
  }
  std::string Index() const { return home.str() + "index/"; }

  test::TempDir home;
  test::ConsoleCapture console;
};

TEST_F(VluserTest, AddsListsShowsAndSetsPasswordsWithoutEverShowingThem) {
  // The profile is typed in lower case and must come back as the SYSOP of the INI file. The birth
  // date is a real leap day, since 2000 divides by 400.
  const ToolRun add = Run({"add", "Sys Op", "--city", "Dover, Kent", "--access", "255", "--profile",
                           "sysop", "--birth", "02/29/2000", "--password-stdin"},
                          "Open Sesame\n");
  ASSERT_EQ(add.code, 0) << add.out;
  EXPECT_EQ(add.out, "added record 4: Sys Op, access 255, profile SYSOP, password set\n");

  const ToolRun list = Run({"list"});
  // The whole text is compared, so column widths count: NAME is as wide as "john smith", ten
  // characters, plus two spaces.
  EXPECT_EQ(list.out,
            "RECORD  NAME        HANDLE  ACCESS  PROFILE  STATE\n"
            "2       john smith  Jack    20      DEFAULT  ok\n"
            "3       Ann Other           0       DEFAULT  no password\n"
            "4       Sys Op              255     SYSOP    ok\n");
  const ToolRun show = Run({"show", "sys op"});
  EXPECT_THAT(show.out, HasSubstr("U_CITY      Dover, Kent\n"));
  EXPECT_THAT(show.out, HasSubstr("U_BIRTH     02/29/2000\n"));
  EXPECT_THAT(show.out, HasSubstr("password    set\n"));
  // Encoded Argon2 hashes carry the word argon2, so finding it would mean a stored hash was
  // printed; SESAME would betray the password in upper case.
  for (const ToolRun& r : {add, list, show}) {
    EXPECT_THAT(r.out, Not(HasSubstr("argon2")));
    EXPECT_THAT(r.out, Not(HasSubstr("SESAME")));
  }
  EXPECT_THAT(Run({"show", "ann other"}).out, HasSubstr("password    none\n"));

  {
    UserObject base(Index(), console);
    // The password was given as "Open Sesame" and is accepted in lower case, so the check ignores
    // case.
    EXPECT_EQ(base.Logon(2, "open sesame"), LogonCheck::kGood);
  }
  const ToolRun passwd = Run({"passwd", "Ann Other", "NewPass"});
  EXPECT_EQ(passwd.code, 0) << passwd.out;
  EXPECT_EQ(passwd.out, "password of record 3 (Ann Other) set\n");
  UserObject base(Index(), console);
  EXPECT_EQ(base.Logon(3, "newpass"), LogonCheck::kGood);
  // The raw file is searched for the upper-case form, so the password may not sit there as plain
  // text in that form either.
  EXPECT_EQ(test::FileBytes(Index() + "VL_USER.DAT").find("NEWPASS"), std::string::npos);
}

TEST_F(VluserTest, SetChangesWhatItIsGivenAndNothingElse) {
  // This object stays open while the tool runs as another process, so the reads and look-ups below
  // also show that it sees changes made by others.
  UserObject base(Index(), console);
  ASSERT_TRUE(base.ReadRec(2));
  // A copy is needed, because the next ReadRec overwrites UserInfo.
  const UserType before = base.UserInfo;
  const ToolRun set = Run({"set", "jack", "--credits", "500", "--profile", "GOLD", "--set",
                           "U_NOTE=paid in full", "--expires", "n/a"});
  ASSERT_EQ(set.code, 0) << set.out;
  // Changes are listed in the order of the options, and a field set to the value it already had is
  // listed too, as U_EXPDATE shows.
  EXPECT_EQ(set.out,
            "record 2 (john smith):\n  U_CREDITS: 0 -> 500\n  U_PROFILE: DEFAULT -> GOLD\n"
            "  U_NOTE:  -> paid in full\n  U_EXPDATE: n/a -> n/a\n");
  ASSERT_TRUE(base.ReadRec(2));
  // The expected record is the old one plus the three changed fields, so a stray change to another
  // field fails the comparison.
  UserType want = before;
  want.Credits = 500;
  SetFieldText(want.Profile, "GOLD");
  SetFieldText(want.Note, "paid in full");
  EXPECT_EQ(base.UserInfo, want);
  // Two placeholders and two users make 4: the record was rewritten in place, not appended.
  EXPECT_EQ(base.GetMaxRecs(), 4);
  EXPECT_EQ(base.Logon(2, "open sesame"), LogonCheck::kGood);

  // A new handle that is free; a new password through set.
  ASSERT_EQ(Run({"set", "john smith", "--handle", "Johnny", "--password", "second"}).code, 0);
  EXPECT_EQ(base.FindRecord(0, "johnny"), 2);
  // The old handle must leave the index when the new one enters it, or it could never be given to
  // another user.
  EXPECT_EQ(base.FindRecord(0, "jack"), Notfound);
  EXPECT_EQ(base.Logon(2, "second"), LogonCheck::kGood);
}

// One command line that must fail, and a part of the message it must print.
struct Refusal {
  std::vector<std::string> args;
  std::string says;
};

TEST_F(VluserTest, EveryRefusalNamesItsProblemAndChangesNothing) {
  const std::string name36(36, 'n');
  // Limits are probed one past the edge: 36 characters where 35 fit, 16 for 15, 9 for 8, a
  // password of 20 for 19, and access 32768 for 32767. 02/29/1999 has the form of a date but 1999
  // was no leap year.
  const std::vector<Refusal> refusals = {
      {{"add", name36, "--no-password"}, "36 characters, but the name holds at most 35"},
      {{"add", "X", "--handle", name36, "--no-password"}, "the handle holds at most 35"},
      {{"add", "X", "--city", std::string(36, 'c'), "--no-password"}, "the city holds at most 35"},
      {{"add", "X", "--postal", std::string(16, '1'), "--no-password"}, "at most 15"},
      {{"add", "X", "--profile", "LONGNAME9", "--no-password"}, "at most 8"},
      {{"add", "X", "--birth", "13/45/1999", "--no-password"}, "\"13/45/1999\": not a date"},
      {{"add", "X", "--birth", "02/29/1999", "--no-password"}, "not a date"},
      {{"add", "X", "--expires", "tomorrow", "--no-password"}, "not a date"},
      {{"add", "X", "--birth", "01/01/2040", "--no-password"}, "out of range"},
      {{"add", "X", "--access", "99999999999", "--no-password"}, "out of range"},
      {{"add", "X", "--access", "32768", "--no-password"}, "(0 to 32767)"},
      {{"add", "X", "--access", "-1", "--no-password"}, "(0 to 32767)"},
      {{"add", "X", "--access", "ten", "--no-password"}, "\"ten\": not a number"},
      {{"add", "X", "--exp-access", "$20", "--no-password"}, "not a number"},
      {{"add", "X", "--minutes", "40000", "--no-password"}, "out of range"},
      {{"add", "X", "--profile", "PLATINUM", "--no-password"}, "no such profile"},
      {{"add", "X", "--exp-profile", "GOLDPLUS", "--no-password"}, "no such profile"},
      {{"add", "Bad\x1bName", "--no-password"}, "\"Bad\\x1BName\": the name may hold no control"},
      {{"add", "X", "--note", "line\nbreak", "--no-password"}, "no control characters"},
      {{"add", "X"}, "no password given"},
      {{"add", "X", "--password", "a", "--no-password"}, "more than one password option"},
      {{"add", "X", "--password", std::string(20, 'p')}, "at most 19 count"},
      {{"add", "X", "--password", "   "}, "the password is empty"},
      {{"add", "   ", "--no-password"}, "the name is empty"},
      {{"add", "JOHN SMITH", "--no-password"}, "already in use"},
      {{"add", "Annie", "--handle", "jack", "--no-password"}, "the handle is already in use"},
      {{"add", "X", "--set", "U_LANG=1", "--no-password"}, "--set U_LANG=1: wants VAR=VALUE"},
      {{"add", "X", "--set", "U_PASS=x", "--no-password"}, "wants VAR=VALUE"},
      {{"add", "X", "--bogus", "1", "--no-password"}, "unknown option --bogus"},
      {{"add", "X", "--city"}, "--city needs a value"},
      {{"set", "jack", "--credits", "99999999999"}, "out of range for a credit balance"},
      {{"set", "jack", "--access", "99999"}, "out of range"},
      {{"set", "jack", "--set", "U_CALLS=70000"}, "out of range"},
      {{"set", "jack", "--handle", "Ann Other"}, "the handle \"Ann Other\" is in use by record 3"},
      {{"set", "jack", "--set", "U_NAME=ann other"}, "is in use by record 3"},
      {{"set", "jack", "--no-password"}, "--no-password is for add only"},
      {{"set", "jack"}, "nothing to set"},
      {{"set", "nobody", "--credits", "5"}, "no user nobody"},
      {{"passwd", "nobody", "x"}, "no user nobody"},
      {{"passwd", "jack", "  "}, "the password is empty"},
      {{"lock", "nobody"}, "no user nobody"},
      {{"unlock"}, "unlock: NAME"},
      {{"frobnicate"}, "unknown command frobnicate"},
  };
  // One snapshot serves all rows: as long as each refusal leaves the files alone, every row meets
  // the same two users and the order of rows does not matter.
  const auto before = Everything(home.path());
  ASSERT_EQ(before.size(), 4u);  // the two INI files and the user base
  for (const Refusal& r : refusals) {
    const ToolRun run = Run(r.args);
    // The rows share the same checks, so the joined arguments tell which one failed.
    std::string shown;
    for (const std::string& a : r.args) shown += a + " ";
    EXPECT_NE(run.code, 0) << shown;
    EXPECT_THAT(run.out, HasSubstr("vluser: ")) << shown;
    EXPECT_THAT(run.out, HasSubstr(r.says)) << shown;
    EXPECT_EQ(Everything(home.path()), before) << shown;
  }

  // Commands that only read find no user base rather than make one.
  test::TempDir empty;
  // This home names an index folder but has no user base in it.
  empty.Write("VL_DIRS.INI", "INDEXDIR=" + empty.str() + "index\r\n");
  for (const char* command : {"list", "show", "lock"}) {
    const ToolRun run = Vluser({"-c", empty.str(), command, "x"});
    EXPECT_NE(run.code, 0);
    EXPECT_THAT(run.out, HasSubstr("no user base in"));
  }
  // The message alone would not prove this, since a tool could create an empty base first and
  // complain afterwards.
  EXPECT_FALSE(fs::exists(empty.str() + "index/VL_USER.DAT"));
}

TEST_F(VluserTest, ListAndShowNeverPrintControlCharacters) {
  {
    UserObject base(Index(), console);
    int32_t n = 0;
    // Registered directly, because the tool's own add refuses control characters. ESC [2J is the
    // sequence that clears a terminal's screen, and 07 rings its bell.
    ASSERT_EQ(base.Register(test::MakeUser("Evil\x1b[2JName", "h\x07"), n), RegisterResult::kOk);
  }
  const ToolRun list = Run({"list"});
  ASSERT_EQ(list.code, 0);
  EXPECT_THAT(list.out, HasSubstr("Evil\\x1B[2JName"));
  EXPECT_THAT(list.out, HasSubstr("h\\x07"));
  // The look-up takes the handle with its raw control byte; only the printed form is escaped.
  const ToolRun show = Run({"show", "h\x07"});
  EXPECT_THAT(show.out, HasSubstr("\\x1B"));
  // The raw bytes may not appear anywhere in the output, which also covers text outside the name
  // and handle fields.
  for (const ToolRun& r : {list, show}) {
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  }
}

TEST_F(VluserTest, LockBlocksTheLogonAndUnlockRestoresIt) {
  UserObject base(Index(), console);
  ASSERT_TRUE(base.ReadRec(2));
  const UserType before = base.UserInfo;
  // These bytes are records 0 and 1, the two that stand ahead of the locked user's record 2.
  const std::string others = test::FileBytes(Index() + "VL_USER.DAT").substr(0, 2 * kUserRecSize);

  const ToolRun lock = Run({"lock", "jack"});
  ASSERT_EQ(lock.code, 0) << lock.out;
  EXPECT_EQ(lock.out, "record 2 (john smith) locked: this user can no longer log on\n");
  // A locked account gives the same answer as a wrong password, so the result does not tell the
  // caller about the lock.
  EXPECT_EQ(base.Logon(2, "open sesame"), LogonCheck::kBad);  // the right password
  ASSERT_TRUE(base.ReadRec(2));
  UserType locked = base.UserInfo;
  // The lock shows in the first Filler byte. Putting the old value back lets one comparison cover
  // all the rest of the record.
  EXPECT_NE(locked.Filler[0], before.Filler[0]);
  locked.Filler[0] = before.Filler[0];
  EXPECT_EQ(locked, before);  // nothing else of the record changed
  EXPECT_EQ(base.GetMaxRecs(), 4);
  EXPECT_EQ(base.FindRecord(0, "john smith"), 2);
  EXPECT_EQ(test::FileBytes(Index() + "VL_USER.DAT").substr(0, 2 * kUserRecSize), others);
  // Access 20 belongs to john smith alone, so this text ties the locked state to his row.
  EXPECT_THAT(Run({"list"}).out, HasSubstr("20      DEFAULT  locked\n"));
  EXPECT_THAT(Run({"show", "jack"}).out, HasSubstr("password    set, locked: no logon\n"));
  EXPECT_THAT(Run({"lock", "jack"}).out, HasSubstr("already locked"));

  // A new password does not lift the lock.
  const ToolRun passwd = Run({"passwd", "jack", "--password-stdin"}, "changed\n");
  // The new password is stored while the lock stands: it fails now and works after the unlock
  // below, with no further passwd.
  EXPECT_THAT(passwd.out, HasSubstr("the account stays locked"));
  EXPECT_EQ(base.Logon(2, "changed"), LogonCheck::kBad);

  const ToolRun unlock = Run({"unlock", "john smith"});
  ASSERT_EQ(unlock.code, 0) << unlock.out;
  EXPECT_THAT(unlock.out, HasSubstr("unlocked"));
  EXPECT_EQ(base.Logon(2, "changed"), LogonCheck::kGood);
  // Ann Other was added without a password, so a guess must fail with or without a lock.
  EXPECT_EQ(base.Logon(3, "anything"), LogonCheck::kBad);  // the other user was never touched
  EXPECT_THAT(Run({"unlock", "jack"}).out, HasSubstr("already unlocked"));
}

// vluser on a terminal: a pseudo-terminal as its standard input, output and error.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    // O_NOCTTY keeps the new terminal from becoming the test program's own controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must come before the other side can be opened. On failure pid_ stays
    // -1, which the destructor takes as no child to end.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // ptsname returns a shared buffer, so the path is copied before the fork.
    const std::string slave = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      // The new session has no controlling terminal, so on Linux the one opened next takes that
      // place. Opening it before setsid would not have this effect.
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv = {const_cast<char*>(VLUSER_EXE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VLUSER_EXE, argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    // A test that stops at a failed assertion leaves the tool waiting at its prompt, so it is
    // killed and collected here. After Exit the process id may belong to another process and must
    // not be signalled.
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads until the transcript holds `text` or the terminal closes (bounded, 20 s).
  bool ReadUntil(const std::string& text) {
    // The bound is 200 waits of 100 ms. The search covers the whole transcript, so text that was
    // already read matches at once; waiting for a second copy of a prompt would not work.
    for (int i = 0; i < 200 && transcript.find(text) == std::string::npos; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has gone
      transcript.append(buf, static_cast<size_t>(n));
    }
    return transcript.find(text) != std::string::npos;
  }
  // The line needs its own newline, since a terminal in line mode passes nothing on before it. A
  // failed ASSERT leaves only this function, not the test.
  void Type(const std::string& line) { ASSERT_GT(write(master_, line.data(), line.size()), 0); }
  int Exit() {
    // This text is not expected from the tool, so the read goes on until the terminal closes. That
    // collects the last messages and keeps the child from blocking on a full terminal buffer.
    ReadUntil("\x01never");
    int status = 0;
    waitpid(pid_, &status, 0);
    // Tells the destructor that the child is already collected.
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string transcript;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
};

TEST_F(VluserTest, PasswdOnATerminalAsksTwiceWithoutEcho) {
  {
    Terminal t({"-c", home.str(), "passwd", "ann other"});
    ASSERT_TRUE(t.ReadUntil("New password for ann other: ")) << t.transcript;
    // Typing waits for the prompt, because a terminal echoes what arrives before the tool has
    // turned echo off, and the Hidden1 check below would then fail.
    t.Type("Hidden1\n");
    ASSERT_TRUE(t.ReadUntil("The same again: ")) << t.transcript;
    t.Type("Hidden1\n");
    // Exit comes before the transcript checks, since it reads the output that is still on its way.
    EXPECT_EQ(t.Exit(), 0) << t.transcript;
    EXPECT_THAT(t.transcript, HasSubstr("password of record 3 (Ann Other) set"));
    EXPECT_THAT(t.transcript, Not(HasSubstr("Hidden1")));
  }
  UserObject base(Index(), console);
  EXPECT_EQ(base.Logon(3, "hidden1"), LogonCheck::kGood);

  // Two different answers change nothing.
  const auto before = Everything(home.path());
  Terminal t({"-c", home.str(), "passwd", "ann other"});
  ASSERT_TRUE(t.ReadUntil("New password for ann other: ")) << t.transcript;
  t.Type("first\n");
  ASSERT_TRUE(t.ReadUntil("The same again: ")) << t.transcript;
  t.Type("second\n");
  // The exit must be non-zero, so a script can tell the refusal from a change.
  EXPECT_NE(t.Exit(), 0);
  EXPECT_THAT(t.transcript, HasSubstr("the two passwords differ; nothing changed"));
  EXPECT_EQ(Everything(home.path()), before);
}

}  // namespace
}  // namespace tess
