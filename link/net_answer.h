// NetAnswerCell ("NET_CONNECT"): a network node's answering cell between calls.
//
// It advertises the node in the spool root with NETREADY.<n> (rewritten every 120 s, beside the
// call directory LINK<n>/), looks every 5 s for a client's NETINIT.<n> (at least one byte), and
// then switches the link into LINK<n>/ and hands the call to the session start-up cell
// ("HOSTINIT"). What a previous call left in LINK<n>/ is deleted when the cell starts, so the new
// call never reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cellrt/timer.h"

namespace tess {

class CallServices;

class NetAnswerCell : public CellProto {
 public:
  static constexpr int32_t kCheckSecs = 5;
  static constexpr int32_t kSemSecs = 120;

  // The node number, the spool root, the move into the call directory, the node status table
  // and the end of answering (IORouted) come through `services`.
  NetAnswerCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                CallServices& services);
  ~NetAnswerCell() override;

  void CommandProc() override { SetMsg(""); }
  void Run() override;

  // Writes NETREADY.<n> and creates LINK<n>/ in the root; errors are ignored.
  void MakeSem();
  // A client's NETINIT.<n> of more than 0 bytes: deleted, and the link moves into LINK<n>/.
  bool CheckLink();

  static std::string ReadyText(uint16_t node);

 private:
  std::string Root() const;
  std::string CallDir() const;

  CallServices& services_;
  EventTimer sem_timer_;
  EventTimer check_timer_;
  bool busy_ = false;
};

}  // namespace tess
