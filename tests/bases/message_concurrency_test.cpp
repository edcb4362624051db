// Several node processes writing one area at once, and a writer killed in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "bases/message_base.h"
#include "common/crc.h"
#include "common/text.h"
#include "tests/bases/base_fixture.h"

namespace tess {
namespace {

const uint32_t kGeneral = StringCRC("GENERAL");

// The text of message i of writer k: its own tag, then a length that varies from 0 to 900.
std::string BodyOf(int k, int i) {
  std::string s = "P" + std::to_string(k) + "#" + std::to_string(i) + " ";
  const std::size_t extra = static_cast<std::size_t>((i * 131 + k * 17) % 900);
  for (std::size_t j = 0; j < extra; ++j)
    s += static_cast<char>('a' + (j + static_cast<std::size_t>(k)) % 26);
  return s;
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    msgs_ = home_.Path("MSGS/");
    std::filesystem::create_directories(msgs_);
    home_.dir.Write("INDEX/MSGLIST.DAT", Long2Hex(kGeneral) + "," + msgs_ + "GENERAL,General\r\n");
  }

  // Runs in a child: its own object, descriptors and random generator, as a node has.
  [[noreturn]] void Writer(int k, int count, int report_fd) {
    test::ConsoleCapture console;
    RamFileTable files(console);
    StdRandom random;
    BaseEnv env = home_.env;
    env.files = &files;
    env.console = &console;
    env.random = &random;
    MessageObj m(env);
    m.SetGDX(home_.Index() + "GO.GDX");
    if (!m.OpenGDX() || !m.SetBaseIndex(Long2Hex(kGeneral))) _exit(2);
    for (int i = 0; i < count; ++i) {
      BASEHDR h;
      h.MSG_FROM = "Writer " + std::to_string(k);
      h.MSG_TO = "All";
      h.MSG_SUBJ = std::to_string(k) + ":" + std::to_string(i);
      const uint32_t id = m.CreateMSG(h, BodyOf(k, i), 1000 + i, 0);
      if (id == 0) _exit(3);
      if (report_fd >= 0 && write(report_fd, &id, sizeof id) != sizeof id) _exit(4);
    }
    _exit(0);
  }

  // Every index record's header and text chain carry its id, every chain is complete and
  // holds the text its writer sent. Returns the (writer, message) pairs found.
  std::set<std::pair<int, int>> CheckArea(std::set<uint32_t>* ids = nullptr) {
    SharedFile::Status st;
    auto idx = SharedFile::Open(msgs_ + "GENERAL.IDX", false, &st);
    auto hdr = SharedFile::Open(msgs_ + "GENERAL.HDR", false, &st);
    auto txt = SharedFile::Open(msgs_ + "GENERAL.TXT", false, &st);
    EXPECT_TRUE(idx && hdr && txt);
    std::set<std::pair<int, int>> found;
    if (!idx || !hdr || !txt) return found;
    const auto recs = ReadRecords<BASEIDX>(*idx, 0, RecordCount(*idx, BASEIDX::kSize));
    for (const BASEIDX& r : recs) {
      BASEHDR h;
      EXPECT_TRUE(ReadRecord(hdr.get(), r.HEAD_LOC, h));
      EXPECT_EQ(h.MSG_ID, r.MSG_ID);
      const std::size_t colon = h.MSG_SUBJ.find(':');
      if (colon == std::string::npos) {
        ADD_FAILURE() << "header of " << Long2Hex(r.MSG_ID) << " is not its own";
        continue;
      }
      const int k = std::stoi(h.MSG_SUBJ.substr(0, colon));
      const int i = std::stoi(h.MSG_SUBJ.substr(colon + 1));
      const std::string body = BodyOf(k, i);
      // The whole chain: one block per 199 bytes plus the last, all with this id.
      const std::size_t blocks = body.size() / 199 + 1;
      for (std::size_t b = 0; b < blocks; ++b) {
        BASETXT t;
        EXPECT_TRUE(ReadRecord(txt.get(), r.TEXT_LOC + b, t));
        EXPECT_EQ(t.MSG_ID, r.MSG_ID);
        EXPECT_EQ(t.TXT_Last, b + 1 == blocks ? 1 : 0);
      }
      EXPECT_EQ(ReadTextChain(txt.get(), r.TEXT_LOC), body);
      EXPECT_TRUE(found.insert({k, i}).second) << "message stored twice";
      if (ids) ids->insert(r.MSG_ID);
    }
    return found;
  }

  int GdxCount() const {
    return static_cast<int>(home_.dir.Read("INDEX/GO.GDX").size() / BaseGDX::kSize);
  }

  test::BaseHome home_;
  std::string msgs_;
};

TEST_F(Concurrency, ParallelWritersNeverShareARecord) {
  struct Run {
    int writers, each;
  };
  for (const Run run : {Run{4, 200}, Run{2, 10000}}) {
    for (const char* ext : {"IDX", "HDR", "TXT", "HIS"})
      std::filesystem::remove(msgs_ + "GENERAL." + ext);
    std::filesystem::remove(home_.Index() + "GO.GDX");
    std::vector<pid_t> kids;
    for (int k = 0; k < run.writers; ++k) {
      const pid_t pid = fork();
      if (pid == 0) Writer(k, run.each, -1);
      kids.push_back(pid);
    }
    for (pid_t p : kids) {
      int status = 0;
      waitpid(p, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<uint32_t> ids;
    const auto found = CheckArea(&ids);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(run.writers * run.each));
    EXPECT_EQ(ids.size(), found.size());  // no two messages share an id
    EXPECT_EQ(GdxCount(), run.writers * run.each);
    EXPECT_EQ(home_.dir.Read("MSGS/GENERAL.HIS").size(),
              static_cast<std::size_t>(run.writers * run.each) * BASEHIS::kSize);
  }
}

TEST_F(Concurrency, AWriterKilledMidwayLosesAtMostItsCurrentMessage) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Writer(0, 1000000, fds[1]);
  }
  close(fds[1]);
  std::set<uint32_t> reported;
  uint32_t id;
  while (reported.size() < 400 && read(fds[0], &id, sizeof id) == sizeof id) reported.insert(id);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  while (read(fds[0], &id, sizeof id) == sizeof id) reported.insert(id);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::set<uint32_t> stored;
  CheckArea(&stored);
  for (uint32_t r : reported) EXPECT_TRUE(stored.count(r)) << Long2Hex(r);
  EXPECT_LE(stored.size(), reported.size() + 1);  // at most the one being committed

  // The area takes new messages cleanly after whatever the writer left half-written.
  test::SeqRandom random;
  home_.env.random = &random;
  MessageObj m(home_.env);
  m.SetGDX(home_.Index() + "GO.GDX");
  ASSERT_TRUE(m.SetBaseIndex(Long2Hex(kGeneral)));
  BASEHDR h;
  h.MSG_FROM = "Writer 1";
  h.MSG_TO = "All";
  h.MSG_SUBJ = "1:5";
  EXPECT_NE(m.CreateMSG(h, BodyOf(1, 5), 1, 0), 0u);
  const auto found = CheckArea();
  EXPECT_TRUE(found.count({1, 5}));
}

TEST_F(Concurrency, TornTrailingRecordsAreOverwrittenByTheNextAppend) {
  MessageObj m(home_.env);
  ASSERT_TRUE(m.SetBaseIndex(Long2Hex(kGeneral)));
  BASEHDR h;
  h.MSG_FROM = "Writer 0";
  h.MSG_TO = "All";
  h.MSG_SUBJ = "0:1";
  ASSERT_NE(m.CreateMSG(h, BodyOf(0, 1), 1, 0), 0u);
  // A writer died inside its header and its index record.
  for (const char* ext : {"HDR", "IDX", "TXT"}) {
    std::string s = home_.dir.Read(std::string("MSGS/GENERAL.") + ext);
    home_.dir.Write(std::string("MSGS/GENERAL.") + ext, s + std::string(11, '\x7F'));
  }
  m.CloseBase();
  ASSERT_TRUE(m.SetBaseIndex(Long2Hex(kGeneral)));
  EXPECT_EQ(m.IDX_FindFirst(), 0);
  EXPECT_EQ(m.IDX_FindNext(), -1);
  h.MSG_SUBJ = "0:2";
  ASSERT_NE(m.CreateMSG(h, BodyOf(0, 2), 1, 0), 0u);
  EXPECT_EQ(CheckArea(), (std::set<std::pair<int, int>>{{0, 1}, {0, 2}}));
  EXPECT_EQ(home_.dir.Read("MSGS/GENERAL.IDX").size(), 2 * BASEIDX::kSize);
}

// Ids from a crowded stretch: a fixed high half and 2100 low halves, so draws hit old ids.
class CrowdedRandom final : public RandomSource {
 public:
  explicit CrowdedRandom(unsigned seed) : gen_(seed) {}
  uint32_t Random(uint32_t n) override {
    return n == 32000 ? 7 : static_cast<uint32_t>(gen_() % 2100);
  }

 private:
  std::mt19937 gen_;
};

TEST_F(Concurrency, IdsAreDistinctAcrossTheWholeAreaNotJustTheWindow) {
  // 1600 messages already there, ids 7:0000 to 7:063F; the oldest 100 are outside the window.
  test::Bytes idx;
  for (uint32_t i = 0; i < 1600; ++i) {
    idx.u32((7u << 16) | i).u32(1).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0xFFFF);
  }
  home_.dir.Write("MSGS/GENERAL.IDX", idx.b);
  constexpr int kWriters = 4, kEach = 100;
  std::vector<pid_t> kids;
  for (int k = 0; k < kWriters; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      test::ConsoleCapture console;
      RamFileTable files(console);
      CrowdedRandom random(static_cast<unsigned>(k) + 1);
      BaseEnv env = home_.env;
      env.files = &files;
      env.console = &console;
      env.random = &random;
      MessageObj m(env);  // no GO.GDX: the high half is the draw itself
      if (!m.SetBaseIndex(Long2Hex(kGeneral))) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        BASEHDR h;
        h.MSG_FROM = "Writer " + std::to_string(k);
        h.MSG_TO = "All";
        if (m.CreateMSG(h, "x", i, 0) == 0) _exit(3);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SharedFile::Status st;
  auto f = SharedFile::Open(msgs_ + "GENERAL.IDX", false, &st);
  ASSERT_TRUE(f);
  std::map<uint32_t, int> seen;
  for (const BASEIDX& r : ReadRecords<BASEIDX>(*f, 0, RecordCount(*f, BASEIDX::kSize))) {
    ++seen[r.MSG_ID];
  }
  int repeated = 0;
  for (const auto& [id, times] : seen) repeated += times - 1;
  EXPECT_EQ(RecordCount(*f, BASEIDX::kSize), 1600 + kWriters * kEach);
  EXPECT_EQ(repeated, 0);
}

// A writer killed after its commit (.IDX), before or after its GO.GDX record: the next open,
// or the next message any node writes, puts the message into GO.GDX and the addressee's mail.
TEST(KilledWriter, TheNextOpenOrWriteMendsGoGdx) {
  using Stage = MessageObj::WriteStage;
  struct Case {
    Stage stage;
    bool looked_before;  // this process had the area open before the kill
    bool other_writes;   // a node that had it open writes a message before anyone opens it
  };
  const Case cases[] = {
      {Stage::kIndexed, false, false},   {Stage::kIndexed, true, false},
      {Stage::kIndexed, true, true},     {Stage::kGdxAppended, false, false},
      {Stage::kGdxAppended, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stage " << static_cast<int>(c.stage) << " looked "
                                      << c.looked_before << " other " << c.other_writes);
    test::BaseHome home;
    const std::string msgs = home.Path("MSGS/");
    std::filesystem::create_directories(msgs);
    home.dir.Write("INDEX/MSGLIST.DAT", "04B6C36F," + msgs + "MAILBOX,Private Mail\r\n");
    const std::string mailbox = Long2Hex(kPrivateAreaHandle);
    auto make = [&](std::string_view user) {
      auto m = std::make_unique<MessageObj>(home.env);
      m->SetGDX(home.Index() + "GO.GDX");
      m->OpenGDX();
      m->SetUser(user, "");
      return m;
    };
    auto post = [](MessageObj& m, std::string_view from) {
      BASEHDR h;
      h.MSG_FROM = std::string(from);
      h.MSG_TO = "Alice Smith";
      h.MSG_SUBJ = "Hi";
      return m.CreateMSG(h, "Hello\r\n", 1000, 0);
    };
    // Otherwise this process first meets the area after the kill (what it has seen of an area
    // is kept per process, whatever object looked).
    std::unique_ptr<MessageObj> before;
    if (c.looked_before) {
      before = make("Carol");
      ASSERT_TRUE(before->SetBaseIndex(mailbox));
      ASSERT_NE(post(*before, "Carol"), 0u);
    }

    const pid_t pid = fork();
    if (pid == 0) {
      StdRandom random;
      BaseEnv env = home.env;
      env.random = &random;
      MessageObj m(env);
      m.SetGDX(home.Index() + "GO.GDX");
      if (!m.OpenGDX() || !m.SetBaseIndex(mailbox)) _exit(2);
      for (int i = c.looked_before ? 1 : 0; i < 3; ++i) {
        BASEHDR h;
        h.MSG_FROM = "Bob";
        h.MSG_TO = "Alice Smith";
        if (m.CreateMSG(h, "Hi\r\n", 1000, 0) == 0) _exit(3);
      }
      m.SetWriteHook([&](Stage at) {
        if (at == c.stage) _exit(0);  // killed here: no destructor, no further write
      });
      BASEHDR h;
      h.MSG_FROM = "Bob";
      h.MSG_TO = "Alice Smith";
      m.CreateMSG(h, "Killed\r\n", 1000, 0);
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto gdx_count = [&] {
      return static_cast<int>(home.dir.Read("INDEX/GO.GDX").size() / BaseGDX::kSize);
    };
    const auto idx_count = [&] {
      return static_cast<int>(home.dir.Read("MSGS/MAILBOX.IDX").size() / BASEIDX::kSize);
    };
    ASSERT_EQ(idx_count(), 4);
    ASSERT_EQ(gdx_count(), c.stage == Stage::kIndexed ? 3 : 4);
    EXPECT_EQ(home.dir.Read("MSGS/MAILBOX.HIS").size(), 3 * BASEHIS::kSize);

    int expected = 4;
    if (c.other_writes) {
      ASSERT_NE(post(*before, "Carol"), 0u);  // mends before it appends
      expected = 5;
    }
    auto alice = make("Alice Smith");
    ASSERT_TRUE(alice->SetBaseIndex(mailbox));
    // Every committed message once in GO.GDX, in the mail box and announced.
    EXPECT_EQ(idx_count(), expected);
    EXPECT_EQ(gdx_count(), expected);
    std::set<uint32_t> idx_ids, mail_ids;
    for (int32_t p = alice->IDX_FindFirst(); p != -1; p = alice->IDX_FindNext()) {
      BASEIDX r;
      ASSERT_TRUE(alice->IDX_GetRecord(p, r));
      idx_ids.insert(r.MSG_ID);
    }
    for (int32_t p = alice->GDX_FindFirst(); p != -1; p = alice->GDX_FindNext()) {
      BaseGDX g;
      ASSERT_TRUE(alice->GDX_GetRecord(p, g));
      EXPECT_EQ(g.BASE_ID, kPrivateAreaHandle);
      mail_ids.insert(g.MSG_ID);
    }
    EXPECT_EQ(idx_ids.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(mail_ids, idx_ids);
    EXPECT_TRUE(alice->CheckNewMail());
    EXPECT_EQ(alice->HiNew(), expected - 1);
    EXPECT_EQ(home.console.Count("missing from GO.GDX"), c.stage == Stage::kIndexed ? 1u : 0u);
    EXPECT_EQ(home.console.Count("1 message without a creation record in MAILBOX.HIS"), 1u);
    // Mended once: a later open by this or another node adds nothing.
    auto again = make("Alice Smith");
    ASSERT_TRUE(again->SetBaseIndex(mailbox));
    EXPECT_EQ(gdx_count(), expected);
    EXPECT_EQ(home.console.lines.size(), c.stage == Stage::kIndexed ? 2u : 1u);
  }
}

}  // namespace
}  // namespace tess
