#include "node/node_context.h"

#include <cstdio>

#include "accounts/logon_texts.h"
#include "cellrt/master_cell.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/list_font.h"
#include "node/node_services.h"

namespace tess {

namespace {
constexpr std::size_t kSysOpWidth = 32;
// The manager's log line for a carrier loss and a closed spool call, whatever the reason.
constexpr std::string_view kInternalReset = "!Internal Reset";
}  // namespace

std::string Hex4(uint32_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(value & 0xFFFFu));
  return buf;
}

NodeContext::NodeContext(platform::Clock& clock, platform::Console& console, ManagerSink& manager)
    : cells(clock, console),
      config(cells.ram, console),
      manager_(manager),
      services_(std::make_unique<NodeServices>(*this)),
      // The serial link stays idle while the node answers a call.
      passes_([this] { return link_.get(); }, cells.CellDrv, [this] { return IORouted; },
              [this] { return CheckEndRequest(); }),
      printer_(config, console) {
  cells.node = services_.get();
}

NodeContext::~NodeContext() {
  // The cells go while the link can still hear their clean-up, then the link.
  cells.CellDrv.NetRefresh();
  cells.CellDrv.SetMaster(nullptr);
  cells.link = nullptr;
  link_.reset();
  closing_.link.reset();
  cells.node = nullptr;
}

[[gnu::hot]] void NodeContext::Report(ReportCode code, std::string_view text) {
  if (code == ReportCode::kLog) {
    // The logon cell ends a call through SYSTEM_HALT right after one of these reports.
    if (text.starts_with(logon_text::kTooManyTries)) {
      cells.call.NoteEnd(CallEnd::kWrongPasswords, text);
    } else if (text == logon_text::kLogonCancelled) {
      cells.call.NoteEnd(CallEnd::kHangUp, text);
    }
  }
  manager_.Send(code, text);
}

bool NodeContext::MayOpen(std::string_view command, std::string_view target) {
  if (!user_on_) return false;
  return access_rule_ ? access_rule_(command, target) : true;
}

void NodeContext::BuildLink() {
  cells.link = nullptr;
  link_ = link_maker_ ? link_maker_(*this) : nullptr;
  cells.link = link_.get();
}

void NodeContext::QueueAnswerCell() {
  // The next call's link and answering cell wait until the last call's link has finished: the
  // serial link shares the line, and the spool's answering cell clears the call's directory,
  // H_CLOSE included.
  if (closing_.link) {
    reopen_pending_ = true;
    return;
  }
  const std::string handle = MakeCellHandle(cells.handles);
  RequestNewCell(cells.CellDrv, settings.NetMode ? "NET_CONNECT" : "CALL_ANSWER", handle, "0");
}

void NodeContext::OpenBases() {
  CloseBases();
  BaseEnv env;
  env.files = &cells.ram;
  env.cache = &base_cache_;
  env.console = &cells.console;
  env.random = &random_;
  env.index_dir = config.VL_GetDir("INDEXDIR");
  env.drives = config.Drives();
  env.home = config.VL_HomeDir();
  if (env.index_dir.empty()) return;
  GoPtr = std::make_unique<MessageObj>(env);
  GoPtr->SetGDX(env.index_dir + "GO.GDX");
  GoPtr->OpenGDX();
  FGoPtr = std::make_unique<GoFObj>(env, cells.clock.Ticks(), ListFontWidth);
}

void NodeContext::OpenChat() {
  ChatPtr.reset();
  ChatPtr = ChatManObj::Open(config.VL_GetDir("CHATDIR"), cells.console);
}

void NodeContext::CloseBases() {
  GoPtr.reset();
  FGoPtr.reset();
}

void NodeContext::InitVariables() {
  caller.vars.InitVarList();
  caller.vars.FeedVarList();
}

void NodeContext::Start() {
  sysop_name_ = Cut(config.VL_GetVarString("AdminName"), kSysOpWidth);
  OpenBases();
  OpenChat();
  InitVariables();
  BuildLink();
  IORouted = true;
  cells.CellDrv.SetMaster(std::make_unique<MasterCell>(cells.CellDrv));
  QueueAnswerCell();
}

void NodeContext::EndCallSteps(bool rebuild) {
  User_Name.clear();
  User_Pass.clear();
  // The cells go first: their clean-up (a leaving notice, a last credit charge, an extension's
  // close) still sees the caller, the purchase queue and the bases, and what it adds to the
  // caller's record is written back below instead of leaking into the next call.
  cells.CellDrv.NetRefresh();
  if (user_on_) services_->WriteBackCaller();
  user_on_ = false;
  caller.Clear();  // the record, UserRec -1, the accounting, the variables, the pull-down name
  if (access_call_end_) access_call_end_();  // the call's offer table

  SkipIdle = true;
  Report(ReportCode::kStopTime, "Stop Time");
  Report(ReportCode::kLog, "Session Closed");
  IORouted = true;
  services_->ClearProducts();
  LinkInc = kLinkIncStart;
  services_->LeaveNodeStatus();
  cells.handles.Reset();
  cells.SendQ.Clear();
  cells.ReceiveQ.Clear();
  RetireLink();
  if (!rebuild) {
    reopen_pending_ = false;
    FinishClosingLink();
  } else if (!closing_.link) {
    BuildLink();
  }
  cells.active.ResetSysVars();
  CloseBases();
  cells.ram.RamCloseAll();
}

void NodeContext::RetireLink() {
  cells.link = nullptr;
  if (!link_) return;
  if (closing_.link) {  // an older one still waiting: it goes now
    closing_.link->SendClose();
    closing_.link.reset();
  }
  closing_.link = std::move(link_);
  closing_.link->SealOutgoing();  // before the call's RAM files are closed
  closing_.closed = false;
  closing_.until_ms = cells.clock.MonotonicMs() + kDrainMs;
  StepClosingLink();  // usually drained at once
}

bool NodeContext::StepClosingLink() {
  PSyncObj* link = closing_.link.get();
  if (!link) return true;
  const uint64_t now = cells.clock.MonotonicMs();
  if (!closing_.closed) {
    // What the call's last steps sent (the SYSTEM_HALT that tells the client the session is
    // over, a last note) goes out first, and on the serial line until the client's link has
    // acknowledged it: within kDrainMs, and not at all once the caller's carrier is gone.
    const bool line_gone = !settings.NetMode && port_ && !port_->carrier();
    if (!line_gone) link->FinishStep();
    const bool drained = line_gone || (link->Drained() && (!port_ || port_->outQueued() == 0));
    if (!drained && now < closing_.until_ms) return false;
    link->SendClose();
    closing_.closed = true;
    closing_.until_ms = now + link->CloseWaitMs();
  }
  if (now < closing_.until_ms) return false;
  closing_.link.reset();
  return true;
}

void NodeContext::FinishClosingLink() {
  // The process ends and no heartbeat follows: a bounded drain, the close, no close wait.
  while (closing_.link && !closing_.closed && !StepClosingLink()) {
    cells.clock.SleepMs(kDrainStepMs);
  }
  closing_.link.reset();
}

bool NodeContext::InCall() const { return user_on_ || !IORouted; }

void NodeContext::LogCallEnd(CallEnd kind, std::string_view detail) {
  std::string line = "Call ended: " + std::string(CallEndText(kind));
  if (!detail.empty()) line += " (" + std::string(detail) + ")";
  if (user_on_) line += ", caller \"" + services_->CallerName() + "\"";
  cells.console.Line(line);
}

void NodeContext::Recycle() {
  if (shut_down_) return;
  // The master's SYSTEM_HALT: the caller's, unless a cell noted why it ended the call.
  if (cells.call.EndNoted()) {
    LogCallEnd(cells.call.NotedKind(), cells.call.NotedDetail());
  } else {
    LogCallEnd(CallEnd::kHangUp, "the client sent SYSTEM_HALT");
  }
  RecycleSteps();
}

void NodeContext::RecycleSteps() {
  EndCallSteps(true);  // the call's accounting went with the caller
  cells.call.Clear();
  config.Load_VL_INI();
  sysop_name_ = Cut(config.VL_GetVarString("AdminName"), kSysOpWidth);
  OpenBases();
  OpenChat();
  InitVariables();
  IORouted = true;
  QueueAnswerCell();
  SkipIdle = false;
}

void NodeContext::ShutDown() {
  if (shut_down_) return;
  if (InCall()) LogCallEnd(CallEnd::kOperatorStop, "the node was stopped");
  IdleOff = true;
  EndCallSteps(false);
  caller.vars.DisposeVarList();
  shut_down_ = true;
}

void NodeContext::ExitReports(bool error) {
  Report(ReportCode::kCells, "0000");
  Report(ReportCode::kStatus, "Node is Offline");
  if (error) Report(ReportCode::kStatus, "Error Trap - Closed");
}

void NodeContext::ErrorEnd(std::string_view what) {
  if (!shut_down_ && InCall()) LogCallEnd(CallEnd::kError, what);
}

void NodeContext::InternalReset(std::string_view report, CallEnd kind, std::string_view detail) {
  Report(ReportCode::kLog, report);
  if (!shut_down_) {
    LogCallEnd(kind, detail);
    RecycleSteps();
  }
  IORouted = true;
}

[[gnu::hot]] bool NodeContext::CheckEndRequest() {
  if (!cells.call.EndRequested()) return false;
  // Copies: the reset clears the request.
  const std::string reason = cells.call.Reason();
  const std::string detail = cells.call.NotedDetail();
  InternalReset(reason, cells.call.NotedKind(), detail);
  return true;
}

[[gnu::hot]] void NodeContext::TimerCallBack() {
  if (IdleOff || TimerHalt || TimerBusy) return;
  TimerBusy = true;
  // Print commands that have ended give back their job files, whatever the call is doing.
  printer_.Poll();
  [&] {
    // The last call's link finishes on the clock; then the next call's link and answering
    // cell are made.
    if (closing_.link && StepClosingLink() && reopen_pending_) {
      reopen_pending_ = false;
      BuildLink();
      QueueAnswerCell();
    }
    if (settings.NetMode) {
      // C_CLOSE counts only in a call's directory, never in the spool root.
      if (link_ && link_->TakeCloseRequest()) {
        return InternalReset(kInternalReset, CallEnd::kHangUp, "the client closed the call");
      }
    } else if (!IORouted && port_ && !port_->carrier()) {
      return InternalReset(kInternalReset, CallEnd::kCarrierLoss, "the line's carrier dropped");
    }
    if (CheckEndRequest()) return;
    Report(ReportCode::kBeat, "Beat");
    const int count = cells.CellDrv.CellsActive();
    if (count != LastTask) {
      LastTask = count;
      Report(ReportCode::kCells, Hex4(static_cast<uint32_t>(count)));
    }
    // Link, net, link, net, link; the link is read again each time (Recycle replaces it).
    passes_.Beat();
  }();
  TimerBusy = false;
  if (TimerHalt) {
    TimerBusy = true;  // no later heartbeat runs
    quit_posted_ = true;
  }
}

[[gnu::hot]] PSyncObj::LineWait NodeContext::LineWait() {
  if (IdleOff || TimerHalt || TimerBusy || !link_) return {};
  return passes_.Waits();
}

void NodeContext::LinePass() {
  if (IdleOff || TimerHalt || TimerBusy) return;
  TimerBusy = true;
  passes_.Between(cells.clock);
  TimerBusy = false;
  if (TimerHalt) {
    TimerBusy = true;
    quit_posted_ = true;
  }
}

void NodeContext::StopRequest() {
  if (TimerHalt) return;
  Report(ReportCode::kStatus, "Node is Shutting Down");
  TimerHalt = true;
  if (!TimerBusy) {
    TimerBusy = true;
    quit_posted_ = true;
  }
}

}  // namespace tess
