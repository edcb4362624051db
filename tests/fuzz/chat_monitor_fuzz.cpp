// Fuzz target: the session monitor on a fake link and a temporary CHATDIR, fed arbitrary
// contents of CHATSEM.DAT (with a few of its slots made "new") and arbitrary client command
// lines (every chat command, with arbitrary CHANNEL=, NAME=(, FROM=(, TEXT=( and CHATBLOCK data).
// Whatever comes: no crash, the file keeps its size, and nothing is written for a channel the
// monitor never opened a window for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "accounts/chat_file.h"
#include "accounts/chat_monitor.h"
#include "accounts/session_start.h"
#include "cmdline/cmdline.h"
#include "common/text.h"
#include "platform/le.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

const std::string& ChatDir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/tess-fuzz-chat-" +
                    std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

class Port final : public SessionServices {
 public:
  Port(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  bool UserOn() const override { return true; }
  uint32_t Random(uint32_t n) override { return n ? (draw += 7919) % n : 0; }
  ChatManObj* ChatFile() override { return chat; }
  CallerState caller;
  ChatManObj* chat = nullptr;
  uint32_t draw = 0;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

constexpr std::string_view kCommands[] = {"NEWCHAT",     "INVITE",    "PAGE",    "QUESTION_YES",
                                          "QUESTION_NO", "CHATBLOCK", "WHOLIST", "CLOSED"};
constexpr std::string_view kMon = "CELL00C8";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace
}  // namespace tess

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tess;
  const std::string& dir = ChatDir();
  const std::string path = dir + std::string(ChatManObj::kFileName);
  const std::string in(reinterpret_cast<const char*>(data), size);
  // The first two bytes: how much of the input is the chat file; then one byte: how many of
  // its slots become new once the monitor is running.
  std::size_t file_part = size >= 2 ? GetLe16(in, 0) : 0;
  std::size_t at = std::min<std::size_t>(size, 3);
  file_part = std::min(file_part, size - at);
  std::string file = in.substr(at, file_part);
  file.resize(ChatManObj::kFileSize, '\0');
  at += file_part;
  const int fresh = size >= 3 ? static_cast<uint8_t>(in[2]) % 40 : 0;
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }

  test::LinkedContext w;
  VlConfig config(w.ctx.ram, w.console);
  Port port(w.ctx, config);
  w.ctx.node = &port;
  SetFieldText(port.caller.user.User_ActiveData.Name, "Fuzz Caller");
  port.caller.user.User_ActiveData.TimeLeft = 100;
  std::unique_ptr<ChatManObj> chat = ChatManObj::Open(dir, w.console);
  if (!chat) return 0;
  port.chat = chat.get();
  std::unique_ptr<ChatManObj> watch = ChatManObj::Open(dir, w.console);
  w.ctx.CellDrv.AddCell(std::make_unique<ChatMonObj>(w.ctx.CellDrv, kMon, "CELL0001", port));
  w.clock.AdvanceTicks(19);
  watch->StartReading();
  if (fresh > 0) {  // some of what was there becomes news for the monitor
    const uint16_t seq = *chat->GetSeq();
    watch->SetLastSeq(static_cast<uint16_t>(seq + fresh));
    std::string b(2, '\0');
    PutLe16(b, 0, static_cast<uint16_t>(seq + fresh));
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f) {
      std::fwrite(b.data(), 1, 2, f);
      std::fclose(f);
    }
  }

  std::set<int32_t> joined;  // every channel the monitor opened a window for
  auto pass = [&] {
    w.ctx.CellDrv.RunNet();
    w.link.Deliver();
    for (const auto& s : w.link.Drain()) {
      if (s.kind == P_ComPkt && ExtractToken(s.bytes, "CMD=", 0) == "CHAT_BOX") {
        joined.insert(Hex2Long(ExtractToken(s.bytes, "DATA=", 0)));
      }
    }
    // What the monitor wrote: chat lines and invitations only for its channels.
    ChatElement m;
    while (watch->ReadChat(m) == ChatManObj::Read::kMessage) {
      if (m.Channel > 0) Check(joined.count(m.Channel) > 0);
      if (m.Channel < 0 && m.Channel != -2 && m.Channel != -3) {
        Check(joined.count(-static_cast<int64_t>(m.Channel)) > 0);
      }
    }
  };
  for (int i = 0; i < fresh + 2; ++i) pass();

  // The rest: one command a line; its first byte picks the command.
  int packet = 0;
  while (at < size) {
    std::size_t end = in.find('\n', at);
    if (end == std::string::npos) end = size;
    const std::string line = in.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::string_view cmd = kCommands[static_cast<uint8_t>(line[0]) % 8];
    std::string rest = line.substr(1);
    if (cmd == "CHATBLOCK") {
      const std::string p = "PKT" + std::to_string(9000 + packet++ % 900);
      w.link.InjectFile(p + ".RES", rest);
      rest = "DATA=" + p + " " + rest;
    }
    w.link.InjectCommand(kMon, Cut("CMD=" + std::string(cmd) + " " + rest, kLineWidth));
    pass();
    pass();
    w.clock.AdvanceMs(700);
  }
  w.ctx.CellDrv.NetRefresh();  // the call ends: its leaving notices too
  pass();
  Check(std::filesystem::file_size(path) == ChatManObj::kFileSize);
  w.ctx.node = nullptr;
  return 0;
}
