// Wrong passwords counted across calls and nodes: holds that grow and are capped, a window that
// forgets old failures, a good logon that clears the count.
#include "accounts/logon_guard.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"

namespace tess {
namespace {

class LogonGuardTest : public ::testing::Test {
 protected:
  LogonGuardSettings settings{10, 900, 30, 300};
  test::TempDir dir;
  test::ConsoleCapture console;
  std::string path = dir.str() + std::string(kLogonGuardFile);
  LogonGuard node1{path, settings, console};
  LogonGuard node2{path, settings, console};  // another node on the same home

  // `n` wrong passwords at `now`, alternating between the two nodes; the last one's hold.
  int32_t Fail(int n, int64_t now) {
    int32_t hold = 0;
    for (int i = 0; i < n; ++i) hold = (i % 2 ? node2 : node1).Failed(7, now);
    return hold;
  }
};

TEST_F(LogonGuardTest, HoldsGrowAndAreCappedAndAGoodLogonClearsThem) {
  int64_t now = 1'000'000;
  EXPECT_EQ(Fail(9, now), 0);
  EXPECT_EQ(node2.HeldFor(7, now), 0);
  EXPECT_EQ(Fail(1, now), 30) << "the tenth, counted across both nodes";
  EXPECT_EQ(node2.HeldFor(7, now + 10), 20);
  EXPECT_EQ(node1.HeldFor(8, now), 0) << "other accounts are not held";
  EXPECT_EQ(Fail(50, now + 10), 0) << "guesses during a hold are refused, not counted";

  const int32_t holds[] = {60, 120, 240, 300, 300};
  for (int32_t expected : holds) {
    now += 1000;
    EXPECT_EQ(node1.HeldFor(7, now), 0);
    EXPECT_EQ(Fail(10, now), expected);
  }
  now += 1000;
  node1.Succeeded(7);
  EXPECT_EQ(Fail(10, now), 30) << "a good logon starts the account afresh";
}

TEST_F(LogonGuardTest, FailuresOutsideTheWindowAreForgotten) {
  EXPECT_EQ(Fail(9, 5000), 0);
  EXPECT_EQ(Fail(1, 5000 + 900), 0);
  EXPECT_EQ(Fail(8, 5000 + 901), 0);
  EXPECT_EQ(Fail(1, 5000 + 902), 30);
}

TEST_F(LogonGuardTest, AnUnusableFileNeverStopsALogon) {
  LogonGuard lost(dir.str() + "NO/SUCH/DIR/" + std::string(kLogonGuardFile), settings, console);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lost.Failed(7, 100), 0);
  EXPECT_EQ(lost.HeldFor(7, 100), 0);
}

}  // namespace
}  // namespace tess
