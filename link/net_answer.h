// NetAnswerCell ("NET_CONNECT"): a network node's answering cell between calls.
//
// It advertises the node in the spool root with NETREADY.<n> (rewritten every 120 s, beside the
// call directory LINK<n>/), looks every 5 s for a client's NETINIT.<n> (at least one byte), and
// then switches the link into LINK<n>/ and hands the call to the session start-up cell
// ("HOSTINIT"). What a previous call left in LINK<n>/ is deleted when the cell starts, so the new
// call never reads it.
//
// The files themselves are the link's work (LinkPort): LINK<n> is made a directory of the
// node's own user (a symbolic link in its place removed, anything else renamed aside, each with
// a console line) and emptied without following a link; only a regular NETINIT.<n> is a
// request, and a directory of that name is moved away instead of being taken for a call.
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
  // A client's NETINIT.<n>, a regular file of more than 0 bytes: deleted, and the link moves
  // into LINK<n>/ (false when it cannot).
  bool CheckLink();

  static std::string ReadyText(uint16_t node);

 private:
  std::string Root() const;
  std::string CallName() const;  // LINK<n>
  std::string CallDir() const;

  CallServices& services_;
  EventTimer sem_timer_;
  EventTimer check_timer_;
  bool busy_ = false;
};

}  // namespace tess
