// The session-start services that stand on their own: access profiles, the who-called log, the
// node status table and the accounting clock.
#include "accounts/session_start.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "accounts/accounting.h"
#include "accounts/locked_file.h"
#include "accounts/node_status.h"
#include "common/dates.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::TempDir;
using testing::ElementsAre;

// Members are initialised in the order declared, so console_ must stay above ram_, and ram_ above
// config_, because each is passed to the constructors that follow.
class ConfigTest : public testing::Test {
 protected:
  ConfigTest() : ram_(console_), config_(ram_, console_) {}
  // Writes both files before pointing config_ at the directory and loading. A test may call it
  // again to replace the settings, as ProfileTimes does.
  void Load(const std::string& cfg, const std::string& dirs = {}) {
    home_.Write("VL_CFG.INI", cfg);
    home_.Write("VL_DIRS.INI", dirs);
    config_.SetHome(home_.str());
    config_.Load_VL_INI();
  }
  ConsoleCapture console_;
  TempDir home_;
  RamFileTable ram_;
  VlConfig config_;
};

// A profile name must match as a whole word, ignoring case and outer blanks, and ends at a space
// or comma: GOL does not find GOLD, and DEFAULTX is not DEFAULT. An unknown name takes the first
// DEFAULT line, hence 45 and not 2. A line that is found but has no usable number gives 1000 and
// does not fall back to DEFAULT.
TEST_F(ConfigTest, ProfileTimes) {
  Load(
      "[NODE1]\r\nTIME=(5)\r\n[ACCESS_PROFILES]\r\n  goldplus time=(120)\r\nGOLD, TIME=(90)\r\n"
      "DEFAULTX TIME=(1)\r\nDEFAULT TIME=( 45 )\r\nFREE TIME=(NONE)\r\nEMPTY TIME=()\r\n"
      "NOTIME LEVEL=3\r\nDEFAULT TIME=(2)\r\n[OTHER]\r\nLATE TIME=(7)\r\n");
  struct Case {
    const char* profile;
    int16_t minutes;
  } cases[] = {
      {"GOLD", 90},    {"gold", 90},   {" Gold ", 90},  {"GOLDPLUS", 120},
      {"GOL", 45},     {"FREE", 1000}, {"EMPTY", 1000}, {"NOTIME", 1000},
      {"MISSING", 45}, {"", 45},       {"LATE", 45},  // another section's line is not a profile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(GetProfile_Time(config_, c.profile), c.minutes);
  }
  // The line comes back as the file has it, comma included, although the name was asked for in
  // lower case.
  EXPECT_EQ(ProfileLine(config_, "gold"), "GOLD, TIME=(90)");
  Load("[ACCESS_PROFILES]\r\nGOLD TIME=(90)\r\n");
  EXPECT_EQ(GetProfile_Time(config_, "SILVER"), 1000);  // no DEFAULT line: the empty line
  Load("");
  EXPECT_EQ(GetProfile_Time(config_, "GOLD"), 1000);
}

// -- the who-called log

UserType Caller(std::string_view name, std::string_view city) {
  UserType u = test::MakeUser(name);
  SetFieldText(u.City, city);
  return u;
}

// Commas separate the fields, so a comma inside one is written as $2C, its hex code, and a dollar
// as $24 to keep the escapes unambiguous: "Bob $1" becomes "Bob $241". An empty city still leaves
// its two commas. For a network caller the speed is ignored.
TEST(WhoCalled, LineFormat) {
  EXPECT_EQ(WhoCalledLine(Caller("Ann Other", "Dover, Kent"), true, 14400),
            "Ann Other,Dover$2C Kent,NetWork");
  EXPECT_EQ(WhoCalledLine(Caller("Bob $1", ""), false, 14400), "Bob $241,,14400 bps");
}

// A POSIX time on a local date and hour.
int64_t LocalPosix(int year, int month, int day, int hour) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// utimensat takes the access time first and the modification time second; both are set to the same
// second. A failed ASSERT returns from this helper alone, and the calling test carries on.
void SetModified(const std::string& path, int64_t posix) {
  struct timespec times[2] = {{static_cast<time_t>(posix), 0}, {static_cast<time_t>(posix), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The log's local modification date decides, not its age. At 10:00, a log last written at midnight
// is ten hours old and kept, while one from 23:00 the evening before is eleven hours old and
// replaced. The month and year cases show that the full date is compared, not just the day number.
TEST(WhoCalled, ANewLocalDateStartsANewLog) {
  // Today is 15 March 2024, 10:00.
  const int32_t today = LocalToUnixDate({2024, 3, 15, 10, 0, 0, 5});
  struct Case {
    const char* what;
    // Null means that no file is created, which is different from the empty file of the case
    // before it.
    const char* content;
    int64_t modified;
    const char* want;
  } cases[] = {
      {"today", "old\r\n", LocalPosix(2024, 3, 15, 0), "old\r\nnew\r\n"},
      {"yesterday", "old\r\n", LocalPosix(2024, 3, 14, 23), "new\r\n"},
      {"same day number a month ago", "old\r\n", LocalPosix(2024, 2, 15, 10), "new\r\n"},
      {"same date a year ago", "old\r\n", LocalPosix(2023, 3, 15, 10), "new\r\n"},
      {"empty today", "", LocalPosix(2024, 3, 15, 9), "new\r\n"},
      {"missing", nullptr, 0, "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ConsoleCapture console;
    const std::string path = dir.str() + "DAYCALL.LOG";
    if (c.content) {
      dir.Write("DAYCALL.LOG", c.content);
      SetModified(path, c.modified);
    }
    EXPECT_TRUE(AppendWhoCalled(path, "new", today, console));
    EXPECT_EQ(dir.Read("DAYCALL.LOG"), c.want);
  }
}

TEST(WhoCalled, AnOpenFailureNeverReplacesTheLog) {
  TempDir dir;
  ConsoleCapture console;
  // A directory with the log's name makes the open fail for a reason other than a missing file.
  // The call must report that and leave the directory standing.
  std::filesystem::create_directory(dir.path() / "DAYCALL.LOG");
  EXPECT_FALSE(AppendWhoCalled(dir.str() + "DAYCALL.LOG", "new", 0, console));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "DAYCALL.LOG"));
  EXPECT_TRUE(console.Has("DAYCALL.LOG cannot be opened"));
}

// Runs `each(i)` in n forked children started together, and waits for all of them.
void InChildren(int n, const std::function<bool(int)>& each) {
  // The pipe is a starting gate. Children block in read until every copy of the write end is
  // closed, so each child closes its own copy first; one left open would keep them all waiting.
  // The parent closes the last copy after the final fork, which releases them together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status alone, 0 for true, because a failed EXPECT in it
    // would not reach the parent's results. _exit skips the exit handlers and the flushing of
    // buffers copied from the parent.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns when the parent closes its end
      ::_exit(each(i) ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status of its own, so WIFEXITED is tested first and a
    // crash counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Children finish in no fixed order, so lines are compared sorted. Text after the last CR LF is
// dropped, so an unterminated line shows up as a missing one.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(WhoCalled, NodesLoggingOnAtTheFirstCallOfADayAllKeepTheirLine) {
  constexpr int kNodes = 12;
  std::vector<std::string> want;
  // Numbering from 10 keeps two digits throughout, "caller 10" to "caller 21", so this list is
  // already in text order and matches SortedLines without being sorted.
  for (int i = 0; i < kNodes; ++i) want.push_back("caller " + std::to_string(i + 10));
  // A race may not show in a single run, so the contest is repeated with a new directory each
  // round.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const std::string path = dir.Write("DAYCALL.LOG", "yesterday\r\n");
    // Three days back makes the log stale for every child. One of them must drop the old line, and
    // the rest must then see a log of today and append to it; a second replacement would lose
    // lines already added.
    SetModified(path, std::time(nullptr) - 3 * 86400);
    const int32_t today = PosixToUnixDate(std::time(nullptr));
    InChildren(kNodes, [&](int i) {
      ConsoleCapture console;
      return AppendWhoCalled(path, "caller " + std::to_string(i + 10), today, console);
    });
    ASSERT_EQ(SortedLines(dir.Read("DAYCALL.LOG")), want) << "round " << round;
  }
}

// The who lists read the log whole under a shared lock: never half of a line being appended,
// and a missing log is never created by a reader.
TEST(WhoCalled, ASharedReadNeverSeesHalfAnAppend) {
  TempDir dir;
  const std::string path = dir.Write("DAYCALL.LOG", "");
  const std::string half(4096, 'x');
  // Each writer adds its line in two writes under one lock, with a pause between: a reader
  // that did not wait for the lock would see the first half alone.
  InChildren(6, [&](int i) {
    for (int k = 0; k < 40; ++k) {
      // Children 0 to 2 write and 3 to 5 read. log lives for one pass of the loop, so the file is
      // opened afresh 40 times by each child.
      if (i < 3) {
        auto log = LockedTextFile::Open(path);
        if (!log || !log->Append(half)) return false;
        ::usleep(300);
        if (!log->Append(half + std::to_string(i) + "\r\n")) return false;
        continue;
      }
      auto log = LockedTextFile::OpenShared(path);
      std::string text;
      if (!log || !log->ReadAll(text)) return false;
      // A full line is two halves of 4096 plus a digit, CR and LF: 8195 bytes. Any whole number of
      // lines is valid, including none, so the size must divide evenly and each line must end in
      // CR LF.
      const std::size_t line = 2 * half.size() + 3;
      if (text.size() % line != 0) return false;
      for (std::size_t at = 0; at < text.size(); at += line) {
        if (text.compare(at + line - 2, 2, "\r\n") != 0) return false;
      }
    }
    return true;
  });
  // Three writers with 40 lines each make 120 lines, so an append that was lost or overwritten
  // shows in the size.
  EXPECT_EQ(dir.Read("DAYCALL.LOG").size(), 120 * (2 * half.size() + 3));
}

TEST(WhoCalled, SharedReadersShareAndAMissingLogStaysMissing) {
  TempDir dir;
  bool missing = false;
  // The flag tells a log that does not exist from one that could not be opened. It is written on
  // success too, since the later call sets it back to false.
  EXPECT_EQ(LockedTextFile::OpenShared(dir.str() + "DAYCALL.LOG", &missing), nullptr);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "DAYCALL.LOG"));
  const std::string path = dir.Write("DAYCALL.LOG", "Ann,Dover,NetWork\r\n");
  auto a = LockedTextFile::OpenShared(path, &missing);
  auto b = LockedTextFile::OpenShared(path);  // a second reader does not wait for the first
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(missing);
  std::string text;
  EXPECT_TRUE(b->ReadAll(text));
  EXPECT_EQ(text, "Ann,Dover,NetWork\r\n");
}

// -- the node status table

TEST(NodeStatus, SubRemovesOnlyThatNodesLines) {
  TempDir dir;
  ConsoleCapture console;
  // NODE10 and NODE19 begin with NODE1 and must survive, so the number has to match right up to
  // the comma. Both NODE1 lines go, including the last one, which has no line end, and the blank
  // line is dropped in the rewrite.
  dir.Write("nodestat.dat",
            "NODE10,1,Ten\r\n  \r\nNODE1,0,One\r\nNODE19,1,Nineteen\r\nNODE1,1,Again");
  EXPECT_TRUE(NodeStat_Sub(dir.str(), 1, console));
  EXPECT_EQ(dir.Read("nodestat.dat"), "NODE10,1,Ten\r\nNODE19,1,Nineteen\r\n");
  // Adding puts the line at the end, turns the flag into 1 or 0 and recases the name, with a
  // capital after the apostrophe as well.
  EXPECT_TRUE(NodeStat_Add(dir.str(), 1, "ann o'NEIL", true, console));
  EXPECT_TRUE(NodeStat_Add(dir.str(), 2, "Bob", false, console));
  EXPECT_EQ(dir.Read("nodestat.dat"),
            "NODE10,1,Ten\r\nNODE19,1,Nineteen\r\nNODE1,1,Ann O'Neil\r\nNODE2,0,Bob\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "NODESTAT.DAT"));  // the existing name kept
  EXPECT_TRUE(NodeStat_Sub("", 1, console));  // CHATDIR not configured: nothing to do
}

TEST(NodeStatus, SimultaneousChangesOnSeveralNodesAreAllKept) {
  TempDir dir;
  dir.Write("NODESTAT.DAT", "NODE9,1,Stays\r\n");
  // Each child removes and then adds its own node in the same file. If the read and the rewrite
  // were not one locked step, a child could write back a copy that lacks another's line.
  InChildren(8, [&](int i) {
    ConsoleCapture console;
    const auto node = static_cast<uint16_t>(i + 1);
    return NodeStat_Sub(dir.str(), node, console) &&
           NodeStat_Add(dir.str(), node, "caller " + std::to_string(i), true, console);
  });
  const auto lines = SortedLines(dir.Read("NODESTAT.DAT"));
  // Eight new lines and the one that was there. Node numbers stay below 10, so text order is node
  // order and the first and last lines are known.
  ASSERT_EQ(lines.size(), 9u) << dir.Read("NODESTAT.DAT");
  EXPECT_EQ(lines[0], "NODE1,1,Caller 0");
  EXPECT_EQ(lines[8], "NODE9,1,Stays");
}

// -- the accounting clock

TEST_F(ConfigTest, AccountingClock) {
  Load("CREDSPERSEC=2\r\nUSECREDITS=Yes\r\n");
  test::ManualClock clock;
  clock.SetWall({2024, 3, 15, 10, 0, 0, 5});
  // Starting well away from zero shows that time is counted from InitUserTimers and not from the
  // clock's own origin.
  clock.SetMs(7'000'000);
  UserType u;
  u.Credits = 599;
  u.TimeLeft = 1000;
  Accounting acc;
  // Never started: nothing is charged.
  EXPECT_EQ(RemainingCreds(acc, u, clock), 599);
  EXPECT_EQ(RemainingMins(acc, u, clock), 1000);
  InitUserTimers(acc, config_, clock);
  EXPECT_EQ(acc.CredsPerSec, 2);
  EXPECT_TRUE(acc.UseCreds);
  clock.AdvanceMs(59'999);  // 59 whole seconds
  // Part seconds are not charged: 59 seconds at 2 credits cost 118, leaving 481. Minutes are cut
  // the same way, so none has been used yet.
  EXPECT_EQ(RemainingCreds(acc, u, clock), 599 - 118);
  EXPECT_EQ(RemainingMins(acc, u, clock), 1000);
  // 150 minutes are 9000 seconds, or 18000 credits at 2 a second. The balance goes down to -17401
  // instead of stopping at zero.
  clock.SetMs(7'000'000 + 150 * 60'000);  // 150 minutes
  EXPECT_EQ(RemainingMins(acc, u, clock), 850);
  EXPECT_EQ(RemainingCreds(acc, u, clock), 599 - 18000);
  // The Remaining functions leave the record as it is; ChargeCall stores the results in it. A copy
  // is charged so that u keeps its starting values for the second charge.
  UserType charged = u;
  ChargeCall(acc, charged, clock);
  EXPECT_EQ(charged.TimeLeft, 850);
  EXPECT_EQ(charged.Credits, 599 - 18000);
  // Without credits in use only the minutes are stored.
  acc.UseCreds = false;
  charged = u;
  ChargeCall(acc, charged, clock);
  EXPECT_EQ(charged.Credits, 599);
  acc.Clear();
  EXPECT_FALSE(acc.UserStart.has_value());
  EXPECT_FALSE(acc.UseCreds);
}

// The time on line must come from the millisecond counter. Taken from the wall clock, the same
// five minutes would come out negative after a step back and as a whole day after a step forward.
TEST_F(ConfigTest, AccountingIgnoresTheWallClockJumping) {
  Load("CREDSPERSEC=1\r\nUSECREDITS=Yes\r\n");
  UserType u;
  u.Credits = 5000;
  u.TimeLeft = 60;
  struct Case {
    const char* what;
    platform::LocalTime wall_after;  // the wall clock after the jump
  };
  const Case cases[] = {
      {"set back a day", {2024, 3, 14, 10, 0, 0, 4}},
      {"set back an hour (daylight saving ends)", {2024, 3, 15, 9, 5, 0, 5}},
      {"set forward a day", {2024, 3, 16, 10, 0, 0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ManualClock clock;
    clock.SetWall({2024, 3, 15, 10, 0, 0, 5});
    Accounting acc;
    InitUserTimers(acc, config_, clock);
    // 300 seconds at 1 credit leave 4700 of 5000, and 5 minutes leave 55 of 60, whichever way the
    // wall clock moves.
    clock.AdvanceMs(300'000);  // five minutes on line, while the wall clock jumps
    clock.SetWall(c.wall_after);
    EXPECT_EQ(RemainingCreds(acc, u, clock), 5000 - 300);
    EXPECT_EQ(RemainingMins(acc, u, clock), 55);
    UserType charged = u;
    ChargeCall(acc, charged, clock);
    EXPECT_EQ(charged.TimeLeft, 55);
    EXPECT_EQ(charged.Credits, 4700);
  }
}

}  // namespace
}  // namespace tess
