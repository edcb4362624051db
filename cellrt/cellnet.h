// CellNetProt: the cell manager. It owns every cell of the node, the queue of messages between
// them, the pipes to extensions, the master cell and the factory callback.
//
// One pass (RunNet) delivers every queued message, runs each cell its scheduling class says to
// run, then gives the master cell its turn. Passes never nest.
//
// Invariants:
//   - a message is taken out of the queue before it is dispatched, so whatever the dispatch
//     does to the queue (even NetRefresh at a call's end) cannot lose a message queued after it;
//   - NetRefresh bumps a generation count, and every loop that walks the cell table or the
//     queue stops using an index captured before a refresh;
//   - loops go by index and re-read each slot: no iterator or cell pointer is held across a
//     cell's Run. Cells address each other by handle only.
//   - the queue is unbounded (a console note marks it passing 16), so no message is ever
//     overwritten; the cell table holds 48 cells and refuses a 49th.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cellrt/cell.h"

namespace tess {

struct CellContext;

extern "C" {
// A pipe procedure registered by an extension: destination and message, zero-terminated.
typedef void (*DLL_SetComProc)(const char* dest, const char* msg);
}

struct CellMsg {
  std::string Message;  // 255 characters
  std::string Dest;     // 16 characters
};

struct PipeType {
  std::string RouteTo;  // 32 characters; empty when free
  DLL_SetComProc RouteProc = nullptr;
  // The cell that registered the route (an extension cell), or null. The route procedure is
  // called through it (CellProto::CallRoute), and its end removes its routes before the code
  // behind them goes away.
  CellProto* Owner = nullptr;
};

class CellNetProt {
 public:
  static constexpr std::size_t NetSize = 48;
  static constexpr std::size_t PipeSize = 16;
  static constexpr std::size_t MsgSize = 16;  // beyond this the queue grows, with a note

  // The factory: called with the manager and the text of an "N" request (type, handle, parent).
  using AllocCallBack = std::function<void(CellNetProt&, std::string_view)>;

  explicit CellNetProt(CellContext& ctx);
  CellNetProt(const CellNetProt&) = delete;
  CellNetProt& operator=(const CellNetProt&) = delete;
  ~CellNetProt();

  CellContext& Ctx() const { return ctx_; }

  // Pipes the message when a route matches exactly (at once, through the route's owner), else
  // queues it.
  void AddMsg(std::string_view dest, std::string_view msg);
  void ProcessMsgs();
  void RunNet();
  // A pass between heartbeats, for what the line brought: the messages, the cells that would
  // run now (the slow ones only with a message), the master. The pass count stays.
  void RunDelivery();
  void RunMaster();

  // Appends a created cell after all older ones. A full table refuses it: the cell is
  // destroyed (its clean-up runs), and false comes back.
  bool AddCell(std::unique_ptr<CellProto> cell);
  void DisposeCell(std::string_view handle);
  CellProto* FindCell(std::string_view handle) const;
  int CellsActive() const;
  // Destroys every cell, clears the pipes and the queue; the master and the factory stay.
  void NetRefresh();

  void SetMaster(std::unique_ptr<CellProto> master);
  CellProto* Master() const { return master_.get(); }
  void SetAllocCallBack(AllocCallBack cb) { alloc_ = std::move(cb); }

  // A route to a procedure; a full table ignores the request. With an owner, every message
  // to the route is handed over through the owner's CallRoute.
  void AddPipe(std::string_view route, DLL_SetComProc proc, CellProto* owner = nullptr);
  void SubPipe(std::string_view route);
  // Removes every route the cell registered.
  void SubPipesOf(const CellProto* owner);
  DLL_SetComProc GetPipe(std::string_view route) const;

  // Whether commands for this handle can still be delivered: a live cell or a pipe route.
  bool IsLiveAddress(std::string_view handle) const;

  // The cell in table slot i (0-based), or null for a free slot; the route of pipe slot i.
  CellProto* CellAt(std::size_t i) const { return i < NetSize ? cells_[i].get() : nullptr; }
  const std::string& PipeRoute(std::size_t i) const { return pipes_[i].RouteTo; }

  void PackCellList();
  uint16_t LoopCount() const { return loop_count_; }
  std::size_t QueuedMessages() const { return queue_.size(); }
  uint64_t Generation() const { return generation_; }
  bool Busy() const { return busy_; }

 private:
  void Dispatch(CellMsg msg);
  void RunMasterWith(std::string_view msg);
  static bool ShouldRun(const CellProto& cell, uint16_t loop);
  void RunCells(uint16_t loop);

  CellContext& ctx_;
  bool busy_ = false;
  std::deque<CellMsg> queue_;
  bool queue_noted_ = false;
  std::array<PipeType, PipeSize> pipes_{};
  std::array<std::unique_ptr<CellProto>, NetSize> cells_{};
  std::unique_ptr<CellProto> master_;
  AllocCallBack alloc_;
  uint16_t loop_count_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace tess
