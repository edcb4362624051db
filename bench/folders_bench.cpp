// Folders against plain loops over the same files, measured in the same run.
//
//   BM_Open/N       what the folder cell does to open a folder of N entries (ConvertRes): the
//                   folder file read whole, its description built (every entry read by key and
//                   checked against the caller's access) and written into a RAM file;
//   BM_Getline/N    a plain loop reading the same file with std::getline into a string;
//   BM_Save/N       SAVE_WIN_LOOK with every icon moved: the client's layout file read, the
//                   folder file locked, read, rebuilt and replaced through a synced temporary
//                   file (two layouts alternate, so every round writes);
//   BM_Rewrite/N    the same bytes read, written to a synced temporary file and renamed.
//
//   Ratios: folders.open.N.vs_getline, folders.save.N.vs_rewrite (N 100 and 1000), and
//   folders.open.1000.vs_100, folders.save.1000.vs_100 (how the cost grows with the folder).
//   BM_TreeWalk/N   the system tree's whole walk over N compiled menus, none in memory: each
//                   menu found in the menu index, decompressed (DecompDes), its entries read
//                   and checked against the caller's access, and closed;
//   BM_TreeDecode/N the same compiled files read and decoded alone (LZ_DecodeBytes) with a
//                   scan of their lines.
//
//   Ratios: folders.tree.N.vs_decode (N 30 and 300), folders.tree.300.vs_30; and the 300-menu
//   walk in milliseconds (BM_TreeWalk/300.walk_ms; a heartbeat is 165 ms).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_main.h"
#include "common/atomic_file.h"
#include "common/lz_decomp.h"
#include "common/lz_encode.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "menus/folder_file.h"
#include "menus/menu_index.h"
#include "menus/tree_walk.h"
#include "platform/console.h"

namespace {

using namespace tess;
namespace fs = std::filesystem;

class QuietConsole final : public platform::Console {
 public:
  void Line(std::string_view) override {}
};

// The run's folder files, removed when the process ends.
struct RunDir {
  RunDir()
      : path(fs::temp_directory_path().string() + "/tess-folders-" + std::to_string(::getpid()) +
             "/") {
    fs::create_directories(path);
  }
  ~RunDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Dir() {
  static const RunDir dir;
  return dir.path;
}

// A folder of n entries of the usual width, and a client layout that moves every icon by `shift`.
std::string FolderText(int n) {
  std::string text = "[WINDOW]\r\nTITLE=Benchmark\r\nSIZE=20,20,610,475\r\n[DATA]\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string id = "ICON" + std::to_string(i);
    text += "XY=(" + std::to_string(10 + (i % 20) * 30) + "," + std::to_string(10 + i / 20) +
            ") DISP=(The label of entry " + std::to_string(i) + ") ID=(" + id +
            ") ICON=(FOLDERICON) FUNC=(MSGLIST) DAT1=(6C00172E) ACC=(" + std::to_string(i % 3) +
            ") \r\n";
  }
  return text;
}

std::string Layout(int n, int shift) {
  std::string text = "SIZE=20,20," + std::to_string(600 + shift) + ",475\r\n";
  for (int i = 0; i < n; ++i) {
    text += "ID=(ICON" + std::to_string(i) + ") XY=(" + std::to_string(i % 600 + shift) + "," +
            std::to_string(i / 600 + 5) + ")\r\n";
  }
  return text;
}

std::string FolderFile(int n) {
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it == made.end()) {
    const std::string path = Dir() + "F" + std::to_string(n) + ".FLD";
    WriteFileAtomic(path, FolderText(n));
    it = made.emplace(n, path).first;
  }
  return it->second;
}

void BM_Open(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = FolderFile(n);
  QuietConsole console;
  RamFileTable ram(console);
  const AccessPair caller{1, ""};
  for (auto _ : state) {
    std::string text;
    ReadWholeFile(path, text);
    const std::string desc = ConvertRes(text, caller);
    RamFileObj* out = ram.RamOpenFile("PKT0001", 4096, 1, 512000);
    out->RF_BlockWrite(desc.data(), static_cast<int32_t>(desc.size()));
    benchmark::DoNotOptimize(out->ActiveSize());
    ram.RamCloseFile(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Getline(benchmark::State& state) {
  const std::string path = FolderFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string all;
    std::string line;
    while (std::getline(in, line)) {
      all += line;
      all += '\n';
    }
    benchmark::DoNotOptimize(all.data());
  }
}

void BM_Save(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Dir() + "S" + std::to_string(n) + ".FLD";
  WriteFileAtomic(path, FolderText(n));
  const std::string layouts[2] = {Layout(n, 1), Layout(n, 2)};
  int turn = 0;
  for (auto _ : state) {
    const FolderLayout look = ReadFolderLayout(layouts[turn ^= 1]);
    if (SaveFolderLayout(path, look) != FolderEdit::kDone) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Rewrite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Dir() + "R" + std::to_string(n) + ".FLD";
  WriteFileAtomic(path, FolderText(n));
  for (auto _ : state) {
    std::string text;
    ReadWholeFile(path, text);
    if (!WriteFileAtomic(path, text)) state.SkipWithError("write failed");
  }
}

// N compiled menus of a tree ten wide: menu i leads to the menus 10i+1 .. 10i+10, each menu
// also holds four entries that are no folders. Menu 0 is ROOT.
std::string CompiledMenus(int n) {
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const std::string dir = Dir() + "MENUS" + std::to_string(n) + "/";
  fs::create_directories(dir);
  auto name = [](int i) { return i == 0 ? std::string("ROOT") : "MENU" + std::to_string(i); };
  std::string index;
  for (int i = 0; i < n; ++i) {
    std::string text = "[WINDOW]\r\nTYPE=BUTTON\r\nTITLE=Menu " + std::to_string(i) +
                       "\r\nSIZE=20,20,320,430\r\n[DATA]\r\n; the menu's entries\r\n";
    for (int k = 0; k < 4; ++k) {
      text += "XY=(20," + std::to_string(20 + 100 * k) + ") DISP=(Area " + std::to_string(k) +
              ") ID=(A" + std::to_string(k) +
              ") FUNC=(MSGLIST) DATA=(6C00172E) ACC=(0) TAGS=() \r\n";
    }
    for (int c = 10 * i + 1; c <= 10 * i + 10 && c < n; ++c) {
      text += "XY=(120,20) DISP=(Folder " + std::to_string(c) + ") ID=(F" + std::to_string(c) +
              ") FUNC=(FOLDER) DATA=(" + name(c) + ") ACC=(" + std::to_string(c % 2) +
              ") TAGS=() \r\n";
    }
    const std::string alias = Long2Hex(static_cast<uint32_t>(0x10000000 + i));
    index += name(i) + "=" + alias + "\r\n";
    WriteFileAtomic(dir + alias + ".RES", LZ_Encode(text));
  }
  WriteFileAtomic(dir + "MENUIDX.RES", index);
  return made.emplace(n, dir).first->second;
}

void BM_TreeWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = CompiledMenus(n);
  QuietConsole console;
  RamFileTable ram(console);
  OpenMenuIndex(ram, dir);  // loaded at a node's start, as the host does
  const AccessPair caller{1, ""};
  // As the tree cell reads them: the index once per walk, each design decompressed and closed.
  std::size_t nodes = 0;
  double total_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const TreeWalk walk = WalkTree(CompiledMenuSource(ram, console, dir), &caller);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    nodes = walk.nodes.size();
    benchmark::DoNotOptimize(walk.nodes.data());
  }
  if (nodes != static_cast<std::size_t>(n)) state.SkipWithError("the walk missed menus");
  state.counters["walk_ms"] = total_ms / static_cast<double>(state.iterations());
}

void BM_TreeDecode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = CompiledMenus(n);
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    files.push_back(dir + Long2Hex(static_cast<uint32_t>(0x10000000 + i)) + ".RES");
  }
  for (auto _ : state) {
    std::size_t folders = 0;
    for (const std::string& path : files) {
      std::string packed, text;
      ReadWholeFile(path, packed);
      LZ_DecodeBytes(packed, text);
      ForEachLine(text, [&](std::string_view line) {
        if (line.find("FUNC=(FOLDER)") != std::string_view::npos) ++folders;
      });
    }
    benchmark::DoNotOptimize(folders);
  }
}

BENCHMARK(BM_Open)->Arg(100)->Arg(1000);
BENCHMARK(BM_Getline)->Arg(100)->Arg(1000);
BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(BM_Rewrite)->Arg(100)->Arg(1000)->UseRealTime();

TL_BENCH_RATIO("folders.open.100.vs_getline", "BM_Open/100", "BM_Getline/100");
TL_BENCH_RATIO("folders.open.1000.vs_getline", "BM_Open/1000", "BM_Getline/1000");
TL_BENCH_RATIO("folders.open.1000.vs_100", "BM_Open/1000", "BM_Open/100");
TL_BENCH_RATIO("folders.save.100.vs_rewrite", "BM_Save/100/real_time", "BM_Rewrite/100/real_time");
TL_BENCH_RATIO("folders.save.1000.vs_rewrite", "BM_Save/1000/real_time",
               "BM_Rewrite/1000/real_time");
TL_BENCH_RATIO("folders.save.1000.vs_100", "BM_Save/1000/real_time", "BM_Save/100/real_time");

BENCHMARK(BM_TreeWalk)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TreeDecode)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);
TL_BENCH_RATIO("folders.tree.30.vs_decode", "BM_TreeWalk/30", "BM_TreeDecode/30");
TL_BENCH_RATIO("folders.tree.300.vs_decode", "BM_TreeWalk/300", "BM_TreeDecode/300");
TL_BENCH_RATIO("folders.tree.300.vs_30", "BM_TreeWalk/300", "BM_TreeWalk/30");

}  // namespace
