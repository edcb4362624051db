/*
 * Runs the set-up steps, hands the arguments to Google Benchmark, keeps the result of each
 * iteration run under its printed name, and prints the BENCH lines from those records.
 * Declarations only append to lists held in function-local statics, so they can be made by static
 * objects before main starts. Ratios and milliseconds are looked up by name once all runs have
 * ended, so a declaration may name a benchmark registered later or in another source file.
 * Teardowns come last, in reverse order of set-up.
 */
#include "bench/bench_main.h"

#include <cstdio>
#include <map>
#include <ostream>
#include <vector>

namespace tess::bench {

namespace {

struct RatioDecl {
  std::string name, subject, baseline;
};

struct MillisDecl {
  std::string name, subject;
  // Zero or less leaves out the of_heartbeat line.
  double heartbeat_ms;
};

// The list is built on the first call, so a registration in another source file can append to it
// whatever the order of static initialisation.
std::vector<MillisDecl>& MillisFigures() {
  static std::vector<MillisDecl> figures;
  return figures;
}

std::vector<std::function<Teardown(int&, char**)>>& SetUpSteps() {
  static std::vector<std::function<Teardown(int&, char**)>> steps;
  return steps;
}

std::vector<RatioDecl>& Ratios() {
  static std::vector<RatioDecl> ratios;
  return ratios;
}

// Google Benchmark's console table, plus a record of every run for the BENCH lines.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // No colours: the BENCH lines that follow must start at the beginning of a line.
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    GetOutputStream().flush();  // each case as it finishes, even into a pipe
    for (const auto& r : runs) {
      // Aggregates such as the mean of repetitions are not recorded.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The library gives the time per iteration in the benchmark's own unit; this brings it back
      // to nanoseconds, so 2.5 us becomes 2500. The last branch is for seconds.
      const double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kNanosecond    ? 1.0
                                                   : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                   : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                                            : 1e9);
      // -1 marks a rate the run did not report; main prints a rate only from 0 up.
      Record rec{ns, -1, -1, {}};
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rec.items_per_second = it->second.value;
      it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rec.bytes_per_second = it->second.value;
      for (const auto& [cname, c] : r.counters) {
        if (cname != "items_per_second" && cname != "bytes_per_second") {
          rec.others.emplace_back(cname, c.value);
        }
      }
      // Repetitions share one name, so the last one stays.
      records[r.benchmark_name()] = rec;
    }
  }
  struct Record {
    double ns;
    double items_per_second;
    double bytes_per_second;
    std::vector<std::pair<std::string, double>> others;  // the benchmark's own counters
  };
  std::map<std::string, Record> records;
};

}  // namespace

void SetUp(std::function<Teardown(int& argc, char** argv)> step) {
  SetUpSteps().push_back(std::move(step));
}

void Millis(std::string name, std::string subject, double heartbeat_ms) {
  MillisFigures().push_back({std::move(name), std::move(subject), heartbeat_ms});
}

void Ratio(std::string name, std::string subject, std::string baseline) {
  Ratios().push_back({std::move(name), std::move(subject), std::move(baseline)});
}

}  // namespace tess::bench

int main(int argc, char** argv) {
  std::vector<tess::bench::Teardown> teardowns;
  // Steps run before Initialize and get argc by reference, so they can take out their own
  // arguments before unrecognised ones are rejected.
  for (const auto& step : tess::bench::SetUpSteps()) teardowns.push_back(step(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tess::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [name, rec] : reporter.records) {
    std::printf("BENCH %s %.1f ns\n", name.c_str(), rec.ns);
    if (rec.items_per_second >= 0) {
      std::printf("BENCH %s.items %.0f per_second\n", name.c_str(), rec.items_per_second);
    }
    if (rec.bytes_per_second >= 0) {
      std::printf("BENCH %s.rate %.1f MB/s\n", name.c_str(), rec.bytes_per_second / 1e6);
    }
    for (const auto& [cname, value] : rec.others) {
      std::printf("BENCH %s.%s %.4g count\n", name.c_str(), cname.c_str(), value);
    }
  }
  for (const auto& m : tess::bench::MillisFigures()) {
    // A subject that did not run, for example because of a benchmark filter, gives no line.
    auto s = reporter.records.find(m.subject);
    if (s == reporter.records.end()) continue;
    const double ms = s->second.ns / 1e6;
    std::printf("BENCH %s %.3f ms\n", m.name.c_str(), ms);
    if (m.heartbeat_ms > 0) {
      std::printf("BENCH %s.of_heartbeat %.2f percent\n", m.name.c_str(),
                  100 * ms / m.heartbeat_ms);
    }
  }
  for (const auto& r : tess::bench::Ratios()) {
    auto s = reporter.records.find(r.subject);
    auto b = reporter.records.find(r.baseline);
    // Both runs must exist, and a baseline time of zero would make the division meaningless.
    if (s == reporter.records.end() || b == reporter.records.end() || b->second.ns <= 0) continue;
    std::printf("BENCH %s %.3f ratio\n", r.name.c_str(), s->second.ns / b->second.ns);
  }
  for (auto it = teardowns.rbegin(); it != teardowns.rend(); ++it) {
    // A step with nothing to undo may return an empty function.
    if (*it) (*it)();
  }
  return 0;
}
