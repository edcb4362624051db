// What the cell runtime needs from the link above it, declared here and implemented there: the
// command stack and the outgoing packets. (What it needs from the node is CallServices,
// cellrt/call_services.h.) The link may be absent in tests; the runtime then skips the call.
#pragma once

#include <string>
#include <string_view>

namespace tess {

class RamFileObj;

// Packet kinds.
inline constexpr int P_NilPkt = 0;   // nothing (acknowledgements on the serial line)
inline constexpr int P_ComPkt = 1;   // a command line
inline constexpr int P_ResPkt = 2;   // data for destination + ".RES"
inline constexpr int P_DatPkt3 = 3;  // data for destination + ".DAT"
inline constexpr int P_DatPkt = 4;   // data for destination + ".DAT"
inline constexpr int P_HstPkt = 5;   // a name in the extension interface only

class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // The handle is dead: drop its queued commands and discard later packets to it.
  virtual void AddKill(std::string_view handle) = 0;
  // The first deliverable command stored for the handle, after the hold rules; "" if none.
  virtual std::string FindCommand(std::string_view dest) = 0;
  // Queues the RAM file `name` (the oldest open file of that name) for sending to `dest` as
  // packets of `kind`; false if refused.
  virtual bool StackSet(int kind, std::string_view name, std::string_view dest) = 0;
  // The same for a file the caller holds, so that a repeated name cannot pick another file.
  virtual bool StackSetFile(int kind, const RamFileObj* file, std::string_view dest) = 0;
  // Sends one command line to the client; returns the packet handle that carries it.
  virtual std::string SendCMD(std::string_view dest, std::string_view line) = 0;
};

}  // namespace tess
