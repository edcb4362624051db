// PSyncObj: the link between the cells and the line to the client, the base of both
// transports (serial line and network spool). It owns what both need:
//
//   - the command stack: command lines that arrived for host handles, waiting for the master
//     cell's FindCommand (hold rules in cmdline/hold.h);
//   - the kill ring: handles of destroyed cells, whose commands and data are discarded;
//   - SendCMD, a command line queued for the client through the transport's StackSetFile;
//   - DeliverFrame, where every arriving packet goes: commands onto the stack, data into
//     dest.RES / dest.DAT, both dropped for a killed handle;
//   - the piece size cells cut files into (FileBlock), set by the answering cell.
//
// The transports queue and frame outgoing data each their own way (NewTrans as serial blocks,
// P_NetObj as frames in block files). At a call's end the node takes the link out of use and
// lets it finish on the clock: SealOutgoing, then FinishStep until Drained, then SendClose and
// CloseWaitMs before it is destroyed.
//
// Per-call limits never end the process: a full command stack first evicts a command no one
// can ever fetch, and only then asks for the end of the call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/context.h"
#include "cellrt/ports.h"
#include "common/ramfile.h"

namespace tess {

struct StackType {
  std::string DestApp;  // 16 characters
  std::string ComLine;  // 255 characters as it entered; a PENDDATA= rewrite may lengthen it
};

class PSyncObj : public LinkPort {
 public:
  static constexpr std::size_t kComStackSize = 128;
  static constexpr std::size_t kKillRingSize = 32;
  static constexpr std::size_t kKillWidth = 12;
  static constexpr int32_t kDefaultFileBlock = 1024;

  explicit PSyncObj(CellContext& ctx);
  ~PSyncObj() override;
  PSyncObj(const PSyncObj&) = delete;
  PSyncObj& operator=(const PSyncObj&) = delete;

  // -- command stack
  virtual void AddComStack(std::string_view dest, std::string_view line);
  std::string FindCommand(std::string_view dest) override;
  virtual void PackComStack() {}  // the stack is kept packed
  virtual int StackUsed() const { return static_cast<int>(com_stack_.size()); }
  // Whether one more command fits: below the stack's size, or an entry no one can ever fetch
  // is there to make room.
  bool StackHasRoom() const;
  const std::vector<StackType>& ComStack() const { return com_stack_; }

  // -- kill ring
  void AddKill(std::string_view handle) override;
  virtual bool IsKilled(std::string_view handle) const;

  // Sends one command line to the client: a PKT handle's RAM file, queued as a command packet.
  // Returns the handle.
  std::string SendCMD(std::string_view dest, std::string_view line) override;

  int32_t FileBlock() const override { return file_block_; }
  void SetFileBlock(int32_t bytes) override { file_block_ = bytes; }

  // What the link waits for between heartbeats (EventLoop::LineWait's terms): its line's
  // descriptor while a call is on it (-1: none), and when a pass is due without input (-1:
  // never; 0: now). The base waits for nothing; the heartbeat runs it.
  struct LineWait {
    int fd = -1;
    int within_ms = -1;
  };
  virtual LineWait Waits() { return {}; }
  // How many packets have arrived (commands and data, whatever became of them) over the
  // link's life: the node compares it with what its last delivery pass saw.
  uint64_t FramesIn() const { return frames_in_; }
  // Packets received so far: a run that took some may have freed room for the cells' pieces.
  virtual uint32_t Received() const { return 0; }

  // Transport steps; the base has none.
  virtual void PacketIN() {}
  virtual void PacketOUT() {}
  virtual void Run() {}

  // -- the end of a call, on the node's clock
  // What is queued stops referring to the call's RAM files (the node closes them next).
  virtual void SealOutgoing() {}
  // One step of the finish: what is still queued goes out, and what the peer answers is read
  // for its acknowledgements (no cell is left to take what it carries).
  virtual void FinishStep() { PacketOUT(); }
  // Whether everything queued has left the link (on a line that acknowledges, has reached
  // the peer's link).
  virtual bool Drained() const { return StackPtr() == 0; }
  // Tells the peer that the call is over (the spool's H_CLOSE); the serial line has no word.
  virtual void SendClose() {}
  // How long the link must stay after SendClose so the peer sees the close.
  virtual uint32_t CloseWaitMs() const { return 0; }

 protected:
  CellContext& Ctx() const { return ctx_; }
  // One arriving packet of `kind` for `dest` (blanks already removed).
  void DeliverFrame(int kind, const std::string& dest, std::string_view data);

 private:
  bool Evictable(const StackType& entry) const;
  void DumpStack();
  void StoreData(int kind, const std::string& dest, std::string_view data);

  CellContext& ctx_;
  std::vector<StackType> com_stack_;
  std::array<std::string, kKillRingSize> kill_ring_{};
  std::size_t kill_idx_ = 0;
  int32_t file_block_ = kDefaultFileBlock;
  uint64_t frames_in_ = 0;
};

}  // namespace tess
