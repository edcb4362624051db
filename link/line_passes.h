// The order a node drives a call's link and cells in, shared by the node and the benchmarks
// that measure the link as the node runs it.
//
//   - A heartbeat: link, net, link, net, link; then more net passes (at most kExtraPasses)
//     while the link's command stack holds more than 16 commands.
//   - Between heartbeats, when the line has input or a block can leave: link, delivery (no
//     LoopCount step, slow cells only with a message; more of them, as in the heartbeat, while
//     the command stack holds more than 16), link; again while the link has more to do at once,
//     for at most kBetweenMs.
//
// A link run that takes packets after the last cell pass (the last run of a heartbeat or of a
// line pass) may bring commands, or acknowledgements that free room for the next piece: Waits
// then asks for a line pass at once, so nothing waits for the next heartbeat.
//
// The link is asked for again before every step (the node's end of a call replaces it in the
// middle of a pass), and `ended` is asked after every step: true stops the passes there.
#pragma once

#include <cstdint>
#include <functional>

#include "link/psync.h"

namespace tess {

class CellNetProt;

class LinePasses {
 public:
  static constexpr int kExtraPasses = 16;
  static constexpr int kBusyStack = 16;
  static constexpr uint64_t kBetweenMs = 20;

  // routed: while true the serial link stays idle (the node is answering a call); may be
  // empty. ended: asked after every step; may be empty.
  LinePasses(std::function<PSyncObj*()> link, CellNetProt& net, std::function<bool()> routed,
             std::function<bool()> ended);

  // A heartbeat's passes; false when `ended` stopped them.
  bool Beat();
  // The passes between heartbeats, bounded on `clock`; false when `ended` stopped them.
  bool Between(platform::Clock& clock);
  // What the line waits for between heartbeats: the link's own wait, and a pass at once when
  // it took packets the cells have not had a pass for.
  PSyncObj::LineWait Waits();
  // Whether the link took packets since the cells' last pass.
  bool Undelivered() const;

 private:
  bool LinkStep();
  bool NetStep(bool delivery);
  // Up to kExtraPasses more cell passes while the command stack holds over kBusyStack.
  bool DrainBusyStack(bool delivery);
  bool Undelivered(const PSyncObj& link) const;
  // Packets the link has taken in: frames delivered (commands, data) and, on a serial link,
  // blocks received (acknowledgements among them, which free room for the next piece).
  static uint64_t Taken(const PSyncObj& link);

  std::function<PSyncObj*()> link_;
  CellNetProt& net_;
  std::function<bool()> routed_;
  std::function<bool()> ended_;
  const PSyncObj* seen_link_ = nullptr;  // the link of the last cell pass ...
  uint64_t seen_ = 0;                    // ... and its Taken() then
};

}  // namespace tess
