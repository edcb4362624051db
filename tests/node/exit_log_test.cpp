// ERROR.LOG: the fixed line of each abnormal end, then a line a person reads (time, node, text).
#include "node/exit_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fakes.h"

namespace tess {
namespace {

using ::testing::MatchesRegex;

TEST(ErrorLogTest, TheFixedLineIsFollowedByTheTimeTheNodeAndTheText) {
  const platform::LocalTime t{2024, 3, 7, 9, 5, 1, 4};
  struct Case {
    int code;
    uint32_t address;
    uint16_t node;
    const char* what;
    const char* want;
  };
  const Case cases[] = {
      {kExitUnhandled, 0, 3, "the line tcp:127.0.0.1:2323 cannot be made",
       "ERROR #1  @00000000\r\n2024-03-07 09:05:01  node 3: the line tcp:127.0.0.1:2323 cannot "
       "be made\r\n"},
      {kExitOutOfMemory, 0xDEADBEEF, 12, "",
       "ERROR #2  @DEADBEEF\r\n2024-03-07 09:05:01  node 12: out of memory\r\n"},
      {kExitUnhandled, 0, 0, "", "ERROR #1  @00000000\r\n2024-03-07 09:05:01  run-time error\r\n"},
      // A text cannot add lines of its own.
      {kExitUnhandled, 0, 1, "bad\r\nERROR #9  @00000000",
       "ERROR #1  @00000000\r\n2024-03-07 09:05:01  node 1: bad??ERROR #9  @00000000\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorLogEntry(c.code, c.address, t, c.node, c.what), c.want) << c.what;
  }
}

TEST(ErrorLogTest, AppendKeepsEarlierEntries) {
  test::TempDir home;
  ASSERT_TRUE(AppendErrorLog(home.str(), kExitUnhandled, 0, 2, "first"));
  ASSERT_TRUE(AppendErrorLog(home.str(), kExitOutOfMemory, 0, 2, "second"));
  // AppendErrorLog is given no time, so the stamp is matched by its shape. MatchesRegex must match
  // the whole file, which also rules out text before, between or after the two entries.
  const char* stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  ";
  EXPECT_THAT(home.Read("ERROR.LOG"),
              MatchesRegex(std::string("ERROR #1  @00000000\r\n") + stamp + "node 2: first\r\n" +
                           "ERROR #2  @00000000\r\n" + stamp + "node 2: second\r\n"));
}

TEST(ErrorLogTest, AFatalSignalWritesBothLines) {
  test::TempDir home;
  platform::SystemClock clock;
  const platform::LocalTime before = clock.Now();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child must not return into the test runner, so it leaves by _exit; status 99 would mean
  // that the handler let raise return.
  if (pid == 0) {
    InstallCrashHandlers(home.str(), 7);
    raise(SIGFPE);
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // SIGFPE is 8, so the exit status is 136, the same number as in the log's fixed line.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGFPE);
  // The handler's own date arithmetic gives the C library's date.
  const platform::LocalTime after = clock.Now();
  // Either date is accepted because midnight may pass between the fork and the end of the child.
  char dates[40];
  std::snprintf(dates, sizeof dates, "(%04d-%02d-%02d|%04d-%02d-%02d)", before.year, before.month,
                before.day, after.year, after.month, after.day);
  EXPECT_THAT(home.Read("ERROR.LOG"),
              MatchesRegex("ERROR #136  @[0-9A-F]{8}\r\n" + std::string(dates) +
                           " [0-9]{2}:[0-9]{2}:[0-9]{2}  node 7: fatal signal 8 \\(SIGFPE\\)\r\n"));
}

}  // namespace
}  // namespace tess
