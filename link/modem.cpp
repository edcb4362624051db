/*
 * Works the modem in small steps against a clock: each Start stores the port and clock, and each
 * Step does what is due and returns at once. HangUp and OutInitString keep their waits as a
 * deadline in until_ms_, while RequestLink leaves the timing of the caller's reply to a
 * StringWait. Start must come first, since the steps work through the stored pointers.
 * SendTextFile stands apart and sends a whole file in one call.
 */
#include "link/modem.h"

#include <algorithm>

#include "cellrt/timer.h"
#include "common/ramfile.h"

namespace tess {

// --- HangUp -------------------------------------------------------------------------------

void HangUp::Start(platform::ComPort& port, platform::Clock& clock, long bps) {
  port_ = &port;
  clock_ = &clock;
  rounds_ = 0;
  // Without carrier the phase goes to Idle, so the first Step already reports true.
  if (!port.carrier()) {
    Finish();
    return;
  }
  // 8N1 puts ten bits on the line for every byte.
  uint64_t drain_ms = kDrainMaxMs;
  if (bps > 0) {
    // For example, 2400 queued bytes at 9600 bps need 2400 * 10 * 1000 / 9600 = 2500 ms, and the
    // slack makes it 3500 ms. The cap below still holds this to kDrainMaxMs.
    drain_ms = uint64_t{port.outQueued()} * 10 * 1000 / static_cast<uint64_t>(bps) + kDrainSlackMs;
  }
  until_ms_ = clock.MonotonicMs() + std::min<uint64_t>(drain_ms, kDrainMaxMs);
  phase_ = Phase::Drain;
}

bool HangUp::Waiting() const { return clock_->MonotonicMs() < until_ms_; }

bool HangUp::Step() {
  // A phase that has run out falls straight into the next one in the same call; only an unfinished
  // wait or Idle leaves the loop.
  for (;;) {
    switch (phase_) {
      case Phase::Idle:
        return true;
      case Phase::Drain:
        if (!port_->carrier()) {
          Finish();
          break;
        }
        // Draining ends when the queue is empty or the deadline passes, so a stalled line cannot
        // hold the hang-up forever.
        if (port_->outQueued() > 0 && Waiting()) return false;
        port_->dropDtr(static_cast<int>(kDtrMs));
        until_ms_ = clock_->MonotonicMs() + kDtrMs;
        phase_ = Phase::Dtr;
        break;
      case Phase::Dtr:
        if (Waiting()) return false;
        if (!port_->carrier()) {
          Finish();
          break;
        }
        // The modem ignored DTR: it has to be told.
        port_->flush();
        until_ms_ = clock_->MonotonicMs() + kGuardMs;
        phase_ = Phase::BeforeEscape;
        break;
      case Phase::BeforeEscape:
        if (Waiting()) return false;
        port_->writeText("+++");
        until_ms_ = clock_->MonotonicMs() + kGuardMs;
        phase_ = Phase::AfterEscape;
        break;
      case Phase::AfterEscape:
        if (Waiting()) return false;
        port_->writeText("ATH0\r");
        until_ms_ = clock_->MonotonicMs() + kGuardMs;
        phase_ = Phase::AfterHangUp;
        break;
      case Phase::AfterHangUp:
        if (Waiting()) return false;
        ++rounds_;
        // A round counts only after its last wait, so the carrier is judged once the modem has had
        // time to act on ATH0.
        if (rounds_ >= kRounds || !port_->carrier()) {
          Finish();
          break;
        }
        until_ms_ = clock_->MonotonicMs() + kGuardMs;
        phase_ = Phase::BeforeEscape;
        break;
    }
  }
}

// --- RequestLink --------------------------------------------------------------------------

void RequestLink::Start(platform::ComPort& port, platform::Clock& clock) {
  port_ = &port;
  clock_ = &clock;
  result_ = Running;
  OutString(port, kAnnounce);
  BeginTry(1);
}

void RequestLink::BeginTry(int n) {
  try_ = n;
  OutString(*port_, "\r\n\x1B[7<\rTRY " + std::to_string(n));
  wait_ = StringWait(*clock_, "QZOK", Secs2Tics(kTrySecs));
}

RequestLink::Result RequestLink::Step() {
  if (result_ != Running) return result_;
  // The reply is looked for before the carrier and the time limit, so a "QZOK" that is already
  // there wins over both.
  if (wait_.Poll(*port_)) {
    result_ = Linked;
    return result_;
  }
  const bool carrier = port_->carrier();
  if (carrier && !wait_.Expired()) return Running;
  // A new try needs the carrier; without it the remaining tries are skipped and the failure text
  // goes out at once.
  if (carrier && try_ < kTries) {
    BeginTry(try_ + 1);
    return Running;
  }
  OutString(*port_, kFailed);
  result_ = Failed;
  return result_;
}

// --- OutInitString ------------------------------------------------------------------------

void OutInitString::Start(platform::ComPort& port, platform::Clock& clock, std::string text) {
  port_ = &port;
  clock_ = &clock;
  text_ = std::move(text);
  pos_ = 0;
  until_ms_ = 0;
}

// For example, "ATZ|~ATH0|" sends ATZ and CR, returns false for 800 ms, then sends the rest. pos_
// is already past the "~" when the pause starts, so the next Step goes on behind it.
bool OutInitString::Step() {
  if (!port_) return true;
  if (clock_->MonotonicMs() < until_ms_) return false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_++];
    if (c == '~') {
      until_ms_ = clock_->MonotonicMs() + kPauseMs;
      return false;
    }
    port_->putc(static_cast<uint8_t>(c == '|' ? '\r' : c));
  }
  return true;
}

// --- SendTextFile -------------------------------------------------------------------------

void SendTextFile(platform::ComPort& port, RamFileTable& files, const std::string& path) {
  RamFileObj* file = files.RamOpenFile("SEND.TMP", 2048, 1, 16000);
  if (!file) return;
  ScopedRamFile owner(files, file);
  if (!file->RF_LoadFile(path)) return;
  const std::string_view text = file->View();
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!port.carrier()) return;
    // With no line end left, find_first_of gives npos and min turns it into the text's end, so an
    // unfinished last line is sent too, with CR LF added.
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    OutString(port, text.substr(pos, end - pos));
    OutString(port, "\r\n");
    pos = end;
    // CR followed by LF counts as one line end, while two LFs in a row count as two, which keeps
    // empty lines.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
}

}  // namespace tess
