// CellContext: the node-wide state the cell runtime and every cell share. It replaces what
// would otherwise be globals: the handle counters, the RAM-file table, the named-cell
// registry, the sequence table, the two file queues and the cell manager itself, with the
// clock and console they use and the ports to the link and the node above.
//
// The node's own context owns one of these; tests make a fresh one per test. Nothing keeps a
// pointer into it across a call's end except through the manager, which lives as long as it.
#pragma once

#include "cellrt/cellnet.h"
#include "cellrt/cmdline/handles.h"
#include "cellrt/file_queue.h"
#include "cellrt/named_cells.h"
#include "cellrt/ports.h"
#include "cellrt/sequence.h"
#include "common/ramfile.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace tess {

struct CellContext {
  CellContext(platform::Clock& clock_in, platform::Console& console_in)
      : clock(clock_in), console(console_in), ram(console_in), CellDrv(*this) {}
  CellContext(const CellContext&) = delete;
  CellContext& operator=(const CellContext&) = delete;

  platform::Clock& clock;
  platform::Console& console;
  LinkPort* link = nullptr;  // set by the link; null in tests without one
  NodePort* node = nullptr;  // set by the node process

  HandleCounters handles;
  RamFileTable ram;
  NamedCells active;
  SeqTable seq;
  QueueObj SendQ;
  QueueObj ReceiveQ;

  CellNetProt CellDrv;  // last: its cells use everything above while they are destroyed
};

}  // namespace tess
