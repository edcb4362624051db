/*
 * Arriving packets enter through DeliverFrame, which discards those for killed handles and sorts
 * the rest: commands go onto a bounded stack, data into RAM files named after the destination.
 * FindCommand later takes commands off that stack, one per call, once the hold rules release them.
 * AddKill enters a handle in the kill ring and purges the stack at once, so the ring guards new
 * arrivals and the purge covers those already waiting. SendCMD goes the other way, wrapping a line
 * in a RAM file for the transport to queue.
 */
#include "link/psync.h"

#include <algorithm>
#include <cstdio>

#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/hold.h"

namespace tess {

namespace {

constexpr int32_t kInFileInitial = 128;
constexpr int32_t kInFileMaximum = 500000;
constexpr int32_t kCmdFileInitial = 256;
constexpr int32_t kCmdFileMaximum = 512;

// AddKill ignores these addresses; once in the ring, DeliverFrame would discard everything sent to
// them.
bool Exempt(std::string_view handle) {
  return handle == kFactoryAddress || handle == kHostAddress || handle == kMasterAddress;
}

}  // namespace

PSyncObj::PSyncObj(CellContext& ctx) : ctx_(ctx) {}

PSyncObj::~PSyncObj() = default;

// ---------------------------------------------------------------------------------------------
// Command stack

bool PSyncObj::Evictable(const StackType& entry) const {
  if (entry.DestApp == kHostAddress || entry.DestApp == kMasterAddress) return false;
  return !ctx_.CellDrv.IsLiveAddress(entry.DestApp);
}

// Uses the same Evictable test as AddComStack, so true means the next command can be stacked
// without ending the call. Keep the two in step.
bool PSyncObj::StackHasRoom() const {
  if (com_stack_.size() < kComStackSize) return true;
  return std::any_of(com_stack_.begin(), com_stack_.end(),
                     [this](const StackType& e) { return Evictable(e); });
}

// Does not look at the kill ring; DeliverFrame has tested the handle before calling.
void PSyncObj::AddComStack(std::string_view dest, std::string_view line) {
  StackType entry{Cut(dest, kHandleWidth), StackLine(line)};
  if (com_stack_.size() >= kComStackSize) {
    // Commands for handles that have no cell (a note's answer, a late reply) are never
    // fetched; the oldest of them makes room.
    for (auto it = com_stack_.begin(); it != com_stack_.end(); ++it) {
      if (Evictable(*it)) {
        ctx_.console.Line("Stack Full: dropped a command for " + it->DestApp + ": " +
                          MaskSecrets(it->ComLine));
        // The erase invalidates the iterator, so the loop must stop here; one freed place is
        // enough.
        com_stack_.erase(it);
        break;
      }
    }
  }
  // Still full means nothing could be evicted: the new command is not stacked.
  if (com_stack_.size() >= kComStackSize) {
    ctx_.console.Line("Stack Full");
    DumpStack();
    ctx_.console.Line("COMDUMP");
    ctx_.EndCall("Command stack full: the call ends");
    return;
  }
  // Appending keeps arrival order, on which both eviction of the oldest and FindCommand's scan
  // depend.
  com_stack_.push_back(std::move(entry));
}

void PSyncObj::DumpStack() {
  const std::string path = ctx_.home + "STK_DUMP.LOG";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    ctx_.console.Line("Cannot write " + path);
    return;
  }
  for (std::size_t i = 0; i < com_stack_.size(); ++i) {
    const std::string line = MaskSecrets(com_stack_[i].ComLine);
    std::fprintf(out, "%zu  %s    %s\r\n", i + 1, com_stack_[i].DestApp.c_str(), line.c_str());
  }
  std::fclose(out);
}

[[gnu::hot]] std::string PSyncObj::FindCommand(std::string_view dest) {
  if (com_stack_.empty()) return {};  // the master asks for every cell on every pass
  const FileSizeLookup fsize = [this](std::string_view name) { return ctx_.ram.FSize(name); };
  const SeqLookup seq = [this](std::string_view h) { return ctx_.seq.Seq_Get(h); };
  for (std::size_t i = 0; i < com_stack_.size(); ++i) {
    if (com_stack_[i].DestApp != dest) continue;
    // A command still held stays in place and the scan goes on, so a later one for the same handle
    // may be returned first. Held commands are tested again on the next call.
    if (auto line = ReleaseCommand(com_stack_[i].ComLine, dest, fsize, seq)) {
      com_stack_.erase(com_stack_.begin() + static_cast<std::ptrdiff_t>(i));
      return *line;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Kill ring

void PSyncObj::AddKill(std::string_view handle) {
  if (handle.empty() || Exempt(handle)) return;
  kill_ring_[kill_idx_ % kKillRingSize] = Cut(handle, kKillWidth);
  // The index wraps from 31 to 0, so a 33rd kill overwrites the first, whose handle then counts as
  // killed no longer.
  kill_idx_ = (kill_idx_ + 1) % kKillRingSize;
  // Must follow the ring entry, because IsKilled reads the ring.
  std::erase_if(com_stack_, [this](const StackType& e) { return IsKilled(e.DestApp); });
}

bool PSyncObj::IsKilled(std::string_view handle) const {
  // Unused ring slots are empty strings and would otherwise match an empty handle.
  if (handle.empty()) return false;
  for (const auto& k : kill_ring_) {
    if (k == handle) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Sending and delivery

std::string PSyncObj::SendCMD(std::string_view dest, std::string_view line) {
  const std::string handle = MakePktHandle(ctx_.handles);
  RamFileObj* f = ctx_.ram.RamOpenFile(handle, kCmdFileInitial, 1, kCmdFileMaximum);
  f->RF_Write(line);
  StackSetFile(P_ComPkt, f, dest);
  return handle;
}

void PSyncObj::DeliverFrame(int kind, const std::string& dest, std::string_view data) {
  ++frames_in_;
  if (kind == P_ComPkt) {
    if (data.size() > kLineWidth) {
      // Cutting could remove a PEND= and release the command before its data.
      ctx_.console.Line("Command for " + dest + " longer than 255 characters refused");
    } else if (!IsKilled(dest) && !StackLine(data).empty()) {
      AddComStack(dest, data);
    }
  } else if (kind == P_ResPkt || kind == P_DatPkt3 || kind == P_DatPkt) {
    if (!IsKilled(dest)) StoreData(kind, dest, data);
  } else if (kind != P_NilPkt) {
    ctx_.console.Line("Frame of unknown kind " + std::to_string(kind) + " for " + dest +
                      " ignored");
  }
}

// Pieces of one piece of data append to the file the first of them opened.
void PSyncObj::StoreData(int kind, const std::string& dest, std::string_view data) {
  const std::string name = dest + (kind == P_ResPkt ? ".RES" : ".DAT");
  RamFileObj* f = ctx_.ram.GetFileHandle(name);
  if (!f) f = ctx_.ram.RamOpenFile(name, kInFileInitial, 1, kInFileMaximum);
  if (!f) return;
  // A file found by name may be positioned anywhere, so each piece seeks to the end first: after
  // 1000 bytes, a 500-byte piece starts at 1000 and leaves 1500.
  f->RF_Seek(f->RF_FileSize());
  f->RF_BlockWrite(data.data(), static_cast<int32_t>(data.size()));
}

}  // namespace tess
