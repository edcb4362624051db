// The accounts tool, run as the operator runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "accounts/user_base.h"
#include "tests/accounts/user_fixture.h"

namespace tess {
namespace {

struct ToolRun {
  int code = -1;
  std::string out;
};

// Runs vluser with `args` (already quoted for the shell) and `input` on its standard input.
ToolRun Vluser(const std::string& args, const std::string& input = {}) {
  const std::string cmd = "printf '%s' '" + input + "' | " + VLUSER_EXE + " " + args + " 2>&1";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Vluser, AddsListsShowsAndSetsPasswordsWithoutEverShowingThem) {
  test::TempDir home;
  home.Write("VL_DIRS.INI", "INDEXDIR=" + home.str() + "index\r\n");
  const std::string c = "-c " + home.str();
  ToolRun add = Vluser(c + " add 'john smith' --handle Jack --city 'Dover, Kent' --access 20"
                           " --password-stdin",
                       "Open Sesame\n");
  ASSERT_EQ(add.code, 0) << add.out;
  EXPECT_EQ(add.out, "2\n");
  EXPECT_EQ(Vluser(c + " add 'JOHN SMITH'").code, 1);
  EXPECT_EQ(Vluser(c + " add Annie --handle jack").code, 1);
  EXPECT_EQ(Vluser(c + " add 'Ann Other' --bogus 1").code, 2);
  ASSERT_EQ(Vluser(c + " add 'Ann Other'").code, 0);

  const ToolRun list = Vluser(c + " list");
  EXPECT_EQ(list.out, "2\tjohn smith\tJack\t20\tDEFAULT\n3\tAnn Other\t\t0\tDEFAULT\n");
  const ToolRun show = Vluser(c + " show jack");
  EXPECT_NE(show.out.find("U_CITY      Dover, Kent\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("password    set\n"), std::string::npos);
  for (const ToolRun& r : {add, list, show}) {
    EXPECT_EQ(r.out.find("argon2"), std::string::npos);
    EXPECT_EQ(r.out.find("SESAME"), std::string::npos);
  }
  EXPECT_NE(Vluser(c + " show 'ann other'").out.find("password    none\n"), std::string::npos);

  test::ConsoleCapture console;
  {
    UserObject base(home.str() + "index/", console);
    EXPECT_EQ(base.Logon(2, "open sesame"), LogonCheck::kGood);
  }
  ASSERT_EQ(Vluser(c + " passwd 'Ann Other' NewPass").code, 0);
  EXPECT_EQ(Vluser(c + " passwd nobody x").code, 1);
  UserObject base(home.str() + "index/", console);
  EXPECT_EQ(base.Logon(3, "newpass"), LogonCheck::kGood);
  EXPECT_EQ(test::FileBytes(home.str() + "index/VL_USER.DAT").find("NEWPASS"), std::string::npos);
}

}  // namespace
}  // namespace tess
