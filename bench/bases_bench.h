// What the parts of bench bases share: the data sets opened as a node opens them, the
// figures of the run, and the place where the text-search figures are registered and
// reported (bases_search_bench.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bases/base_cache.h"
#include "bases/message_base.h"
#include "bench/base_data.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "platform/console.h"

namespace tess::bench {

// One data set at one size with one node's view of it: the process's BaseCache and its
// MessageObj, its GO.GDX open.
struct BenchSet {
  std::unique_ptr<BaseData> data;
  platform::NullConsole console;
  std::unique_ptr<RamFileTable> files;
  StdRandom random;
  BaseCache cache;
  BaseEnv env;
  std::unique_ptr<MessageObj> base;
  bool checkpointed = false;  // a benchmark wrote: restored when the run ends

  explicit BenchSet(int n);
  ~BenchSet();
  // A MessageObj on the set with the given cache (a fresh node's, for the memory figures).
  std::unique_ptr<MessageObj> MakeBase(BaseCache& with);
  // Before a benchmark writes to the set.
  void WillWrite();
};

// The set of n messages, opened (and built when not cached) on first use.
BenchSet& GetSet(int n);
void CloseSets();

// The figures of the run: real time per iteration in ns, by Google Benchmark's run name
// without its options ("BM_Ours_newest_page/10000").
struct Figures {
  std::map<std::string, double> ns;
  // -1 when the run is missing (failed or filtered out).
  double At(const std::string& who, const std::string& query, int size) const;
};

// Registers BM_<who>_<query> at each size (MinTime 0.2 s, or iterations when given).
void RegisterQuery(const char* who, const char* query, void (*fn)(benchmark::State&),
                   const std::vector<int>& sizes, int iterations = 0);
// Prints "BENCH bases.<query>.<size>.vs_<peer> <ours/peer> ratio" at each size and
// "BENCH bases.<query>.growth.<who>.<from>to<to> <ratio>" from each size to the next.
void PrintRatios(const Figures& f, const char* query, const char* ours, const char* peer,
                 const char* peer_label, const std::vector<int>& sizes);
void PrintGrowth(const Figures& f, const char* query, const char* who,
                 const std::vector<int>& sizes);

// ---- the text-search figures ---------------------------------------------------------------
// The place for the search figures: RegisterSearchBenchmarks registers the search cases for
// the sizes of the run; ReportSearchFigures prints their BENCH lines once the run is over.
// Both live in bases_search_bench.cpp.
void RegisterSearchBenchmarks(const std::vector<int>& sizes);
void ReportSearchFigures(const Figures& f, const std::vector<int>& sizes);

}  // namespace tess::bench
