// A small home for the who lists: CHATDIR and VLLAUNCHDIR in a temporary directory, the caller
// (Ann Other by default), the node as the lists see it (WhoNode) and a stand-in for the session
// monitor that records what it is sent. Header-only: the tests, the fuzz target and the bench
// share it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/node_status.h"
#include "accounts/session_start.h"
#include "cellrt/cellnet.h"
#include "cells/who_lists.h"
#include "common/config.h"
#include "common/user_record.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess::test {

class WhoNode final : public SessionServices {
 public:
  WhoNode(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  void Report(ReportCode, std::string_view text) override { reports.emplace_back(text); }

  CallerState caller;
  std::vector<std::string> reports;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// Records every message it gets ("handle line").
class Recorder final : public CellProto {
 public:
  Recorder(CellNetProt& net, std::string_view h, std::vector<std::string>* log)
      : CellProto(net, h, "0"), log_(log) {}
  void CommandProc() override {
    log_->push_back(In_Msg);
    In_Msg.clear();
  }

 private:
  std::vector<std::string>* log_;
};

class WhoHome {
 public:
  static constexpr std::string_view kMonitor = "CHATMON1";

  explicit WhoHome(std::string_view caller = "ann other") {
    dir.Write("CHAT/.keep", "");
    dir.Write("LAUNCH/.keep", "");
    dir.Write("VL_DIRS.INI",
              "CHATDIR=" + dir.str() + "CHAT/\r\nVLLAUNCHDIR=" + dir.str() + "LAUNCH/\r\n");
    dir.Write("VL_CFG.INI", "AdminName=Sys Op\r\n");
    config.SetHome(dir.str());
    config.Load_VL_INI();
    env.ctx.ram.SetLimitHook([] {}, dir.str());
    env.link.spool_line = true;
    SetFieldText(node.caller.user.User_ActiveData.Name, caller);
    env.ctx.CellDrv.AddCell(std::make_unique<Recorder>(env.ctx.CellDrv, kMonitor, &monitor_log));
    // Now, and the files' dates, on one clock: the machine's, unless a test moves the wall.
    env.clock.SetWall(platform::ToLocalTime(static_cast<int64_t>(std::time(nullptr))));
  }
  ~WhoHome() { env.ctx.CellDrv.NetRefresh(); }

  std::string NodeStatPath() const { return dir.str() + "CHAT/" + std::string(kNodeStatName); }
  std::string DayCallPath() const { return dir.str() + "LAUNCH/" + std::string(kDayCallName); }
  void WriteNodeStat(std::string_view text) const { dir.Write("CHAT/NODESTAT.DAT", text); }
  // The log, last changed at `posix` (now when 0).
  void WriteDayCall(std::string_view text, int64_t posix = 0) const {
    dir.Write("LAUNCH/DAYCALL.LOG", text);
    if (posix != 0) SetModified(DayCallPath(), posix);
  }
  static void SetModified(const std::string& path, int64_t posix) {
    struct timespec times[2] = {{static_cast<time_t>(posix), 0}, {static_cast<time_t>(posix), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  // Adds a list cell with `parent` and sends it `setres`.
  template <typename Cell>
  Cell& Open(std::string_view handle, std::string_view parent, std::string_view setres) {
    env.ctx.CellDrv.AddCell(std::make_unique<Cell>(env.ctx.CellDrv, handle, parent, node));
    env.ctx.CellDrv.AddMsg(handle, setres);
    return *dynamic_cast<Cell*>(env.ctx.CellDrv.FindCell(handle));
  }
  void Send(std::string_view dest, std::string_view line) { env.ctx.CellDrv.AddMsg(dest, line); }
  // Runs the cell net `passes` times, draining the link after each; everything sent.
  std::vector<SentPacket> Run(int passes = 4) {
    std::vector<SentPacket> all = env.link.Drain();
    for (int i = 0; i < passes; ++i) {
      env.ctx.CellDrv.RunNet();
      auto s = env.link.Drain();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }

  LinkedContext env;
  TempDir dir;
  VlConfig config{env.ctx.ram, env.console};
  WhoNode node{env.ctx, config};
  std::vector<std::string> monitor_log;
};

}  // namespace tess::test
