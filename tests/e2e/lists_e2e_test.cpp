// Message lists end to end: real velor nodes over the TCP line and the spool directory, a home
// whose "General" holds 3,000 messages (the lists show the newest 1,500), a second area of 600,
// the private area, and the callers Ann Other (A) and Ben Caller (B), called by vlclient
// scripts. The lists' rows are read back from the client's `dump` of each window and compared
// with what the base holds; the files are compared byte for byte where nothing may change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "bases/message_base.h"
#include "bases/records.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/list_font.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kPassword = "Secret7";
constexpr const char* kAnn = "Ann Other";
constexpr const char* kBen = "Ben Caller";
constexpr int32_t kFirstDate = 789004800;
constexpr const char* kSearchWord = "zanzibarquux";
constexpr int kSearchHit = 2222;  // the General message whose text alone holds the word

const uint32_t kGeneral = StringCRC("GENERAL");
const uint32_t kOther = StringCRC("OTHER");

// One stored message, as the fixture wrote it.
struct Msg {
  uint32_t area = 0;
  int32_t record = 0;  // .IDX record
  uint32_t id = 0;
  std::string from, to, subj;
  int32_t date = 0;
  uint32_t attr = 0;
};

// Counts, so the ids come out the same in every run.
class CountingRandom final : public RandomSource {
 public:
  uint32_t Random(uint32_t n) override { return n == 0 ? 0 : (next_ += 7919u) % n; }

 private:
  uint32_t next_ = 0;
};

// The base as another process of the home sees it.
class BaseView {
 public:
  explicit BaseView(const std::string& home, std::string_view user = "Sys Op") : files_(console_) {
    env_.files = &files_;
    env_.console = &console_;
    env_.random = &random_;
    env_.index_dir = home + "INDEX/";
    env_.home = home;
    base = std::make_unique<MessageObj>(env_);
    base->SetGDX(home + "INDEX/GO.GDX");
    base->OpenGDX();
    base->SetUser(user, "");
  }
  uint32_t Post(uint32_t area, std::string_view from, std::string_view to, std::string_view subj,
                std::string_view text, int32_t date) {
    base->SetUser(from, "");
    base->SetBaseIndex(Long2Hex(area));
    BASEHDR h;
    h.MSG_FROM = std::string(from);
    h.MSG_TO = std::string(to);
    h.MSG_SUBJ = std::string(subj);
    return base->CreateMSG(h, text, date, 0);
  }
  BASEIDX Idx(uint32_t area, int32_t record) {
    base->SetBaseIndex(Long2Hex(area));
    BASEIDX r;
    base->IDX_GetRecord(record, r);
    return r;
  }
  // The GO.GDX record of this message and area (MSG_ATTR 0xFFFFFFFF when there is none).
  BaseGDX Gdx(uint32_t area, uint32_t id) {
    base->LoadGDX();
    for (int32_t i = 0; i < base->GDX_Size(); ++i) {
      BaseGDX g;
      if (base->GDX_GetRecord(i, g) && g.MSG_ID == id && g.BASE_ID == area) return g;
    }
    BaseGDX none;
    none.MSG_ATTR = 0xFFFFFFFFu;
    return none;
  }
  // The history records of one message: (action, who).
  std::vector<std::pair<int, uint32_t>> History(uint32_t area, uint32_t id) {
    base->SetBaseIndex(Long2Hex(area));
    base->DestroyHIS();
    base->LoadHIS();
    std::vector<std::pair<int, uint32_t>> out;
    for (int32_t p = base->HIS_FindFirst(id); p != -1; p = base->HIS_FindNext()) {
      BASEHIS h;
      if (base->HIS_GetRecord(p, h)) out.emplace_back(h.HIS_ACTN, h.HIS_WHAT);
    }
    return out;
  }

  std::unique_ptr<MessageObj> base;

 private:
  platform::StderrConsole console_{"e2e base"};
  RamFileTable files_;
  CountingRandom random_;
  BaseEnv env_;
};

std::string GeneralFrom(int i) {
  switch (i % 6) {
    case 0:
      return kAnn;
    case 1:
      return "ben caller";
    case 2:
      return "Sys Op";
    case 3:
      return "Maximilian Bartholomew Worthington-Smythe";
    default:
      return "Dee Dawson";
  }
}

std::string GeneralTo(int i) {
  if (i % 10 == 5) return "ANN OTHER";
  if (i % 10 == 7) return "BEN CALLER";
  if (i % 10 == 9) return "A VERY LONG ADDRESSEE NAME INDEED";
  return "ALL";
}

std::string GeneralSubject(int i) {
  switch (i % 3) {
    case 0:
      return std::to_string(i) + " $5, (ok)";
    case 1:
      return std::to_string(i) + " a long subject that runs past the width";
    default:
      return std::to_string(i) + " ok) end";
  }
}

// The home every test starts from, written once through the base's own writer and copied.
struct Fixture {
  test::TempDir dir;
  std::vector<Msg> general, other, mailbox;
};

Fixture& Built() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    const std::string home = fx->dir.str();
    fs::create_directories(home + "INDEX");
    fs::create_directories(home + "MSGS");
    fx->dir.Write("INDEX/MSGLIST.DAT", "04B6C36F,MSGS\\MAILBOX,Private Mail\r\n" +
                                           Long2Hex(kGeneral) + ",MSGS\\GENERAL,General\r\n" +
                                           Long2Hex(kOther) + ",MSGS\\OTHER,Other\r\n");
    BaseView w(home);
    auto post = [&](std::vector<Msg>& into, uint32_t area, const std::string& from,
                    const std::string& to, const std::string& subj, const std::string& text,
                    int32_t date) {
      Msg m{area, static_cast<int32_t>(into.size()), 0, from, to, subj, date, 0};
      m.id = w.Post(area, from, to, subj, text, date);
      EXPECT_NE(m.id, 0u);
      into.push_back(m);
    };
    for (int i = 0; i < 3000; ++i) {
      std::string text = "Body of message " + std::to_string(i) + "\r\n";
      if (i == kSearchHit) text += "the word " + std::string(kSearchWord) + " is here\r\n";
      post(fx->general, kGeneral, GeneralFrom(i), GeneralTo(i), GeneralSubject(i), text,
           kFirstDate + i * 3700);
    }
    for (int i = 0; i < 600; ++i) {
      post(fx->other, kOther, i % 20 == 0 ? kAnn : "Dee Dawson", i % 25 == 3 ? "ANN OTHER" : "ALL",
           "Other " + std::to_string(i), "Other body\r\n", kFirstDate + i * 600);
    }
    const char* pairs[][2] = {
        {kAnn, "BEN CALLER"}, {kBen, "ANN OTHER"}, {kAnn, "SYS OP"}, {kBen, "SYS OP"}};
    for (int k = 0; k < 40; ++k) {
      post(fx->mailbox, kPrivateAreaHandle, pairs[k % 4][0], pairs[k % 4][1],
           "Private " + std::to_string(k), "Private text\r\n", kFirstDate + k * 900);
    }
    // The addressee has read some of A's mail (the read-by icon).
    auto received = [&](Msg& m, const std::string& as) {
      w.base->SetUser(as, "");
      w.base->SetBaseIndex(Long2Hex(m.area));
      w.base->LoadIDX();
      EXPECT_TRUE(w.base->SetMsgAttrs(m.id, Msg_Recv));
      m.attr |= Msg_Recv;
    };
    for (std::size_t k = 0; k < 40; k += 8) received(fx->mailbox[k], "Ben Caller");
    for (std::size_t i = 1500; i < 3000; i += 60) received(fx->general[i], "Sys Op");
    return fx;
  }();
  return *f;
}

// Rows of one list window as the client dumped it.
struct DumpRow {
  int32_t row = 0;
  int batches = 0, replaced = 0, arrival = 0;
  std::string icon, item;
  std::vector<std::string> columns;
};
struct Dump {
  std::string title;
  int32_t index_size = 0, index_max = 0;
  std::map<int32_t, DumpRow> rows;
};

Dump ReadDump(const std::string& path) {
  Dump d;
  std::istringstream in(test::FileBytes(path));
  std::string line;
  auto fields = [](const std::string& l) {
    std::vector<std::string> f;
    std::size_t from = 0;
    while (true) {
      const std::size_t tab = l.find('\t', from);
      f.push_back(l.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    return f;
  };
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    if (!line.empty() && line[0] == '#') {
      d.title = f[0].substr(1);
      if (f.size() > 2) {
        d.index_size = std::atoi(f[1].c_str());
        d.index_max = std::atoi(f[2].c_str());
      }
      continue;
    }
    if (f.size() < 6) continue;
    DumpRow r;
    r.row = std::atoi(f[0].c_str());
    r.batches = std::atoi(f[1].c_str());
    r.replaced = std::atoi(f[2].c_str());
    r.arrival = std::atoi(f[3].c_str());
    r.icon = f[4];
    r.item = f[5];
    r.columns.assign(f.begin() + 6, f.end());
    d.rows[r.row] = r;
  }
  return d;
}

// The columns a message row shows: the names capitalised, the three texts cut to the list
// font's 125, 120 and 110 pixels, the date split at its first blank.
std::vector<std::string> Expected(const Msg& m) {
  const std::string when = UnixToString(m.date);
  const auto blank = when.find(' ');
  return {std::string(CutToListWidth(String_UpCaseFancy(m.from), 125)),
          std::string(CutToListWidth(String_UpCaseFancy(m.to), 120)),
          std::string(CutToListWidth(m.subj, 110)), when.substr(0, blank), when.substr(blank + 1)};
}

bool IsAnns(const Msg& m) { return m.from == kAnn || m.to == "ANN OTHER"; }

// Every file of the message base, by name, as bytes.
std::map<std::string, std::string> BaseFiles(const std::string& home) {
  std::map<std::string, std::string> out;
  for (const char* dir : {"MSGS", "INDEX"}) {
    for (const auto& e : fs::directory_iterator(home + dir)) {
      const std::string name = e.path().filename().string();
      if (name.find("USER") != std::string::npos || name == ".keep") continue;
      out[std::string(dir) + "/" + name] = test::FileBytes(e.path().string());
    }
  }
  return out;
}

class ListsE2e : public E2eTest {
 protected:
  ListsE2e() : fx_(Built()) {
    PrepareLogonHome(home, {{kAnn, "Annie", kPassword, "Dover"},
                            {kBen, "Benny", kPassword, "Hove"},
                            {"Bernard Bloggs", "Berny", kPassword, "Bath"}});
    fs::copy(fx_.dir.path() / "MSGS", home.path() / "MSGS", fs::copy_options::recursive);
    for (const char* f : {"MSGLIST.DAT", "GO.GDX"}) {
      fs::copy_file(fx_.dir.path() / "INDEX" / f, home.path() / "INDEX" / f);
    }
    // The menu offers what the checks open.
    const std::string res = home.str() + "RES/";
    fs::create_directories(res);
    for (const auto& e : fs::directory_iterator(DEMO_DIR "/resources")) {
      fs::copy_file(e.path(), res + e.path().filename().string());
    }
    std::string menu = test::FileBytes(res + "ROOT.MNU");
    menu += "XY=(120,220) DISP=(Other) ID=(OTHER) FUNC=(MSGLIST) DATA=(" + Long2Hex(kOther) +
            ") ACC=(0) TAGS=() \r\n"
            "XY=(220,220) DISP=(Private) ID=(PRIV) FUNC=(MSGLIST) DATA=(04B6C36F) ACC=(0) "
            "TAGS=() \r\n"
            "XY=(20,320) DISP=(Names) ID=(NAMES) FUNC=(NAMESERVER) DATA=() ACC=(0) TAGS=() \r\n"
            "XY=(120,320) DISP=(Comment) ID=(COMMENT) FUNC=(COMMENT) DATA=() ACC=(0) TAGS=() \r\n";
    home.Write("RES/ROOT.MNU", menu);
    const std::string cmd =
        std::string(VLCOMP_PATH) + " " + res + " " + home.str() + "COMPILED/ > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  static std::string Logon(const std::string& name) {
    return "logon \"" + name + "\" " + kPassword + " 40\nexpect ACCESS_FILT 20\n";
  }
  std::string DumpPath(const std::string& name) const { return home.str() + "dump-" + name; }
  std::string Console(int node) {
    const std::string log = home.str() + "velor-" + std::to_string(node) + ".log";
    return test::FileBytes(log) + test::FileBytes(log + ".err");
  }
  static std::string Open(uint32_t area) {
    return "send @HOST CMD=MSGLIST DATA=" + Long2Hex(area) + "\n";
  }

  // What A's mail box should hold: her mail in each area's window of the newest 1,500, by
  // subject (unique).
  std::map<std::string, const Msg*> Want() const {
    std::map<std::string, const Msg*> want;
    for (const std::vector<Msg>* area : {&fx_.general, &fx_.other, &fx_.mailbox}) {
      const std::size_t from = area->size() > 1500 ? area->size() - 1500 : 0;
      for (std::size_t i = from; i < area->size(); ++i) {
        if (IsAnns((*area)[i])) want[(*area)[i].subj] = &(*area)[i];
      }
    }
    return want;
  }

  // A fixed list: rows 0 .. size-1 each exactly once, in a batch.
  static void EachRowOnce(const Dump& d) {
    ASSERT_EQ(static_cast<int32_t>(d.rows.size()), d.index_size);
    for (const auto& [n, r] : d.rows) {
      EXPECT_EQ(r.batches, 1) << "row " << n;
      EXPECT_GT(r.arrival, 0) << "row " << n;
    }
  }

  Fixture& fx_;
};

// The General list over the TCP line: 1,500 rows each once, the columns as stored (cuts, a
// comma, "$" and ")"), the read icon and a read record after a double click; then, opened
// again, "page 1200" brings the rows from 1200 first.
TEST_F(ListsE2e, GeneralListsTheWindowOnceAndPagesFrom1200) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const std::string script = Logon(kAnn) + Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "rows all 60\n"
                             "dump " +
                             DumpPath("all") +
                             "\n"
                             "open 7\n"
                             "expect SETICON 10 F8F895CB\n"
                             "close\n" +
                             Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "page 1200\n"
                             "rows all 60\n"
                             "dump " +
                             DumpPath("paged") + "\nhangup\n";
  const ClientRun run = RunClient({TcpLine(port)}, script, 150);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const Dump d = ReadDump(DumpPath("all"));
  EXPECT_EQ(d.title, "General - 1500 Messages.");
  EXPECT_EQ(d.index_size, 1500);
  EXPECT_EQ(d.index_max, 1500);
  EachRowOnce(d);
  for (int32_t n = 0; n < 1500 && d.rows.count(n); ++n) {
    const Msg& m = fx_.general[1500 + static_cast<std::size_t>(n)];
    const DumpRow& r = d.rows.at(n);
    EXPECT_EQ(r.item, Long2Hex(m.id)) << "row " << n;
    EXPECT_EQ(r.columns, Expected(m)) << "row " << n;
    // A's own messages carry her creation record, so they show as read.
    EXPECT_EQ(r.icon, m.from == kAnn ? "F8F895CB" : "CDADFDD7") << "row " << n;
  }
  // The cuts left something to cut, and the awkward characters came through.
  EXPECT_EQ(d.rows.at(0).columns.at(2), "1500 $5, (ok)");
  EXPECT_EQ(d.rows.at(2).columns.at(2), "1502 ok) end");
  EXPECT_LT(d.rows.at(1).columns.at(2).size(), GeneralSubject(1501).size());
  EXPECT_LT(d.rows.at(3).columns.at(0).size(), GeneralFrom(1503).size());
  EXPECT_EQ(d.rows.at(1).columns.at(0), "Ben Caller");

  // The double click on row 7 left a read record of A's.
  BaseView v(home.str());
  const auto his = v.History(kGeneral, fx_.general[1507].id);
  EXPECT_NE(std::find(his.begin(), his.end(), std::make_pair(1, UserNameCRC(kAnn))), his.end());

  const Dump p = ReadDump(DumpPath("paged"));
  EachRowOnce(p);
  ASSERT_EQ(p.rows.size(), 1500u);
  // After row 1200 arrived, every row from 1200 on came before any row below it that was
  // still unsent.
  int last_high = 0, first_low_after = 1 << 30;
  const int at_1200 = p.rows.at(1200).arrival;
  for (const auto& [n, r] : p.rows) {
    if (n >= 1200) last_high = std::max(last_high, r.arrival);
    if (n < 1200 && r.arrival > at_1200) first_low_after = std::min(first_low_after, r.arrival);
  }
  EXPECT_LT(last_high, first_low_after);
  EXPECT_LT(at_1200, 100) << "the page came late";
  // Row 7 shows it read now.
  EXPECT_EQ(p.rows.at(7).icon, "F8F895CB");
}

// A list of Other (600 messages) stays open on the spool node while another process appends
// two messages and deletes an older one: rows 600 and 601 come with a rescan, nothing twice. The
// General list, full at 1,500, grows no further; opened again it shows the new messages.
TEST_F(ListsE2e, ARescanOnTheSpoolNodeBringsAppendedRowsOnce) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string script = Logon(kAnn) + Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "rows all 60\n" +
                             Open(kOther) +
                             "list \"Other - 600 Messages.\" 20\n"
                             "rows all 60\n"
                             "dump " +
                             DumpPath("other") +
                             "\n"
                             "rows 602 40\n"
                             "wait 2\n"
                             "dump " +
                             DumpPath("grown") +
                             "\n"
                             "list \"General - 1500 Messages.\"\n"
                             "dump " +
                             DumpPath("general") +
                             "\n"
                             "close\n" +
                             Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "rows all 60\n"
                             "dump " +
                             DumpPath("reopened") + "\nhangup\n";
  const int client = StartClient({"spool:" + spool}, script);
  ASSERT_TRUE(WaitForFile(DumpPath("other"), 120));
  BaseView v(home.str());
  const uint32_t a = v.Post(kOther, "Dee Dawson", "ALL", "Appended one", "x\r\n", kFirstDate);
  const uint32_t b = v.Post(kOther, "Dee Dawson", "ALL", "Appended two", "y\r\n", kFirstDate);
  v.base->SetUser("Dee Dawson", "");
  v.base->SetBaseIndex(Long2Hex(kOther));
  v.base->LoadIDX();
  EXPECT_TRUE(v.base->SetMsgAttrs(fx_.other[1].id, Msg_Del));
  const uint32_t g = v.Post(kGeneral, "Dee Dawson", "ALL", "General appended", "z\r\n", kFirstDate);
  const std::vector<ClientRun> runs = WaitClients({client}, 150);
  ASSERT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;

  const Dump grown = ReadDump(DumpPath("grown"));
  ASSERT_EQ(grown.rows.size(), 602u);
  for (const auto& [n, r] : grown.rows) EXPECT_EQ(r.batches, 1) << "row " << n;
  EXPECT_EQ(grown.rows.at(600).item, Long2Hex(a));
  EXPECT_EQ(grown.rows.at(601).item, Long2Hex(b));
  EXPECT_EQ(grown.rows.at(600).columns.at(2), "Appended one");

  const Dump general = ReadDump(DumpPath("general"));
  EXPECT_EQ(general.rows.size(), 1500u);
  for (const auto& [n, r] : general.rows) EXPECT_EQ(r.batches, 1) << "row " << n;
  const Dump reopened = ReadDump(DumpPath("reopened"));
  ASSERT_EQ(reopened.rows.size(), 1500u);
  EXPECT_EQ(reopened.rows.at(1499).item, Long2Hex(g));
  EXPECT_EQ(reopened.rows.at(0).item, Long2Hex(fx_.general[1501].id));
}

// A's mail box over the TCP line: exactly A's mail in the windows of the three areas, with the
// read-by icon where her mail was received; row 5000 is refused with a console line and
// changes nothing; a real row is deleted in .IDX and GO.GDX; the private area's message list
// shows only A's own mail.
TEST_F(ListsE2e, TheMailBoxShowsExactlyTheCallersMail) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const std::map<std::string, std::string> before = BaseFiles(home.str());
  const std::string script = Logon(kAnn) +
                             "send @HOST CMD=MAILBOX\n"
                             "list \"Private Mail Box\" 20\n"
                             "rows " +
                             std::to_string(Want().size()) +
                             " 60\n"
                             "wait 2\n"
                             "dump " +
                             DumpPath("mailbox") +
                             "\n"
                             "send list CMD=DELETE DATA=00001388 EXTRA=00001388\n"
                             "waitfile " +
                             Gate("refused") +
                             " 30\n"
                             "delete 3\n"
                             "row 3 Deleted\n"
                             "dump " +
                             DumpPath("deleted") + "\n" + Open(kPrivateAreaHandle) +
                             "list \"Private Mail - \" 20\n"
                             "rows all 30\n"
                             "dump " +
                             DumpPath("private") + "\nhangup\n";
  const int client = StartClient({TcpLine(port)}, script);
  EXPECT_TRUE(WaitUntil([&] { return Console(1).find("Mail box: row") != std::string::npos; }, 90))
      << Console(1);
  EXPECT_EQ(BaseFiles(home.str()), before) << "the refused row changed a file";
  OpenGate("refused");
  const std::vector<ClientRun> runs = WaitClients({client}, 90);
  ASSERT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;

  const std::map<std::string, const Msg*> want = Want();
  const Dump mb = ReadDump(DumpPath("mailbox"));
  ASSERT_EQ(mb.rows.size(), want.size());
  std::set<std::string> seen;
  for (const auto& [n, r] : mb.rows) {
    EXPECT_EQ(r.batches, 1) << "row " << n;
    EXPECT_EQ(r.item, Long2Hex(static_cast<uint32_t>(n)));
    ASSERT_GE(r.columns.size(), 3u);
    const std::vector<std::string>& columns = r.columns;
    const auto it = std::find_if(want.begin(), want.end(),
                                 [&](const auto& w) { return Expected(*w.second) == columns; });
    ASSERT_NE(it, want.end()) << "row " << n << " is not A's mail: " << r.columns[2];
    EXPECT_TRUE(seen.insert(it->first).second) << "twice: " << it->first;
    const Msg& m = *it->second;
    const char* icon = m.from == kAnn ? (IsRecv(m.attr) ? "2E2EBD02" : "F8F895CB") : "CDADFDD7";
    EXPECT_EQ(r.icon, icon) << it->first;
  }
  // Row 3 is deleted on disk, in .IDX and in GO.GDX.
  const Dump del = ReadDump(DumpPath("deleted"));
  EXPECT_EQ(del.rows.at(3).icon, "0");
  EXPECT_EQ(del.rows.at(3).item, "FFFFFFFF");
  EXPECT_EQ(del.rows.at(3).columns, std::vector<std::string>{"Deleted"});
  const auto gone = std::find_if(want.begin(), want.end(), [&](const auto& w) {
    return Expected(*w.second) == mb.rows.at(3).columns;
  });
  ASSERT_NE(gone, want.end());
  BaseView v(home.str());
  EXPECT_EQ(v.Idx(gone->second->area, gone->second->record).MSG_ATTR, Msg_Del);
  EXPECT_EQ(v.Gdx(gone->second->area, gone->second->id).MSG_ATTR, Msg_Del);

  // The private area's own list: A's mail, nobody else's (the row deleted above was hers only
  // if it lay in the private area).
  const Dump priv = ReadDump(DumpPath("private"));
  std::set<std::string> priv_want;
  for (const Msg& m : fx_.mailbox) {
    if (IsAnns(m) && !(gone->second == &m)) priv_want.insert(Long2Hex(m.id));
  }
  std::set<std::string> priv_got;
  for (const auto& [n, r] : priv.rows) priv_got.insert(r.item);
  EXPECT_EQ(priv_got, priv_want);
}

// The search through its form, a name finder into a window of the client's, and with
// UseMultiAdmin the comment list, on the spool node.
TEST_F(ListsE2e, SearchNameFinderAndCommentList) {
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool,
                 "UseMultiAdmin=1\r\n" + LogonSection() +
                     "[ADMIN_LIST]\r\nSys Op, The operator (main)\r\nHelper Two, Second\r\n");
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  const std::string transcript = home.str() + "search.transcript";
  const std::string script = Logon(kAnn) + Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "send list CMD=MSGSEARCH\n"
                             "expect DISPLAY_SHOWPLT 20 DATA=MSEARCH\n"
                             "answer SRCHSTR=" +
                             kSearchWord +
                             "\n"
                             "list \"Message Search\" 20\n"
                             "title \"Message Search - Search Complete.\" 120\n"
                             "rows all 20\n"
                             "dump " +
                             DumpPath("search") +
                             "\n"
                             "send @HOST CMD=NAMESERVER DATA=NAMEWIN1 NAME=(ben)\n"
                             "list \"Name Finder\" 20\n"
                             "title \"Name Finder - Search Complete.\" 30\n"
                             "rows all 20\n"
                             "dump " +
                             DumpPath("names") +
                             "\n"
                             "send @HOST CMD=COMMENT\n"
                             "list \"Comment to:\" 20\n"
                             "row 0 \"Sys Op\" \"The operator (main)\"\n"
                             "row 1 \"Helper Two\" Second\n"
                             "hangup\n";
  const ClientRun run = RunClient({"spool:" + spool, "--transcript", transcript}, script, 200);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const Dump hits = ReadDump(DumpPath("search"));
  ASSERT_EQ(hits.rows.size(), 1u);
  EXPECT_EQ(hits.rows.at(0).item, Long2Hex(fx_.general[kSearchHit].id));
  EXPECT_EQ(hits.rows.at(0).columns, Expected(fx_.general[kSearchHit]));
  // The progress titles rise by at least 5 % each, then the search is complete.
  std::vector<int> percents;
  bool complete = false;
  std::istringstream in(test::FileBytes(run.transcript.empty() ? transcript : transcript));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("CMD=SETTITLE") == std::string::npos) continue;
    if (line.find("Message Search - Search Complete.") != std::string::npos) complete = true;
    const auto at = line.find("Message Search - ");
    if (at == std::string::npos || complete) continue;
    percents.push_back(std::atoi(line.c_str() + at + 17));
  }
  EXPECT_TRUE(complete);
  ASSERT_FALSE(percents.empty());
  for (std::size_t i = 1; i < percents.size(); ++i) {
    EXPECT_GE(percents[i] - percents[i - 1], 5) << "after " << percents[i - 1];
  }
  const Dump names = ReadDump(DumpPath("names"));
  std::set<std::string> found;
  for (const auto& [n, r] : names.rows) found.insert(r.columns.at(0));
  EXPECT_EQ(found, (std::set<std::string>{"Ben Caller from Hove."}));
  EXPECT_TRUE(WaitReport(2, "2 Completed Name Find on \"BEN\"", 10));
}

// Hostile lines to an open list (a second SETRES, SETPAGE -5 and $FFFF, a DOUBLE_CLICK with
// 200 bytes of junk, a DELETE with junk) change no file and end nothing; the same call then
// opens and reads a list as usual.
TEST_F(ListsE2e, HostileLinesChangeNothingAndTheCallGoesOn) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  const std::map<std::string, std::string> before = BaseFiles(home.str());
  std::string junk;
  for (int i = 0; i < 200; ++i) junk += "x$(),=7F!~ "[i % 11];
  const std::string script = Logon(kAnn) + Open(kOther) +
                             "list \"Other - 600 Messages.\" 20\n"
                             "rows 10 30\n"
                             "send list CMD=SETRES DATA=04B6C36F\n"
                             "send list CMD=SETPAGE DATA=-5\n"
                             "send list CMD=SETPAGE DATA=$FFFF\n"
                             "send list CMD=DOUBLE_CLICK DATA=" +
                             junk +
                             "\n"
                             "send list CMD=DELETE DATA=zz$(9 EXTRA=)(qq\n"
                             "send list CMD=DELETE DATA=" +
                             junk.substr(0, 100) + " EXTRA=" + junk.substr(100) +
                             "\n"
                             "acked 20\n"
                             "wait 2\n"
                             "dump " +
                             DumpPath("hostile") +
                             "\n"
                             "waitfile " +
                             Gate("checked") +
                             " 30\n"
                             "rows all 60\n"
                             "dump " +
                             DumpPath("after") +
                             "\n"
                             "close\n" +
                             Open(kGeneral) +
                             "list \"General - 1500 Messages.\" 20\n"
                             "open 4\n"
                             "expect SETICON 20 F8F895CB\n"
                             "hangup\n";
  const int client = StartClient({TcpLine(port)}, script);
  if (!WaitForFile(DumpPath("hostile"), 90)) {
    const std::vector<ClientRun> runs = WaitClients({client}, 1);
    FAIL() << runs[0].out << runs[0].err;
  }
  EXPECT_EQ(BaseFiles(home.str()), before) << "a hostile line changed a file";
  OpenGate("checked");
  const std::vector<ClientRun> runs = WaitClients({client}, 120);
  ASSERT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;
  const Dump after = ReadDump(DumpPath("after"));
  EXPECT_EQ(after.title, "Other - 600 Messages.");
  ASSERT_EQ(after.rows.size(), 600u);
  for (const auto& [n, r] : after.rows) EXPECT_EQ(r.batches, 1) << "row " << n;
  BaseView v(home.str());
  const auto his = v.History(kGeneral, fx_.general[1504].id);
  EXPECT_NE(std::find(his.begin(), his.end(), std::make_pair(1, UserNameCRC(kAnn))), his.end());
}

// Two nodes at once: A deletes 200 of her own General messages over the TCP line while B
// double-clicks 200 others over the spool directory. Every delete is in .IDX and GO.GDX, every
// read in .HIS, and none is undone.
TEST_F(ListsE2e, TwoNodesDeleteAndReadAtOnce) {
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  const std::string spool = home.str() + "SPOOL/";
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  std::string deletes, opens;
  std::vector<const Msg*> deleted, read;
  for (int n = 0; n < 1200; n += 6) {  // rows of A's own messages (records 1500 + n)
    // Each waits for the host's answer, as a caller clicking would: the answers must not
    // outrun the line.
    deletes += "delete " + std::to_string(n) + "\nrow " + std::to_string(n) + " Deleted\n";
    deleted.push_back(&fx_.general[1500 + static_cast<std::size_t>(n)]);
    opens += "open " + std::to_string(n + 3) + "\nexpect SETICON 20 F8F895CB\n";
    read.push_back(&fx_.general[1503 + static_cast<std::size_t>(n)]);
  }
  ASSERT_EQ(deleted.size(), 200u);
  auto prelude = [&](const std::string& who, const std::string& name) {
    return Logon(who) + Open(kGeneral) +
           "list \"General - 1500 Messages.\" 20\n"
           "rows all 90\n"
           "dump " +
           DumpPath(name) + "\nwaitfile " + Gate("go") + " 60\n";
  };
  const int a = StartClient({TcpLine(port)}, prelude(kAnn, "a") + deletes + "acked 30\nhangup\n");
  const int b =
      StartClient({"spool:" + spool}, prelude(kBen, "b") + opens + "acked 30\nwait 3\nhangup\n");
  ASSERT_TRUE(WaitForFile(DumpPath("a"), 150));
  ASSERT_TRUE(WaitForFile(DumpPath("b"), 150));
  OpenGate("go");
  const std::vector<ClientRun> runs = WaitClients({a, b}, 150);
  auto said = [&](int node) {
    std::string all = Console(node);
    for (const std::string& r : Reports(node)) all += r + "\n";
    return all;
  };
  ASSERT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err << said(1);
  ASSERT_EQ(runs[1].exit_code, 0) << runs[1].out << runs[1].err << said(2);

  BaseView v(home.str());
  for (const Msg* m : deleted) {
    EXPECT_EQ(v.Idx(kGeneral, m->record).MSG_ATTR, Msg_Del) << m->subj;
    EXPECT_EQ(v.Gdx(kGeneral, m->id).MSG_ATTR, Msg_Del) << m->subj;
  }
  for (const Msg* m : read) {
    const auto his = v.History(kGeneral, m->id);
    EXPECT_NE(std::find(his.begin(), his.end(), std::make_pair(1, UserNameCRC(kBen))), his.end())
        << m->subj;
    // Nothing of it changes but the received mark, which the reader a double click opens sets
    // when the caller is the addressee, if it got that far before the hang-up.
    EXPECT_EQ(v.Idx(kGeneral, m->record).MSG_ATTR & ~Msg_Recv, m->attr & ~Msg_Recv) << m->subj;
  }
}

}  // namespace
}  // namespace tess::e2e
