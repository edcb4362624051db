// The call services at the script level: what the template and order cells need beyond the
// session's (accounts/session_start.h): the purchase queue and the printer. The node implements
// it; tests use a stand-in.
#pragma once

#include "accounts/session_start.h"
#include "scripts/print_sink.h"
#include "scripts/prod_queue.h"

namespace tess::scripts {

class ScriptServices : public virtual SessionServices {
 public:
  virtual ProdQueue& Products() = 0;
  virtual PrintSink& Printer() = 0;
};

}  // namespace tess::scripts
