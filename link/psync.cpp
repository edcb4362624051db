#include "link/psync.h"

#include <algorithm>
#include <cstdio>

#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/hold.h"
#include "common/crc.h"

namespace tess {

namespace {

constexpr std::size_t kNameWidth = 64;
constexpr int32_t kInFileInitial = 128;
constexpr int32_t kInFileMaximum = 500000;
constexpr int32_t kCmdFileInitial = 256;
constexpr int32_t kCmdFileMaximum = 512;

void PutHex(std::string& out, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0xFu];
}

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

void PSyncObj::AddComStack(std::string_view dest, std::string_view line) {
  StackType entry{Cut(dest, kHandleWidth), StackLine(line)};
  if (com_stack_.size() >= kComStackSize) {
    // Commands for handles that have no cell (a note's answer, a late reply) are never
    // fetched; the oldest of them makes room.
    for (auto it = com_stack_.begin(); it != com_stack_.end(); ++it) {
      if (Evictable(*it)) {
        ctx_.console.Line("Stack Full: dropped a command for " + it->DestApp + ": " +
                          MaskSecrets(it->ComLine));
        com_stack_.erase(it);
        break;
      }
    }
  }
  if (com_stack_.size() >= kComStackSize) {
    ctx_.console.Line("Stack Full");
    DumpStack();
    ctx_.console.Line("COMDUMP");
    ctx_.EndCall("Command stack full: the call ends");
    return;
  }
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

std::string PSyncObj::FindCommand(std::string_view dest) {
  const FileSizeLookup fsize = [this](std::string_view name) { return ctx_.ram.FSize(name); };
  const SeqLookup seq = [this](std::string_view h) { return ctx_.seq.Seq_Get(h); };
  for (std::size_t i = 0; i < com_stack_.size(); ++i) {
    if (com_stack_[i].DestApp != dest) continue;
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
  kill_idx_ = (kill_idx_ + 1) % kKillRingSize;
  std::erase_if(com_stack_, [this](const StackType& e) { return IsKilled(e.DestApp); });
}

bool PSyncObj::IsKilled(std::string_view handle) const {
  if (handle.empty()) return false;
  for (const auto& k : kill_ring_) {
    if (k == handle) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Outgoing list

bool PSyncObj::StackSet(int kind, std::string_view name, std::string_view dest) {
  return Enqueue(kind, name, ctx_.ram.GetFileHandle(name), dest);
}

bool PSyncObj::StackSetFile(int kind, const RamFileObj* file, std::string_view dest) {
  return Enqueue(kind, file ? std::string_view(file->Name()) : std::string_view(), file, dest);
}

bool PSyncObj::Enqueue(int kind, std::string_view name, const RamFileObj* file,
                       std::string_view dest) {
  PackStack();
  if (out_list_.size() >= kMaxOutgoing) {
    ctx_.EndCall("Outgoing list full, " + std::string(name) + " refused: the call ends");
    return false;
  }
  PktStk e;
  e.P_Type = kind;
  e.P_Name = Cut(String_UpCase(name), kNameWidth);
  e.P_Dest = Cut(dest, kWireDestWidth);
  e.P_Size = file ? file->ActiveSize() : 0;
  e.File = ctx_.ram.Ref(file);
  out_list_.push_back(std::move(e));
  return true;
}

void PSyncObj::PackStack() {
  std::erase_if(out_list_, [this](const PktStk& e) {
    RamFileObj* file = ctx_.ram.Resolve(e.File);
    const bool drop = e.P_Name.empty() || e.P_Size <= 0 || !file || e.P_Last >= e.P_Size;
    if (!drop) return false;
    if (!file && e.P_Size > 0 && e.P_Last < e.P_Size) {
      ctx_.console.Line("\"" + e.P_Name + "\"");  // vanished before it was sent
    }
    ctx_.ram.RamCloseFile(file);  // a sent file is destroyed
    return true;
  });
}

int PSyncObj::GetStackPos(std::string_view name) const {
  const std::string want = Cut(String_UpCase(name), kNameWidth);
  for (std::size_t i = 0; i < out_list_.size(); ++i) {
    if (out_list_[i].P_Name == want) return static_cast<int>(i + 1);
  }
  return -1;
}

void PSyncObj::KillPkt(std::string_view name) {
  const int pos = GetStackPos(name);
  if (pos < 0) return;
  PktStk& e = out_list_[static_cast<std::size_t>(pos - 1)];
  ctx_.ram.RamCloseFile(ctx_.ram.Resolve(e.File));
  e.P_Size = 0;
  PackStack();
}

std::string PSyncObj::SendCMD(std::string_view dest, std::string_view line) {
  const std::string handle = MakePktHandle(ctx_.handles);
  RamFileObj* f = ctx_.ram.RamOpenFile(handle, kCmdFileInitial, 1, kCmdFileMaximum);
  f->RF_Write(line);
  StackSetFile(P_ComPkt, f, dest);
  return handle;
}

// ---------------------------------------------------------------------------------------------
// Frames and blocks

std::string PSyncObj::BuildFrame(int kind, std::string_view dest, std::string_view data) {
  std::string frame;
  frame.reserve(kFrameHeader + data.size());
  frame += static_cast<char>(kind + 32);
  PutHex(frame, static_cast<uint32_t>(data.size()), 4);
  std::string d = Cut(dest, kWireDestWidth);
  d.resize(kWireDestWidth, ' ');
  frame += d;
  frame.append(data);
  return frame;
}

std::string PSyncObj::BuildBlock(uint8_t seq, std::string_view data) {
  std::string tail;
  PutHex(tail, seq, 2);
  tail.append(data);
  std::string block;
  block.reserve(kBlockHeader + data.size());
  PutHex(block, static_cast<uint32_t>(data.size()), 4);
  PutHex(block, LinkCRC(tail.data(), tail.size()), 8);
  block += tail;
  return block;
}

std::optional<BlockView> PSyncObj::ParseBlock(std::string_view block) {
  if (block.size() < kBlockHeader) return std::nullopt;
  const auto size = ParseHex(block.substr(0, 4));
  const auto crc = ParseHex(block.substr(4, 8));
  const auto seq = ParseHex(block.substr(12, 2));
  if (!size || !crc || !seq || *size > kMaxFrameData || *size != block.size() - kBlockHeader) {
    return std::nullopt;
  }
  BlockView v;
  v.Seq = static_cast<uint8_t>(*seq);
  v.Crc = *crc;
  v.Data = block.substr(kBlockHeader);
  const std::string_view tail = block.substr(12);
  v.CrcOk = LinkCRC(tail.data(), tail.size()) == *crc;
  return v;
}

void PSyncObj::Make_O_Pkt() {
  O_Size = 0;
  PackStack();
  if (out_list_.empty()) return;
  PktStk& e = out_list_.front();
  RamFileObj* file = ctx_.ram.Resolve(e.File);
  if (!file) {  // PackStack has just checked; kept for a file closed since
    ctx_.console.Line("\"" + e.P_Name + "\"");
    e.P_Size = 0;
    PackStack();
    return;
  }
  const int32_t limit = out_list_.size() > 1 ? Limits.PktMax : Limits.BlockMax;
  const int32_t cap = std::min<int32_t>(limit, static_cast<int32_t>(kMaxFrameData));
  const int32_t held = std::min(e.P_Size, file->ActiveSize());
  const int32_t n = std::max(0, std::min(held - e.P_Last, cap));
  const std::string_view data =
      file->View().substr(static_cast<std::size_t>(e.P_Last), static_cast<std::size_t>(n));
  out_.Append(BuildFrame(e.P_Type, e.P_Dest, data));
  O_Size = n;
  // A file that shrank below its queued size is done once what it holds has gone.
  e.P_Last = n > 0 ? e.P_Last + n : e.P_Size;
  PackStack();
}

void PSyncObj::Pkt_To_Buff() {
  const auto want = static_cast<std::size_t>(Limits.BlockMax) + kFrameHeader;
  while (!out_list_.empty() && out_.Size() < want) {
    PackStack();
    if (out_list_.empty()) break;
    Make_O_Pkt();
  }
}

void PSyncObj::MakeBlock() {
  if (ErrorBlock || out_.Empty()) return;
  const std::size_t n = std::min(out_.Size(), static_cast<std::size_t>(Limits.BlockMax));
  BlockSeq = static_cast<uint8_t>(BlockSeq + 1);
  o_block_ = BuildBlock(BlockSeq, out_.View().substr(0, n));
}

void PSyncObj::Corrupt(std::string_view what) {
  corrupt_ = true;
  in_.Clear();
  ctx_.EndCall("Link stream corrupt (" + std::string(what) + "): the call ends");
}

void PSyncObj::StoreData(int kind, const std::string& dest, std::string_view data) {
  const std::string name = dest + (kind == P_ResPkt ? ".RES" : ".DAT");
  RamFileObj* f = ctx_.ram.GetFileHandle(name);
  if (!f) f = ctx_.ram.RamOpenFile(name, kInFileInitial, 1, kInFileMaximum);
  f->RF_Seek(f->RF_FileSize());
  f->RF_BlockWrite(data.data(), static_cast<int32_t>(data.size()));
}

bool PSyncObj::Get_I_Pkt() {
  if (corrupt_ || in_.Size() < kFrameHeader) return false;
  const std::string_view head = in_.View().substr(0, kFrameHeader);
  const auto n = ParseHex(head.substr(1, 4));
  if (!n || *n > kMaxFrameData) {
    Corrupt("frame length " + MaskSecrets(head.substr(1, 4)));
    return false;
  }
  if (in_.Size() < kFrameHeader + *n) return false;
  const auto type = static_cast<unsigned char>(head[0]);
  std::string dest;
  for (char c : head.substr(5, kWireDestWidth)) {
    if (c != ' ') dest += c;
  }
  const std::string data(in_.View().substr(kFrameHeader, *n));
  in_.Consume(kFrameHeader + *n);

  const int kind = type < 32 ? -1 : type - 32;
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
  return true;
}

void PSyncObj::Buff_To_Pkt() {
  while (Get_I_Pkt()) {
  }
}

}  // namespace tess
