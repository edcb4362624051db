// The file lists at size: an area of 100,000 files (so that the window of 888 is read as in a
// large area) with descriptions of 1 to 20 wrapped lines, listed by FILELIST and searched by
// FILESEARCH for a rare word, through the cell runtime with a fake link, on the network link and
// on a serial line. Peers, measured in the same run:
//   - for the list, a plain loop that builds the same row texts once from the same records
//     (each record and description read once, wrapped once, encoded);
//   - for the search, grep -c over the descriptions of the same 888 files the search walks
//     (their text written to a file once, before timing), the process included.
// Prints "BENCH filelists.list.rows_per_s.vs_loop" (our rate over the loop's),
// "BENCH filelists.list.first_row.vs_loop" (our time to the first batch over the loop's time to
// its first row) and "BENCH filelists.search.vs_grep" (our time over grep's), each also with a
// ".serial" variant, and the plain figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bases/area_store.h"
#include "cellrt/cellnet.h"
#include "tests/cells/file_fixture.h"

namespace {

using namespace tess;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100000;
constexpr const char* kRare = "QUETZALCOATL";

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Words of 3 to 9 letters; each description 1 to 20 lines of about 40 characters.
class TextGen {
 public:
  TextGen() : rng_(4242) {
    for (int i = 0; i < 2000; ++i) {
      std::string w;
      const int len = 3 + static_cast<int>(rng_() % 7);
      for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng_() % 26);
      words_.push_back(w);
    }
  }
  std::string Description(bool rare) {
    std::string s;
    const int lines = 1 + static_cast<int>(rng_() % 20);
    for (int l = 0; l < lines; ++l) {
      std::string line;
      while (line.size() < 34) line += words_[rng_() % words_.size()] + " ";
      if (rare && l == lines / 2) line += kRare;
      s += line + "\r";
    }
    return s;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

struct ListRun {
  double first = 0;  // to the first batch of rows
  double total = 0;  // to the last row
  int rows = 0;
};

template <typename Cell>
ListRun RunList(test::FileHome& home, const std::string& setres, bool network,
                std::string_view handle) {
  home.env.link.spool_line = network;
  home.env.link.Drain();
  ListRun r;
  const auto t0 = Clock::now();
  Cell& cell = home.Open<Cell>(setres, handle);
  bool first = false;
  for (int pass = 0; pass < 100000; ++pass) {
    home.env.ctx.CellDrv.RunNet();
    // The rows sent: lines "X(" row ")" of the batch files (counted, not parsed).
    int rows = 0;
    for (const test::SentPacket& pkt : home.env.link.Drain()) {
      const std::string& b = pkt.bytes;
      if (b.rfind("X(", 0) == 0) ++rows;
      for (std::size_t at = b.find("\nX("); at != std::string::npos; at = b.find("\nX(", at + 1)) {
        ++rows;
      }
    }
    if (rows > 0 && !first) {
      first = true;
      r.first = Seconds(t0, Clock::now());
    }
    r.rows += rows;
    if (!cell.Generating() && r.rows >= cell.NumFound()) break;
  }
  r.total = Seconds(t0, Clock::now());
  home.env.ctx.CellDrv.DisposeCell(std::string(handle));
  home.env.ctx.CellDrv.RunNet();
  home.env.link.Drain();
  return r;
}

}  // namespace

int main() {
  test::FileHome home;
  GoFObj& base = *home.node.base;
  {
    std::fprintf(stderr, "making an area of %d files...\n", kFiles);
    TextGen gen;
    for (int i = 0; i < kFiles; ++i) {
      home.Add("F" + std::to_string(i) + ".ZIP", gen.Description(i % 997 == 0), uint16_t(i % 10),
               test::kDay + i, {}, /*write_file=*/false);
    }
  }
  base.SetBaseIndex(Long2Hex(test::kArea));
  base.LoadIDX();

  // The plain loop: the rows of the files the list shows, each record read and wrapped once;
  // the best of three runs, as for the lists.
  double loop_first = 1e9, loop_total = 1e9;
  int loop_rows = 0;
  for (int run = 0; run < 3; ++run) {
    const auto l0 = Clock::now();
    double first = 0;
    int rows = 0;
    std::vector<std::string> out;
    for (int32_t p = base.IDX_FindFirst(); p != -1 && rows < FileListCell::kMaxRows;
         p = base.IDX_FindNext()) {
      FBASEIDX rec;
      std::string name, date, size;
      std::vector<std::string> lines;
      if (!base.GetFormatAt(p, rec, name, date, size, lines)) continue;
      if (lines.empty()) lines.emplace_back();
      for (std::size_t i = 0; i < lines.size() && rows < FileListCell::kMaxRows; ++i) {
        out.push_back(i == 0 ? ListRow({name, size, date, lines[i]}, FileIcon(rec.FIL_CLASS),
                                       Long2Hex(rec.FIL_ID))
                             : ListRow({"", "", "", lines[i]}, "", Long2Hex(rec.FIL_ID)));
        if (rows++ == 0) first = Seconds(l0, Clock::now());
      }
    }
    const double total = Seconds(l0, Clock::now());
    loop_first = std::min(loop_first, first);
    loop_total = std::min(loop_total, total);
    loop_rows = rows;
  }
  const double loop_rate = loop_rows / loop_total;

  // grep's peer: the descriptions of the window's files in one file.
  const std::string texts = home.dir.str() + "window.txt";
  {
    std::ofstream f(texts, std::ios::binary);
    for (int32_t p = base.IDX_FindFirst(); p != -1; p = base.IDX_FindNext()) {
      FBASEIDX rec;
      if (!base.IDX_GetRecord(p, rec)) continue;
      RamFileObj* t = base.TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC));
      if (!t) continue;
      f << t->View() << "\n";
      base.CloseText(t);
    }
  }
  double grep = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto g0 = Clock::now();
    const std::string cmd = std::string("grep -c -i ") + kRare + " " + texts + " > /dev/null";
    if (std::system(cmd.c_str()) < 0) return 1;
    grep = std::min(grep, Seconds(g0, Clock::now()));
  }

  const std::string area = Long2Hex(test::kArea);
  for (const bool network : {true, false}) {
    const std::string suffix = network ? "" : ".serial";
    ListRun list{1e9, 1e9, 0}, search{1e9, 1e9, 0};
    for (int i = 0; i < 3; ++i) {
      const ListRun l = RunList<FlistObj>(home, "CMD=SETRES DATA=" + area, network, "CELL0100");
      if (l.total < list.total) list = l;
      const ListRun s = RunList<FileSearchObj>(
          home, "CMD=SETRES EXTRA=" + area + " SEARCH=(0,," + kRare + ")", network, "CELL0200");
      if (s.total < search.total) search = s;
    }
    const double rate = list.rows / list.total;
    std::printf(
        "list%s: %d rows in %.4f s (first batch %.5f s); loop %d rows in %.4f s (first "
        "%.6f s); search %d rows in %.4f s; grep %.4f s\n",
        suffix.c_str(), list.rows, list.total, list.first, loop_rows, loop_total, loop_first,
        search.rows, search.total, grep);
    std::printf("BENCH filelists.list.rows_per_s%s %.0f rows/s\n", suffix.c_str(), rate);
    std::printf("BENCH filelists.list.rows_per_s.vs_loop%s %.3f ratio\n", suffix.c_str(),
                rate / loop_rate);
    std::printf("BENCH filelists.list.first_row.vs_loop%s %.3f ratio\n", suffix.c_str(),
                list.first / loop_first);
    std::printf("BENCH filelists.search.vs_grep%s %.3f ratio\n", suffix.c_str(),
                search.total / grep);
  }
  return 0;
}
