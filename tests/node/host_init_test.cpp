// Session start-up: HostInitCell's exchange with a scripted client, the inventory and the
// packet.
#include "node/host_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "common/lz_encode.h"
#include "common/text.h"
#include "node/node_context.h"
#include "node/session_cells.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using test::Cmd;
using test::SentPacket;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class NullManager final : public ManagerSink {
 public:
  void Send(ReportCode, std::string_view) override {}
};

// Low byte first: 0xA1 gives the bytes A1 00. The braces build the string from two chars, so a
// zero byte is kept and does not end it.
std::string U16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// An inventory as the client writes it, every list closed by its 0.
std::string Inventory(std::vector<uint16_t> icons, std::vector<uint32_t> res,
                      std::vector<uint32_t> imgs) {
  // Icons take two bytes, resources and images four. One icon and two empty lists give 2 + 2 + 4 +
  // 4 = 12 bytes. A 0 passed in as an entry would close its list early.
  std::string s;
  for (uint16_t i : icons) s += U16(i);
  s += U16(0);
  for (uint32_t r : res) s += U32(r);
  s += U32(0);
  for (uint32_t i : imgs) s += U32(i);
  return s + U32(0);
}

// A stand-in for the logon cell, to see the hand-over.
struct LogonSeen {
  // Owned strings, because the constructor gets views and the record is read after the message
  // that made the cell is done.
  std::string handle, parent;
};
class FakeLogon final : public CellProto {
 public:
  // The cell records its handle and parent through the fixture's pointer while it is being built,
  // so a test can check the hand-over without looking the cell up.
  FakeLogon(CellNetProt& net, std::string_view h, std::string_view p, LogonSeen* seen)
      : CellProto(net, h, p) {
    *seen = {std::string(h), std::string(p)};
  }
};

constexpr std::string_view kLogonText = "LOGON FORM\r\nINPUT NAME\r\nINPUT PASS\r\n";
constexpr std::string_view kMainText = "MAIN MENU\r\nBUTTON 1\r\n";
constexpr std::string_view kIcon = "ICONBITS";

class HostInitTest : public ::testing::Test {
 protected:
  // The files must be on disk before the configuration is loaded and the node started. The two
  // factory entries come after RegisterSessionCells and before Start, so that the test's makers
  // are in place when the node asks for those cells.
  void SetUp() override {
    compiled = dir.str() + "COMPILED/";
    dir.Write("VL_DIRS.INI",
              "COMPILEDDIR=" + compiled + "\r\nVLLAUNCHDIR=" + dir.str() + "LAUNCH/\r\n");
    // The list mixes upper and lower case and has an empty line in the middle, and the icon's file
    // below is named in lower case, so that tests using it also cover matching without regard to
    // case.
    dir.Write("COMPILED/RESLIST.DAT",
              "ICO=00A1,00A1\r\nRES=1111AAAA\r\nRES=2222BBBB\r\n\r\nIMG=3333CCCC.BMP\r\n"
              "img=4444dddd.gif\r\n");
    dir.Write("COMPILED/MENUIDX.RES", "LOGON=1111AAAA\r\n  main =2222BBBB\r\n");
    dir.Write("COMPILED/00a1.ico", kIcon);
    dir.Write("COMPILED/1111AAAA.RES", LZ_Encode(kLogonText));
    dir.Write("COMPILED/2222BBBB.RES", LZ_Encode(kMainText));
    dir.Write("COMPILED/3333CCCC.BMP", LZ_Encode("BM first image"));
    dir.Write("COMPILED/4444DDDD.GIF", LZ_Encode("GIF89a second image"));

    node.config.SetHome(dir.str());
    node.config.Load_VL_INI();
    node.cells.SetHome(dir.str());
    node.args.NodeNum = 3;
    node.SetLinkMaker([](NodeContext& n) { return std::make_unique<test::FakeLink>(n.cells); });
    RegisterSessionCells(node);
    node.cells.factory.Register("LOGON_PLATE",
                                [this](CellNetProt& net, std::string_view h, std::string_view p) {
                                  return std::make_unique<FakeLogon>(net, h, p, &logon);
                                });
    // The answering cell has no part here: its request makes nothing.
    node.cells.factory.Register(
        "CALL_ANSWER", [](CellNetProt&, std::string_view, std::string_view) { return nullptr; });
    node.Start();
    // Works off what the start has queued, so that a test begins with no requests left over from
    // it.
    Net().ProcessMsgs();
  }

  CellNetProt& Net() { return node.cells.CellDrv; }
  test::FakeLink& Link() { return *static_cast<test::FakeLink*>(node.Link()); }

  // Creates the cell and returns its opening lines.
  std::vector<SentPacket> Open() {
    // The request names the cell's kind, its handle and its parent "0". The fixed handle is what
    // Cell() and the client's lines use later.
    Net().AddMsg("*", "N HOSTINIT, " + std::string(kInit) + ", 0");
    Net().ProcessMsgs();
    return Link().DrainCommands();
  }
  // Gives null once the cell has gone, which tests use to see that the set-up is over.
  HostInitCell* Cell() { return dynamic_cast<HostInitCell*>(Net().FindCell(kInit)); }

  // The client's RESLIST, with its inventory as pending data (nullptr: none sent).
  void ResList(const std::string* inventory) {
    // The file goes in before the command that names it, and PENDDATA gives its exact size, so the
    // inventory is there when the cell handles RESLIST.
    if (inventory) {
      Link().InjectFile("PKT0F00.RES", *inventory);
      Link().InjectCommand(
          kInit, "CMD=RESLIST DATA=PKT0F00 PENDDATA=" + std::to_string(inventory->size()));
    } else {
      Link().InjectCommand(kInit, "CMD=RESLIST DATA=PKT0F00");
    }
    Link().DeliverAll();
  }
  void Client(std::string_view dest, std::string_view line) {
    Link().InjectCommand(dest, line);
    Link().DeliverAll();
  }

  // Runs the net until the link has nothing more to send; returns everything sent.
  std::vector<SentPacket> Pump() {
    // One quiet pass does not end the loop: when nothing was sent and no message is queued, the
    // net runs once more, and only a second empty drain stops it. The limit of 2000 passes keeps
    // an exchange that never settles from hanging the test.
    std::vector<SentPacket> all;
    for (int i = 0; i < 2000; ++i) {
      Net().RunNet();
      auto sent = Link().Drain();
      if (sent.empty() && Net().QueuedMessages() == 0) {
        Net().RunNet();
        sent = Link().Drain();
        if (sent.empty()) break;
      }
      all.insert(all.end(), sent.begin(), sent.end());
    }
    return all;
  }
  static std::vector<SentPacket> Commands(std::vector<SentPacket> all) {
    // Takes its list by value, so the caller's full list stays usable for Offers and for checking
    // blocks.
    std::erase_if(all, [](const SentPacket& p) { return p.kind != P_ComPkt; });
    return all;
  }
  // The RECV_RES window the client was asked to open: its handle and its descriptor's bytes.
  struct Offer {
    std::string window, desc;
  };
  // A command gives the window in DEST= and the name of the descriptor's packet in DATA=. The
  // inner loop searches the whole list for a resource packet with that name, so it does not matter
  // which of the two was sent first. Without a match desc stays empty.
  static std::vector<Offer> Offers(const std::vector<SentPacket>& all) {
    std::vector<Offer> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string& line = all[i].bytes;
      if (all[i].kind != P_ComPkt || line.rfind("CMD=RECV_RES DEST=", 0) != 0) continue;
      Offer o;
      o.window = ExtractToken(line, "DEST=", 0);
      const std::string p = ExtractToken(line, "DATA=", 0);
      for (const auto& q : all) {
        if (q.kind == P_ResPkt && q.dest == p) o.desc = q.bytes;
      }
      out.push_back(o);
    }
    return out;
  }
  // The 3 in TEMP3 is the node number set in SetUp; the packet file lies in that node's own
  // directory.
  std::string Packet() const { return dir.Read("LAUNCH/TEMP3/RESOURCE.TMP"); }
  // The size is written behind an asterisk, and an empty line closes the descriptor. Tests compare
  // all of it, so a change of field order or line ends shows up here.
  static std::string Desc(std::string_view name, std::string_view dir, std::string_view text,
                          std::size_t size) {
    return "SOURCENAME=" + std::string(name) + "\r\nSOURCEDIR=" + std::string(dir) +
           "\r\nFILEPROMPT=Receiving :\r\nFILETEXT=" + std::string(text) + "\r\nFILESIZE=*" +
           std::to_string(size) + "\r\n\r\n";
  }
  // One kind letter, the number and the length in four bytes each, low byte first, then the data.
  // An entry without data is therefore 9 bytes long.
  static std::string Entry(char kind, uint32_t n, std::string_view bytes) {
    return std::string(1, kind) + U32(n) + U32(static_cast<uint32_t>(bytes.size())) +
           std::string(bytes);
  }

  static constexpr std::string_view kInit = "CELL0100";
  test::TempDir dir;
  std::string compiled;
  test::ManualClock clock;
  test::ConsoleCapture console;
  NullManager manager;
  // The node is built from the clock, the console and the manager, so it is declared after them.
  // Members are destroyed in reverse order, which makes the node go first, while those three still
  // exist.
  NodeContext node{clock, console, manager};
  LogonSeen logon;
};

TEST_F(HostInitTest, OpensTheSessionAndTakesTheTypedLogon) {
  // Left-over values from an earlier caller, set here to show that opening the session clears them
  // before a new logon is taken.
  node.User_Name = "Old Name";
  node.User_Pass = "OLD";
  EXPECT_THAT(Open(), ElementsAre(Cmd("*", "CMD=TERMINIT DEST=CELL0100"),
                                  Cmd("CELL0100", "CMD=INITSESSION DATA=1024"),
                                  Cmd("*", "CMD=ACCESS_FILT DATA=0 EXTRA=")));
  EXPECT_EQ(node.User_Name, "");
  EXPECT_EQ(node.User_Pass, "");

  // The name loses its outer blanks and gets a capital after a blank, an apostrophe or a hyphen.
  // The password is put in upper case and cut to 32 characters: 26 letters and the six digits
  // 012345 remain of the 36 typed.
  Client(kInit,
         "CMD=AUTO_LOGON NAME=(  john o'neil-smith ) PASS=(abcdefghijklmnopqrstuvwxyz0123456789 )");
  EXPECT_EQ(node.User_Name, "John O'Neil-Smith");
  EXPECT_EQ(node.User_Pass, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  // No console line may show the password as it was typed.
  for (const auto& line : console.lines) EXPECT_THAT(line, Not(::testing::HasSubstr("abcdef")));

  // The end of the call forgets them.
  node.Recycle();
  EXPECT_EQ(node.User_Name, "");
  EXPECT_EQ(node.User_Pass, "");
}

TEST_F(HostInitTest, ClientThatHoldsEverythingGetsUnpackAtOnce) {
  Open();
  const std::string inv = Inventory({0xA1}, {0x1111AAAA, 0x2222BBBB}, {0x3333CCCC, 0x4444DDDD});
  ResList(&inv);
  EXPECT_THAT(Commands(Pump()), ElementsAre(Cmd(kInit, "CMD=UNPACK")));
  EXPECT_FALSE(fs::exists(dir.str() + "LAUNCH/TEMP3/RESOURCE.TMP"));
  EXPECT_EQ(Net().CellsActive(), 1);  // no RECV_RES was made
  EXPECT_EQ(node.cells.ram.GetFileHandle("PKT0F00.RES"), nullptr) << "inventory closed";
}

TEST_F(HostInitTest, OneMissingImageTravelsAloneThenDecompAndUnpack) {
  Open();
  const std::string inv = Inventory({0xA1}, {0x1111AAAA, 0x2222BBBB}, {0x3333CCCC});
  ResList(&inv);
  const auto sent = Pump();
  EXPECT_FALSE(fs::exists(dir.str() + "LAUNCH/TEMP3/RESOURCE.TMP")) << "no packet";
  const auto offers = Offers(sent);
  ASSERT_EQ(offers.size(), 1u);
  // The size offered is that of the compressed file as it lies on disk, not of the picture inside
  // it.
  const std::string image = LZ_Encode("GIF89a second image");
  EXPECT_EQ(offers[0].desc, Desc("4444DDDD.GIF", compiled, "Image", image.size()));
  // The image itself went as blocks behind NEWBLOCK / LASTBLOCK.
  EXPECT_THAT(Commands(sent), Contains(::testing::Field(&SentPacket::bytes,
                                                        ::testing::StartsWith("CMD=LASTBLOCK"))));

  // The client answers the transfer's window, not the init cell. The transfer then reports to its
  // parent, which sends DECOMP for the image and, with nothing left to send, UNPACK. The image has
  // to be unpacked before the client is told to go on.
  Client(offers[0].window, "CMD=COMPLETE");
  EXPECT_THAT(Commands(Pump()),
              ElementsAre(Cmd(kInit, "CMD=DECOMP DATA=4444DDDD.GIF"), Cmd(kInit, "CMD=UNPACK")));
  EXPECT_EQ(Cell()->LastImage(), "");
  EXPECT_EQ(Net().FindCell(offers[0].window), nullptr);
}

TEST_F(HostInitTest, MissingResourceAndIconMakeThePacket) {
  Open();
  // The client lacks the icon and resource 2222BBBB but holds both images, so the packet is the
  // one transfer needed.
  const std::string inv = Inventory({}, {0x1111AAAA}, {0x3333CCCC, 0x4444DDDD});
  ResList(&inv);
  // Golden bytes, from the layout: the icon's number comes from after the comma, and the menu
  // index goes last as resource 1.
  const std::string index = dir.Read("COMPILED/MENUIDX.RES");
  // 1111AAAA is held and stays out. The index goes in uncompressed, although RESLIST.DAT has no
  // line for it.
  const std::string want =
      Entry('I', 0xA1, kIcon) + Entry('R', 0x2222BBBB, LZ_Encode(kMainText)) + Entry('R', 1, index);
  EXPECT_EQ(Packet(), want);

  // The RECV_RES child is this cell's, and says what it sends.
  const auto sent = Pump();
  const auto offers = Offers(sent);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].desc,
            Desc("RESOURCE.TMP", dir.str() + "LAUNCH/TEMP3/", "Resources", want.size()));
  ASSERT_NE(Net().FindCell(offers[0].window), nullptr);
  // The parent matters because the transfer reports its end there; with another parent the
  // exchange would not move on.
  EXPECT_EQ(Net().FindCell(offers[0].window)->ParentHandle(), kInit);
  std::string blocks;
  for (const auto& p : sent) {
    // The descriptor is a resource packet as well, so the blocks are told apart by their
    // destination, which starts with FIL.
    if (p.kind == P_ResPkt && p.dest.rfind("FIL", 0) == 0) blocks += p.bytes;
  }
  EXPECT_EQ(blocks, want) << "the blocks carry the packet byte for byte";

  // Packet done: no images are missing, so UNPACK follows.
  Client(offers[0].window, "CMD=COMPLETE");
  EXPECT_THAT(Commands(Pump()), ElementsAre(Cmd(kInit, "CMD=UNPACK")));
}

TEST_F(HostInitTest, MissingFilesAreEmptyEntriesAndMissingImagesAreSkipped) {
  fs::remove(dir.str() + "COMPILED/00a1.ico");
  fs::remove(dir.str() + "COMPILED/3333CCCC.BMP");
  Open();
  const std::string inv = Inventory({}, {0x1111AAAA, 0x2222BBBB}, {0x4444DDDD});
  ResList(&inv);
  // An icon missing on disk still gets its entry, with length 0, so the packet holds a line's
  // number even when there are no bytes for it. Images have no such entry, as they travel one by
  // one outside the packet.
  EXPECT_EQ(Packet(), Entry('I', 0xA1, "") + Entry('R', 1, dir.Read("COMPILED/MENUIDX.RES")));
  const auto offers = Offers(Pump());
  ASSERT_EQ(offers.size(), 1u);
  Client(offers[0].window, "CMD=COMPLETE");
  // 3333CCCC.BMP is missing on the host: nothing is offered for it.
  EXPECT_THAT(Commands(Pump()), ElementsAre(Cmd(kInit, "CMD=UNPACK")));
}

TEST_F(HostInitTest, WithoutInventoryEveryImageIsOfferedInTurn) {
  Open();
  // With no inventory the icon and the resources are not packed at all; the images alone are sent.
  ResList(nullptr);
  EXPECT_FALSE(fs::exists(dir.str() + "LAUNCH/TEMP3/RESOURCE.TMP"));
  auto offers = Offers(Pump());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_THAT(offers[0].desc, ::testing::StartsWith("SOURCENAME=3333CCCC.BMP\r\n"));

  // A stray SEND_DONE from the client while the image travels is ignored: only the transfer's
  // own report ends it.
  Client(kInit, "CMD=SEND_DONE");
  // A report naming a cell other than the running transfer counts as little as one naming none.
  Client(kInit, "CMD=SEND_DONE DATA=CELL0999");
  EXPECT_TRUE(Commands(Pump()).empty());

  // The first image is DECOMPed before the second is offered.
  Client(offers[0].window, "CMD=COMPLETE");
  auto sent = Pump();
  auto cmds = Commands(sent);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], Cmd(kInit, "CMD=DECOMP DATA=3333CCCC.BMP"));
  offers = Offers(sent);
  // One transfer at a time: the second image is offered after the first has been completed, never
  // beside it.
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_THAT(offers[0].desc, ::testing::StartsWith("SOURCENAME=4444DDDD.GIF\r\n"));

  Client(offers[0].window, "CMD=COMPLETE");
  EXPECT_THAT(Commands(Pump()),
              ElementsAre(Cmd(kInit, "CMD=DECOMP DATA=4444DDDD.GIF"), Cmd(kInit, "CMD=UNPACK")));
  // And a late duplicate changes nothing.
  Client(kInit, "CMD=SEND_DONE");
  EXPECT_TRUE(Commands(Pump()).empty());
}

TEST_F(HostInitTest, ClosedTransferWindowSkipsTheItem) {
  Open();
  ResList(nullptr);
  const auto offers = Offers(Pump());
  ASSERT_EQ(offers.size(), 1u);
  // Closing the window ends the transfer without the file having arrived. The cell is disposed of,
  // no DECOMP is sent for the image, and the next one is offered, so one refused item does not
  // stop the session.
  Client(offers[0].window, "CMD=CLOSED");
  const auto sent = Pump();
  const auto cmds = Commands(sent);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], Cmd("*", "CMD=APPS_DISPOSE DEST=" + offers[0].window));
  EXPECT_THAT(cmds, Not(Contains(Cmd(kInit, "CMD=DECOMP DATA=3333CCCC.BMP"))));
  const auto next = Offers(sent);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_THAT(next[0].desc, ::testing::StartsWith("SOURCENAME=4444DDDD.GIF\r\n"));
}

TEST_F(HostInitTest, HandsOverToLogon) {
  Open();
  // DONE is taken here without any RESLIST before it. The init cell goes, and the logon cell gets
  // a fresh handle and the parent "0", so it does not depend on the cell that asked for it.
  Client(kInit, "CMD=DONE");
  EXPECT_EQ(Cell(), nullptr);
  EXPECT_EQ(logon.parent, "0");
  EXPECT_THAT(logon.handle, ::testing::MatchesRegex("CELL[0-9A-F]{4}"));
  EXPECT_THAT(Link().DrainCommands(), ElementsAre(Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0100")));
}

TEST(ResourceList, InventoryEndsWhereTheDataEnds) {
  // The lines with number 0 show whether a list was closed: the closing 0 counts as a held number,
  // so such a line is filtered out exactly when its list had its end mark. The last line has nine
  // digits and a bare LF, and stays in every case below.
  const std::string list =
      "ICO=0000,0000\r\nICO=00A1,00A1\r\nRES=00000000\r\nRES=1111AAAA\r\nres=2222bbbb\r\n"
      "IMG=00000000.BMP\r\nIMG=3333CCCC.BMP\r\n\r\n  \r\nRES=1111AAAA9\n";
  struct Case {
    std::string inventory, what;
    std::vector<std::string> left;
  };
  // This is 4 + 8 + 8 = 20 bytes. Cutting 5 off takes the last 0 and one byte of 3333CCCC; the
  // three bytes left are no whole number, so the image counts as missing.
  const std::string full = Inventory({0xA1}, {0x2222BBBB}, {0x3333CCCC});
  const Case cases[] = {
      {full, "every list closed", {"RES=1111AAAA", "RES=1111AAAA9"}},
      {full.substr(0, full.size() - 5),
       "a truncated image list, a partial number dropped",
       {"RES=1111AAAA", "IMG=00000000.BMP", "IMG=3333CCCC.BMP", "RES=1111AAAA9"}},
      {U16(0xA1) + U16(0x00B2),
       "icons without their 0: the later lists never start",
       {"ICO=0000,0000", "RES=00000000", "RES=1111AAAA", "res=2222bbbb", "IMG=00000000.BMP",
        "IMG=3333CCCC.BMP", "RES=1111AAAA9"}},
      {U16(0) + U32(0x2222BBBB) + "\x01",
       "resources without their 0",
       {"ICO=00A1,00A1", "RES=00000000", "RES=1111AAAA", "IMG=00000000.BMP", "IMG=3333CCCC.BMP",
        "RES=1111AAAA9"}},
  };
  for (const Case& c : cases) {
    // The remaining lines keep their order; empty lines go.
    std::vector<std::string> left = FilterResList(list, ReadInventory(c.inventory));
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST_F(HostInitTest, HostileInventoriesEndTheExchangeNormally) {
  Open();
  // All six bytes are read as icons. The resource list never starts, so both resources count as
  // missing, and naming the same icon three times does no more than naming it once.
  const std::string inv = U16(0xA1) + U16(0xA1) + U16(0xA1);  // no terminator at all
  ResList(&inv);
  const auto offers = Offers(Pump());
  ASSERT_EQ(offers.size(), 1u);
  // The icon is held; both resources and the index are packed.
  EXPECT_EQ(Packet(), Entry('R', 0x1111AAAA, LZ_Encode(kLogonText)) +
                          Entry('R', 0x2222BBBB, LZ_Encode(kMainText)) +
                          Entry('R', 1, dir.Read("COMPILED/MENUIDX.RES")));
}

// --- The deadline ----------------------------------------------------------------------------

TEST_F(HostInitTest, AClientThatSaysNothingEndsTheCallAtTheSetupWait) {
  struct Row {
    const char* setting;  // SETUPWAIT; nullptr: not set
    uint64_t wait_ms;
  };
  // A missing setting, 0 and a text that is no number all give the 30 seconds; "3" is taken as
  // seconds.
  const Row rows[] = {{nullptr, 30000}, {"3", 3000}, {"0", 30000}, {"soon", 30000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "(none)");
    // The setting is written and loaded before the cell is opened, since the deadline is already
    // fixed when the cell exists.
    dir.Write("VL_CFG.INI", row.setting ? "SETUPWAIT=" + std::string(row.setting) + "\r\n" : "");
    node.config.Load_VL_INI();
    const uint64_t start = clock.MonotonicMs();
    Open();
    ASSERT_NE(Cell(), nullptr);
    EXPECT_EQ(Cell()->DeadlineMs(), start + row.wait_ms);
    // Passes enough for a cell of any urgency to run.
    const auto passes = [&] {
      for (int i = 0; i < 20 && !node.cells.call.EndRequested(); ++i) Net().RunNet();
    };
    // One millisecond short of the deadline the call must still be up, however often the cells
    // run. The next step passes the deadline by two ticks, to allow for a timer that is rounded to
    // them.
    clock.AdvanceMs(row.wait_ms - 1);
    passes();
    EXPECT_FALSE(node.cells.call.EndRequested());
    clock.AdvanceMs(1 + 2 * platform::Clock::kTickMs);  // the cells' timers count in ticks
    passes();
    ASSERT_TRUE(node.cells.call.EndRequested());
    EXPECT_EQ(node.cells.call.Reason(), "Session set-up: no answer from the client in " +
                                            std::to_string(row.wait_ms / 1000) +
                                            " seconds: hung up");
    EXPECT_TRUE(console.Has("Session set-up: no answer from the client"));
    // A DONE that comes too late hands over to nobody.
    Client(kInit, "CMD=DONE");
    EXPECT_TRUE(logon.handle.empty());
    // The heartbeat ends the call: the cell goes.
    node.TimerCallBack();
    EXPECT_FALSE(node.cells.call.EndRequested());
    EXPECT_EQ(Cell(), nullptr);
    // Throws away what this row sent, so that the next row starts with an empty link.
    Link().Drain();
  }
}

TEST_F(HostInitTest, EachTransferRenewsTheWaitWithTheTimeItTakes) {
  node.ConSpeed = 2400;  // 240 bytes a second
  Open();
  const std::string inv = Inventory({}, {0x1111AAAA}, {0x3333CCCC});
  // Time passes before the list arrives, so the check below can tell a wait counted from the list
  // from one counted from the opening.
  clock.AdvanceMs(10000);
  ResList(&inv);
  // Ten bits on the line for each byte: 240 bytes at 2400 take 240 * 10000 / 2400 = 1000 ms.
  const auto bytes_ms = [](int64_t size) { return static_cast<uint64_t>(size) * 10000 / 2400; };
  const uint64_t after_list = clock.MonotonicMs();
  // The new deadline is the full 30 seconds plus the time the packet needs at this speed, so a
  // slow line is not cut off in the middle of a transfer.
  EXPECT_EQ(Cell()->DeadlineMs(), after_list + 30000 + bytes_ms(Cell()->LastPacket().size));
  const auto offers = Offers(Pump());
  ASSERT_EQ(offers.size(), 1u);

  // A stray SEND_DONE renews nothing.
  clock.AdvanceMs(5000);
  Client(kInit, "CMD=SEND_DONE DATA=CELL0999");
  EXPECT_EQ(Cell()->DeadlineMs(), after_list + 30000 + bytes_ms(Cell()->LastPacket().size));

  // The packet arrived: the missing image goes, with its own time.
  Client(offers[0].window, "CMD=COMPLETE");
  Pump();
  const int64_t image = static_cast<int64_t>(LZ_Encode("GIF89a second image").size());
  // Counted anew from the present time with the image's compressed size; nothing of the packet's
  // allowance is carried over.
  EXPECT_EQ(Cell()->DeadlineMs(), clock.MonotonicMs() + 30000 + bytes_ms(image));
  EXPECT_FALSE(node.cells.call.EndRequested());
}

TEST_F(HostInitTest, ALoopOfListsCannotHoldTheLineForEver) {
  Open();
  // Five lines in the list: the packet and five items at most renew the wait.
  std::vector<uint64_t> deadlines;
  // Every round sends a new list one second after the last. The first six renew the deadline, at
  // indexes 0 to 5, which is one for the packet and five for the items; from index 5 on it stands
  // still.
  for (int i = 0; i < 12; ++i) {
    clock.AdvanceMs(1000);
    ResList(nullptr);
    Pump();
    deadlines.push_back(Cell()->DeadlineMs());
  }
  EXPECT_EQ(deadlines[5], deadlines.back());
  EXPECT_NE(deadlines[4], deadlines[5]);
  // The clock now goes past that last deadline, and the call must end although the client has been
  // sending lists all the time.
  clock.AdvanceMs(deadlines.back() - clock.MonotonicMs() + 2 * platform::Clock::kTickMs);
  for (int i = 0; i < 20 && !node.cells.call.EndRequested(); ++i) Net().RunNet();
  EXPECT_TRUE(node.cells.call.EndRequested());
}

}  // namespace
}  // namespace tess
