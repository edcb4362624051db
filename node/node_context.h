// NodeContext: everything one node process holds, in one object instead of globals.
//
// It owns the cell runtime (cell manager, RAM files, handles, queues), the configuration, the
// link, the line, the message base and the file base (GoPtr, FGoPtr), and the node's flags.
// Cells reach all of it through the node's one NodeServices object (the call services), which
// is also the cell runtime's view of the node (CellContext::node).
//
// The caller of the current call (CallerState: the record, its number, the variable list, the
// accounting clock) lives here too. A call's end first disposes of the cells, whose clean-up
// still sees the caller, then writes the caller's record back and clears it; the bases and the
// variable list are made again for the next call.
//
// The heartbeat (TimerCallBack) re-reads the link from the context before every link run:
// Recycle replaces the link, the bases and every RAM file in the middle of a heartbeat. Nothing
// in a heartbeat sleeps: the ended call's link finishes in a slot of its own, stepped by the
// heartbeats, and the next call's link and answering cell are made once it has gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/chat_file.h"
#include "accounts/session_start.h"
#include "bases/file_base.h"
#include "bases/message_base.h"
#include "cellrt/context.h"
#include "common/config.h"
#include "link/line_passes.h"
#include "link/psync.h"
#include "node/node_settings.h"
#include "platform/com_port.h"
#include "scripts/print/print_spooler.h"
#include "scripts/print_sink.h"

namespace tess {

// Where the node's reports go: the manager, or nowhere.
class ManagerSink {
 public:
  virtual ~ManagerSink() = default;
  virtual void Send(ReportCode code, std::string_view text) = 0;
};

class NodeServices;

class NodeContext final {
 public:
  static constexpr uint32_t kHeartbeatMs = 165;

  NodeContext(platform::Clock& clock, platform::Console& console, ManagerSink& manager);
  ~NodeContext();
  NodeContext(const NodeContext&) = delete;
  NodeContext& operator=(const NodeContext&) = delete;

  // -- start-up
  // How to make the node's link for the current mode (set by the program; tests use fakes).
  using LinkMaker = std::function<std::unique_ptr<PSyncObj>(NodeContext&)>;
  void SetLinkMaker(LinkMaker maker) { link_maker_ = std::move(maker); }
  // Makes the bases and the variable list, builds the link, installs the master cell, and
  // queues the first answering cell.
  void Start();

  // -- the heartbeat
  void TimerCallBack();
  // -- between heartbeats, driven by the line: what the link waits for, and a pass when it
  // comes (the link, then the delivery of what it brought, then the link again), repeated while
  // the link has more at once, messages wait for cells or packets wait for a delivery pass,
  // for at most kLinePassMs. LoopCount does not move.
  PSyncObj::LineWait LineWait();
  void LinePass();
  static constexpr uint64_t kLinePassMs = LinePasses::kBetweenMs;
  // The manager's code 0 (and SIGTERM/SIGINT): stop after the running heartbeat, or at once.
  void StopRequest();
  // True once the process should leave its loop.
  bool QuitPosted() const { return quit_posted_; }
  // The end of the process: no more heartbeats, the call ends, the link goes.
  void ShutDown();
  // A run-time error ends the process: a call in progress is logged as ended by it.
  void ErrorEnd(std::string_view what);
  // Reports of the exit: the count "0000", "Node is Offline", and for an error "Error Trap -
  // Closed" after the ERROR.LOG line.
  void ExitReports(bool error);

  // -- What the call services pass on
  void Report(ReportCode code, std::string_view text);
  bool UserOn() const { return user_on_; }
  bool MayOpen(std::string_view command, std::string_view target);
  // Ends the current call and makes ready for the next (the master cell's SYSTEM_HALT). The
  // console says why: the reason a cell noted (CallControl::NoteEnd), or the caller's hang-up.
  void Recycle();
  bool UseMultiAdmin() { return config.VL_GetVarBool("UseMultiAdmin"); }
  std::string SysOpName() { return sysop_name_; }

  // The access gate's rule, filled in by the layer that knows menus and access levels
  // (node/access_gate.h). Until then every request from a logged-on caller passes. `call_end`
  // runs at the end of every call, so what the rule keeps for a call goes with it.
  using AccessRule = std::function<bool(std::string_view command, std::string_view target)>;
  void SetAccessRule(AccessRule rule, std::function<void()> call_end = {}) {
    access_rule_ = std::move(rule);
    access_call_end_ = std::move(call_end);
  }
  void SetUserOn(bool on) { user_on_ = on; }
  // The call services every cell of this node is given.
  NodeServices& Services() { return *services_; }
  // The node's printer: jobs become files in PRINTDIR handed to the print command; the
  // heartbeat reaps the commands that have ended.
  scripts::PrintSink& Printer() { return printer_; }
  scripts::PrintSpooler& Spooler() { return printer_; }

  PSyncObj* Link() const { return link_.get(); }
  platform::ComPort* Port() const { return port_.get(); }
  void SetPort(std::unique_ptr<platform::ComPort> port) { port_ = std::move(port); }

  CellContext cells;
  VlConfig config;
  NodeArgs args;
  NodeSettings settings;
  std::string spool_root;  // the network root, stored at start-up and used at every Recycle

  // Node flags.
  bool IORouted = false;  // answering: carrier loss is not watched
  int32_t ConSpeed = 0;   // the modem connection's speed, 0 without one
  bool TimerBusy = false;
  bool TimerHalt = false;
  bool IdleOff = false;
  bool SkipIdle = false;
  // The message base and the file base, made at start-up and again at every call's end (null
  // without an INDEXDIR).
  std::unique_ptr<MessageObj> GoPtr;
  std::unique_ptr<GoFObj> FGoPtr;
  // The chat bus on CHATDIR + "CHATSEM.DAT", one per process (null without a usable CHATDIR),
  // opened at start-up and again after every configuration reload.
  std::unique_ptr<ChatManObj> ChatPtr;
  // The process's one random source (the file base's fresh numbers, the chat channels).
  RandomSource& Random() { return random_; }
  CallerState caller;
  // What the process derives from the user base's index for look-ups: kept for the process's
  // life, across calls (it holds no caller's data), and handed to each UserObject.
  UserIndexCache user_index;
  int32_t& UserRec = caller.user.UserRec;  // -1: nobody
  int LastTask = -1;
  // What the next extension library of the call is started with (CallServices::TakeLinkInc).
  static constexpr uint16_t kLinkIncStart = 35000;
  uint16_t LinkInc = kLinkIncStart;
  // The name and password AUTO_LOGON typed ahead, for the logon cell; emptied at every call's end.
  std::string User_Name, User_Pass;

 private:
  void EndCallSteps(bool rebuild);  // Recycle's and ShutDown's shared steps
  // The link of a call that has ended, finishing on the clock while the node beats on: it
  // drains what the call's last steps sent (at most kDrainMs), tells the client the call is
  // over, and stays as long as its transport asks (the spool's 5 s after H_CLOSE).
  struct ClosingLink {
    std::unique_ptr<PSyncObj> link;
    bool closed = false;    // SendClose done: only the wait is left
    uint64_t until_ms = 0;  // the end of the drain, then of the close wait
  };
  static constexpr uint32_t kDrainMs = 2000;
  static constexpr uint32_t kDrainStepMs = 50;
  // The current link into the slot.
  void RetireLink();
  // One step of the closing link; true once it is gone.
  bool StepClosingLink();
  // At the process's end: the drain (bounded, sleeping), the close, and the link goes.
  void FinishClosingLink();
  void BuildLink();
  void QueueAnswerCell();
  // Acts on a pending end-call request; true when the heartbeat must stop here.
  bool CheckEndRequest();
  // The end of a call the node itself sees: `report` to the manager, the console's line with
  // the real reason, and the steps of Recycle.
  void InternalReset(std::string_view report, CallEnd kind, std::string_view detail);
  // Whether a call is connected (or a caller on): what a stop or an error interrupts.
  bool InCall() const;
  // The console's line for the end of a call: the reason, and the caller when one is on.
  void LogCallEnd(CallEnd kind, std::string_view detail);
  // Recycle's steps, after the end's console line.
  void RecycleSteps();
  // GoPtr on INDEXDIR + "GO.GDX", and FGoPtr; CloseBases destroys both.
  void OpenBases();
  void CloseBases();
  // ChatPtr on the configured CHATDIR (made again: the directory may have changed).
  void OpenChat();
  // The host's own variable list: every slot freed, then slots 100 to 102.
  void InitVariables();

  ManagerSink& manager_;
  StdRandom random_;  // the file base's source of fresh numbers
  // What the process keeps of the base files from call to call (mappings, open area files,
  // id sets, mail tables); the bases made at every call's end are given it.
  BaseCache base_cache_;
  std::unique_ptr<NodeServices> services_;
  LinePasses passes_;  // the heartbeat's and the line's passes over link_ and the cells
  LinkMaker link_maker_;
  AccessRule access_rule_;
  std::function<void()> access_call_end_;
  std::unique_ptr<platform::ComPort> port_;
  scripts::PrintSpooler printer_;  // after config, which it reads at every job
  std::unique_ptr<PSyncObj> link_;
  ClosingLink closing_;
  bool reopen_pending_ = false;  // the next call's link and answering cell wait for the slot
  bool user_on_ = false;
  bool quit_posted_ = false;
  bool shut_down_ = false;
  std::string sysop_name_;
};

// Four upper-case hexadecimal digits, as the cell count and the window id are reported.
std::string Hex4(uint32_t value);

}  // namespace tess
