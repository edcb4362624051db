// The node's printer until one is configured: every job is refused, and the log says why.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "scripts/print_sink.h"

namespace tess {

class NoPrinter final : public scripts::PrintSink {
 public:
  explicit NoPrinter(platform::Console& console) : console_(console) {}
  bool PrintLines(const std::vector<std::string>& /*lines*/) override {
    console_.Line("printing is not set up");
    return false;
  }

 private:
  platform::Console& console_;
};

}  // namespace tess
