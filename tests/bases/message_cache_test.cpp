// What the process keeps of the message base between queries (BaseCache): never trusted past
// what the record files say. Files shortened by a tool, a second writer between queries, and
// two writing processes with a third reading.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>

#include "bases/base_cache.h"
#include "bases/message_base.h"
#include "common/crc.h"
#include "common/text.h"
#include "tests/bases/base_fixture.h"

namespace tess {
namespace {

const uint32_t kGeneral = StringCRC("GENERAL");
const std::string kMailbox = Long2Hex(kPrivateAreaHandle);

class Cached : public ::testing::Test {
 protected:
  void SetUp() override {
    msgs_ = home_.Path("MSGS/");
    std::filesystem::create_directories(msgs_);
    home_.dir.Write("INDEX/MSGLIST.DAT", Long2Hex(kGeneral) + "," + msgs_ + "GENERAL,General\r\n" +
                                             kMailbox + "," + msgs_ + "MAILBOX,Private Mail\r\n");
  }

  // A node's base object on the fixture's process cache, or on another (as another process).
  std::unique_ptr<MessageObj> Make(std::string_view user, BaseCache* cache = nullptr) {
    BaseEnv env = home_.env;
    if (cache) env.cache = cache;
    auto m = std::make_unique<MessageObj>(env);
    m->SetGDX(home_.Index() + "GO.GDX");
    m->OpenGDX();
    m->SetUser(user, "");
    return m;
  }
  static uint32_t Post(MessageObj& m, std::string_view from, std::string_view to,
                       std::string_view subj = "Hi") {
    BASEHDR h;
    h.MSG_FROM = std::string(from);
    h.MSG_TO = std::string(to);
    h.MSG_SUBJ = std::string(subj);
    return m.CreateMSG(h, "Hello\r\n", 1000, 0);
  }

  // The newest page as a list cell reads it: positions, newest first, each with its header.
  struct Row {
    int32_t pos;
    BASEIDX idx;
    bool has_header;
    BASEHDR hdr;
  };
  static std::vector<Row> NewestPage(MessageObj& m, std::string_view area, int rows = 20) {
    m.CloseBase();
    EXPECT_TRUE(m.SetBaseIndex(area));
    m.IDX_SetLoc(m.WindowStart() + m.WindowSize());
    std::vector<Row> out;
    for (int32_t p = m.IDX_FindPrev(); p != -1 && static_cast<int>(out.size()) < rows;
         p = m.IDX_FindPrev()) {
      Row r{p, {}, false, {}};
      EXPECT_TRUE(m.IDX_GetRecord(p, r.idx));
      r.has_header = m.HDR_GetFor(r.idx, r.hdr);
      out.push_back(r);
    }
    return out;
  }
  static std::vector<int32_t> Mail(MessageObj& m) {
    std::vector<int32_t> out;
    for (int32_t p = m.GDX_FindFirst(); p != -1; p = m.GDX_FindNext()) out.push_back(p);
    return out;
  }

  // What the record files say, read afresh.
  template <typename T>
  std::vector<T> FileRecords(const std::string& path) {
    SharedFile::Status st;
    auto f = SharedFile::Open(path, false, &st);
    if (!f) return {};
    return ReadRecords<T>(*f, 0, RecordCount(*f, T::kSize));
  }
  std::vector<int32_t> MailInFile(std::string_view user) {
    const uint32_t crc = IndexNameCRC(user);
    std::vector<int32_t> out;
    const auto gdx = FileRecords<BaseGDX>(home_.Index() + "GO.GDX");
    for (std::size_t i = 0; i < gdx.size(); ++i) {
      if (!IsKilled(gdx[i].MSG_ATTR) && (gdx[i].DEST_ID == crc || gdx[i].ORIG_ID == crc)) {
        out.push_back(static_cast<int32_t>(i));
      }
    }
    return out;
  }

  test::BaseHome home_;
  std::string msgs_;
};

// .HDR, .IDX or GO.GDX cut short by a tool (a whole or a torn record count) after this process
// mapped and indexed them: the next query answers from what is left, without faulting.
TEST_F(Cached, ShortenedFilesAnswerAsTheRecordFilesSay) {
  struct Case {
    const char* file;
    std::size_t record;
    int keep;  // whole records left
    bool torn;
  };
  const Case cases[] = {
      {"MSGS/GENERAL.HDR", BASEHDR::kSize, 10, false},
      {"MSGS/GENERAL.HDR", BASEHDR::kSize, 0, true},
      {"MSGS/GENERAL.IDX", BASEIDX::kSize, 25, true},
      {"MSGS/GENERAL.IDX", BASEIDX::kSize, 0, false},
      {"INDEX/GO.GDX", BaseGDX::kSize, 15, false},
      {"INDEX/GO.GDX", BaseGDX::kSize, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " cut to " << c.keep << (c.torn ? "+" : ""));
    std::filesystem::remove_all(msgs_);
    std::filesystem::create_directories(msgs_);
    std::filesystem::remove(home_.Index() + "GO.GDX");
    auto w = Make("Writer");
    ASSERT_TRUE(w->SetBaseIndex(Long2Hex(kGeneral)));
    for (int i = 0; i < 40; ++i) ASSERT_NE(Post(*w, "Writer", i % 2 ? "Alice" : "All"), 0u);
    auto m = Make("Alice");
    ASSERT_EQ(NewestPage(*m, Long2Hex(kGeneral)).size(), 20u);
    ASSERT_EQ(Mail(*m).size(), 20u);

    const std::string path = home_.Path(c.file);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.keep * c.record + (c.torn ? 7 : 0))),
              0);

    // The same object's next query, and a new object of the same process.
    auto fresh = Make("Alice");
    for (MessageObj* obj : {m.get(), fresh.get()}) {
      const auto idx = FileRecords<BASEIDX>(msgs_ + "GENERAL.IDX");
      const auto hdr = FileRecords<BASEHDR>(msgs_ + "GENERAL.HDR");
      const auto page = NewestPage(*obj, Long2Hex(kGeneral));
      EXPECT_EQ(page.size(), std::min<std::size_t>(20, idx.size()));
      for (const Row& r : page) {
        ASSERT_LT(static_cast<std::size_t>(r.pos), idx.size());
        EXPECT_EQ(r.idx.MSG_ID, idx[static_cast<std::size_t>(r.pos)].MSG_ID);
        const bool held = r.idx.HEAD_LOC < hdr.size() && hdr[r.idx.HEAD_LOC].MSG_ID == r.idx.MSG_ID;
        EXPECT_EQ(r.has_header, held);
        if (held) {
          EXPECT_EQ(r.hdr.MSG_SUBJ, hdr[r.idx.HEAD_LOC].MSG_SUBJ);
        }
      }
      BASEHDR h;
      EXPECT_FALSE(obj->HDR_GetRecord(static_cast<int32_t>(hdr.size()), h));
      obj->LoadGDX();
      EXPECT_EQ(Mail(*obj), MailInFile("Alice"));
      BaseGDX g;
      EXPECT_FALSE(obj->GDX_GetRecord(obj->GDX_Size(), g));
    }
    m.reset();
    w.reset();
  }
}

// A second object (this process, or another with its own cache) appending between queries:
// the next query sees the new page, the new mail, and the new id.
TEST_F(Cached, AnotherWriterBetweenQueriesIsSeenByTheNextQuery) {
  BaseCache other_process;
  for (BaseCache* writer_cache : {static_cast<BaseCache*>(nullptr), &other_process}) {
    SCOPED_TRACE(writer_cache ? "another process" : "this process");
    auto reader = Make("Alice");
    auto writer = Make("Bob", writer_cache);
    ASSERT_TRUE(writer->SetBaseIndex(Long2Hex(kGeneral)));
    ASSERT_NE(Post(*writer, "Bob", "All", "first"), 0u);
    ASSERT_TRUE(writer->SetBaseIndex(kMailbox));
    ASSERT_NE(Post(*writer, "Bob", "Alice", "mail 1"), 0u);
    EXPECT_FALSE(NewestPage(*reader, Long2Hex(kGeneral)).empty());
    const auto mail_before = Mail(*reader);
    ASSERT_FALSE(mail_before.empty());
    EXPECT_TRUE(reader->CheckNewMail());
    EXPECT_FALSE(reader->CheckNewMail());

    ASSERT_TRUE(writer->SetBaseIndex(Long2Hex(kGeneral)));
    const uint32_t fresh = Post(*writer, "Bob", "All", "second");
    ASSERT_TRUE(writer->SetBaseIndex(kMailbox));
    ASSERT_NE(Post(*writer, "Bob", "Alice", "mail 2"), 0u);

    const auto page = NewestPage(*reader, Long2Hex(kGeneral));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front().idx.MSG_ID, fresh);
    EXPECT_EQ(page.front().hdr.MSG_SUBJ, "second");
    EXPECT_EQ(Mail(*reader), MailInFile("Alice"));
    EXPECT_EQ(Mail(*reader).size(), mail_before.size() + 1);
    EXPECT_TRUE(reader->CheckNewMail());

    // The reader's next id is drawn to be the one the writer just used: it takes another.
    ASSERT_TRUE(reader->SetBaseIndex(Long2Hex(kGeneral)));
    const int32_t gdx_count =
        static_cast<int32_t>(FileRecords<BaseGDX>(home_.Index() + "GO.GDX").size());
    home_.random.script = {((fresh >> 16) - static_cast<uint32_t>(gdx_count)) & 0xFFFFu,
                           fresh & 0xFFFFu};
    const uint32_t mine = Post(*reader, "Alice", "All", "third");
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, fresh);
    std::set<uint32_t> ids;
    for (const BASEIDX& r : FileRecords<BASEIDX>(msgs_ + "GENERAL.IDX")) {
      EXPECT_TRUE(ids.insert(r.MSG_ID).second) << Long2Hex(r.MSG_ID) << " twice";
    }
  }
}

// Two processes append mail to one area while a third walks the mail box and reads the newest
// page over and over: every message committed before a query starts is found by it, and every
// answer is one the record files hold.
TEST_F(Cached, TwoWritersAndAReaderLoseNothing) {
  constexpr int kEach = 50000;
  // Messages committed by each writer, in memory the three processes share.
  void* shared = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* committed = static_cast<std::atomic<int64_t>*>(shared);
  for (int k = 0; k < 2; ++k) new (&committed[k]) std::atomic<int64_t>(0);

  {  // the area exists before anyone forks
    auto m = Make("Setup");
    ASSERT_TRUE(m->SetBaseIndex(kMailbox));
  }
  pid_t writers[2] = {-1, -1};
  struct Reap {  // a failed assertion does not leave the writers running
    pid_t* pids;
    ~Reap() {
      for (int k = 0; k < 2; ++k) {
        if (pids[k] > 0) {
          ::kill(pids[k], SIGKILL);
          ::waitpid(pids[k], nullptr, 0);
        }
      }
    }
  } reap{writers};
  for (int k = 0; k < 2; ++k) {
    writers[k] = fork();
    if (writers[k] == 0) {
      BaseCache cache;  // its own process's
      StdRandom random;
      BaseEnv env = home_.env;
      env.cache = &cache;
      env.random = &random;
      MessageObj m(env);
      m.SetGDX(home_.Index() + "GO.GDX");
      if (!m.OpenGDX() || !m.SetBaseIndex(kMailbox)) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        BASEHDR h;
        h.MSG_FROM = "Writer " + std::to_string(k);
        h.MSG_TO = "Reader";
        h.MSG_SUBJ = std::to_string(k) + ":" + std::to_string(i);
        if (m.CreateMSG(h, "x\r\n", 1000, 0) == 0) _exit(3);
        committed[k].store(i + 1, std::memory_order_release);
      }
      _exit(0);
    }
    ASSERT_GT(writers[k], 0);
  }

  // The reader: a process of its own (this one, with a fresh cache).
  BaseCache cache;
  auto reader = Make("Reader", &cache);
  SharedFile::Status st;
  int queries = 0;
  bool done = false;
  while (!done) {
    const int64_t before =
        committed[0].load(std::memory_order_acquire) + committed[1].load(std::memory_order_acquire);
    done = before == 2 * kEach;
    const auto mail = Mail(*reader);
    ASSERT_GE(static_cast<int64_t>(mail.size()), before) << "query " << queries;
    auto gdx = SharedFile::Open(home_.Index() + "GO.GDX", false, &st);
    ASSERT_TRUE(gdx);
    // A sample of the answers (all of them on the last query) against the file.
    const std::size_t step = done ? 1 : std::max<std::size_t>(1, mail.size() / 200);
    for (std::size_t i = 0; i < mail.size(); i += step) {
      BaseGDX ours, disk;
      ASSERT_TRUE(reader->GDX_GetRecord(mail[i], ours));
      ASSERT_TRUE(ReadRecord(gdx.get(), mail[i], disk));
      EXPECT_EQ(ours.MSG_ID, disk.MSG_ID);
      EXPECT_EQ(disk.DEST_ID, IndexNameCRC("Reader"));
    }
    const auto page = NewestPage(*reader, kMailbox);
    ASSERT_GE(static_cast<int64_t>(page.size()), std::min<int64_t>(20, before));
    ASSERT_LE(page.size(), 20u);
    auto idx = SharedFile::Open(msgs_ + "MAILBOX.IDX", false, &st);
    for (const Row& r : page) {
      BASEIDX disk;
      ASSERT_TRUE(ReadRecord(idx.get(), r.pos, disk));
      EXPECT_EQ(r.idx.MSG_ID, disk.MSG_ID);
      EXPECT_TRUE(r.has_header);
      EXPECT_EQ(r.hdr.MSG_TO, "Reader");
    }
    ++queries;
  }
  for (pid_t& pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto idx = FileRecords<BASEIDX>(msgs_ + "MAILBOX.IDX");
  EXPECT_EQ(idx.size(), 2u * kEach);
  std::set<uint32_t> ids;
  for (const BASEIDX& r : idx) ids.insert(r.MSG_ID);
  EXPECT_EQ(ids.size(), idx.size());
  EXPECT_EQ(Mail(*reader).size(), 2u * kEach);
  EXPECT_GT(queries, 1);
  ::munmap(shared, 4096);
}

// The cache's own rules: area files reused while they are the same files, a file replaced
// under its name opened afresh; a mapping read only below the size its last Refresh saw.
TEST(BaseCacheRules, AreaFilesAndMappingsFollowTheFiles) {
  test::TempDir dir;
  const std::string d = dir.str();
  dir.Write("A.IDX", std::string(64, 'a'));
  dir.Write("A.HDR", "");
  BaseCache cache;
  auto first = cache.OpenArea(d, {"A.IDX", "A.HDR", "A.TXT"}, false);
  ASSERT_TRUE(first[0].file && first[1].file);
  EXPECT_FALSE(first[2].file);
  EXPECT_EQ(first[2].status, SharedFile::Status::kMissing);
  auto again = cache.OpenArea(d, {"A.IDX", "A.HDR"}, false);
  EXPECT_EQ(again[0].file, first[0].file);  // the same open file
  EXPECT_EQ(again[1].file, first[1].file);

  dir.Write("NEW", std::string(32, 'b'));
  std::filesystem::rename(d + "NEW", d + "A.IDX");
  auto replaced = cache.OpenArea(d, {"A.IDX", "A.HDR"}, false);
  ASSERT_TRUE(replaced[0].file);
  EXPECT_NE(replaced[0].file, first[0].file);
  EXPECT_EQ(replaced[0].file->Size(), 32);
  EXPECT_EQ(replaced[1].file, first[1].file);  // untouched: still the same

  auto map = cache.MapOpen(replaced[0].file->Fd(), replaced[0].file->Path(), replaced[0].key);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Size(), 32);
  EXPECT_NE(map->At(0, 32), nullptr);
  EXPECT_EQ(map->At(1, 32), nullptr);  // past the end
  ASSERT_EQ(::truncate((d + "A.IDX").c_str(), 8), 0);
  EXPECT_EQ(map->Refresh(), 8);
  EXPECT_EQ(map->At(0, 9), nullptr);
  EXPECT_EQ(map->At(0, 8)[7], 'b');
  dir.Write("A.IDX", std::string(3000000, 'c'));  // rewritten in place, grown past the mapping
  EXPECT_EQ(map->Refresh(), 3000000);
  ASSERT_NE(map->At(2999999, 1), nullptr);
  EXPECT_EQ(*map->At(2999999, 1), 'c');
  EXPECT_EQ(cache.MapOpen(replaced[0].file->Fd(), replaced[0].file->Path()), map);

  struct Counter {
    int n = 0;
  };
  cache.Derived<Counter>(map->Key()).n = 5;
  EXPECT_EQ(cache.Derived<Counter>(map->Key()).n, 5);
  cache.Forget(map->Key());
  EXPECT_EQ(cache.Derived<Counter>(map->Key()).n, 0);
}

}  // namespace
}  // namespace tess
