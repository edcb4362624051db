// The folder cell on the fake link: opening (the exact description under its packet, the ROOT
// pull-down with its data, the registration, the tree told), OpenWindow as one table, drag and
// drop between two live folder cells, the layout, removal, closing, the administration request,
// and the guards (hostile names, non-operators, bogus routes).
#include "menus/folder_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "cellrt/cellnet.h"
#include "common/config.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using test::Cmd;
using test::SentPacket;

// Answers the cell's questions about the caller from plain fields, so a test changes who is
// calling by assigning caller or caller_name between two runs. It keeps references to the context
// and the config, which must both outlive it.
class FolderSession final : public SessionServices {
 public:
  FolderSession(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  bool UserOn() const override { return true; }
  std::string CallerName() const override { return caller_name; }
  std::string SysOpName() override { return "Sys Op"; }
  // Records the line and runs nothing. The list grows until a test clears it, so an expectation on
  // it covers every host command since the last clear.
  void HostCommand(std::string_view line) override { host.emplace_back(line); }

  CallerState caller;
  // The default caller has the same name as SysOpName() returns, so tests that leave it alone may
  // change folders. Tests of refusal put another name here first.
  std::string caller_name = "Sys Op";
  std::vector<std::string> host;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// Logs what it is sent; stands in for the system tree and the cells a folder asks for.
class StubCell final : public CellProto {
 public:
  StubCell(CellNetProt& net, std::string_view h, std::string_view p, std::string type,
           std::vector<std::string>* log, bool log_creation = true)
      : CellProto(net, h, p), log_(log) {
    // Skipped for cells made through the factory, because the allocation callback in the fixture
    // has already logged the same "N" line. Without the flag each such cell would show up twice.
    if (log_creation) log_->push_back("N " + type + ", " + std::string(h) + ", " + std::string(p));
  }
  // Writes the handle, a blank and the whole command line to the shared log, then empties the
  // message.
  void CommandProc() override {
    log_->push_back(CellHandle + " " + In_Msg);
    SetMsg("");
  }

 private:
  // Not owned. The cells share the fixture's one log, so creations and commands of different cells
  // appear in the order they happened.
  std::vector<std::string>* log_;
};

// Each entry drives a different outcome of a double click: a folder that opens, one barred by ACC,
// one with no file, a list cell, a host command, one barred by TAGS, and a path leading out of the
// folder directory. The comment line in the middle shows which rewrites keep comments.
constexpr std::string_view kRoot =
    "[WINDOW]\r\nTITLE=Desk Top\r\nSIZE=20,20,210,275\r\n[DATA]\r\n"
    "XY=(10,10) DISP=(Community) ID=(COMMUNITY) ICON=(F) FUNC=(FOLDER) DAT1=(COMMUNITY) \r\n"
    "; operators only\r\n"
    "XY=(70,10) DISP=(Ops) ID=(SYSOP) ICON=(F) FUNC=(FOLDER) DAT1=(SYSOP) ACC=(255) \r\n"
    "XY=(130,10) DISP=(Gone) ID=(GONE) ICON=(F) FUNC=(FOLDER) DAT1=(GONE) \r\n"
    "XY=(190,10) DISP=(Msgs) ID=(MSGS) ICON=(M) FUNC=(MFOLDLST) DAT1=(MSGS) \r\n"
    "XY=(10,70) DISP=(General) ID=(GENERAL) ICON=(L) FUNC=(MSGLIST) DAT1=(6c00172e) \r\n"
    "XY=(70,70) DISP=(Hidden news) ID=(HIDDEN) ICON=(B) FUNC=(BULLETIN) DAT1=(H.TXT) TAGS=(Z) \r\n"
    "XY=(130,70) DISP=(Bad) ID=(BAD) ICON=(F) FUNC=(FOLDER) DAT1=(..\\INDEX\\X) \r\n";
constexpr std::string_view kCommunity =
    "[WINDOW]\r\nTITLE=Community\r\nSIZE=40,40,300,200\r\n[DATA]\r\n"
    "XY=(10,10) DISP=(News) ID=(NEWS) ICON=(B) FUNC=(BULLETIN) DAT1=(NEWS.TXT) \r\n";
constexpr std::string_view kSysop = "[WINDOW]\r\nTITLE=Operators\r\n[DATA]\r\n";

class FolderCellTest : public ::testing::Test {
 protected:
  // Writes the ini files and folders before the config loads, and sets the home directory ahead of
  // Load_VL_INI. Later edits of folder files by a test are made directly on disk.
  FolderCellTest() {
    home.Write("VL_DIRS.INI", "FOLDERSDIR=" + home.str() + "Folders\r\nVLLAUNCHDIR=" + home.str() +
                                  "\r\nINDEXDIR=" + home.str() + "INDEX\r\n");
    // The one name listed here differs from the SysOpName() answer, which lets the removal test
    // reach operator rights through the list alone.
    home.Write("VL_CFG.INI", "PullDownFile=PULL.TXT\r\n[ADMIN_LIST]\r\nOther Op\r\n");
    home.Write("PULL.TXT", "PULLDOWN MENU BAR");
    home.Write("Folders/root.fld", kRoot);
    home.Write("Folders/COMMUNITY.FLD", kCommunity);
    home.Write("Folders/SYSOP.FLD", kSysop);
    // A real folder file outside FOLDERSDIR. Because it exists, a name such as ..\INDEX\X that got
    // through would open a window, so the missing note proves the name was refused and not merely
    // that the file was absent.
    home.Write("INDEX/X.FLD", kSysop);
    config.SetHome(home.str());
    config.Load_VL_INI();
    // Level 10 without tags fails both ACC=(255) and TAGS=(Z), so SYSOP and HIDDEN in the root
    // folder start out of reach.
    session.caller.access = AccessPair{10, ""};
    // Every request to the factory is logged; only MENU_LOAD makes a (stand-in) cell, as
    // MSGLISTER and MENUADM_LOAD make none on the node.
    env.ctx.factory.Register(
        "MENU_LOAD", [this](CellNetProt& net, std::string_view h, std::string_view p) {
          return std::make_unique<StubCell>(net, h, p, "MENU_LOAD", &log, false);
        });
    // Logs first and then hands the request to the factory, so requests for which no maker is
    // registered, such as MSGLISTER, are still visible in the log.
    env.ctx.CellDrv.SetAllocCallBack([this](CellNetProt& net, std::string_view args) {
      log.push_back("N " + std::string(args));
      env.ctx.factory.CellAllocator(net, args);
    });
  }

  // A folder cell, opened on `name`; returns its handle.
  std::string Open(std::string_view name, std::string_view handle = "CELL0100") {
    // Adds the cell directly, past the allocation callback, so opening a folder this way leaves no
    // "N" line. The folder is not read here: the SETRES line waits until Run() is called.
    env.ctx.CellDrv.AddCell(std::make_unique<MenuManCell>(env.ctx.CellDrv, handle, "0", session));
    env.ctx.CellDrv.AddMsg(handle, "CMD=SETRES DATA=" + std::string(name));
    return std::string(handle);
  }
  // Adds a logging cell and registers it under the name by which folder cells find the tree. Call
  // it before opening folders whose WIN_ lines a test wants to see; it also puts one "N SYS_TREE"
  // line in the log.
  void Tree() {
    env.ctx.CellDrv.AddCell(
        std::make_unique<StubCell>(env.ctx.CellDrv, "CELL0900", "0", "SYS_TREE", &log));
    env.ctx.active.MakeCellActive("CELL0900", "SYSTEM-TREE");
  }
  // Collects what is already queued on the link, then whatever each pass adds, in sending order.
  // The packets are taken off the link, so a result that is not used is gone. A command that
  // travels between several cells may need more passes than the default four.
  std::vector<SentPacket> Run(int passes = 4) {
    std::vector<SentPacket> all = env.link.Drain();
    for (int i = 0; i < passes; ++i) {
      env.ctx.CellDrv.RunNet();
      auto s = env.link.Drain();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
  // Keeps the command packets alone and drops data and resource packets. Each becomes its
  // destination, a blank and its text; the destination "*" is the client as a whole, a cell handle
  // is one window there.
  std::vector<std::string> Commands(const std::vector<SentPacket>& sent) {
    std::vector<std::string> out;
    for (const SentPacket& p : sent) {
      if (p.kind == P_ComPkt) out.push_back(p.dest + " " + p.bytes);
    }
    return out;
  }
  void Send(std::string_view dest, std::string_view line) { env.ctx.CellDrv.AddMsg(dest, line); }
  // Gives null when the cell is gone and also when the handle belongs to another kind of cell,
  // since dynamic_cast passes a null pointer through and rejects a StubCell.
  MenuManCell* Cell(std::string_view handle) {
    return dynamic_cast<MenuManCell*>(env.ctx.CellDrv.FindCell(handle));
  }
  std::string Folder(std::string_view name) { return home.Read("Folders/" + std::string(name)); }

  // The order of these members matters: config is built from env, and session from env and config,
  // and C++ initialises members in the order they are declared.
  test::LinkedContext env;
  test::TempDir home;
  VlConfig config{env.ctx.ram, env.console};
  FolderSession session{env.ctx, config};
  std::vector<std::string> log;
};

TEST_F(FolderCellTest, OpeningSendsTheDescriptionUnderItsPacketAndTellsTheTree) {
  Tree();
  Open("Community");
  const std::vector<SentPacket> sent = Run();
  // The client's version of the entry lacks FUNC and DAT1, which are in the file. This text is 98
  // bytes long, so the command below announces PEND=<packet>.RES,98.
  const std::string desc =
      "[WINDOW]\r\nTITLE=Community\r\nSIZE=40,40,300,200\r\n[DATA]\r\n"
      "XY=(10,10) DISP=(News) ID=(NEWS) ICON=(B)\r\n";
  // The command comes first and names the packet, the description follows under that name. The
  // packet name is taken from the second packet because it is generated at run time.
  ASSERT_EQ(sent.size(), 2u);
  const std::string packet = sent[1].dest;
  EXPECT_EQ(packet.substr(0, 3), "PKT");
  EXPECT_EQ(sent[0], Cmd("*", "CMD=DISPLAY_SHOWMENU DEST=CELL0100 DATA=" + packet +
                                  " PEND=" + packet + ".RES," + std::to_string(desc.size())));
  EXPECT_EQ(sent[1], (SentPacket{P_ResPkt, packet, desc}));
  // The window is registered under the upper-case folder name although it was opened as
  // "Community". That is why the second opening below, spelled differently, finds it.
  EXPECT_EQ(env.ctx.active.GetActiveCell("FOLDER-COMMUNITY"), "CELL0100");
  EXPECT_EQ(log, (std::vector<std::string>{"N SYS_TREE, CELL0900, 0",
                                           "CELL0900 CMD=WIN_OPENED DATA=COMMUNITY"}));
  EXPECT_EQ(env.ctx.ram.GetFileHandle(packet), nullptr) << "the link closed it once sent";

  // A second window of the same folder brings the first to the front.
  Open("COMMUNITY", "CELL0101");
  EXPECT_EQ(Commands(Run()), (std::vector<std::string>{"* CMD=APPS_MAKETOP DEST=CELL0100"}));
  // The second cell does not stay behind after it has brought the first window forward.
  EXPECT_EQ(Cell("CELL0101"), nullptr);

  // Closing any folder but ROOT just closes it; the tree hears of it.
  Send("CELL0100", "CMD=CLOSED");
  EXPECT_EQ(Commands(Run()), (std::vector<std::string>{"* CMD=APPS_DISPOSE DEST=CELL0100"}));
  EXPECT_EQ(Cell("CELL0100"), nullptr);
  EXPECT_EQ(log.back(), "CELL0900 CMD=WIN_CLOSED DATA=COMMUNITY");
  EXPECT_FALSE(env.ctx.active.IsCellActive("FOLDER-COMMUNITY"));
}

TEST_F(FolderCellTest, RootSendsThePullDownAgainWithItsDataAndHidesWhatTheCallerFails) {
  Open("ROOT");
  const std::vector<SentPacket> sent = Run();
  // Pull-down data, pull-down command, window command and description, in that order; the
  // description is therefore at index 3. The 17 in the pull-down command is the length of
  // "PULLDOWN MENU BAR".
  ASSERT_EQ(sent.size(), 4u);
  const std::string pull = session.caller.PullName;
  EXPECT_EQ(sent[0], (SentPacket{P_DatPkt3, pull, "PULLDOWN MENU BAR"}));
  EXPECT_EQ(sent[1], Cmd("*", "CMD=DISPLAY_PULLDOWN  DATA=" + pull + " PEND=" + pull + ".DAT,17"));
  const std::string& desc = sent[3].bytes;
  EXPECT_NE(desc.find("ID=(COMMUNITY)"), std::string::npos);
  EXPECT_NE(desc.find("ID=(GENERAL)"), std::string::npos);
  EXPECT_EQ(desc.find("SYSOP"), std::string::npos) << "ACC=(255)";
  EXPECT_EQ(desc.find("HIDDEN"), std::string::npos) << "TAGS=(Z)";
  EXPECT_EQ(desc.find("FUNC"), std::string::npos) << "functions stay on the host";
  EXPECT_EQ(desc.find("operators only"), std::string::npos);
}

TEST_F(FolderCellTest, HostileOrMissingFolderNamesGetTheMissingNoteAndNothingElse) {
  Tree();
  // Covers both kinds of slash, a plain missing name, an extension given by the caller, a blank
  // and a wildcard. ROOT.FLD is refused even though the root folder exists, so a name must come
  // without its extension.
  const std::string_view names[] = {"..\\INDEX\\X", "../INDEX/X", "NOPE", "",
                                    "ROOT.FLD",     "ROOT/..",    "A B",  "X*"};
  int n = 0;
  for (std::string_view name : names) {
    // Counting from 10 keeps the number at two digits, so the handles run from CELL0210 to
    // CELL0217 and each name gets a cell of its own.
    const std::string handle = "CELL02" + std::to_string(10 + n++);
    Open(name, handle);
    const std::vector<std::string> cmds = Commands(Run());
    ASSERT_EQ(cmds.size(), 1u) << name;
    // Compares just the end of the command, since the part in front of CMDLINE differs from one
    // note to the next.
    EXPECT_TRUE(cmds[0].ends_with(" CMDLINE=(Folder,The Folder you selected is missing.)"))
        << cmds[0];
    EXPECT_EQ(Cell(handle), nullptr) << name;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"N SYS_TREE, CELL0900, 0"})) << "no WIN_OPENED";
  EXPECT_EQ(env.ctx.active.GetActiveCell("FOLDER-NOPE"), "");
  EXPECT_EQ(home.Read("INDEX/X.FLD"), kSysop);
}

TEST_F(FolderCellTest, OpenWindowAsOneTable) {
  // The key is the entry's DAT1 in upper case: 6c00172e in the root folder matches FOLDER-6C00172E
  // here. A double click on GENERAL then raises that window and sends no host command.
  env.ctx.active.MakeCellActive("CELL0777", "FOLDER-6C00172E");  // an open message list
  Open("ROOT");
  Run();
  struct Case {
    std::string_view id;
    std::vector<std::string> cmds;  // to the client
    std::vector<std::string> net;   // cells asked for
    std::vector<std::string> host;  // host commands
  };
  const std::string missing = "CMDLINE=(Folder,The Folder you selected is missing.)";
  // The order of the rows counts. Handles are given out in sequence, so COMMUNITY gets CELL0001
  // and MSGS gets CELL0002, although no cell is made for the second. A row put in front would
  // shift both numbers.
  const std::vector<Case> cases = {
      {"community",
       {},
       {"N MENU_LOAD, CELL0001, CELL0100", "CELL0001 CMD=SETRES DATA=COMMUNITY"},
       {}},
      {"MSGS", {}, {"N MSGLISTER, CELL0002, CELL0100"}, {}},  // made by no one
      {"GENERAL", {"* CMD=APPS_MAKETOP DEST=CELL0777"}, {}, {}},
      {"GONE", {missing}, {}, {}},
      {"BAD", {missing}, {}, {}},
      {"SYSOP", {}, {}, {}},   // the caller fails ACC=(255)
      {"HIDDEN", {}, {}, {}},  // and TAGS=(Z)
      {"NOSUCH", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The log starts afresh for each row, while session.host is left to grow; an empty host column
    // thus also says that no earlier row sent a host command.
    log.clear();
    Send("CELL0100", "CMD=DOUBLE_CLICK DATA=" + std::string(c.id));
    std::vector<std::string> cmds = Commands(Run());
    for (std::string& s : cmds) {
      // Cuts off the varying start of a note so that it can be compared with the fixed text. Other
      // commands stay whole.
      if (s.find("CMDLINE=") != std::string::npos) s = s.substr(s.find("CMDLINE="));
    }
    EXPECT_EQ(cmds, c.cmds) << c.id;
    EXPECT_EQ(log, c.net) << c.id;
    EXPECT_EQ(session.host, c.host) << c.id;
  }
  // The host-command step once the list is closed, and an operator sees the Ops folder.
  env.ctx.active.DeActivate("CELL0777");
  // Same entry as in the table, but with no registered window it becomes a host command. DATA
  // keeps the lower-case spelling of the file; upper case is used for the window key alone.
  Send("CELL0100", "CMD=DOUBLE_CLICK DATA=general");
  Run();
  EXPECT_EQ(session.host, (std::vector<std::string>{"CMD=MSGLIST DATA=6c00172e TITLE=(General)"}));
  session.caller.access = AccessPair{255, "Z"};
  Send("CELL0100", "CMD=DOUBLE_CLICK DATA=hidden");
  Send("CELL0100", "CMD=DOUBLE_CLICK DATA=sysop");
  // Clearing after the two Send calls loses nothing, because the commands are handled in Run().
  // The two log lines expected below are the request for a cell and its SETRES; HIDDEN goes to the
  // host instead.
  log.clear();
  Run();
  EXPECT_EQ(session.host.back(), "CMD=BULLETIN DATA=H.TXT TITLE=(Hidden news)");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].ends_with("CMD=SETRES DATA=SYSOP"));
}

// Each host-command entry puts exactly its line on the command stack for "@HOST".
TEST_F(FolderCellTest, HostCommandEntriesGiveTheirExactHostLines) {
  struct Case {
    std::string_view entry;
    std::string_view host;
  };
  // FUNC is matched without regard to case but written in upper case, as the ext_dll row shows.
  // The same row has no EXTRA, and DAT1 takes its place: EXTRA=GAME. Functions without DAT1 still
  // send an empty DATA=.
  const Case cases[] = {
      {"FUNC=(MSGLIST) DAT1=(6C00172E) DISP=(General)",
       "CMD=MSGLIST DATA=6C00172E TITLE=(General)"},
      {"FUNC=(FILELIST) DAT1=(0E924776) DISP=(Files)", "CMD=FILELIST DATA=0E924776 TITLE=(Files)"},
      {"FUNC=(BULLETIN) DAT1=(NEWS.TXT) DISP=(News)", "CMD=BULLETIN DATA=NEWS.TXT TITLE=(News)"},
      {"FUNC=(TEMPLATE) DAT1=(MUGS) DISP=(Mugs)", "CMD=TEMPLATE DATA=MUGS TITLE=(Mugs)"},
      {"FUNC=(MAILBOX) DAT1=(04B6C36F) DISP=(Mail)", "CMD=MAILBOX DATA=04B6C36F TITLE=(Mail)"},
      {"FUNC=(WHOSON) DISP=(Who)", "CMD=WHOSON DATA= TITLE=(Who)"},
      {"FUNC=(WHOCALLED) DISP=(Callers)", "CMD=WHOCALLED DATA= TITLE=(Callers)"},
      {"FUNC=(SYS_TREE) DISP=(Tree)", "CMD=SYS_TREE DATA= TITLE=(Tree)"},
      {"FUNC=(USER_PREF) DISP=(Me)", "CMD=USER_PREF DATA= TITLE=(Me)"},
      {"FUNC=(COMMENT) DISP=(Write)", "CMD=COMMENT DATA= TITLE=(Write)"},
      {"FUNC=(EXT_DLL) DAT1=(GAME) EXTRA=(7) DISP=(Game)",
       "CMD=EXT_DLL DATA=GAME EXTRA=7 TITLE=(Game)"},
      {"FUNC=(ext_dll) DAT1=(GAME) DISP=(Game)", "CMD=EXT_DLL DATA=GAME EXTRA=GAME TITLE=(Game)"},
      // A label cannot plant a key or end its group.
      {"FUNC=(BULLETIN) DAT1=(A.TXT) DISP=(x DATA=EVIL",
       "CMD=BULLETIN DATA=A.TXT TITLE=(x DATA=EVIL)"},
  };
  std::string text = "[WINDOW]\r\n[DATA]\r\n";
  int n = 0;
  for (const Case& c : cases) {
    // The ID stands before the entry's own text because the last row leaves its DISP group open,
    // and anything written after it could be taken for part of the label.
    text += "XY=(1,1) ID=(E" + std::to_string(n++) + ") " + std::string(c.entry) + "\r\n";
  }
  home.Write("Folders/HOSTS.FLD", text);
  Open("HOSTS");
  Run();
  for (n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    session.host.clear();
    // Asks in lower case for ids stored as E0, E1 and so on; lookup ignores case.
    Send("CELL0100", "CMD=DOUBLE_CLICK DATA=e" + std::to_string(n));
    Run();
    EXPECT_EQ(session.host, std::vector<std::string>{std::string(cases[n].host)}) << cases[n].entry;
  }
}

TEST_F(FolderCellTest, DragAndDropMovesTheEntryOnlyOnceTheTargetStoredIt) {
  Tree();
  Open("ROOT", "CELL0100");
  Open("COMMUNITY", "CELL0101");
  env.ctx.active.MakeCellActive("CELL0777", "FOLDER-6C00172E");
  // The registration alone makes CELL0777 look like a folder. Behind it sits a cell of another
  // kind, so the refusal below shows that the route is checked by more than its registered name.
  env.ctx.CellDrv.AddCell(
      std::make_unique<StubCell>(env.ctx.CellDrv, "CELL0777", "0", "MSGLIST", &log));
  Run();
  const std::string root = Folder("root.fld");
  const std::string community = Folder("COMMUNITY.FLD");

  // Refused: a bogus route, a message list's route, an unknown id, a malformed position.
  for (std::string_view line :
       {"CMD=DD_MENU DATA=SYSOP,100,80 ROUTE=CELL0999",
        "CMD=DD_MENU DATA=SYSOP,100,80 ROUTE=CELL0777",
        "CMD=DD_MENU DATA=NOSUCH,100,80 ROUTE=CELL0101",
        "CMD=DD_MENU DATA=SYSOP,1x,80 ROUTE=CELL0101", "CMD=DD_MENU DATA=SYSOP,100,80"}) {
    Send("CELL0100", line);
    Run();
    EXPECT_EQ(Folder("root.fld"), root) << line;
    EXPECT_EQ(Folder("COMMUNITY.FLD"), community) << line;
  }
  // One console line for each of the five refused drops, so none is turned down silently.
  EXPECT_EQ(env.console.Count("DD_MENU"), 5u);

  // A target whose write fails: the entry stays in the source.
  std::filesystem::remove(home.path() / "Folders/COMMUNITY.FLD");
  // The target window is still open but its file is gone. Removing the entry from the source
  // before the target had stored it would lose the entry here.
  Send("CELL0100", "CMD=DD_MENU DATA=SYSOP,100,80 ROUTE=CELL0101");
  Run();
  EXPECT_EQ(Folder("root.fld"), root);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Folders/COMMUNITY.FLD"))
      << "a vanished folder is not made again";
  home.Write("Folders/COMMUNITY.FLD", community);

  log.clear();
  Send("CELL0100", "CMD=DD_MENU DATA=sysop,100,80 ROUTE=CELL0101");
  // Two more passes than usual, as the move goes from the source cell to the target and back
  // before the source removes its entry.
  const std::vector<std::string> cmds = Commands(Run(6));
  // The drop point 100,80 is stored as 85,65, 15 less in each direction. The line is added at the
  // end of the file and keeps ACC=(255), so moving an entry does not open it to more callers.
  EXPECT_EQ(
      Folder("COMMUNITY.FLD"),
      std::string(community) +
          "XY=(85,65) DISP=(Ops) ID=(SYSOP) ICON=(F) FUNC=(FOLDER) DAT1=(SYSOP) ACC=(255) \r\n");
  EXPECT_EQ(Folder("root.fld").find("SYSOP"), std::string::npos);
  EXPECT_EQ(Folder("root.fld").find("; operators only"), std::string::npos)
      << "the removal's rewrite drops comments";
  // The client's new entry leaves out the ACC group that the file keeps. The target window gains
  // the entry before the source window is told to drop it.
  EXPECT_EQ(cmds, (std::vector<std::string>{
                      "CELL0101 CMD=ADD_ENTRY XY=(85,65) DISP=(Ops) ID=(SYSOP) ICON=(F) "
                      "FUNC=(FOLDER) DAT1=(SYSOP) ",
                      "CELL0100 CMD=DISPOSE_ENTRY DATA=SYSOP"}));
  // The target reports to the tree first, then the source, in line with storing before removing.
  EXPECT_EQ(log, (std::vector<std::string>{"CELL0900 CMD=WIN_DD DATA=COMMUNITY",
                                           "CELL0900 CMD=WIN_DD DATA=ROOT"}));

  // A drop onto the folder itself only moves the entry.
  Send("CELL0101", "CMD=DD_MENU DATA=NEWS,50,50 ROUTE=CELL0101");
  Run();
  // 50,50 becomes 35,35 by the same shift of 15. Source and target are one cell here, and the
  // entry remains in the folder.
  EXPECT_NE(Folder("COMMUNITY.FLD").find("XY=(35,35) DISP=(News)"), std::string::npos);
}

TEST_F(FolderCellTest, AMoveThatWouldNotFitACommandLineIsRefused) {
  // Each value is 32 characters, a length the NEW_ITEM test shows being stored whole. Six of them
  // make 192 characters before any key or bracket, so it is the sum that is too long here and no
  // single value.
  const std::string wide(32, 'W');
  home.Write("Folders/WIDE.FLD", "[DATA]\r\nXY=(1,1) DISP=(" + wide + ") ID=(" + wide + ") ICON=(" +
                                     wide + ") FUNC=(" + wide + ") DAT1=(" + wide + ") EXTRA=(" +
                                     wide + ") \r\n");
  Open("WIDE", "CELL0100");
  Open("COMMUNITY", "CELL0101");
  Run();
  const std::string before = Folder("WIDE.FLD");
  Send("CELL0100", "CMD=DD_MENU DATA=" + wide + ",100,80 ROUTE=CELL0101");
  Run();
  EXPECT_EQ(Folder("WIDE.FLD"), before);
  EXPECT_EQ(Folder("COMMUNITY.FLD"), kCommunity);
  EXPECT_TRUE(env.console.Has("longer than a command line"));

  // A hand-made entry with a value the target would cut stays where it is.
  home.Write("Folders/WIDE.FLD",
             "[DATA]\r\nXY=(1,1) ID=(W) DAT1=(" + std::string(40, 'D') + ") \r\n");
  const std::string wide_before = Folder("WIDE.FLD");
  // The file was replaced while its window was open, and the drop still finds W. Entries are
  // looked up in the file as it stands now, not as it was when the window opened. The value of 40
  // characters would lose its end in the target, so the move is refused whole.
  Send("CELL0100", "CMD=DD_MENU DATA=W,100,80 ROUTE=CELL0101");
  Run();
  EXPECT_EQ(Folder("WIDE.FLD"), wide_before);
  EXPECT_EQ(Folder("COMMUNITY.FLD"), kCommunity);
  EXPECT_TRUE(env.console.Has("a value longer than the target keeps"));
}

TEST_F(FolderCellTest, RemovalAsksThenRemovesAndACallersEditsChangeNothing) {
  Tree();
  Open("COMMUNITY");
  Run();
  log.clear();
  // DISPOSE_OK without a question changes nothing.
  Send("CELL0100", "CMD=DISPOSE_OK DATA=NEWS");
  Run();
  EXPECT_EQ(Folder("COMMUNITY.FLD"), kCommunity);

  session.caller_name = "Demo Caller";
  const std::string_view edits[] = {"CMD=NEW_ITEM XY=(1,1) ID=(X) DAT1=(X)",
                                    "CMD=DD_MENU DATA=NEWS,1,1 ROUTE=CELL0100",
                                    "CMD=ADMIN_DEL DATA=NEWS",
                                    "CMD=DISPOSE_OK DATA=NEWS",
                                    "CMD=ADMIN_NEW",
                                    "CMD=SAVE_WIN_LOOK DATA=PKT0100"};
  // All six lines are queued before the single run, and the uploaded file is put in place before
  // it too, so SAVE_WIN_LOOK has a file to find when its turn comes.
  for (std::string_view line : edits) Send("CELL0100", line);
  env.link.InjectFile("PKT0100.DAT", "SIZE=1,1,1,1\r\nID=(NEWS) XY=(5,5)\r\n");
  std::vector<std::string> cmds = Commands(Run());
  EXPECT_EQ(Folder("COMMUNITY.FLD"), kCommunity);
  ASSERT_EQ(cmds.size(), 2u) << "two refusal notes";
  for (const std::string& c : cmds) {
    EXPECT_TRUE(c.ends_with("CMDLINE=(Administration,Only an operator may change folders.)")) << c;
  }
  // Each of the six attempts is noted on the console, though the caller sees a note for just two
  // of them.
  EXPECT_EQ(env.console.Count("who is no operator"), 6u);
  // A refused SAVE_WIN_LOOK must still release the uploaded file.
  EXPECT_EQ(env.ctx.ram.GetFileHandle("PKT0100.DAT"), nullptr);
  EXPECT_TRUE(log.empty());

  // An operator of ADMIN_LIST: asked, then removed; an id the folder lacks is not asked for.
  session.caller_name = "other op";
  Send("CELL0100", "CMD=ADMIN_DEL DATA=NOSUCH");
  EXPECT_TRUE(Commands(Run()).empty());
  Send("CELL0100", "CMD=ADMIN_DEL DATA=news");
  // The question repeats the id as the client sent it, news. The removal after DISPOSE_OK names it
  // as the folder spells it, NEWS.
  EXPECT_EQ(Commands(Run()),
            (std::vector<std::string>{"CELL0100 CMD=DISPOSE_ENTRY DATA=news EXTRA=QUESTION"}));
  Send("CELL0100", "CMD=DISPOSE_OK DATA=news");
  EXPECT_EQ(Commands(Run()), (std::vector<std::string>{"CELL0100 CMD=DISPOSE_ENTRY DATA=NEWS"}));
  EXPECT_EQ(Folder("COMMUNITY.FLD"),
            "[WINDOW]\r\nTITLE=Community\r\nSIZE=40,40,300,200\r\n[DATA]\r\n");
  // The tree hears of the actual removal and of nothing before it: neither the question nor the
  // refused edits left a line.
  EXPECT_EQ(log, (std::vector<std::string>{"CELL0900 CMD=WIN_DD DATA=COMMUNITY"}));
}

TEST_F(FolderCellTest, SaveWinLookRebuildsSizeAndPositionsFromTheClientsFile) {
  Open("ROOT");
  Run();
  // The lines come in another order than in the folder and with "general" in lower case, so they
  // must be matched by id. The last one lacks the closing bracket of XY and would otherwise carry
  // a DAT1 into the entry.
  env.link.InjectFile(
      "PKT0200.DAT",
      "ID=(general) XY=(5,6)\r\nSIZE=1,2,3,4\r\nID=(COMMUNITY) XY=(7,8 DAT1=(X)\r\n");
  Send("CELL0100", "CMD=SAVE_WIN_LOOK DATA=PKT0200");
  Run();
  std::string expect(kRoot);
  // 18 is the length of the old SIZE text and 10, below, that of XY=(10,70), which occurs once, in
  // GENERAL. All else must match byte for byte, including the comment line, which this rewrite
  // keeps and a removal does not.
  expect.replace(expect.find("SIZE=20,20,210,275"), 18, "SIZE=1,2,3,4");
  expect.replace(expect.find("XY=(10,70)"), 10, "XY=(5,6)");
  EXPECT_EQ(Folder("root.fld"), expect) << "COMMUNITY's injected value is refused";
  EXPECT_EQ(env.ctx.ram.GetFileHandle("PKT0200.DAT"), nullptr);
}

TEST_F(FolderCellTest, ClosingRootAsksAndYesEndsTheCall) {
  Open("ROOT");
  Run();
  Send("CELL0100", "CMD=QUESTION_YES");  // no question outstanding: ignored
  EXPECT_TRUE(Commands(Run()).empty());
  Send("CELL0100", "CMD=CLOSED");
  std::vector<std::string> cmds = Commands(Run());
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(cmds[0].starts_with("* CMD=DISPLAY_YESNO DEST=CELL"));
  EXPECT_TRUE(cmds[0].ends_with(
      " ROUTE=CELL0100 CMDLINE=(Main Folder,Do you wish to terminate your session?)"));
  // After "no" the window stays open, and CLOSED is sent again so that the question is outstanding
  // when "yes" arrives.
  Send("CELL0100", "CMD=QUESTION_NO");
  EXPECT_TRUE(Commands(Run()).empty());
  ASSERT_NE(Cell("CELL0100"), nullptr);
  Send("CELL0100", "CMD=CLOSED");
  Run();
  Send("CELL0100", "CMD=QUESTION_YES");
  // The halt goes out before the windows are disposed of. The host gets the same SYSTEM_HALT line,
  // checked below, so both ends learn that the call is over.
  EXPECT_EQ(Commands(Run()),
            (std::vector<std::string>{"* CMD=SYSTEM_HALT", "* CMD=APPS_DISPOSE DEST=CELL0100",
                                      "* CMD=APPS_DISPOSEALL DEST=CELL0100"}));
  EXPECT_EQ(session.host, (std::vector<std::string>{"CMD=SYSTEM_HALT"}));
  EXPECT_EQ(Cell("CELL0100"), nullptr);
}

TEST_F(FolderCellTest, OneAdministrationRequestAtATimeClearedWhenItsFolderCloses) {
  Open("COMMUNITY");
  Run();
  Send("CELL0100", "CMD=ADMIN_NEW");
  Run();
  // The handle is reserved as soon as the request is made, even though no cell answers to it. It
  // is this field, not a live cell, that makes the second request fail.
  const std::string admin = env.ctx.active.AdminHandle;
  ASSERT_FALSE(admin.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"N MENUADM_LOAD, " + admin + ", CELL0100"}))
      << "the factory makes no administration cell, so the request stays pending";
  Send("CELL0100", "CMD=ADMIN_NEW");
  std::vector<std::string> cmds = Commands(Run());
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(cmds[0].ends_with(
      "CMDLINE=(Administration,Please complete the current administration task first.)"));
  Send("CELL0100", "CMD=CLOSED");
  cmds = Commands(Run());
  // Searched for instead of compared in full, because closing the folder also sends commands for
  // its own window.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "* CMD=APPS_DISPOSE DEST=" + admin), cmds.end());
  EXPECT_EQ(env.ctx.active.AdminHandle, "");
}

TEST_F(FolderCellTest, NewItemAppendsWholeEntriesAndIgnoresOnesWithoutAnId) {
  Open("COMMUNITY");
  Run();
  const std::string label(32, 'L');
  Send("CELL0100", "CMD=NEW_ITEM XY=(20,30) DISP=(" + label +
                       ") ID=(MAIL) ICON=(M) FUNC=(MAILBOX) DAT1=(04B6C36F) ACC=(5) TAGS=(A)");
  // Without an ID the entry could not be found or removed later; it leaves the file untouched, as
  // the comparison below shows.
  Send("CELL0100", "CMD=NEW_ITEM XY=(20,30) DISP=(no id)");
  Run();
  EXPECT_EQ(Folder("COMMUNITY.FLD"),
            std::string(kCommunity) + "XY=(20,30) DISP=(" + label +
                ") ID=(MAIL) ICON=(M) FUNC=(MAILBOX) DAT1=(04B6C36F) ACC=(5) TAGS=(A) \r\n");
  // The entry comes back as stored, access groups and trailing blank included but without the line
  // end, and "mail" finds MAIL. An unknown id gives an empty string.
  EXPECT_EQ(Cell("CELL0100")->GetFromMenu("mail"),
            "XY=(20,30) DISP=(" + label +
                ") ID=(MAIL) ICON=(M) FUNC=(MAILBOX) DAT1=(04B6C36F) ACC=(5) TAGS=(A) ");
  EXPECT_EQ(Cell("CELL0100")->GetFromMenu("none"), "");
}

}  // namespace
}  // namespace tess
