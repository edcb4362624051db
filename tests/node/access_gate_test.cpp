// The node's access gate: the offer table read from every design of the menu index, a request
// passing only when an entry offering it admits the caller's pair, and the table dropped at the
// call's end so that a recompiled menu counts from the next call.
#include "node/access_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cmdline/cmdline.h"
#include "common/lz_encode.h"
#include "node/node_context.h"
#include "node/session_cells.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

class NullManager final : public ManagerSink {
 public:
  void Send(ReportCode, std::string_view) override {}
};

constexpr const char* kRoot =
    "[WINDOW]\r\nTYPE=BUTTON\r\n[DATA]\r\n"
    "; FUNC=(BULLETIN) DATA=(COMMENTED) ACC=(0)\r\n"
    "DISP=(General) FUNC=(MSGLIST) DATA=(6C00172E) ACC=(0) TAGS=()\r\n"
    "DISP=(Staff) FUNC=(MSGLIST) DATA=(0badf00d) ACC=(50) TAGS=()\r\n"
    "DISP=(News) FUNC=(BULLETIN) DATA=(news.txt) ACC=(0) TAGS=(B)\r\n"
    "DISP=(Ops) FUNC=(BULLETIN) DATA=(OPS.TXT) ACC=(100) TAGS=()\r\n"
    "DISP=(Wide) FUNC=(FILELIST) DATA=(WIDE) ACC=(40000) TAGS=()\r\n";
// A second design offers one area again, to everyone with tag C.
constexpr const char* kMore =
    "[WINDOW]\r\nTYPE=LIST\r\n[DATA]\r\nFUNC=(MSGLIST) DATA=(0BADF00D) ACC=(0) TAGS=(C)\r\n"
    "FUNC=(TEMPLATE) DATA=(SURVEY) ACC=(0)\r\nFUNC=(EXT_DLL) DATA=(GAME) EXTRA=(x) ACC=(-1)\r\n";

class AccessGateTest : public ::testing::Test {
 protected:
  AccessGateTest() {
    home.Write("VL_DIRS.INI", "INDEXDIR=" + home.str() + "index\r\nCOMPILEDDIR=" + home.str() +
                                  "compiled\r\n" + "FOLDERSDIR=" + home.str() + "folders\r\n");
    home.Write("VL_CFG.INI", "[NODE1]\r\nCONNECTMODE=NET\r\n");
    std::filesystem::create_directories(home.path() / "index");
    Compile({{"ROOT", kRoot}, {"MORE", kMore}});
    node.cells.SetHome(home.str());
    node.config.SetHome(home.str());
    node.config.Load_VL_INI();
    node.args.NodeNum = 1;
    node.SetLinkMaker([](NodeContext& made) -> std::unique_ptr<PSyncObj> {
      return std::make_unique<test::FakeLink>(made.cells);
    });
    RegisterSessionCells(node);
    node.Start();
    node.cells.CellDrv.NetRefresh();
  }
  ~AccessGateTest() override { node.ShutDown(); }

  void Compile(const std::vector<std::pair<std::string, std::string>>& designs) {
    std::string index;
    int n = 1;
    for (const auto& [name, text] : designs) {
      char alias[16];
      std::snprintf(alias, sizeof alias, "%08X", n++);
      index += name + "=" + alias + "\r\n";
      home.Write("compiled/" + std::string(alias) + ".RES", LZ_Encode(text));
    }
    home.Write("compiled/MENUIDX.RES", index);
  }
  void CallWith(uint16_t level, std::string tags) {
    node.caller.access = AccessPair{level, std::move(tags)};
    node.SetUserOn(true);
  }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  NullManager manager;
  NodeContext node{clock, console, manager};
};

TEST_F(AccessGateTest, ARequestPassesOnlyWhenAnOfferingEntryAdmitsTheCaller) {
  struct Case {
    const char* cmd;
    const char* target;
    bool level10_a;    // a new caller: level 10, tag A
    bool level255_ab;  // the operator
    bool level0_c;
  } cases[] = {
      {"MSGLIST", "6C00172E", true, true, true},
      {"MSGLIST", "6c00172e", true, true, true},   // either case
      {"MSGLIST", "0BADF00D", false, true, true},  // ACC=(50), or tag C in the other design
      {"BULLETIN", "NEWS.TXT", false, true, false},
      {"BULLETIN", "OPS.TXT", false, true, false},
      {"BULLETIN", "COMMENTED", false, false, false},  // a comment offers nothing
      {"FILELIST", "WIDE", false, false, false},       // 40000 is no negative level
      {"MSGLIST", "12345678", false, false, false},    // no menu offers it
      {"TEMPLATE", "SURVEY", true, true, true},
      {"TEMPLATE", "OTHER", false, false, false},
      {"EXT_DLL", "GAME", true, true, true},
      {"EXT_DLL", "UNKNOWN", false, false, false},
  };
  const std::pair<AccessPair, bool Case::*> callers[] = {{{10, "A"}, &Case::level10_a},
                                                         {{255, "AB"}, &Case::level255_ab},
                                                         {{0, "C"}, &Case::level0_c}};
  for (const auto& [pair, want] : callers) {
    CallWith(pair.level, pair.tags);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.target + " at " + std::to_string(pair.level));
      EXPECT_EQ(node.MayOpen(c.cmd, c.target), c.*want);
    }
    node.Recycle();  // the call ends
  }
  EXPECT_EQ(node.cells.ram.GetFileHandle("MENU.ROOT"), nullptr);  // closed as read
}

TEST_F(AccessGateTest, ARecompiledMenuCountsFromTheNextCall) {
  CallWith(10, "A");
  EXPECT_FALSE(node.MayOpen("BULLETIN", "LATER.TXT"));
  Compile({{"ROOT", "[DATA]\r\nFUNC=(BULLETIN) DATA=(LATER.TXT) ACC=(0)\r\n"}});
  EXPECT_FALSE(node.MayOpen("BULLETIN", "LATER.TXT"));  // this call keeps its table
  node.Recycle();
  CallWith(10, "A");
  EXPECT_TRUE(node.MayOpen("BULLETIN", "LATER.TXT"));
  EXPECT_FALSE(node.MayOpen("MSGLIST", "6C00172E"));  // gone with the old menu
  node.Recycle();
  EXPECT_FALSE(node.MayOpen("BULLETIN", "LATER.TXT"));  // nobody on
}

// Folder entries offer what a double-click on them asks for; each entry's access is its own.
TEST_F(AccessGateTest, FolderEntriesOfferTooAndAreReadAgainWhenTheyChange) {
  Compile({{"ROOT",
            "[DATA]\r\nFUNC=(FOLDER) DATA=(SYSOP) ACC=(255)\r\n"
            "FUNC=(FOLDER) DATA=(COMMUNITY) ACC=(0)\r\n"}});
  home.Write("folders/ROOT.FLD",
             "[WINDOW]\r\n[DATA]\r\nXY=(1,1) ID=(LIB) FUNC=(FOLDER) DAT1=(LIBRARY) \r\n"
             "XY=(1,1) ID=(OPS) DAT1=(SYSOP) ACC=(255) \r\n");
  home.Write("folders/community.fld",
             "[DATA]\r\nID=(G) FUNC=(MSGLIST) DAT1=(6c00172e) \r\n"
             "ID=(N) FUNC=(BULLETIN) DAT1=(FNEWS.TXT) TAGS=(B) \r\n"
             "ID=(S) DAT1=(SHOP) ACC=(20) \r\n"
             "ID=(M) FUNC=(MFOLDLST) DAT1=(MSGS) \r\n"
             "ID=(E) FUNC=(EXT_DLL) DAT1=(FGAME) EXTRA=(X) ACC=(-1) \r\n"
             "; ID=(C) FUNC=(TEMPLATE) DAT1=(COMMENTED) \r\n");
  home.Write("folders/NOTES.TXT", "[DATA]\r\nID=(X) FUNC=(TEMPLATE) DAT1=(NOTAFOLDER) \r\n");
  struct Case {
    const char* cmd;
    const char* target;
    bool level10;     // level 10, no tags
    bool level255_b;  // an operator with tag B
  } cases[] = {
      {"FOLDER", "ROOT", true, true},  // always
      {"FOLDER", "root", true, true},
      {"FOLDER", "COMMUNITY", true, true},  // a menu entry
      {"FOLDER", "LIBRARY", true, true},    // a folder entry
      {"FOLDER", "SYSOP", false, true},     // both ask for 255
      {"FOLDER", "SHOP", false, true},      // ACC=(20) in COMMUNITY.FLD
      {"FOLDER", "..\\INDEX\\X", false, false},
      {"FOLDER", "MSGS", false, false},  // a message-folder list entry is no folder
      {"MSGLIST", "6C00172E", true, true},
      {"BULLETIN", "FNEWS.TXT", false, true},
      {"EXT_DLL", "FGAME", true, true},
      {"TEMPLATE", "COMMENTED", false, false},
      {"TEMPLATE", "NOTAFOLDER", false, false},  // not a .FLD file
  };
  const std::pair<AccessPair, bool Case::*> callers[] = {{{10, ""}, &Case::level10},
                                                         {{255, "B"}, &Case::level255_b}};
  for (const auto& [pair, want] : callers) {
    CallWith(pair.level, pair.tags);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.target + " at " + std::to_string(pair.level));
      EXPECT_EQ(node.MayOpen(c.cmd, c.target), c.*want);
    }
    node.Recycle();
  }

  // An operator's edit during the call counts at once; a removed folder offers nothing.
  CallWith(10, "");
  EXPECT_FALSE(node.MayOpen("TEMPLATE", "NEWPLATE"));
  home.Write("folders/community.fld", "[DATA]\r\nID=(P) FUNC=(TEMPLATE) DAT1=(NEWPLATE) \r\n");
  EXPECT_TRUE(node.MayOpen("TEMPLATE", "NEWPLATE"));
  EXPECT_FALSE(node.MayOpen("MSGLIST", "6C00172E"));
  std::filesystem::remove(home.path() / "folders/ROOT.FLD");
  EXPECT_FALSE(node.MayOpen("FOLDER", "LIBRARY"));
}

// The whole way through the node: FOLDER to "@HOST" through the master and the gate makes a
// folder cell; an icon's host command goes back through the same gate; a hostile folder name is
// refused at the gate.
TEST_F(AccessGateTest, FoldersOpenThroughTheMasterAndTheirIconsPassTheGate) {
  home.Write("folders/ROOT.FLD",
             "[WINDOW]\r\nTITLE=Desk Top\r\n[DATA]\r\n"
             "XY=(1,1) DISP=(News) ID=(NEWS) FUNC=(BULLETIN) DAT1=(FOLDNEWS.TXT) \r\n"
             "XY=(2,2) DISP=(Ops) ID=(OPS) FUNC=(TEMPLATE) DAT1=(OPSFORM) ACC=(255) \r\n");
  CallWith(10, "");
  auto& link = *static_cast<test::FakeLink*>(node.Link());
  const auto run = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) {
      node.cells.CellDrv.RunNet();
      for (const auto& p : link.DrainCommands()) out.push_back(p.bytes);
    }
    return out;
  };
  link.InjectCommand("@HOST", "CMD=FOLDER DATA=..\\INDEX\\X");
  std::vector<std::string> sent = run();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("You do not have access to that."), std::string::npos);

  link.InjectCommand("@HOST", "CMD=FOLDER DATA=ROOT");
  sent = run();
  const auto shown = std::find_if(sent.begin(), sent.end(), [](const std::string& l) {
    return l.starts_with("CMD=DISPLAY_SHOWMENU DEST=");
  });
  ASSERT_NE(shown, sent.end());
  const std::string window = ExtractToken(*shown, "DEST=", 0);
  EXPECT_EQ(node.cells.active.GetActiveCell("FOLDER-ROOT"), window);

  // The icon's bulletin passes the gate (the folder offers it) and its reader opens; the
  // operators' icon opens nothing for this caller, and the gate would refuse it anyway.
  link.InjectCommand(window, "CMD=DOUBLE_CLICK DATA=NEWS");
  link.InjectCommand(window, "CMD=DOUBLE_CLICK DATA=OPS");
  sent = run();
  EXPECT_EQ(console.Count("Access refused"), 1u);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& l) {
    return l.find("CMD=BULL_READ") != std::string::npos;
  })) << testing::PrintToString(sent);
  EXPECT_TRUE(node.MayOpen("BULLETIN", "FOLDNEWS.TXT"));
  EXPECT_FALSE(node.MayOpen("TEMPLATE", "OPSFORM"));
}

}  // namespace
}  // namespace tess
