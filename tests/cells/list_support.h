// What the list tests share: reading what a list sent (row numbers and row texts out of its
// batches, the command lines), and running the cell net for a while.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_link.h"

namespace tess::test {

struct ListOutput {
  std::vector<SentPacket> commands;  // command lines, in order
  std::vector<SentPacket> files;     // resource files, in order
  std::vector<int> rows;             // row numbers of every "X(" line, in order
  std::vector<std::string> lines;    // those lines
};

// Splits what the link sent into commands, files and row lines.
ListOutput ReadList(const std::vector<SentPacket>& sent);
// The command lines only, as texts.
std::vector<std::string> CommandTexts(const std::vector<SentPacket>& sent);

// Runs the cell net `passes` times, draining the link after each pass; everything sent.
std::vector<SentPacket> RunPasses(LinkedContext& env, int passes);

}  // namespace tess::test
