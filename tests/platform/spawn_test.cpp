// Helper programs started without a shell, and reaped without waiting.
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fakes.h"

namespace tess::platform {
namespace {

// PollChild gives nothing while the child runs, so this asks again every 5 ms, up to 4000 times or
// about 20 seconds. A child that hangs is reported as a failure and yields a default ChildEnd.
ChildEnd WaitEnd(pid_t pid) {
  for (int i = 0; i < 4000; ++i) {
    if (auto end = PollChild(pid)) return *end;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "child " << pid << " never ended";
  return {};
}

TEST(Spawn, ArgumentsReachTheProgramAsGivenWithNoShellBetween) {
  test::TempDir dir;
  const std::string out = dir.str() + "args";
  // The words a shell would act on arrive as plain text.
  const std::vector<std::string> words = {
      "-t", "Template Form", "a;touch " + dir.str() + "pwned", "$(id)", "*", ""};
  // With sh -c, the first argument after the script becomes $0 and the rest the positional
  // parameters, so the output path stays apart from the words under test. The brackets make the
  // empty word visible as [].
  std::vector<std::string> argv = {"sh", "-c", "for a; do printf '[%s]\\n' \"$a\"; done > \"$0\"",
                                   out};
  argv.insert(argv.end(), words.begin(), words.end());
  const Spawned child = SpawnProgram(argv);
  ASSERT_GT(child.pid, 0) << child.error;
  EXPECT_TRUE(WaitEnd(child.pid).Ok());
  std::ifstream in(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  std::vector<std::string> expected;
  for (const auto& w : words) expected.push_back("[" + w + "]");
  EXPECT_EQ(got, expected);
  // The file would exist if any shell had run the text after the semicolon.
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "pwned"));
}

TEST(Spawn, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    bool exited;
    int code;
  };
  // For a child ended by a signal, exited is false and code holds the signal number, here 9.
  const Case cases[] = {{"exit 0", true, 0}, {"exit 3", true, 3}, {"kill -9 $$", false, 9}};
  for (const Case& c : cases) {
    const Spawned child = SpawnProgram({"sh", "-c", c.script});
    ASSERT_GT(child.pid, 0);
    const ChildEnd end = WaitEnd(child.pid);
    EXPECT_EQ(end.exited, c.exited) << c.script;
    EXPECT_EQ(end.code, c.code) << c.script;
    EXPECT_EQ(end.Ok(), c.exited && c.code == 0) << c.script;
    // Reaped once: asking again finds nothing to wait for.
    ASSERT_TRUE(PollChild(child.pid).has_value());
    // The second answer must be a value that is not Ok. An empty one means "still running" and
    // would keep a caller polling forever.
    EXPECT_FALSE(PollChild(child.pid)->Ok());
  }
}

TEST(Spawn, AMissingProgramIsAnErrorNotAChild) {
  // The failure is known as soon as SpawnProgram returns, so there is no child to reap.
  const Spawned missing = SpawnProgram({"tessaline-no-such-program", "x"});
  EXPECT_EQ(missing.pid, -1);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(SpawnProgram({}).pid, -1);
}

TEST(Spawn, TheHostsDescriptorsStayWithTheHost) {
  test::TempDir dir;
  // Opened without close-on-exec, as a careless caller might, at a number nothing else takes.
  const int opened = ::open((dir.str() + "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 3);
  // dup2 leaves close-on-exec off on the copy, so only SpawnProgram can keep 57 from the child.
  const int fd = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(fd, 57);
  const std::string out = dir.str() + "fds";
  // $$ is the shell's own pid, so the listing shows what the spawned program was given.
  const Spawned child = SpawnProgram({"sh", "-c", "ls /proc/$$/fd > \"$0\"", out});
  ASSERT_GT(child.pid, 0);
  EXPECT_TRUE(WaitEnd(child.pid).Ok());
  ::close(fd);
  std::ifstream in(out);
  std::vector<std::string> fds;
  for (std::string line; std::getline(in, line);) fds.push_back(line);
  EXPECT_NE(std::find(fds.begin(), fds.end(), "0"), fds.end());  // the listing worked
  EXPECT_EQ(std::find(fds.begin(), fds.end(), "57"), fds.end()) << "the host's descriptor leaked";
}

}  // namespace
}  // namespace tess::platform
