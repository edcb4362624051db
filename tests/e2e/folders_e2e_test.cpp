// Folders and the system tree end to end: the real velor with the demo's folders and compiled
// menus, driven by vlclient over the TCP line and the spool directory. The Desk Top and what
// its icons open, a deleted folder and a hostile name, the tree with its icons for a caller and
// for the operator, closing the Desk Top, an operator's moves, drags and removals against a
// caller's, and two operators on two nodes adding to one folder while a caller opens it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test a home with the demo's folder files, empty message and file areas, one caller
// account and two operator accounts with access 255. Sys Op is the AdminName the base fixture
// writes into the config, and Helper Two is listed by Section(). No node runs yet when the
// constructor ends, so a test can still change files before it starts one.
class FoldersE2e : public E2eTest {
 protected:
  FoldersE2e() {
    PrepareLogonHome(home, {{"Demo Caller", "Caller", "Secret7", ""}});
    for (const auto& [name, pass] : {std::pair{"Sys Op", "Secret8"}, {"Helper Two", "Secret9"}}) {
      const std::string cmd = std::string(VLUSER_PATH) + " -c " + home.str() + " add \"" + name +
                              "\" --password " + pass + " --access 255 > /dev/null 2>&1";
      // EXPECT and not ASSERT: a fatal assertion returns from its function, which GoogleTest does
      // not allow in a constructor. The operator's name in the message tells which add failed.
      EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    }
    // The base constructor has already written VL_DIRS.INI, and its lines must stay, so they are
    // read back and written in front of the two new keys.
    home.Write("VL_DIRS.INI", test::FileBytes(home.str() + "VL_DIRS.INI") +
                                  "TEXTDIR=" + home.str() + "TEXT/\r\nFOLDERSDIR=" + home.str() +
                                  "FOLDERS/\r\n");
    // Folders are edited and deleted in the tests, so they work on copies and the files in
    // DEMO_DIR stay as they are.
    for (const auto& f : fs::directory_iterator(std::string(DEMO_DIR) + "/folders")) {
      home.Write("FOLDERS/" + f.path().filename().string(), test::FileBytes(f.path().string()));
    }
    home.Write("TEXT/NEWS.TXT", "Tessaline News of the day\r\n");
    home.Write("INDEX/MSGLIST.DAT", "6C00172E," + home.str() + "MSGS/GENERAL,General\r\n");
    home.Write("MSGS/.keep", "");
    home.Write("INDEX/FILELIST.DAT",
               "0E924776," + home.str() + "DL/," + home.str() + "FBASE/DEMOFILES,Demo Files\r\n");
    home.Write("DL/.keep", "");
    home.Write("FBASE/.keep", "");
  }

  std::string Folder(const std::string& name) const {
    return test::FileBytes(home.str() + "FOLDERS/" + name + ".FLD");
  }
  static std::vector<std::string> Caller() {
    return {"--name", "Demo Caller", "--password", "Secret7"};
  }
  static std::vector<std::string> Sysop(const std::string& name = "Sys Op",
                                        const std::string& pass = "Secret8") {
    return {"--name", name, "--password", pass};
  }
  static std::vector<std::string> With(std::vector<std::string> args, const std::string& line) {
    args.push_back(line);
    return args;
  }
  // Must come last in a node's section: the [ADMIN_LIST] header ends that section, so a key added
  // after it would no longer belong to the node.
  static std::string Section() { return LogonSection() + "[ADMIN_LIST]\r\nHelper Two\r\n"; }
  static constexpr const char* kLogon = "expect ACCESS_FILT 40\n";
};

class FoldersOnEachLine : public FoldersE2e, public ::testing::WithParamInterface<bool> {
 protected:
  // The TCP line (false) or the spool directory (true): the line a caller reaches.
  std::string Line() {
    // The two kinds of node show that they are ready in different ways: the spool node by a file
    // in its directory, the TCP node by a report to the manager.
    if (GetParam()) {
      const std::string spool = home.str() + "SPOOL/";
      StartSpoolNode(1, spool, Section());
      EXPECT_TRUE(WaitForFile(spool + "NETREADY.1", 10));
      return "spool:" + spool;
    }
    const int port = FreePort();
    StartTcpNode(1, port, Section());
    EXPECT_TRUE(WaitReport(1, "2 Waiting for Connection"));
    return TcpLine(port);
  }
};

// The lambda turns the parameter into the test's suffix, Tcp for false and Spool for true, in
// place of a bare index.
INSTANTIATE_TEST_SUITE_P(Lines, FoldersOnEachLine, ::testing::Values(false, true),
                         [](const auto& line) { return line.param ? "Spool" : "Tcp"; });

// One long session, in which later steps need the state left by earlier ones: COMMUNITY is opened
// before its branch is checked, and only then closed to see that branch change from DD6A871C to
// C6ABB230. SHOP, which never opens, has C6ABB230 from the start. The first close of the Desk Top
// is answered no and must leave its icons in place; the second is answered yes and ends the
// session.
TEST_P(FoldersOnEachLine, TheDeskTopItsIconsTheTreeAndClosing) {
  // The Library folder still has its SHOP icon, so clicking it asks for a file that is gone. The
  // tree lists SHOP all the same, as a branch at level 3.
  fs::remove(home.str() + "FOLDERS/SHOP.FLD");
  // A folder file outside FOLDERS. Seen from there, the name ..\INDEX\X sent by the script leads
  // to INDEX/X.FLD, so a file does exist for it, and the expected answer is no access, not a
  // missing folder.
  home.Write("INDEX/X.FLD", "[WINDOW]\r\nTITLE=Not a folder\r\n[DATA]\r\n");
  const std::string line = Line();
  const ClientRun run =
      RunClient(With(Caller(), line),
                std::string(kLogon) +
                    "folder ROOT\n"
                    // The pull-down menu comes again with its data, before the window.
                    "expect DISPLAY_PULLDOWN 20\n"
                    "expect DISPLAY_SHOWMENU 20\n"
                    "icon \"Desk Top\" COMMUNITY 20,20\n"
                    "icon \"Desk Top\" LIBRARY 110,20\n"
                    "icon \"Desk Top\" TREE 200,20\n"
                    "icon \"Desk Top\" SYSOP gone\n"
                    "click \"Desk Top\" COMMUNITY\n"
                    "icon Community GENERAL 20,20\n"
                    "click Community GENERAL\n"
                    "list General 20\n"
                    "click Community GENERAL\n"
                    "expect APPS_MAKETOP 10\n"
                    "click Community NEWS\n"
                    "expect BULL_READ 20\n"
                    "read \"News of the day\" 20\n"
                    "click \"Desk Top\" LIBRARY\n"
                    "icon Library FILES\n"
                    "click Library FILES\n"
                    "list \"Demo Files\" 20\n"
                    "click Library SHOP\n"
                    "expect DISPLAY_OKNOTE 10 The Folder you selected is missing.\n"
                    "send @HOST CMD=FOLDER DATA=..\\INDEX\\X\n"
                    "expect DISPLAY_OKNOTE 10 You do not have access\n"
                    "tree\n"
                    "branch ROOT 1 DD6A871C\n"
                    "branch COMMUNITY 2 DD6A871C\n"
                    "branch LIBRARY 2 DD6A871C\n"
                    "branch SHOP 3 C6ABB230\n"
                    "close Community\n"
                    "expect CHANGE_ICON 10 DATA=COMMUNITY EXTRA=C6ABB230\n"
                    "branch COMMUNITY 2 C6ABB230\n"
                    "close \"Desk Top\"\n"
                    "expect DISPLAY_YESNO 10 Do you wish to terminate your session?\n"
                    "answer no\n"
                    "wait 1\n"
                    "icon \"Desk Top\" LIBRARY\n"
                    "close \"Desk Top\"\n"
                    "expect DISPLAY_YESNO 10 Do you wish to terminate your session?\n"
                    "answer yes\n"
                    "closed 20\n",
                90);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
  // This match also shows that a transcript was recorded; the Not checks below would all pass on
  // an empty one.
  EXPECT_THAT(run.transcript, HasSubstr("SYSTEM_HALT"));
  EXPECT_THAT(run.transcript, Not(HasSubstr("(SYSOP)")));
  EXPECT_THAT(run.transcript, Not(HasSubstr("no whole entry")));
  EXPECT_THAT(run.transcript, Not(HasSubstr("Not a folder")));
  // The missing folder opened nothing: one note, and no window for SHOP.
  EXPECT_THAT(run.transcript, Not(HasSubstr("TITLE=Shop")));
}

// The demo's shop through its folders: the MUGS icon opens the mug template, whose order the
// script and order cells take over from there.
TEST_F(FoldersE2e, TheShopsMugsIconOpensTheTemplate) {
  const int port = FreePort();
  StartTcpNode(1, port, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const ClientRun run =
      RunClient(With(Caller(), TcpLine(port)), std::string(kLogon) +
                                                   "folder ROOT\n"
                                                   "click \"Desk Top\" LIBRARY\n"
                                                   "icon Library SAMPLE 20,90 20\n"
                                                   "click Library SHOP\n"
                                                   "click Shop MUGS\n"
                                                   "expect DISPLAY_SHOWPLT 20 DATA=MUGS\n"
                                                   "expect SETTITLE 10 TITLE=(Mugs)\n"
                                                   "hangup\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.transcript;
}

// At the prompt a folder prints as its title and a table of icons, the tree as an indented
// outline with open folders marked, again when they change.
TEST_F(FoldersE2e, ThePromptPrintsFoldersAndTheTree) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(1, spool, Section());
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.1", 10));
  // The commands a script would hold are given here as typed input. The tree is printed before
  // COMMUNITY is opened, so that the output has to show it in both states.
  const ClientRun shown =
      RunInteractive(With(Caller(), "spool:" + spool), std::string(kLogon) +
                                                           "folder ROOT\n"
                                                           "icon \"Desk Top\" TREE 20\n"
                                                           "tree\n"
                                                           "click \"Desk Top\" COMMUNITY\n"
                                                           "icon Community NEWS\n"
                                                           "branch COMMUNITY 2 DD6A871C\n"
                                                           "quit\n");
  EXPECT_EQ(shown.exit_code, 0) << shown.out << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("folder \"Desk Top\" (ROOT)"));
  EXPECT_THAT(shown.out, HasSubstr("  LIBRARY      Library                  110,20"));
  EXPECT_THAT(shown.out, HasSubstr("folder \"Community\" (COMMUNITY)"));
  // The line break straight after (COMMUNITY) makes this the outline from before the click, when
  // only the Desk Top was open.
  EXPECT_THAT(shown.out, HasSubstr("  Desk Top (ROOT)  [open]\n    Community (COMMUNITY)\n"));
  // CHANGE_ICON reprints the outline with the Community folder open.
  EXPECT_THAT(shown.out, HasSubstr("    Community (COMMUNITY)  [open]\n"));
  // The indent grows by two spaces a level: Desk Top 2, Community 4, Shop 6, in step with the
  // levels 1, 2 and 3 that the branch commands use.
  EXPECT_THAT(shown.out, HasSubstr("      Shop (SHOP)"));
}

// Four clients run one after the other, and each relies on the folder files the one before has
// left: LIBRARY moved, then SYSOP dragged to Community, then a caller whose edits must change
// nothing, then SYSOP removed. Both nodes are up before the first edit, so node 2 has to pick up
// changes that node 1 made while it was running.
TEST_F(FoldersE2e, OperatorsRearrangeCallersDoNotAndTheSpoolNodeSeesIt) {
  const int port = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, Section());
  StartSpoolNode(2, spool, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string root = Folder("ROOT");
  const std::string community = Folder("COMMUNITY");

  // The operator on node 1: the tree shows the Operators folder; LIBRARY moves, and every
  // other line of ROOT.FLD stays as it was.
  const ClientRun op = RunClient(With(Sysop(), TcpLine(port)),
                                 std::string(kLogon) +
                                     "folder ROOT\n"
                                     "icon \"Desk Top\" SYSOP 290,20 20\n"
                                     "tree\n"
                                     "branch SYSOP 2 C6ABB230\n"
                                     "move \"Desk Top\" LIBRARY 200 40\n"
                                     "acked\n"
                                     "wait 0.5\n"
                                     "hangup\n",
                                 60);
  ASSERT_EQ(op.exit_code, 0) << op.out << op.err << op.transcript;
  std::string moved = root;
  const std::size_t at = moved.find("XY=(110,20) DISP=(Library)");
  // Without a match, at would be npos and replace would throw std::out_of_range.
  ASSERT_NE(at, std::string::npos);
  // Old and new text are both 11 characters long, so nothing else shifts, and the comparison
  // covers the whole file.
  moved.replace(at, 11, "XY=(200,40)");
  EXPECT_EQ(Folder("ROOT"), moved);

  // SYSOP dragged into the Community folder at 100,80 lands at 85,65 with its target and
  // access, and leaves ROOT.FLD.
  const ClientRun drag = RunClient(With(Sysop(), TcpLine(port)),
                                   std::string(kLogon) +
                                       "folder ROOT\n"
                                       "click \"Desk Top\" COMMUNITY\n"
                                       "icon Community GENERAL 20\n"
                                       "drag \"Desk Top\" SYSOP Community 100 80\n"
                                       "icon Community SYSOP 85,65\n"
                                       "icon \"Desk Top\" SYSOP gone\n"
                                       "acked\n"
                                       "wait 0.5\n"
                                       "hangup\n",
                                   60);
  ASSERT_EQ(drag.exit_code, 0) << drag.out << drag.err << drag.transcript;
  EXPECT_THAT(Folder("ROOT"), Not(HasSubstr("ID=(SYSOP)")));
  // The drag changed ROOT.FLD again, and the earlier move has to survive that.
  EXPECT_THAT(Folder("ROOT"), HasSubstr("XY=(200,40) DISP=(Library)"));
  const std::string now = Folder("COMMUNITY");
  // The entry has to be added at the end, with the old bytes untouched in front. The checks after
  // this look only at the tail, so a match there is the new entry.
  EXPECT_EQ(now.substr(0, community.size()), community);
  EXPECT_THAT(now.substr(community.size()), HasSubstr("XY=(85,65) DISP=(Operators) ID=(SYSOP)"));
  EXPECT_THAT(now.substr(community.size()), HasSubstr("DAT1=(SYSOP)"));
  // The access goes along with the icon, which is why the caller below must not see SYSOP in
  // Community either.
  EXPECT_THAT(now.substr(community.size()), HasSubstr("ACC=(255)"));

  // The caller on node 2 sees LIBRARY where it went, not SYSOP; its edits change nothing.
  const std::string root_after = Folder("ROOT");
  // Uses the spool line, so what the operator did through node 1 is looked at through node 2. The
  // move and the removal both aim at COMMUNITY in ROOT, the file compared below.
  const ClientRun caller = RunClient(With(Caller(), "spool:" + spool),
                                     std::string(kLogon) +
                                         "folder ROOT\n"
                                         "icon \"Desk Top\" LIBRARY 200,40 20\n"
                                         "click \"Desk Top\" COMMUNITY\n"
                                         "icon Community GENERAL\n"
                                         "icon Community SYSOP gone\n"
                                         "move \"Desk Top\" COMMUNITY 5 5\n"
                                         "remove \"Desk Top\" COMMUNITY\n"
                                         "expect DISPLAY_OKNOTE 10 operator\n"
                                         "acked\n"
                                         "wait 0.5\n"
                                         "hangup\n",
                                     60);
  ASSERT_EQ(caller.exit_code, 0) << caller.out << caller.err << caller.transcript;
  EXPECT_EQ(Folder("ROOT"), root_after);

  // The operator removes SYSOP from the Community folder, asked first.
  const ClientRun op2 = RunClient(With(Sysop(), TcpLine(port)),
                                  std::string(kLogon) +
                                      "folder COMMUNITY\n"
                                      "icon Community SYSOP 85,65 20\n"
                                      "remove Community SYSOP\n"
                                      "expect DISPOSE_ENTRY 10 EXTRA=QUESTION\n"
                                      "answer yes\n"
                                      "icon Community SYSOP gone\n"
                                      "acked\n"
                                      "hangup\n",
                                  60);
  ASSERT_EQ(op2.exit_code, 0) << op2.out << op2.err << op2.transcript;
  EXPECT_THAT(Folder("COMMUNITY"), Not(HasSubstr("ID=(SYSOP)")));
  EXPECT_THAT(Folder("COMMUNITY"), HasSubstr("ID=(GENERAL)"));
}

// Two operators each add 50 entries to SHOP.FLD through different nodes while a caller on a third
// keeps opening the folder. The gate holds all three scripts until everyone is logged on, so that
// the writes can overlap. At the end each of the 100 entries must be in the file exactly once,
// behind the original bytes.
TEST_F(FoldersE2e, TwoOperatorsOnTwoNodesAddToOneFolderWhileACallerOpensIt) {
  const int port = FreePort();
  const int port3 = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, Section());
  StartSpoolNode(2, spool, Section());
  StartTcpNode(3, port3, Section());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string before = Folder("SHOP");
  // Builds one operator's script: open the folder, hold at the gate, add 50 icons, then look for
  // the last one before hanging up. With who as A the ids run from A0 to A49, at 0,0 to 49,49, so
  // the two operators' entries can be told apart.
  auto adds = [&](const std::string& who) {
    std::string s =
        std::string(kLogon) + "folder SHOP\nicon Shop MUGS 20\nwaitfile " + Gate("go") + " 60\n";
    for (int i = 0; i < 50; ++i) {
      const std::string id = who + std::to_string(i);
      s += "add Shop XY=(" + std::to_string(i) + "," + std::to_string(i) + ") DISP=(" + id +
           ") ID=(" + id + ") ICON=(C6ABB230) FUNC=(BULLETIN) DAT1=(NEWS.TXT)\n";
    }
    return s + "icon Shop " + who + "49 60\nacked\nhangup\n";
  };
  std::string looks = std::string(kLogon) + "waitfile " + Gate("go") + " 60\n";
  for (int i = 0; i < 8; ++i) looks += "folder SHOP\nicon - MUGS 20\nclose Shop\nwait 0.2\n";
  looks += "hangup\n";
  const int a = StartClient(With(Sysop(), TcpLine(port)), adds("A"));
  const int b = StartClient(With(Sysop("Helper Two", "Secret9"), "spool:" + spool), adds("B"));
  const int c = StartClient(With(Caller(), TcpLine(port3)), looks);
  // All three are on (and the operators' folders open) before they go.
  ASSERT_TRUE(WaitReport(1, "2 User Logged on as \"Sys Op\"", 60));
  ASSERT_TRUE(WaitReport(2, "2 User Logged on as \"Helper Two\"", 60));
  ASSERT_TRUE(WaitReport(3, "2 User Logged on as \"Demo Caller\"", 60));
  OpenGate("go");
  const std::vector<ClientRun> runs = WaitClients({a, b, c}, 120);
  for (const ClientRun& r : runs) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << r.transcript;
    EXPECT_THAT(r.transcript, Not(HasSubstr("no whole entry")));
  }
  const std::string after = Folder("SHOP");
  EXPECT_EQ(after.substr(0, before.size()), before);
  for (const char* who : {"A", "B"}) {
    for (int i = 0; i < 50; ++i) {
      // The closing parenthesis keeps ids apart that begin alike: without it a search for A1 would
      // also count A10 to A19.
      const std::string id = "ID=(" + std::string(who) + std::to_string(i) + ")";
      std::size_t count = 0;
      for (std::size_t at = after.find(id); at != std::string::npos; at = after.find(id, at + 1)) {
        ++count;
      }
      // Zero would be an add lost to another write, two an add stored twice; a plain search for
      // the id would miss the second case.
      EXPECT_EQ(count, 1u) << id;
    }
  }
}

}  // namespace
}  // namespace tess::e2e
