// Fuzz target: arbitrary bytes from the peer as the line input of the serial transport. They
// arrive in uneven pieces with time passing between them, so the block reader, the stall timer
// and the NAK/SYNC/LINK state machine all see them. Whatever arrives, the link must not crash,
// overrun or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "platform/console.h"

namespace {

class StepClock final : public tess::platform::Clock {
 public:
  uint64_t MonotonicMs() override { return ms; }
  tess::platform::LocalTime Now() override { return {}; }
  void SleepMs(uint32_t n) override { ms += n; }
  uint64_t ms = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  StepClock clock;
  tess::platform::NullConsole console;
  tess::CellContext ctx(clock, console);
  tess::platform::MemoryLine line(clock, 0);
  line.peer().open(1, 0);
  tess::NewTrans link(ctx, line.host(), 1, 28800);
  line.setCarrier(true);
  ctx.link = &link;
  link.SendCMD("CELL0002", "CMD=SOMETHING TO ACKNOWLEDGE");

  uint8_t sink[4096];
  for (std::size_t at = 0; at < size;) {
    // The first byte of each piece sets its length and the time that passes before it.
    const uint8_t ctl = data[at++];
    const std::size_t n = std::min<std::size_t>(size - at, 1 + (ctl & 0x3F));
    line.peer().write(data + at, n);
    at += n;
    clock.ms += (ctl >> 6) == 3 ? 2000 : (ctl >> 6) * 60;
    link.Run();
    while (line.peer().read(sink, sizeof sink) > 0) {
    }
    for (const auto& e : std::vector<tess::StackType>(link.ComStack())) link.FindCommand(e.DestApp);
  }
  // Let every timer run out.
  for (int i = 0; i < 40; ++i) {
    clock.ms += 1000;
    link.Run();
    while (line.peer().read(sink, sizeof sink) > 0) {
    }
  }
  ctx.link = nullptr;
  return 0;
}
