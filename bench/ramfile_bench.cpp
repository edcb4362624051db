// RAM-file throughput against the plain containers and scans they stand in for: packet
// assembly (many small appends), reading a text line by line, fetching rows by line number,
// and finding a marker in a configuration text.
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "common/ramfile.h"
#include "platform/console.h"

namespace {

using tess::RamFileObj;
using tess::RamFileTable;

// Keep freed blocks in the heap: otherwise glibc hands large blocks back to the kernel
// between iterations, and subject and baseline alike measure page faults rather than code.
const int kSteadyHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return 0;
}();

constexpr int kPiece = 100;
constexpr int kAppendTotal = 500000;

// Lines of 0 to 250 characters (a few longer than one read), CR LF terminated, up to `bytes`.
std::string TextOf(std::size_t bytes) {
  std::string s;
  for (uint32_t i = 0; s.size() < bytes; ++i) {
    const uint32_t len = (i * 37) % 251;
    for (uint32_t j = 0; j < len; ++j) s.push_back(static_cast<char>('a' + (i + j) % 26));
    s += "\r\n";
  }
  s.resize(bytes);
  return s;
}

// A configuration text of about 64 KB: sections of key=value lines, the marker in the last one.
std::string IniText() {
  std::string s;
  for (int sec = 0; s.size() < 64000; ++sec) {
    s += "[Section" + std::to_string(sec) + "]\r\n";
    for (int k = 0; k < 8; ++k) {
      s += "Key" + std::to_string(k) + "=value of key " + std::to_string(k) + " in " +
           std::to_string(sec) + "\r\n";
    }
  }
  s += "[Target]\r\nSourceName=here\r\n";
  return s;
}

// ---- append 500 KB in 100-byte pieces (incoming packet data: 128 initial, 500000 maximum)

void BM_RamAppend(benchmark::State& state) {
  tess::platform::NullConsole console;
  RamFileTable table(console);
  const std::string piece(kPiece, 'p');
  for (auto _ : state) {
    RamFileObj* f = table.RamOpenFile("DEST.RES", 128, 1, 500000);
    for (int i = 0; i < kAppendTotal / kPiece; ++i) f->RF_BlockWrite(piece.data(), kPiece);
    benchmark::DoNotOptimize(f->ActiveSize());
    table.RamCloseFile(f);
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_RamAppend);

void BM_StringAppend(benchmark::State& state) {
  const std::string piece(kPiece, 'p');
  for (auto _ : state) {
    std::string s;
    s.reserve(128);
    for (int i = 0; i < kAppendTotal / kPiece; ++i) s.append(piece);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_StringAppend);

void BM_VectorAppend(benchmark::State& state) {
  const std::string piece(kPiece, 'p');
  for (auto _ : state) {
    std::vector<uint8_t> v;
    v.reserve(128);
    for (int i = 0; i < kAppendTotal / kPiece; ++i) v.insert(v.end(), piece.begin(), piece.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_VectorAppend);

TL_BENCH_RATIO("ramfile.append500k.vs_string", "BM_RamAppend", "BM_StringAppend");
TL_BENCH_RATIO("ramfile.append500k.vs_vector", "BM_RamAppend", "BM_VectorAppend");

// ---- RF_ReadLn through 1 MB

constexpr std::size_t kReadBytes = 1 << 20;

void BM_RamReadLn(benchmark::State& state) {
  tess::platform::NullConsole console;
  RamFileTable table(console);
  RamFileObj* f = table.RamOpenFile("TEXT", 128, 1, 2 << 20);
  f->RF_Write(TextOf(kReadBytes));
  std::string line;
  for (auto _ : state) {
    f->RF_Seek(0);
    std::size_t n = 0;
    while (!f->RF_EOF()) {
      f->RF_ReadLn(line);
      n += line.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReadBytes));
}
BENCHMARK(BM_RamReadLn);

// The same lines cut out with memchr into a reused string (no 200-character pieces).
void BM_MemchrLines(benchmark::State& state) {
  const std::string text = TextOf(kReadBytes);
  std::string line;
  for (auto _ : state) {
    std::size_t n = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      if (*p == '\n') ++p;
      const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
      const char* stop = cr ? static_cast<const char*>(cr) : end;
      line.assign(p, stop);
      n += line.size();
      p = cr ? stop + 1 : end;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReadBytes));
}
BENCHMARK(BM_MemchrLines);

TL_BENCH_RATIO("ramfile.readln1m", "BM_RamReadLn", "BM_MemchrLines");

// ---- RF_SeekLine(k) across a 10,000-line file: 100 row fetches spread over the file

constexpr int kLines = 10000;
constexpr int kStride = 100;

std::string NumberedLines() {
  std::string s;
  for (int i = 1; i <= kLines; ++i) s += "row " + std::to_string(i) + " of the list\r\n";
  return s;
}

void BM_RamSeekLine(benchmark::State& state) {
  tess::platform::NullConsole console;
  RamFileTable table(console);
  RamFileObj* f = table.RamOpenFile("LIST", 128, 1, 1 << 20);
  f->RF_Write(NumberedLines());
  for (auto _ : state) {
    for (int k = 1; k <= kLines; k += kStride) {
      f->RF_SeekLine(k);
      benchmark::DoNotOptimize(f->SeekPos());
    }
  }
}
BENCHMARK(BM_RamSeekLine);

// A write between fetches drops the line index: each fetch pays a full rebuild.
void BM_RamSeekLineAfterWrite(benchmark::State& state) {
  tess::platform::NullConsole console;
  RamFileTable table(console);
  RamFileObj* f = table.RamOpenFile("LIST", 128, 1, 1 << 20);
  f->RF_Write(NumberedLines());
  for (auto _ : state) {
    for (int k = 1; k <= kLines; k += kStride) {
      f->RF_Seek(0);
      f->RF_Write("r");
      f->RF_SeekLine(k);
      benchmark::DoNotOptimize(f->SeekPos());
    }
  }
}
BENCHMARK(BM_RamSeekLineAfterWrite);

// The plain scan: count k-1 CRs from the start with memchr for every fetch.
void BM_MemchrSeekLine(benchmark::State& state) {
  const std::string text = NumberedLines();
  for (auto _ : state) {
    for (int k = 1; k <= kLines; k += kStride) {
      std::size_t pos = 0;
      for (int n = 1; n < k; ++n) {
        const void* cr = std::memchr(text.data() + pos, '\r', text.size() - pos);
        pos = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) + 1;
      }
      benchmark::DoNotOptimize(pos);
    }
  }
}
BENCHMARK(BM_MemchrSeekLine);

// The line index makes a fetch near-constant, so this figure is the scan's time over the
// index's (how many times faster the index is), not the other way round.
TL_BENCH_RATIO("ramfile.seekline10k.scan_over_index", "BM_MemchrSeekLine", "BM_RamSeekLine");
TL_BENCH_RATIO("ramfile.seekline10k.after_write", "BM_RamSeekLineAfterWrite", "BM_MemchrSeekLine");

// ---- RF_SeekText on a 64 KB configuration text, marker near the end

void BM_RamSeekText(benchmark::State& state) {
  tess::platform::NullConsole console;
  RamFileTable table(console);
  RamFileObj* f = table.RamOpenFile("VL_CFG.INI", 128, 1, 1 << 20);
  const std::string text = IniText();
  f->RF_Write(text);
  for (auto _ : state) {
    f->RF_Seek(0);
    const bool found = f->RF_SeekText("sourcename=");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RamSeekText);

void BM_StringFind(benchmark::State& state) {
  const std::string text = IniText();
  for (auto _ : state) {
    const std::size_t at = text.find("SourceName=");
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StringFind);

TL_BENCH_RATIO("ramfile.seektext64k", "BM_RamSeekText", "BM_StringFind");

}  // namespace
