/*
 * Plays the host's end of a call so tests can drive the client without a real host. Each
 * constructor only puts out an invitation, a greeting on the line or a NETREADY file in the spool.
 * Step() then waits for the client's answer, builds the matching link once, and from then on runs
 * it and moves arriving commands into `got`. The sending methods queue on that link and on RAM
 * files of the shared context, so they may be called only after Linked() turns true.
 */
#include "tests/client/scripted_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess::test {

namespace {

void WriteFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace

ScriptedHost::ScriptedHost(ManualClock& clock, platform::ComPort& port)
    : ctx(clock, console), clock_(clock), port_(&port) {
  port.writeText("Tessaline <TM> v1.00a\r\n\r\r\nInitiating Kavo-QZ Client/Server Session... ");
  port.writeText("\r\n\x1B[7<\rTRY 1");
  qzok_ = StringWait(clock, "QZOK", 1000000);
}

ScriptedHost::ScriptedHost(ManualClock& clock, std::string root, int node)
    : ctx(clock, console), clock_(clock), root_(std::move(root)), node_(node) {
  ::mkdir(root_.c_str(), 0777);
  WriteFile(root_ + "NETREADY." + std::to_string(node),
            "Waiting Net for Net Connect on " + std::to_string(node) + "\r\n");
}

void ScriptedHost::Step() {
  if (!link_ && port_) {
    // QZOK has to be consumed here, before the link exists, because from then on the link reads
    // the same port.
    if (!qzok_.Poll(*port_)) return;
    kept_ = std::make_unique<KeptPort>(*port_);
    auto link = std::make_unique<NewTrans>(ctx, *kept_, 1, 28800);
    serial_ = link.get();
    link_ = std::move(link);
    ctx.link = link_.get();
  } else if (!link_) {
    const std::string init = root_ + "NETINIT." + std::to_string(node_);
    struct stat st {};
    if (::stat(init.c_str(), &st) != 0) return;
    ::unlink(init.c_str());
    auto link = std::make_unique<P_NetObj>(ctx, true, root_);
    call_dir_ = root_ + "LINK" + std::to_string(node_) + "/";
    link->EnterCallDir(call_dir_);
    link->SetStartWait(0);
    net_ = link.get();
    link_ = std::move(link);
    ctx.link = link_.get();
  }
  link_->Run();
  Collect();
}

void ScriptedHost::Collect() {
  // FindCommand may change the stack being walked, so the scan starts again from the first entry
  // after each hit, and `dest` is a copy. An empty line means that entry yields nothing yet; later
  // entries are still tried.
  for (bool more = true; more;) {
    more = false;
    const auto& stack = link_->ComStack();
    for (std::size_t i = 0; i < stack.size(); ++i) {
      const std::string dest = stack[i].DestApp;
      const std::string line = link_->FindCommand(dest);
      if (line.empty()) continue;
      got.emplace_back(dest, line);
      more = true;
      break;
    }
  }
}

std::string ScriptedHost::Got(std::string_view dest, std::string_view cmd) const {
  for (const auto& [d, line] : got) {
    if (d == dest && ExtractToken(line, "CMD=", 0) == cmd) return line;
  }
  return {};
}

std::string ScriptedHost::TakeFile(const std::string& name) {
  RamFileObj* f = ctx.ram.GetFileHandle(name);
  if (!f) return {};
  std::string data(f->View());
  ctx.ram.RamCloseFile(f);
  return data;
}

void ScriptedHost::Send(std::string_view dest, std::string_view line) {
  link_->SendCMD(dest, line);
}

void ScriptedHost::SendData(std::string_view name, std::string_view data, int kind) {
  const auto size = static_cast<int32_t>(data.size());
  RamFileObj* f = ctx.ram.RamOpenFile(name, size + 1, 1, size + 1024);
  f->RF_BlockWrite(data.data(), size);
  link_->StackSetFile(kind, f, name);
}

void ScriptedHost::OpenTransfer(std::string_view cmd, std::string_view window,
                                std::string_view description) {
  const std::string p = MakePktHandle(ctx.handles);
  SendData(p, description);
  Send("*", "CMD=" + std::string(cmd) + " DEST=" + std::string(window) + " DATA=" + p +
                " PEND=" + p + ".RES," + std::to_string(description.size()));
}

void ScriptedHost::SendFile(std::string_view window, std::string_view name, std::string_view data,
                            int piece) {
  // The file must be in the call directory before NETFILE names it. `piece` plays no part on this
  // path.
  if (net_) {
    WriteFile(call_dir_ + std::string(name), data);
    Send(window, "CMD=NETFILE DATA=" + std::string(name) + " EXTRA=" + std::to_string(data.size()));
    return;
  }
  std::size_t at = 0;
  for (;;) {
    // A piece shorter than `piece` marks the end: 2500 bytes in pieces of 1024 go as 1024, 1024
    // and a last 452. An exact multiple ends with an empty LASTBLOCK, so 1024 bytes give a full
    // NEWBLOCK and then PENDDATA=0. `piece` must be above zero, or the loop never ends.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(piece), data.size() - at);
    const bool last = n < static_cast<std::size_t>(piece);
    const std::string block = "FIL" + MakePktHandle(ctx.handles).substr(3);
    SendData(block, data.substr(at, n));
    Send(window, std::string(last ? "CMD=LASTBLOCK" : "CMD=NEWBLOCK") + " DATA=" + block +
                     " PENDDATA=" + std::to_string(n));
    at += n;
    if (last) break;
  }
}

void ScriptedHost::HangUp() {
  if (net_) {
    WriteFile(call_dir_ + "H_CLOSE", "CLOSE LINK\r\n");
  } else if (port_) {
    port_->close();
  }
}

}  // namespace tess::test
