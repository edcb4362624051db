// AnswerCell ("CALL_ANSWER"): a modem node's answering cell, which owns the line between calls.
//
// It initialises the modem (again every 180 s while idle), answers a RING with "ATA", reads the
// connection speed from the modem's "CONNECT" text, greets the caller and asks the terminal to
// start the client session. A client that answers "QZOK" gets the session start-up cell
// ("HOSTINIT") and this cell goes. A plain terminal is offered the client program by XMODEM,
// YMODEM or ZMODEM (the lrzsz engines), then the line is hung up and the cell waits again.
//
// Every wait is a step on the context's clock (all times in milliseconds) and a transfer moves
// one engine poll per run, so the heartbeat carries on throughout. The modem's text is examined
// only once it has been quiet for 220 ms (4 ticks), so a "CONNECT 2" that the next read
// completes to "CONNECT 26400" is not taken for a bare "CONNECT"; the connection texts are
// tested before "RING", so an auto-answer modem's "RING ... CONNECT" starts the call instead of
// drawing an "ATA".
//
// The cell is one state machine (State). Waits move only on the clock or the modem helpers;
// Listening/Examined read the modem's text; the offer states read the caller's keys.
//
//   start --carrier--> InitHangUp --> InitSettle --> Listening
//   start --no carrier-----------------^
//
//   Listening --quiet 220 ms--> Examined --more text--> Listening
//   Listening/Examined --cycle timer--> RecycleHangUp (with carrier) --> RecycleSettle
//                                   \-(no carrier)--------------------> RecycleSettle
//   RecycleSettle --> RecycleInit --> Listening     (every 180 s; 60 s after RING, 2 s after
//                                                    NO CARRIER, 1 s after a call)
//   Examined --"CONNECT n"--> Greet --> Greeted --> Linking --"QZOK"--> Handed (cell goes)
//   Linking --no client--> OfferStart, or Closing with JUSTHANGUP
//
//   OfferStart --> OfferPause --carrier--> Menu --> Choosing
//   OfferPause/Menu/Choosing --no carrier--> Closing
//   Choosing --X/Y/Z--> Transfer --done--> FinishPause --> Installed --> Closing
//   Choosing --G/N/R--> Closing;  Transfer --failed or no carrier--> Closing
//   Choosing --no choice within OFFERWAIT seconds--> Closing
//   Choosing --X/Y/Z, engine does not start--> FinishPause
//   Closing --carrier--> CloseHangUp --> Listening;  Closing --no carrier--> Listening
//
// The protocol menu waits at most OFFERWAIT seconds (VL_CFG.INI, default 60) for a choice, so a
// caller who connected and says nothing does not hold the line until the carrier drops; the
// characters that choose nothing do not extend the wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "link/modem.h"
#include "platform/file_sender.h"

namespace tess {

class CallServices;

class AnswerCell : public CellProto {
 public:
  static constexpr std::string_view kVersion = "1.00a";
  static constexpr uint32_t kQuietMs = 220;  // 4 ticks
  static constexpr uint32_t kIdleCycleMs = 180000;
  static constexpr uint32_t kRingCycleMs = 60000;
  static constexpr uint32_t kNoCarrierMs = 1980;  // 36 ticks
  static constexpr uint32_t kAfterCallMs = 990;   // 18 ticks
  static constexpr uint32_t kSettleMs = 500;
  static constexpr uint32_t kGreetMs = 2500;
  static constexpr uint32_t kOfferMs = 1000;
  static constexpr std::size_t kHoldWidth = 64;
  // The piece size on the TCP line (whose name starts with the prefix): the largest a piece
  // travels in, whatever the emulator's connect text says.
  static constexpr std::string_view kTcpLinePrefix = "tcp:";
  static constexpr int32_t kTcpFileBlock = 16000;
  static constexpr std::size_t kClientNameWidth = 16;
  static constexpr int32_t kDefaultOfferWaitSeconds = 60;

  // Everything the cell needs of its node comes through `services`: the node number, the line,
  // its speed and ModemInit, the settings and directories, the node status table, and where
  // it reports the connection (ConSpeed, FileBlock, IORouted).
  AnswerCell(CellNetProt& net, std::string_view handle, std::string_view parent,
             CallServices& services);
  ~AnswerCell() override;

  void CommandProc() override { SetMsg(""); }
  void Run() override;

  // The speed a modem's (collected, upper-cased) text announces: the listed "CONNECT n" texts
  // in order, each as a whole number; then any other number after "CONNECT "; a bare "CONNECT"
  // is 300. 0 when there is no "CONNECT".
  static int32_t ConnectSpeed(std::string_view hold);
  // The piece size file transfers use at a speed.
  static int32_t FileBlockFor(int32_t speed);
  // How long the protocol menu waits for a choice: OFFERWAIT seconds, or the default when it is
  // missing or below 1.
  static uint64_t OfferWaitMs(const CallServices& services);

  // Where the cell is (the diagram above).
  enum class State {
    InitHangUp,     // start-up with a carrier: the line is hung up
    InitSettle,     // the modem settles
    Listening,      // the modem's text has changed since it was last examined
    Examined,       // ... and has been examined
    RecycleHangUp,  // the cycle timer ran out: the line is hung up
    RecycleSettle,  // the modem settles
    RecycleInit,    // the init string goes out
    Greet,          // connected: a pause before the greeting
    Greeted,        // a pause after it
    Linking,        // the client link request
    Handed,         // HOSTINIT has the call; the cell is being disposed of
    OfferStart,     // a caller without the client: the offer begins
    OfferPause,     // a pause, then the banner
    Menu,           // the protocol menu goes out
    Choosing,       // waiting for the caller's choice
    Transfer,       // the client program goes out, one engine poll per run
    FinishPause,    // a pause, then the install text
    Installed,      // a pause after it
    Closing,        // the end of the call
    CloseHangUp,    // the line is hung up
  };

  // For tests and the console.
  const std::string& Hold() const { return hold_; }
  State CurrentState() const { return state_; }
  // From the connection until the line is free again.
  bool Connected() const;
  // From a failed link request until the line is free again.
  bool FailedCon() const;
  bool InZ() const { return in_z_; }
  const std::string& ProtoFile() const { return proto_file_; }
  // Called on the cell's transfer engine before its first use (tests point it elsewhere).
  void SetPrepareSender(std::function<void(platform::FileSender&)> prepare) {
    prepare_sender_ = std::move(prepare);
  }

 private:
  void Report(ReportCode code, std::string_view text);
  void SetConSpeed(int32_t speed);
  void SetIoRouted(bool routed);
  void PauseFor(State next, uint32_t ms);
  bool Paused() const;
  // Whether the state only waits (on the clock or a modem helper).
  bool Waiting() const;

  void ContinueWait();
  void Idle();
  void StartRecycle();
  void RecycleSettled();
  void Collect();
  void Examine();
  void OnConnect();
  void OnLinkResult(RequestLink::Result result);
  void Offer();
  void Choose(char choice);
  void StartTransfer(platform::FileSender::Proto proto);
  void StepTransfer();
  void Finish(bool sent);
  void Close();
  void Closed();

  platform::ComPort* Port() const { return services_.Line(); }
  bool Carrier() const;
  uint64_t NowMs() const;
  std::string TextFile(std::string_view key) const;
  bool Enabled(char proto) const;

  CallServices& services_;
  std::function<void(platform::FileSender&)> prepare_sender_;
  State state_ = State::InitSettle;
  bool busy_ = false;
  bool in_z_ = false;
  uint64_t quiet_until_ms_ = 0;  // the modem's text is examined from here on
  uint64_t cycle_until_ms_ = 0;  // the modem is re-initialised from here on
  uint64_t offer_until_ms_ = 0;  // the protocol menu gives up from here on
  std::string hold_;
  std::string client_name_;
  std::string proto_file_;
  int32_t con_speed_ = 0;
  long line_bps_ = 0;  // what the last hang-up's drain is reckoned at

  uint64_t until_ms_ = 0;  // the end of the current pause
  HangUp hang_up_;
  OutInitString init_string_;
  RequestLink link_request_;
  std::unique_ptr<platform::FileSender> sender_;
  platform::FileSender::Proto proto_ = platform::FileSender::Zmodem;
};

}  // namespace tess
