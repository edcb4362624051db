// The message base at size: the data sets of base_data.h (10,000 and 100,000 messages; --full
// adds 1,000,000), queried the way the cells query them, against the same data in SQLite
// (an open connection, prepared statements, indexed tables), all in the same run:
//
//   newest_page  switch to the public area (open, load the window) and read the newest 20
//                headers;
//   mail_walk    load the mail walk and walk one caller's mail (to or from the caller, in
//                every area);
//   append10k    10,000 new messages, each its own commit;
//   search       the text-search figures (bases_search_bench.cpp).
//
// Besides the table it prints "BENCH bases.<query>.<size>.vs_sqlite <ratio>", the growth of
// each figure from each size to the next, and "BENCH bases.mem.<structure>.<size>.*": the
// resident (heap and file pages) and mapped memory each per-process structure adds, taken in
// a fresh cache after the timed runs, and what the first query of a fresh process costs
// (it builds the structure: "BENCH bases.first_<query>.<size>").
#include "bench/bases_bench.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/crc.h"

namespace tess::bench {

// ---- the sets -----------------------------------------------------------------------------

BenchSet::BenchSet(int n) : data(BaseData::Open(n)) {
  files = std::make_unique<RamFileTable>(console);
  if (!data) return;
  env.files = files.get();
  env.cache = &cache;
  env.console = &console;
  env.random = &random;
  env.index_dir = data->Index();
  env.home = data->Root();
  base = MakeBase(cache);
}

BenchSet::~BenchSet() {
  base.reset();
  if (checkpointed && data) data->Restore();
}

std::unique_ptr<MessageObj> BenchSet::MakeBase(BaseCache& with) {
  BaseEnv e = env;
  e.cache = &with;
  auto m = std::make_unique<MessageObj>(e);
  m->SetGDX(data->Index() + "GO.GDX");
  m->OpenGDX();
  return m;
}

void BenchSet::WillWrite() {
  if (checkpointed || !data) return;
  data->Checkpoint();
  checkpointed = true;
}

namespace {

std::map<int, std::unique_ptr<BenchSet>>& Sets() {
  static std::map<int, std::unique_ptr<BenchSet>> sets;
  return sets;
}

}  // namespace

BenchSet& GetSet(int n) {
  auto& p = Sets()[n];
  if (!p) p = std::make_unique<BenchSet>(n);
  return *p;
}

void CloseSets() { Sets().clear(); }

double Figures::At(const std::string& who, const std::string& query, int size) const {
  const auto it = ns.find("BM_" + who + "_" + query + "/" + std::to_string(size));
  return it == ns.end() ? -1.0 : it->second;
}

void RegisterQuery(const char* who, const char* query, void (*fn)(benchmark::State&),
                   const std::vector<int>& sizes, int iterations) {
  for (int size : sizes) {
    auto* bm = benchmark::RegisterBenchmark((std::string("BM_") + who + "_" + query).c_str(), fn);
    bm->Arg(size)->Unit(benchmark::kMicrosecond);
    if (iterations) {
      bm->Iterations(iterations);
    } else {
      bm->MinTime(0.2);
    }
  }
}

void PrintRatios(const Figures& f, const char* query, const char* ours, const char* peer,
                 const char* peer_label, const std::vector<int>& sizes) {
  for (int size : sizes) {
    const double o = f.At(ours, query, size), p = f.At(peer, query, size);
    if (o > 0 && p > 0) {
      std::printf("BENCH bases.%s.%d.vs_%s %.3f ratio\n", query, size, peer_label, o / p);
    }
  }
}

void PrintGrowth(const Figures& f, const char* query, const char* who,
                 const std::vector<int>& sizes) {
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    const double a = f.At(who, query, sizes[i]), b = f.At(who, query, sizes[i + 1]);
    if (a > 0 && b > 0) {
      std::printf("BENCH bases.%s.growth.%s.%dto%d %.2f ratio\n", query, who, sizes[i],
                  sizes[i + 1], b / a);
    }
  }
}

namespace {

const std::string kCaller = Author(42);

bool Ready(benchmark::State& state, BenchSet& s) {
  if (!s.base) state.SkipWithError("no data set");
  return s.base != nullptr;
}

// ---- the queries --------------------------------------------------------------------------

// The newest 20 headers of the public area, as a list cell shows them after switching to it.
int NewestPage(MessageObj& m) {
  m.CloseBase();
  m.SetBaseIndex(Long2Hex(kGeneral));
  m.IDX_SetLoc(m.WindowStart() + m.WindowSize());
  int shown = 0;
  BASEIDX r;
  BASEHDR h;
  for (int32_t p = m.IDX_FindPrev(); p != -1 && shown < 20; p = m.IDX_FindPrev(), ++shown) {
    m.IDX_GetRecord(p, r);
    m.HDR_GetFor(r, h);
    benchmark::DoNotOptimize(h.MSG_SUBJ.data());
  }
  return shown;
}

void OursNewestPage(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  for (auto _ : state) {
    if (NewestPage(*s.base) != 20) state.SkipWithError("short page");
  }
}

void SqlNewestPage(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  sqlite3_stmt* st = s.data->Db().Prepare(
      "SELECT msg_id, mto, mfrom, subj FROM msgs WHERE area=? AND (attr & 8)=0 "
      "ORDER BY id DESC LIMIT 20");
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, kGeneral);
    int shown = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
      ++shown;
    }
    sqlite3_reset(st);
    if (shown != 20) state.SkipWithError("short page");
  }
  sqlite3_finalize(st);
}

int64_t MailWalk(MessageObj& m) {
  m.LoadGDX();
  int64_t hits = 0;
  for (int32_t p = m.GDX_FindFirst(); p != -1; p = m.GDX_FindNext()) ++hits;
  return hits;
}

void OursMailWalk(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  MessageObj& m = *s.base;
  m.SetUser(kCaller, "");
  int64_t hits = 0;
  for (auto _ : state) hits = MailWalk(m);
  state.counters["hits"] = static_cast<double>(hits);
  m.DestroyGDX();
}

void SqlMailWalk(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  sqlite3_stmt* st = s.data->Db().Prepare(
      "SELECT msg_id, area FROM msgs WHERE (dest=?1 OR orig=?1) AND (attr & 8)=0");
  int64_t hits = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, IndexNameCRC(kCaller));
    hits = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++hits;
    sqlite3_reset(st);
  }
  state.counters["hits"] = static_cast<double>(hits);
  sqlite3_finalize(st);
}

void OursAppend(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  s.WillWrite();
  MessageObj& m = *s.base;
  m.SetBaseIndex(Long2Hex(kGeneral));
  TextGen gen(777);
  // A running node: its first append of the process (which reads the area's ids, timed apart
  // as first_append) is behind it, as SQLite's connection has its schema and pages.
  BASEHDR warm;
  warm.MSG_FROM = Author(0);
  warm.MSG_TO = Author(1);
  warm.MSG_SUBJ = "Warm";
  if (m.CreateMSG(warm, gen.Body(false), 2000, 0) == 0) state.SkipWithError("append failed");
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      BASEHDR h;
      h.MSG_FROM = Author(i % kAuthors);
      h.MSG_TO = Author((i * 7) % kAuthors);
      h.MSG_SUBJ = "Appended";
      const std::string body = gen.Body(false);
      if (m.CreateMSG(h, body, 2000, 0) == 0) state.SkipWithError("append failed");
    }
  }
}

void SqlAppend(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  s.WillWrite();
  Sql& sql = s.data->Db();
  sqlite3_stmt* ins = sql.Prepare(
      "INSERT INTO msgs(msg_id, area, dt, attr, orig, dest, mto, mfrom, subj, body) "
      "VALUES(?,?,2000,0,?,?,?,?,'Appended',?)");
  sqlite3_stmt* fts = sql.Prepare("INSERT INTO fts(rowid, body) VALUES(?, ?)");
  sqlite3_stmt* begin = sql.Prepare("BEGIN");
  sqlite3_stmt* commit = sql.Prepare("COMMIT");
  TextGen gen(777);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      const std::string from = Author(i % kAuthors), to = Author((i * 7) % kAuthors);
      const std::string body = gen.Body(false);
      sqlite3_step(begin);
      sqlite3_reset(begin);
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, kGeneral);
      sqlite3_bind_int64(ins, 3, IndexNameCRC(from));
      sqlite3_bind_int64(ins, 4, IndexNameCRC(to));
      sqlite3_bind_text(ins, 5, to.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, from.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 7, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(sql.db));
      sqlite3_bind_text(fts, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(fts);
      sqlite3_reset(fts);
      sqlite3_step(commit);
      sqlite3_reset(commit);
    }
  }
  for (auto* st : {ins, fts, begin, commit}) sqlite3_finalize(st);
}

// ---- memory -------------------------------------------------------------------------------

// What each per-process structure adds, measured in a fresh cache (a node's first call):
// heap in use, file pages made resident, and address space mapped (reserved room included).
void PrintMemory(int size) {
  BenchSet& s = GetSet(size);
  if (!s.base) return;
  using Clock = std::chrono::steady_clock;
  auto us = [](Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
  };
  auto report = [&](const char* what, const Resident& a, const Resident& b, std::size_t mapped) {
    const double anon = static_cast<double>(b.heap - a.heap) / 1024;
    const double file = static_cast<double>(b.file - a.file) / 1024;
    std::printf("BENCH bases.mem.%s.%d.heap_kb %.0f kB\n", what, size, anon);
    std::printf("BENCH bases.mem.%s.%d.file_resident_kb %.0f kB\n", what, size, file);
    std::printf("BENCH bases.mem.%s.%d.mapped_kb %.0f kB\n", what, size,
                static_cast<double>(mapped) / 1024);
  };
  {
    BaseCache cache;
    auto m = s.MakeBase(cache);
    m->SetUser(kCaller, "");
    const Resident a = ResidentNow();
    const auto t0 = Clock::now();
    MailWalk(*m);
    const double first = us(t0);
    report("mail_table", a, ResidentNow(), cache.MappedBytes());
    std::printf("BENCH bases.first_mail_walk.%d %.0f us\n", size, first);
  }
  {
    BaseCache cache;
    auto m = s.MakeBase(cache);
    const Resident a = ResidentNow();
    const auto t0 = Clock::now();
    NewestPage(*m);
    const double first = us(t0);
    report("window_and_headers", a, ResidentNow(), cache.MappedBytes());
    std::printf("BENCH bases.first_newest_page.%d %.0f us\n", size, first);
  }
  {
    // The area's id set, made by the first append of a process.
    s.WillWrite();
    BaseCache cache;
    auto m = s.MakeBase(cache);
    m->SetBaseIndex(Long2Hex(kGeneral));
    const Resident a = ResidentNow();
    const std::size_t mapped = cache.MappedBytes();
    BASEHDR h;
    h.MSG_FROM = Author(1);
    h.MSG_TO = Author(2);
    h.MSG_SUBJ = "Memory";
    const auto t0 = Clock::now();
    m->CreateMSG(h, "text\r\n", 3000, 0);
    const double first = us(t0);
    report("id_set", a, ResidentNow(), cache.MappedBytes() - mapped);
    std::printf("BENCH bases.first_append.%d %.0f us\n", size, first);
  }
}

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
      figures.ns[r.run_name.function_name + "/" + r.run_name.args] =
          r.GetAdjustedRealTime() * scale;
    }
  }
  Figures figures;
};

}  // namespace

}  // namespace tess::bench

int main(int argc, char** argv) {
  using namespace tess::bench;
  std::vector<int> sizes = {10000, 100000};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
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
      {"append10k", OursAppend, SqlAppend, 1},
  };
  // Size by size, so that each set is built (or opened) once and restored when done.
  for (int size : sizes) {
    const std::vector<int> one = {size};
    for (const Query& q : queries) {
      RegisterQuery("Ours", q.name, q.ours, one, q.iterations);
      RegisterQuery("Sql", q.name, q.sql, one, q.iterations);
    }
  }
  RegisterSearchBenchmarks(sizes);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  const Figures& f = rec.figures;
  for (const auto& [key, value] : f.ns) std::printf("BENCH %s %.1f ns\n", key.c_str(), value);
  for (const Query& q : queries) {
    PrintRatios(f, q.name, "Ours", "Sql", "sqlite", sizes);
    for (const char* who : {"Ours", "Sql"}) PrintGrowth(f, q.name, who, sizes);
  }
  ReportSearchFigures(f, sizes);
  for (int size : sizes) PrintMemory(size);
  CloseSets();
  return 0;
}
