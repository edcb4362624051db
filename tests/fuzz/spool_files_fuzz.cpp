// Fuzz target: arbitrary bytes as the client's block files in the spool directory. The input is
// cut into up to four files; whatever they hold, the network link must not crash, overrun or
// leak, and a corrupt file ends the call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "link/net_link.h"
#include "platform/console.h"

namespace {

const std::string& SpoolDir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/tess-fuzz-spool-" +
                    std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = SpoolDir();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e, ec);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  for (uint32_t i = 0; i < 4 && at < size; ++i) {
    const std::size_t n =
        std::min<std::size_t>(size - at, 1 + (static_cast<uint8_t>(bytes[at]) * 64u));
    if (std::FILE* f = std::fopen((dir + tess::P_NetObj::BlockFileName(i, ".CLI")).c_str(), "wb")) {
      std::fwrite(bytes.data() + at, 1, n, f);
      std::fclose(f);
    }
    at += n;
  }

  tess::platform::ManualClock clock;
  tess::platform::NullConsole console;
  tess::CellContext ctx(clock, console);
  {
    tess::P_NetObj link(ctx, true, dir);
    ctx.link = &link;
    link.EnterCallDir(dir);
    link.Run();
    link.Run();
    for (const auto& e : std::vector<tess::StackType>(link.ComStack())) link.FindCommand(e.DestApp);
    ctx.link = nullptr;
  }
  return 0;
}
