// Fuzz target: arbitrary bytes from the peer through the frame and block layer. Whatever
// arrives, the link must not crash, overrun or leak; corrupt input ends the call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/net_link.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tess::platform::ManualClock clock;
  tess::platform::NullConsole console;
  tess::CellContext ctx(clock, console);
  tess::P_NetObj link(ctx);
  ctx.link = &link;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As a block (the network spool hands whole block files over) ...
  if (auto block = tess::P_NetObj::ParseBlock(bytes)) link.FeedIn(block->Data);
  // ... and as a raw frame stream, fed in uneven pieces as a serial line would.
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = 1 + (data[at] % 97);
    link.FeedIn(bytes.substr(at, n));
    link.Buff_To_Pkt();
    at += n;
  }
  for (const auto& e : std::vector<tess::StackType>(link.ComStack())) link.FindCommand(e.DestApp);
  link.FindCommand("@HOST");
  ctx.link = nullptr;
  return 0;
}
