// The extension cell DLL_LINK with the sample extension (transfers/sample_extension) on the fake
// link: DLL_INIT's arguments, the wait for a missing library, the name rules, the private copy,
// failed loads, RUN on every pass, routes, the orders, resources, previews, and the separate
// statics of two copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "accounts/session_start.h"
#include "cellrt/master_cell.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/user_record.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"
#include "transfers/extension_cell.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The caller's side of the node for one extension cell: its level and tags, the directories,
// a scripted random source, LinkInc, the purchase queue and the order cell's handle.
class ExtServices final : public SessionServices {
 public:
  explicit ExtServices(CellContext& cells) : cells_(cells), config_(cells.ram, cells.console) {}
  CellContext& Cells() override { return cells_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  // Returning null leaves the extension cell without a descriptor for whatever name it asks about.
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  // The number decides the directory of the private copies: node 7 gives "N7" under TEMPDIR, which
  // Copies() lists and the tests spell out. Changing it here means changing those paths too.
  uint16_t NodeNum() const override { return 7; }
  bool UserOn() const override { return user_on; }
  bool MayOpen(std::string_view, std::string_view) override { return true; }
  // An unknown key gives an empty string rather than an error, so erasing "TEMPDIR" from `dirs` is
  // enough to play a node that has no temporary directory.
  std::string Dir(std::string_view key) const override {
    const auto it = dirs.find(std::string(key));
    return it == dirs.end() ? std::string() : it->second;
  }
  // Scripted values come first, in order, and are returned as they are, without reducing them by
  // n; a test must script values within range. Once the script is used up, a counter modulo n
  // takes over, so unscripted draws differ from one another until n of them have been made. The
  // check on n avoids a division by zero.
  uint32_t Random(uint32_t n) override {
    if (randoms.empty()) return n ? next_random++ % n : 0;
    const uint32_t r = randoms.front();
    randoms.erase(randoms.begin());
    return r;
  }
  // Hands out the current value and then moves on by 2000, so two loads see 35000 and 37000. The
  // cast makes the sum wrap at 65536: after 65000 comes 1464.
  uint16_t TakeLinkInc() override {
    const uint16_t v = link_inc;
    link_inc = static_cast<uint16_t>(link_inc + 2000);
    return v;
  }
  // Refuses once `products` has reached `product_room` and leaves the queue as it was. Tests lower
  // the limit to the present size to get a full queue without filling 129 places.
  bool AppendProduct(std::string_view name, int quantity, double price) override {
    if (products.size() >= product_room) return false;
    products.push_back({std::string(name), quantity, price});
    return true;
  }
  std::string OrderManHand() const override { return order_man; }
  void SetOrderManHand(std::string_view hand) override { order_man = std::string(hand); }

  struct Product {
    std::string name;
    int quantity;
    double price;
  };
  CallerState caller;
  bool user_on = true;
  std::map<std::string, std::string> dirs;
  std::vector<uint32_t> randoms;
  uint32_t next_random = 0;
  uint16_t link_inc = 35000;
  std::vector<Product> products;
  std::size_t product_room = 129;
  std::string order_man;

 private:
  CellContext& cells_;
  VlConfig config_;
};

// Stands for the cells an extension starts (the order cell, the viewers): records what it is
// made with and every message it gets.
class Recorder final : public CellProto {
 public:
  // The "N" line is logged during construction, so in `made` a cell's creation stands before its
  // messages. The log is held by reference and must outlive the cell.
  Recorder(CellNetProt& net, std::string_view handle, std::string_view parent,
           std::vector<std::string>& log, std::string type)
      : CellProto(net, handle, parent), log_(log), type_(std::move(type)) {
    log_.push_back("N " + type_ + ", " + std::string(handle) + ", " + std::string(parent));
  }
  // Logs the message together with the type and handle, then empties In_Msg to show that it has
  // been dealt with. A cell that leaves its text there is still waiting, as the missing library
  // test relies on.
  void CommandProc() override {
    log_.push_back(type_ + " " + Handle() + " " + In_Msg);
    In_Msg.clear();
  }

 private:
  std::vector<std::string>& log_;
  std::string type_;
};

// Holds one node with a fake link, scripted services and temporary LAUNCH and TEMP directories. A
// test installs a library, writes its settings, loads a cell and reads back what the extension
// logged. The sample extension acts on the lines of its settings file, so most behaviour is
// scripted through Settings().
class ExtensionTest : public ::testing::Test {
 protected:
  ExtensionTest() {
    launch = home.str() + "LAUNCH/";
    temp = home.str() + "TEMP/";
    fs::create_directories(launch);
    fs::create_directories(temp);
    svc.dirs = {{"VLLAUNCHDIR", launch}, {"TEMPDIR", temp}};
    // The context only borrows this pointer, and the destructor clears it again before `svc` goes.
    env.ctx.node = &svc;
    UserType& user = svc.caller.user.User_ActiveData;
    // Level 250, the tags "AB" and the block size 3072 set below are the values the INIT log lines
    // report back, unless a test changes them.
    user.UserAcc = 250;
    SetFieldText(user.UserTags, "AB");
    env.link.SetFileBlock(3072);
    // The loop's `type` is copied into each lambda as a string, so every factory keeps its own
    // type name. All the recorders write to the one list `made`, which therefore shows the order
    // across cells.
    for (const char* type : {"ORDER_MAN", "SEND_PREVIEW", "BULL_READ"}) {
      env.ctx.factory.Register(type, [this, t = std::string(type)](
                                         CellNetProt& net, std::string_view h, std::string_view p) {
        return std::make_unique<Recorder>(net, h, p, made, t);
      });
    }
    // Load() builds its cells directly; this entry serves cells made by type name.
    env.ctx.factory.Register("DLL_LINK",
                             [this](CellNetProt& net, std::string_view h, std::string_view p) {
                               return std::make_unique<LinkUpObj>(net, h, p, svc);
                             });
  }

  ~ExtensionTest() override {
    // Members are destroyed in reverse order, so `svc` would go before `env`. Ending the cells
    // here lets each library close and remove its copy while `svc` and the directories can still
    // be used.
    env.ctx.CellDrv.NetRefresh();  // the extensions close while the services still exist
    env.ctx.CellDrv.SetMaster(nullptr);
    env.ctx.node = nullptr;
  }

  // Copies a built library into the launch directory under a chosen file name, which lets a test
  // vary the letter case or install another build.
  void Install(const std::string& file_in_launch, const char* built = SAMPLE_SO) {
    fs::copy_file(built, launch + file_in_launch, fs::copy_options::overwrite_existing);
  }
  void Settings(const std::string& name, const std::string& text) {
    home.Write("LAUNCH/" + name + ".INI", text);
  }
  // A fresh extension cell under `handle` given its SETRES, and one pass.
  LinkUpObj* Load(const std::string& handle, const std::string& data, const std::string& extra) {
    // The cell is added first so that the SETRES has a receiver, and the single RunNet is the pass
    // in which it acts on it. A load that fails may need one more pass before the cell is gone,
    // which is why those tests call RunNet again before looking for null.
    env.ctx.CellDrv.AddCell(std::make_unique<LinkUpObj>(env.ctx.CellDrv, handle, "@MASTER", svc));
    env.ctx.CellDrv.AddMsg(handle, "CMD=SETRES DATA=" + data + " EXTRA=" + extra);
    env.ctx.CellDrv.RunNet();
    return Cell(handle);
  }
  // Null means either that no cell has this handle or that the cell is of another class.
  LinkUpObj* Cell(const std::string& handle) {
    return dynamic_cast<LinkUpObj*>(env.ctx.CellDrv.FindCell(handle));
  }
  // The TEXT=( of every EXTLOG line sent since the last call; other lines go to `others`.
  std::vector<std::string> Log() {
    // Draining empties the link, so each call returns only what was sent since the one before; a
    // bare Log() is used to throw away the INIT lines. Packets that are not commands are dropped
    // here and can be found only in the link's History().
    std::vector<std::string> out;
    for (const test::SentPacket& p : env.link.Drain()) {
      if (p.kind != P_ComPkt) continue;
      if (p.dest == "EXTLOG") {
        out.push_back(ExtractToken(p.bytes, "TEXT=(", 1));
      } else {
        others.push_back(p.dest + " " + p.bytes);
      }
    }
    return out;
  }
  std::vector<std::string> Copies() const {
    std::vector<std::string> out;
    // The directory may not exist before the first copy is made, and that counts as no copies.
    // Sorting is needed because directory iteration has no fixed order.
    const fs::path dir = fs::path(temp) / "N7";
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool NoteSent() const {
    // Searches only `others`, which Log() fills. Call Log() first, and clear `others` between
    // cases, or an older note would satisfy the check.
    return std::any_of(others.begin(), others.end(), [](const std::string& l) {
      return l.find(std::string(LinkUpObj::kFailNote)) != std::string::npos;
    });
  }

  test::TempDir home;
  std::string launch, temp;
  test::LinkedContext env;
  // Built from `env.ctx`, so it must stay declared after `env`.
  ExtServices svc{env.ctx};
  std::vector<std::string> made;    // what the recorder cells saw
  std::vector<std::string> others;  // lines sent to other windows than EXTLOG
};

TEST_F(ExtensionTest, InitGetsTheCallersLevelTagsLinkIncZeroBlockAndSettingsPath) {
  Install("SAMPLE.so");
  Settings("S", "");
  UserType& user = svc.caller.user.User_ActiveData;
  user.UserTags.fill('\0');
  // The array now holds X, Y, zero, Z. The expected "tags=XY" shows that reading stops at the
  // first zero byte and that Z is not passed on.
  user.UserTags[0] = 'X';
  user.UserTags[1] = 'Y';
  user.UserTags[3] = 'Z';  // past the first zero byte
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  ASSERT_TRUE(Load("CELL0101", "sample", "s")->Loaded());  // both found in any letter case
  SetFieldText(user.UserTags, "");
  svc.link_inc = 35000;  // what the node's Recycle does
  ASSERT_TRUE(Load("CELL0102", "SAMPLE", "S")->Loaded());
  // The path keeps the case of the file on disk: the second load asked for "s" and still reports
  // S.INI. The increments read 35000, 37000 and, after the reset, 35000 again.
  const std::string ini = launch + "S.INI";
  EXPECT_THAT(Log(), ElementsAre("INIT acc=250 tags=XY inc=35000 zero=0 blk=3072 ini=" + ini,
                                 "INIT acc=250 tags=XY inc=37000 zero=0 blk=3072 ini=" + ini,
                                 "INIT acc=250 tags= inc=35000 zero=0 blk=3072 ini=" + ini));
  EXPECT_EQ(Cell("CELL0100")->IniPath(), ini);
}

TEST_F(ExtensionTest, AMissingLibraryWaitsInTheInboxUntilItAppears) {
  Settings("S", "");
  // One outside the launch directory is never looked for.
  fs::copy_file(SAMPLE_SO, home.str() + "SAMPLE.so");
  // No library is in the launch directory yet, so the load can't finish. The cell must neither
  // dispose of itself nor consume its message during the further passes.
  LinkUpObj* cell = Load("CELL0100", "SAMPLE", "S");
  for (int i = 0; i < 5; ++i) env.ctx.CellDrv.RunNet();
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->Loaded());
  // The unread SETRES is the cell's whole waiting state: it stays in the inbox word for word, so a
  // later pass can try again from the start.
  EXPECT_EQ(cell->Inbox(), "CMD=SETRES DATA=SAMPLE EXTRA=S");
  EXPECT_THAT(Copies(), IsEmpty());
  Install("Sample.SO");  // any letter case
  // One pass after the file appears is enough, and the message is consumed only then. The single
  // INIT line shows that the earlier attempts never reached the library.
  env.ctx.CellDrv.RunNet();
  EXPECT_TRUE(cell->Loaded());
  EXPECT_TRUE(cell->Inbox().empty());
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("INIT acc=250")));
}

TEST_F(ExtensionTest, OnlyPlainNamesAreAccepted) {
  for (std::string_view good : {"SAMPLE", "a_b-9", "x"}) {
    EXPECT_TRUE(IsExtensionName(good)) << good;
  }
  // The length limit is 64 characters: 64 pass, 65 do not.
  EXPECT_TRUE(IsExtensionName(std::string(64, 'a')));
  EXPECT_FALSE(IsExtensionName(std::string(65, 'a')));
  Install("SAMPLE.so");
  Settings("S", "");
  int n = 0;
  for (const char* bad :
       {"C:X", "/x", "\\x", "..\\x", "a/../b", "NEWFILES/EVIL", "a b", "", "..", "SAMPLE.so"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsExtensionName(bad));
    // A blank would end the EXTRA token, so the cell would receive just "a", which is a plain
    // name. This entry is tested through IsExtensionName alone.
    if (std::string_view(bad).find(' ') != std::string_view::npos) continue;  // one token
    // Each case gets its own handle, from CELL0210 onwards, so a disposed cell of an earlier case
    // can't affect a later one.
    const std::string h = "CELL02" + std::to_string(10 + n++);
    env.ctx.CellDrv.AddCell(std::make_unique<LinkUpObj>(env.ctx.CellDrv, h, "@MASTER", svc));
    env.ctx.CellDrv.AddMsg(h, "CMD=SETRES DATA=SAMPLE EXTRA=" + std::string(bad));
    env.ctx.CellDrv.RunNet();
    env.ctx.CellDrv.RunNet();
    EXPECT_EQ(Cell(h), nullptr) << "the cell disposed of itself";
    // Must come before NoteSent(), because Log() is what moves the failure note into `others`.
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_TRUE(NoteSent());
    others.clear();
    EXPECT_THAT(Copies(), IsEmpty());
  }
  // The library's name too, as the client gives it.
  Load("CELL0300", "..", "S");
  env.ctx.CellDrv.RunNet();
  EXPECT_EQ(Cell("CELL0300"), nullptr);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(ExtensionTest, ThePrivateCopyAvoidsEveryTakenNameAndGoesAtTheEnd) {
  Install("SAMPLE.so");
  Settings("S", "");
  home.Write("TEMP/N7/LINK0000.so", "planted by another node");
  // The first cell draws 0 twice, finds LINK0000 taken each time, and settles on 1. The second
  // draws 1, now taken by the first, and settles on 2. The planted file must survive with its
  // content unchanged.
  svc.randoms = {0, 0, 1, 1, 2};
  LinkUpObj* a = Load("CELL0100", "SAMPLE", "S");
  LinkUpObj* b = Load("CELL0101", "SAMPLE", "S");
  ASSERT_TRUE(a->Loaded());
  ASSERT_TRUE(b->Loaded());
  EXPECT_EQ(a->CopyPath(), temp + "N7/LINK0001.so");
  EXPECT_EQ(b->CopyPath(), temp + "N7/LINK0002.so");
  EXPECT_EQ(home.Read("TEMP/N7/LINK0000.so"), "planted by another node");
  // The mask leaves the nine permission bits, which must be exactly read, write and execute for
  // the owner and nothing for group or others.
  EXPECT_EQ(fs::status(a->CopyPath()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Ending one cell removes its own copy only; the other cell's copy and the planted file remain.
  env.ctx.CellDrv.DisposeCell("CELL0100");
  EXPECT_THAT(Copies(), ElementsAre("LINK0000.so", "LINK0002.so"));
  // Every name taken: the load fails after its tries, and leaves nothing.
  svc.randoms.assign(LinkUpObj::kCopyTries, 2);
  // Every scripted draw is now 2, and LINK0002.so still belongs to the second cell, so all the
  // tries hit a taken name.
  Load("CELL0102", "SAMPLE", "S");
  env.ctx.CellDrv.RunNet();
  EXPECT_EQ(Cell("CELL0102"), nullptr);
  env.ctx.CellDrv.NetRefresh();
  EXPECT_THAT(Copies(), ElementsAre("LINK0000.so"));
  // What a dead node left is removed when it starts again.
  home.Write("TEMP/N7/LINK00AB.so", "x");
  home.Write("TEMP/N7/KEEP.so", "x");
  // The two removed are LINK0000.so and LINK00AB.so. KEEP.so does not have the form of a copy's
  // name and stays.
  EXPECT_EQ(RemoveStaleExtensionCopies(NodeTempDirOf(temp, 7)), 2);
  EXPECT_THAT(Copies(), ElementsAre("KEEP.so"));
}

TEST_F(ExtensionTest, ALibraryThatCannotStartCallsNothingAndLeavesNoCopy) {
  // MARKER names a file that the sample creates when it closes. Its absence at the end shows that
  // no close ran for a library whose start was refused.
  Settings("S", "MARKER " + home.str() + "closed\n");
  Install("NOCLOSE.so", SAMPLE_NOCLOSE_SO);
  Install("X.so", X_SO);
  int n = 0;
  for (const char* name : {"NOCLOSE", "X"}) {
    SCOPED_TRACE(name);
    const std::string h = "CELL010" + std::to_string(n++);
    Load(h, name, "S");
    env.ctx.CellDrv.RunNet();
    EXPECT_EQ(Cell(h), nullptr);
    EXPECT_THAT(Log(), IsEmpty()) << "DLL_INIT was not called";
    EXPECT_TRUE(NoteSent());
    others.clear();
    EXPECT_THAT(Copies(), IsEmpty());
  }
  EXPECT_TRUE(env.console.Has("has no DLL_CLOSE"));
  EXPECT_FALSE(fs::exists(home.str() + "closed"));
  // Without TEMPDIR nothing can be copied.
  svc.dirs.erase("TEMPDIR");
  Install("SAMPLE.so");
  Load("CELL0110", "SAMPLE", "S");
  env.ctx.CellDrv.RunNet();
  EXPECT_EQ(Cell("CELL0110"), nullptr);
  EXPECT_TRUE(env.console.Has("no TEMPDIR"));
}

TEST_F(ExtensionTest, RunIsCalledOnEveryPassAndDoneClosesTheLibrary) {
  Install("SAMPLE.so");
  Settings("S", "ROUTE SAMPLE1\nMARKER " + home.str() + "closed\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  env.ctx.CellDrv.AddMsg("SAMPLE1", "CMD=PASSES");
  // The INIT line comes first in the log, so the answer to PASSES is the last entry. It arrives
  // without another RunNet: a message to a route is handled at once and does not add to the count.
  const std::string before = Log().back();
  for (int i = 0; i < 7; ++i) env.ctx.CellDrv.RunNet();
  env.ctx.CellDrv.AddMsg("SAMPLE1", "CMD=PASSES");
  // Skips the seven characters of "PASSES ". Only the difference is compared exactly, seven passes
  // giving seven more calls, while the start value need only be at least 1.
  const int first = std::stoi(before.substr(7));
  EXPECT_THAT(Log(), ElementsAre("PASSES " + std::to_string(first + 7)));
  EXPECT_GE(first, 1);
  env.ctx.CellDrv.NetRefresh();
  EXPECT_TRUE(fs::exists(home.str() + "closed"));
  EXPECT_THAT(Copies(), IsEmpty());
}

TEST_F(ExtensionTest, RoutesReachTheProcedureUntilClosedOrTheCellEnds) {
  Install("SAMPLE.so");
  Settings("S",
           "ROUTE SAMPLE1\nROUTE *\nROUTE @HOST\nROUTE @master\nROUTE CELL0100\n"
           "ROUTE pkt00ff\nROUTE SAMPLE2\nCLOSEROUTE SAMPLE2\n");
  // Refused routes do not fail the load. The lower-case "@master" and "pkt00ff" show that reserved
  // names are recognised in any letter case, and the cell's own handle is refused as well.
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  Log();
  for (const char* r : {"*", "@HOST", "@master", "CELL0100", "pkt00ff"}) {
    EXPECT_TRUE(env.console.Has(std::string("the route \"") + r + "\" is refused")) << r;
  }
  EXPECT_EQ(env.ctx.CellDrv.GetPipe("SAMPLE2"), nullptr);
  // One COUNT comes from inside the node and the next from the client over the link. The answers 1
  // and 2 show that both reach the same procedure; a text the sample does not know is echoed with
  // its route.
  env.ctx.CellDrv.AddMsg("SAMPLE1", "CMD=COUNT");
  env.link.InjectCommand("SAMPLE1", "CMD=COUNT");
  env.link.Deliver();
  env.ctx.CellDrv.AddMsg("SAMPLE1", "CMD=HELLO");
  EXPECT_THAT(Log(), ElementsAre("RUNS 1", "RUNS 2", "ECHO SAMPLE1 CMD=HELLO"));
  // After the cell's end the route is gone with it: the message waits in the queue for a cell.
  env.ctx.CellDrv.DisposeCell("CELL0100");
  EXPECT_EQ(env.ctx.CellDrv.GetPipe("SAMPLE1"), nullptr);
  env.ctx.CellDrv.AddMsg("SAMPLE1", "CMD=COUNT");
  env.ctx.CellDrv.RunNet();
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(ExtensionTest, AFullRouteTableIgnoresTheRequest) {
  Install("SAMPLE.so");
  std::string ini;
  // Asks for R0 to R16, one more than the table's 16 places. R15 takes the last place, R16 is
  // dropped, and the load still succeeds.
  for (int i = 0; i < 17; ++i) ini += "ROUTE R" + std::to_string(i) + "\n";
  Settings("S", ini);
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  EXPECT_NE(env.ctx.CellDrv.GetPipe("R15"), nullptr);
  EXPECT_EQ(env.ctx.CellDrv.GetPipe("R16"), nullptr);
}

TEST_F(ExtensionTest, TwoCopiesOfOneLibraryKeepTheirOwnStatics) {
  Install("SAMPLE.so");
  Settings("A", "ROUTE ONE\n");
  Settings("B", "ROUTE TWO\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "A")->Loaded());
  ASSERT_TRUE(Load("CELL0101", "SAMPLE", "B")->Loaded());
  Log();
  // Each library copy counts its own calls, giving 1, 2, 1, 3. With shared statics the same four
  // messages would give 1, 2, 3, 4.
  for (const char* r : {"ONE", "ONE", "TWO", "ONE"}) env.ctx.CellDrv.AddMsg(r, "CMD=COUNT");
  EXPECT_THAT(Log(), ElementsAre("RUNS 1", "RUNS 2", "RUNS 1", "RUNS 3"));
}

TEST_F(ExtensionTest, ResourcesGoOutAsKindTwoAndComeInWithinTheCallersCapacity) {
  Install("SAMPLE.so");
  // At 12000 bytes both files exceed the 10000 that a single fetch reports as its size, so the
  // total and the size can be told apart.
  env.ctx.ram.RamOpenFile("BIG.RES", 12000, 1, 12000)->RF_Write(std::string(12000, 'b'));
  env.ctx.ram.RamOpenFile("TWO.RES", 12000, 1, 12000)->RF_Write(std::string(12000, 'c'));
  Settings("S",
           "RES MYRAM,PKTEXT,hello there\nGETRES BIG.RES\nGETRES TWO.RES,300\n"
           "GETRES NONE.RES\nSTACKPTR\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  EXPECT_EQ(env.ctx.ram.GetFileHandle("BIG.RES"), nullptr) << "taken";
  EXPECT_EQ(env.ctx.ram.GetFileHandle("TWO.RES"), nullptr);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "GETRES total=12000 size=10000 got=10000");
  // The caller's room of 300 limits what is copied, not what is reported. The file is still taken
  // whole, so the remaining bytes can't be fetched by a second call.
  EXPECT_EQ(log[2], "GETRES total=12000 size=10000 got=300");
  EXPECT_EQ(log[3], "GETRES total=0 size=0 got=0");
  EXPECT_EQ(log[4], "STACKPTR 5") << "INIT, the resource and three GETRES lines wait";
  // Log() has already drained the link and skipped this packet because it is no command, so it is
  // looked up in the history.
  const auto& h = env.link.History();
  EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const test::SentPacket& p) {
    return p.kind == P_ResPkt && p.dest == "PKTEXT" && p.bytes == "hello there";
  }));
}

TEST_F(ExtensionTest, GetHostResourceProbesWithoutTakingAndRespectsTheSize) {
  Install("SAMPLE.so");
  Settings("S", "");
  LinkUpObj* cell = Load("CELL0100", "SAMPLE", "S");
  ASSERT_TRUE(cell->Loaded());
  env.ctx.ram.RamOpenFile("R.RES", 12000, 1, 12000)->RF_Write(std::string(12000, 'r'));
  // The 7 is a marker: for an unknown name the result is 0 and the size must be left untouched.
  uint16_t size = 7;
  EXPECT_EQ(cell->GetHostResource("NONE", nullptr, &size), 0);
  EXPECT_EQ(size, 7);
  // With a null buffer the call only probes: it returns the full 12000, sets the size to the
  // capped 10000, and leaves the file in place.
  EXPECT_EQ(cell->GetHostResource("R.RES", nullptr, &size), 12000);
  EXPECT_EQ(size, 10000);
  EXPECT_NE(env.ctx.ram.GetFileHandle("R.RES"), nullptr);
  std::string buf(200, '\0');
  // On the way in the size is the room in the buffer. Only 100 bytes may be written, and the zeros
  // in the second half of the 200-byte buffer would reveal an overrun.
  size = 100;
  EXPECT_EQ(cell->GetHostResource("R.RES", buf.data(), &size), 12000);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(buf, std::string(100, 'r') + std::string(100, '\0'));
  EXPECT_EQ(env.ctx.ram.GetFileHandle("R.RES"), nullptr);
  // A buffer without a size says nothing of its room: nothing is copied or taken.
  env.ctx.ram.RamOpenFile("S.RES", 10, 1, 10)->RF_Write("0123456789");
  EXPECT_EQ(cell->GetHostResource("S.RES", buf.data(), nullptr), 10);
  // Still the 'r' of the earlier copy; a copy of S.RES would have put '0' here.
  EXPECT_EQ(buf[0], 'r');
  EXPECT_NE(env.ctx.ram.GetFileHandle("S.RES"), nullptr);
}

TEST_F(ExtensionTest, OrdersQueueTheProductAndStartOneOrderCell) {
  Install("SAMPLE.so");
  Settings("S", "ORDER Widget,12.50\nORDER mug, 3\nCMD MyWin,CMD=Show Me\nCMD @HOST,1\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  env.ctx.CellDrv.RunNet();
  // The third product comes from the CMD line to @HOST, which is queued as a product named HOST
  // instead of being sent. Names are stored in capitals, each with quantity 1.
  ASSERT_EQ(svc.products.size(), 3u);
  EXPECT_EQ(svc.products[0].name, "WIDGET");
  EXPECT_EQ(svc.products[0].quantity, 1);
  EXPECT_DOUBLE_EQ(svc.products[0].price, 12.5);
  EXPECT_EQ(svc.products[1].name, "MUG");
  EXPECT_DOUBLE_EQ(svc.products[1].price, 3);
  EXPECT_EQ(svc.products[2].name, "HOST");
  const std::string h = svc.order_man;
  ASSERT_FALSE(h.empty());
  // There is one "N" line for three products, so later orders reuse the cell whose handle is kept
  // in `order_man`.
  EXPECT_THAT(made, ElementsAre("N ORDER_MAN, " + h + ", 0", "ORDER_MAN " + h + " CMD=PROCLIST",
                                "ORDER_MAN " + h + " CMD=PROCLIST"));
  // Called for its side effect of filling `others`. Only the MyWin command went out on the link.
  Log();
  EXPECT_THAT(others, ElementsAre("MyWin CMD=Show Me"));
  // A full queue refuses the product with a console line.
  svc.product_room = 3;
  Settings("T", "ORDER Cap,1\n");
  ASSERT_TRUE(Load("CELL0101", "SAMPLE", "T")->Loaded());
  EXPECT_TRUE(env.console.Has("Purchase queue full: CAP refused"));
  EXPECT_EQ(svc.products.size(), 3u);
}

TEST_F(ExtensionTest, AnOrderFromTheCloseIsRefused) {
  Install("SAMPLE.so");
  Settings("S", "CLOSEORDER Widget,1\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  // Ending the call closes the library, and the close is when the sample places this order.
  // Nothing may reach the queue by then.
  env.ctx.CellDrv.NetRefresh();
  EXPECT_THAT(svc.products, IsEmpty());
  EXPECT_TRUE(env.console.Has("refused, the call is ending"));
}

TEST_F(ExtensionTest, PreviewsStartTheViewerOrTheReaderAndRefuseWhatWouldBreakTheirTokens) {
  Install("SAMPLE.so");
  const std::string small = home.Write("PICS/small.jpg", std::string(5000, 'j'));
  // One byte over the limit of 128000.
  const std::string big = home.Write("PICS/big.JPG", std::string(128001, 'j'));
  const std::string text = home.Write("PICS/News.TXT", "news");
  Settings("S", "PREVIEW " + small + ",A picture\nPREVIEW " + text + ",The news\nPREVIEW " + big +
                    ",Too big\nPREVIEW " + home.str() + "a b.txt,T\nPREVIEW " + text + ",x)y\n");
  ASSERT_TRUE(Load("CELL0100", "SAMPLE", "S")->Loaded());
  env.ctx.CellDrv.RunNet();
  // Two of the five previews start a cell, and each leaves a creation line and a message. The
  // other three are refused for size, for a blank in the path, and for a ")" in the title.
  ASSERT_EQ(made.size(), 4u);
  ASSERT_TRUE(made[0].starts_with("N SEND_PREVIEW, ")) << made[0];
  const std::string pkt = ExtractToken(made[1], "DATA=", 0);
  EXPECT_THAT(made[1], HasSubstr("CMD=SETRES DATA=" + pkt + " TITLE=(A picture)"));
  // The picture is handed over as a RAM file holding its 5000 bytes, while the text reader below
  // gets the path on disk itself.
  ASSERT_NE(env.ctx.ram.GetFileHandle(pkt), nullptr);
  EXPECT_EQ(env.ctx.ram.GetFileHandle(pkt)->ActiveSize(), 5000);
  EXPECT_TRUE(made[2].starts_with("N BULL_READ, ")) << made[2];
  EXPECT_THAT(made[3], HasSubstr("CMD=SETRES DATA=" + text + " TITLE=(The news)"));
  EXPECT_TRUE(env.console.Has("128001 bytes is more than 128000"));
  EXPECT_EQ(env.console.Count("refused (a blank in the path or a \")\" in the title)"), 2u);
}

TEST_F(ExtensionTest, ExtDllBeforeLogonLoadsNothing) {
  Install("SAMPLE.so");
  Settings("S", "");
  // Commands to @HOST need a master cell, which the other tests do without.
  env.ctx.CellDrv.SetMaster(std::make_unique<MasterCell>(env.ctx.CellDrv));
  svc.user_on = false;
  env.link.InjectCommand("@HOST", "CMD=EXT_DLL DATA=SAMPLE EXTRA=S");
  // Several passes, because the command must go through the master and a new cell before a library
  // could load.
  for (int i = 0; i < 6; ++i) env.ctx.CellDrv.RunNet();
  EXPECT_EQ(env.ctx.CellDrv.CellsActive(), 0);
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_THAT(Copies(), IsEmpty());
  svc.user_on = true;
  env.link.InjectCommand("@HOST", "CMD=EXT_DLL DATA=SAMPLE EXTRA=S");
  for (int i = 0; i < 6; ++i) env.ctx.CellDrv.RunNet();
  // Exactly one INIT line: the command sent before logon was dropped, not kept until the user was
  // on.
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("INIT acc=250")));
  env.ctx.CellDrv.NetRefresh();
  env.ctx.CellDrv.SetMaster(nullptr);
}

TEST(ExtensionDirs, TheLaunchDirectoryMayNotBeTheUploadDirectory) {
  test::TempDir home;
  fs::create_directories(home.path() / "up");
  fs::create_directories(home.path() / "launch");
  fs::create_directory_symlink(home.path() / "up", home.path() / "alias");
  // The comparison is by the directory reached and not by the text: a trailing slash, a symbolic
  // link and ".." make no difference. A path that does not exist equals nothing, not even itself.
  EXPECT_TRUE(SameDirectory(home.str() + "up/", home.str() + "up"));
  EXPECT_TRUE(SameDirectory(home.str() + "alias/", home.str() + "up/"));
  EXPECT_TRUE(SameDirectory(home.str() + "launch/../up", home.str() + "up/"));
  EXPECT_FALSE(SameDirectory(home.str() + "launch/", home.str() + "up/"));
  EXPECT_FALSE(SameDirectory(home.str() + "missing/", home.str() + "missing/"));
}

}  // namespace
}  // namespace tess
