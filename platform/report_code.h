// The codes of the reports a node sends its manager, and of the manager's one request (stop).
// The wire carries them as 16-bit numbers (platform/manager_channel.h).
#pragma once

#include <cstdint>

namespace tess {

enum class ReportCode : uint16_t {
  kStop = 0,       // manager -> node: stop after the running heartbeat
  kLog = 2,        // a log line ("*NEWHEADER" starts a new block in the manager's log)
  kStatus = 3,     // the node's status line
  kCells = 4,      // the number of cells, four hexadecimal digits
  kStartTime = 5,  // "Start Time": a call began
  kStopTime = 6,   // "Stop Time": a call ended
  kNewCall = 9,    // "New Call"
  kSocket = 10,    // the node's own channel id, hexadecimal: where the manager's requests go
  kBeat = 11,      // "Beat", every heartbeat
};

constexpr uint16_t Wire(ReportCode code) { return static_cast<uint16_t>(code); }

}  // namespace tess
