// MasterCell: the cell at the root of every node's cell net, handle "@MASTER".
//
// It is installed once at start-up, outside the cell table, and survives every call. Each run:
//   1. a packet request in its inbox ("NEWPKT = kind, file, destination") is handed to the link;
//   2. on every second run, the next command for "@HOST" is executed: open a tool cell for the
//      caller, or end the call ("SYSTEM_HALT", after which the run ends at once). Before a
//      caller is logged on only "SYSTEM_HALT" is obeyed; the commands that open an area, a
//      template, a bulletin, an extension or a folder ("FOLDER", which makes a folder cell,
//      MENU_LOAD) ask the node's access gate first; a bulletin's name, which the client chose,
//      reaches the bulletin reader only as the node resolves it (CallServices::ResolveBulletin: a
//      plain name inside TEXTDIR), else empty;
//   3. each cell's next command is taken from the link's command stack and delivered through
//      the cell net: every run for the busy classes, every fifth run for the sleeping ones
//      (yellow, red), never while the cell's inbox still holds a message;
//   4. each pipe route's next command is handed to its pipe.
#pragma once

#include <string>
#include <string_view>

#include "cellrt/cell.h"

namespace tess {

class MasterCell : public CellProto {
 public:
  explicit MasterCell(CellNetProt& net);

  void CommandProc() override;  // the packet request in the inbox
  void Run() override;

  // The packet kind a NEWPKT letter names: C 1, R 2, N 3, D 4, anything else 0.
  static int PacketKind(std::string_view word);

 private:
  // Executes one host command; false when the call has ended and the run must stop.
  bool HostCommand(const std::string& line);
  // "N type, fresh, parent" to the factory and, when given, the first line to the new cell.
  void Create(std::string_view type, std::string_view parent, const std::string& setres);
  void ReceiveQueue(const std::string& line);
};

}  // namespace tess
