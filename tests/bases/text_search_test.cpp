// The text search: the mapped scan and the trigram side file give the answers the block-by-block
// search gives (today's SearchTextChain, kept in area_store as the reference), on a generated
// area with hand-made chains added; a side file that is stale, truncated, foreign or damaged
// is noticed and rebuilt.
#include "bases/text_search.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "bases/message_base.h"
#include "bases/trigram_index.h"
#include "common/atomic_file.h"
#include "common/crc.h"
#include "common/text.h"
#include "tests/bases/base_fixture.h"

namespace tess {
namespace {

using test::Bytes;

const uint32_t kGeneral = StringCRC("GENERAL");
const uint32_t kOther = StringCRC("OTHER");

class TextSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    msgs_ = home_.Path("MSGS/");
    std::filesystem::create_directories(msgs_);
    home_.dir.Write("INDEX/MSGLIST.DAT", "04B6C36F," + msgs_ + "MAILBOX,Private Mail\r\n" +
                                             Long2Hex(kGeneral) + "," + msgs_ +
                                             "GENERAL,General\r\n" + Long2Hex(kOther) + "," +
                                             msgs_ + "OTHER,Other\r\n");
  }

  std::unique_ptr<MessageObj> Make(std::string_view user = "Alice Smith",
                                   uint32_t area = kGeneral) {
    auto m = std::make_unique<MessageObj>(home_.env);
    m->SetGDX(home_.Index() + "GO.GDX");
    m->OpenGDX();
    m->SetUser(user, "");
    EXPECT_TRUE(m->SetBaseIndex(Long2Hex(area)));
    return m;
  }

  static uint32_t Post(MessageObj& m, std::string_view text, std::string_view from = "Bob",
                       std::string_view to = "Alice Smith") {
    BASEHDR h;
    h.MSG_FROM = std::string(from);
    h.MSG_TO = std::string(to);
    h.MSG_SUBJ = "s";
    return m.CreateMSG(h, text, 1000, 0);
  }

  std::string Path(const std::string& name) const { return msgs_ + name; }

  // The reference: today's block-by-block search of every record's chain.
  std::vector<int32_t> Reference(const std::string& key, const std::string& base = "GENERAL") {
    SharedFile::Status st;
    auto idx = SharedFile::Open(Path(base + ".IDX"), false, &st);
    auto txt = SharedFile::Open(Path(base + ".TXT"), false, &st);
    std::vector<int32_t> out;
    const auto recs = ReadRecords<BASEIDX>(*idx, 0, RecordCount(*idx, BASEIDX::kSize));
    for (std::size_t r = 0; r < recs.size(); ++r) {
      if (SearchTextChain(txt.get(), recs[r].TEXT_LOC, key)) out.push_back(static_cast<int32_t>(r));
    }
    return out;
  }

  std::vector<int32_t> PerMessage(MessageObj& m, const std::string& key) {
    std::vector<int32_t> out;
    const int32_t n = static_cast<int32_t>(std::filesystem::file_size(Path("GENERAL.IDX")) / 32);
    for (int32_t r = 0; r < n; ++r) {
      BASEIDX rec;
      m.IDX_GetRecord(r, rec);
      if (m.TXT_Search(static_cast<int32_t>(rec.TEXT_LOC), key)) out.push_back(r);
    }
    return out;
  }

  std::vector<int32_t> Scanned(MessageObj& m, const std::string& key) {
    SharedFile::Status st;
    auto idx = SharedFile::Open(Path("GENERAL.IDX"), false, &st);
    auto txt = SharedFile::Open(Path("GENERAL.TXT"), false, &st);
    return SearchAreaText(home_.cache.Search(),
                          SearchArea{idx.get(), txt.get(), 32, 24, m.ActiveBaseCRC(), ""}, key,
                          SearchMode::kScan);
  }

  // One raw block.
  static std::string Block(uint32_t id, std::string_view text, uint8_t len, uint8_t last) {
    return Bytes().u32(id).u8(len).u8(last).chars(text, 201).b;
  }

  test::BaseHome home_;
  std::string msgs_;
};

// A generated area whose texts are made of few letters in both cases, so that keys meet at
// block joins often, with hand-made chains after it: blocks shorter than the key, a NUL inside
// the length, a length above 199, a chain cut by another owner's block, a chain that runs to
// the end of the file, a record pointing into the middle of a chain and one past the end.
TEST_F(TextSearch, AnswersAreTodaysOnAGeneratedArea) {
  auto m = Make();
  std::mt19937 rng(7);
  const std::string alphabet = "abAB c\r\nxyz";
  std::vector<std::string> texts;
  for (int i = 0; i < 120; ++i) {
    const std::size_t lens[] = {0, 1, 5, 198, 199, 200, 397, 398, 399, 600, 1000};
    std::size_t len = i < 11 ? lens[i] : rng() % 700;
    std::string t;
    for (std::size_t j = 0; j < len; ++j) t += alphabet[rng() % alphabet.size()];
    if (i % 9 == 4 && len > 210) t.replace(196, 7, "ZebRAfi");  // spans the first join
    if (i % 13 == 6) t = "Quetzal" + t + "COATL";
    texts.push_back(t);
    ASSERT_NE(Post(*m, t), 0u);
  }
  // Hand-made chains appended to .TXT, with .IDX records pointing at them.
  const int64_t base = static_cast<int64_t>(std::filesystem::file_size(Path("GENERAL.TXT")) / 207);
  std::string blocks = Block(901, "ab", 2, 0) + Block(901, "cA", 2, 0) + Block(901, "Bx", 2, 1) +
                       Block(902, std::string("ze\0bra", 6), 6, 1) +
                       Block(903, std::string(200, 'q') + "tail", 255, 1) +
                       Block(904, "hello wor", 9, 0) + Block(905, "ld", 2, 1) +
                       Block(906, "runs to the end", 15, 0) + Block(906, "ZEBRA", 5, 0);
  {
    std::FILE* f = std::fopen(Path("GENERAL.TXT").c_str(), "ab");
    std::fwrite(blocks.data(), 1, blocks.size(), f);
    std::fclose(f);
    std::FILE* g = std::fopen(Path("GENERAL.IDX").c_str(), "ab");
    for (int64_t loc : {base, base + 1, base + 3, base + 4, base + 5, base + 7, base + 2, base + 99,
                        int64_t{0x7FFFFFFF}}) {
      const std::string rec = Bytes()
                                  .u32(900)
                                  .u32(1)
                                  .u32(0)
                                  .u32(0)
                                  .u32(0)
                                  .u32(0)
                                  .u32(static_cast<uint32_t>(loc))
                                  .u32(0xFFFF)
                                  .b;
      std::fwrite(rec.data(), 1, rec.size(), g);
    }
    std::fclose(g);
  }
  m = Make();

  std::vector<std::string> keys = {"",
                                   " ",
                                   "a",
                                   "A",
                                   "b",
                                   "ab",
                                   "Ba",
                                   "\r\n",
                                   "zebra",
                                   "ZEBRAFI",
                                   "  zebra  ",
                                   "abcab",
                                   "BXZ",
                                   "quetzalcoatl",
                                   "COATL",
                                   "cabx",
                                   "abcabx",
                                   "hello world",
                                   "world",
                                   "lo wo",
                                   "qqqqtail",
                                   "runs to the endzebra",
                                   "ZEBRAQ",
                                   "nothing like it",
                                   std::string(250, 'q'),
                                   "qt",
                                   "x",
                                   "ze",
                                   "bra"};
  // Keys cut from the texts at the start, the end and every block join, in both cases.
  for (std::size_t i = 0; i < texts.size(); i += 7) {
    const std::string& t = texts[i];
    if (t.size() < 12) continue;
    for (std::size_t at : {std::size_t{0}, t.size() - 6, std::size_t{196}, std::size_t{197},
                           std::size_t{393}, std::size_t{395}}) {
      if (at + 6 > t.size()) continue;
      std::string k = t.substr(at, 6);
      keys.push_back(k);
      for (char& c : k)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c)
                                                                          : std::tolower(c));
      keys.push_back(k);
      keys.push_back(t.substr(at, 3));
    }
    if (t.size() > 150) keys.push_back(t.substr(150, 120));
  }
  for (const std::string& key : keys) {
    const auto want = Reference(key);
    EXPECT_EQ(m->TXT_SearchArea(key), want) << "[" << key << "]";
    EXPECT_EQ(PerMessage(*m, key), want) << "[" << key << "]";
    EXPECT_EQ(Scanned(*m, key), want) << "[" << key << "]";
  }
  EXPECT_EQ(m->TXT_SearchArea("quetzal").size(), 9u);  // the table is not vacuous
  EXPECT_TRUE(std::filesystem::exists(Path("GENERAL.TRI")));
}

// In the private area only the caller's own mail is searched, by either call.
TEST_F(TextSearch, PrivateAreaKeepsToTheCallersMail) {
  auto w = Make("Bob", kPrivateAreaHandle);
  Post(*w, "secret one\r\n", "Bob", "Alice Smith");
  Post(*w, "secret two\r\n", "Bob", "Carol");
  Post(*w, "secret three\r\n", "Carol", "Alice Smith");
  auto alice = Make("Alice Smith", kPrivateAreaHandle);
  EXPECT_EQ(alice->TXT_SearchArea("secret"), (std::vector<int32_t>{0, 2}));
  auto carol = Make("Carol", kPrivateAreaHandle);
  EXPECT_EQ(carol->TXT_SearchArea("SECRET"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(carol->TXT_SearchArea("se"), (std::vector<int32_t>{1, 2}));  // the scan too
}

// A message appended by another object (another node) before a query is found by it, whether
// the side file covers it or the tail held in memory does; a side file far behind is extended.
TEST_F(TextSearch, AppendedMessagesAreFound) {
  auto reader = Make();
  auto writer = Make("Bob");
  Post(*writer, "first words\r\n");
  EXPECT_EQ(reader->TXT_SearchArea("words"), (std::vector<int32_t>{0}));
  Post(*writer, "more WORDS\r\n");
  EXPECT_EQ(reader->TXT_SearchArea("words"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(reader->TXT_SearchArea("Ore w"), (std::vector<int32_t>{1}));
  for (int i = 0; i < 4200; ++i) Post(*writer, i == 4100 ? "a needle here" : "hay\r\n");
  EXPECT_EQ(reader->TXT_SearchArea("needle"), (std::vector<int32_t>{4102}));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(Path("GENERAL.TRI"), bytes));
  TrigramReader tri;
  ASSERT_TRUE(tri.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(tri.CoveredRecords(), 4202u);  // extended to cover the grown tail
  Post(*writer, "needle again");
  EXPECT_EQ(reader->TXT_SearchArea("NEEDLE"), (std::vector<int32_t>{4102, 4202}));
}

// Two writer processes append to the area while this one searches: every answer holds only
// records whose text has the key, and every record committed before the query started whose
// text has it.
TEST_F(TextSearch, TwoWritersAndASearcher) {
  constexpr int kEach = 2500;  // with the two, more than the tail a process keeps in memory
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      test::ConsoleCapture console;
      RamFileTable files(console);
      StdRandom random;
      BaseEnv env = home_.env;
      env.files = &files;
      env.console = &console;
      env.random = &random;
      MessageObj w(env);
      w.SetGDX(home_.Index() + "GO.GDX");
      if (!w.OpenGDX() || !w.SetBaseIndex(Long2Hex(kGeneral))) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        // Every seventh message of a writer holds its key, some of them across a block join.
        std::string body(static_cast<std::size_t>((i * 37) % 500), '.');
        if (i % 7 == 0) body += "Writer" + std::to_string(k) + "Key";
        body += " and the rest";
        if (Post(w, body) == 0) _exit(3);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  auto m = Make();
  int running = 2, rounds = 0;
  for (int round = 0; running > 0 && round < 100000; ++round, ++rounds) {
    for (pid_t& pid : kids) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = -1;
        --running;
      }
    }
    for (const std::string key : {"writer0key", "WRITER1KEY"}) {
      const auto before = std::filesystem::file_size(Path("GENERAL.IDX")) / 32;
      const auto got = m->TXT_SearchArea(key);
      const auto want = Reference(key);  // the record files afterwards: a superset in time
      std::vector<int32_t> want_before, got_before;
      for (int32_t r : want)
        if (static_cast<uint64_t>(r) < before) want_before.push_back(r);
      for (int32_t r : got)
        if (static_cast<uint64_t>(r) < before) got_before.push_back(r);
      EXPECT_EQ(got_before, want_before) << key << " round " << round;
      for (int32_t r : got) {
        EXPECT_TRUE(std::binary_search(want.begin(), want.end(), r)) << key << " " << r;
      }
    }
  }
  EXPECT_EQ(running, 0);
  EXPECT_GT(rounds, 1);  // searched while they wrote
  const auto last = m->TXT_SearchArea("writer1key");
  EXPECT_EQ(last, Reference("writer1key"));
  EXPECT_EQ(last.size(), static_cast<std::size_t>((kEach + 6) / 7));
}

// Every kind of bad side file is noticed; the answer stays right and the file is rebuilt.
TEST_F(TextSearch, BadSideFilesAreRebuilt) {
  auto m = Make();
  for (int i = 0; i < 50; ++i) Post(*m, i % 10 == 3 ? "the walrus said" : "nothing much");
  auto other = Make("Alice Smith", kOther);
  Post(*other, "the walrus elsewhere");
  ASSERT_EQ(other->TXT_SearchArea("walrus"), (std::vector<int32_t>{0}));
  const std::vector<int32_t> want = {3, 13, 23, 33, 43};
  ASSERT_EQ(m->TXT_SearchArea("walrus"), want);
  std::string good;
  ASSERT_TRUE(ReadWholeFile(Path("GENERAL.TRI"), good));
  std::string foreign;
  ASSERT_TRUE(ReadWholeFile(Path("OTHER.TRI"), foreign));
  // Shortened in place while this process has it mapped: never read past its end.
  std::filesystem::resize_file(Path("GENERAL.TRI"), 200);
  EXPECT_EQ(m->TXT_SearchArea("walrus"), want);

  const auto rebuilt = [&]() {
    std::string now;
    TrigramReader r;
    return ReadWholeFile(Path("GENERAL.TRI"), now) &&
           r.Attach(reinterpret_cast<const uint8_t*>(now.data()), now.size()) &&
           r.Header().handle == kGeneral && r.CoveredRecords() == 50;
  };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
  };
  const auto flip = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    return b;
  };
  const Case cases[] = {
      {"truncated", [&] { return good.substr(0, good.size() / 2); }},
      {"header only", [&] { return good.substr(0, kTrigramHeaderSize); }},
      {"empty", [&] { return std::string(); }},
      {"foreign", [&] { return foreign; }},
      {"header byte", [&] { return flip(20); }},
      {"directory byte", [&] { return flip(kTrigramHeaderSize + 40); }},
      {"postings byte", [&] { return flip(good.size() - 8); }},
      {"every posting",
       [&] {
         std::string b = good;
         TrigramReader r;
         r.Attach(reinterpret_cast<const uint8_t*>(good.data()), good.size());
         for (std::size_t i = r.Header().post_off; i < r.Header().unsure_off; ++i) b[i] = '\x01';
         return b;
       }},
  };
  for (const Case& c : cases) {
    // A new inode each time, as a tool or another node would leave it.
    std::filesystem::remove(Path("GENERAL.TRI"));
    home_.dir.Write("MSGS/GENERAL.TRI", c.bytes());
    home_.cache.Search().Clear();  // as a node that starts now
    auto fresh = Make();
    EXPECT_EQ(fresh->TXT_SearchArea("walrus"), want) << c.name;
    EXPECT_EQ(fresh->TXT_SearchArea("WALRUS SAID"), want) << c.name;
    EXPECT_TRUE(rebuilt()) << c.name;
  }
  // Stale: the area made again under the same name (new inodes, other texts).
  std::filesystem::remove(Path("GENERAL.IDX"));
  std::filesystem::remove(Path("GENERAL.HDR"));
  std::filesystem::remove(Path("GENERAL.TXT"));
  home_.dir.Write("MSGS/GENERAL.TRI", good);
  auto again = Make();
  Post(*again, "no such animal");
  Post(*again, "a walrus at last");
  EXPECT_EQ(again->TXT_SearchArea("walrus"), (std::vector<int32_t>{1}));
  EXPECT_TRUE(again->TXT_Reindex());
  EXPECT_EQ(again->TXT_SearchArea("walrus"), (std::vector<int32_t>{1}));
}

// The fold is a-z only: the bytes beside the letters ('[' and '{', '@' and '`') stay apart.
TEST(TextSearchKey, FoldsOnlyLettersAndTrims) {
  const uint8_t text[] = "xx{Abc}[ABC]`abc`@";
  const FoldedKey k("  aBc ");
  EXPECT_EQ(k.Text(), "ABC");
  EXPECT_TRUE(k.FindIn(text, sizeof text - 1));
  EXPECT_FALSE(FoldedKey("[abc]").FindIn(text, 7));
  EXPECT_TRUE(FoldedKey("[abc]").FindIn(text, sizeof text - 1));
  EXPECT_FALSE(FoldedKey("x[A").FindIn(text, sizeof text - 1));  // '{' is not '['
  EXPECT_FALSE(FoldedKey("@ABC").FindIn(text, sizeof text - 1));
  EXPECT_TRUE(FoldedKey("`ABC`").FindIn(text, sizeof text - 1));
  EXPECT_FALSE(FoldedKey("").FindIn(text, sizeof text - 1));
  // Long texts go through the 16-byte filter; the match at the very end is found.
  std::string big(1000, 'z');
  big += "Needle";
  EXPECT_TRUE(FoldedKey("nEEDLE").FindIn(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  EXPECT_FALSE(
      FoldedKey("nEEDLEs").FindIn(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
}

}  // namespace
}  // namespace tess
