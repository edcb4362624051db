// Configuration look-ups on a 64 KB VL_CFG.INI.
//
// VL_GetVarString answers from the map parsed at load time; the baselines are a bare
// unordered_map look-up with the same key normalisation, and a std::string::find scan over
// the raw text (what a look-up costs without the per-load map). The uncached INI_GetString
// on a plain RAM file is shown for comparison.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.h"
#include "cmdline/cmdline.h"
#include "common/config.h"

namespace {

// 63 keys that exist and one that does not. The item counts use this number, so items per second
// means look-ups per second.
constexpr int kKeys = 64;  // look-ups per iteration

// Writes one generated text to a file for cfg to load, and builds the baselines' map and
// upper-case copy from the same text, so that all look-ups search the same settings.
struct Setup {
  Setup() : files(console), cfg(files, console) {
    char tmpl[] = "/tmp/tess_config_bench.XXXXXX";
    // mkdtemp fills in the X's in place, hence the writable array. The slash is needed because
    // file names are appended directly to home.
    home = std::string(::mkdtemp(tmpl)) + "/";
    text = "; settings of the benchmark\r\n";
    int n = 0;
    // The margin of 64 bytes leaves room for the last key line and a section header, so the text
    // ends just under 64 KB.
    while (text.size() < 64 * 1024 - 64) {
      text += "Key" + std::to_string(n) + " = value number " + std::to_string(n) +
              " of the settings file\r\n";
      if (n % 100 == 99) text += "[SECTION" + std::to_string(n / 100) + "]\r\n";
      ++n;
    }
    if (std::FILE* f = std::fopen((home + "VL_CFG.INI").c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    cfg.SetHome(home);
    cfg.Load_VL_INI();
    // Spreads the keys over the whole file. Multiplying before dividing keeps the spread even: if
    // n were 1000, i = 1 would give KEY15 and i = 62 KEY968.
    for (int i = 0; i < kKeys - 1; ++i) keys.push_back("KEY" + std::to_string(i * n / kKeys));
    keys.push_back("MISSINGKEY");
    std::string rest(text);
    for (;;) {
      std::string line = tess::RipStringX(rest, '\r');
      // An empty line alone does not end the walk; the remaining text must be used up too.
      if (line.empty() && rest.empty()) break;
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // try_emplace keeps the first value if a key occurs twice.
      map.try_emplace(tess::String_UpCase(tess::String_Clean(line.substr(0, eq))),
                      tess::String_Clean(line.substr(eq + 1)));
    }
    // The scan finds a position in this copy and reads the value from text at that position, so
    // the two must keep the same length.
    upper = tess::String_UpCase(text);
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // The order of these three matters: files is constructed from console, and cfg from both.
  tess::platform::NullConsole console;
  tess::RamFileTable files;
  tess::VlConfig cfg;
  std::string home;
  std::string text;
  std::string upper;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::string> map;
};

// Built once, on the first call, which each benchmark makes before its timed loop.
Setup& S() {
  static Setup s;
  return s;
}

void BM_VlGetVarString(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    for (const auto& k : s.keys) benchmark::DoNotOptimize(s.cfg.VL_GetVarString(k));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_VlGetVarString);

void BM_MapBaseline(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    for (const auto& k : s.keys) {
      const auto it = s.map.find(tess::String_UpCase(k));
      std::string v = it == s.map.end() ? std::string() : it->second;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_MapBaseline);

void BM_ScanBaseline(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    for (const auto& k : s.keys) {
      // The newline ties the match to the start of a line and " =" ends the key, so KEY2 does not
      // match KEY21. The comment line at the top gives even the first key a newline before it.
      const std::size_t at = s.upper.find("\n" + k + " =");
      std::string v;
      if (at != std::string::npos) {
        const std::size_t eq = s.text.find('=', at);
        // The value lies between the two marks: with '=' at 10 and the carriage return at 20, it
        // is the 9 characters from 11.
        v = tess::String_Clean(s.text.substr(eq + 1, s.text.find('\r', eq) - eq - 1));
      }
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_ScanBaseline);

void BM_IniGetStringUncached(benchmark::State& state) {
  Setup& s = S();
  // Loaded once outside the loop, so only the look-ups are timed, not the reading of the file.
  tess::ScopedRamFile plain = s.cfg.INI_Load(s.home + "VL_CFG.INI");
  for (auto _ : state) {
    for (const auto& k : s.keys) benchmark::DoNotOptimize(s.cfg.INI_GetString(plain.get(), k));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_IniGetStringUncached);

TL_BENCH_RATIO("config.lookup.vs_map", "BM_VlGetVarString", "BM_MapBaseline");
TL_BENCH_RATIO("config.lookup.vs_scan", "BM_VlGetVarString", "BM_ScanBaseline");

}  // namespace
