// The modem helpers of the answering cell: hanging up, asking the caller's terminal to start the
// client session, sending a text file to a plain terminal, and the modem's init string.
//
// None of them blocks. The ones that wait are small state machines on the injectable clock:
// Start() begins, Step() moves on as far as the clock allows and says whether it is finished.
// The cell calls Step() once per run, so the heartbeat, its reports and a stop request carry on
// through waits of several seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/serial_link.h"
#include "platform/clock.h"
#include "platform/com_port.h"

namespace tess {

class RamFileTable;

// Hangs the line up. Queued output drains first (at most its time at the line speed plus 1 s,
// 10 s at most), so the caller still gets the last texts; then DTR drops for 400 ms; only if the
// carrier is still there is the port flushed and "+++" / "ATH0" tried, each framed by 1 s of
// silence, up to ten rounds. Nothing is done on a line without carrier.
class HangUp {
 public:
  static constexpr uint32_t kDtrMs = 400;
  static constexpr uint32_t kGuardMs = 1000;
  static constexpr uint32_t kDrainSlackMs = 1000;
  static constexpr uint32_t kDrainMaxMs = 10000;
  static constexpr int kRounds = 10;

  // bps is the line speed the drain time is reckoned at; 0 or less allows the full 10 s.
  void Start(platform::ComPort& port, platform::Clock& clock, long bps);
  // True once finished (and ever after).
  bool Step();
  bool Active() const { return phase_ != Phase::Idle; }
  // The "+++" / "ATH0" rounds made.
  int Rounds() const { return rounds_; }

 private:
  enum class Phase { Idle, Drain, Dtr, BeforeEscape, AfterEscape, AfterHangUp };
  bool Waiting() const;
  void Finish() { phase_ = Phase::Idle; }

  platform::ComPort* port_ = nullptr;
  platform::Clock* clock_ = nullptr;
  Phase phase_ = Phase::Idle;
  uint64_t until_ms_ = 0;
  int rounds_ = 0;
};

// Asks the caller's terminal for the client session: the announcement, then up to three tries,
// each ESC "[7<" CR "TRY n" after CR LF and a wait of up to 2 s for "QZOK". After three
// failures (at once when the carrier goes) "\r\nInitiation Failed\r\n" is sent. What follows
// the "QZOK" stays unread for the link.
class RequestLink {
 public:
  enum Result { Running, Linked, Failed };
  static constexpr int kTries = 3;
  static constexpr int32_t kTrySecs = 2;
  static constexpr std::string_view kAnnounce =
      "\r\r\nInitiating Kavo-QZ Client/Server Session... ";
  static constexpr std::string_view kFailed = "\r\nInitiation Failed\r\n";

  void Start(platform::ComPort& port, platform::Clock& clock);
  Result Step();
  // The try under way, 1 to 3; 0 before Start.
  int Try() const { return try_; }

 private:
  void BeginTry(int n);

  platform::ComPort* port_ = nullptr;
  platform::Clock* clock_ = nullptr;
  StringWait wait_;
  int try_ = 0;
  Result result_ = Failed;
};

// Sends a modem command text character by character: "~" is a pause of 800 ms and is not sent,
// "|" is sent as CR.
class OutInitString {
 public:
  static constexpr uint32_t kPauseMs = 800;

  void Start(platform::ComPort& port, platform::Clock& clock, std::string text);
  // True once the whole text is out.
  bool Step();

 private:
  platform::ComPort* port_ = nullptr;
  platform::Clock* clock_ = nullptr;
  std::string text_;
  std::size_t pos_ = 0;
  uint64_t until_ms_ = 0;
};

// Sends a disk file to a plain terminal line by line, each line followed by CR LF, through the
// RAM file "SEND.TMP" (2048 bytes, at most 16000); stops if the carrier drops. Lines end at
// CR LF, CR or LF. A missing file sends nothing. Writing never waits, so this is one call.
void SendTextFile(platform::ComPort& port, RamFileTable& files, const std::string& path);

}  // namespace tess
