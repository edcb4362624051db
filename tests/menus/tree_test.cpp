// The system tree against the fake link: the window and outline it sends, the entries it keeps
// and drops, the caller's access, its guards (cycles, deep chains, runaway trees), one tree per
// call, and menus read on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/lz_encode.h"
#include "menus/menu_index.h"
#include "menus/tree_cell.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::Cmd;
using test::SentPacket;
using testing::HasSubstr;

// Stands in for the session a tree cell works with. Tests set the caller, the logon state and the
// compiled directory directly and read back what was reported.
class FakeSession final : public SessionServices {
 public:
  FakeSession(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  bool UserOn() const override { return user_on; }
  // Keeps the numeric code and the text in one string, so a test can count the reports and search
  // their wording.
  void Report(ReportCode rc, std::string_view text) override {
    reports.push_back(std::to_string(Wire(rc)) + " " + std::string(text));
  }
  // Gives no design at all, so a menu that a test has not put in RAM can come only from the
  // compiled directory.
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  std::string Dir(std::string_view key) const override {
    return key == "COMPILEDDIR" ? compiled : std::string();
  }

  CallerState caller;
  bool user_on = true;
  std::string compiled;  // the compiled designs' directory; "" for none
  std::vector<std::string> reports;

 private:
  // Held by reference: the context and the configuration must outlive the session.
  CellContext& ctx_;
  VlConfig& config_;
};

// Window part first, then [DATA] and one line per entry. An empty string in the list becomes a
// blank line, which the walk must pass over.
std::string Menu(const std::vector<std::string>& entries) {
  std::string text = "TYPE=BUTTON\r\n[DATA]\r\n";
  for (const std::string& e : entries) text += e + "\r\n";
  return text;
}

// Folder("SHOP", "Shop") gives "DISP=(Shop) FUNC=(FOLDER) DATA=(SHOP) ". Menu entries name their
// target with DATA, where the folder files use DAT1.
std::string Folder(std::string_view target, std::string_view disp, std::string_view more = {}) {
  return "DISP=(" + std::string(disp) + ") FUNC=(FOLDER) DATA=(" + std::string(target) + ") " +
         std::string(more);
}

class TreeTest : public testing::Test {
 public:
  TreeTest() : config_(w_.ctx.ram, w_.console), session_(w_.ctx, config_) {
    // The usual caller: level 10 holding tags A and B. Tests that need another one replace it
    // before the walk.
    session_.caller.access = {10, "AB"};
  }

  // A design as the RAM file "MENU." + id, as an open menu would be.
  void Inject(std::string_view id, const std::string& text) {
    RamFileObj* f =
        w_.ctx.ram.RamOpenFile("MENU." + std::string(id), static_cast<int32_t>(text.size()), 1,
                               static_cast<int32_t>(text.size()) + 16);
    f->RF_Write(text);
  }

  // A tree made as the factory makes it; the packets it sent.
  std::vector<SentPacket> Open(std::string* handle = nullptr) {
    // The handle is made before the cell so that the test still knows it when the cell turns out
    // to be a second tree and ends itself.
    const std::string h = MakeCellHandle(w_.ctx.handles);
    if (handle) *handle = h;
    w_.ctx.CellDrv.AddCell(std::make_unique<TreeManCell>(w_.ctx.CellDrv, h, "0", session_));
    w_.ctx.CellDrv.RunNet();
    // Draining empties the link, so a later Drain shows just the answers to what the test sent
    // afterwards.
    return w_.link.Drain();
  }

  TreeManCell* Cell(const std::string& h) {
    return dynamic_cast<TreeManCell*>(w_.ctx.CellDrv.FindCell(h));
  }

  // The outline the last SET_DATA carried.
  static std::string Outline(const std::vector<SentPacket>& sent) {
    // The window's description travels as P_ResPkt and is passed over. If several outlines were
    // sent the last one counts, and with none the result is empty.
    std::string out;
    for (const SentPacket& p : sent) {
      if (p.kind == P_DatPkt) out = p.bytes;
    }
    return out;
  }

  void Send(const std::string& h, std::string_view line) {
    w_.ctx.CellDrv.AddMsg(h, line);
    w_.ctx.CellDrv.RunNet();
  }
  // Closes the tree window and lets the factory end the cell.
  void Close(const std::string& h) {
    // The drain comes last so that the APPS_DISPOSE answer is not mistaken for a packet of the
    // next Open.
    Send(h, "CMD=CLOSED");
    w_.ctx.CellDrv.RunNet();
    w_.link.Drain();
  }

  // The order of these three matters: config_ is built from w_, and session_ keeps references to
  // both. Members are constructed from top to bottom and destroyed in reverse.
  test::LinkedContext w_;
  VlConfig config_;
  FakeSession session_;
};

TEST_F(TreeTest, WithoutMenusTheOutlineIsTheDeskTopAlone) {
  std::string h;
  const std::vector<SentPacket> sent = Open(&h);
  // Two pairs, a command and then the packet it announces: DISPLAY_TREE with the window's
  // description, SET_DATA with the outline.
  ASSERT_EQ(sent.size(), 4u);
  // The window's description and the outline travel under packet names of their own.
  const std::string p = ExtractToken(sent[0].bytes, "DATA=", 0);
  const std::string q = ExtractToken(sent[2].bytes, "DATA=", 0);
  EXPECT_THAT(p, testing::StartsWith("PKT"));
  EXPECT_NE(p, q);
  // PEND carries the name and byte count of the packet that follows. The description's three lines
  // take 10, 19 and 20 bytes with their CR LF, which makes 49.
  EXPECT_EQ(sent[0],
            Cmd("*", "CMD=DISPLAY_TREE DEST=" + h + " DATA=" + p + " PEND=" + p + ".RES,49"));
  EXPECT_EQ(sent[1],
            (SentPacket{P_ResPkt, p, "[WINDOW]\r\nTITLE=System Tree\r\nSIZE=20,20,210,275\r\n"}));
  const std::string root = "ID=(ROOT) DISP=(Desk Top) ICON=(C6ABB230) DEPTH=(1)\r\n";
  // The first command went to "*", since the window did not exist yet; this one is addressed to
  // the tree's own handle.
  EXPECT_EQ(sent[2], Cmd(h, "CMD=SET_DATA DATA=" + q + " PEND=" + q + ".DAT," +
                                std::to_string(root.size())));
  EXPECT_EQ(sent[3], (SentPacket{P_DatPkt, q, root}));
  EXPECT_EQ(w_.ctx.active.GetActiveCell("SYSTEM-TREE"), h);
  EXPECT_EQ(w_.ctx.ram.GetFileHandle("PKT0001"), nullptr) << "the link closes what it sent";

  // With the main folder open, its icon is the open one.
  Close(h);
  w_.ctx.active.MakeCellActive("CELL0077", "FOLDER-ROOT");
  EXPECT_THAT(Outline(Open()), HasSubstr("ID=(ROOT) DISP=(Desk Top) ICON=(DD6A871C) DEPTH=(1)"));
}

// A folder is followed at once by its own subfolders, so CLUBS comes before LIBRARY. CLUBS has no
// menu behind it and is still listed, just without children.
TEST_F(TreeTest, NestedMenusComeOutDepthFirstWithTheEntriesTheyKeep) {
  const std::string long_acc(230, ' ');
  const std::string id32(32, 'M');
  // Two of these six entries are kept. The commented line, the MSGLIST entry, the folder without a
  // target and the one needing level 255 are dropped.
  Inject("ROOT", Menu({
                     Folder("COMMUNITY", "Community"),
                     "; " + Folder("COMMENTED", "Commented out"),
                     "DISP=(General) FUNC=(MSGLIST) DATA=(0A1B2C3D)",
                     Folder("", "No target"),
                     Folder("LIBRARY", "Library"),
                     // An ACC=( past the 200th character still hides the entry.
                     Folder("SYSOP", "Operators", long_acc + "ACC=(255)"),
                     "",
                 }));
  Inject("COMMUNITY", Menu({Folder(id32, id32, "EXTRA=(MFOLDLST)"), Folder("CLUBS", "Clubs")}));
  Inject("LIBRARY", Menu({Folder("SHOP", "Shop")}));
  Inject("SHOP", Menu({}));
  // Entries marked EXTRA=(MFOLDLST) are listed but not entered. This menu is there to be found if
  // the walk went in by mistake.
  Inject(id32, Menu({Folder("NEVER", "Never walked")}));
  w_.ctx.active.MakeCellActive("CELL0050", "FOLDER-LIBRARY");
  EXPECT_EQ(Outline(Open()),
            "ID=(ROOT) DISP=(Desk Top) ICON=(C6ABB230) DEPTH=(1)\r\n"
            "ID=(COMMUNITY) DISP=(Community) ICON=(C6ABB230) DEPTH=(2)\r\n"
            "ID=(" +
                id32 + ") DISP=(" + id32 +
                ") ICON=(E4432874) DEPTH=(3)\r\n"
                "ID=(CLUBS) DISP=(Clubs) ICON=(C6ABB230) DEPTH=(3)\r\n"
                "ID=(LIBRARY) DISP=(Library) ICON=(DD6A871C) DEPTH=(2)\r\n"
                "ID=(SHOP) DISP=(Shop) ICON=(C6ABB230) DEPTH=(3)\r\n");
  EXPECT_NE(w_.ctx.ram.GetFileHandle("MENU.ROOT"), nullptr) << "an open menu stays open";
  EXPECT_EQ(w_.ctx.ram.GetFileHandle("MENU.CLUBS"), nullptr);

  // A message folder whose window is open shows the open icon.
  session_.caller.access = {255, ""};
  w_.ctx.active.MakeCellActive("CELL0051", "FOLDER-" + id32);
  const std::string h = w_.ctx.active.GetActiveCell("SYSTEM-TREE");
  Send(h, "CMD=WIN_DD");
  const std::string outline = Outline(w_.link.Drain());
  EXPECT_THAT(outline, HasSubstr("ID=(" + id32 + ") DISP=(" + id32 + ") ICON=(DD6A871C)"));
  EXPECT_THAT(outline, HasSubstr("ID=(SYSOP) DISP=(Operators) ICON=(C6ABB230) DEPTH=(2)"));
}

TEST_F(TreeTest, EntriesAreTestedWithTheCallersLevelAndTags) {
  struct Case {
    uint16_t level;
    std::string tags, acc, entry_tags;
    bool shown;
  };
  // The last case guards against a level cut to 16 bits: 70000 - 65536 is 4464, which a caller at
  // 65535 would pass. The cases with an empty TAGS=() show that it asks for nothing.
  const Case cases[] = {
      {0, "", "-1", "", true},          // a negative required level always passes
      {0, "", "", "A", false},          // required tags against an empty set fail
      {5, "", "5", "", true},           // a level-5 caller sees level-5 folders
      {5, "", "6", "", false},          //
      {5, "BA", "5", "AB", true},       // every required tag is held, in any order
      {5, "A", "5", "AB", false},       //
      {65535, "", "70000", "", false},  // above 65535 admits no one
  };
  for (const Case& c : cases) {
    session_.caller.access = {c.level, c.tags};
    Inject("ROOT",
           Menu({Folder("CLUB", "Club", "ACC=(" + c.acc + ") TAGS=(" + c.entry_tags + ")")}));
    std::string h;
    const std::string outline = Outline(Open(&h));
    EXPECT_EQ(outline.find("ID=(CLUB)") != std::string::npos, c.shown)
        << c.level << " " << c.tags << " against " << c.acc << " " << c.entry_tags;
    // Both steps are needed between cases: with the old tree open the next Open would merely bring
    // it to the front, and the old ROOT menu would still be in RAM.
    Close(h);
    w_.ctx.ram.RamCloseFile("MENU.ROOT");
  }
  // Before logon only the root shows, whatever the menus hold.
  session_.user_on = false;
  Inject("ROOT", Menu({Folder("CLUB", "Club")}));
  EXPECT_EQ(Outline(Open()), "ID=(ROOT) DISP=(Desk Top) ICON=(C6ABB230) DEPTH=(1)\r\n");
}

TEST_F(TreeTest, CommandsChangeOneIconRebuildOrClose) {
  std::string h;
  Open(&h);
  // An opened or closed window costs one CHANGE_ICON and no new outline. MAIN is not in this
  // outline, and the command is sent all the same.
  Send(h, "CMD=WIN_OPENED DATA=MAIN");
  EXPECT_EQ(w_.link.Drain(),
            std::vector<SentPacket>{Cmd(h, "CMD=CHANGE_ICON DATA=MAIN EXTRA=DD6A871C")});
  Send(h, "CMD=WIN_CLOSED DATA=MAIN");
  EXPECT_EQ(w_.link.Drain(),
            std::vector<SentPacket>{Cmd(h, "CMD=CHANGE_ICON DATA=MAIN EXTRA=C6ABB230")});

  // WIN_DD walks again and sends the outline under a fresh packet name.
  Inject("ROOT", Menu({Folder("NEWONE", "New one")}));
  Send(h, "CMD=WIN_DD");
  const std::vector<SentPacket> sent = w_.link.Drain();
  // SET_DATA and its packet, without a DISPLAY_TREE, because the window is already there.
  ASSERT_EQ(sent.size(), 2u);
  const std::string q = ExtractToken(sent[0].bytes, "DATA=", 0);
  EXPECT_EQ(sent[0], Cmd(h, "CMD=SET_DATA DATA=" + q + " PEND=" + q + ".DAT," +
                                std::to_string(sent[1].bytes.size())));
  EXPECT_THAT(sent[1].bytes, HasSubstr("ID=(NEWONE) DISP=(New one) ICON=(C6ABB230) DEPTH=(2)"));

  Send(h, "CMD=SOMETHING_ELSE");
  EXPECT_TRUE(w_.link.Drain().empty());
  Send(h, "CMD=CLOSED");
  EXPECT_EQ(w_.link.Drain(), std::vector<SentPacket>{Cmd("*", "CMD=APPS_DISPOSE DEST=" + h)});
  // The answer to CLOSED goes out first; after this further run the cell is gone and the name
  // SYSTEM-TREE is free for another tree.
  w_.ctx.CellDrv.RunNet();
  EXPECT_EQ(Cell(h), nullptr);
  EXPECT_FALSE(w_.ctx.active.IsCellActive("SYSTEM-TREE"));
}

// The second cell sends one command naming the first one's handle, shows no window of its own and
// is gone after the next run. It must not take over or release the SYSTEM-TREE name on its way
// out.
TEST_F(TreeTest, ASecondTreeBringsTheFirstToTheFront) {
  std::string first, second;
  Open(&first);
  const std::vector<SentPacket> sent = Open(&second);
  EXPECT_EQ(sent, std::vector<SentPacket>{Cmd("*", "CMD=APPS_MAKETOP DEST=" + first)});
  w_.ctx.CellDrv.RunNet();
  EXPECT_EQ(Cell(second), nullptr);
  EXPECT_NE(Cell(first), nullptr);
  EXPECT_EQ(w_.ctx.active.GetActiveCell("SYSTEM-TREE"), first);
}

TEST_F(TreeTest, GuardsEndCyclesDeepChainsAndRunawayTreesWithOneLogLine) {
  struct Case {
    const char* name;
    // Takes the fixture by reference, which is why its helpers are public: a protected Inject
    // could not be called through a TreeTest&.
    std::function<void(TreeTest&)> menus;
    // The exact number of outline lines, or 0 where the byte limit decides and just the upper
    // bounds are checked.
    std::size_t lines;
    const char* log;
  };
  const Case cases[] = {
      {"cycle A-B-A, any case",
       [](TreeTest& t) {
         // ROOT, A, B and C make the 4 lines. Both back references are dropped, "a" although its
         // case differs, yet C after them is still listed and a single report is written.
         t.Inject("ROOT", Menu({Folder("A", "A")}));
         t.Inject("A", Menu({Folder("B", "B")}));
         t.Inject("B", Menu({Folder("a", "back to A"), Folder("root", "back to ROOT"),
                             Folder("C", "C")}));
       },
       4, "leads back to A"},
      {"a chain 40 deep",
       [](TreeTest& t) {
         // ROOT has depth 1 and D1 depth 2, so D31 is the 32nd and last line; D32 would be at 33.
         t.Inject("ROOT", Menu({Folder("D1", "1")}));
         for (int i = 1; i < 40; ++i) {
           t.Inject("D" + std::to_string(i), Menu({Folder("D" + std::to_string(i + 1), "n")}));
         }
       },
       32, "deeper than 32"},
      {"a runaway tree: every menu leads twice to the next",
       [](TreeTest& t) {
         // The lines double at each level, up to 2^30 for R31. R31 sits at depth 32 and no menu
         // leads back to one above it, so neither of the other two guards can stop this walk.
         t.Inject("ROOT", Menu({Folder("R1", "r")}));
         for (int i = 1; i < 31; ++i) {
           const std::string next = "R" + std::to_string(i + 1);
           t.Inject("R" + std::to_string(i), Menu({Folder(next, "one"), Folder(next, "two")}));
         }
       },
       0, "32000 bytes"},
      {"an outline past 32000 bytes",
       [](TreeTest& t) {
         // A line with a 32-character name takes about 77 bytes, so 1000 of them would need some
         // 77000.
         std::vector<std::string> wide;
         for (int i = 0; i < 1000; ++i) {
           wide.push_back(Folder("X" + std::to_string(i), std::string(32, 'x')));
         }
         t.Inject("ROOT", Menu(wide));
       },
       0, "32000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reports.clear();
    c.menus(*this);
    std::string h;
    const std::string outline = Outline(Open(&h));
    const std::size_t lines =
        static_cast<std::size_t>(std::count(outline.begin(), outline.end(), '\n'));
    if (c.lines) {
      EXPECT_EQ(lines, c.lines);
    }
    EXPECT_LE(lines, kTreeMaxNodes);
    EXPECT_LE(outline.size(), kTreeMaxBytes);
    ASSERT_EQ(session_.reports.size(), 1u);
    EXPECT_THAT(session_.reports[0], HasSubstr(c.log));
    // The walk stops with the nodes it has, and the outline holds one line for each of them. This
    // extra walk runs after the reports were counted, so it cannot disturb that check.
    EXPECT_EQ(Cell(h)->Walk().nodes.size(), lines);
    Close(h);
    // Every case brings its own ROOT; menus left from the case before would mix into the next
    // tree.
    w_.ctx.ram.RamCloseAll();
  }
}

TEST_F(TreeTest, MenusNotInMemoryAreDecompressedAndClosedAfterUse) {
  test::TempDir dir;
  session_.compiled = dir.str() + "COMPILED/";
  // GONE is named in ROOT but not in this index. It is listed without children, and the missing
  // menu is not reported.
  dir.Write("COMPILED/MENUIDX.RES", "ROOT=AAAA0001\r\nLIBRARY=AAAA0002\r\n");
  dir.Write("COMPILED/AAAA0001.RES",
            LZ_Encode(Menu({Folder("LIBRARY", "Library"), Folder("GONE", "Not compiled")})));
  dir.Write("COMPILED/AAAA0002.RES", LZ_Encode(Menu({Folder("SHOP", "Shop")})));
  const std::size_t before = w_.ctx.ram.OpenCount();
  EXPECT_EQ(Outline(Open()),
            "ID=(ROOT) DISP=(Desk Top) ICON=(C6ABB230) DEPTH=(1)\r\n"
            "ID=(LIBRARY) DISP=(Library) ICON=(C6ABB230) DEPTH=(2)\r\n"
            "ID=(SHOP) DISP=(Shop) ICON=(C6ABB230) DEPTH=(3)\r\n"
            "ID=(GONE) DISP=(Not compiled) ICON=(C6ABB230) DEPTH=(2)\r\n");
  // Menus the walk opened itself are closed again, whereas one that was already open, as in the
  // nested test, stays open for its owner.
  EXPECT_EQ(w_.ctx.ram.GetFileHandle("MENU.ROOT"), nullptr);
  EXPECT_EQ(w_.ctx.ram.GetFileHandle("MENU.LIBRARY"), nullptr);
  EXPECT_EQ(w_.ctx.ram.GetFileHandle("TEMP.DAT"), nullptr);
  // The menu index the look-ups loaded is the only file left open.
  EXPECT_LE(w_.ctx.ram.OpenCount(), before + 1);
  EXPECT_TRUE(session_.reports.empty());
}

}  // namespace
}  // namespace tess
