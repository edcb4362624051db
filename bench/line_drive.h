// Drives a host link and a client link over the in-memory line on virtual time the way the node
// and the client program run them: the host's heartbeat every 165 ms (LinePasses::Beat) and,
// between beats, the line-driven passes (LinePasses::Between) whenever the host's line has input,
// its link has a block that can go, or it took packets the cells have not seen; the client's link
// runs each millisecond, as the client program waits on its line. Virtual time moves in steps of
// one millisecond.
#pragma once

#include <cstdint>
#include <functional>

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "link/line_passes.h"
#include "link/serial_link.h"
#include "platform/clock.h"
#include "platform/com_memory.h"

namespace tess::bench {

inline constexpr uint32_t kHeartbeatMs = 165;

// The node's passes over `host` and its context's cells.
inline LinePasses HostPasses(CellContext& ctx, NewTrans& host) {
  return LinePasses([&host] { return &host; }, ctx.CellDrv, nullptr, nullptr);
}

// Runs until `done` answers true (asked after each millisecond, once `client_step` has run) or
// the clock reaches limit_ms. False when the time ran out.
inline bool DriveVirtual(platform::ManualClock& clock, platform::MemoryLine& line,
                         CellContext& host_ctx, NewTrans& host, NewTrans& client,
                         const std::function<void()>& client_step,
                         const std::function<bool()>& done, uint64_t limit_ms) {
  LinePasses passes = HostPasses(host_ctx, host);
  uint64_t next_beat = clock.MonotonicMs() + kHeartbeatMs;
  while (clock.MonotonicMs() < limit_ms) {
    clock.AdvanceMs(1);
    if (clock.MonotonicMs() >= next_beat) {
      passes.Beat();
      next_beat += kHeartbeatMs;
    } else if (!line.host().peek().empty() || host.PassDueMs() == 0 || passes.Undelivered()) {
      passes.Between(clock);
    }
    client.Run();
    if (client_step) client_step();
    if (done()) return true;
  }
  return false;
}

}  // namespace tess::bench
