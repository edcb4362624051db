// PSyncObj: the link between the cells and the line to the client, the base of both
// transports (serial line and network spool). It owns what both need:
//
//   - the command stack: command lines that arrived for host handles, waiting for the master
//     cell's FindCommand (hold rules in cmdline/hold.h);
//   - the kill ring: handles of destroyed cells, whose commands and data are discarded;
//   - the outgoing list: RAM files queued for sending, each with a packet kind and a
//     destination, served first in, first out;
//   - the frame and block layer: queued files are cut into frames, frames are packed into
//     blocks, and arriving frames become commands and RAM files.
//
// A frame is kind+32 as one character, the data length as 4 upper-case hex digits, the
// destination blank-padded to 8, then at most 16000 data bytes. A block is the data length
// (4 hex), a CRC-32 (8 hex, register FFFFFFFF, over sequence and data), the block number modulo
// 256 (2 hex), then a slice of the frame stream.
//
// Per-call limits never end the process: a full command stack first evicts a command no one
// can ever fetch, and only then asks for the end of the call; so does a corrupt stream or a
// runaway outgoing list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/context.h"
#include "cellrt/ports.h"
#include "common/ramfile.h"
#include "link/byte_queue.h"

namespace tess {


// The largest frame data, on any line.
inline constexpr std::size_t kMaxFrameData = 16000;
inline constexpr std::size_t kFrameHeader = 13;
inline constexpr std::size_t kBlockHeader = 14;

struct StackType {
  std::string DestApp;  // 16 characters
  std::string ComLine;  // 255 characters as it entered; a PENDDATA= rewrite may lengthen it
};

struct PktStk {
  int P_Type = 0;
  std::string P_Name;  // 64 characters
  std::string P_Dest;  // 8 characters
  int32_t P_Size = 0;  // bytes to send: the file's size when queued
  int32_t P_Last = 0;  // bytes framed so far
  RamRef File;         // the file object bound when queued (names may repeat)
};

// The frame layer's working sizes (the network transport raises them when it starts).
struct LinkLimits {
  int32_t BlockMax = 1512;   // the largest block data, and the frame data of a lone file
  int32_t PktMax = 2500;     // the frame data while several files are queued
  int32_t FileBlock = 1024;  // the piece size cells cut files into
};

// One block, split into its fields.
struct BlockView {
  uint8_t Seq = 0;
  uint32_t Crc = 0;
  std::string_view Data;
  bool CrcOk = false;
};

class PSyncObj : public LinkPort {
 public:
  static constexpr std::size_t kComStackSize = 128;
  static constexpr std::size_t kKillRingSize = 32;
  static constexpr std::size_t kKillWidth = 12;
  // A safety net only: cells wait for the list to drain long before this.
  static constexpr std::size_t kMaxOutgoing = 4096;

  explicit PSyncObj(CellContext& ctx);
  ~PSyncObj() override;
  PSyncObj(const PSyncObj&) = delete;
  PSyncObj& operator=(const PSyncObj&) = delete;

  // -- command stack
  virtual void AddComStack(std::string_view dest, std::string_view line);
  std::string FindCommand(std::string_view dest) override;
  virtual void PackComStack() {}  // the stack is kept packed
  virtual int StackUsed() const { return static_cast<int>(com_stack_.size()); }
  const std::vector<StackType>& ComStack() const { return com_stack_; }

  // -- kill ring
  void AddKill(std::string_view handle) override;
  virtual bool IsKilled(std::string_view handle) const;

  // -- outgoing list
  bool StackSet(int kind, std::string_view name, std::string_view dest) override;
  bool StackSetFile(int kind, const RamFileObj* file, std::string_view dest) override;
  virtual void PackStack();
  virtual int GetStackPos(std::string_view name) const;  // 1.., or -1
  virtual void KillPkt(std::string_view name);
  virtual int StackPtr() const { return static_cast<int>(out_list_.size()); }
  const std::vector<PktStk>& OutList() const { return out_list_; }

  // Sends one command line to the client: a PKT handle's RAM file, queued as a command packet.
  // Returns the handle.
  std::string SendCMD(std::string_view dest, std::string_view line) override;

  // -- frame and block layer
  virtual void Make_O_Pkt();   // one frame from the first queued file
  virtual bool Get_I_Pkt();    // one frame from the input stream; false: none complete
  virtual void MakeBlock();    // the next block of the output stream into O_Block
  virtual void Pkt_To_Buff();  // keep the output stream filled
  virtual void Buff_To_Pkt();  // unpack every complete frame of the input stream

  // Transports: what arrived goes in; what left comes off.
  void FeedIn(std::string_view frames) { in_.Append(frames); }
  const ByteQueue& OutStream() const { return out_; }
  void ConsumeOut(std::size_t n) { out_.Consume(n); }
  const std::string& O_Block() const { return o_block_; }
  // Splits a block; nothing when its header is not well formed or its length field disagrees
  // with the bytes given.
  static std::optional<BlockView> ParseBlock(std::string_view block);
  // Builds a block around `data` with sequence number `seq`.
  static std::string BuildBlock(uint8_t seq, std::string_view data);
  static std::string BuildFrame(int kind, std::string_view dest, std::string_view data);

  // Whether the input stream has been found corrupt (the call is then being ended).
  bool StreamCorrupt() const { return corrupt_; }

  // Transport steps; the base has none.
  virtual void PacketIN() {}
  virtual void PacketOUT() {}
  virtual void Run() {}

  LinkLimits Limits;
  bool ErrorBlock = false;
  uint8_t BlockSeq = 0;
  int32_t O_Size = 0;  // the data length of the frame built last

 protected:
  CellContext& Ctx() const { return ctx_; }
  // A corrupt stream cannot be resynchronised on the network: the call ends.
  void Corrupt(std::string_view what);

 private:
  bool Enqueue(int kind, std::string_view name, const RamFileObj* file, std::string_view dest);
  bool Evictable(const StackType& entry) const;
  void DumpStack();
  void StoreData(int kind, const std::string& dest, std::string_view data);

  CellContext& ctx_;
  std::vector<StackType> com_stack_;
  std::array<std::string, kKillRingSize> kill_ring_{};
  std::size_t kill_idx_ = 0;
  std::vector<PktStk> out_list_;
  ByteQueue in_;
  ByteQueue out_;
  std::string o_block_;
  bool corrupt_ = false;
};

}  // namespace tess
