// Several node processes writing one area at once, and a writer killed in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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
    const auto found = CheckArea();
    EXPECT_EQ(found.size(), static_cast<std::size_t>(run.writers * run.each));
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

}  // namespace
}  // namespace tess
