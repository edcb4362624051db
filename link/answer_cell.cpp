/*
 * Drives a modem line through one call after another as a state machine that does a small step per
 * Run and never blocks. Run sends a waiting state to ContinueWait, the two listening states to
 * Idle and the rest to Offer. hold_ is shared: between calls it gathers the modem's text for
 * Examine, and during the offer it holds the caller's keys for Choose, so it is cleared where one
 * use gives way to the other. PauseFor keeps a single deadline for the current pause, while the
 * quiet, cycle and offer timers run beside it.
 */
#include "link/answer_cell.h"

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/paths.h"
#include "link/psync.h"

namespace tess {

namespace {

using platform::FileSender;

// The connection texts, tested in this order; the first found wins.
constexpr int32_t kListedSpeeds[] = {115200, 64000, 57600, 38400, 28800, 26400, 24000, 21600, 19200,
                                     16800,  14400, 12000, 9600,  7200,  4800,  2475,  2400,  1200};
constexpr int32_t kBareConnect = 300;
constexpr std::string_view kConnect = "CONNECT";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The listed speeds are tried first, and their order in the table decides, not their place in the
// text. An unlisted number such as "CONNECT 33600" is found by the second pass.
int32_t AnswerCell::ConnectSpeed(std::string_view hold) {
  if (hold.find(kConnect) == std::string_view::npos) return 0;
  // A listed text counts only as a whole number, so "CONNECT 48000" is not 4800.
  for (const int32_t speed : kListedSpeeds) {
    const std::string text = "CONNECT " + std::to_string(speed);
    for (std::size_t at = hold.find(text); at != std::string_view::npos;
         at = hold.find(text, at + 1)) {
      const std::size_t after = at + text.size();
      if (after >= hold.size() || !IsDigit(hold[after])) return speed;
    }
  }
  for (std::size_t at = hold.find(kConnect); at != std::string_view::npos;
       at = hold.find(kConnect, at + 1)) {
    std::size_t i = at + kConnect.size();
    // A "CONNECT" without a space after it carries no number, so the search moves to the next one;
    // if none has a number the result is 300.
    if (i >= hold.size() || hold[i] != ' ') continue;
    while (i < hold.size() && hold[i] == ' ') ++i;
    int64_t value = 0;
    std::size_t digits = 0;
    // Nine digits at most keep the value at or below 999999999, which fits the int32_t result.
    for (; i < hold.size() && IsDigit(hold[i]) && digits < 9; ++i, ++digits) {
      value = value * 10 + (hold[i] - '0');
    }
    if (value > 0) return static_cast<int32_t>(value);
  }
  return kBareConnect;
}

// The bounds are exclusive: 19200 gives 2048, but 16800 itself gives 1024 and 4800 gives 350.
int32_t AnswerCell::FileBlockFor(int32_t speed) {
  if (speed > 16800) return 2048;
  if (speed > 9600) return 1024;
  if (speed > 7200) return 768;
  if (speed > 4800) return 512;
  return 350;
}

uint64_t AnswerCell::OfferWaitMs(const CallServices& services) {
  const int32_t seconds = AToL(String_Clean(services.Setting("OFFERWAIT")));
  // The seconds are widened to 64 bits before the multiplication, so a large setting cannot
  // overflow. A setting of 0 gives 60000 ms.
  return uint64_t{1000} * static_cast<uint64_t>(seconds >= 1 ? seconds : kDefaultOfferWaitSeconds);
}

AnswerCell::AnswerCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                       CallServices& services)
    : CellProto(net, handle, parent), services_(services) {
  client_name_ = Cut(services_.Setting("VLClientName"), kClientNameWidth);
  // A node killed during a call left its line in the status table; it goes as the node waits.
  services_.LeaveNodeStatus();
  SetIoRouted(true);
  const std::string launch = services_.Dir("VLLAUNCHDIR");
  proto_file_ = ResolveCase(launch + client_name_);
  // Until a call connects, hang-ups are reckoned at the node's configured speed; OnConnect
  // replaces it with the speed of the call.
  line_bps_ = services_.LineSpeed();
  const uint64_t now = NowMs();
  cycle_until_ms_ = now;  // the first idle run initialises the modem
  quiet_until_ms_ = now + kQuietMs;
  SetUrgency(Urg_Green);
  Report(ReportCode::kStatus, "Initializing Modem");
  Report(ReportCode::kLog, "*NEWHEADER");
  Report(ReportCode::kLog, "Waiting for Connection");
  // A carrier at start-up belongs to no call of this cell, so the line is hung up before the modem
  // is set up.
  if (Carrier()) {
    hang_up_.Start(*Port(), Ctx().clock, line_bps_);
    state_ = State::InitHangUp;
  } else {
    if (platform::ComPort* port = Port()) port->setCarrierWatch(false);
    PauseFor(State::InitSettle, kSettleMs);
  }
}

AnswerCell::~AnswerCell() {
  sender_.reset();  // a running engine is ended and the line handed back
  SetIoRouted(false);
}

void AnswerCell::Report(ReportCode code, std::string_view text) { services_.Report(code, text); }

void AnswerCell::SetConSpeed(int32_t speed) {
  con_speed_ = speed;
  services_.SetConSpeed(speed);
}

void AnswerCell::SetIoRouted(bool routed) { services_.SetIoRouted(routed); }

bool AnswerCell::Carrier() const {
  platform::ComPort* port = Port();
  return port && port->carrier();
}

uint64_t AnswerCell::NowMs() const { return Ctx().clock.MonotonicMs(); }

// State and deadline are set together because there is only one until_ms_: a new pause replaces
// the old one. The pause is over as soon as the clock reaches the deadline.
void AnswerCell::PauseFor(State next, uint32_t ms) {
  state_ = next;
  until_ms_ = NowMs() + ms;
}

bool AnswerCell::Paused() const { return NowMs() < until_ms_; }

// Closing is not a wait: it has to reach the default branch of Offer, which calls Close. Transfer
// and Handed do count as waits and are handled in ContinueWait.
bool AnswerCell::Waiting() const {
  switch (state_) {
    case State::Listening:
    case State::Examined:
    case State::OfferStart:
    case State::Menu:
    case State::Choosing:
    case State::Closing:
      return false;
    default:
      return true;
  }
}

bool AnswerCell::Connected() const {
  switch (state_) {
    case State::InitHangUp:
    case State::InitSettle:
    case State::Listening:
    case State::Examined:
    case State::RecycleHangUp:
    case State::RecycleSettle:
    case State::RecycleInit:
      return false;
    default:
      return true;
  }
}

bool AnswerCell::FailedCon() const {
  return Connected() && state_ != State::Greet && state_ != State::Greeted &&
         state_ != State::Linking && state_ != State::Handed;
}

std::string AnswerCell::TextFile(std::string_view key) const {
  const std::string dir = services_.Dir("TEXTDIR");
  const std::string name = services_.Setting(key);
  // Without this check an unset key would yield the bare directory as the file to send.
  if (name.empty()) return "";
  return ResolveCase(dir + name);
}

bool AnswerCell::Enabled(char proto) const {
  switch (proto) {
    case 'X':
      return services_.Flag("UseXmodem");
    case 'Y':
      return services_.Flag("UseYmodem");
    case 'Z':
      return services_.Flag("UseZmodem");
    default:
      return false;
  }
}

void AnswerCell::Run() {
  // busy_ makes a nested call of Run, made while a step is still in progress, return without doing
  // anything.
  if (busy_) return;
  busy_ = true;
  if (HasMessage()) CommandProc();
  // The lambda lets the steps return early while busy_ is still cleared afterwards. The port check
  // at its start is what allows the later steps to dereference Port().
  [&] {
    if (!Port()) return;
    if (Waiting()) return ContinueWait();
    if (state_ == State::Listening || state_ == State::Examined) return Idle();
    // The client offer, one step per run, on what the caller typed.
    Collect();
    Offer();
  }();
  busy_ = false;
}

void AnswerCell::Idle() {
  // Between calls the modem is re-initialised whenever the cycle timer runs out.
  if (NowMs() >= cycle_until_ms_) return StartRecycle();
  Collect();
  // The modem's text, once it has been quiet for a while.
  if (state_ == State::Listening && NowMs() >= quiet_until_ms_) Examine();
  // Examine leaves a speed above 0 only for a "CONNECT" text, so the call starts in the same run
  // that recognised it.
  if (con_speed_ > 0) OnConnect();
}

// A case returns at once while its wait is still open; otherwise it does its work and sets the
// next state. The two fallthroughs give a helper its first Step in the run that started it.
void AnswerCell::ContinueWait() {
  platform::ComPort& port = *Port();
  switch (state_) {
    case State::Listening:
    case State::Examined:
    case State::OfferStart:
    case State::Menu:
    case State::Choosing:
    case State::Closing:
    case State::Handed:
      return;
    case State::InitHangUp:
      if (!hang_up_.Step()) return;
      port.setCarrierWatch(false);
      PauseFor(State::InitSettle, kSettleMs);
      return;
    case State::InitSettle:
      if (Paused()) return;
      state_ = State::Listening;
      return;
    case State::RecycleHangUp:
      if (!hang_up_.Step()) return;
      RecycleSettled();
      return;
    case State::RecycleSettle:
      if (Paused()) return;
      init_string_.Start(port, Ctx().clock, services_.ModemInit() + "\r");
      state_ = State::RecycleInit;
      [[fallthrough]];
    case State::RecycleInit:
      if (!init_string_.Step()) return;
      cycle_until_ms_ = NowMs() + kIdleCycleMs;
      port.setCarrierWatch(false);
      Report(ReportCode::kStatus, "Waiting For Connection");
      // Text gathered before the modem was re-initialised must not be examined as if it were new.
      hold_.clear();
      state_ = State::Listening;
      return;
    case State::Greet:
      // A lost carrier cuts the pause short but does not end the call here; the steps go on to the
      // link request, and its result decides.
      if (Paused() && Carrier()) return;
      OutString(port, "Tessaline <TM> v" + std::string(kVersion) + "\r\n");
      PauseFor(State::Greeted, kGreetMs);
      return;
    case State::Greeted:
      if (Paused() && Carrier()) return;
      link_request_.Start(port, Ctx().clock);
      state_ = State::Linking;
      [[fallthrough]];
    case State::Linking: {
      const RequestLink::Result result = link_request_.Step();
      if (result != RequestLink::Running) OnLinkResult(result);
      return;
    }
    case State::OfferPause:
      if (Paused()) return;
      if (Carrier()) {
        port.putc(12);
        Report(ReportCode::kStatus, "Sending Logon");
        SendTextFile(port, Ctx().ram, TextFile("BANNERFILE"));
        state_ = State::Menu;
      } else {
        state_ = State::Closing;
      }
      return;
    case State::Transfer:
      StepTransfer();
      return;
    // Reached both after a finished transfer and after an engine that did not start, so the
    // install text is sent in either case.
    case State::FinishPause:
      if (Paused()) return;
      OutString(port, "\n\n\r");
      SendTextFile(port, Ctx().ram, TextFile("INSTALLFILE"));
      OutString(port, "\n\r");
      PauseFor(State::Installed, kGreetMs);
      return;
    case State::Installed:
      if (Paused()) return;
      state_ = State::Closing;
      return;
    case State::CloseHangUp:
      if (!hang_up_.Step()) return;
      Closed();
      return;
  }
}

void AnswerCell::StartRecycle() {
  Report(ReportCode::kStatus, "Recycling Modem");
  if (Carrier()) {
    hang_up_.Start(*Port(), Ctx().clock, line_bps_);
    state_ = State::RecycleHangUp;
    return;
  }
  RecycleSettled();
}

void AnswerCell::RecycleSettled() {
  platform::ComPort& port = *Port();
  // The init string must reach the modem, which has no carrier to give.
  port.setCarrierWatch(false);
  port.flush();
  PauseFor(State::RecycleSettle, kSettleMs);
}

void AnswerCell::Collect() {
  platform::ComPort& port = *Port();
  bool got = false;
  for (int c = port.getc(); c >= 0; c = port.getc()) {
    char ch = static_cast<char>(c);
    // Control characters, '-' and '/' become spaces, so "CONNECT 2400/ARQ" is held as "CONNECT
    // 2400 ARQ" and a line end separates words.
    if (c < 32 || ch == '-' || ch == '/') ch = ' ';
    // Upper case lets a typed "z" choose Zmodem. The buffer is trimmed from the front: the 65th
    // character drops the oldest 16 and leaves 49.
    hold_.push_back(UpCaseChar(ch));
    while (hold_.size() > kHoldWidth) hold_.erase(0, 16);
    got = true;
  }
  if (!got) return;
  // New text restarts the quiet period and makes an examined buffer due again. Text that matched
  // nothing is still in hold_, so a message arriving in two parts is examined whole.
  quiet_until_ms_ = NowMs() + kQuietMs;
  if (state_ == State::Examined) state_ = State::Listening;
}

void AnswerCell::Examine() {
  platform::ComPort& port = *Port();
  // Marked as examined first, so the same text is not looked at again on the next run unless more
  // arrives.
  state_ = State::Examined;
  SetConSpeed(0);
  // The connection texts first: an auto-answer modem says "RING" and "CONNECT" together.
  if (const int32_t speed = ConnectSpeed(hold_); speed > 0) {
    SetConSpeed(speed);
  } else if (hold_.find("RING") != std::string::npos) {
    port.setCarrierWatch(false);
    // The handled "RING" is removed so that later text does not set off a second "ATA". The cycle
    // timer is moved as well, giving the modem 60 seconds to connect before Idle recycles it.
    hold_.clear();
    port.flush();
    OutString(port, "ATA\r");
    cycle_until_ms_ = NowMs() + kRingCycleMs;
    Report(ReportCode::kStatus, "Received RING");
  } else if (hold_.find("NO CARRIER") != std::string::npos) {
    port.setCarrierWatch(false);
    cycle_until_ms_ = NowMs() + kNoCarrierMs;
    hold_.clear();
    port.flush();
    Report(ReportCode::kStatus, "Received NO CARRIER");
  }
}

void AnswerCell::OnConnect() {
  platform::ComPort& port = *Port();
  const std::string speed = std::to_string(con_speed_);
  // The TCP line is no modem: whatever speed its emulator announces, the largest piece moves
  // fastest there. A real modem line cuts pieces to the speed it connected at.
  services_.SetFileBlock(port.name().starts_with(kTcpLinePrefix) ? kTcpFileBlock
                                                                 : FileBlockFor(con_speed_));
  // From here on a hang-up is reckoned at the speed of this call, also after the call has ended.
  line_bps_ = con_speed_;
  port.setCarrierWatch(true);
  Report(ReportCode::kStatus, "CONNECT " + speed);
  Report(ReportCode::kStartTime, "Start Time");
  Report(ReportCode::kLog, "Modem Connection established at " + speed + "bps");
  Ctx().console.Line("Call on " + port.name() + " at " + speed + " bps");
  hold_.clear();
  PauseFor(State::Greet, kGreetMs);
}

void AnswerCell::OnLinkResult(RequestLink::Result result) {
  if (result == RequestLink::Linked) {
    SetUrgency(Urg_Red);
    // The line's routing is given up before HOSTINIT is created to take over the call.
    SetIoRouted(false);
    Report(ReportCode::kNewCall, "New Call");
    NewCell("HOSTINIT", "0");
    DisposeSelf();
    // state_ is written after DisposeSelf, so the object must outlive that call. Handed makes a
    // further run do nothing.
    state_ = State::Handed;
    return;
  }
  // Idle starts a call whenever con_speed_ is above 0, so it has to be 0 before the cell gets back
  // to Listening.
  SetConSpeed(0);
  // A caller without the client is simply hung up on, with the usual end of a call.
  state_ = services_.Flag("JUSTHANGUP") ? State::Closing : State::OfferStart;
}

void AnswerCell::Offer() {
  platform::ComPort& port = *Port();
  switch (state_) {
    case State::OfferStart:
      PauseFor(State::OfferPause, kOfferMs);
      return;
    case State::Menu:
      if (!Carrier()) {
        state_ = State::Closing;
        return;
      }
      OutString(port, "\r\n");
      OutString(port, "Please Select a File Transfer Protocol so we can send you\r\n");
      OutString(port, "the Tessaline Client:\r\n\n");
      if (Enabled('X')) OutString(port, "    [X] Xmodem\r\n");
      if (Enabled('Y')) OutString(port, "    [Y] Ymodem\r\n");
      if (Enabled('Z')) OutString(port, "    [Z] Zmodem\r\n");
      OutString(port, "    [G] Good-Bye\r\n");
      OutString(port, "\nPlease Select an Option [ ]\b\b");
      // Keys typed during the banner are dropped; only those collected after the menu went out can
      // choose.
      hold_.clear();
      state_ = State::Choosing;
      offer_until_ms_ = NowMs() + OfferWaitMs(services_);
      Report(ReportCode::kStatus, "Selecting Protocol");
      return;
    case State::Choosing:
      if (!Carrier()) {
        state_ = State::Closing;
        return;
      }
      // Choose either removes the first character or changes the state, so the loop ends. With
      // Xmodem off and Zmodem on, "AXZ" drops A and X and starts Zmodem.
      while (!hold_.empty() && state_ == State::Choosing) {
        char choice = hold_[0];
        // A protocol that is switched off is not on offer.
        if ((choice == 'X' || choice == 'Y' || choice == 'Z') && !Enabled(choice)) choice = ' ';
        Choose(choice);
      }
      // The keys are tried before the deadline, so a choice collected in the run where time runs
      // out still counts.
      if (state_ == State::Choosing && NowMs() >= offer_until_ms_) {
        Report(ReportCode::kLog, "No protocol chosen in " +
                                     std::to_string(OfferWaitMs(services_) / 1000) +
                                     " seconds: hung up");
        state_ = State::Closing;
      }
      return;
    default:
      Close();
      return;
  }
}

void AnswerCell::Choose(char choice) {
  platform::ComPort& port = *Port();
  switch (choice) {
    case 'G':
      OutString(port, "G\r\n\nCall Back Soon\r\n\n");
      state_ = State::Closing;
      return;
    // N and R are also the first letters of "NO CARRIER" and "RING"; they end the call without a
    // farewell text.
    case 'N':
    case 'R':
      port.setCarrierWatch(false);
      state_ = State::Closing;
      return;
    case 'X':
      return StartTransfer(FileSender::Xmodem);
    case 'Y':
      return StartTransfer(FileSender::Ymodem);
    case 'Z':
      return StartTransfer(FileSender::Zmodem);
    default:
      hold_.erase(0, 1);
      return;
  }
}

void AnswerCell::StartTransfer(FileSender::Proto proto) {
  platform::ComPort& port = *Port();
  proto_ = proto;
  // The engine is created at the first choice and kept for later calls, so the prepare hook runs
  // once per cell.
  if (!sender_) {
    sender_ = std::make_unique<FileSender>(Ctx().clock);
    if (prepare_sender_) prepare_sender_(*sender_);
  }
  if (proto == FileSender::Zmodem) {
    in_z_ = true;
    OutString(port, "Z\r\n\nStart ZMODEM receive for " + client_name_ + " now.\r\n\n");
    OutString(port, "sz\r");
    Report(ReportCode::kNewCall, "New Call");
    Report(ReportCode::kStatus, "Sending Client (ZModem)");
    Report(ReportCode::kLog, "Sending Client via ZModem");
  } else {
    const bool x = proto == FileSender::Xmodem;
    Report(ReportCode::kNewCall, "New Call");
    OutString(port, std::string(x ? "X" : "Y") + "\r\n\nStart " + (x ? "XMODEM" : "YMODEM") +
                        " receive for " + client_name_ + " now.\r\n\n");
    Report(ReportCode::kStatus, x ? "Sending Client (XModem)" : "Sending Client (YModem)");
    Report(ReportCode::kLog, x ? "Sending Client via XModem" : "Sending Client via YModem");
  }
  // An engine that does not start ends through Finish and its pause, unlike a transfer that breaks
  // off later, which goes straight to Closing.
  if (!sender_->start(port, proto_file_, proto)) {
    in_z_ = false;
    Finish(false);
    return;
  }
  state_ = State::Transfer;
}

void AnswerCell::StepTransfer() {
  const int code = platform::EngineCode(proto_, sender_->next());
  const bool z = proto_ == FileSender::Zmodem;
  // Zmodem has two codes that mean done; for X and Y any code other than running and failed does.
  // This is tested before the carrier, so a caller who drops the line right after the last block
  // still counts as served.
  const bool done = z ? (code == platform::kSzDone || code == platform::kSzOk)
                      : (code != platform::kSxyRunning && code != platform::kEngineFailed);
  if (done) {
    in_z_ = false;
    Finish(true);
    return;
  }
  if (code == platform::kEngineFailed || !Carrier()) {
    // An aborted transfer is no completed one: straight to the end of the call.
    sender_->abort();
    in_z_ = false;
    state_ = State::Closing;
  }
}

void AnswerCell::Finish(bool sent) {
  Report(ReportCode::kLog, sent ? "Transfer Complete" : "Transfer Failed");
  PauseFor(State::FinishPause, kGreetMs);
}

void AnswerCell::Close() {
  Report(ReportCode::kStatus, "Transfer Complete");
  Report(ReportCode::kStopTime, "Stop Time");
  Report(ReportCode::kLog, "*NEWHEADER");
  Report(ReportCode::kLog, "Waiting for Connection");
  // Without a carrier there is nothing to hang up, and the cell is listening again within this
  // run.
  if (Carrier()) {
    hang_up_.Start(*Port(), Ctx().clock, line_bps_);
    state_ = State::CloseHangUp;
    return;
  }
  Closed();
}

void AnswerCell::Closed() {
  Port()->setCarrierWatch(false);
  const uint64_t now = NowMs();
  // The cycle timer is set short so that the modem is re-initialised soon after a call: closing at
  // 10000 ms allows examining from 10220 and recycles from 10990.
  cycle_until_ms_ = now + kAfterCallMs;
  quiet_until_ms_ = now + kQuietMs;
  SetUrgency(Urg_Green);
  hold_.clear();
  state_ = State::Listening;
}

}  // namespace tess
