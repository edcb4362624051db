// Text search at size, against its peers in the same run:
//
//   rare / common   our whole-area search (TXT_SearchArea: the trigram side file, every
//                   candidate checked against the text) against FTS5 with its default
//                   unicode61 tokenizer (whole words only) and with tokenize='trigram' (the
//                   same substring meaning as ours), for a word in ten messages and for a word
//                   of the generator's vocabulary (in about one message in fifty);
//   scan            our scan of every text chain for the rare word against SQLite LIKE over
//                   the bodies and grep -c -i over the area's .TXT, grep's start-up (the same
//                   command over /dev/null) taken out;
//   memory          a fresh node process runs the queries: the resident memory it adds, and
//                   how much of that is the side file's mapping, against the side file's size.
//
// Each figure is the median of several batches (the machine is shared).
#include "bench/bases_search_bench.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bases/text_search.h"
#include "bench/bases_bench.h"
#include "common/shared_file.h"

namespace tess::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call: batches of at least 40 ms (at least one call), the median of five.
template <typename F>
double NsPerCall(F&& f) {
  int iters = 1;
  double per_call = 0;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < iters; ++i) f();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    per_call = ns / iters;
    if (ns >= 4e7 || iters >= (1 << 24)) break;
    iters = ns <= 0 ? iters * 16 : std::max(iters * 2, static_cast<int>(iters * 5e7 / ns));
  }
  std::vector<double> runs = {per_call};
  for (int b = 1; b < 5; ++b) {
    const auto t0 = Clock::now();
    for (int i = 0; i < iters; ++i) f();
    runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / iters);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

int64_t SqlCount(sqlite3_stmt* st, const std::string& arg) {
  sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_reset(st);
  return n;
}

int64_t SqlScalar(sqlite3_stmt* st, const std::string& arg) {
  sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  int64_t n = -1;
  if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  return n;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
  }
}

// The first word of the area's first text: a word of the generator's vocabulary.
std::string CommonWord(const std::string& txt) {
  std::ifstream in(txt, std::ios::binary);
  char block[207] = {};
  in.read(block, sizeof block);
  std::string w;
  for (int i = 6; i < 205 && block[i] >= 'a' && block[i] <= 'z'; ++i) w += block[i];
  return w;
}

// kB of a field of /proc/self/status.
double StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atof(line.c_str() + want.size());
  }
  return -1;
}

// kB resident of the mappings whose path ends with suffix.
double MappedKb(const std::string& suffix) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool in_it = false;
  double kb = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < 16) {
      in_it = line.size() >= suffix.size() &&
              line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    } else if (in_it && line.rfind("Rss:", 0) == 0) {
      kb += std::atof(line.c_str() + 4);
    }
  }
  return kb;
}

void Print(SearchFigures& f, int size, const std::string& name, double v, const char* unit) {
  f[name] = v;
  std::printf("BENCH bases.search.%s.%d %.3f %s\n", name.c_str(), size, v, unit);
  std::fflush(stdout);
}

}  // namespace

SearchFigures RunSearchBench(const SearchBenchArea& a) {
  SearchState state;  // a node's own, fresh for each size
  SearchFigures f;
  const int n = a.size;
  SharedFile::Status st;
  auto idx = SharedFile::Open(a.dir + a.base + ".IDX", false, &st);
  auto txt = SharedFile::Open(a.dir + a.base + ".TXT", false, &st);
  if (!idx || !txt) return f;
  const SearchArea area{idx.get(), txt.get(), 32, 24, a.handle, a.dir + a.base + ".TRI"};
  const std::string common = CommonWord(a.dir + a.base + ".TXT");
  std::printf("search bench: %d messages, rare word %s, common word %s\n", n, a.rare.c_str(),
              common.c_str());

  // The side file as a node finds it missing (built), then current.
  std::remove(area.side_path.c_str());
  auto t0 = Clock::now();
  const auto first = SearchAreaText(state, area, a.rare);
  Print(f, n, "side_build", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
        "ms");
  struct stat sb {};
  ::stat(area.side_path.c_str(), &sb);
  Print(f, n, "side_bytes_per_message", static_cast<double>(sb.st_size) / n, "bytes");

  // The FTS5 trigram peer, built once per data set.
  Exec(a.db,
       "CREATE VIRTUAL TABLE IF NOT EXISTS fts_tri USING fts5(body, content='msgs', "
       "content_rowid='id', tokenize='trigram')");
  t0 = Clock::now();
  Exec(a.db, "INSERT INTO fts_tri(fts_tri) VALUES('rebuild')");
  Print(f, n, "fts5_trigram_build",
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), "ms");
  sqlite3_stmt *uni = nullptr, *tri = nullptr, *like = nullptr;
  sqlite3_prepare_v2(a.db, "SELECT rowid FROM fts WHERE fts MATCH ?", -1, &uni, nullptr);
  sqlite3_prepare_v2(a.db, "SELECT rowid FROM fts_tri WHERE fts_tri MATCH ?", -1, &tri, nullptr);
  sqlite3_prepare_v2(a.db, "SELECT count(*) FROM msgs WHERE body LIKE ?", -1, &like, nullptr);

  for (const auto& [kind, word] : {std::pair<std::string, std::string>{"rare", a.rare},
                                   std::pair<std::string, std::string>{"common", common}}) {
    const std::string phrase = "\"" + word + "\"";
    const std::size_t ours_hits = SearchAreaText(state, area, word).size();
    const int64_t uni_hits = SqlCount(uni, phrase), tri_hits = SqlCount(tri, phrase);
    std::printf("search bench: %s hits ours %zu, fts5 unicode61 %lld, fts5 trigram %lld\n",
                kind.c_str(), ours_hits, static_cast<long long>(uni_hits),
                static_cast<long long>(tri_hits));
    const double ours = NsPerCall([&] { (void)SearchAreaText(state, area, word); });
    const double u = NsPerCall([&] { (void)SqlCount(uni, phrase); });
    const double t = NsPerCall([&] { (void)SqlCount(tri, phrase); });
    Print(f, n, kind + ".ours", ours, "ns");
    Print(f, n, kind + ".fts5_unicode61", u, "ns");
    Print(f, n, kind + ".fts5_trigram", t, "ns");
    Print(f, n, kind + ".vs_fts5_unicode61", ours / u, "ratio");
    Print(f, n, kind + ".vs_fts5_trigram", ours / t, "ratio");
  }
  (void)first;

  // The scan and its peers.
  const std::size_t scan_hits = SearchAreaText(state, area, a.rare, SearchMode::kScan).size();
  const int64_t like_hits = SqlScalar(like, "%" + a.rare + "%");
  std::printf("search bench: scan hits ours %zu, LIKE %lld\n", scan_hits,
              static_cast<long long>(like_hits));
  const double scan =
      NsPerCall([&] { (void)SearchAreaText(state, area, a.rare, SearchMode::kScan); });
  const double lk = NsPerCall([&] { (void)SqlScalar(like, "%" + a.rare + "%"); });
  // grep's start-up out: the file once and nine times in one run, the difference per pass
  // (its start-up alone, over an empty file, is printed beside).
  const std::string grep = "grep -c -i -a " + a.rare + " ";
  std::string once = grep + a.dir + a.base + ".TXT", nine = grep;
  for (int i = 0; i < 9; ++i) nine += a.dir + a.base + ".TXT ";
  // Into a file: with its output on /dev/null grep stops at the first match.
  once += " > " + a.dir + "grep.out";
  nine += " > " + a.dir + "grep.out";
  const std::string empty = a.dir + "grep.empty";
  std::fclose(std::fopen(empty.c_str(), "w"));
  const std::string start = grep + empty + " > " + a.dir + "grep.out";
  const double g1 = NsPerCall([&] { (void)std::system(once.c_str()); });
  const double g9 = NsPerCall([&] { (void)std::system(nine.c_str()); });
  const double g0 = NsPerCall([&] { (void)std::system(start.c_str()); });  // an empty file
  const double g = (g9 - g1) / 8;
  Print(f, n, "scan.ours", scan, "ns");
  Print(f, n, "scan.sqlite_like", lk, "ns");
  Print(f, n, "scan.grep_without_startup", g, "ns");
  Print(f, n, "scan.grep_startup", g0, "ns");
  Print(f, n, "scan.vs_sqlite_like", scan / lk, "ratio");
  Print(f, n, "scan.vs_grep", scan / g, "ratio");
  sqlite3_finalize(uni);
  sqlite3_finalize(tri);
  sqlite3_finalize(like);

  // Memory: a fresh node runs the indexed queries.
  if (!a.self.empty()) {
    const std::string cmd = a.self + " --search-node " + a.dir + " " + a.base + " " +
                            std::to_string(a.handle) + " " + a.rare + " " + common;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, p)) {
        double v = 0;
        char name[128];
        if (std::sscanf(line, "%127s %lf", name, &v) == 2) {
          const double side_kb = static_cast<double>(sb.st_size) / 1024.0;
          Print(f, n, std::string("node.") + name + "_kb", v, "kB");
          Print(f, n, std::string("node.") + name + ".vs_side_file", v / side_kb, "ratio");
        }
      }
      ::pclose(p);
    }
  }
  return f;
}

void PrintSearchGrowth(const std::vector<std::pair<int, SearchFigures>>& sizes) {
  if (sizes.size() < 2) return;
  const auto& [small_n, small] = sizes.front();
  const auto& [big_n, big] = sizes.back();
  for (const auto& [name, v] : big) {
    const auto it = small.find(name);
    if (it == small.end() || it->second <= 0 || name.find(".vs_") != std::string::npos) continue;
    std::printf("BENCH bases.search.%s.growth.%dx %.2f ratio\n", name.c_str(), big_n / small_n,
                v / it->second);
  }
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    for (const char* name : {"rare.ours", "common.ours", "scan.ours"}) {
      const auto a = sizes[i - 1].second.find(name), b = sizes[i].second.find(name);
      if (a == sizes[i - 1].second.end() || b == sizes[i].second.end()) continue;
      std::printf("BENCH bases.search.%s.growth.%d_to_%d %.2f ratio\n", name, sizes[i - 1].first,
                  sizes[i].first, b->second / a->second);
    }
  }
}

int SearchNodeMain(int argc, char** argv) {
  SearchState state;
  if (argc < 7) return 2;
  const std::string dir = argv[2], base = argv[3];
  const auto handle = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  SharedFile::Status st;
  auto idx = SharedFile::Open(dir + base + ".IDX", false, &st);
  auto txt = SharedFile::Open(dir + base + ".TXT", false, &st);
  if (!idx || !txt) return 1;
  const SearchArea area{idx.get(), txt.get(), 32, 24, handle, dir + base + ".TRI"};
  const double rss0 = StatusKb("VmRSS"), anon0 = StatusKb("RssAnon");
  std::size_t hits = 0;
  for (int i = 0; i < 20; ++i) {
    hits += SearchAreaText(state, area, argv[5]).size();
    hits += SearchAreaText(state, area, argv[6]).size();
  }
  std::printf("rss_added %.0f\n", StatusKb("VmRSS") - rss0);
  std::printf("anon_added %.0f\n", StatusKb("RssAnon") - anon0);
  std::printf("side_mapping_resident %.0f\n", MappedKb(".TRI"));
  std::printf("text_mapping_resident %.0f\n", MappedKb(".TXT") + MappedKb(".IDX"));
  return hits > 0 ? 0 : 1;
}

}  // namespace tess::bench

// ---- the hooks of bases_bench.h ------------------------------------------------------------

namespace tess::bench {

namespace {

// The figures of each size, in the order measured (one run of the program).
std::vector<std::pair<int, SearchFigures>>& Measured() {
  static std::vector<std::pair<int, SearchFigures>> figures;
  return figures;
}

std::string ThisProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

void RegisterSearchBenchmarks(const std::vector<int>& sizes) {
  for (int n : sizes) {
    benchmark::RegisterBenchmark(
        ("BM_Search_figures/" + std::to_string(n)).c_str(),
        [n](benchmark::State& state) {
          BenchSet& s = GetSet(n);
          if (!s.base) {
            state.SkipWithError("no data set");
            return;
          }
          for (auto _ : state) {
            Measured().emplace_back(n, RunSearchBench({n, s.data->Msgs(), "GENERAL", kGeneral,
                                                       s.data->Db().db, kRareWord, ThisProgram()}));
          }
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

void ReportSearchFigures(const Figures& /*f*/, const std::vector<int>& /*sizes*/) {
  PrintSearchGrowth(Measured());
}

}  // namespace tess::bench
