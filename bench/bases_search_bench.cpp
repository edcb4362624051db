// The text-search figures of bench bases: registered and reported through the hooks of
// bases_bench.h. What is here now is the search as it stands (TXT_Search over every message
// of the public area, a rare word) against SQLite's FTS5 and grep -c over the area's .TXT;
// the text-search work replaces and extends it (rare and common words, the trigram index,
// the scan against grep and LIKE).
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bases_bench.h"

namespace tess::bench {

namespace {

void OursSearch(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!s.base) {
    state.SkipWithError("no data set");
    return;
  }
  MessageObj& m = *s.base;
  m.SetBaseIndex(Long2Hex(kGeneral));
  SharedFile::Status st;
  auto idx = SharedFile::Open(s.data->Msgs() + "GENERAL.IDX", false, &st);
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    const int32_t count = RecordCount(*idx, BASEIDX::kSize);
    for (int32_t first = 0; first < count; first += 4096) {
      for (const BASEIDX& r : ReadRecords<BASEIDX>(*idx, first, 4096)) {
        if (m.TXT_Search(static_cast<int32_t>(r.TEXT_LOC), kRareWord)) ++hits;
      }
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void SqlSearch(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!s.base) {
    state.SkipWithError("no data set");
    return;
  }
  sqlite3_stmt* st = s.data->Db().Prepare(
      "SELECT msgs.id FROM fts JOIN msgs ON msgs.id = fts.rowid WHERE fts MATCH ? AND area = ?");
  int64_t hits = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, kRareWord, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, kGeneral);
    hits = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++hits;
    sqlite3_reset(st);
  }
  state.counters["hits"] = static_cast<double>(hits);
  sqlite3_finalize(st);
}

void GrepSearch(benchmark::State& state) {
  BenchSet& s = GetSet(static_cast<int>(state.range(0)));
  if (!s.base) {
    state.SkipWithError("no data set");
    return;
  }
  const std::string cmd =
      std::string("grep -a -c -i ") + kRareWord + " " + s.data->Msgs() + "GENERAL.TXT > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("grep");
  }
}

}  // namespace

void RegisterSearchBenchmarks(const std::vector<int>& sizes) {
  RegisterQuery("Ours", "search", OursSearch, sizes);
  RegisterQuery("Sql", "search", SqlSearch, sizes);
  RegisterQuery("Grep", "search", GrepSearch, sizes);
}

void ReportSearchFigures(const Figures& f, const std::vector<int>& sizes) {
  PrintRatios(f, "search", "Ours", "Sql", "sqlite", sizes);
  PrintRatios(f, "search", "Ours", "Grep", "grep", sizes);
  for (const char* who : {"Ours", "Sql", "Grep"}) PrintGrowth(f, "search", who, sizes);
}

}  // namespace tess::bench
