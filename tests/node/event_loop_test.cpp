#include "node/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"

namespace tess {
namespace {

// A pipe stands in for the line; the loop stops after `stop_after` line passes or ticks.
struct LoopRig {
  LoopRig() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~LoopRig() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(EventLoopTest, TheLinesPassRunsOnInputOrWhenDueAndNeverForAnIdleLine) {
  struct Case {
    const char* what;
    bool watch_fd;
    bool input;
    int within_ms;
    bool pass_expected;  // before the first tick
  };
  for (const Case& c :
       {Case{"input", true, true, -1, true}, Case{"watched, no input", true, false, -1, false},
        Case{"nothing watched, input", false, true, -1, false},
        Case{"due at once", false, false, 0, true}}) {
    SCOPED_TRACE(c.what);
    LoopRig rig;
    platform::SystemClock clock;
    EventLoop loop(clock);
    int passes = 0;
    int ticks = 0;
    loop.SetTimer(50, [&] { ++ticks; });
    if (c.input) {
      ASSERT_EQ(::write(rig.fds[1], "x", 1), 1);
    }
    loop.WatchLine(
        [&] {
          // Once a pass has run the line waits for nothing more.
          if (passes > 0) return EventLoop::LineWait{};
          return EventLoop::LineWait{c.watch_fd ? rig.fds[0] : -1, c.within_ms};
        },
        [&] { ++passes; });
    loop.Run([&] { return ticks > 0; });
    EXPECT_EQ(passes, c.pass_expected ? 1 : 0);
    EXPECT_EQ(ticks, 1);  // the heartbeat runs as before
  }
}

}  // namespace
}  // namespace tess
