/*
 * Generates a repeatable set of messages once, keeps it on disk and reopens it on later runs, with
 * the same messages in the record files and in SQLite. Open works out the paths and trusts an
 * existing set only when its COMPLETE marker matches; otherwise it wipes the directory and calls
 * Build. Build takes messages from MessageGen, whose random draws come from one TextGen, and
 * writes each to both stores before the next. Writers call Checkpoint before their first write and
 * Restore after their last; the marker is absent in between.
 */
#include "bench/base_data.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bases/base_cache.h"
#include "bases/message_base.h"
#include "cmdline/cmdline.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "platform/console.h"

namespace tess::bench {

namespace {

namespace fs = std::filesystem;

// Changes whenever what is generated changes: a cached set of another version is rebuilt.
constexpr const char* kVersion = "bases-data 2";

std::string CacheRoot() {
  // A variable that is set but empty counts as unset and falls through to the path beside the
  // executable.
  if (const char* env = std::getenv("TL_BENCH_DATA"); env && *env) {
    return std::string(env) + "/";
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // build/bench/bench_bases -> build/bench-data/
  if (!ec) return (exe.parent_path().parent_path() / "bench-data").string() + "/";
  return "/tmp/tess-bench-data/";
}

}  // namespace

// Callers divide by this, so it never returns 0: n = 5 gives 1, n = 10000 gives 1000, and from
// 100000 on it stays at 10000.
int CallerMail(int n) { return n >= 100000 ? 10000 : std::max(1, n / 10); }

std::string ListCaller() { return "List Caller"; }

std::string Author(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "User %04d", n);
  return buf;
}

// The vocabulary uses up the first draws of the same generator that later picks words and authors,
// so changing the word count or length here changes the messages that follow.
TextGen::TextGen(uint32_t seed) : rng_(seed) {
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    const int len = 3 + static_cast<int>(rng_() % 7);
    // Words stop at 9 letters, so the 12-letter kRareWord cannot turn up by chance.
    for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng_() % 26);
    words_.push_back(w);
  }
}

std::string TextGen::Body(bool rare) {
  std::string s;
  const int n = 20 + static_cast<int>(rng_() % 40);
  for (int i = 0; i < n; ++i) {
    s += words_[rng_() % words_.size()];
    s += (i % 10 == 9) ? "\r\n" : " ";
    // Adding the rare word takes no random draw, so the rest of the sequence is the same with or
    // without it.
    if (rare && i == n / 2) s += std::string(kRareWord) + " ";
  }
  return s;
}

// sqlite3_close refuses while statements are still open, so statements from Prepare must be
// finalized before this runs.
Sql::~Sql() {
  if (db) sqlite3_close(db);
}

bool Sql::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

// Returns null after printing the error; otherwise the caller owns the statement and must finalize
// it.
sqlite3_stmt* Sql::Prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  }
  return st;
}

// Returns the first column of the first row, or -1 when the query fails or yields no row. A NULL,
// such as max(id) over an empty table, reads as 0.
int64_t Sql::Count(const char* sql) {
  sqlite3_stmt* st = Prepare(sql);
  int64_t n = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

GenMessage MessageGen::Next() {
  GenMessage m;
  const int i = made_++;
  const uint32_t r = text_.Next();
  // One draw decides both kind and addressee: r % 100 of 0 to 19 is private, 20 to 89 is public to
  // "All", and 90 to 99 is public to an author.
  const bool priv = r % 100 < 20;
  m.area = priv ? kMailbox : kGeneral;
  const int from = static_cast<int>(text_.Next() % kAuthors);
  m.from = Author(from);
  if (priv || r % 100 >= 90) {
    int to = static_cast<int>(text_.Next() % kAuthors);
    // Keeps authors from writing to themselves; the modulo wraps author 2999 round to 0.
    if (to == from) to = (to + 1) % kAuthors;
    m.to = Author(to);
  } else {
    m.to = "All";
  }
  // The list caller's mail: every n / CallerMail(n)-th message, alternating between the areas
  // and between sent and received.
  const int every = n_ / CallerMail(n_);
  // With n = 10000 every is 10, so messages 5, 15, 25 and 35 have k = 0 to 3: sent in GENERAL,
  // sent in MAILBOX, received in GENERAL, received in MAILBOX. The test for every > 0 avoids a
  // modulo by zero when n is 0.
  if (every > 0 && i % every == every / 2) {
    const int k = i / every;
    m.area = k % 2 == 0 ? kGeneral : kMailbox;
    if (k % 4 < 2) {
      m.from = ListCaller();
      if (m.to == "All" || m.to.empty()) m.to = Author(from);
    } else {
      m.to = ListCaller();
    }
  }
  m.subj = "Subject " + std::to_string(i);
  const int rare = n_ / 10 > 0 ? n_ / 10 : 1;
  // For n = 10000 rare is 1000, so messages 7, 1007, 2007 and so on carry the word, ten in all.
  m.body = text_.Body(i % rare == 7);
  m.date = 1000 + i;
  return m;
}

BaseData::~BaseData() = default;

std::unique_ptr<BaseData> BaseData::Open(int n) {
  std::unique_ptr<BaseData> d(new BaseData);
  d->n_ = n;
  d->root_ = CacheRoot() + "bases-" + std::to_string(n) + "/";
  d->index_ = d->root_ + "INDEX/";
  d->msgs_ = d->root_ + "MSGS/";
  if (!d->Complete()) {
    std::fprintf(stderr, "building the data set of %d messages in %s ...\n", n, d->root_.c_str());
    std::error_code ec;
    fs::remove_all(d->root_, ec);
    if (!d->Build()) return nullptr;
    // Written only after Build succeeds, so an interrupted build is not taken for a finished set.
    d->MarkComplete(true);
  }
  d->WriteList();  // the cache may have moved with the build tree
  // After a build the connection is already open; only a set found in the cache needs opening
  // here.
  if (!d->sql_.db && sqlite3_open((d->root_ + "msgs.db").c_str(), &d->sql_.db) != SQLITE_OK) {
    return nullptr;
  }
  // WAL mode is stored in the database file, but synchronous belongs to the connection and has to
  // be set again on every open.
  d->sql_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  return d;
}

void BaseData::WriteList() const {
  std::ofstream list(index_ + "MSGLIST.DAT", std::ios::binary | std::ios::trunc);
  list << Long2Hex(kGeneral) << "," << msgs_ << "GENERAL,General\r\n";
  list << Long2Hex(kMailbox) << "," << msgs_ << "MAILBOX,Private Mail\r\n";
}

bool BaseData::Complete() const {
  std::ifstream in(root_ + "COMPLETE");
  std::string line;
  std::getline(in, line);
  // For n = 10000 the line must read "bases-data 2 10000"; a missing file leaves it empty and so
  // counts as incomplete.
  return line == std::string(kVersion) + " " + std::to_string(n_);
}

void BaseData::MarkComplete(bool complete) const {
  if (!complete) {
    std::error_code ec;
    fs::remove(root_ + "COMPLETE", ec);
    return;
  }
  std::ofstream out(root_ + "COMPLETE", std::ios::trunc);
  out << kVersion << " " << n_ << "\n";
}

bool BaseData::Build() {
  fs::create_directories(index_);
  fs::create_directories(msgs_);
  WriteList();
  platform::NullConsole console;
  RamFileTable files(console);
  StdRandom random;
  BaseCache cache;
  BaseEnv env;
  env.files = &files;
  env.cache = &cache;
  env.console = &console;
  env.random = &random;
  env.index_dir = index_;
  env.home = root_;
  MessageObj base(env);
  base.SetGDX(index_ + "GO.GDX");
  base.OpenGDX();

  if (sqlite3_open((root_ + "msgs.db").c_str(), &sql_.db) != SQLITE_OK) return false;
  sql_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  // The fts table takes its text from msgs instead of keeping a copy, and SQLite does not keep the
  // two in step: whoever adds or removes a msgs row must update fts as well.
  sql_.Exec(
      "CREATE TABLE msgs(id INTEGER PRIMARY KEY, msg_id INT, area INT, dt INT, attr INT, "
      "orig INT, dest INT, mto TEXT, mfrom TEXT, subj TEXT, body TEXT);"
      "CREATE INDEX msgs_area ON msgs(area, id); CREATE INDEX msgs_dest ON msgs(dest);"
      "CREATE INDEX msgs_orig ON msgs(orig);"
      "CREATE VIRTUAL TABLE fts USING fts5(body, content='msgs', content_rowid='id');");
  sqlite3_stmt* insert = sql_.Prepare(
      "INSERT INTO msgs(msg_id, area, dt, attr, orig, dest, mto, mfrom, subj, body) "
      "VALUES(?,?,?,0,?,?,?,?,?,?)");
  sqlite3_stmt* insert_fts = sql_.Prepare("INSERT INTO fts(rowid, body) VALUES(?, ?)");
  MessageGen gen(n_);
  // One transaction spans the whole load; without it 100,000 messages would mean 200,000 commits.
  sql_.Exec("BEGIN");
  uint32_t active = 0;
  for (int i = 0; i < n_; ++i) {
    const GenMessage m = gen.Next();
    // The base is switched only when the area differs from the previous message's.
    if (m.area != active) {
      base.SetBaseIndex(Long2Hex(m.area));
      active = m.area;
    }
    BASEHDR h;
    h.MSG_FROM = m.from;
    h.MSG_TO = m.to;
    h.MSG_SUBJ = m.subj;
    const uint32_t id = base.CreateMSG(h, m.body, m.date, 0);
    if (id == 0) {
      std::fprintf(stderr, "base_data: CreateMSG failed at %d\n", i);
      return false;
    }
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, m.area);
    sqlite3_bind_int64(insert, 3, m.date);
    // orig and dest hold name CRCs, so queries by person must bind IndexNameCRC of the name. The
    // sender comes first here, but the addressee comes first in the two text columns below.
    sqlite3_bind_int64(insert, 4, IndexNameCRC(m.from));
    sqlite3_bind_int64(insert, 5, IndexNameCRC(m.to));
    sqlite3_bind_text(insert, 6, m.to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, m.from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, m.subj.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 9, m.body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    // Read before the next insert can change it: the fts row must carry the rowid of its msgs row.
    sqlite3_bind_int64(insert_fts, 1, sqlite3_last_insert_rowid(sql_.db));
    sqlite3_bind_text(insert_fts, 2, m.body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert_fts);
    sqlite3_reset(insert_fts);
    if ((i + 1) % 100000 == 0) std::fprintf(stderr, "  %d\n", i + 1);
  }
  sql_.Exec("COMMIT");
  sqlite3_finalize(insert);
  sqlite3_finalize(insert_fts);
  // Runs after the load, since the planner's statistics are gathered from the rows present.
  sql_.Exec("ANALYZE");
  return true;
}

void BaseData::Checkpoint() {
  // The marker goes first, so a run killed at any later point leaves a set that is rebuilt.
  MarkComplete(false);
  sizes_.clear();
  std::error_code ec;
  for (const auto& dir : {index_, msgs_}) {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file()) sizes_.emplace_back(e.path().string(), e.file_size());
    }
  }
  last_row_ = sql_.Count("SELECT max(id) FROM msgs");
}

// Relies on writers only adding to the files and rows noted by Checkpoint: files are cut to their
// old length and rows with higher ids are removed.
void BaseData::Restore() {
  for (const auto& [path, size] : sizes_) {
    if (::truncate(path.c_str(), size) != 0) std::perror(path.c_str());
  }
  if (last_row_ >= 0) {
    sql_.Exec("BEGIN");
    // The FTS5 'delete' command needs the text that was indexed, so it must run while the msgs
    // rows still exist.
    const std::string del_fts =
        "INSERT INTO fts(fts, rowid, body) SELECT 'delete', id, body FROM msgs WHERE id > " +
        std::to_string(last_row_);
    const std::string del = "DELETE FROM msgs WHERE id > " + std::to_string(last_row_);
    const bool ok = sql_.Exec(del_fts.c_str()) && sql_.Exec(del.c_str());
    sql_.Exec("COMMIT");
    if (!ok) return;  // left incomplete: built again next time
  }
  MarkComplete(true);
}

Resident ResidentNow() {
  Resident r;
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  int64_t rss = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t kb = 0;
    if (!(fields >> key >> kb)) continue;  // the first line names the range
    if (key == "Rss:") rss = kb * 1024;
    if (key == "Anonymous:") r.anon = kb * 1024;
  }
  // Rss covers both kinds of page, so the remainder is file-backed: 5000 kB resident with 3000 kB
  // anonymous gives 2000 kB, or 2048000 bytes.
  r.file = rss - r.anon;
  r.heap = static_cast<int64_t>(mallinfo2().uordblks);
  return r;
}

}  // namespace tess::bench
