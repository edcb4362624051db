/*
 * Simulates a serial line between two in-process ends, paced by an injected clock. No thread runs:
 * bytes move only when a call advances the line, which drains each end's output queue into the
 * other end's input. Most operations on an end do this first, so they act on the state as of now.
 * Operations on the host end then also run the peer script, whose answers travel back over the
 * same wire.
 */
#include "platform/com_memory.h"

#include <algorithm>

#include "platform/clock.h"

namespace tess::platform {

namespace {
// 8N1 puts ten bits on the wire for every byte; credit is kept in bit-milliseconds.
constexpr uint64_t kBitMsPerByte = 10 * 1000;
}  // namespace

MemoryLine::MemoryLine(Clock& clock, long bps) : clock_(clock), bps_(bps < 0 ? 0 : bps) {
  ends_[0].reset(new MemoryComPort(*this, 0));
  ends_[1].reset(new MemoryComPort(*this, 1));
  const uint64_t now = clock_.MonotonicMs();
  ends_[0]->last_ms_ = now;
  ends_[1]->last_ms_ = now;
}

void MemoryLine::setBps(long bps) {
  // Time already passed is charged at the old speed before the new one applies.
  advance();
  bps_ = bps < 0 ? 0 : bps;
}

void MemoryLine::advance() {
  const uint64_t now = clock_.MonotonicMs();
  ends_[0]->drainTo(*ends_[1], now);
  ends_[1]->drainTo(*ends_[0], now);
}

void MemoryLine::service(int from_side) {
  advance();
  // The flag keeps a script that touches the host end from re-entering itself.
  if (from_side != 0 || !script_ || in_script_) return;
  in_script_ = true;
  script_(peer());
  in_script_ = false;
}

// Elapsed time becomes credit, and credit pays for whole bytes. At 9600 bps, 5 ms earn 48000,
// which moves 4 bytes and leaves 8000 toward the next. At speed 0 the whole queue moves at once.
void MemoryComPort::drainTo(MemoryComPort& other, uint64_t now) {
  // A clock stepped backwards restarts the count rather than wrapping it.
  const uint64_t from = std::max(last_ms_, stall_until_);
  const uint64_t elapsed = now > from ? now - from : 0;
  last_ms_ = now;
  if (out_.empty() || now < stall_until_) {
    credit_ = 0;  // an idle or stalled line saves up no time
    return;
  }
  std::size_t n = out_.size();
  const uint64_t bps = static_cast<uint64_t>(line_.bps_);
  if (bps > 0) {
    credit_ += elapsed * bps;
    n = static_cast<std::size_t>(std::min<uint64_t>(n, credit_ / kBitMsPerByte));
    credit_ -= uint64_t{n} * kBitMsPerByte;
  }
  for (std::size_t i = 0; i < n; ++i) deliver(other, out_.data()[i]);
  out_.consume(n);
  if (out_.empty()) credit_ = 0;
}

// The index advances even for bytes that are dropped or reach a closed end, and a matching fault
// is used up either way. Several faults may share an index: flips combine, and a drop beats a
// duplicate in either order.
void MemoryComPort::deliver(MemoryComPort& other, uint8_t b) {
  const uint64_t index = wire_index_++;
  int copies = 1;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->index != index) {
      ++it;
      continue;
    }
    switch (it->kind) {
      case FaultKind::Flip:
        b = static_cast<uint8_t>(b ^ it->mask);
        break;
      case FaultKind::Drop:
        copies = 0;
        break;
      case FaultKind::Duplicate:
        copies = copies > 0 ? 2 : 0;
        break;
    }
    it = faults_.erase(it);
  }
  // A closed end is not listening: what reaches it is lost, as on a real line.
  if (!other.open_) return;
  for (int i = 0; i < copies; ++i) other.in_.append(&b, 1);
}

bool MemoryComPort::open(int, long) {
  line_.service(side_);
  if (open_fails_) return OpenFailed("cannot open " + name() + ": the test line refuses");
  open_ = true;
  in_.clear();
  out_.clear();
  return OpenSucceeded();
}

void MemoryComPort::close() {
  if (!open_) return;
  line_.service(side_);
  open_ = false;
  line_.carrier_ = false;
  in_.clear();
  out_.clear();
}

std::size_t MemoryComPort::read(uint8_t* buf, std::size_t room) {
  line_.service(side_);
  if (!open_) return 0;
  if (read_chunk_ > 0) room = std::min(room, read_chunk_);
  return in_.take(buf, room);
}

void MemoryComPort::write(const uint8_t* p, std::size_t n) {
  line_.service(side_);
  if (!open_ || n == 0) return;
  // Tested after the service above, so a carrier the script has just raised already counts.
  if (carrierWatch() && !line_.carrier_) return;
  out_.append(p, n);
  // At full speed the bytes arrive at once; otherwise the wire moves them as time passes.
  if (line_.bps_ == 0) line_.service(side_);
}

std::size_t MemoryComPort::outQueued() {
  line_.service(side_);
  return out_.size();
}

bool MemoryComPort::carrier() {
  line_.service(side_);
  return open_ && line_.carrier_;
}

void MemoryComPort::flush() {
  // Bytes due by now arrive first and are discarded too; those still queued at the other end come
  // later.
  line_.service(side_);
  in_.clear();
  out_.clear();
  credit_ = 0;
}

void MemoryComPort::dropDtr(int) {
  line_.service(side_);
  ++dtr_drops_;
  line_.carrier_ = false;
}

std::string MemoryComPort::name() const { return side_ == 0 ? "memory:host" : "memory:peer"; }

void MemoryComPort::flipAt(uint64_t index, uint8_t mask) {
  faults_.push_back({index, FaultKind::Flip, mask});
}
void MemoryComPort::dropAt(uint64_t index) { faults_.push_back({index, FaultKind::Drop, 0}); }
void MemoryComPort::duplicateAt(uint64_t index) {
  faults_.push_back({index, FaultKind::Duplicate, 0});
}

void MemoryComPort::stall(uint32_t ms) {
  // Bytes due before the stall still move; the script does not run.
  line_.advance();
  stall_until_ = line_.clock_.MonotonicMs() + ms;
}

// Does not advance the line, so it shows only what earlier calls delivered.
std::string MemoryComPort::peek() const {
  return std::string(reinterpret_cast<const char*>(in_.data()), in_.size());
}

}  // namespace tess::platform
