// The node lock: one process per node number, also between processes that open the lock file
// on their own (as nodes on two machines over a shared home do).
#include "node/node_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using ::testing::HasSubstr;

TEST(NodeLock, OneHolderPerNodeUntilReleasedAndAnotherProcessIsRefused) {
  test::TempDir home;
  std::string why;
  auto first = NodeLock::Take(home.str(), 3, &why);
  ASSERT_TRUE(first) << why;
  // A second open of the same file, in this process: an open file description lock refuses it.
  EXPECT_FALSE(NodeLock::Take(home.str(), 3, &why));
  EXPECT_THAT(why, HasSubstr("node 3 is already running"));
  EXPECT_TRUE(NodeLock::Take(home.str(), 4, &why)) << why;

  // Another process is refused while the lock is held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A forked copy shares the parent's descriptions; it drops them before trying on its own.
    first.reset();
    _exit(NodeLock::Take(home.str(), 3, nullptr) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process took node 3";
  first.reset();
  EXPECT_TRUE(NodeLock::Take(home.str(), 3, &why)) << why;
}

}  // namespace
}  // namespace tess
