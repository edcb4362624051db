/*
 * Drives the datagram channel between a manager and its nodes, from the bytes of one message up to
 * whole conversations over Unix sockets. Messages are coded into fixed-size datagrams, sent to a
 * peer by numeric id, and taken without blocking by the channel bound to that id. The id gives the
 * socket's file name in a private runtime directory, so the tests steer everything through
 * XDG_RUNTIME_DIR, which must be set before a channel is bound. Reconnecting and the spacing of
 * beats depend on time, which a manual clock supplies where a test needs exact moments.
 */
#include "platform/manager_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "gtest/gtest.h"
#include "tests/support/fakes.h"

namespace tess::platform {
namespace {

// Every test gets its own runtime directory, so parallel runs never meet.
class ManagerChannelTest : public ::testing::Test {
 protected:
  // An unset variable leaves saved_ empty, which TearDown tells apart from one set to an empty
  // string.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", run_.str().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string Dir() const { return run_.str() + "tessaline"; }

  // Waits briefly for a datagram, then takes it.
  static std::optional<ManagerMessage> Next(ManagerChannel& ch) {
    // The poll result is not needed: after a second without a datagram Receive simply returns
    // nothing, so a missing message fails the test instead of hanging it.
    pollfd p{ch.Fd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    return ch.Receive();
  }

  test::TempDir run_;
  std::optional<std::string> saved_;
};

// Builds a datagram by hand, independent of the encoder, so the decoder is checked against the
// layout itself: code, node and code again, each low byte first, then the text padded with zeros
// to the full size. The text must leave room for at least one zero, because resize would otherwise
// cut it and leave no terminator.
std::string Block(uint16_t code, uint16_t node, std::string_view text) {
  std::string b;
  b += static_cast<char>(code & 0xFF);
  b += static_cast<char>(code >> 8);
  b += static_cast<char>(node & 0xFF);
  b += static_cast<char>(node >> 8);
  b += static_cast<char>(code & 0xFF);
  b += static_cast<char>(code >> 8);
  b += text;
  b.resize(kManagerDatagramSize, '\0');
  return b;
}

TEST(ManagerMessageCoding, GoldenBytes) {
  const std::string bytes = EncodeManagerMessage({3, 0x0102, "Loading"});
  ASSERT_EQ(bytes.size(), 262u);
  // The length is given because the literal holds zeros: 6 header bytes, 7 letters and the
  // terminator make 14.
  const std::string head("\x03\x00\x02\x01\x03\x00Loading\0", 14);
  EXPECT_EQ(bytes.substr(0, 14), head);
  // From the terminator at index 13 to the end there are only zeros, so no stray memory goes out
  // with a message.
  EXPECT_EQ(bytes.find_first_not_of('\0', 13), std::string::npos);

  const std::string beat = EncodeManagerMessage({11, 0xBEEF, "Beat"});
  EXPECT_EQ(beat.substr(0, 6), std::string("\x0B\x00\xEF\xBE\x0B\x00", 6));
}

TEST(ManagerMessageCoding, TextIsCutTo255AndKeepsEightBitBytes) {
  std::string text(300, 'x');
  text[0] = '\xE9';
  // Index 254 is the last character that survives the cut. Giving it and the first one the high
  // bit shows that both ends pass through unchanged.
  text[254] = '\xFF';
  const std::string bytes = EncodeManagerMessage({2, 1, text});
  ASSERT_EQ(bytes.size(), 262u);
  // 6 header bytes and 255 characters fill indexes 0 to 260, which leaves 261 for the zero.
  EXPECT_EQ(bytes[261], '\0');  // the terminator always fits
  const auto m = DecodeManagerMessage(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, text.substr(0, 255));
  EXPECT_EQ(m->code, 2);
  EXPECT_EQ(m->node, 1);
}

TEST(ManagerMessageCoding, MalformedDatagramsDecodeToNothing) {
  const std::string good = Block(10, 7, "1A2B");
  ASSERT_TRUE(DecodeManagerMessage(good));
  std::string no_terminator = good;
  // Only the text area is overwritten; the header stays valid, so the absent zero is the sole
  // reason to refuse.
  std::fill(no_terminator.begin() + 6, no_terminator.end(), 'A');
  std::string other_comid = good;
  // Byte 4 is the low byte of the repeated code: the first copy still says 10 while this one says
  // 11.
  other_comid[4] = 11;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one short", good.substr(0, 261)},
      {"one long", good + '\0'},
      {"block only", good.substr(4)},
      {"ComID differs from code", other_comid},
      {"text without terminator", no_terminator},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeManagerMessage(c.bytes)) << c.what;

  // Whatever follows the terminator is not part of the text.
  std::string garbage_after = good;
  // "1A2B" takes bytes 6 to 9 and its terminator byte 10, so byte 20 lies well behind the end of
  // the text.
  garbage_after[20] = 'Z';
  const auto m = DecodeManagerMessage(garbage_after);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "1A2B");
}

TEST_F(ManagerChannelTest, SocketPathIsNamedByHexValueInPrivateDir) {
  EXPECT_EQ(ManagerSocketPath(0x1A2B), Dir() + "/1A2B");
  EXPECT_EQ(ManagerSocketPath(0x2B), Dir() + "/002B");
  // Four digits are a minimum width, not a limit: 0x2B is padded to 002B, while a fifth digit is
  // kept rather than cut off.
  EXPECT_EQ(ManagerSocketPath(0x12345), Dir() + "/12345");
  struct stat st {};
  // The call to ManagerSocketPath has already created the directory. lstat does not follow links,
  // so a symbolic link would not count as a directory here.
  ASSERT_EQ(::lstat(Dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ManagerChannelTest, TwoChannelsExchangeMessagesInOrder) {
  auto manager = ManagerChannel::Bind(0x1A2B);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->Path(), ManagerSocketPath(0x1A2B));
  uint32_t node_id = 0;
  // BindFree picks the id itself and reports it through the pointer; the manager needs that number
  // to answer the node.
  auto node = ManagerChannel::BindFree(&node_id);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Id(), node_id);
  EXPECT_GE(node_id, 1u);
  EXPECT_LE(node_id, 0xFFFFu);

  // In bursts that fit the receiving queue, as a node's reports come.
  int received = 0;
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = 0; i < 5; ++i) {
      const int n = burst * 5 + i;
      ASSERT_TRUE(node->SendTo(0x1A2B, {11, 3, "Beat " + std::to_string(n)})) << n;
    }
    // Ends at every fifth message, so the next burst starts with an empty queue. If a message is
    // lost, Next times out and ends the loop instead, and the total of 50 below shows it.
    while (auto m = Next(*manager)) {
      EXPECT_EQ(m->text, "Beat " + std::to_string(received));
      EXPECT_EQ(m->node, 3);
      if (++received % 5 == 0) break;
    }
  }
  EXPECT_EQ(received, 50);
  EXPECT_FALSE(manager->Receive());  // nothing left, and no blocking

  // Code 0 with an empty text is still a whole message, and must not be mistaken for "nothing
  // received".
  ASSERT_TRUE(manager->SendTo(node_id, {0, 3, ""}));
  const auto stop = Next(*node);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->code, 0);
  EXPECT_EQ(stop->node, 3);
}

TEST_F(ManagerChannelTest, SendingToNobodyOrAFullQueueIsDroppedWithoutBlocking) {
  auto a = ManagerChannel::Bind(0x10);
  ASSERT_TRUE(a);
  ManualClock clock;
  a->SetClock(&clock);
  // This failed send also counts as a look for the peer, so the clock has to move on before 0x11
  // is tried again.
  EXPECT_FALSE(a->SendTo(0x11, {2, 1, "nobody there"}));

  auto deaf = ManagerChannel::Bind(0x11);
  ASSERT_TRUE(deaf);
  clock.AdvanceMs(ManagerChannel::kReconnectMs);  // when it looks for the peer again
  const auto start = std::chrono::steady_clock::now();
  // Nothing reads from the peer, so its queue fills and a send must return false. The cap only
  // keeps the loop finite if that never happens.
  int sent = 0;
  while (sent < 100000 && a->SendTo(0x11, {11, 1, "Beat"})) ++sent;
  EXPECT_LT(sent, 100000) << "a peer that never reads must fill up";
  EXPECT_GT(sent, 0);
  // Uses real time, since the manual clock stands still and would not show a send that blocked.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // What was queued is still intact.
  EXPECT_TRUE(deaf->Receive());
}

// The sending socket stays connected while its manager lives; when the manager restarts (a new
// socket under the same name) reports go to the new one: at once when the last look for it was
// a while ago, else after kReconnectMs, and nothing waits for nobody in between. The node's own
// socket takes the new manager's stop throughout.
TEST_F(ManagerChannelTest, ReportsFindAManagerThatRestarted) {
  ManualClock clock;
  // The test moves time by hand from here, so the limits of kReconnectMs can be hit to the
  // millisecond.
  clock.SetMs(50000);
  uint32_t node_id = 0;
  auto node = ManagerChannel::BindFree(&node_id);
  ASSERT_TRUE(node);
  node->SetClock(&clock);
  auto manager = ManagerChannel::Bind(0x1A2B);
  ASSERT_TRUE(manager);
  for (int i = 0; i < 3; ++i) node->SendInOrder(0x1A2B, {2, 3, "before " + std::to_string(i)});
  for (int i = 0; i < 3; ++i) {
    const auto m = Next(*manager);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "before " + std::to_string(i));
  }

  // Restarted long after the connect: the first report finds the new manager.
  clock.AdvanceMs(ManagerChannel::kReconnectMs);
  // The old channel must be gone before the new one is bound, since an id can't be bound twice.
  manager.reset();
  manager = ManagerChannel::Bind(0x1A2B);
  ASSERT_TRUE(manager);
  EXPECT_TRUE(node->SendTo(0x1A2B, {2, 3, "after the restart"}));
  auto m = Next(*manager);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "after the restart");
  // The manager reaches the node by its own id, a separate path from the node's reports, so it has
  // to work right after a restart too.
  ASSERT_TRUE(manager->SendTo(node_id, {0, 3, ""}));
  ASSERT_TRUE(Next(*node));

  // Gone again right after that connect: dropped, and the new one is looked for only a
  // second after the last look.
  manager.reset();
  node->SendInOrder(0x1A2B, {2, 3, "to nobody"});
  // A report to a missing peer is dropped, not kept. Otherwise the next manager would receive news
  // meant for the one before it.
  EXPECT_EQ(node->Pending(), 0u);
  manager = ManagerChannel::Bind(0x1A2B);
  ASSERT_TRUE(manager);
  // The last look was made by "after the restart", and the clock has not moved since. One
  // millisecond short of the interval the send still fails, although a manager is already bound
  // again; the next millisecond lets it through.
  clock.AdvanceMs(ManagerChannel::kReconnectMs - 1);
  EXPECT_FALSE(node->SendTo(0x1A2B, {2, 3, "too soon"}));
  clock.AdvanceMs(1);
  EXPECT_TRUE(node->SendTo(0x1A2B, {2, 3, "back"}));
  m = Next(*manager);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "back");
  // "too soon" was refused for good and does not turn up late behind "back".
  EXPECT_FALSE(manager->Receive());
  ASSERT_TRUE(manager->SendTo(node_id, {0, 3, ""}));
  ASSERT_TRUE(Next(*node));
}

// A manager stops many nodes from one channel: each send goes to its own peer.
TEST_F(ManagerChannelTest, SendsToChangingPeersReachEach) {
  auto manager = ManagerChannel::Bind(0x50);
  auto one = ManagerChannel::Bind(0x51);
  auto two = ManagerChannel::Bind(0x52);
  ASSERT_TRUE(manager && one && two);
  // The peer changes with every send, and all six go out before anything is read. A channel that
  // kept its earlier connection would deliver a message to the wrong peer.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(manager->SendTo(0x51, {0, 1, "one " + std::to_string(round)}));
    ASSERT_TRUE(manager->SendTo(0x52, {0, 2, "two " + std::to_string(round)}));
  }
  for (int round = 0; round < 3; ++round) {
    auto a = Next(*one);
    auto b = Next(*two);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text, "one " + std::to_string(round));
    EXPECT_EQ(b->text, "two " + std::to_string(round));
  }
}

TEST_F(ManagerChannelTest, IdIsTakenWhileBoundAndFreedByTheDestructor) {
  auto first = ManagerChannel::Bind(0x42);
  ASSERT_TRUE(first);
  // Refused while first lives, even within the same process.
  EXPECT_FALSE(ManagerChannel::Bind(0x42));
  const std::string path = first->Path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  // The lock file has to go along with the socket, or each closed channel would leave one behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  EXPECT_TRUE(ManagerChannel::Bind(0x42));
}

TEST_F(ManagerChannelTest, StaleSocketOfADeadProcessIsReclaimed) {
  // A socket bound and closed without unlinking, as a killed process leaves it.
  const std::string path = ManagerSocketPath(0x77);
  // A raw socket is used because the channel's destructor would remove the file, and the file left
  // behind is what this test needs.
  const int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and the copy stops one byte short, so the path always ends in a
  // zero.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(raw);

  auto sender = ManagerChannel::Bind(0x78);
  ASSERT_TRUE(sender);
  ManualClock clock;
  sender->SetClock(&clock);
  // The file exists but no socket is behind it, so the send fails just as it does for an id never
  // used.
  EXPECT_FALSE(sender->SendTo(0x77, {2, 1, "to the dead"}));
  // A plain bind on an existing path fails with EADDRINUSE, so Bind has to clear away the dead
  // file first.
  auto reborn = ManagerChannel::Bind(0x77);
  ASSERT_TRUE(reborn);
  clock.AdvanceMs(ManagerChannel::kReconnectMs);
  EXPECT_TRUE(sender->SendTo(0x77, {2, 1, "hello"}));
  const auto m = Next(*reborn);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "hello");
}

TEST_F(ManagerChannelTest, PairsNoProcessHoldsAreRemovedWhenAChannelStarts) {
  // Killed processes leave a socket and its lock file each; a live channel keeps its own.
  auto live = ManagerChannel::Bind(0x60);
  // Bound before the leftovers are made, so that its own start can't be what removes them.
  ASSERT_TRUE(live);
  for (uint32_t id : {0x61u, 0x62u, 0x63u}) {
    const std::string path = ManagerSocketPath(id);
    const int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(raw);
    // The file is created without taking a lock on it, which is how it looks once its owner has
    // died.
    const int lock = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lock, 0);
    ::close(lock);  // nobody holds it any more
  }
  uint32_t id = 0;
  // Starting any channel sweeps the directory; the ids it removes need not be the one it binds.
  auto fresh = ManagerChannel::BindFree(&id);
  ASSERT_TRUE(fresh);
  for (uint32_t gone : {0x61u, 0x62u, 0x63u}) {
    EXPECT_FALSE(std::filesystem::exists(ManagerSocketPath(gone)));
    EXPECT_FALSE(std::filesystem::exists(ManagerSocketPath(gone) + ".lock"));
  }
  EXPECT_TRUE(std::filesystem::exists(live->Path()));
  EXPECT_TRUE(std::filesystem::exists(live->Path() + ".lock"));
  // The live files are not only present: the socket behind them still accepts a message.
  EXPECT_TRUE(fresh->SendTo(0x60, {2, 1, "still here"}));
  // A count of zero means that the sweep above left nothing over and that the two live channels
  // are not taken for stale ones.
  EXPECT_EQ(ReclaimStaleChannels(), 0u);
}

TEST_F(ManagerChannelTest, BindFreeSkipsTakenIds) {
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  // Both channels stay alive to the end, so the second search has to pass over the id the first
  // one holds.
  auto one = ManagerChannel::BindFree(&id1);
  auto two = ManagerChannel::BindFree(&id2);
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_NE(id1, id2);
}

TEST_F(ManagerChannelTest, MalformedDatagramsAreSkippedByReceive) {
  auto ch = ManagerChannel::Bind(0x99);
  ASSERT_TRUE(ch);
  const int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, ch->Path().c_str(), sizeof a.sun_path - 1);
  const auto send = [&](const std::string& b) {
    ::sendto(raw, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  // The two bad datagrams are queued ahead of the good one, so a single Receive must discard both,
  // the short and the overlong, and go on to the third. Returning nothing at the first bad one
  // would hide valid messages behind it.
  send("short");
  send(std::string(600, 'x'));
  send(Block(3, 2, "Waiting For Connection"));
  ::close(raw);
  const auto m = Next(*ch);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code, 3);
  EXPECT_EQ(m->text, "Waiting For Connection");
  EXPECT_FALSE(ch->Receive());
}

TEST_F(ManagerChannelTest, RefusesADirectoryOthersCanReach) {
  // The first call creates the directory, which gives chmod below something to change.
  ASSERT_FALSE(ManagerRuntimeDir().empty());
  // Each mode opens the directory to others in a different way; 0701 grants nothing but passage,
  // and even that is enough to refuse. The directory is not repaired: path, Bind and BindFree all
  // fail until the mode is 0700 again.
  for (const auto mode : {0777, 0733, 0750, 0701}) {
    ASSERT_EQ(::chmod(Dir().c_str(), static_cast<mode_t>(mode)), 0);
    EXPECT_EQ(ManagerRuntimeDir(), "") << std::oct << mode;
    EXPECT_EQ(ManagerSocketPath(0x1A2B), "") << std::oct << mode;
    EXPECT_FALSE(ManagerChannel::Bind(0x1A2B)) << std::oct << mode;
    uint32_t id = 0;
    EXPECT_FALSE(ManagerChannel::BindFree(&id)) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(Dir().c_str(), 0700), 0);
  EXPECT_TRUE(ManagerChannel::Bind(0x1A2B));
}

TEST_F(ManagerChannelTest, RefusesASymbolicLinkOrAFile) {
  const std::string elsewhere = run_.str() + "elsewhere";
  // The target is itself a private directory of the same user, so the link alone is the reason for
  // the refusal.
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), Dir().c_str()), 0);
  EXPECT_EQ(ManagerRuntimeDir(), "");
  EXPECT_FALSE(ManagerChannel::Bind(1));
  // Frees the name so that a regular file can take its place.
  ASSERT_EQ(::unlink(Dir().c_str()), 0);
  run_.Write("tessaline", "not a directory");
  EXPECT_EQ(ManagerRuntimeDir(), "");
}

TEST_F(ManagerChannelTest, WithoutXdgRuntimeDirUsesAPerUserTmpDir) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string dir = ManagerRuntimeDir();
  // The user id in the name keeps the directories of different users apart in the shared /tmp.
  EXPECT_EQ(dir, "/tmp/tessaline-" + std::to_string(::geteuid()));
}

TEST_F(ManagerChannelTest, AnOverlongPathIsRefused) {
  // A Linux socket address holds 108 bytes of path, and the 120 letters alone exceed that. The
  // directory exists with mode 0700, so only the length can be at fault; a shortened path would
  // name some other socket.
  const std::string deep = run_.str() + std::string(120, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_EQ(ManagerSocketPath(1), "");
  EXPECT_FALSE(ManagerChannel::Bind(1));
}

}  // namespace
}  // namespace tess::platform

namespace tess::platform {
namespace {

TEST(ManagerChannelOrder, ReportsWaitBehindAFullQueueAndKeepTheirOrder) {
  tess::test::TempDir run;
  setenv("XDG_RUNTIME_DIR", run.str().c_str(), 1);
  uint32_t a_id = 0, b_id = 0;
  auto a = ManagerChannel::BindFree(&a_id);
  auto b = ManagerChannel::BindFree(&b_id);
  ASSERT_TRUE(a && b);
  // Nothing is read meanwhile, so whatever does not fit b's queue has to wait inside a.
  for (int i = 0; i < 40; ++i) a->SendInOrder(b_id, {11, 1, "R" + std::to_string(i)});
  std::vector<std::string> got;
  // Reading first makes room, then Flush moves waiting reports into it. The limit of 100 rounds
  // ends the test if no progress is made.
  for (int round = 0; round < 100 && got.size() < 40; ++round) {
    while (auto m = b->Receive()) got.push_back(m->text);
    a->Flush();
  }
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "R" + std::to_string(i));
  // Nobody there: dropped, nothing waits.
  a->SendInOrder(0xFFFE, {2, 1, "lost"});
  EXPECT_EQ(a->Pending(), 0u);
}

// With beats spaced, a burst of Beats gives one a second; every other report goes at once and
// in order, and a Beat taken while reports wait behind a full queue goes after them.
TEST(ManagerChannelOrder, SpacedBeatsGoOnceASecondAndNeverOvertake) {
  tess::test::TempDir run;
  setenv("XDG_RUNTIME_DIR", run.str().c_str(), 1);
  uint32_t a_id = 0, b_id = 0;
  auto a = ManagerChannel::BindFree(&a_id);
  auto b = ManagerChannel::BindFree(&b_id);
  ASSERT_TRUE(a && b);
  ManualClock clock;
  clock.SetMs(7000);
  a->SetClock(&clock);
  a->SpaceBeats(true);
  // Empties b's queue and gives each message as "code text", for example "3 S5", so that kinds and
  // order can be compared together.
  const auto take = [&] {
    std::vector<std::string> got;
    while (auto m = b->Receive()) got.push_back(std::to_string(m->code) + " " + m->text);
    return got;
  };
  const ManagerMessage beat{11, 1, "Beat"};

  // A heartbeat every 165 ms for a little over two seconds, a status now and then.
  std::vector<std::string> want;
  for (int i = 0; i < 15; ++i) {
    a->SendInOrder(b_id, beat);
    if (i % 5 == 0) {
      a->SendInOrder(b_id, {3, 1, "S" + std::to_string(i)});
      want.push_back("3 S" + std::to_string(i));
    }
    EXPECT_EQ(a->Pending(), 0u);
    const std::vector<std::string> got = take();
    std::vector<std::string> beats_then_rest = got;
    // Beats are offered every 165 ms. The sixth after a sent one comes at 990 ms, still within the
    // second, and the seventh at 1155 ms, so rounds 0, 7 and 14 are the ones that deliver.
    if (i == 0 || i == 7 || i == 14) {  // at 0, 1155 and 2310 ms
      ASSERT_FALSE(got.empty()) << i;
      EXPECT_EQ(got.front(), "11 Beat") << i;
      beats_then_rest.erase(beats_then_rest.begin());
    }
    // The queue is emptied every round, so besides a Beat only this round's status may be there:
    // the last entry of want when i is a multiple of 5, otherwise nothing.
    const std::vector<std::string> rest(want.end() - (i % 5 == 0 ? 1 : 0), want.end());
    EXPECT_EQ(beats_then_rest, rest) << i;
    clock.AdvanceMs(165);
  }

  // A burst at one moment: one Beat at most.
  clock.AdvanceMs(ManagerChannel::kBeatSpacingMs);
  for (int i = 0; i < 20; ++i) a->SendInOrder(b_id, beat);
  EXPECT_EQ(take(), std::vector<std::string>{"11 Beat"});

  // Reports waiting behind a full queue keep their place ahead of a later Beat.
  int filled = 0;
  // Runs until the first report has to wait in a; by then b's queue is full.
  while (a->Pending() == 0 && filled < 10000)
    a->SendInOrder(b_id, {2, 1, "F" + std::to_string(filled++)});
  ASSERT_GT(a->Pending(), 0u);
  a->SendInOrder(b_id, {2, 1, "last"});
  clock.AdvanceMs(ManagerChannel::kBeatSpacingMs);
  // This Beat is due and joins the waiting reports. The clock does not move before the next one,
  // so spacing counts from when a Beat is accepted, not from when it leaves.
  a->SendInOrder(b_id, beat);
  a->SendInOrder(b_id, beat);  // spaced out: dropped
  std::vector<std::string> got;
  for (int round = 0; round < 1000 && (got.empty() || got.back() != "11 Beat"); ++round) {
    for (auto& g : take()) got.push_back(g);
    a->Flush();
  }
  // All the fillers, then "last" and a single Beat, hence two more than filled.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(filled) + 2);
  for (int i = 0; i < filled; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)], "2 F" + std::to_string(i));
  EXPECT_EQ(got[got.size() - 2], "2 last");
  EXPECT_EQ(got.back(), "11 Beat");
  EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace tess::platform
