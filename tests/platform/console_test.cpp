// The console sink: a node's console is a log file, every line stamped with its local time.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/fakes.h"

namespace tess {
namespace {

// What the sink wrote to its stream.
std::string Written(std::FILE* f) {
  std::string out;
  std::rewind(f);
  char buf[256];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(ConsoleTest, EveryLineOfAClockedConsoleCarriesItsTime) {
  test::ManualClock clock;
  clock.SetWall({2024, 3, 7, 9, 5, 1, 4});
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  platform::StderrConsole console("velor 1", &clock, f);
  console.Line("Call on tcp:127.0.0.1:2323 at 28800 bps");
  clock.SetWall({2024, 3, 7, 23, 59, 59, 4});
  console.Line("Logged on as \"A\x1b[2J\r\nFAKE\"");  // a hostile name stays on its line
  console.Line("");
  EXPECT_EQ(Written(f),
            "2024-03-07 09:05:01  velor 1: Call on tcp:127.0.0.1:2323 at 28800 bps\n"
            "2024-03-07 23:59:59  velor 1: Logged on as \"A?[2J??FAKE\"\n"
            "2024-03-07 23:59:59  velor 1: \n");
  std::fclose(f);
}

TEST(ConsoleTest, WithoutAClockLinesAreAsBefore) {
  struct Case {
    const char* tag;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"vlcomp", "2 menus", "vlcomp: 2 menus"},
      {"", "plain", "plain"},
      {"vluser", "tab\there", "vluser: tab\there"},  // a tool's text is not altered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::StderrConsole::Format(nullptr, c.tag, c.text), c.want) << c.text;
  }
  const platform::LocalTime t{1999, 12, 31, 0, 0, 9, 5};
  EXPECT_EQ(platform::StderrConsole::Format(&t, "", "x"), "1999-12-31 00:00:09  x");
}

}  // namespace
}  // namespace tess
