// The message base at size: an area of generated messages (a few thousand authors), queried
// the way the cells query it, against the same data in SQLite (indexed tables, FTS5 for the
// text) and, for the text search, grep -c over the area's .TXT, all in the same run.
//
//   newest page   switch to the area (open, load the window) and read the newest 20 headers
//   mail walk     load GO.GDX and walk one caller's mail
//   search        a rare word in every message of the area (TXT_SearchArea), and the text
//                 search figures of bases_search_bench.cpp
//   append        10,000 new messages, each its own commit
//
// Sizes: 10,000 and 100,000 messages by default; --full adds 1,000,000. Besides the table it
// prints "BENCH bases.<query>.<size>.vs_sqlite <ratio>" and "BENCH bases.<query>.growth.<who>
// <ratio>" (the cost at the largest size over the cost at 10,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bases/message_base.h"
#include "bench/bases_search_bench.h"
#include "common/crc.h"
#include "common/text.h"
#include "platform/console.h"

namespace {

using namespace tess;

constexpr int kAuthors = 3000;
constexpr const char* kRare = "QUETZALCOATL";
const uint32_t kArea = StringCRC("GENERAL");

std::string Author(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "User %04d", n);
  return buf;
}

// Words of 3 to 9 letters; about 40 per message, a line break every 10.
class TextGen {
 public:
  TextGen() : rng_(12345) {
    for (int i = 0; i < 2000; ++i) {
      std::string w;
      const int len = 3 + static_cast<int>(rng_() % 7);
      for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng_() % 26);
      words_.push_back(w);
    }
  }
  std::string Body(bool rare) {
    std::string s;
    const int n = 20 + static_cast<int>(rng_() % 40);
    for (int i = 0; i < n; ++i) {
      s += words_[rng_() % words_.size()];
      s += (i % 10 == 9) ? "\r\n" : " ";
      if (rare && i == n / 2) s += std::string(kRare) + " ";
    }
    return s;
  }
  uint32_t Next() { return static_cast<uint32_t>(rng_()); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

struct Sql {
  sqlite3* db = nullptr;
  ~Sql() {
    if (db) sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
      sqlite3_free(err);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  }
};

// One installation of n messages, in both stores.
struct DataSet {
  int n = 0;
  std::string root, index, msgs;
  platform::NullConsole console;
  std::unique_ptr<RamFileTable> files;
  StdRandom random;
  BaseEnv env;
  std::unique_ptr<MessageObj> base;
  Sql sql;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* insert_fts = nullptr;
  TextGen gen;
  int appended = 0;

  explicit DataSet(int count) : n(count) {
    char tmpl[] = "/tmp/tess-bench-bases-XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    index = root + "INDEX/";
    msgs = root + "MSGS/";
    std::filesystem::create_directories(index);
    std::filesystem::create_directories(msgs);
    FILE* list = std::fopen((index + "MSGLIST.DAT").c_str(), "w");
    std::fprintf(list, "%s,%sGENERAL,General\r\n", Long2Hex(kArea).c_str(), msgs.c_str());
    std::fclose(list);
    files = std::make_unique<RamFileTable>(console);
    env.files = files.get();
    env.console = &console;
    env.random = &random;
    env.index_dir = index;
    env.home = root;
    base = std::make_unique<MessageObj>(env);
    base->SetGDX(index + "GO.GDX");
    base->OpenGDX();
    base->SetBaseIndex(Long2Hex(kArea));

    sqlite3_open((root + "msgs.db").c_str(), &sql.db);
    sql.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    sql.Exec(
        "CREATE TABLE msgs(id INTEGER PRIMARY KEY, msg_id INT, area INT, dt INT, attr INT, "
        "orig INT, dest INT, mto TEXT, mfrom TEXT, subj TEXT, body TEXT);"
        "CREATE INDEX msgs_area ON msgs(area, id); CREATE INDEX msgs_dest ON msgs(dest);"
        "CREATE INDEX msgs_orig ON msgs(orig);"
        "CREATE VIRTUAL TABLE fts USING fts5(body, content='msgs', content_rowid='id');");
    insert = sql.Prepare(
        "INSERT INTO msgs(msg_id, area, dt, attr, orig, dest, mto, mfrom, subj, body) "
        "VALUES(?,?,?,0,?,?,?,?,?,?)");
    insert_fts = sql.Prepare("INSERT INTO fts(rowid, body) VALUES(?, ?)");
    sql.Exec("BEGIN");
    for (int i = 0; i < n; ++i) Add(i % (n / 10 > 0 ? n / 10 : 1) == 7, false);
    sql.Exec("COMMIT");
  }
  ~DataSet() {
    sqlite3_finalize(insert);
    sqlite3_finalize(insert_fts);
    base.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // One message into both stores; each_commit makes it its own SQLite transaction.
  void Add(bool rare, bool each_commit) {
    const std::string from = Author(static_cast<int>(gen.Next() % kAuthors));
    const std::string to = Author(static_cast<int>(gen.Next() % kAuthors));
    const std::string body = gen.Body(rare);
    BASEHDR h;
    h.MSG_FROM = from;
    h.MSG_TO = to;
    h.MSG_SUBJ = "Subject " + std::to_string(appended);
    const uint32_t id = base->CreateMSG(h, body, 1000 + appended, 0);
    ++appended;
    if (each_commit) sql.Exec("BEGIN");
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, kArea);
    sqlite3_bind_int64(insert, 3, 1000 + appended);
    sqlite3_bind_int64(insert, 4, IndexNameCRC(from));
    sqlite3_bind_int64(insert, 5, IndexNameCRC(to));
    sqlite3_bind_text(insert, 6, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, h.MSG_SUBJ.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 9, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert_fts, 1, sqlite3_last_insert_rowid(sql.db));
    sqlite3_bind_text(insert_fts, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert_fts);
    sqlite3_reset(insert_fts);
    if (each_commit) sql.Exec("COMMIT");
  }
};

std::map<int, std::unique_ptr<DataSet>>& Sets() {
  static std::map<int, std::unique_ptr<DataSet>> sets;
  return sets;
}

// The text search figures of each size, taken as soon as its data set is built (before the
// append benchmark makes the two stores differ).
std::vector<std::pair<int, bench::SearchFigures>>& SearchFigures() {
  static std::vector<std::pair<int, bench::SearchFigures>> figures;
  return figures;
}
std::string& Self() {  // this program, empty when the search benchmarks are filtered out
  static std::string self;
  return self;
}

DataSet& Get(int n) {
  auto& p = Sets()[n];
  if (!p) {
    std::fprintf(stderr, "building %d messages...\n", n);
    p = std::make_unique<DataSet>(n);
    if (!Self().empty()) {
      SearchFigures().emplace_back(
          n, bench::RunSearchBench({n, p->msgs, "GENERAL", kArea, p->sql.db, kRare, Self()}));
    }
  }
  return *p;
}

// ---- the queries --------------------------------------------------------------------------

void OursNewestPage(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  MessageObj& m = *d.base;
  for (auto _ : state) {
    m.CloseBase();
    m.SetBaseIndex(Long2Hex(kArea));
    m.IDX_SetLoc(m.WindowStart() + m.WindowSize());
    int shown = 0;
    for (int32_t p = m.IDX_FindPrev(); p != -1 && shown < 20; p = m.IDX_FindPrev(), ++shown) {
      BASEIDX r;
      BASEHDR h;
      m.IDX_GetRecord(p, r);
      m.HDR_GetFor(r, h);
      benchmark::DoNotOptimize(h.MSG_SUBJ.data());
    }
    if (shown != 20) state.SkipWithError("short page");
  }
}

void SqlNewestPage(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  sqlite3_stmt* st = d.sql.Prepare(
      "SELECT msg_id, mto, mfrom, subj FROM msgs WHERE area=? AND (attr & 8)=0 "
      "ORDER BY id DESC LIMIT 20");
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, kArea);
    int shown = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
      ++shown;
    }
    sqlite3_reset(st);
    if (shown != 20) state.SkipWithError("short page");
  }
  sqlite3_finalize(st);
}

void OursMailWalk(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  MessageObj& m = *d.base;
  m.SetUser(Author(42), "");
  int64_t hits = 0;
  for (auto _ : state) {
    m.LoadGDX();
    hits = 0;
    for (int32_t p = m.GDX_FindFirst(); p != -1; p = m.GDX_FindNext()) ++hits;
  }
  state.counters["hits"] = static_cast<double>(hits);
  m.DestroyGDX();
}

void SqlMailWalk(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  sqlite3_stmt* st =
      d.sql.Prepare("SELECT msg_id, area FROM msgs WHERE (dest=?1 OR orig=?1) AND (attr & 8)=0");
  int64_t hits = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, IndexNameCRC(Author(42)));
    hits = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++hits;
    sqlite3_reset(st);
  }
  state.counters["hits"] = static_cast<double>(hits);
  sqlite3_finalize(st);
}

void OursSearch(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  MessageObj& m = *d.base;
  int64_t hits = 0;
  for (auto _ : state) {
    // The whole area: the trigram side file, each candidate checked against its text.
    hits = static_cast<int64_t>(m.TXT_SearchArea(kRare).size());
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void SqlSearch(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  sqlite3_stmt* st = d.sql.Prepare("SELECT rowid FROM fts WHERE fts MATCH ?");
  int64_t hits = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, kRare, -1, SQLITE_STATIC);
    hits = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++hits;
    sqlite3_reset(st);
  }
  state.counters["hits"] = static_cast<double>(hits);
  sqlite3_finalize(st);
}

void GrepSearch(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  const std::string cmd =
      std::string("grep -a -c ") + kRare + " " + d.msgs + "GENERAL.TXT > " + d.root + "grep.out";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("grep");
  }
}

void OursAppend(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      BASEHDR h;
      h.MSG_FROM = Author(i % kAuthors);
      h.MSG_TO = Author((i * 7) % kAuthors);
      h.MSG_SUBJ = "Appended";
      const std::string body = d.gen.Body(false);
      if (d.base->CreateMSG(h, body, 2000, 0) == 0) state.SkipWithError("append failed");
    }
  }
}

void SqlAppend(benchmark::State& state) {
  DataSet& d = Get(static_cast<int>(state.range(0)));
  sqlite3_stmt* ins = d.sql.Prepare(
      "INSERT INTO msgs(msg_id, area, dt, attr, orig, dest, mto, mfrom, subj, body) "
      "VALUES(?,?,2000,0,?,?,?,?,'Appended',?)");
  sqlite3_stmt* fts = d.sql.Prepare("INSERT INTO fts(rowid, body) VALUES(?, ?)");
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      const std::string from = Author(i % kAuthors), to = Author((i * 7) % kAuthors);
      const std::string body = d.gen.Body(false);
      d.sql.Exec("BEGIN");
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, kArea);
      sqlite3_bind_int64(ins, 3, IndexNameCRC(from));
      sqlite3_bind_int64(ins, 4, IndexNameCRC(to));
      sqlite3_bind_text(ins, 5, to.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, from.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 7, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(d.sql.db));
      sqlite3_bind_text(fts, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(fts);
      sqlite3_reset(fts);
      d.sql.Exec("COMMIT");
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
}

// ---- reporting ----------------------------------------------------------------------------

class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    GetOutputStream().flush();  // each case as it finishes, even into a pipe
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      const double scale = r.time_unit == benchmark::kNanosecond    ? 1.0
                           : r.time_unit == benchmark::kMicrosecond ? 1e3
                           : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                    : 1e9;
      ns[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime() * scale;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--search-node") {
    return bench::SearchNodeMain(argc, argv);
  }
  Self() = argv[0];
  std::vector<int> sizes = {10000, 100000};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_filter=", 0) == 0 && arg.find("search") == std::string::npos) {
      Self().clear();
    }
    if (std::string(argv[i]) == "--full") {
      sizes.push_back(1000000);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  struct Query {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*sql)(benchmark::State&);
    int iterations;  // 0: let the library choose
  };
  const Query queries[] = {
      {"newest_page", OursNewestPage, SqlNewestPage, 0},
      {"mail_walk", OursMailWalk, SqlMailWalk, 0},
      {"search", OursSearch, SqlSearch, 0},
      {"append10k", OursAppend, SqlAppend, 1},
  };
  auto name = [](const char* who, const char* q, int size) {
    return std::string("BM_") + who + "_" + q + "/" + std::to_string(size);
  };
  for (int size : sizes) {
    for (const Query& q : queries) {
      auto* a = benchmark::RegisterBenchmark((std::string("BM_Ours_") + q.name).c_str(), q.ours);
      auto* b = benchmark::RegisterBenchmark((std::string("BM_Sql_") + q.name).c_str(), q.sql);
      for (auto* bm : {a, b}) {
        bm->Arg(size)->Unit(benchmark::kMicrosecond);
        if (q.iterations) {
          bm->Iterations(q.iterations);
        } else {
          bm->MinTime(0.2);
        }
      }
    }
    benchmark::RegisterBenchmark("BM_Grep_search", GrepSearch)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.2);
  }
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  auto at = [&](const std::string& key) {
    const auto it = rec.ns.find(key);
    return it == rec.ns.end() ? -1.0 : it->second;
  };
  for (const auto& [key, value] : rec.ns) std::printf("BENCH %s %.1f ns\n", key.c_str(), value);
  for (int size : sizes) {
    for (const Query& q : queries) {
      const double o = at(name("Ours", q.name, size)), s = at(name("Sql", q.name, size));
      if (o > 0 && s > 0) {
        std::printf("BENCH bases.%s.%d.vs_sqlite %.3f ratio\n", q.name, size, o / s);
      }
    }
    const double o = at(name("Ours", "search", size)), g = at(name("Grep", "search", size));
    if (o > 0 && g > 0) std::printf("BENCH bases.search.%d.vs_grep %.3f ratio\n", size, o / g);
  }
  const int big = sizes.back();
  for (const Query& q : queries) {
    for (const char* who : {"Ours", "Sql", "Grep"}) {
      const double small = at(name(who, q.name, sizes.front())), large = at(name(who, q.name, big));
      if (small > 0 && large > 0) {
        std::printf("BENCH bases.%s.growth.%s.%dx %.2f ratio\n", q.name, who, big / sizes.front(),
                    large / small);
      }
    }
  }
  bench::PrintSearchGrowth(SearchFigures());
  Sets().clear();
  return 0;
}
