// The printer as the script language sees it: one job of text lines, as the output file holds
// them (characters 1 and 2 open and close a box). The node's printer turns a job into pages and
// hands it to the print command; tests record the jobs instead.
#pragma once

#include <string>
#include <vector>

namespace tess::scripts {

class PrintSink {
 public:
  virtual ~PrintSink() = default;
  // Prints the lines as one job titled "Template Form". False when no job could be made; the
  // reason has gone to the console or the log.
  virtual bool PrintLines(const std::vector<std::string>& lines) = 0;
};

}  // namespace tess::scripts
