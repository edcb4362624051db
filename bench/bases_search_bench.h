// The text search figures of the message-base benchmark (bases_bench.cpp builds the area and
// calls these): our whole-area search through the trigram side file and our scan, against
// SQLite FTS5 (unicode61 and trigram), SQLite LIKE and grep -c -i over the same texts.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace tess::bench {

struct SearchBenchArea {
  int size = 0;           // messages in the area
  std::string dir;        // the area's directory (ends in /)
  std::string base;       // its base name ("GENERAL")
  uint32_t handle = 0;    // its handle
  sqlite3* db = nullptr;  // msgs(id, body, ...) and fts (FTS5 unicode61 over msgs.body)
  std::string rare;       // a word in a few messages at every size
  std::string self;       // this program, started again as a fresh node for the memory figure
};

// Figures of one size, in nanoseconds per query unless named otherwise.
using SearchFigures = std::map<std::string, double>;

// Measures one size and prints its "BENCH bases.search..." lines.
SearchFigures RunSearchBench(const SearchBenchArea& area);
// Prints the growth of each figure from the first size to the last.
void PrintSearchGrowth(const std::vector<std::pair<int, SearchFigures>>& sizes);
// The fresh node of the memory figure: argv = self --search-node dir base handle rare common.
int SearchNodeMain(int argc, char** argv);

}  // namespace tess::bench
