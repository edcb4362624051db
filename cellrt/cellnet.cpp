#include "cellrt/cellnet.h"

#include <algorithm>

#include "cellrt/context.h"
#include "cmdline/cmdline.h"

namespace tess {

namespace {

// Clears a flag when a scope is left, however it is left.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

std::string HandleKey(std::string_view handle) { return String_UpCase(String_Clean(handle)); }

// A cell's handle against an upper-cased key, letter case ignored (a-z only), without copies.
bool SameHandle(std::string_view handle, std::string_view key) {
  if (handle.size() != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (UpCaseChar(handle[i]) != key[i]) return false;
  }
  return true;
}

// Pipe routes longer than this never arrive whole from the client's side of the link.
constexpr std::size_t kWireRouteWidth = 7;

}  // namespace

CellNetProt::CellNetProt(CellContext& ctx) : ctx_(ctx) {}

CellNetProt::~CellNetProt() {
  for (auto& c : cells_) c.reset();
  master_.reset();
}

void CellNetProt::AddMsg(std::string_view dest, std::string_view msg) {
  if (!dest.empty()) {
    for (const PipeType& p : pipes_) {
      if (p.RouteTo != dest || !p.RouteProc) continue;
      const std::string d(dest);
      const std::string m(msg);
      // Copies: the procedure may remove its own route (or others) while it runs.
      const DLL_SetComProc proc = p.RouteProc;
      if (CellProto* owner = p.Owner) {
        owner->CallRoute(proc, d.c_str(), m.c_str());
      } else {
        proc(d.c_str(), m.c_str());
      }
      return;
    }
  }
  queue_.push_back(CellMsg{Cut(msg, kLineWidth), Cut(dest, kHandleWidth)});
  if (queue_.size() > MsgSize && !queue_noted_) {
    queue_noted_ = true;
    ctx_.console.Line("Message queue holds more than " + std::to_string(MsgSize) + " messages");
  } else if (queue_.size() <= MsgSize) {
    queue_noted_ = false;
  }
}

void CellNetProt::Dispatch(CellMsg msg) {
  if (msg.Dest == kFactoryAddress) {
    const std::string_view text =
        std::string_view(msg.Message).substr(std::min<std::size_t>(2, msg.Message.size()));
    if (!msg.Message.empty() && msg.Message[0] == 'N') {
      if (alloc_) alloc_(*this, Cut(text, kFactoryWidth));
    } else if (!msg.Message.empty() && msg.Message[0] == 'D') {
      DisposeCell(text);
    }
    return;  // any other request vanishes
  }
  if (msg.Dest == kMasterAddress) {
    if (master_) RunMasterWith(msg.Message);
    return;
  }
  if (CellProto* cell = FindCell(msg.Dest)) {
    cell->SetMsg(msg.Message);
    cell->Run();
  }
}

void CellNetProt::RunMasterWith(std::string_view msg) {
  master_->SetMsg(msg);
  master_->Run();
}

[[gnu::hot]] void CellNetProt::ProcessMsgs() {
  const uint64_t gen = generation_;
  for (std::size_t i = 0; i < NetSize && generation_ == gen; ++i) {
    CellProto* cell = cells_[i].get();
    if (cell && cell->HasMessage()) cell->Run();
  }
  // Each message leaves the queue before it is dispatched; what the dispatch queues (to
  // itself, to others, or after a refresh) is delivered in this same loop.
  while (!queue_.empty()) {
    CellMsg msg = std::move(queue_.front());
    queue_.pop_front();
    Dispatch(std::move(msg));
  }
}

[[gnu::hot]] bool CellNetProt::ShouldRun(const CellProto& cell, uint16_t loop) {
  switch (cell.GetUrgency()) {
    case Urg_Green:
      return true;
    case Urg_Yellow:
      return cell.TimerUp() || cell.HasMessage();
    case Urg_Red:
      return cell.HasMessage();
    case Urg_GreenSlow:
      return cell.HasMessage() || loop % 4 == 1;
    default:
      return false;
  }
}

[[gnu::hot]] void CellNetProt::RunNet() {
  if (busy_) return;  // a pass is never nested
  FlagGuard busy(busy_);
  ProcessMsgs();
  ++loop_count_;
  RunCells(loop_count_);
}

void CellNetProt::RunDelivery() {
  if (busy_) return;
  FlagGuard busy(busy_);
  ProcessMsgs();
  // Pass number 0 is never a slow cell's turn.
  RunCells(0);
}

[[gnu::hot]] void CellNetProt::RunCells(uint16_t loop) {
  const uint64_t gen = generation_;
  for (std::size_t i = 0; i < NetSize && generation_ == gen; ++i) {
    CellProto* cell = cells_[i].get();
    if (cell && ShouldRun(*cell, loop)) cell->Run();
  }
  RunMaster();
}

[[gnu::hot]] void CellNetProt::RunMaster() {
  if (!master_) return;
  master_->Run();
  // The "@..." messages queued during the pass go to the master, in order.
  std::size_t i = 0;
  uint64_t gen = generation_;
  while (i < queue_.size()) {
    if (queue_[i].Dest.empty() || queue_[i].Dest[0] != '@') {
      ++i;
      continue;
    }
    const std::string msg = std::move(queue_[i].Message);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    RunMasterWith(msg);
    if (generation_ != gen) {  // the queue was emptied and refilled: start again
      gen = generation_;
      i = 0;
    }
  }
}

void CellNetProt::PackCellList() {
  std::stable_partition(cells_.begin(), cells_.end(), [](const auto& c) { return c != nullptr; });
}

bool CellNetProt::AddCell(std::unique_ptr<CellProto> cell) {
  if (!cell) return false;
  PackCellList();
  auto free_slot = std::find(cells_.begin(), cells_.end(), nullptr);
  if (free_slot == cells_.end()) {
    // Refused: the cell's clean-up runs (its handle dies on the link, its number goes).
    const std::string handle = cell->Handle();
    cell.reset();
    ctx_.console.Line("Cell table full");
    if (ctx_.node) ctx_.node->Report(ReportCode::kLog, "Cell table full, " + handle + " refused");
    return false;
  }
  *free_slot = std::move(cell);
  return true;
}

void CellNetProt::DisposeCell(std::string_view handle) {
  const std::string key = HandleKey(handle);
  ctx_.active.DeActivate(key);
  for (auto& c : cells_) {
    if (c && SameHandle(c->Handle(), key)) {
      const CellProto* doomed_ptr = c.get();
      // Take it out of its slot first, so nothing finds a cell that is being destroyed.
      std::unique_ptr<CellProto> doomed = std::move(c);
      doomed.reset();
      SubPipesOf(doomed_ptr);  // no route may lead into a cell that is gone
      return;                  // the gap stays until the next AddCell
    }
  }
}

CellProto* CellNetProt::FindCell(std::string_view handle) const {
  const std::string key = HandleKey(handle);
  for (const auto& c : cells_) {
    if (c && SameHandle(c->Handle(), key)) return c.get();
  }
  return nullptr;
}

[[gnu::hot]] int CellNetProt::CellsActive() const {
  return static_cast<int>(
      std::count_if(cells_.begin(), cells_.end(), [](const auto& c) { return c != nullptr; }));
}

void CellNetProt::NetRefresh() {
  ++generation_;
  for (auto& c : cells_) {
    std::unique_ptr<CellProto> doomed = std::move(c);
    doomed.reset();
  }
  // Whatever the clean-ups queued belongs to the call that is ending.
  for (auto& p : pipes_) p = PipeType{};
  queue_.clear();
  queue_noted_ = false;
}

void CellNetProt::SetMaster(std::unique_ptr<CellProto> master) { master_ = std::move(master); }

void CellNetProt::AddPipe(std::string_view route, DLL_SetComProc proc, CellProto* owner) {
  if (route.empty() || !proc) return;
  for (auto& p : pipes_) {
    if (p.RouteTo.empty()) {
      p.RouteTo = Cut(route, kRouteWidth);
      p.RouteProc = proc;
      p.Owner = owner;
      if (p.RouteTo.size() > kWireRouteWidth) {
        ctx_.console.Line("Pipe route " + p.RouteTo + " is longer than " +
                          std::to_string(kWireRouteWidth) +
                          " characters: the client's commands cannot reach it");
      }
      return;
    }
  }
}

void CellNetProt::SubPipe(std::string_view route) {
  for (auto& p : pipes_) {
    if (!p.RouteTo.empty() && p.RouteTo == route) {
      p = PipeType{};
      return;
    }
  }
}

void CellNetProt::SubPipesOf(const CellProto* owner) {
  if (!owner) return;
  for (auto& p : pipes_) {
    if (p.Owner == owner) p = PipeType{};
  }
}

DLL_SetComProc CellNetProt::GetPipe(std::string_view route) const {
  if (route.empty()) return nullptr;
  for (const auto& p : pipes_) {
    if (p.RouteTo == route) return p.RouteProc;
  }
  return nullptr;
}

bool CellNetProt::IsLiveAddress(std::string_view handle) const {
  return FindCell(handle) != nullptr || GetPipe(handle) != nullptr;
}

}  // namespace tess
