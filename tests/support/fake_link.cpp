/*
 * Drives a link from both ends: injected input is built into frames and parsed by the link, and
 * queued output is framed and parsed back into records. Deliver moves waiting commands into the
 * cell net, and Drain empties the outgoing list through ReadFrames. Those two share
 * current_entry_, which ties the last record to the queued file it came from.
 */
#include "tests/support/fake_link.h"

#include <algorithm>

#include "cmdline/cmdline.h"

namespace tess::test {

namespace {

constexpr int kGuard = 1'000'000;  // far more frames than any test queues

// Reads up to four hex digits in either case: "003E" gives 3 * 16 + 14 = 62. Digits are not
// checked, so the input must be valid hex.
uint32_t Hex4(std::string_view s) {
  uint32_t v = 0;
  for (char c : s.substr(0, 4)) {
    const int d = c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10;
    v = v * 16u + static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

void PrintTo(const SentPacket& p, std::ostream* os) {
  *os << "{kind " << p.kind << ", \"" << p.dest << "\", \"" << p.bytes << "\"}";
}

FakeLink::FakeLink(CellContext& ctx) : P_NetObj(ctx), ctx_(ctx) { ctx_.link = this; }

FakeLink::~FakeLink() {
  // Another link may have been installed on the context since; that one must stay.
  if (ctx_.link == this) ctx_.link = nullptr;
}

void FakeLink::InjectCommand(std::string_view dest, std::string_view line) {
  FeedIn(BuildFrame(P_ComPkt, dest, line));
  Buff_To_Pkt();
}

void FakeLink::InjectData(int kind, std::string_view dest, std::string_view bytes) {
  // The body runs once even for empty bytes, so an empty file still arrives as one empty frame.
  do {
    const std::size_t n = std::min(bytes.size(), kMaxFrameData);
    FeedIn(BuildFrame(kind, dest, bytes.substr(0, n)));
    Buff_To_Pkt();
    bytes.remove_prefix(n);
  } while (!bytes.empty());
}

bool FakeLink::InjectFile(std::string_view file_name, std::string_view bytes) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = String_UpCase(file_name.substr(dot));
  int kind;
  if (ext == ".RES")
    kind = P_ResPkt;
  else if (ext == ".DAT")
    kind = P_DatPkt;
  else
    return false;
  InjectData(kind, file_name.substr(0, dot), bytes);
  return true;
}

int FakeLink::Deliver() {
  // The destinations waiting, each once, in stack order.
  std::vector<std::string> dests;
  for (const StackType& e : ComStack()) {
    if (std::find(dests.begin(), dests.end(), e.DestApp) == dests.end()) {
      dests.push_back(e.DestApp);
    }
  }
  int delivered = 0;
  for (const std::string& dest : dests) {
    if (!ctx_.CellDrv.IsLiveAddress(dest)) continue;
    std::string line = FindCommand(dest);
    if (line.empty()) continue;
    ctx_.CellDrv.AddMsg(dest, line);
    ++delivered;
  }
  ctx_.CellDrv.ProcessMsgs();
  return delivered;
}

int FakeLink::DeliverAll() {
  int total = 0;
  // Commands queued while one round is handled are picked up by the next; the bound ends an
  // exchange that would go on forever.
  for (int round = 0; round < 1000; ++round) {
    const int n = Deliver();
    if (n == 0) break;
    total += n;
  }
  return total;
}

void FakeLink::ReadFrames(std::vector<SentPacket>& out, uint64_t entry) {
  const std::string_view s = OutStream().View();
  std::size_t used = 0;
  while (s.size() - used >= kFrameHeader) {
    const std::size_t n = Hex4(s.substr(used + 1, 4));
    // An incomplete frame stays in the stream, since ConsumeOut is told only about the whole
    // frames before it.
    if (s.size() - used < kFrameHeader + n) break;
    std::string dest;
    for (char c : s.substr(used + 5, kWireDestWidth)) {
      if (c != ' ') dest += c;
    }
    const std::string_view data = s.substr(used + kFrameHeader, n);
    // Entry 0 never joins, so frames of unknown origin stay separate records.
    if (entry != 0 && entry == current_entry_ && !out.empty()) {
      out.back().bytes.append(data);
    } else {
      // The kind travels as a character 32 higher: '$' (36) is kind 4.
      out.push_back({s[used] - 32, std::move(dest), std::string(data)});
      current_entry_ = entry;
    }
    used += kFrameHeader + n;
  }
  ConsumeOut(used);
}

std::vector<SentPacket> FakeLink::Drain() {
  std::vector<SentPacket> out;
  current_entry_ = 0;
  ReadFrames(out, 0);  // anything framed before
  for (int guard = 0; guard < kGuard; ++guard) {
    PackStack();
    if (OutList().empty()) break;
    // The id is taken before Make_O_Pkt, so it does not depend on the entry still being listed
    // afterwards.
    const uint64_t entry = OutList().front().File.id;
    Make_O_Pkt();
    ReadFrames(out, entry);
  }
  history_.insert(history_.end(), out.begin(), out.end());
  return out;
}

std::vector<SentPacket> FakeLink::DrainCommands() {
  std::vector<SentPacket> all = Drain();
  std::erase_if(all, [](const SentPacket& p) { return p.kind != P_ComPkt; });
  return all;
}

}  // namespace tess::test
