// NewTrans: the serial transport. Commands and data travel as numbered, checksummed blocks over
// a modem line; the peer acknowledges them, and either side that sees a damaged or missing block
// resynchronises both ends with a NAK and a SYNC/LINK exchange. The link is symmetric: the client
// runs the same class on its side.
//
// A block is a 20-byte header and up to 3072 data bytes (numbers little-endian):
//   0 SYN (16 hex) | 1-2 block number | 3 kind | 4-5 data length | 6-9 CRC-32 (register FFFFFFFF,
//   no final inversion, over the whole block with these four bytes zero) | 10-17 destination,
//   blank-padded | 18-19 the sender's LastInSeq (FFFF: nothing received yet) | 20.. data
//
// Blocks are built when queued (the data copied once, straight from the RAM file) and kept in
// the link's own memory until the peer acknowledges them, so a resend after resynchronisation
// rebuilds nothing; the acknowledgement field and the CRC are written just before each
// transmission (the CRC runs once per transmission), so every block carries the freshest
// acknowledgement. What one PacketOUT may send goes to the line in one write. Data over 3072 bytes
// goes as consecutive blocks of the same kind and destination, which the receiver appends to one
// RAM file.
//
// Nothing here blocks: the resynchronisation (ErrorCouple) is a state machine that each PacketIN
// moves on, timed on the context's clock, and it ends at once when carrier is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/timer.h"
#include "link/byte_queue.h"
#include "link/psync.h"
#include "platform/clock.h"
#include "platform/com_port.h"

namespace tess {

// One serial block, split into its fields.
struct SerialBlock {
  uint16_t Seq = 0;
  uint8_t Kind = 0;
  std::string Dest;  // the destination as given; on decoding, the 8 characters as they travelled
  uint16_t Ack = 0xFFFF;
  std::string Data;
};

// Waits for any of a comma list of texts in what arrives on a line, without blocking: feed it
// characters, then ask whether one matched or the time ran out. Characters are kept upper-cased
// in a window of at most 64 (past that, the oldest 4 are dropped); targets are upper-cased too.
class StringWait {
 public:
  StringWait() = default;
  StringWait(platform::Clock& clock, std::string_view targets, int32_t ticks);

  // Takes one character; true once a target has matched.
  bool Feed(uint8_t c);
  // Reads the port one character at a time and stops right after a match, so that what follows
  // stays unread. Returns Matched().
  bool Poll(platform::ComPort& port);
  bool Matched() const { return matched_; }
  // The time is up without a match.
  bool Expired();
  const std::string& Window() const { return window_; }

 private:
  platform::Clock* clock_ = nullptr;
  std::vector<std::string> targets_;
  std::string window_;
  EventTimer timer_;
  bool matched_ = false;
};

// The serial helpers the answering code shares with the link.
void OutChar(platform::ComPort& port, uint8_t c);
void OutString(platform::ComPort& port, std::string_view s);
// Writes in pieces of at most 2048 bytes.
void BlockOut(platform::ComPort& port, const void* data, std::size_t size);
// One byte, or -1 when none waits.
int FGetChar(platform::ComPort& port);
// Blocking forms of StringWait on the clock: true on a match; false when the time is up or the
// carrier is lost (at once).
bool WaitStringMS(platform::ComPort& port, platform::Clock& clock, std::string_view targets,
                  int32_t ticks);
bool WaitString(platform::ComPort& port, platform::Clock& clock, std::string_view targets,
                int32_t seconds);

class NewTrans : public PSyncObj {
 public:
  static constexpr std::size_t kHeaderSize = 20;
  static constexpr std::size_t kMaxData = 3072;
  static constexpr std::size_t kMaxQueued = 4096;      // blocks held; past it the call ends
  static constexpr int kWindow = 32;                   // unacknowledged blocks before StackPtr 255
  static constexpr std::size_t kOutLow = 2047;         // transmit only below this many queued
  static constexpr std::size_t kTcpOutLow = 65536;     // the same on the TCP line
  static constexpr std::size_t kInBufferSize = 65536;  // the link's own input buffer
  static constexpr int kBlocksPerRun = 32;
  static constexpr int32_t kNotifyTicks = 9;  // a pure acknowledgement after this
  static constexpr int32_t kStallTicks = 18;  // a half-received block is an error after this
  static constexpr int32_t kSyncTicks = 250;  // each SYNC and LINK wait
  static constexpr int32_t kQuietTicks = 91;  // silence with data unacknowledged: resynchronise
  // A command block waits (unacknowledged, so the peer's window paces it) while the command
  // stack is full of commands the cells will take; after this it is delivered all the same.
  static constexpr int32_t kHoldTicks = 45;
  static constexpr uint32_t kNakPauseMs = 110;
  static constexpr uint32_t kLinkReadMs = 2000;
  static constexpr uint16_t kNothing = 0xFFFF;     // LastInSeq before the first block
  static constexpr uint16_t kLastOutSeq = 0xFFFE;  // OutSeq never goes past this
  static constexpr uint8_t kSyn = 0x16;
  static constexpr uint8_t kNak = 0x15;

  // Opens the line at once (see Open); the port is the node's and outlives the link.
  NewTrans(CellContext& ctx, platform::ComPort& port, int port_number, long speed);
  // Closes the port.
  ~NewTrans() override;

  // Closes and reopens the port. On failure prints "IO ERROR", "Com=" and "Baud=" and returns
  // false; the node then ends its process.
  bool Open();
  bool Opened() const { return opened_; }
  // While set (the node is answering the phone) Run does nothing.
  void SetRouted(bool routed) override { routed_ = routed; }
  bool Routed() const { return routed_; }

  // Queues a RAM file as blocks of `kind` to `dest` and closes it; kind 0 queues a pure
  // acknowledgement and needs no file. Commands over 255 characters are refused.
  bool StackSet(int kind, std::string_view name, std::string_view dest) override;
  bool StackSetFile(int kind, const RamFileObj* file, std::string_view dest) override;
  // Blocks waiting to be transmitted; 255 while in error or above 32 unacknowledged.
  int StackPtr() const override;
  // StackPtr within `floor_count`, or (not in error, window not full) BacklogBytes below what
  // the line moved in two heartbeats at its measured rate.
  bool MayQueuePiece(int floor_count) const override;
  // Bytes queued and not yet acknowledged (headers included).
  std::size_t BacklogBytes() const { return backlog_bytes_; }
  // The rate the peer acknowledged data at, in bytes a second, measured over windows of about
  // kRateWindowMs while a backlog was held; 0 until the first window closes.
  uint64_t MeasuredRate() const { return rate_; }
  static constexpr uint64_t kRateWindowMs = 1000;
  static constexpr uint64_t kPaceMs = 330;  // about two heartbeats

  // Nothing without carrier or while routed; else PacketIN, then PacketOUT if carrier stayed.
  void Run() override;
  // The line's descriptor while connected and not routed; a pass now while input waits in the
  // link's buffer or a block can go, later when the line must drain first.
  LineWait Waits() override;
  // When a pass is due without input, whatever the line's descriptor (-1: none; 0: now): input
  // left in the link's buffer or a block that can go now, later while the line drains.
  int PassDueMs();
  void PacketIN() override;
  void PacketOUT() override;
  // The end of a call: blocks that arrive from now on are acknowledged but delivered to no
  // one, and the link has drained once the peer has acknowledged every data block (the last
  // words of a host that hangs up, its SYSTEM_HALT, must reach the peer's link, not only the
  // line: a peer that sees the carrier drop reads nothing more).
  void SealOutgoing() override { finishing_ = true; }
  void FinishStep() override;
  bool Drained() const override;
  // One step of the resynchronisation; PacketIN calls it while the link is in error.
  void ErrorCouple();
  // Releases the blocks up to `ack` when it lies in [StartSeq, OutSeq - 1].
  void CleanStack(uint16_t ack);

  // The block as the wire carries it, with its CRC.
  static std::string EncodeBlock(const SerialBlock& block);
  // A whole block (header and exactly its data); nothing when short, oversized or its CRC fails.
  static std::optional<SerialBlock> DecodeBlock(std::string_view bytes);
  static uint32_t BlockCrc(std::string_view bytes);  // with bytes 6-9 taken as zero
  // The 8-character destination field: blank-padded; a longer handle is cut to 7 and a blank.
  static std::string WireDest(std::string_view dest);
  // "\x1BLINK" + n + "," + the digit sum of n + "|".
  static std::string LinkText(uint16_t last_in);
  static int DigitSum(uint32_t n);

  uint16_t LastOutOk() const { return last_out_ok_; }
  uint16_t LastInSeq() const { return last_in_; }
  uint16_t LastOutSeq() const { return last_out_; }
  uint16_t OutSeq() const { return out_seq_; }
  uint16_t StartSeq() const { return start_seq_; }
  bool ErrorState() const { return error_; }
  bool Getting() const { return getting_; }
  bool NeedConfirm() const { return need_confirm_; }
  int Unacknowledged() const { return static_cast<int>(window_.size()); }
  // The same without pure acknowledgements, which the peer answers only with a block of its own.
  int UnacknowledgedData() const;
  int Waiting() const { return static_cast<uint16_t>(out_seq_ - last_out_); }

  // Counters: errors entered, resynchronisations that succeeded, couples that gave up after two
  // attempts, blocks received (repeats included) and transmitted (resends included).
  uint32_t Errors() const { return errors_; }
  uint32_t Resyncs() const { return resyncs_; }
  uint32_t FailedCouples() const { return failed_couples_; }
  uint32_t InCount() const { return in_count_; }
  uint32_t Received() const override { return in_count_; }
  uint32_t OutCount() const { return out_count_; }
  const std::string& LastError() const { return last_error_; }

  std::string PktDesc;
  long DriverBaud = 0;
  int DriverPort = 0;

 private:
  enum class Couple { Idle, Start, NakPause, SyncWait, LinkWait, LinkRead };
  struct HeldBlock {
    uint8_t kind = 0;
    std::string bytes;  // header and data; bytes 18-19 and the CRC are rewritten when sent
  };

  bool Room(std::size_t blocks);
  void QueueBlock(int kind, std::string_view dest, std::string_view data);
  // Transmits what is queued at once when the line is idle (not busy, no error, carrier up).
  void SendIfIdle();
  // Sets the block's acknowledgement and CRC and adds it to out_buf_; Flush writes out_buf_.
  void Transmit(HeldBlock& block);
  void Flush();
  void ProcessBlocks();
  void Deliver(uint8_t kind, std::string_view raw_dest, std::string_view data);
  // Whether the next command block waits for room on the command stack (sets held_).
  bool HoldForStack();
  void EnterError(std::string_view why);
  void FailAttempt();
  void ConcludeLink();
  bool DataUnacknowledged() const;
  uint32_t Ticks() const { return Ctx().clock.Ticks(); }
  uint64_t NowMs() const { return Ctx().clock.MonotonicMs(); }

  platform::ComPort& port_;
  std::string out_buf_;  // the blocks one PacketOUT writes, in one write
  static constexpr std::size_t kOutBufferKeep = 256 * 1024;
  bool opened_ = false;
  bool routed_ = false;
  bool busy_ = false;
  bool finishing_ = false;   // SealOutgoing: the call is over
  bool held_ = false;        // the last run left a command block for the stack to make room
  bool hold_armed_ = false;  // hold_timer_ runs for the block waiting now
  EventTimer hold_timer_;
  std::size_t out_low_ = kOutLow;

  uint16_t last_out_ok_ = 0;
  uint16_t last_in_ = kNothing;
  uint16_t last_out_ = 0;
  uint16_t out_seq_ = 0;
  uint16_t start_seq_ = 0;
  std::deque<HeldBlock> window_;   // entry 0 is block start_seq_
  std::size_t backlog_bytes_ = 0;  // the bytes of window_'s blocks
  uint64_t rate_ = 0;
  uint64_t rate_from_ms_ = 0;    // the current measuring window: its start ...
  uint64_t rate_acked_ = 0;      // ... and the bytes acknowledged in it
  bool data_sent_ = false;       // a data block has been transmitted ...
  uint16_t last_data_sent_ = 0;  // ... and this is the newest

  ByteQueue in_;
  bool more_in_ = false;  // the last run stopped at kBlocksPerRun with blocks left
  bool getting_ = false;
  bool need_confirm_ = false;
  int unconfirmed_ = 0;  // data blocks received since our last transmission
  EventTimer notify_timer_;
  EventTimer last_timer_;
  EventTimer quiet_timer_;

  bool error_ = false;
  bool error_retry_ = false;
  Couple couple_ = Couple::Idle;
  int attempt_ = 0;
  uint64_t pause_until_ms_ = 0;
  uint64_t link_deadline_ms_ = 0;
  StringWait wait_;
  std::string link_reply_;
  bool limit_noted_ = false;

  uint32_t errors_ = 0;
  uint32_t resyncs_ = 0;
  uint32_t failed_couples_ = 0;
  uint32_t in_count_ = 0;
  uint32_t out_count_ = 0;
  std::string last_error_;
};

}  // namespace tess
