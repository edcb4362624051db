// A scripted peer on the far end of a serial line, written from the wire description alone (its
// own block codec and its own bitwise CRC, nothing shared with the link's code), so that a
// misreading made on both sides still shows.
//
// It plays a client that obeys the receiver rules: it numbers its blocks from 0, puts its
// current LastInSeq into every block it transmits, sends a kind-0 acknowledgement 9 ticks after
// the first unacknowledged data block when nothing else went out, keeps its blocks until they
// are acknowledged, and answers a NAK (or an error of its own) with the NAK, SYNC and LINK
// exchange, resending from the number the other side names. Poll() moves it one step; it never
// blocks, so the test interleaves it with the host on the virtual clock.
//
// Fault scripts break the rules on purpose: corrupt, drop or duplicate block k, stop in the
// middle of block k, send an oversized length, send a wrong LINK reply, stay silent during a
// resynchronisation, or leave blocks unacknowledged.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/com_port.h"

namespace tess::test {

struct PeerBlock {
  uint16_t seq = 0;
  uint8_t kind = 0;
  std::string dest;  // as on the wire: 8 characters
  uint16_t ack = 0xFFFF;
  std::string data;
  uint64_t at_ms = 0;  // when the peer read it
};

// What the peer delivered, once each, in order.
struct PeerDelivery {
  int kind = 0;
  std::string dest;  // blanks removed
  std::string data;
};

class SerialPeer {
 public:
  static constexpr uint16_t kNothing = 0xFFFF;

  SerialPeer(platform::ComPort& port, platform::Clock& clock);

  // register FFFFFFFF, reflected polynomial EDB88320, bit by bit, no final inversion
  static uint32_t Crc(std::string_view bytes);
  // A block with its CRC (computed over the block with bytes 6-9 zero).
  static std::string Encode(uint16_t seq, uint8_t kind, std::string_view dest, uint16_t ack,
                            std::string_view data);
  // A whole block; false when malformed or its CRC is wrong.
  static bool Decode(std::string_view bytes, PeerBlock* out);

  // -- what the peer sends (transmitted by Poll, in order)
  void SendCommand(const std::string& dest, const std::string& line);
  // Data over 3072 bytes goes as several blocks of the same kind and destination.
  void SendData(int kind, const std::string& dest, const std::string& data);
  // Bytes straight onto the line, outside the block layer (junk, a lone NAK).
  void SendRaw(std::string_view bytes);

  // -- fault scripts on the peer's own blocks, by number; each applies to the first
  //    transmission only
  void CorruptBlock(uint16_t seq) { corrupt_.insert(seq); }
  void DropBlock(uint16_t seq) { drop_.insert(seq); }
  void DuplicateBlock(uint16_t seq) { duplicate_.insert(seq); }
  void StopInBlock(uint16_t seq) { stop_in_.insert(seq); }     // half of it, then silence
  void OversizeBlock(uint16_t seq) { oversize_.insert(seq); }  // its length field says 4000
  // The next LINK reply carries this text (for example "120,4|") instead of the true one.
  void SetLinkReplyOnce(std::string text) { link_override_ = std::move(text); }
  // Silent: reads and discards everything, answers nothing and transmits nothing.
  void SetSilent(bool on) { silent_ = on; }
  // Off: no kind-0 acknowledgements (the ack field still carries LastInSeq in data blocks).
  void SetAcknowledge(bool on) { acknowledge_ = on; }
  // Off: no resynchronisation after a long silence with data unacknowledged.
  void SetQuietProbe(bool on) { quiet_probe_ = on; }
  // Starts a resynchronisation as if the peer had seen an error.
  void StartResync(const std::string& why);

  // One step: read what arrived, handle it, transmit what may go.
  void Poll();

  // -- what the peer saw
  const std::vector<PeerBlock>& Blocks() const { return blocks_; }  // good blocks, repeats too
  const std::vector<PeerDelivery>& Deliveries() const { return deliveries_; }
  std::vector<std::string> Commands() const;
  // data + ".RES" or ".DAT" -> everything that arrived for it
  const std::map<std::string, std::string>& Files() const { return files_; }
  const std::string& Wire() const { return wire_; }  // every byte the peer read
  uint16_t LastInSeq() const { return last_in_; }
  uint16_t OutSeq() const { return out_seq_; }
  int Unacknowledged() const { return static_cast<int>(held_.size()); }
  int UnacknowledgedData() const;  // kind-0 blocks left out
  int Waiting() const { return static_cast<uint16_t>(out_seq_ - next_tx_); }
  bool InError() const { return phase_ != Phase::Normal; }
  int Errors() const { return errors_; }
  int Resyncs() const { return resyncs_; }
  const std::vector<std::string>& ErrorLog() const { return error_log_; }
  bool Idle() const { return held_.empty() && !InError(); }

 private:
  enum class Phase { Normal, Pause, SyncWait, LinkWait, LinkRead };
  struct Held {
    uint16_t seq;
    uint8_t kind;
    std::string dest;
    std::string data;
    bool sent_once = false;
  };

  void Queue(uint8_t kind, const std::string& dest, const std::string& data);
  void Receive();
  void TakeBlocks();
  void Release(uint16_t ack);
  void Transmit();
  void Resync();
  void BeginAttempt();
  void AttemptFailed();
  void Put(std::string_view bytes);
  bool Ticked(uint32_t since, uint32_t ticks) const;
  uint32_t Ticks() const { return static_cast<uint32_t>(clock_.MonotonicMs() / 55); }

  platform::ComPort& port_;
  platform::Clock& clock_;

  // sending
  uint16_t out_seq_ = 0;
  uint16_t next_tx_ = 0;  // the next number to transmit
  std::deque<Held> held_;
  bool stopped_ = false;  // after StopInBlock, until the next resynchronisation
  std::set<uint16_t> corrupt_, drop_, duplicate_, stop_in_, oversize_;
  bool silent_ = false;
  bool acknowledge_ = true;
  bool quiet_probe_ = true;
  std::string link_override_;

  // receiving
  std::string in_;
  uint16_t last_in_ = kNothing;
  bool owe_ack_ = false;
  uint32_t owe_since_ = 0;
  uint32_t last_byte_tick_ = 0;
  uint32_t quiet_since_ = 0;

  // resynchronisation
  Phase phase_ = Phase::Normal;
  int attempt_ = 0;
  uint64_t pause_end_ = 0;
  uint32_t wait_since_ = 0;
  uint64_t link_end_ = 0;
  std::string window_;
  std::string reply_;

  std::vector<PeerBlock> blocks_;
  std::vector<PeerDelivery> deliveries_;
  std::map<std::string, std::string> files_;
  std::string wire_;
  int errors_ = 0;
  int resyncs_ = 0;
  std::vector<std::string> error_log_;
};

}  // namespace tess::test
