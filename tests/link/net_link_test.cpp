// The network transport against a scripted spool peer in a temporary directory.
#include "link/net_link.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/fakes.h"
#include "tests/support/spool_peer.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

class NetLinkTest : public ::testing::Test {
 protected:
  NetLinkTest() {
    root = spool.str() + "blinkspool/";  // "link" in the root's name means nothing
    call = root + "LINK3/";
    link = std::make_unique<P_NetObj>(ctx, true, root);
  }
  void EnterCall() {
    link->EnterCallDir(call);
    peer = std::make_unique<test::SpoolPeer>(call);
  }
  bool Exists(const std::string& p) const { return fs::exists(p); }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir spool;
  CellContext ctx{clock, console};
  std::string root, call;
  std::unique_ptr<P_NetObj> link;
  std::unique_ptr<test::SpoolPeer> peer;
};

TEST_F(NetLinkTest, GoldenClientBlockFile) {
  EnterCall();
  const std::string golden = "001C506922BA01!000F@HOST   CMD=SYSTEM_HALT";
  EXPECT_EQ(test::SpoolPeer::Block(1, test::SpoolPeer::Frame(1, "@HOST", "CMD=SYSTEM_HALT")),
            golden);
  peer->SendRaw(golden);
  link->Run();
  EXPECT_EQ(link->FindCommand("@HOST"), "CMD=SYSTEM_HALT");
  EXPECT_FALSE(Exists(call + "00000000.CLI"));  // deleted after reading
  EXPECT_TRUE(link->PeerBlockSeen());

  // The host's own first file has the same shape.
  link->SendCMD("*", "CMD=TERMINIT DEST=CELL0001");
  link->Run();
  std::string hst = spool.Read("blinkspool/LINK3/00000000.HST");
  EXPECT_EQ(hst.substr(12, 2), "01");
  EXPECT_EQ(hst.substr(14), "!001A*       CMD=TERMINIT DEST=CELL0001");
  auto frames = peer->Receive();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].dest, "*");
}

TEST_F(NetLinkTest, NothingIsReadOrWrittenBeforeTheSwitch) {
  test::SpoolPeer root_peer(root);
  root_peer.SendCommand("@HOST", "CMD=STRAY");
  root_peer.WriteClose();
  link->SendCMD("*", "CMD=EARLY");
  link->Run();
  EXPECT_TRUE(Exists(root + "00000000.CLI"));
  EXPECT_FALSE(Exists(root + "00000000.HST"));
  EXPECT_FALSE(link->TakeCloseRequest());
  EXPECT_EQ(link->StackUsed(), 0);
  link.reset();  // not in a call: no H_CLOSE in the root
  EXPECT_FALSE(Exists(root + "H_CLOSE"));
}

TEST_F(NetLinkTest, ReadingOrderTempFilesAndEmptyFiles) {
  EnterCall();
  peer->SkipNumber();  // the next command lands in 00000001.CLI while 00000000 is missing
  peer->SendCommand("CELL0001", "CMD=SECOND");
  peer->LeaveTemp(test::SpoolPeer::Block(1, test::SpoolPeer::Frame(1, "CELL0001", "CMD=TEMP")));
  link->Run();
  EXPECT_EQ(link->StackUsed(), 0);
  EXPECT_TRUE(Exists(call + "TEMP.CLI"));
  EXPECT_TRUE(Exists(call + "00000001.CLI"));

  // An empty 00000000 still stops the scan, until it is filled.
  test::SpoolPeer filler(call);
  filler.WriteEmptyNext();
  link->Run();
  EXPECT_EQ(link->StackUsed(), 0);
  filler.SendCommand("CELL0001", "CMD=FIRST");
  link->Run();
  EXPECT_EQ(link->FindCommand("CELL0001"), "CMD=FIRST");
  EXPECT_EQ(link->FindCommand("CELL0001"), "CMD=SECOND");
  EXPECT_EQ(link->FindCommand("CELL0001"), "");  // the TEMP file's command never came
}

TEST_F(NetLinkTest, AtMost25FilesPerRunAndLowerCaseNamesAreFound) {
  EnterCall();
  for (int i = 0; i < 30; ++i) peer->SendCommand("@HOST", "CMD=N" + std::to_string(i));
  fs::rename(call + "0000001D.CLI", call + "0000001d.cli");  // a case-insensitive share
  link->Run();
  EXPECT_EQ(link->StackUsed(), 25);
  EXPECT_EQ(link->In_Seq, 25u);
  link->Run();
  EXPECT_EQ(link->StackUsed(), 30);
  EXPECT_TRUE(fs::is_empty(call));
}

// Between heartbeats the call directory wakes the node: a block file from the client makes the
// link's descriptor readable, a run empties it, and the link's own block files wake nobody. A
// run that met the limit of files asks for another pass at once.
TEST_F(NetLinkTest, TheCallDirectoryWakesTheLinkForTheClientsFilesOnly) {
  auto readable = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  };
  EXPECT_EQ(link->Waits().fd, -1);  // no call yet: nothing to watch
  EnterCall();
  const PSyncObj::LineWait idle = link->Waits();
  ASSERT_GE(idle.fd, 0) << "no inotify here";
  EXPECT_EQ(idle.within_ms, -1);
  EXPECT_FALSE(readable(idle.fd));

  peer->SendCommand("@HOST", "CMD=FIRST");
  EXPECT_TRUE(readable(idle.fd));
  link->SendCMD("CELL0001", "CMD=ANSWER");
  link->Run();  // reads the client's block, writes its own
  EXPECT_EQ(link->StackUsed(), 1);
  EXPECT_FALSE(readable(link->Waits().fd));
  EXPECT_EQ(peer->Receive().size(), 1u);

  for (int i = 0; i < 26; ++i) peer->SendCommand("@HOST", "CMD=N" + std::to_string(i));
  link->Run();
  EXPECT_EQ(link->Waits().within_ms, 0);  // 25 taken, one left
  link->Run();
  EXPECT_EQ(link->StackUsed(), 27);
  EXPECT_EQ(link->Waits().within_ms, -1);
}

TEST_F(NetLinkTest, FramesSpanFilesAndFrameSizesFollowTheQueue) {
  EnterCall();
  const std::string frame = test::SpoolPeer::Frame(2, "PKT0001", std::string(15000, 'r'));
  peer->Send(frame.substr(0, 9000));
  peer->Send(frame.substr(9000));
  link->Run();
  EXPECT_EQ(ctx.ram.FSize("PKT0001.RES"), 15000);

  ctx.ram.RamOpenFile("LONE.RES", 128, 1, 100000)->RF_Write(std::string(40000, 'a'));
  link->StackSet(P_ResPkt, "LONE.RES", "PKT0002");
  link->Run();
  std::vector<std::size_t> sizes;
  for (const auto& f : peer->Receive()) sizes.push_back(f.data.size());
  EXPECT_THAT(sizes, ::testing::ElementsAre(16000u, 16000u, 8000u));

  ctx.ram.RamOpenFile("A.RES", 128, 1, 100000)->RF_Write(std::string(25000, 'a'));
  ctx.ram.RamOpenFile("B.RES", 128, 1, 100000)->RF_Write(std::string(100, 'b'));
  link->StackSet(P_ResPkt, "A.RES", "PKT0003");
  link->StackSet(P_ResPkt, "B.RES", "PKT0004");
  link->Run();
  sizes.clear();
  for (const auto& f : peer->Receive()) sizes.push_back(f.data.size());
  EXPECT_THAT(sizes, ::testing::ElementsAre(10000u, 10000u, 5000u, 100u));
  for (std::size_t n : peer->BlockSizes()) EXPECT_LE(n, 16000u);
}

TEST_F(NetLinkTest, CorruptLengthsEndTheCall) {
  const std::string good = test::SpoolPeer::Block(1, test::SpoolPeer::Frame(1, "@HOST", "CMD=X"));
  for (const std::string& bad :
       {"FFFF" + good.substr(4), "0003" + good.substr(4), "3E81" + good.substr(4),
        "00Z1" + good.substr(4), good.substr(0, 13)}) {
    CellContext c{clock, console};
    P_NetObj l(c, true, root);
    l.EnterCallDir(call);
    test::SpoolPeer p(call);
    p.SendRaw(bad);
    p.SendCommand("@HOST", "CMD=AFTER");
    l.Run();
    EXPECT_TRUE(c.call.EndRequested()) << bad;
    EXPECT_EQ(l.StackUsed(), 0) << bad;
    for (const auto& e : fs::directory_iterator(call)) fs::remove(e.path());
  }
}

TEST_F(NetLinkTest, WriteFailuresAreRetried) {
  EnterCall();
  fs::create_directory(call + "TEMP.HST");  // the temporary file cannot be created
  link->SendCMD("*", "CMD=ONE");
  link->SendCMD("*", "CMD=TWO");
  link->Run();
  EXPECT_EQ(link->Out_Seq, 0u);
  EXPECT_TRUE(console.Has("retrying"));
  fs::remove(call + "TEMP.HST");
  link->Run();
  auto frames = peer->Receive();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, "CMD=ONE");
  EXPECT_EQ(frames[1].data, "CMD=TWO");
  EXPECT_EQ(link->Out_Seq, 1u);
}

TEST_F(NetLinkTest, SpoolProtocolNamesAreTheLinksOwn) {
  struct Case {
    std::string_view name;
    bool own;
  };
  const Case cases[] = {
      {"C_CLOSE", true},  {"h_close", true},       {"0000000A.CLI", true},  {"0000001F.HST", true},
      {"TEMP.HST", true}, {"temp.cli", true},      {"NETINIT.3", true},     {"NETREADY.12", true},
      {"CLOSE", false},   {"RESOURCE.TMP", false}, {"0000000A.BMP", false}, {"TEMP.DAT", false},
      {"NETINIT", false}, {"0000000G.HST", false},
  };
  const LinkPort& face = *link;
  for (const Case& c : cases) {
    EXPECT_EQ(P_NetObj::IsSpoolFileName(c.name), c.own) << c.name;
    EXPECT_EQ(face.IsSpoolControlName(c.name), c.own) << c.name;
  }
  EXPECT_TRUE(face.IsSpoolLine());
  EXPECT_EQ(face.CallSpoolDir(), "");  // the root is no call directory
  EnterCall();
  EXPECT_EQ(face.CallSpoolDir(), call);
  EXPECT_EQ(face.FileBlock(), P_NetObj::kSpoolFileBlock);
  EXPECT_FALSE(P_NetObj(ctx).IsSpoolLine());  // the frame layer alone
}

TEST_F(NetLinkTest, CloseFilesLiveInTheCallDirectory) {
  EnterCall();
  EXPECT_FALSE(link->TakeCloseRequest());
  peer->WriteClose();
  EXPECT_TRUE(link->TakeCloseRequest());
  EXPECT_FALSE(Exists(call + "C_CLOSE"));

  // The close is written once; the link asks to be kept 5 s after it, but never sleeps.
  EXPECT_EQ(link->CloseWaitMs(), 0u);
  const uint64_t before = clock.MonotonicMs();
  link->SendClose();
  EXPECT_EQ(spool.Read("blinkspool/LINK3/H_CLOSE"), "CLOSE LINK\r\n");
  EXPECT_EQ(link->CloseWaitMs(), P_NetObj::kCloseWaitMs);
  fs::remove(call + "H_CLOSE");
  link.reset();
  EXPECT_FALSE(Exists(call + "H_CLOSE"));  // not again
  EXPECT_EQ(clock.MonotonicMs(), before);
  EXPECT_FALSE(Exists(root + "H_CLOSE"));

  // A link destroyed in a call without SendClose still leaves the close behind.
  auto other = std::make_unique<P_NetObj>(ctx, true, root);
  other->EnterCallDir(call);
  other.reset();
  EXPECT_EQ(spool.Read("blinkspool/LINK3/H_CLOSE"), "CLOSE LINK\r\n");
}

// -- A spool that every client may write: plants are replaced, never followed.

void Put(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
bool IsLink(const std::string& p) { return fs::is_symlink(fs::symlink_status(p)); }
bool IsPlainFile(const std::string& p) { return fs::is_regular_file(fs::symlink_status(p)); }
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(NetLinkTest, LinksPlantedWhereTheHostWritesAreReplacedNotFollowed) {
  test::TempDir outside;
  const std::string victim = outside.Write("VICTIM", "precious");
  EnterCall();
  for (const char* name : {"TEMP.HST", "H_CLOSE", "00000000.HST"}) {
    fs::create_symlink(victim, call + name);
  }
  link->SendCMD("*", "CMD=TERMINIT DEST=CELL0001");
  link->Run();
  link->SendClose();
  EXPECT_EQ(outside.Read("VICTIM"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(call + "TEMP.HST")));  // the link went
  ASSERT_TRUE(IsPlainFile(call + "H_CLOSE"));
  EXPECT_EQ(spool.Read("blinkspool/LINK3/H_CLOSE"), "CLOSE LINK\r\n");
  ASSERT_TRUE(IsPlainFile(call + "00000000.HST"));
  const auto frames = peer->Receive();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "CMD=TERMINIT DEST=CELL0001");

  // A link as the client's close is no close; it goes, and what it points to stays.
  fs::create_symlink(victim, call + "C_CLOSE");
  EXPECT_FALSE(link->TakeCloseRequest());
  EXPECT_FALSE(fs::exists(fs::symlink_status(call + "C_CLOSE")));
  EXPECT_TRUE(console.Has("C_CLOSE in " + call + " is not a file, not a close: removed"));
  EXPECT_EQ(outside.Read("VICTIM"), "precious");
}

// Block files that are not a regular file of at most a block are never read: the call ends with
// a console line, the name is cleared, and nothing outside the spool changes.
TEST_F(NetLinkTest, BlockFilesAreCheckedByKindAndSizeBeforeAByteIsRead) {
  test::TempDir outside;
  const std::string good = test::SpoolPeer::Block(1, test::SpoolPeer::Frame(1, "@HOST", "CMD=X"));
  const std::string victim = outside.Write("BLOCK", good);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* line;
  };
  const Case cases[] = {
      {"a link to a good block", [&](const std::string& p) { fs::create_symlink(victim, p); },
       "is not a regular file"},
      {"a sparse 2 GB file",
       [](const std::string& p) {
         Put(p, "");
         fs::resize_file(p, uintmax_t{2} << 30);
       },
       "holds 2147483648 bytes, more than a block"},
      {"one byte above a block",
       [](const std::string& p) { Put(p, std::string(P_NetObj::kMaxBlockFile + 1, '0')); },
       "holds 16015 bytes"},
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       "is not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ConsoleCapture lines;
    CellContext cx{clock, lines};
    P_NetObj l(cx, true, root);
    ASSERT_TRUE(l.EnterCallDir(call));
    c.plant(call + "00000000.CLI");
    l.Run();
    EXPECT_EQ(l.BytesRead(), 0u);
    EXPECT_TRUE(cx.call.EndRequested());
    EXPECT_TRUE(lines.Has("block file 00000000.CLI " + std::string(c.line))) << cx.call.Reason();
    EXPECT_FALSE(fs::exists(fs::symlink_status(call + "00000000.CLI")));
    EXPECT_EQ(outside.Read("BLOCK"), good);
    for (const auto& e : fs::directory_iterator(call)) fs::remove_all(e.path());
  }

  // A block of the largest size is read whole.
  EnterCall();
  const std::string largest =
      test::SpoolPeer::Block(1, test::SpoolPeer::Frame(2, "PKT0001", std::string(15987, 'd')));
  ASSERT_EQ(largest.size(), P_NetObj::kMaxBlockFile);
  peer->SendRaw(largest);
  link->Run();
  EXPECT_FALSE(ctx.call.EndRequested());
  EXPECT_EQ(link->BytesRead(), P_NetObj::kMaxBlockFile);
  EXPECT_EQ(ctx.ram.FSize("PKT0001.RES"), 15987);
}

TEST_F(NetLinkTest, TheHostsSpoolFilesArePrivateOrTheNamedGroups) {
  const mode_t mask = ::umask(022);
  EnterCall();
  link->SendCMD("*", "CMD=ONE");
  link->Run();
  link->SendClose();
  EXPECT_EQ(ModeOf(root + "LINK3"), 0700u);
  EXPECT_EQ(ModeOf(call + "00000000.HST"), 0600u);
  EXPECT_EQ(ModeOf(call + "H_CLOSE"), 0600u);

  // A group the node's user is in: 0660 in 2770, owned by the group.
  const gid_t gid = ::getegid();
  const group* g = ::getgrgid(gid);
  ASSERT_NE(g, nullptr);
  std::string why;
  const SpoolAccess shared = SpoolAccess::ForGroup(g->gr_name, &why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(shared.kind, SpoolAccess::Kind::kGroup);
  EXPECT_EQ(SpoolAccess::ForGroup(std::to_string(gid), &why).group, gid);
  {
    CellContext cx{clock, console};
    P_NetObj l(cx, true, root, shared);
    ASSERT_TRUE(l.EnterCallDir(root + "LINK4/"));
    EXPECT_TRUE(l.WriteRootFile("NETREADY.4", "ready\r\n"));
    l.SendCMD("*", "CMD=TWO");
    l.Run();
    for (const std::string& p : {root + "NETREADY.4", root + "LINK4/00000000.HST"}) {
      EXPECT_EQ(ModeOf(p), 0660u) << p;
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, gid);
    }
    EXPECT_EQ(ModeOf(root + "LINK4"), 02770u);
  }
  ::umask(mask);
  // A group that does not exist keeps the spool private, with the reason.
  const SpoolAccess none = SpoolAccess::ForGroup("no-such-group-tl", &why);
  EXPECT_EQ(none.kind, SpoolAccess::Kind::kPrivate);
  EXPECT_EQ(why, "NETGROUP=no-such-group-tl: no such group; the spool stays private to the node");
  EXPECT_EQ(SpoolAccess::ForGroup("", &why).kind, SpoolAccess::Kind::kPrivate);
}

TEST_F(NetLinkTest, TheRootMustBeADirectoryAndIsNeverReplaced) {
  // The operator's link to a directory is fine.
  test::TempDir target;
  const std::string linked = spool.str() + "linked";
  fs::create_symlink(target.path(), linked);
  {
    CellContext cx{clock, console};
    P_NetObj l(cx, true, linked);
    EXPECT_TRUE(l.RootOk());
    ASSERT_TRUE(l.EnterCallDir(linked + "/LINK2/"));
    EXPECT_TRUE(fs::is_directory(target.path() / "LINK2"));
  }
  EXPECT_TRUE(IsLink(linked));

  // A file, or a link to nowhere, is no root: a console line, and it is left as it is.
  const std::string file = spool.Write("rootfile", "the operator's");
  const std::string dangling = spool.str() + "dangling";
  fs::create_symlink(spool.str() + "nowhere", dangling);
  for (const std::string& r : {file, dangling}) {
    SCOPED_TRACE(r);
    test::ConsoleCapture lines;
    CellContext cx{clock, lines};
    P_NetObj l(cx, true, r);
    EXPECT_FALSE(l.RootOk());
    EXPECT_TRUE(lines.Has("The spool root " + r + "/ is not a directory: no call can be answered"));
    EXPECT_FALSE(l.WriteRootFile("NETREADY.2", "x"));
    EXPECT_FALSE(l.PrepareCallDir("LINK2", true));
    EXPECT_FALSE(l.EnterCallDir(r + "/LINK2/"));
  }
  EXPECT_EQ(spool.Read("rootfile"), "the operator's");
  EXPECT_TRUE(IsLink(dangling));
  EXPECT_FALSE(fs::exists(spool.str() + "nowhere"));
}

}  // namespace
}  // namespace tess
