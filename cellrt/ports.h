// What the cell runtime needs from the layers above it, declared here and implemented there:
// the link (which keeps the command stack) and the node (which reports to the manager and
// owns the call). Both may be absent in tests; the runtime then skips the call.
#pragma once

#include <string>
#include <string_view>

namespace tess {

class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // The handle is dead: drop its queued commands and discard later packets to it.
  virtual void AddKill(std::string_view handle) = 0;
  // The first deliverable command stored for the handle, after the hold rules; "" if none.
  virtual std::string FindCommand(std::string_view dest) = 0;
  // Queues the RAM file `name` for sending to `dest` as packets of `kind`; false if refused.
  virtual bool StackSet(int kind, std::string_view name, std::string_view dest) = 0;
};

class NodePort {
 public:
  virtual ~NodePort() = default;
  // A report to the manager (code 2 is a log line).
  virtual void Report(int code, std::string_view text) = 0;
};

}  // namespace tess
