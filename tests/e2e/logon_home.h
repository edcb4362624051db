// A home a caller can log on to, for the end-to-end tests that need a logged-on caller: the
// demo's compiled resources, its pull-down file and intro design, the directories the logon
// uses, and the given accounts (access 20, tags "ab").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/fakes.h"

namespace tess::e2e {

struct LogonAccount {
  std::string name, handle, password, city;
};

// `extra` adds resources (file name -> text, such as menus) compiled with the demo's.
void PrepareLogonHome(const test::TempDir& home, const std::vector<LogonAccount>& accounts,
                      const std::vector<std::pair<std::string, std::string>>& extra = {});

// The node section's lines for such a home: the pull-down file, the limit of wrong passwords,
// the profiles and the intro.
std::string LogonSection(int attempts = 3);

// Compiles into the home's COMPILED a root menu whose entries offer `offers` (each
// "FUNC=(...) DATA=(...)") to every caller: the host opens areas, templates and bulletins only
// when a menu offers them.
void OfferInMenu(const test::TempDir& home, const std::vector<std::string>& offers);

}  // namespace tess::e2e
