// P_NetObj: the network transport, with the frame and block layer that only it uses.
//
// Cells queue RAM files on the outgoing list, each with a packet kind and a destination, served
// first in, first out. Queued files are cut into frames, frames are packed into blocks, and
// arriving frames become commands and RAM files (PSyncObj::DeliverFrame).
//
// A frame is kind+32 as one character, the data length as 4 upper-case hex digits, the
// destination blank-padded to 8, then at most 16000 data bytes. A block is the data length
// (4 hex), a CRC-32 (8 hex, register FFFFFFFF, over sequence and data), the block number modulo
// 256 (2 hex), then a slice of the frame stream. A corrupt stream or a runaway outgoing list
// ends the call, never the process.
//
// Host and client exchange numbered block files in a shared spool directory: the host writes
// XXXXXXXX.HST and reads XXXXXXXX.CLI (the client the other way round), each file one block of
// the frame stream, numbered from 00000000 in every call.
//
// A writer creates TEMP + its extension anew, writes the whole block, closes it and renames it
// to the next number, so a reader sees only complete files; the number advances only after the
// rename succeeded (a failed write is kept and retried on the next run). A reader takes the
// files in number order, at most 25 per run, deletes each after reading, and stops at a file
// that is missing or still empty. Lengths are checked (the network has no CRC check), and a
// corrupt file ends the call, since the stream cannot be resynchronised.
//
// The link is opened on the spool root and reads and writes no block files there: only once
// the answering cell has switched it into the call's directory does it run. The end of the
// call is signalled by a close file in the call directory: C_CLOSE from the client, H_CLOSE
// ("CLOSE LINK") from the host. The host's close is written by SendClose (or at the latest when
// the link is destroyed); the node then keeps the link 5 s on its clock so the client sees it.
//
// Every spool client may write the spool, so the link trusts nothing in it (SpoolDirectory): the
// root and the call directory are held open and reached by name through them, no symbolic link
// is followed, a block file is read only when it is a regular file of at most a block's size
// (16000 data bytes and the header; anything else ends the call unread), and every file is
// written under a new name and renamed into place. The root must be a directory (a link the
// operator made to one is fine); it is made when missing and never removed. On the host the
// call directory must be a directory of the node's own user, and the answering cell has it
// made so (PrepareCallDir): a link in its place is removed, anything else renamed aside.
//
// Between heartbeats the host's link is woken by the call directory itself: a watch on it
// (platform::DirWatch) makes a new file from the client a reason for a line pass (Waits), so a
// block is read and answered at once; the heartbeat still runs the link as before, and is all
// there is where no watch can be made. The watch is emptied in every run just before the
// block files are read, so the link's own writes wake nobody twice and nothing the client
// wrote is missed.
//
// A call ends when its client writes no block file within the start wait after the switch
// into the call directory (NETSTARTWAIT=, a client that died after NETINIT), or, once it has,
// for the idle limit (NETIDLE=, a client killed during the call): as if the caller hung up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/byte_queue.h"
#include "link/psync.h"
#include "link/spool_dir.h"
#include "platform/dir_watch.h"

namespace tess {

// The largest frame data, on any line.
inline constexpr std::size_t kMaxFrameData = 16000;
inline constexpr std::size_t kFrameHeader = 13;
inline constexpr std::size_t kBlockHeader = 14;

struct PktStk {
  int P_Type = 0;
  std::string P_Name;  // 64 characters
  std::string P_Dest;  // 8 characters
  int32_t P_Size = 0;  // bytes to send: the file's size when queued
  int32_t P_Last = 0;  // bytes framed so far
  RamRef File;         // the file object bound when queued (names may repeat)
};

// The frame layer's working sizes (the spool raises them).
struct LinkLimits {
  int32_t BlockMax = 1512;  // the largest block data, and the frame data of a lone file
  int32_t PktMax = 2500;    // the frame data while several files are queued
};

// One block, split into its fields.
struct BlockView {
  uint8_t Seq = 0;
  uint32_t Crc = 0;
  std::string_view Data;
  bool CrcOk = false;
};

class P_NetObj : public PSyncObj {
 public:
  static constexpr int kFilesPerRun = 25;
  static constexpr uint32_t kCloseWaitMs = 5000;
  // A safety net only: cells wait for the list to drain long before this.
  static constexpr std::size_t kMaxOutgoing = 4096;
  static constexpr int32_t kSpoolFileBlock = 8192;

  // root: the spool root (a POSIX path; "/" is appended when missing). The host's files are
  // private to its user unless `access` names a group; the client's side takes them as its
  // umask gives.
  P_NetObj(CellContext& ctx, bool is_host, std::string root);
  P_NetObj(CellContext& ctx, bool is_host, std::string root, SpoolAccess access);
  // The frame and block layer alone, without a spool: Run reads and writes nothing, and the
  // frame sizes stay at their defaults (tests and tools that move frames by hand).
  explicit P_NetObj(CellContext& ctx);
  // On the host, in a call directory: writes H_CLOSE unless SendClose did.
  ~P_NetObj() override;

  // -- outgoing list
  bool StackSet(int kind, std::string_view name, std::string_view dest) override;
  bool StackSetFile(int kind, const RamFileObj* file, std::string_view dest) override;
  virtual void PackStack();
  virtual int GetStackPos(std::string_view name) const;  // 1.., or -1
  virtual void KillPkt(std::string_view name);
  int StackPtr() const override { return static_cast<int>(out_list_.size()); }
  const std::vector<PktStk>& OutList() const { return out_list_; }

  // -- frame and block layer
  virtual void Make_O_Pkt();   // one frame from the first queued file
  virtual bool Get_I_Pkt();    // one frame from the input stream; false: none complete
  virtual void MakeBlock();    // the next block of the output stream into O_Block
  virtual void Pkt_To_Buff();  // keep the output stream filled
  virtual void Buff_To_Pkt();  // unpack every complete frame of the input stream

  // What arrived goes in; what left comes off.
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

  LinkLimits Limits;
  uint8_t BlockSeq = 0;
  int32_t O_Size = 0;  // the data length of the frame built last

  // -- the link's face
  bool IsSpoolLine() const override { return !root_.empty(); }
  std::string CallSpoolDir() const override { return in_call_ ? dir_ : std::string(); }
  bool IsSpoolControlName(std::string_view name) const override { return IsSpoolFileName(name); }
  // The spool protocol's own names, in any letter case: the block files (8 hexadecimal digits
  // and .HST or .CLI), TEMP.HST, TEMP.CLI, C_CLOSE, H_CLOSE, NETINIT.* and NETREADY.*.
  static bool IsSpoolFileName(std::string_view name);

  // -- the end of a call
  void SealOutgoing() override;
  bool Drained() const override;
  void SendClose() override;
  uint32_t CloseWaitMs() const override { return close_sent_ ? kCloseWaitMs : 0; }

  // Switches into the call's directory (created when missing); the numbering starts again.
  // False (a console line, and no call) when it is no directory, or on the host when it is a
  // link or not the node user's own.
  bool EnterCallDir(std::string_view dir) override;
  // The answering cell's work in the root (LinkPort).
  bool PrepareCallDir(std::string_view name, bool empty) override;
  bool WriteRootFile(std::string_view name, std::string_view text) override;
  bool TakeRootRequest(std::string_view name) override;
  // Whether the root could be opened as a directory.
  bool RootOk() const { return root_dir_.IsOpen(); }
  bool InCallDir() const { return in_call_; }
  const std::string& Root() const { return root_; }
  const std::string& SpoolDir() const { return dir_; }
  // Whether a block file from the peer has been read since the switch.
  bool PeerBlockSeen() const { return peer_seen_; }
  // The peer's close file in the call directory (size > 0): deleted, and true.
  bool TakeCloseRequest() override;
  // A call whose client sends no block file within this many seconds of the switch into the
  // call directory ends (a client that died after NETINIT). 0: no limit.
  void SetStartWait(uint32_t seconds) { start_wait_s_ = seconds; }
  // Once the client has sent a block file, a call in which it sends none for this many seconds
  // ends as a hang-up. 0: no limit.
  void SetIdleLimit(uint32_t seconds) { idle_s_ = seconds; }
  static constexpr uint32_t kDefaultIdleSecs = 600;
  // The largest block file read: the block header and the largest data.
  static constexpr std::size_t kMaxBlockFile = kBlockHeader + kMaxFrameData;
  // The bytes read from block files so far (nothing is read from a file refused by its size).
  uint64_t BytesRead() const { return bytes_read_; }

  void Run() override;
  // On the host in a call: the watch on the call directory, and a pass at once while block
  // files are left over from a run that met its limit.
  LineWait Waits() override;
  void PacketOUT() override;
  void PacketIN() override;

  uint32_t In_Seq = 0;
  uint32_t Out_Seq = 0;
  const std::string InExt;
  const std::string OutExt;
  std::string LastPktFile;

  // The block file name for a number: 8 upper-case hexadecimal digits and the extension.
  static std::string BlockFileName(uint32_t seq, std::string_view ext);

 protected:
  // A corrupt stream cannot be resynchronised on the network: the call ends.
  void Corrupt(std::string_view what);

 private:
  bool Enqueue(int kind, std::string_view name, const RamFileObj* file, std::string_view dest);
  bool WritePending();
  void OpenRoot();
  // A time stamp for names moved aside.
  std::string Stamp();
  // The name when `dir` is a directory directly inside the root, else "".
  std::string RootChild(const std::string& dir) const;

  const bool is_host_;
  std::string root_;
  std::string dir_;
  SpoolAccess access_;
  SpoolDirectory root_dir_;
  SpoolDirectory call_dir_;
  bool in_call_ = false;
  bool peer_seen_ = false;
  bool busy_ = false;
  bool pending_ = false;  // a block built but not yet written into place
  std::size_t pending_size_ = 0;
  bool close_sent_ = false;
  std::vector<PktStk> out_list_;
  ByteQueue in_;
  ByteQueue out_;
  std::string o_block_;
  bool corrupt_ = false;
  bool write_noted_ = false;
  bool root_noted_ = false;
  bool close_noted_ = false;
  uint32_t start_wait_s_ = 60;
  uint32_t idle_s_ = kDefaultIdleSecs;
  uint64_t call_started_ms_ = 0;
  uint64_t last_block_ms_ = 0;
  uint64_t bytes_read_ = 0;
  platform::DirWatch watch_;  // the call directory, on the host
  bool more_in_ = false;      // the last run stopped at kFilesPerRun
};

}  // namespace tess
