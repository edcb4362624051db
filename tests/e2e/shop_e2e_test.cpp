// The shop end to end: real velor nodes with the demo's designs and scripts, called by vlclient
// over the TCP line and over the spool directory. A caller opens the mug template, orders two,
// fills in the ordering and shipping form the host preset from the caller's record, sees the
// purchase list and confirms it: ORDERS.TXT in the home gains the order in the paper format,
// without the card's data. An incomplete form is refused and may be completed; a cancelled
// order files nothing and leaves the next order's list to its own product; callers on two
// nodes ordering at once each file whole orders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "accounts/user_base.h"
#include "common/user_record.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Mug4me";
const std::string kMugRow = " Tessaline mug" + std::string(23, ' ');

class ShopE2e : public E2eTest {
 protected:
  ShopE2e() {
    PrepareLogonHome(home, {});
    // The demo's scripts in SCRIPTDIR.
    home.Write("VL_DIRS.INI", test::FileBytes(home.str() + "VL_DIRS.INI") +
                                  "SCRIPTDIR=" + home.str() + "SCRIPTS/\r\n");
    for (const char* name : {"MUGS.SCR", "ORDERLST.SCR", "ORDEROUT.SCR"}) {
      home.Write(std::string("SCRIPTS/") + name,
                 test::FileBytes(std::string(DEMO_DIR) + "/scripts/" + name));
    }
    // The host opens a template only when a menu offers it.
    OfferInMenu(home, {"FUNC=(TEMPLATE) DATA=(MUGS)"});
    platform::StderrConsole console("e2e home");
    UserObject base(home.str() + "INDEX/", console, HashCost::TestOnly());
    for (const char* name : {"DEMO CALLER", "Second Caller"}) {
      UserType u = test::MakeUser(name, std::string(name).substr(0, 6));
      SetFieldText(u.Pass, kPassword);
      SetFieldText(u.Street, "1 Quay Street");
      SetFieldText(u.City, "Demo Town");
      SetFieldText(u.Country, "Utopia");
      SetFieldText(u.Postal, "DT1 1AA");
      SetFieldText(u.HomePhone, "555-0100");
      SetFieldText(u.UserTags, "ab");
      u.UserAcc = 20;
      int32_t n = 0;
      EXPECT_EQ(base.Register(u, n), RegisterResult::kOk) << name;
    }
  }

  static std::string Logon(const std::string& name) {
    return "expect TERMINIT 20\nlogon \"" + name + "\" " + kPassword + "\n";
  }
  // One order of `qty` mugs, as far as the purchase list.
  static std::string UpToTheList(int qty) {
    return "send @HOST CMD=TEMPLATE DATA=MUGS TITLE=(Mugs)\n"
           "expect DISPLAY_SHOWPLT 20 DATA=MUGS\n"
           "expect SETTITLE 10 TITLE=(Mugs)\n"
           "answer ok QTY=" +
           std::to_string(qty) +
           "\n"
           "expect DISPLAY_SHOWPLT 20 DATA=ORDERMAN,\n"
           "answer ok O_CARDNUM=4111111111111111 O_CARDEXP=12/29\n"
           "expect DISPLAY_SHOWPLT 20 DATA=ORDERLST\n"
           "expect SETTITLE 10 \"TITLE=(Purchase Queue)\"\n"
           "purchase \"Tessaline mug|" +
           std::to_string(qty) + " x|4.95\" 20\n";
  }
  std::string Orders() const { return test::FileBytes(home.str() + "ORDERS.TXT"); }
  void StartBoth(int& port, std::string& spool) {
    port = FreePort();
    StartTcpNode(1, port, LogonSection());
    spool = home.str() + "SPOOL/";
    StartSpoolNode(2, spool, LogonSection());
    ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
    ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  }
};

// The whole order over each line: the form comes preset from the record, the list holds the
// mug and the total, and the confirmed order is filed without the card's data.
TEST_F(ShopE2e, AnOrderIsFiledOverEitherLine) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  int orders = 0;
  for (const std::string& line : {TcpLine(port), "spool:" + spool}) {
    SCOPED_TRACE(line);
    const std::string script = Logon("Demo Caller") + UpToTheList(2) +
                               "purchase \"Total||9.90\"\n"
                               "answer ok\n"
                               "waitfile " +
                               home.str() +
                               "ORDERS.TXT 20\n"
                               "wait 1\nhangup\n";
    const ClientRun run = RunClient({line}, script, 90);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ++orders;
    const std::string filed = Orders();
    // The form's values came from the record (O_NAME capitalised) and went back with the answer.
    EXPECT_THAT(filed, HasSubstr(" Order for Demo Caller"));
    EXPECT_THAT(filed, HasSubstr(" 1 Quay Street"));
    EXPECT_THAT(filed, HasSubstr(" Paid by VISA"));
    EXPECT_THAT(filed, HasSubstr(kMugRow + "     2 x    4.95\r\n"));
    EXPECT_THAT(filed, HasSubstr(" Total" + std::string(31, ' ') + "            9.90\r\n"));
    EXPECT_THAT(filed, Not(HasSubstr("4111111111111111")));
    EXPECT_THAT(filed, Not(HasSubstr("12/29")));
    std::size_t count = 0;
    for (std::size_t at = filed.find("End of order"); at != std::string::npos;
         at = filed.find("End of order", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(orders));
  }
  EXPECT_EQ(fs::status(home.str() + "ORDERS.TXT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// An empty card number brings the note and the form again; completed, the order goes on. A
// cancelled purchase list files nothing, and the next template's list holds only its product.
TEST_F(ShopE2e, AnIncompleteFormAndACancelledOrder) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  const std::string script =
      Logon("Demo Caller") +
      "send @HOST CMD=TEMPLATE DATA=MUGS TITLE=(Mugs)\n"
      "expect DISPLAY_SHOWPLT 20 DATA=MUGS\n"
      "answer ok QTY=3\n"
      "expect DISPLAY_SHOWPLT 20 DATA=ORDERMAN,\n"
      "answer ok O_CARDNUM= O_CARDEXP=12/29\n"
      "expect DISPLAY_OKNOTE 10 \"Please complete the Information Template.\"\n"
      "answer ok O_CARDNUM=4111111111111111 O_CARDEXP=12/29\n"
      "expect DISPLAY_SHOWPLT 20 DATA=ORDERLST\n"
      "purchase \"Tessaline mug|3 x|4.95\" 20\n"
      "answer cancel\n"
      "wait 1\n" +
      UpToTheList(1) +
      "purchase \"Total||4.95\"\n"
      "answer cancel\n"
      "wait 1\nquit\n";
  // At the prompt, which shows each form with its values and each purchase list's rows.
  const ClientRun run = RunInteractive({"spool:" + spool}, script, 90);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(home.str() + "ORDERS.TXT"));
  // The details form arrives filled as the host preset it from the caller's record.
  for (const char* field : {"O_NAME = Demo Caller", "O_COMPANY = ...", "O_STREET = 1 Quay Street",
                            "O_CITYSTATE = Demo Town", "O_COUNTRY = Utopia", "O_POSTAL = DT1 1AA",
                            "O_PHONE = 555-0100", "O_CARDHOLD = Demo Caller", "O_METHOD = VISA",
                            "O_CARDNUM = ...", "O_CARDEXP = ...", "O_SHIP = ..."}) {
    EXPECT_THAT(run.out, HasSubstr(std::string("\n  ") + field + "\n")) << field;
  }
  EXPECT_THAT(run.out, HasSubstr("note: Purchase Information: Please complete the Information "
                                 "Template."));
  // The second list holds only its own product.
  const std::size_t last = run.out.rfind("purchase list [");
  ASSERT_NE(last, std::string::npos);
  EXPECT_THAT(run.out.substr(last), HasSubstr("\n  Tessaline mug|1 x|4.95\n   Total||4.95"));
  EXPECT_THAT(run.out.substr(last), Not(HasSubstr("3 x")));
}

// A caller on each node places orders in a row at the same time: ORDERS.TXT holds every order
// whole, none interleaved, each with its own products.
TEST_F(ShopE2e, TwoNodesOrderingAtOnceFileWholeOrders) {
  int port = 0;
  std::string spool;
  StartBoth(port, spool);
  constexpr int kOrders = 20;
  const auto script = [&](const std::string& name, int qty) {
    std::string s = Logon(name) + "waitfile " + Gate("go") + " 60\n";
    for (int i = 0; i < kOrders; ++i) {
      s += UpToTheList(qty) + "answer ok\nexpect APPS_DISPOSE 20\n";
    }
    return s + "wait 1\nhangup\n";
  };
  const int a = StartClient({TcpLine(port)}, script("Demo Caller", 2));
  const int b = StartClient({"spool:" + spool}, script("Second Caller", 5));
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool both = true;
        for (int node : {1, 2}) {
          bool on = false;
          for (const std::string& r : Reports(node))
            on = on || r.find("Logon") != std::string::npos;
          both = both && on;
        }
        return both;
      },
      40));
  OpenGate("go");
  const std::vector<ClientRun> runs = WaitClients({a, b}, 240);
  for (const ClientRun& r : runs) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string filed = Orders();
  // Each order is its block of lines from the rule to "End of order", of one caller only.
  const std::regex order(
      " =+\r\n Order for (Demo Caller|Second Caller)\r\n([^=]*?)\r\n End of order\r\n");
  int demo = 0, second = 0;
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(filed.begin(), filed.end(), order);
       it != std::sregex_iterator(); ++it) {
    const std::string who = (*it)[1];
    const std::string body = (*it)[2];
    const std::string qty = who == "Demo Caller" ? "2" : "5";
    EXPECT_THAT(body, HasSubstr(kMugRow + "     " + qty + " x    4.95")) << who;
    EXPECT_EQ(body.find(" x    4.95"), body.rfind(" x    4.95")) << "one product line";
    (who == "Demo Caller" ? demo : second) += 1;
    covered += static_cast<std::size_t>(it->length());
  }
  EXPECT_EQ(demo, kOrders);
  EXPECT_EQ(second, kOrders);
  EXPECT_EQ(covered, filed.size()) << "something between or inside the orders";
}

}  // namespace
}  // namespace tess::e2e
