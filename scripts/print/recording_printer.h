// A printer for tests: keeps every job as its lines, its page model and its PostScript text,
// and answers what the test sets.
#pragma once

#include <string>
#include <vector>

#include "scripts/print/page_model.h"
#include "scripts/print/page_writers.h"
#include "scripts/print_sink.h"

namespace tess::scripts {

class RecordingPrinter final : public PrintSink {
 public:
  struct Job {
    std::vector<std::string> lines;
    PageModel model;
    std::string postscript;
  };

  bool PrintLines(const std::vector<std::string>& lines) override {
    PageModel model = LayOutPages(lines);
    std::string ps = WritePostScript(model, kJobTitle);
    jobs.push_back({lines, std::move(model), std::move(ps)});
    return answer;
  }

  std::vector<Job> jobs;
  bool answer = true;  // what PrintLines says: false plays a printer that failed
};

}  // namespace tess::scripts
