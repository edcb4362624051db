// Extension libraries end to end: the sample extension started by a caller over the TCP line and
// over the spool directory (its INIT arguments, a route counting, a text and a picture shown, a
// file handed over), two nodes each with their own copy at once, the close marker and no copy
// left after the call, names and libraries the host refuses, and a node killed in a call whose
// copy goes when it starts again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Fixture for the extension tests. Its constructor fills the home before any node exists; each
// test then starts its own nodes on that home, so nodes and callers share the same libraries,
// settings files and accounts.
class ExtensionE2e : public E2eTest {
 protected:
  ExtensionE2e() {
    std::string menu = "[WINDOW]\r\nTYPE=LIST\r\n[DATA]\r\n";
    // These three libraries get a menu row; EVIL gets none, which is what separates a refused name
    // from an offered library that fails to start. The rows say EXTRA=(SAMPLE), yet the tests also
    // start SAMPLE with QUIET and SHOP and expect that to work.
    for (const char* lib : {"SAMPLE", "NOCLOSE", "X"}) {
      menu +=
          std::string("DISP=(Play) FUNC=(EXT_DLL) DATA=(") + lib + ") EXTRA=(SAMPLE) ACC=(0)\r\n";
    }
    PrepareLogonHome(home,
                     {{"Demo Caller", "Demo", "Secret1", ""}, {"Other Caller", "", "Secret2", ""}},
                     {{"ROOT.MNU", menu}});
    // The file's present contents are read back and written out with one more line, so this has to
    // follow PrepareLogonHome.
    home.Write("VL_DIRS.INI", test::FileBytes(home.str() + "VL_DIRS.INI") +
                                  "NewFilesDIR=" + home.str() + "NEWFILES/\r\n");
    // The launch directory is the home.
    fs::copy_file(SAMPLE_SO, home.str() + "SAMPLE.so");
    fs::copy_file(SAMPLE_NOCLOSE_SO, home.str() + "NOCLOSE.so");
    fs::copy_file(X_SO, home.str() + "X.so");
    // Write creates an empty placeholder and yields its path, so the copy needs
    // overwrite_existing; without it copy_file fails on the existing file. EVIL is the working
    // sample under another name, so its refusal cannot come from a bad library.
    fs::copy_file(SAMPLE_SO, home.Write("NEWFILES/EVIL.so", ""),
                  fs::copy_options::overwrite_existing);
    news_ = home.Write("TEXT/NEWS.TXT", "News of the day\r\n");
    // Four leading bytes plus 20000 generated ones make 20004, more than one piece of 16000 or
    // 8192. The cast wraps at 256: i = 20 gives 260, stored as 4.
    std::string jpeg = "\xff\xd8\xff\xe0";
    for (int i = 0; i < 20000; ++i) jpeg += static_cast<char>(i * 13);
    picture_ = home.Write("PICS/PIC.JPG", jpeg);
    // Script expects the results of these lines. With access 20 and tags ab, the NOTE text "Hello
    // level %A tags %T" has to arrive as "Hello level 20 tags ab", and SAMPLE1 from the ROUTE line
    // is the address the caller sends COUNT and TAKE to.
    home.Write("SAMPLE.INI",
               "; every action the sample knows\r\n"
               "MARKER " +
                   home.str() +
                   "CLOSED.TXT\r\n"
                   "NOTE Welcome,Hello level %A tags %T\r\n"
                   "ROUTE SAMPLE1\r\n"
                   "PREVIEW " +
                   news_ +
                   ",News\r\n"
                   "PREVIEW " +
                   picture_ +
                   ",Picture\r\n"
                   "ORDER Widget,12.50\r\n"
                   "STACKPTR\r\n");
    // Settings with no action, for starts where just the INIT line matters.
    home.Write("QUIET.INI", "");
    attachment_ = home.Write("attach.bin", std::string(5000, 'a'));
  }

  // The names and passwords must match the accounts given to PrepareLogonHome. The second account
  // lets two callers be on at the same time under different names.
  static std::vector<std::string> Caller(const std::string& line, bool other = false) {
    if (other) return {"--name", "Other Caller", "--password", "Secret2", line};
    return {"--name", "Demo Caller", "--password", "Secret1", line};
  }
  // Logs on, starts the sample, sees everything its settings do, counts twice on its route and
  // hands it a file; then a second start in the same call.
  std::string Script(int blk) const {
    const std::string ini = home.str() + "SAMPLE.INI";
    // The first start asks for "sample" in lower case although the menu row and the library are
    // upper case, so the name must match regardless of case. RUNS going from 1 to 2 shows that the
    // same loaded copy serves both messages. The second start in the call expects inc=37000, 2000
    // above the first one's 35000.
    return "expect ACCESS_FILT 40\n"
           "send @HOST CMD=EXT_DLL DATA=sample EXTRA=SAMPLE\n"
           "expect EXTLOG 20 \"INIT acc=20 tags=ab inc=35000 zero=0 blk=" +
           std::to_string(blk) + " ini=" + ini +
           "\"\n"
           "expect DISPLAY_OKNOTE 20 \"Hello level 20 tags ab\"\n"
           "expect EXTLOG 20 STACKPTR\n"
           "expect BULL_READ 20\n"
           "read \"News of the day\" 20\n"
           "expect PREV_RECEIVE 20\n"
           "preview 20\n"
           "send SAMPLE1 CMD=COUNT\n"
           "expect EXTLOG 20 \"RUNS 1\"\n"
           "send SAMPLE1 CMD=COUNT\n"
           "expect EXTLOG 20 \"RUNS 2\"\n"
           "attach SAMPLE1 " +
           attachment_ +
           " CMD=TAKE\n"
           "expect EXTLOG 20 \"GETRES total=5000 size=5000 got=5000\"\n"
           "send @HOST CMD=EXT_DLL DATA=SAMPLE EXTRA=QUIET\n"
           "expect EXTLOG 20 \"inc=37000\"\n";
  }
  // Names of the extension copies a node holds now, for node 2 those in TEMP/N2 starting with
  // LINK. A missing directory counts as no copies, because directory_iterator would throw on it.
  std::vector<std::string> Copies(int node) const {
    std::vector<std::string> out;
    const fs::path dir = home.path() / "TEMP" / ("N" + std::to_string(node));
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("LINK")) out.push_back(name);
    }
    return out;
  }
  std::string Console(int node) const {
    const std::string log = home.str() + "velor-" + std::to_string(node) + ".log";
    return test::FileBytes(log) + test::FileBytes(log + ".err");
  }

  std::string news_, picture_, attachment_;
};

TEST_F(ExtensionE2e, TheSampleRunsOverBothLinesAtOnceEachNodeWithItsOwnCopy) {
  const int port = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, LogonSection());
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));

  // The piece size is the line's: 16000 on the TCP line, 8192 on the spool directory. Both
  // callers hold with their extension loaded until both are on.
  const std::string hold = "waitfile " + Gate("both") + " 30\n";
  const int a = StartClient(Caller(TcpLine(port)), Script(16000) + hold + "hangup\n");
  const int b = StartClient(Caller("spool:" + spool, true), Script(8192) + hold + "hangup\n");
  // Script starts the sample twice, hence two copies per node. Both counts are tested in one
  // condition, so the calls must overlap. A failure here does not end the test, so the gate still
  // opens and the clients are still collected.
  EXPECT_TRUE(WaitUntil([&] { return Copies(1).size() == 2 && Copies(2).size() == 2; }, 40))
      << Console(1) << Console(2);
  OpenGate("both");
  const std::vector<ClientRun> runs = WaitClients({a, b}, 60);
  for (const ClientRun& r : runs) EXPECT_EQ(r.exit_code, 0) << r.out << r.err << r.transcript;
  ASSERT_TRUE(WaitReport(1, "2 Session Closed"));
  ASSERT_TRUE(WaitReport(2, "2 Session Closed"));
  EXPECT_TRUE(WaitUntil([&] { return Copies(1).empty() && Copies(2).empty(); }, 10));
  // Each caller counts twice. Both nodes name the same marker file, but a count shared between
  // them would not stay at 2.
  EXPECT_THAT(test::FileBytes(home.str() + "CLOSED.TXT"), HasSubstr("closed after 2 counts"));
  EXPECT_THAT(Console(1), HasSubstr("Extension SAMPLE started from"));

  // The next call's first extension starts at 35000 again.
  fs::remove(home.str() + "CLOSED.TXT");
  // Node 1 has not been restarted since the first call, so the numbering must reset per call and
  // not per process.
  const ClientRun again = RunClient(Caller(TcpLine(port)),
                                    "expect ACCESS_FILT 40\n"
                                    "send @HOST CMD=EXT_DLL DATA=SAMPLE EXTRA=QUIET\n"
                                    "expect EXTLOG 20 \"inc=35000\"\n"
                                    "hangup\n");
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err << again.transcript;
}

TEST_F(ExtensionE2e, RefusedNamesAndBrokenLibrariesLoadNothing) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  // The first three requests fail on the name: two carry a path, and EVIL has no menu row. NOCLOSE
  // and X are offered and present, so they get past that check and fail at the start instead. One
  // call carries all five, so a refusal must leave the session usable.
  const ClientRun run = RunClient(Caller(TcpLine(port)),
                                  "expect ACCESS_FILT 40\n"
                                  "send @HOST CMD=EXT_DLL DATA=..\\LAUNCH\\SAMPLE EXTRA=SAMPLE\n"
                                  "expect DISPLAY_OKNOTE 20 \"You do not have access to that.\"\n"
                                  "send @HOST CMD=EXT_DLL DATA=NEWFILES/EVIL EXTRA=SAMPLE\n"
                                  "expect DISPLAY_OKNOTE 20 \"You do not have access to that.\"\n"
                                  "send @HOST CMD=EXT_DLL DATA=EVIL EXTRA=SAMPLE\n"
                                  "expect DISPLAY_OKNOTE 20 \"You do not have access to that.\"\n"
                                  "send @HOST CMD=EXT_DLL DATA=NOCLOSE EXTRA=SAMPLE\n"
                                  "expect DISPLAY_OKNOTE 20 \"Extension could not be started.\"\n"
                                  "send @HOST CMD=EXT_DLL DATA=X EXTRA=SAMPLE\n"
                                  "expect DISPLAY_OKNOTE 20 \"Extension could not be started.\"\n"
                                  "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
  EXPECT_THAT(run.transcript, Not(HasSubstr("EXTLOG")));
  EXPECT_THAT(Copies(1), IsEmpty());
  const std::string console = Console(1);
  EXPECT_THAT(console, HasSubstr("Access refused: EXT_DLL EVIL"));
  EXPECT_THAT(console, HasSubstr("has no DLL_CLOSE"));
  // SAMPLE.INI, named in each request, sets this marker, so the file would betray a sample that
  // had run and closed.
  EXPECT_FALSE(fs::exists(home.str() + "CLOSED.TXT"));
}

// An order from the extension goes into the caller's purchase queue and opens the order form;
// answered, the purchase list shows the extension's product.
TEST_F(ExtensionE2e, AnOrderFromTheSampleOpensTheOrderFormAndItsList) {
  home.Write("VL_DIRS.INI", test::FileBytes(home.str() + "VL_DIRS.INI") +
                                "SCRIPTDIR=" + home.str() + "SCRIPTS/\r\n");
  for (const char* name : {"ORDERLST.SCR", "ORDEROUT.SCR"}) {
    home.Write(std::string("SCRIPTS/") + name,
               test::FileBytes(std::string(DEMO_DIR) + "/scripts/" + name));
  }
  // With ORDER alone, no note or preview comes before the form. "Widget,12.50" is expected back in
  // the purchase list as "WIDGET|1 x|12.50".
  home.Write("SHOP.INI", "ORDER Widget,12.50\r\n");
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const ClientRun run =
      RunClient(Caller(TcpLine(port)),
                "expect ACCESS_FILT 40\n"
                "send @HOST CMD=EXT_DLL DATA=SAMPLE EXTRA=SHOP\n"
                "expect DISPLAY_SHOWPLT 20 DATA=ORDERMAN,\n"
                "answer ok O_STREET=1 O_CITYSTATE=Dover O_COUNTRY=Utopia O_POSTAL=D1 O_PHONE=555 "
                "O_CARDHOLD=Demo O_CARDNUM=4111111111111111 O_CARDEXP=12/29\n"
                "expect DISPLAY_SHOWPLT 20 DATA=ORDERLST\n"
                "purchase \"WIDGET|1 x|12.50\" 20\n"
                "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript << Console(1);
}

TEST_F(ExtensionE2e, ACopyLeftByAKilledNodeGoesWhenItStartsAgain) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  // The "never" gate is not opened, so the caller stays in the call with its extension loaded
  // until the node is killed.
  const int a = StartClient(Caller(TcpLine(port)),
                            "expect ACCESS_FILT 40\n"
                            "send @HOST CMD=EXT_DLL DATA=SAMPLE EXTRA=QUIET\n"
                            "expect EXTLOG 20 INIT\n"
                            "waitfile " +
                                Gate("never") + " 30\n");
  ASSERT_TRUE(WaitUntil([&] { return Copies(1).size() == 1; }, 40)) << Console(1);
  KillNode(1);
  WaitClients({a}, 20);
  // The copy must outlive the kill; otherwise the empty directory after the restart would prove
  // nothing.
  EXPECT_EQ(Copies(1).size(), 1u) << "a killed node cleans nothing";
  RestartNode(1);
  // No caller connects after the restart, so the start itself has to remove the copy.
  EXPECT_TRUE(WaitUntil([&] { return Copies(1).empty(); }, 20)) << Console(1);
}

}  // namespace
}  // namespace tess::e2e
