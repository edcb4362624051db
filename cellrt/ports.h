// What the cell runtime needs from the link above it, declared here and implemented there: the
// command stack and the outgoing packets. (What it needs from the node is CallServices,
// cellrt/call_services.h.) The link may be absent in tests; the runtime then skips the call.
#pragma once

#include <cstdint>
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

  // The piece size cells cut files into; the answering cell sets it from the line's speed.
  virtual int32_t FileBlock() const = 0;
  virtual void SetFileBlock(int32_t bytes) = 0;
  // The backlog: what is queued for the client and not yet on its way. Cells pace themselves
  // on it; the serial line says 255 while it resynchronises or too much is unacknowledged.
  virtual int StackPtr() const = 0;
  // The one pacing rule for cells that stream pieces (a file, a preview): whether another piece
  // may be queued now. Always while at most `floor_count` entries wait (the caller's own pace,
  // which rules on slow lines); a line that measures its rate also takes more while its backlog
  // is below what it moves in about two heartbeats.
  virtual bool MayQueuePiece(int floor_count) const { return StackPtr() <= floor_count; }

  // Whether the line is a spool directory shared with the client.
  virtual bool IsSpoolLine() const { return false; }
  // The call's spool directory (ending in "/") while the link runs in one, else "".
  virtual std::string CallSpoolDir() const { return {}; }
  // Moves a spool link into the call's directory (created when missing); false on any other
  // line.
  virtual bool EnterCallDir(std::string_view /*dir*/) { return false; }
  // Whether a file of this name in a call's spool directory would be taken for one of the
  // spool protocol's own files (block files, semaphores, close files).
  virtual bool IsSpoolControlName(std::string_view /*name*/) const { return false; }
  // While set the node answers the line itself and the link stays idle (the serial line).
  virtual void SetRouted(bool /*routed*/) {}
  // The client asked to end the call (its close file in the call's spool directory): the
  // request is taken, and true.
  virtual bool TakeCloseRequest() { return false; }

  // -- The spool root, for the network answering cell (nothing on any other line). The link
  // follows no link out of the spool and gives what it makes there the spool's modes.
  // Makes `name` in the root a directory of the node's own user (a link in its place is
  // removed, anything else renamed aside), emptied when `empty` is set; false when it cannot.
  virtual bool PrepareCallDir(std::string_view /*name*/, bool /*empty*/) { return false; }
  // Writes (replaces) the file `name` in the root.
  virtual bool WriteRootFile(std::string_view /*name*/, std::string_view /*text*/) { return false; }
  // A client's request file `name` in the root (a regular file of at least one byte): removed,
  // and true. Anything else under that name is no request and is moved out of the way.
  virtual bool TakeRootRequest(std::string_view /*name*/) { return false; }
};

}  // namespace tess
