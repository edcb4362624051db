#include "link/serial_link.h"

#include <algorithm>
#include <cstring>

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "platform/le.h"

namespace tess {

namespace {

constexpr std::size_t kPiece = 2048;
constexpr std::size_t kWindowWidth = 64;
constexpr std::size_t kLinkReplyMax = 12;  // "65535,24" and then some
constexpr std::string_view kSyncOut = "\x0F\x1BSYNC";
constexpr std::string_view kSyncIn = "\x1BSYNC";
constexpr std::string_view kLinkIn = "\x1BLINK";
constexpr uint32_t kPollMs = 10;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Serial helpers

StringWait::StringWait(platform::Clock& clock, std::string_view targets, int32_t ticks)
    : clock_(&clock) {
  // Split on commas without trimming: a target may begin with a control character (ESC).
  std::size_t from = 0;
  while (from <= targets.size()) {
    const std::size_t comma = targets.find(',', from);
    const std::size_t end = comma == std::string_view::npos ? targets.size() : comma;
    if (end > from) targets_.push_back(String_UpCase(targets.substr(from, end - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  NewTimer(timer_, ticks, clock.Ticks());
}

bool StringWait::Feed(uint8_t c) {
  if (matched_) return true;
  window_ += String_UpCase(std::string_view(reinterpret_cast<const char*>(&c), 1));
  if (window_.size() > kWindowWidth) window_.erase(0, 4);
  for (const auto& t : targets_) {
    if (window_.find(t) != std::string::npos) {
      matched_ = true;
      break;
    }
  }
  return matched_;
}

bool StringWait::Poll(platform::ComPort& port) {
  while (!matched_) {
    const int c = port.getc();
    if (c < 0) break;
    Feed(static_cast<uint8_t>(c));
  }
  return matched_;
}

bool StringWait::Expired() {
  if (matched_) return false;
  return !clock_ || TimerExpired(timer_, clock_->Ticks());
}

void OutChar(platform::ComPort& port, uint8_t c) { port.putc(c); }

void OutString(platform::ComPort& port, std::string_view s) { BlockOut(port, s.data(), s.size()); }

void BlockOut(platform::ComPort& port, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kPiece);
    port.write(p, n);
    p += n;
    size -= n;
  }
}

int FGetChar(platform::ComPort& port) { return port.getc(); }

bool WaitStringMS(platform::ComPort& port, platform::Clock& clock, std::string_view targets,
                  int32_t ticks) {
  StringWait wait(clock, targets, ticks);
  for (;;) {
    if (wait.Poll(port)) return true;
    if (!port.carrier() || wait.Expired()) return false;
    clock.SleepMs(kPollMs);
  }
}

bool WaitString(platform::ComPort& port, platform::Clock& clock, std::string_view targets,
                int32_t seconds) {
  return WaitStringMS(port, clock, targets, Secs2Tics(seconds));
}

// ---------------------------------------------------------------------------------------------
// The block codec

uint32_t NewTrans::BlockCrc(std::string_view bytes) {
  static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
  uint32_t crc = kLinkCrcStart;
  crc = CrcUpdate(crc, bytes.data(), std::min<std::size_t>(bytes.size(), 6));
  if (bytes.size() <= 6) return crc;
  crc = CrcUpdate(crc, kZero, std::min<std::size_t>(bytes.size() - 6, 4));
  if (bytes.size() <= 10) return crc;
  return CrcUpdate(crc, bytes.data() + 10, bytes.size() - 10);
}

std::string NewTrans::WireDest(std::string_view dest) {
  std::string d =
      dest.size() > kWireDestWidth ? std::string(dest.substr(0, 7)) + ' ' : std::string(dest);
  d.resize(kWireDestWidth, ' ');
  return d;
}

std::string NewTrans::EncodeBlock(const SerialBlock& b) {
  std::string out(kHeaderSize, '\0');
  out[0] = static_cast<char>(kSyn);
  PutLe16(out, 1, b.Seq);
  out[3] = static_cast<char>(b.Kind);
  PutLe16(out, 4, static_cast<uint16_t>(b.Data.size()));
  out.replace(10, kWireDestWidth, WireDest(b.Dest));
  PutLe16(out, 18, b.Ack);
  out += b.Data;
  PutLe32(out, 6, BlockCrc(out));
  return out;
}

std::optional<SerialBlock> NewTrans::DecodeBlock(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || static_cast<uint8_t>(bytes[0]) != kSyn) return std::nullopt;
  const uint16_t n = GetLe16(bytes, 4);
  if (n > kMaxData || bytes.size() != kHeaderSize + n) return std::nullopt;
  const uint32_t crc =
      static_cast<uint32_t>(GetLe16(bytes, 6)) | (static_cast<uint32_t>(GetLe16(bytes, 8)) << 16);
  if (crc != BlockCrc(bytes)) return std::nullopt;
  SerialBlock b;
  b.Seq = GetLe16(bytes, 1);
  b.Kind = static_cast<uint8_t>(bytes[3]);
  b.Dest = std::string(bytes.substr(10, kWireDestWidth));
  b.Ack = GetLe16(bytes, 18);
  b.Data = std::string(bytes.substr(kHeaderSize));
  return b;
}

int NewTrans::DigitSum(uint32_t n) {
  int s = 0;
  do {
    s += static_cast<int>(n % 10);
    n /= 10;
  } while (n > 0);
  return s;
}

std::string NewTrans::LinkText(uint16_t last_in) {
  return std::string(kLinkIn) + std::to_string(last_in) + "," + std::to_string(DigitSum(last_in)) +
         "|";
}

// ---------------------------------------------------------------------------------------------
// Opening and running

NewTrans::NewTrans(CellContext& ctx, platform::ComPort& port, int port_number, long speed)
    : PSyncObj(ctx), DriverBaud(speed), DriverPort(port_number), port_(port) {
  // A modem's buffer is small; the TCP line's queue counts what the kernel holds in flight.
  if (port_.name().starts_with("tcp:")) out_low_ = kTcpOutLow;
  Open();
}

NewTrans::~NewTrans() { port_.close(); }

bool NewTrans::Open() {
  port_.close();
  opened_ = port_.open(DriverPort, DriverBaud);
  if (!opened_) {
    Ctx().console.Line("IO ERROR");
    Ctx().console.Line("Com=" + std::to_string(DriverPort));
    Ctx().console.Line("Baud=" + std::to_string(DriverBaud));
    return false;
  }
  PktDesc = "Modem on COM " + std::to_string(DriverPort) + " open at " +
            std::to_string(DriverBaud) + " bps \x07 N81";
  return true;
}

void NewTrans::Run() {
  if (busy_ || routed_ || !opened_ || !port_.carrier()) return;
  busy_ = true;
  PacketIN();
  if (port_.carrier()) PacketOUT();
  busy_ = false;
}

void NewTrans::FinishStep() {
  // As Run, whatever the routing: the line is this link's until it is destroyed.
  if (busy_ || !opened_ || !port_.carrier()) return;
  busy_ = true;
  PacketIN();
  if (port_.carrier()) PacketOUT();
  busy_ = false;
}

bool NewTrans::Drained() const {
  // Pure acknowledgements are answered only by a block of the peer's own: they do not count.
  return !error_ && Waiting() == 0 && UnacknowledgedData() == 0;
}

PSyncObj::LineWait NewTrans::Waits() {
  LineWait w;
  if (busy_ || routed_ || !opened_ || !port_.carrier()) return w;
  w.fd = port_.childFd();
  if (w.fd < 0) return w;
  w.within_ms = PassDueMs();
  return w;
}

int NewTrans::PassDueMs() {
  if (busy_ || routed_ || !opened_ || error_) return -1;  // the resynchronisation moves on input
  if (more_in_) return 0;
  if (last_out_ == out_seq_) return -1;
  const std::size_t queued = port_.outQueued();
  if (queued < out_low_) return 0;
  // Room comes as the line drains: at its measured rate, or its speed before a measure.
  const uint64_t bps = std::max<uint64_t>(
      rate_ > 0 ? rate_ : static_cast<uint64_t>(std::max(0L, DriverBaud / 10)), 240);
  const uint64_t ms = ((queued - out_low_ + 1) * 1000 + bps - 1) / bps;
  return static_cast<int>(std::clamp<uint64_t>(ms, 1, kPaceMs / 2));
}

int NewTrans::StackPtr() const {
  if (error_ || window_.size() > static_cast<std::size_t>(kWindow)) return 255;
  return Waiting();
}

bool NewTrans::MayQueuePiece(int floor_count) const {
  const int ptr = StackPtr();
  if (ptr == 255) return false;
  if (ptr <= floor_count) return true;
  return backlog_bytes_ < rate_ * kPaceMs / 1000;
}

// ---------------------------------------------------------------------------------------------
// Queueing

bool NewTrans::StackSet(int kind, std::string_view name, std::string_view dest) {
  if (kind == P_NilPkt) return StackSetFile(kind, nullptr, dest);
  const RamFileObj* file = Ctx().ram.GetFileHandle(name);
  if (!file) {
    Ctx().console.Line("\"" + std::string(name) + "\"");
    return false;
  }
  return StackSetFile(kind, file, dest);
}

bool NewTrans::StackSetFile(int kind, const RamFileObj* file, std::string_view dest) {
  if (kind == P_NilPkt) {
    if (!Room(1)) return false;
    QueueBlock(P_NilPkt, dest, {});
    return true;
  }
  if (!file || kind < 0 || kind > 255) return false;
  // The blocks are built straight from the file's bytes; the link holds them from here on.
  const std::string_view all = file->View();
  const std::string to(dest);  // dest may be the file's own name
  if (kind == P_ComPkt && all.size() > kLineWidth) {
    Ctx().console.Line("Command " + file->Name() + " for " + to +
                       " longer than 255 characters refused");
    Ctx().ram.RamCloseFile(file);
    return false;
  }
  const std::size_t blocks = std::max<std::size_t>(1, (all.size() + kMaxData - 1) / kMaxData);
  if (!Room(blocks)) {
    Ctx().ram.RamCloseFile(file);
    return false;
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    QueueBlock(kind, to, all.substr(std::min(all.size(), i * kMaxData), kMaxData));
  }
  Ctx().ram.RamCloseFile(file);
  SendIfIdle();
  return true;
}

void NewTrans::SendIfIdle() {
  // A piece queued on an idle line leaves now rather than at the link's next run.
  if (busy_ || routed_ || !opened_ || error_ || !port_.carrier()) return;
  busy_ = true;
  PacketOUT();
  busy_ = false;
}

bool NewTrans::Room(std::size_t blocks) {
  std::string why;
  if (out_seq_ + blocks > kLastOutSeq) {
    why = "Serial block numbers used up: the call ends";
  } else if (window_.size() + blocks > kMaxQueued) {
    why = "Serial block queue full (" + std::to_string(window_.size()) + " blocks): the call ends";
  } else {
    return true;
  }
  if (!limit_noted_) Ctx().EndCall(why);
  limit_noted_ = true;
  return false;
}

void NewTrans::QueueBlock(int kind, std::string_view dest, std::string_view data) {
  // The header and the data, copied once; the acknowledgement and the CRC are written when the
  // block is transmitted.
  HeldBlock held;
  held.kind = static_cast<uint8_t>(kind);
  held.bytes.reserve(kHeaderSize + data.size());
  held.bytes.assign(kHeaderSize, '\0');
  held.bytes[0] = static_cast<char>(kSyn);
  PutLe16(held.bytes, 1, out_seq_);
  held.bytes[3] = static_cast<char>(held.kind);
  PutLe16(held.bytes, 4, static_cast<uint16_t>(data.size()));
  held.bytes.replace(10, kWireDestWidth, WireDest(dest));
  held.bytes.append(data);
  if (backlog_bytes_ == 0) {  // a backlog begins: a fresh measuring window
    rate_from_ms_ = NowMs();
    rate_acked_ = 0;
  }
  backlog_bytes_ += held.bytes.size();
  window_.push_back(std::move(held));
  ++out_seq_;
}

void NewTrans::CleanStack(uint16_t ack) {
  const uint16_t offset = static_cast<uint16_t>(ack - start_seq_);
  if (offset >= window_.size()) return;  // outside [StartSeq, OutSeq - 1]: not ours to release
  std::size_t released = 0;
  for (std::size_t i = 0; i <= offset; ++i) released += window_[i].bytes.size();
  window_.erase(window_.begin(), window_.begin() + offset + 1);
  backlog_bytes_ -= released;
  rate_acked_ += released;
  const uint64_t now = NowMs();
  if (now - rate_from_ms_ >= kRateWindowMs) {
    rate_ = rate_acked_ * 1000 / (now - rate_from_ms_);
    rate_from_ms_ = now;
    rate_acked_ = 0;
  }
  start_seq_ = static_cast<uint16_t>(ack + 1);
  // A block acknowledged before we (re)sent it needs no sending.
  if (static_cast<uint16_t>(last_out_ - start_seq_) > window_.size()) last_out_ = start_seq_;
}

// ---------------------------------------------------------------------------------------------
// Output

void NewTrans::Transmit(HeldBlock& block) {
  PutLe16(block.bytes, 18, last_in_);
  PutLe32(block.bytes, 6, BlockCrc(block.bytes));
  out_buf_.append(block.bytes);
}

void NewTrans::PacketOUT() {
  if (error_) return;
  if (last_out_ == out_seq_ && need_confirm_ &&
      (TimerExpired(notify_timer_, Ticks()) || unconfirmed_ >= kWindow / 2)) {
    // Data arrived and nothing has gone out since: a pure acknowledgement, at once when half
    // the peer's window waits for it (a fast line would stall at the window).
    if (Room(1)) QueueBlock(P_NilPkt, "", {});
    need_confirm_ = false;
  }
  if (last_out_ == out_seq_) return;
  // What may go is gathered and written in one go: the line takes blocks while what it holds
  // stays below out_low_; once a gathered run reaches that, it is written and the line asked
  // again (a fast line may have taken it all).
  out_buf_.clear();
  std::size_t queued = port_.outQueued();
  while (last_out_ != out_seq_) {
    if (queued + out_buf_.size() >= out_low_) {
      if (out_buf_.empty()) break;
      Flush();
      queued = port_.outQueued();
      continue;
    }
    const uint16_t index = static_cast<uint16_t>(last_out_ - start_seq_);
    if (index >= window_.size()) {  // cannot happen while the window bounds hold
      last_out_ = out_seq_;
      break;
    }
    HeldBlock& block = window_[index];
    Transmit(block);
    ++out_count_;
    need_confirm_ = false;  // the block carried the current acknowledgement
    unconfirmed_ = 0;
    if (block.kind != P_NilPkt) {
      data_sent_ = true;
      last_data_sent_ = last_out_;
    }
    ++last_out_;
  }
  Flush();
  // A long run is not kept: the buffer's memory goes with it.
  if (out_buf_.capacity() > kOutBufferKeep) std::string().swap(out_buf_);
}

void NewTrans::Flush() {
  if (out_buf_.empty()) return;
  NewTimer(quiet_timer_, kQuietTicks, Ticks());
  port_.write(reinterpret_cast<const uint8_t*>(out_buf_.data()), out_buf_.size());
  out_buf_.clear();
}

// ---------------------------------------------------------------------------------------------
// Input

int NewTrans::UnacknowledgedData() const {
  return static_cast<int>(std::count_if(window_.begin(), window_.end(),
                                        [](const HeldBlock& b) { return b.kind != P_NilPkt; }));
}

bool NewTrans::DataUnacknowledged() const {
  return data_sent_ && static_cast<uint16_t>(last_data_sent_ - start_seq_) <
                           static_cast<uint16_t>(out_seq_ - start_seq_);
}

void NewTrans::EnterError(std::string_view why) {
  error_ = true;
  error_retry_ = false;
  ++errors_;
  last_error_ = std::string(why);
  couple_ = Couple::Start;
  attempt_ = 1;
}

void NewTrans::PacketIN() {
  if (error_) {
    ErrorCouple();
    return;
  }
  const bool was_empty = in_.Empty();
  std::size_t got = 0;
  uint8_t first = 0;
  uint8_t buf[kInBufferSize];
  while (in_.Size() < kInBufferSize) {
    const std::size_t n = port_.read(buf, kInBufferSize - in_.Size());
    if (n == 0) break;
    if (got == 0) first = buf[0];
    got += n;
    in_.Append(std::string_view(reinterpret_cast<const char*>(buf), n));
  }
  const uint32_t now = Ticks();
  if (got > 0) {
    // A lone NAK; a 21 after part of a block is data, and a real NAK there stalls the block.
    if (was_empty && got < 5 && first == kNak) {
      EnterError("NAK");
      return;
    }
    getting_ = true;
    NewTimer(last_timer_, kStallTicks, now);
  } else if (getting_ && !held_ && TimerExpired(last_timer_, now)) {
    EnterError("block stalled");
    return;
  }
  ProcessBlocks();
  if (error_) return;
  // A block lost whole leaves nothing to detect; silence while our data waits for its
  // acknowledgement (which the peer owes within half a second) means the same.
  if (!DataUnacknowledged() || got > 0 || port_.outQueued() > 0 || held_) {
    NewTimer(quiet_timer_, kQuietTicks, now);
  } else if (TimerExpired(quiet_timer_, now)) {
    EnterError("no acknowledgement");
  }
}

bool NewTrans::HoldForStack() {
  if (finishing_ || StackHasRoom()) {
    hold_armed_ = false;
    return false;
  }
  if (!hold_armed_) {
    hold_armed_ = true;
    NewTimer(hold_timer_, kHoldTicks, Ticks());
  }
  // A stack nobody empties: the block is delivered, and the full stack ends the call.
  if (TimerExpired(hold_timer_, Ticks())) return false;
  held_ = true;
  return true;
}

void NewTrans::ProcessBlocks() {
  held_ = false;
  int blocks = 0;
  while (!in_.Empty() && blocks < kBlocksPerRun) {
    const std::string_view v = in_.View();
    const auto head = static_cast<uint8_t>(v[0]);
    if (head != kSyn && head != kNak) {
      const std::size_t at = v.find_first_of("\x16\x15");
      in_.Consume(at == std::string_view::npos ? v.size() : at);
      continue;
    }
    if (head == kNak) {
      EnterError("NAK");
      return;
    }
    if (v.size() < kHeaderSize) break;
    const uint16_t n = GetLe16(v, 4);
    if (n > kMaxData) {
      EnterError("block length " + std::to_string(n));
      return;
    }
    if (v.size() < kHeaderSize + n) break;
    const std::string_view block = v.substr(0, kHeaderSize + n);
    const uint32_t crc =
        static_cast<uint32_t>(GetLe16(block, 6)) | (static_cast<uint32_t>(GetLe16(block, 8)) << 16);
    if (crc != BlockCrc(block)) {
      EnterError("CRC");
      return;
    }
    const uint16_t seq = GetLe16(block, 1);
    if (last_in_ != kNothing && seq > last_in_ + 1) {
      EnterError("block " + std::to_string(seq) + " after " + std::to_string(last_in_));
      return;
    }
    // A command is acknowledged only once the stack has taken it: what the cells have not
    // fetched yet paces the peer, instead of filling the stack and ending the call.
    const bool repeat = last_in_ != kNothing && seq <= last_in_;
    if (!repeat && static_cast<uint8_t>(block[3]) == P_ComPkt && HoldForStack()) break;
    ++in_count_;
    ++blocks;
    NewTimer(last_timer_, kStallTicks, Ticks());
    if (repeat) {  // a repeat: dropped, its ack ignored
      in_.Consume(block.size());
      continue;
    }
    const auto kind = static_cast<uint8_t>(block[3]);
    const uint16_t ack = GetLe16(block, 18);
    Deliver(kind, block.substr(10, kWireDestWidth), block.substr(kHeaderSize));
    in_.Consume(block.size());
    last_in_ = seq;
    last_out_ok_ = ack;
    CleanStack(ack);
    if (kind != P_NilPkt) ++unconfirmed_;
    if (kind != P_NilPkt && !need_confirm_) {
      NewTimer(notify_timer_, kNotifyTicks, Ticks());
      need_confirm_ = true;
    }
  }
  more_in_ = blocks >= kBlocksPerRun && !in_.Empty();
  if (in_.Empty()) getting_ = false;
}

void NewTrans::Deliver(uint8_t kind, std::string_view raw_dest, std::string_view data) {
  std::string dest;
  for (char c : raw_dest) {
    if (c != ' ') dest += c;
  }
  if (!finishing_) DeliverFrame(kind, dest, data);
}

// ---------------------------------------------------------------------------------------------
// Resynchronisation: NAK, pause, SYNC both ways, LINK both ways; two attempts at most.

void NewTrans::FailAttempt() {
  in_.Clear();
  getting_ = false;
  if (++attempt_ > 2) {
    // Given up: the numbering stays, and later blocks decide again.
    error_ = false;
    couple_ = Couple::Idle;
    ++failed_couples_;
    NewTimer(quiet_timer_, kQuietTicks, Ticks());
    return;
  }
  couple_ = Couple::Start;
}

void NewTrans::ConcludeLink() {
  // "<n>,<s>": n decimal up to 65535, s its digit sum.
  const std::size_t comma = link_reply_.find(',');
  bool ok = comma != std::string::npos && comma > 0 && comma <= 5 && comma + 1 < link_reply_.size();
  uint32_t n = 0;
  uint32_t s = 0;
  for (std::size_t i = 0; ok && i < link_reply_.size(); ++i) {
    if (i == comma) continue;
    const char c = link_reply_[i];
    if (c < '0' || c > '9') {
      ok = false;
    } else if (i < comma) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
    } else {
      s = s * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  ok = ok && n <= 0xFFFF && s == static_cast<uint32_t>(DigitSum(n));
  // The peer resumes us at n + 1, which must lie in [StartSeq, OutSeq].
  const auto next = static_cast<uint16_t>(n + 1);
  ok = ok && static_cast<uint16_t>(next - start_seq_) <= window_.size();
  if (!ok) {
    FailAttempt();
    return;
  }
  in_.Clear();  // our own buffer only: the peer's resent blocks may already wait in the port
  getting_ = false;
  error_ = false;
  error_retry_ = true;
  couple_ = Couple::Idle;
  CleanStack(static_cast<uint16_t>(n));
  last_out_ = next;
  ++resyncs_;
  NewTimer(quiet_timer_, kQuietTicks, Ticks());
}

void NewTrans::ErrorCouple() {
  platform::Clock& clock = Ctx().clock;
  while (error_) {
    if (!port_.carrier()) {  // nobody to resynchronise with: the waits end at once
      in_.Clear();
      getting_ = false;
      error_ = false;
      couple_ = Couple::Idle;
      return;
    }
    switch (couple_) {
      case Couple::Idle:
      case Couple::Start:
        port_.flush();
        in_.Clear();
        getting_ = false;
        OutChar(port_, kNak);
        pause_until_ms_ = NowMs() + kNakPauseMs;
        couple_ = Couple::NakPause;
        break;
      case Couple::NakPause:
        if (NowMs() < pause_until_ms_) return;
        OutString(port_, kSyncOut);
        wait_ = StringWait(clock, kSyncIn, kSyncTicks);
        couple_ = Couple::SyncWait;
        break;
      case Couple::SyncWait:
        if (wait_.Poll(port_)) {
          // Again, for a side that flushed our first one away.
          OutString(port_, kSyncOut);
          OutString(port_, LinkText(last_in_));
          wait_ = StringWait(clock, kLinkIn, kSyncTicks);
          couple_ = Couple::LinkWait;
        } else if (wait_.Expired()) {
          FailAttempt();
        } else {
          return;
        }
        break;
      case Couple::LinkWait:
        if (wait_.Poll(port_)) {
          link_reply_.clear();
          link_deadline_ms_ = NowMs() + kLinkReadMs;
          couple_ = Couple::LinkRead;
        } else if (wait_.Expired()) {
          FailAttempt();
        } else {
          return;
        }
        break;
      case Couple::LinkRead: {
        const int c = port_.getc();
        if (c < 0) {
          if (NowMs() >= link_deadline_ms_) {
            FailAttempt();
            break;
          }
          return;
        }
        if (c == '|') {
          ConcludeLink();
        } else if (link_reply_.size() >= kLinkReplyMax) {
          FailAttempt();
        } else {
          link_reply_ += static_cast<char>(c);
        }
        break;
      }
    }
  }
}

}  // namespace tess
