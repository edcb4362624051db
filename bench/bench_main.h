// The benchmarks' shared main: runs the registered Google Benchmarks, then prints one
// "BENCH <name> <value> <unit>" line per figure so scripts can read them:
//   - each run's time per iteration in ns (and its items per second, when it counts items);
//   - each declared ratio: the subject's time over its baseline's, both measured in this run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace tess::bench {

// Declares figure `name` = real time of benchmark `subject` / real time of `baseline`
// (names as Google Benchmark prints them, e.g. "BM_Copy/65536").
void Ratio(std::string name, std::string subject, std::string baseline);

// Declares figure `name` = real time of benchmark `subject` in milliseconds, and, with a
// heartbeat (ms), `name`.of_heartbeat = that time as a percentage of it.
void Millis(std::string name, std::string subject, double heartbeat_ms = 0);

// A program-wide step before the benchmarks run (the graphical benchmarks make their application
// there, with argc and argv as main has them); the function it returns runs after the figures are
// printed, the last set up first.
using Teardown = std::function<void()>;
void SetUp(std::function<Teardown(int& argc, char** argv)> step);

struct SetUpRegistration {
  explicit SetUpRegistration(std::function<Teardown(int& argc, char** argv)> step) {
    SetUp(std::move(step));
  }
};

struct MillisRegistration {
  MillisRegistration(std::string name, std::string subject, double heartbeat_ms = 0) {
    Millis(std::move(name), std::move(subject), heartbeat_ms);
  }
};

struct RatioRegistration {
  RatioRegistration(std::string name, std::string subject, std::string baseline) {
    Ratio(std::move(name), std::move(subject), std::move(baseline));
  }
};

}  // namespace tess::bench

#define TL_BENCH_CONCAT2(a, b) a##b
#define TL_BENCH_CONCAT(a, b) TL_BENCH_CONCAT2(a, b)
#define TL_BENCH_MILLIS(name, subject, heartbeat_ms)                                     \
  static ::tess::bench::MillisRegistration TL_BENCH_CONCAT(tl_bench_millis_, __LINE__) { \
    name, subject, heartbeat_ms                                                          \
  }
#define TL_BENCH_SETUP(step) \
  static ::tess::bench::SetUpRegistration TL_BENCH_CONCAT(tl_bench_setup_, __LINE__) { step }
#define TL_BENCH_RATIO(name, subject, baseline)                                        \
  static ::tess::bench::RatioRegistration TL_BENCH_CONCAT(tl_bench_ratio_, __LINE__) { \
    name, subject, baseline                                                            \
  }
