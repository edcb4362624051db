// The message lists at size: a real MListObj (the public area's list) and MailBoxObj (the
// caller's mail in every area) run through the cell runtime on a fake link, in network mode
// (the line is a spool directory) and on a serial line, passes driven back to back, over the
// data sets of base_data.h (10,000 and 100,000 messages; --full adds 1,000,000). SQLite in the
// same run makes the same rows (the same columns, the read flag from a history table indexed
// by message and reader, and for the mail box the caller's mail in each area's window).
//
// For each list and line: the time from SETRES to the first batch handed to the link (the work
// of every pass up to it), the passes that took, and rows per second up to the last row; for
// the message list also a double click (which appends a read record) followed by the next
// batch, against the next batch alone. BENCH lines:
//
//   lists.<list>.first_row.<size>.vs_sqlite     our time to the first batch / SQLite's
//   lists.<list>.rows_per_s.<size>.vs_sqlite    our rate / SQLite's
//   lists.<list>.first_row.growth               largest size over 10,000 (network mode)
//   lists.<list>.passes_to_first_row            at the largest size (network mode)
//   lists.msglist.open_then_batch.<size>        (open + next batch) / the next batch alone
//
// The lists start as a call leaves the base: GO.GDX loaded and the caller's mail in it found
// (the new-mail check); the mail box is also run cold, with neither (first_row_cold_ms).
//
// and the raw figures (ms, passes, rows/s) for each list, line and size.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bases/base_cache.h"
#include "bases/message_base.h"
#include "bench/base_data.h"
#include "cells/message_lists.h"
#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/dates.h"
#include "common/list_font.h"
#include "common/text.h"
#include "common/vars.h"
#include "tests/support/fake_link.h"

namespace tess::bench {
namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The caller: the one with CallerMail(n) of the messages.
const std::string kCaller = ListCaller();

// The node as the lists see it.
class BenchNode final : public SessionServices, public BaseServices {
 public:
  BenchNode(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  MessageObj* MessageBase() override { return base.get(); }
  void Report(ReportCode, std::string_view) override {}
  std::string SysOpName() override { return "Sys Op"; }

  CallerState caller;
  std::unique_ptr<MessageObj> base;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

struct ListRun {
  double first_ms = -1;  // SETRES to the first batch
  int passes = 0;        // passes to the first batch
  int batch_rows = 0;    // rows in the first batch
  int rows = 0;          // rows in all
  double last_ms = 0;    // SETRES to the last row
  double open_then_batch_ms = -1, batch_ms = -1;
  std::vector<std::string> texts;  // every row as sent, after its "X(n)"
  std::string opened;              // the item double-clicked
};

// The rows of what was sent, after their "X(n)".
void RowTexts(const std::vector<test::SentPacket>& sent, std::vector<std::string>& out) {
  for (const test::SentPacket& p : sent) {
    if (p.kind == P_ComPkt) continue;
    std::size_t from = 0;
    while (from < p.bytes.size()) {
      std::size_t end = p.bytes.find_first_of("\r\n", from);
      if (end == std::string::npos) end = p.bytes.size();
      const std::string line = p.bytes.substr(from, end - from);
      if (line.rfind("X(", 0) == 0 && line.find(')') != std::string::npos) {
        out.push_back(line.substr(line.find(')') + 1));
      }
      from = end + 1;
    }
  }
}

int CountRows(const std::vector<test::SentPacket>& sent) {
  int n = 0;
  for (const test::SentPacket& p : sent) {
    if (p.kind == P_ComPkt) continue;
    for (std::size_t at = p.bytes.find("X("); at != std::string::npos;
         at = p.bytes.find("X(", at + 2)) {
      if (at == 0 || p.bytes[at - 1] == '\n' || p.bytes[at - 1] == '\r') ++n;
    }
  }
  return n;
}

// The item of the first row of a batch (the message list's MSG_ID).
std::string FirstItem(const std::vector<test::SentPacket>& sent) {
  for (const test::SentPacket& p : sent) {
    if (p.kind == P_ComPkt) continue;
    const auto i = p.bytes.find("I(");
    if (i != std::string::npos) return p.bytes.substr(i + 2, 8);
  }
  return {};
}

// One list of one kind on one line over the data set, from SETRES to its last row.
template <typename Cell>
ListRun RunList(BaseData& data, BaseCache& cache, bool network, const std::string& setres,
                bool measure_open, bool warm = true) {
  test::LinkedContext env;
  env.link.spool_line = network;
  VlConfig config{env.ctx.ram, env.console};
  config.SetHome(data.Root());
  BenchNode node(env.ctx, config);
  StdRandom random;
  BaseEnv benv;
  benv.files = &env.ctx.ram;
  benv.cache = &cache;
  benv.console = &env.console;
  benv.random = &random;
  benv.index_dir = data.Index();
  benv.home = data.Root();
  node.base = std::make_unique<MessageObj>(benv);
  node.base->SetGDX(data.Index() + "GO.GDX");
  node.base->OpenGDX();
  node.base->SetUser(kCaller, "");
  // The node's copy of GO.GDX and the caller's part of it, as the call's start leaves them
  // (its new-mail check walks the caller's mail); cold: neither.
  if (warm) node.base->CheckNewMail();
  SetFieldText(node.caller.user.User_ActiveData.Name, kCaller);

  ListRun r;
  const Clock::time_point start = Clock::now();
  env.ctx.CellDrv.AddCell(
      std::make_unique<Cell>(env.ctx.CellDrv, "LIST0001", "0", ListPorts{node, node}));
  env.ctx.CellDrv.AddMsg("LIST0001", setres);
  int idle = 0;
  std::string item;
  for (int pass = 1; pass < 2000000 && idle < 2000; ++pass) {
    env.ctx.CellDrv.RunNet();
    const std::vector<test::SentPacket> sent = env.link.Drain();
    const int n = CountRows(sent);
    RowTexts(sent, r.texts);
    if (n == 0) {
      ++idle;
      continue;
    }
    idle = 0;
    if (r.rows == 0) {
      r.first_ms = MsSince(start);
      r.passes = pass;
      r.batch_rows = n;
      item = FirstItem(sent);
    }
    r.rows += n;
    r.last_ms = MsSince(start);
    if (measure_open && r.open_then_batch_ms < 0 && r.rows > r.batch_rows) {
      // The next batch alone, then a double click followed by the next batch.
      Clock::time_point t = Clock::now();
      int got = 0;
      while (got == 0 && idle < 2000) {
        env.ctx.CellDrv.RunNet();
        got = CountRows(env.link.Drain());
        idle = got ? 0 : idle + 1;
      }
      r.batch_ms = MsSince(t);
      r.rows += got;
      t = Clock::now();
      env.ctx.CellDrv.AddMsg("LIST0001", "CMD=DOUBLE_CLICK DATA=" + item);
      r.opened = item;
      got = 0;
      while (got == 0 && idle < 2000) {
        env.ctx.CellDrv.RunNet();
        got = CountRows(env.link.Drain());
        idle = got ? 0 : idle + 1;
      }
      r.open_then_batch_ms = MsSince(t);
      r.rows += got;
      r.last_ms = MsSince(start);
    }
  }
  return r;
}

// The same rows from SQLite: the time to the first batch's worth of rows, and to all of them.
struct SqlRun {
  double first_ms = -1, last_ms = 0;
  int rows = 0;
  std::vector<std::string> texts;
};

SqlRun SqlRows(Sql& db, const char* sql, const std::vector<int64_t>& binds, int first_batch,
               bool mailbox_icons) {
  SqlRun r;
  const Clock::time_point start = Clock::now();
  sqlite3_stmt* st = db.Prepare(sql);
  for (std::size_t i = 0; i < binds.size(); ++i) {
    sqlite3_bind_int64(st, static_cast<int>(i + 1), binds[i]);
  }
  const uint32_t caller_crc = IndexNameCRC(kCaller);
  while (sqlite3_step(st) == SQLITE_ROW) {
    BASEHDR h;
    h.MSG_FROM = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    h.MSG_TO = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    h.MSG_SUBJ = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    const auto dt = static_cast<int32_t>(sqlite3_column_int64(st, 4));
    const bool read = sqlite3_column_int64(st, 5) != 0;
    std::string_view icon = read ? kIconRead : kIconUnread;
    if (mailbox_icons && static_cast<uint32_t>(sqlite3_column_int64(st, 6)) == caller_crc &&
        (sqlite3_column_int64(st, 7) & Msg_Recv) != 0) {
      icon = kIconReadByAddressee;
    }
    r.texts.push_back(ListRow(MessageColumns(h, dt), icon,
                              mailbox_icons
                                  ? Long2Hex(static_cast<uint32_t>(r.rows))
                                  : Long2Hex(static_cast<uint32_t>(sqlite3_column_int64(st, 0)))));
    ++r.rows;
    if (r.rows == first_batch) r.first_ms = MsSince(start);
  }
  if (r.first_ms < 0) r.first_ms = MsSince(start);
  r.last_ms = MsSince(start);
  sqlite3_finalize(st);
  return r;
}

// The window's first id (the 1,500th newest) of an area in SQLite.
int64_t WindowStart(Sql& db, uint32_t area) {
  sqlite3_stmt* st = db.Prepare(
      "SELECT min(id) FROM (SELECT id FROM msgs WHERE area=? ORDER BY id DESC LIMIT 1500)");
  sqlite3_bind_int64(st, 1, area);
  int64_t v = 0;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

struct SizeFigures {
  int size = 0;
  ListRun ours[2][2];  // [list: 0 msglist, 1 mailbox][line: 0 network, 1 serial]
  SqlRun sql[2];
};

const char* kListName[2] = {"msglist", "mailbox"};
const char* kLineName[2] = {"network", "serial"};

SizeFigures Measure(int size) {
  SizeFigures f;
  f.size = size;
  std::unique_ptr<BaseData> data = BaseData::Open(size);
  if (!data) {
    std::fprintf(stderr, "bench lists: no data set of %d\n", size);
    return f;
  }
  data->Checkpoint();  // the double click appends a read record: the set is restored after
  Sql& db = data->Db();
  // The history table: every message's creation record, indexed by message and reader.
  db.Exec(
      "CREATE TEMP TABLE his(msg INT, reader INT);"
      "INSERT INTO his SELECT msg_id, orig FROM msgs;"
      "CREATE INDEX temp.his_msg ON his(msg, reader);");
  BaseCache cache;
  for (int list = 0; list < 2; ++list) {
    for (int line = 0; line < 2; ++line) {
      const bool network = line == 0;
      f.ours[list][line] = list == 0
                               ? RunList<MListObj>(*data, cache, network,
                                                   "CMD=SETRES DATA=" + Long2Hex(kGeneral), network)
                               : RunList<MailBoxObj>(*data, cache, network, "CMD=SETRES", false);
      const ListRun& r = f.ours[list][line];
      std::printf("BENCH lists.%s.%s.%d.first_row_ms %.3f ms\n", kListName[list], kLineName[line],
                  size, r.first_ms);
      std::printf("BENCH lists.%s.%s.%d.passes_to_first_row %d passes\n", kListName[list],
                  kLineName[line], size, r.passes);
      std::printf("BENCH lists.%s.%s.%d.rows %d rows\n", kListName[list], kLineName[line], size,
                  r.rows);
      std::printf("BENCH lists.%s.%s.%d.rows_per_s %.0f rows/s\n", kListName[list], kLineName[line],
                  size, r.last_ms > 0 ? r.rows * 1000.0 / r.last_ms : 0.0);
    }
  }
  {
    // The mail box with the GO.GDX copy still to be loaded, beside the figures above.
    BaseCache cold_cache;
    const ListRun cold =
        RunList<MailBoxObj>(*data, cold_cache, true, "CMD=SETRES", false, /*warm=*/false);
    std::printf("BENCH lists.mailbox.network.%d.first_row_cold_ms %.3f ms\n", size, cold.first_ms);
  }
  if (const auto id = ParseHex(f.ours[0][0].opened)) {
    // The read record the double click appended, in the peer's history too.
    db.Exec(("INSERT INTO his VALUES(" + std::to_string(*id) + ", " +
             std::to_string(IndexNameCRC(kCaller)) + ")")
                .c_str());
  }
  const int first_batch = f.ours[0][0].batch_rows > 0 ? f.ours[0][0].batch_rows : 32;
  f.sql[0] = SqlRows(db,
                     "SELECT msg_id, mfrom, mto, subj, dt, EXISTS(SELECT 1 FROM his WHERE "
                     "msg=msgs.msg_id AND reader=?1), orig, attr FROM (SELECT * FROM msgs WHERE "
                     "area=?2 ORDER BY id DESC LIMIT 1500) AS msgs WHERE (attr & 8)=0 ORDER BY id",
                     {IndexNameCRC(kCaller), kGeneral}, first_batch, false);
  const int mb_batch = f.ours[1][0].batch_rows > 0 ? f.ours[1][0].batch_rows : 20;
  f.sql[1] =
      SqlRows(db,
              "SELECT msg_id, mfrom, mto, subj, dt, EXISTS(SELECT 1 FROM his WHERE "
              "msg=msgs.msg_id AND reader=?1), orig, attr FROM msgs WHERE (dest=?1 OR orig=?1) "
              "AND (attr & 8)=0 AND ((area=?2 AND id>=?3) OR (area=?4 AND id>=?5)) ORDER BY id",
              {IndexNameCRC(kCaller), kGeneral, WindowStart(db, kGeneral), kMailbox,
               WindowStart(db, kMailbox)},
              mb_batch, true);
  for (int list = 0; list < 2; ++list) {
    const SqlRun& s = f.sql[list];
    std::printf("BENCH lists.%s.sqlite.%d.first_row_ms %.3f ms\n", kListName[list], size,
                s.first_ms);
    std::printf("BENCH lists.%s.sqlite.%d.rows %d rows\n", kListName[list], size, s.rows);
    const ListRun& o = f.ours[list][0];
    if (o.first_ms > 0 && s.first_ms > 0) {
      std::printf("BENCH lists.%s.first_row.%d.vs_sqlite %.3f ratio\n", kListName[list], size,
                  o.first_ms / s.first_ms);
    }
    if (o.last_ms > 0 && s.last_ms > 0 && s.rows > 0) {
      const double ours = o.rows * 1000.0 / o.last_ms, theirs = s.rows * 1000.0 / s.last_ms;
      std::printf("BENCH lists.%s.rows_per_s.%d.vs_sqlite %.3f ratio\n", kListName[list], size,
                  ours / theirs);
    }
    // The same rows: the serial run's (the network run's double click changed a read flag).
    const std::vector<std::string>& ours = f.ours[list][1].texts;
    std::size_t differ = ours.size() == s.texts.size() ? 0 : std::max(ours.size(), s.texts.size());
    for (std::size_t i = 0; differ == 0 && i < ours.size(); ++i) differ += ours[i] != s.texts[i];
    for (std::size_t i = 0; i < ours.size() && i < s.texts.size(); ++i) {
      if (ours[i] != s.texts[i]) {
        std::fprintf(stderr, "bench lists: %s row %zu differs:\n  ours   %s\n  sqlite %s\n",
                     kListName[list], i, ours[i].c_str(), s.texts[i].c_str());
        break;
      }
    }
    std::printf("BENCH lists.%s.%d.rows_not_as_sqlite %zu rows\n", kListName[list], size, differ);
  }
  const ListRun& m = f.ours[0][0];
  if (m.batch_ms > 0) {
    std::printf("BENCH lists.msglist.open_then_batch.%d %.3f ratio\n", size,
                m.open_then_batch_ms / m.batch_ms);
  }
  std::fflush(stdout);
  data->Restore();
  return f;
}

}  // namespace
}  // namespace tess::bench

int main(int argc, char** argv) {
  using namespace tess::bench;
  std::vector<int> sizes = {10000, 100000};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--full") {
      sizes.push_back(1000000);
    } else {
      std::fprintf(stderr, "usage: bench_lists [--full]\n");
      return 2;
    }
  }
  std::vector<SizeFigures> all;
  for (int size : sizes) all.push_back(Measure(size));
  const SizeFigures& small = all.front();
  const SizeFigures& large = all.back();
  for (int list = 0; list < 2; ++list) {
    if (small.ours[list][0].first_ms > 0 && large.ours[list][0].first_ms > 0) {
      std::printf("BENCH lists.%s.first_row.growth %.3f ratio\n", kListName[list],
                  large.ours[list][0].first_ms / small.ours[list][0].first_ms);
    }
    std::printf("BENCH lists.%s.passes_to_first_row %d passes\n", kListName[list],
                large.ours[list][0].passes);
  }
  return 0;
}
