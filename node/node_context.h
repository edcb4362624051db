// NodeContext: everything one node process holds, in one object instead of globals.
//
// It owns the cell runtime (cell manager, RAM files, handles, queues), the configuration, the
// link, the line, and the node's flags, and implements what the cell runtime asks of the node
// (reports, the logon state, the access gate, the end of a call). The services of later layers
// (the user base, node status, the bases, the menu index, the variable list, the product queue)
// reach the end of a call through CallServices, whose every step does nothing until the layer
// that owns it fills it in.
//
// The caller of the current call (CallerState: the record, its number, the variable list, the
// accounting clock) lives here too, and is cleared at the end of every call once the record has
// been written back. The node's own NodeSession gives the session cells their view of the node
// and is the default CallServices.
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

#include "accounts/session_start.h"
#include "cellrt/context.h"
#include "common/config.h"
#include "link/psync.h"
#include "node/node_settings.h"
#include "platform/com_port.h"

namespace tess {

// Where the node's reports go: the manager, or nowhere.
class ManagerSink {
 public:
  virtual ~ManagerSink() = default;
  virtual void Send(ReportCode code, std::string_view text) = 0;
};

// The steps of ending a call that belong to later layers. Each does nothing here.
class CallServices {
 public:
  virtual ~CallServices() = default;
  // The caller's name and password typed so far are forgotten.
  virtual void ForgetTypedLogon() {}
  // A logged-on caller's record is written back (minutes and credits left), then cleared from
  // memory.
  virtual void WriteBackUser() {}
  virtual void ClearProducts() {}
  virtual void NodeStatRemove(uint16_t /*node*/) {}
  virtual void CloseBases() {}
  virtual void DisposeVariables() {}
  virtual void ClearAccounting() {}
  // After the configuration was reloaded: the menu index, the bases, the variable list.
  virtual void Reopen() {}
};

class NodeSession;

class NodeContext final : public NodePort {
 public:
  static constexpr uint32_t kHeartbeatMs = 165;
  static constexpr int kExtraPasses = 16;

  NodeContext(platform::Clock& clock, platform::Console& console, ManagerSink& manager);
  ~NodeContext() override;
  NodeContext(const NodeContext&) = delete;
  NodeContext& operator=(const NodeContext&) = delete;

  // -- start-up
  // How to make the node's link for the current mode (set by the program; tests use fakes).
  using LinkMaker = std::function<std::unique_ptr<PSyncObj>(NodeContext&)>;
  void SetLinkMaker(LinkMaker maker) { link_maker_ = std::move(maker); }
  // Null restores the node's own (NodeSession).
  void SetServices(CallServices* services);
  // Builds the link, installs the master cell, and queues the first answering cell.
  void Start();

  // -- the heartbeat
  void TimerCallBack();
  // The manager's code 0 (and SIGTERM/SIGINT): stop after the running heartbeat, or at once.
  void StopRequest();
  // True once the process should leave its loop.
  bool QuitPosted() const { return quit_posted_; }
  // The end of the process: no more heartbeats, the call ends, the link goes.
  void ShutDown();
  // Reports of the exit: the count "0000", "Node is Offline", and for an error "Error Trap -
  // Closed" after the ERROR.LOG line.
  void ExitReports(bool error);

  // -- NodePort
  void Report(ReportCode code, std::string_view text) override;
  bool UserOn() const override { return user_on_; }
  bool MayOpen(std::string_view command, std::string_view target) override;
  void Recycle() override;
  bool UseMultiAdmin() override { return config.VL_GetVarBool("UseMultiAdmin"); }
  std::string SysOpName() override { return sysop_name_; }

  // The access gate's rule, filled in by the layer that knows menus and access levels. Until
  // then every request from a logged-on caller passes.
  using AccessRule = std::function<bool(std::string_view command, std::string_view target)>;
  void SetAccessRule(AccessRule rule) { access_rule_ = std::move(rule); }
  void SetUserOn(bool on) { user_on_ = on; }
  // What the session cells (logon, new user) see of the node.
  SessionPort& Session();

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
  CallerState caller;
  int32_t& UserRec = caller.user.UserRec;  // -1: nobody
  int LastTask = -1;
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
  void InternalReset(std::string_view why);

  ManagerSink& manager_;
  std::unique_ptr<NodeSession> session_;
  CallServices* services_ = nullptr;
  LinkMaker link_maker_;
  AccessRule access_rule_;
  std::unique_ptr<platform::ComPort> port_;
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
