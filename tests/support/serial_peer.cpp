/*
 * Plays one end of a block protocol over a serial port as a state machine that Poll advances. In
 * the normal phase Poll reads bytes into in_, cuts blocks from them, and transmits from held_,
 * where blocks wait under consecutive numbers until acknowledged. An error starts a
 * resynchronisation, which goes through the pause, SYNC and LINK phases before next_tx_ is set to
 * the number the other side asks for. Timing comes from the clock passed in, so the test must keep
 * polling as that clock moves.
 */
#include "tests/support/serial_peer.h"

#include <algorithm>
#include <utility>

namespace tess::test {

namespace {

constexpr uint8_t kSyn = 22;
constexpr uint8_t kNak = 21;
// Header layout, words low byte first: 0 the SYN byte, 1-2 number, 3 kind, 4-5 data length, 6-9
// CRC, 10-17 destination, 18-19 acknowledged number.
constexpr std::size_t kHead = 20;
constexpr std::size_t kMaxData = 3072;
// Tick counts are in units of 55 ms, so 18 is about one second and 91 about five.
constexpr uint32_t kAckTicks = 9;
constexpr uint32_t kStallTicks = 18;
constexpr uint32_t kWaitTicks = 250;
constexpr uint32_t kQuietTicks = 91;
constexpr uint64_t kPauseMs = 110;
constexpr uint64_t kLinkMs = 2000;
constexpr std::size_t kOutLimit = 2047;

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xFF would
// then widen to a huge number.
unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

uint16_t Word(std::string_view s, std::size_t i) {
  return static_cast<uint16_t>(Byte(s, i) + 256 * Byte(s, i + 1));
}

void PutWord(std::string& s, std::size_t i, unsigned v) {
  s[i] = static_cast<char>(v % 256);
  s[i + 1] = static_cast<char>((v / 256) % 256);
}

std::string Stripped(std::string_view dest) {
  std::string out;
  for (char c : dest) {
    if (c != ' ') out += c;
  }
  return out;
}

// The check value of a LINK reply: 120 gives 3, 65535 gives 24.
int SumOfDigits(unsigned n) {
  const std::string s = std::to_string(n);
  int sum = 0;
  for (char c : s) sum += c - '0';
  return sum;
}

}  // namespace

SerialPeer::SerialPeer(platform::ComPort& port, platform::Clock& clock)
    : port_(port), clock_(clock) {
  last_byte_tick_ = Ticks();
  quiet_since_ = Ticks();
}

uint32_t SerialPeer::Crc(std::string_view bytes) {
  uint32_t reg = 0xFFFFFFFFu;
  for (char ch : bytes) {
    reg ^= static_cast<unsigned char>(ch);
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
  }
  return reg;
}

std::string SerialPeer::Encode(uint16_t seq, uint8_t kind, std::string_view dest, uint16_t ack,
                               std::string_view data) {
  std::string d(dest);
  // A name over eight characters keeps seven and a blank: ABCDEFGHIJ becomes "ABCDEFG ".
  if (d.size() > 8) d = d.substr(0, 7) + " ";
  while (d.size() < 8) d += ' ';
  std::string b(kHead, '\0');
  b[0] = static_cast<char>(kSyn);
  PutWord(b, 1, seq);
  b[3] = static_cast<char>(kind);
  PutWord(b, 4, static_cast<unsigned>(data.size()));
  for (std::size_t i = 0; i < 8; ++i) b[10 + i] = d[i];
  PutWord(b, 18, ack);
  b.append(data);
  const uint32_t crc = Crc(b);  // bytes 6-9 are still zero here
  PutWord(b, 6, crc & 0xFFFFu);
  PutWord(b, 8, crc >> 16);
  return b;
}

// Needs exactly one block, with no bytes after it. On failure *out is left untouched.
bool SerialPeer::Decode(std::string_view bytes, PeerBlock* out) {
  if (bytes.size() < kHead || Byte(bytes, 0) != kSyn) return false;
  const std::size_t n = Word(bytes, 4);
  if (n > kMaxData || bytes.size() != kHead + n) return false;
  const uint32_t crc = Word(bytes, 6) + 65536u * Word(bytes, 8);
  std::string zeroed(bytes);
  for (std::size_t i = 6; i < 10; ++i) zeroed[i] = '\0';
  if (Crc(zeroed) != crc) return false;
  out->seq = Word(bytes, 1);
  out->kind = static_cast<uint8_t>(Byte(bytes, 3));
  out->dest = std::string(bytes.substr(10, 8));
  out->ack = Word(bytes, 18);
  out->data = std::string(bytes.substr(kHead));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sending

void SerialPeer::Queue(uint8_t kind, const std::string& dest, const std::string& data) {
  // The number is fixed here, not at transmission, so a resent block keeps it and the numbers in
  // held_ stay consecutive.
  held_.push_back({out_seq_, kind, dest, data, false});
  ++out_seq_;
}

void SerialPeer::SendCommand(const std::string& dest, const std::string& line) {
  Queue(1, dest, line);
}

void SerialPeer::SendData(int kind, const std::string& dest, const std::string& data) {
  std::size_t at = 0;
  // Runs at least once, so empty data still sends one empty block. 7000 bytes go as 3072, 3072 and
  // 856.
  do {
    Queue(static_cast<uint8_t>(kind), dest, data.substr(at, kMaxData));
    at += kMaxData;
  } while (at < data.size());
}

void SerialPeer::SendRaw(std::string_view bytes) { Put(bytes); }

void SerialPeer::Put(std::string_view bytes) {
  port_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Strictly more than the given ticks: a limit of 9 is met at a difference of 10. The unsigned
// subtraction stays right when the tick count wraps.
bool SerialPeer::Ticked(uint32_t since, uint32_t ticks) const { return Ticks() - since > ticks; }

void SerialPeer::Transmit() {
  if (stopped_) return;
  // A separate acknowledgement is queued only when no other block is waiting, since any block
  // carries last_in_. It takes a number of its own and is held like the rest.
  if (acknowledge_ && owe_ack_ && next_tx_ == out_seq_ && Ticked(owe_since_, kAckTicks)) {
    Queue(0, "", "");
    owe_ack_ = false;
  }
  // The limit is tested before a block, not against its size, so the last one may take the port's
  // queue past it.
  while (next_tx_ != out_seq_ && port_.outQueued() < kOutLimit) {
    const uint16_t first_held = held_.front().seq;
    // The 16-bit difference is the index even across the wrap: with 65534 at the front, number 1
    // is at index 3. It relies on next_tx_ lying between the front and out_seq_.
    Held& h = held_[static_cast<uint16_t>(next_tx_ - first_held)];
    // Encoded afresh for each transmission, so a resent block carries the current last_in_.
    std::string bytes = Encode(h.seq, h.kind, h.dest, last_in_, h.data);
    const bool first = !h.sent_once;
    h.sent_once = true;
    ++next_tx_;
    owe_ack_ = false;
    quiet_since_ = Ticks();
    // By now next_tx_ has moved on, so the peer treats a dropped block as sent. A script set after
    // a block's first transmission has no effect on it.
    if (first && drop_.erase(h.seq)) continue;
    // Changes only a stored CRC byte, so number, length and data still read correctly and the CRC
    // test alone fails.
    if (first && corrupt_.erase(h.seq)) bytes[6] = static_cast<char>(bytes[6] ^ 0x5A);
    if (first && oversize_.erase(h.seq)) PutWord(bytes, 4, 4000);
    if (first && stop_in_.erase(h.seq)) {
      Put(std::string_view(bytes).substr(0, bytes.size() / 2));
      stopped_ = true;
      return;
    }
    Put(bytes);
    if (first && duplicate_.erase(h.seq)) Put(bytes);
  }
}

void SerialPeer::Release(uint16_t ack) {
  if (held_.empty()) return;
  // An acknowledgement covers all blocks up to its number: with 10 at the front, 12 releases
  // three. An older number wraps to a large offset and is ignored, as is kNothing while block 0 is
  // at the front.
  const uint16_t offset = static_cast<uint16_t>(ack - held_.front().seq);
  if (offset >= held_.size()) return;
  held_.erase(held_.begin(), held_.begin() + offset + 1);
  const uint16_t start = held_.empty() ? out_seq_ : held_.front().seq;
  // Blocks not yet transmitted again may be acknowledged too, which leaves next_tx_ behind the
  // front. With 8 now at the front and next_tx_ at 6, the difference wraps to 65534, and next_tx_
  // moves up to 8.
  if (static_cast<uint16_t>(next_tx_ - start) > static_cast<uint16_t>(out_seq_ - start)) {
    next_tx_ = start;
  }
}

int SerialPeer::UnacknowledgedData() const {
  int n = 0;
  for (const auto& h : held_) n += h.kind != 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Receiving

std::vector<std::string> SerialPeer::Commands() const {
  std::vector<std::string> out;
  for (const auto& d : deliveries_) {
    if (d.kind == 1) out.push_back(d.data);
  }
  return out;
}

void SerialPeer::Receive() {
  uint8_t buf[4096];
  for (;;) {
    const std::size_t n = port_.read(buf, sizeof buf);
    if (n == 0) break;
    const std::string_view got(reinterpret_cast<const char*>(buf), n);
    wire_.append(got);
    // While silent, bytes still go into wire_ but not into in_, so no block is made of them.
    if (!silent_) in_.append(got);
    last_byte_tick_ = Ticks();
    quiet_since_ = Ticks();
  }
}

void SerialPeer::TakeBlocks() {
  while (!in_.empty()) {
    const unsigned head = Byte(in_, 0);
    // Bytes between blocks are skipped up to the next SYN or NAK. Only the start of a block is
    // tested, so the same values inside data do no harm.
    if (head != kSyn && head != kNak) {
      const std::size_t at = in_.find_first_of("\x16\x15");
      in_.erase(0, at == std::string::npos ? in_.size() : at);
      continue;
    }
    if (head == kNak) {
      StartResync("NAK");
      return;
    }
    if (in_.size() < kHead) return;
    const std::size_t n = Word(in_, 4);
    // Tested before waiting for the data; otherwise a false length would hold up the peer until
    // the stall timer ran out.
    if (n > kMaxData) {
      StartResync("length " + std::to_string(n));
      return;
    }
    if (in_.size() < kHead + n) return;
    PeerBlock b;
    if (!Decode(std::string_view(in_).substr(0, kHead + n), &b)) {
      StartResync("CRC");
      return;
    }
    // The first block may have any number. After that a skipped number means a loss: 9 after 7
    // starts a resynchronisation.
    if (last_in_ != kNothing && b.seq > last_in_ + 1) {
      StartResync("gap " + std::to_string(b.seq) + " after " + std::to_string(last_in_));
      return;
    }
    b.at_ms = clock_.MonotonicMs();
    blocks_.push_back(b);
    in_.erase(0, kHead + n);
    // A repeat is kept in blocks_ but not delivered again, and its acknowledgement is not used.
    if (last_in_ != kNothing && b.seq <= last_in_) continue;  // a repeat
    last_in_ = b.seq;
    Release(b.ack);
    // A kind-0 block leaves no acknowledgement owed, or two peers would acknowledge each other's
    // acknowledgements without end.
    if (b.kind == 0) continue;
    const std::string dest = Stripped(b.dest);
    deliveries_.push_back({b.kind, dest, b.data});
    if (b.kind >= 2 && b.kind <= 4) files_[dest + (b.kind == 2 ? ".RES" : ".DAT")] += b.data;
    // The delay runs from the first block owed; later blocks do not push it back.
    if (!owe_ack_) {
      owe_ack_ = true;
      owe_since_ = Ticks();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Resynchronisation

void SerialPeer::StartResync(const std::string& why) {
  // Empties in_ through BeginAttempt, so TakeBlocks must return straight after calling it.
  ++errors_;
  error_log_.push_back(why);
  attempt_ = 1;
  BeginAttempt();
}

void SerialPeer::BeginAttempt() {
  port_.flush();
  in_.clear();
  Put(std::string(1, static_cast<char>(kNak)));
  pause_end_ = clock_.MonotonicMs() + kPauseMs;
  phase_ = Phase::Pause;
}

void SerialPeer::AttemptFailed() {
  in_.clear();
  // The second failure gives up: the peer goes back to normal without counting a resynchronisation
  // and without moving next_tx_.
  if (++attempt_ > 2) {
    phase_ = Phase::Normal;
    stopped_ = false;
    quiet_since_ = Ticks();
    return;
  }
  BeginAttempt();
}

void SerialPeer::Resync() {
  for (;;) {
    if (!port_.carrier()) {
      in_.clear();
      phase_ = Phase::Normal;
      return;
    }
    if (phase_ == Phase::Pause) {
      if (clock_.MonotonicMs() < pause_end_) return;
      Put("\x0F\x1BSYNC");
      window_.clear();
      wait_since_ = Ticks();
      phase_ = Phase::SyncWait;
      continue;
    }
    if (phase_ == Phase::SyncWait || phase_ == Phase::LinkWait) {
      const std::string target = phase_ == Phase::SyncWait ? "\x1BSYNC" : "\x1BLINK";
      bool hit = false;
      // Reads single bytes and stops at the match, so the number after LINK stays in the port for
      // the next phase. Lower-case letters match too, and trimming the window keeps its newest 61
      // bytes, far more than the target needs.
      for (int c; !hit && (c = port_.getc()) >= 0;) {
        wire_ += static_cast<char>(c);
        window_ += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (window_.size() > 64) window_.erase(0, 4);
        hit = window_.find(target) != std::string::npos;
      }
      if (!hit) {
        if (Ticked(wait_since_, kWaitTicks))
          AttemptFailed();
        else
          return;
        continue;
      }
      window_.clear();
      if (phase_ == Phase::SyncWait) {
        Put("\x0F\x1BSYNC");
        // Having received 120 sends "120,3|". Having received nothing sends "65535,24|", and one
        // past that wraps to block 0.
        std::string reply =
            std::to_string(last_in_) + "," + std::to_string(SumOfDigits(last_in_)) + "|";
        if (!link_override_.empty()) reply = std::exchange(link_override_, {});
        Put("\x1BLINK" + reply);
        wait_since_ = Ticks();
        phase_ = Phase::LinkWait;
      } else {
        reply_.clear();
        link_end_ = clock_.MonotonicMs() + kLinkMs;
        phase_ = Phase::LinkRead;
      }
      continue;
    }
    // LinkRead: "<n>,<s>|"
    const int c = port_.getc();
    if (c < 0) {
      if (clock_.MonotonicMs() >= link_end_) {
        AttemptFailed();
        continue;
      }
      return;
    }
    wire_ += static_cast<char>(c);
    if (c != '|') {
      reply_ += static_cast<char>(c);
      if (reply_.size() > 16) AttemptFailed();
      continue;
    }
    const std::size_t comma = reply_.find(',');
    // Requires one to five characters before a single comma, digits only, and something after it.
    // Then 120,3 passes and 120,4 fails on the digit sum.
    bool ok = comma != std::string::npos && comma > 0 && comma < 6 && comma + 1 < reply_.size() &&
              reply_.find_first_not_of("0123456789,") == std::string::npos &&
              reply_.find(',', comma + 1) == std::string::npos;
    unsigned n = 0;
    if (ok) {
      n = static_cast<unsigned>(std::stoul(reply_.substr(0, comma)));
      ok = n <= 65535 && std::stoi(reply_.substr(comma + 1)) == SumOfDigits(n);
    }
    const uint16_t start = held_.empty() ? out_seq_ : held_.front().seq;
    const auto next = static_cast<uint16_t>(n + 1);
    // The number to resume from must be a held block or the next new one. Holding 5 to 7, replies
    // 4 to 7 pass, while 3 wraps to 65535 and is refused.
    ok = ok && static_cast<uint16_t>(next - start) <= static_cast<uint16_t>(out_seq_ - start);
    if (!ok) {
      AttemptFailed();
      continue;
    }
    in_.clear();
    phase_ = Phase::Normal;
    stopped_ = false;
    Release(static_cast<uint16_t>(n));
    // Set after Release, which may move next_tx_ itself. Blocks after n that were already sent are
    // transmitted again.
    next_tx_ = next;
    quiet_since_ = Ticks();
    ++resyncs_;
    return;
  }
}

void SerialPeer::Poll() {
  if (phase_ != Phase::Normal) {
    if (silent_) {
      Receive();
      return;
    }
    Resync();
    if (phase_ != Phase::Normal) return;
  }
  Receive();
  if (silent_) return;
  TakeBlocks();
  if (phase_ != Phase::Normal) {
    Resync();
    return;
  }
  // Whatever TakeBlocks leaves in in_ is an unfinished block, so about a second without a new byte
  // means its rest was lost.
  if (!in_.empty() && Ticked(last_byte_tick_, kStallTicks)) {
    StartResync("stalled");
    Resync();
    return;
  }
  Transmit();
  // A lost block leaves nothing to see: long silence with data unacknowledged means the same.
  bool data_out = false;
  for (const auto& h : held_) data_out = data_out || (h.sent_once && h.kind != 0);
  // The quiet timer is held back while no sent data awaits acknowledgement or the port still has
  // bytes to send, so it measures only the other side's silence.
  if (!data_out || port_.outQueued() > 0) quiet_since_ = Ticks();
  if (quiet_probe_ && Ticked(quiet_since_, kQuietTicks)) {
    StartResync("quiet");
    Resync();
  }
}

}  // namespace tess::test
