// FakeLink: the link at command level, for cell tests. It is the spool transport's frame layer
// without a spool (command stack, hold rules, kill ring and outgoing list are the real ones):
//
//   - what cells queue for the client is framed as a transport would frame it and handed back,
//     one SentPacket per queued file (Drain, DrainCommands);
//   - what the client sends is injected as frames, so it takes the path a real frame takes:
//     commands for killed handles are discarded on arrival, data lands in name.RES / name.DAT;
//   - Deliver plays the master cell's part: one waiting command per live cell, through the
//     cell net.
//
// It installs itself as the context's link and removes itself when destroyed. LinkedContext
// bundles a clock, a console, a context and a fake link in the order they must be torn down.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/context.h"
#include "link/net_link.h"
#include "tests/support/fakes.h"

namespace tess::test {

// One queued file as it went to the client: its packet kind, destination and bytes.
struct SentPacket {
  int kind = 0;
  std::string dest;
  std::string bytes;
  bool operator==(const SentPacket&) const = default;
};
void PrintTo(const SentPacket& p, std::ostream* os);

// A command line to a destination, as Drain reports it.
inline SentPacket Cmd(std::string_view dest, std::string_view line) {
  return {P_ComPkt, std::string(dest), std::string(line)};
}

class FakeLink : public P_NetObj {
 public:
  explicit FakeLink(CellContext& ctx);
  ~FakeLink() override;

  // A command from the client for `dest`, as one arriving frame.
  void InjectCommand(std::string_view dest, std::string_view line);
  // A data file from the client: "PKT0001.RES" arrives as resource packets for PKT0001,
  // "PKT0001.DAT" as data packets (kind 4), in frames of at most 16000 bytes. False, and
  // nothing arrives, for any other name.
  bool InjectFile(std::string_view file_name, std::string_view bytes);
  // Raw packets of one kind for `dest`.
  void InjectData(int kind, std::string_view dest, std::string_view bytes);

  // One master pass: takes at most one deliverable command for each live cell or pipe route
  // that has any, sends it through the cell net, and lets the net deliver. Returns how many.
  int Deliver();
  // Deliver until nothing more is deliverable (bounded); returns the total.
  int DeliverAll();

  // Frames everything queued for the client, first in first out, and returns one entry per
  // queued file in the order sent. Sent files are closed, as on a real line. Also kept in
  // History().
  std::vector<SentPacket> Drain();
  // Drain(), keeping only the command lines.
  std::vector<SentPacket> DrainCommands();
  const std::vector<SentPacket>& History() const { return history_; }

  // Whether the line counts as a spool directory (network mode); a serial line by default.
  bool IsSpoolLine() const override { return spool_line; }
  bool spool_line = false;

 private:
  // Moves the frames waiting in the output stream into `out`. Frames of the queued file
  // `entry` (0: unknown) are joined to the last record when it holds the same file.
  void ReadFrames(std::vector<SentPacket>& out, uint64_t entry);

  uint64_t current_entry_ = 0;  // the queued file whose bytes out.back() holds

  CellContext& ctx_;
  std::vector<SentPacket> history_;
};

// A context with a fake link, ready for cell tests.
struct LinkedContext {
  // The cells go first, while the link can still hear their clean-up.
  ~LinkedContext() { ctx.CellDrv.NetRefresh(); }

  ManualClock clock;
  ConsoleCapture console;
  CellContext ctx{clock, console};
  FakeLink link{ctx};
};

}  // namespace tess::test
