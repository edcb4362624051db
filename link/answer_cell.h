// AnswerCell ("CALL_ANSWER"): a modem node's answering cell, which owns the line between calls.
//
// It initialises the modem (again every 180 s while idle), answers a RING with "ATA", reads the
// connection speed from the modem's "CONNECT" text, greets the caller and asks the terminal to
// start the client session. A client that answers "QZOK" gets the session start-up cell
// ("HOSTINIT") and this cell goes. A plain terminal is offered the client program by XMODEM,
// YMODEM or ZMODEM (the lrzsz engines), then the line is hung up and the cell waits again.
//
// Every wait is a step on the context's clock and a transfer moves one engine poll per run, so
// the heartbeat carries on throughout. The modem's text is examined only once it has been quiet
// for 4 ticks, so a "CONNECT 2" that the next read completes to "CONNECT 26400" is not taken
// for a bare "CONNECT"; the connection texts are tested before "RING", so an auto-answer
// modem's "RING ... CONNECT" starts the call instead of drawing an "ATA".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cellrt/timer.h"
#include "link/modem.h"
#include "platform/file_sender.h"

namespace tess {

class CallServices;

class AnswerCell : public CellProto {
 public:
  static constexpr std::string_view kVersion = "1.00a";
  static constexpr int32_t kQuietTicks = 4;
  static constexpr int32_t kIdleCycleSecs = 180;
  static constexpr int32_t kRingCycleSecs = 60;
  static constexpr int32_t kNoCarrierTicks = 36;
  static constexpr int32_t kAfterCallTicks = 18;
  static constexpr uint32_t kSettleMs = 500;
  static constexpr uint32_t kGreetMs = 2500;
  static constexpr uint32_t kOfferMs = 1000;
  static constexpr std::size_t kHoldWidth = 64;
  static constexpr std::size_t kClientNameWidth = 16;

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

  // For tests and the console.
  const std::string& Hold() const { return hold_; }
  bool Connected() const { return connected_; }
  bool FailedCon() const { return failed_con_; }
  int StepNum() const { return step_num_; }
  bool InZ() const { return in_z_; }
  const std::string& ProtoFile() const { return proto_file_; }
  // Called on the cell's transfer engine before its first use (tests point it elsewhere).
  void SetPrepareSender(std::function<void(platform::FileSender&)> prepare) {
    prepare_sender_ = std::move(prepare);
  }

 private:
  // What the cell is waiting on; while it waits, Run only moves the wait on.
  enum class Wait {
    None,
    InitHangUp,
    InitSettle,
    RecycleHangUp,
    RecycleSettle,
    RecycleInit,
    Greet,
    Greeted,
    Linking,
    Handed,  // HOSTINIT has the call; the cell is being disposed of
    OfferPause,
    Transfer,
    FinishPause,
    Installed,
    CloseHangUp,
  };

  void Report(ReportCode code, std::string_view text);
  void SetConSpeed(int32_t speed);
  void SetIoRouted(bool routed);
  void PauseFor(Wait what, uint32_t ms);
  bool Paused() const;

  void ContinueWait();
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
  uint32_t Now() const;
  std::string TextFile(std::string_view key) const;
  bool Enabled(char proto) const;

  CallServices& services_;
  std::function<void(platform::FileSender&)> prepare_sender_;
  bool busy_ = false;
  bool in_z_ = false;
  EventTimer last_timer_;
  bool checked_it_ = false;
  EventTimer cycle_timer_;
  std::string hold_;
  bool connected_ = false;
  bool failed_con_ = false;
  int step_num_ = 0;
  std::string client_name_;
  std::string proto_file_;
  int32_t con_speed_ = 0;
  long line_bps_ = 0;  // what the last hang-up's drain is reckoned at

  Wait wait_ = Wait::None;
  uint64_t until_ms_ = 0;
  HangUp hang_up_;
  OutInitString init_string_;
  RequestLink link_request_;
  std::unique_ptr<platform::FileSender> sender_;
  platform::FileSender::Proto proto_ = platform::FileSender::Zmodem;
};

}  // namespace tess
