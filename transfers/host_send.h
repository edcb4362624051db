// HostSendCell ("HOST_SEND") and CellResObj ("RECV_RES"): one file to the client.
//
// The cell is fed a transfer descriptor by "CMD=SETRES DATA=" + its name, opens the client's
// progress window (HOST_SEND or RECV_RES, the only difference between the two), then sends the
// file as numbered blocks riding behind NEWBLOCK / LASTBLOCK commands. On a network node the file
// goes through the spool directory instead, announced by one NETFILE. The client's COMPLETE
// ends the transfer (the parent hears SEND_DONE), its CLOSED cancels it (SEND_CANCEL); both
// carry DATA= the sender's handle, so the parent knows which transfer ended.
//
// Pacing: the link's one rule (LinkPort::MayQueuePiece): a piece at least while no more than
// one entry is queued ahead, more while the backlog is below what the line moves in about two
// heartbeats, so a large file never floods the link's tables faster than the line drains them. Disk reads are
// batched through a read-ahead of about 45000 bytes.
//
// A file that cannot be sent (a missing descriptor or source, a spool name that would collide
// with the spool protocol's own files) cancels: a note to the caller, the window disposed of,
// SEND_CANCEL to the parent, and the cell goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cellrt/cell.h"

namespace tess {

class LinkPort;
class CallServices;

class HostSendCell : public CellProto {
 public:
  static constexpr int32_t kReadAhead = 45000;
  static constexpr int kNetBlocksPerRun = 26;
  static constexpr int kPaceFloor = 1;     // entries queued ahead that still let a piece go
  static constexpr int kPiecesPerRun = 8;  // a fast line's pace may take several in one run
  static constexpr int32_t kTimerTicks = 6;

  // The node's NetMode and the call's spool directory come through `services`.
  HostSendCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               CallServices& services);
  ~HostSendCell() override;

  void CommandProc() override;
  void Run() override;
  virtual void SendBlock();

  bool Complete() const { return complete_; }
  bool Inited() const { return inited_; }

 protected:
  HostSendCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               CallServices& services, std::string_view open_cmd);

 private:
  void SetRes(std::string_view desc_name);
  void Cancel(std::string_view why);
  LinkPort* Link() const;
  void Refill();

  CallServices& services_;
  std::string open_cmd_;
  std::FILE* FileVar = nullptr;
  bool FileOpen = false;
  std::string SendName;  // directory + name of the source
  std::string ResName;   // the descriptor's RAM file
  std::string FileName;
  std::string DirName;
  int32_t CopySize = 1024;
  bool complete_ = false;
  bool inited_ = false;
  bool done_ = false;   // COMPLETE, CLOSED or a cancel: nothing more is sent
  std::string buffer_;  // the read-ahead
  std::size_t buffer_pos_ = 0;
  bool source_ended_ = false;
};

class CellResObj final : public HostSendCell {
 public:
  CellResObj(CellNetProt& net, std::string_view handle, std::string_view parent,
             CallServices& services);
};

}  // namespace tess
