/*
 * Builds the home directory that a node and its callers share: directory settings, compiled
 * resources, placeholder files and a user base. PrepareLogonHome writes the whole set,
 * LogonSection gives the node settings that go with it, and OfferInMenu compiles a replacement
 * root menu into the same COMPILED directory, so it belongs after the preparation. Failed compiles
 * and registrations are recorded with EXPECT, so the functions still run to their end.
 */
#include "tests/e2e/logon_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "accounts/user_base.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"

namespace tess::e2e {

void PrepareLogonHome(const test::TempDir& home, const std::vector<LogonAccount>& accounts,
                      const std::vector<std::pair<std::string, std::string>>& extra) {
  home.Write("VL_DIRS.INI", "VLLAUNCHDIR=" + home.str() + "\r\nCOMPILEDDIR=" + home.str() +
                                "COMPILED/\r\nINDEXDIR=" + home.str() + "INDEX/\r\nTEMPDIR=" +
                                home.str() + "TEMP/\r\nCHATDIR=" + home.str() +
                                "CHAT/\r\nDESIGNSDIR=" + home.str() + "DESIGNS/\r\n");
  const std::string demo = DEMO_DIR;
  std::string sources = demo + "/resources";
  // Extras are merged into a copy inside the home, which leaves the demo's own directory
  // unchanged.
  if (!extra.empty()) {
    sources = home.str() + "RESOURCES";
    std::filesystem::create_directories(sources);
    // The copy comes first because it throws when a target file already exists. An extra written
    // afterwards may share a demo file's name, such as ROOT.MNU, and replace it.
    std::filesystem::copy(demo + "/resources", sources);
    for (const auto& [name, text] : extra) home.Write("RESOURCES/" + name, text);
  }
  const std::string cmd =
      std::string(VLCOMP_PATH) + " " + sources + " " + home.str() + "COMPILED/ > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  home.Write("PULLDOWN.DAT", test::FileBytes(demo + "/PULLDOWN.DAT"));
  home.Write("DESIGNS/INTRO.DES", test::FileBytes(demo + "/resources/INTRO.DES"));
  home.Write("CHAT/.keep", "");
  home.Write("INDEX/.keep", "");
  platform::StderrConsole console("e2e home");
  UserObject base(home.str() + "INDEX/", console, HashCost::TestOnly());
  for (const LogonAccount& a : accounts) {
    UserType u = test::MakeUser(a.name, a.handle);
    SetFieldText(u.Pass, a.password);
    if (!a.city.empty()) SetFieldText(u.City, a.city);
    SetFieldText(u.UserTags, "ab");
    u.UserAcc = 20;
    int32_t n = 0;
    EXPECT_EQ(base.Register(u, n), RegisterResult::kOk) << a.name;
  }
}

// The first lines carry no header, so they continue whatever section the caller has open; text
// appended after the result falls under INTRO_SEQUENCE.
std::string LogonSection(int attempts) {
  return "CONNECTTEXT=CONNECT 14400/ARQ\r\nPullDownFile=pulldown.dat\r\nLogonAttempts=" +
         std::to_string(attempts) +
         "\r\n[ACCESS_PROFILES]\r\nDEFAULT TIME=(60)\r\n[INTRO_SEQUENCE]\r\n"
         "INTRO.DES, Welcome\r\n";
}

void OfferInMenu(const test::TempDir& home, const std::vector<std::string>& offers) {
  std::string menu = "[WINDOW]\r\nTYPE=LIST\r\n[DATA]\r\n";
  for (const std::string& offer : offers) menu += "DISP=(Offer) " + offer + " ACC=(0)\r\n";
  home.Write("MENUS/ROOT.MNU", menu);
  const std::string compile = std::string(VLCOMP_PATH) + " " + home.str() + "MENUS " + home.str() +
                              "COMPILED/ > /dev/null 2>&1";
  EXPECT_EQ(std::system(compile.c_str()), 0);
}

}  // namespace tess::e2e
