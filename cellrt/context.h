// CellContext: the node-wide state the cell runtime and every cell share. It replaces what
// would otherwise be globals: the handle counters, the RAM-file table, the named-cell
// registry, the sequence table, the two file queues and the cell manager itself, with the
// clock and console they use and the ports to the link and the node above.
//
// The node's own context owns one of these; tests make a fresh one per test. Nothing keeps a
// pointer into it across a call's end except through the manager, which lives as long as it.
#pragma once

#include <string>
#include <string_view>

#include "cellrt/call_services.h"
#include "cellrt/cell_factory.h"
#include "cellrt/cellnet.h"
#include "cellrt/file_queue.h"
#include "cellrt/named_cells.h"
#include "cellrt/ports.h"
#include "cellrt/sequence.h"
#include "cmdline/handles.h"
#include "common/ramfile.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace tess {

// Why a call ended, as the node's console says it. The manager's reports keep their own
// texts ("!Internal Reset" for a carrier loss or a closed spool call); this is for the person
// reading the log, so that a normal hang-up does not read as a fault.
enum class CallEnd {
  kHangUp,          // the caller ended the call (SYSTEM_HALT, a closed spool call)
  kTimeLimit,       // a limit of the call's time ran out
  kWrongPasswords,  // too many wrong passwords
  kCarrierLoss,     // the line dropped, or the client went silent
  kOperatorStop,    // the manager's stop (or SIGTERM) during the call
  kError,           // a condition the call cannot recover from
};

constexpr std::string_view CallEndText(CallEnd kind) {
  switch (kind) {
    case CallEnd::kHangUp:
      return "hang-up by the caller";
    case CallEnd::kTimeLimit:
      return "time limit";
    case CallEnd::kWrongPasswords:
      return "wrong passwords";
    case CallEnd::kCarrierLoss:
      return "carrier loss";
    case CallEnd::kOperatorStop:
      return "operator stop";
    case CallEnd::kError:
      break;
  }
  return "error";
}

// The request to end the current call. Anything that meets a per-call condition it cannot
// recover from (a full command stack, a corrupt network stream, a runaway RAM-file table)
// raises it, with a log line; the node's heartbeat acts on it through Recycle. The first
// reason is kept.
//
// A cell that ends the call itself (through SYSTEM_HALT) notes why first (NoteEnd); the node
// reads the noted reason when the call ends. The first noted reason is kept.
class CallControl {
 public:
  void RequestEnd(std::string_view why, CallEnd kind = CallEnd::kError) {
    if (!end_requested_) {
      reason_ = std::string(why);
      NoteEnd(kind, why);
    }
    end_requested_ = true;
  }
  bool EndRequested() const { return end_requested_; }
  const std::string& Reason() const { return reason_; }

  void NoteEnd(CallEnd kind, std::string_view detail) {
    if (noted_) return;
    noted_ = true;
    kind_ = kind;
    detail_ = std::string(detail);
  }
  bool EndNoted() const { return noted_; }
  CallEnd NotedKind() const { return kind_; }
  const std::string& NotedDetail() const { return detail_; }

  void Clear() {
    end_requested_ = false;
    reason_.clear();
    noted_ = false;
    kind_ = CallEnd::kError;
    detail_.clear();
  }

 private:
  bool end_requested_ = false;
  std::string reason_;
  bool noted_ = false;
  CallEnd kind_ = CallEnd::kError;
  std::string detail_;
};

struct CellContext {
  CellContext(platform::Clock& clock_in, platform::Console& console_in)
      : clock(clock_in), console(console_in), ram(console_in), CellDrv(*this) {
    // A runaway call (more than 250 RAM files) ends the call, not the node.
    ram.SetLimitHook([this] { EndCall("RAM file table full: the call ends"); }, home);
    CellDrv.SetAllocCallBack(
        [this](CellNetProt& net, std::string_view args) { factory.CellAllocator(net, args); });
  }
  CellContext(const CellContext&) = delete;
  CellContext& operator=(const CellContext&) = delete;

  platform::Clock& clock;
  platform::Console& console;
  LinkPort* link = nullptr;      // set by the link; null in tests without one
  CallServices* node = nullptr;  // the node's call services, set by the node process

  std::string home;  // the home directory, ending in "/": where dumps are written

  void SetHome(std::string dir) {
    home = std::move(dir);
    ram.SetDumpDir(home);
  }
  CallControl call;

  // Raises the end-call request, with a console line; the heartbeat reports the reason to the
  // manager when it acts on it.
  void EndCall(std::string_view why, CallEnd kind = CallEnd::kError) {
    console.Line(why);
    call.RequestEnd(why, kind);
  }

  HandleCounters handles;
  RamFileTable ram;
  NamedCells active;
  SeqTable seq;
  QueueObj SendQ;
  QueueObj ReceiveQ;
  CellFactory factory;  // the cell types this program can make, bound by the layers above

  CellNetProt CellDrv;  // last: its cells use everything above while they are destroyed
};

}  // namespace tess
