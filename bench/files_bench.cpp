// File helpers against what the system calls underneath them cost.
//
//   CopyFiles (64000-byte blocks through a fresh file renamed over the target) against a plain
//   read/write loop with the same buffer straight into the target, and against
//   std::filesystem::copy_file (which may copy inside the kernel);
//   fcheck on a directory of thousands of files: a wildcard that matches nothing (the whole
//   scan) against a bare readdir scan, and an exact name against one stat;
//   FileDelete of every file of such a directory against readdir plus unlink.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "common/files.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory, removed at exit.
struct Scratch {
  Scratch() {
    // mkdtemp writes the final name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tess_files_bench.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root = made ? std::string(made) + "/" : std::string("/tmp/");
  }
  ~Scratch() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

// The directory is made at the first call and shared by all benchmarks. Its root ends in a slash,
// so callers append bare names.
Scratch& Dir() {
  static Scratch scratch;
  return scratch;
}

void WriteFile(const std::string& path, std::size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    // The block is never larger than the file, so 65536 bytes go out in one write and 8388608 in
    // 128. For size 0 the loop is not entered and the file stays empty.
    std::string block(size < 65536 ? size : 65536, 'b');
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = left < block.size() ? left : block.size();
      std::fwrite(block.data(), 1, n, f);
      left -= n;
    }
    std::fclose(f);
  }
}

// The file is written once per size and found again when the library re-enters a benchmark to
// settle its iteration count. The reference is to one static string that the next call overwrites,
// so callers copy it.
const std::string& Source(std::size_t size) {
  static std::string path;
  path = Dir().root + "SRC" + std::to_string(size) + ".BIN";
  if (!fs::exists(path)) WriteFile(path, size);
  return path;
}

// A directory of n files named F00000.DAT ...
std::string Populated(int n, const std::string& name) {
  const std::string d = Dir().root + name + "/";
  fs::create_directories(d);
  for (int i = 0; i < n; ++i) {
    char file[32];
    // Zero padding to five digits makes entry 2500 F02500.DAT, the name that the exact lookups ask
    // for.
    std::snprintf(file, sizeof file, "F%05d.DAT", i);
    const int fd = ::open((d + file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, "x", 1) != 1) std::perror("write");
      ::close(fd);
    }
  }
  return d;
}

void BM_CopyFiles(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string src = Source(size), dst = Dir().root + "DST.BIN";
  // The source is prepared before the loop, outside the timing. From the second round on, DST.BIN
  // already exists and each copy replaces it.
  for (auto _ : state) {
    if (tess::CopyFiles(src, dst) != tess::CopyResult::kCopied) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainCopy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string src = Source(size), dst = Dir().root + "DST.BIN";
  // Allocated once, outside the timing. With 64000 bytes, the 65536-byte source takes reads of
  // 64000 and 1536, then one that returns 0 and ends the loop.
  std::vector<char> buffer(64000);
  for (auto _ : state) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC matters because the copy benchmarks share DST.BIN: a 64 KiB copy over an 8 MiB one
    // would otherwise keep the old tail.
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ssize_t got = 0;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) break;
    }
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StdCopyFile(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string src = Source(size), dst = Dir().root + "DST.BIN";
  for (auto _ : state) {
    std::error_code ec;
    // Without overwrite_existing, every round after the first would fail on the existing target.
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_CopyFiles)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_PlainCopy)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_StdCopyFile)->Arg(64 << 10)->Arg(8 << 20);
// The strings are the names the library gives the runs, with the argument in decimal: 64 << 10
// appears as 65536 and 8 << 20 as 8388608.
TL_BENCH_RATIO("files.copy.64k.vs_plain", "BM_CopyFiles/65536", "BM_PlainCopy/65536");
TL_BENCH_RATIO("files.copy.8m.vs_plain", "BM_CopyFiles/8388608", "BM_PlainCopy/8388608");
TL_BENCH_RATIO("files.copy.8m.vs_std", "BM_CopyFiles/8388608", "BM_StdCopyFile/8388608");

// Filled only when missing, so the scan and exact-name benchmarks with the same n read one
// directory. As in Source, the next call overwrites the returned string.
const std::string& ScanDir(int n) {
  static std::string d;
  d = Dir().root + "SCAN" + std::to_string(n) + "/";
  if (!fs::exists(d)) Populated(n, "SCAN" + std::to_string(n));
  return d;
}

void BM_FcheckScan(benchmark::State& state) {
  const std::string pattern = ScanDir(static_cast<int>(state.range(0))) + "*.ZZZ";
  for (auto _ : state) benchmark::DoNotOptimize(tess::fcheck(pattern));
}

void BM_ReaddirScan(benchmark::State& state) {
  const std::string d = ScanDir(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DIR* dir = ::opendir(d.c_str());
    int count = 0;
    while (const dirent* e = ::readdir(dir)) count += e->d_name[0] == 'Z';
    ::closedir(dir);
    // Keeps the count alive, so the compiler can't drop the look at each name.
    benchmark::DoNotOptimize(count);
  }
}

void BM_FcheckExact(benchmark::State& state) {
  const std::string path = ScanDir(static_cast<int>(state.range(0))) + "F02500.DAT";
  for (auto _ : state) benchmark::DoNotOptimize(tess::fcheck(path));
}

void BM_Stat(benchmark::State& state) {
  const std::string path = ScanDir(static_cast<int>(state.range(0))) + "F02500.DAT";
  for (auto _ : state) {
    struct stat st = {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  }
}

BENCHMARK(BM_FcheckScan)->Arg(5000);
BENCHMARK(BM_ReaddirScan)->Arg(5000);
BENCHMARK(BM_FcheckExact)->Arg(5000);
BENCHMARK(BM_Stat)->Arg(5000);
TL_BENCH_RATIO("files.fcheck.scan5000.vs_readdir", "BM_FcheckScan/5000", "BM_ReaddirScan/5000");
TL_BENCH_RATIO("files.fcheck.exact.vs_stat", "BM_FcheckExact/5000", "BM_Stat/5000");

void BM_FileDelete(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each round empties the directory, so it is refilled with the clock stopped and only the
    // deletion is timed.
    state.PauseTiming();
    const std::string d = Populated(n, "DEL");
    state.ResumeTiming();
    if (tess::FileDelete(d + "*.DAT") != n) state.SkipWithError("not all deleted");
  }
}

void BM_ReaddirUnlink(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string d = Populated(n, "DEL");
    state.ResumeTiming();
    DIR* dir = ::opendir(d.c_str());
    std::vector<std::string> names;
    // Names are gathered before anything is unlinked, because POSIX leaves open what readdir
    // returns for entries removed during a scan. The dot test drops "." and "..".
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const auto& name : names) ::unlink((d + name).c_str());
  }
}

// A fixed iteration count becomes part of the run's name, hence the "/iterations:8" in the ratio
// below.
BENCHMARK(BM_FileDelete)->Arg(3000)->Iterations(8);
BENCHMARK(BM_ReaddirUnlink)->Arg(3000)->Iterations(8);
TL_BENCH_RATIO("files.delete.3000.vs_unlink", "BM_FileDelete/3000/iterations:8",
               "BM_ReaddirUnlink/3000/iterations:8");

}  // namespace
