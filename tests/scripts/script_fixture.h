// What the script tests share: a context with the fake link, a real variable list, the purchase
// queue, a printer that records its jobs, a temporary home with SCRIPTDIR, and the node as the
// template and order cells see it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/config.h"
#include "common/text.h"
#include "scripts/order_cells.h"
#include "scripts/parse_list.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace tess::test {

class RecordingPrinter final : public scripts::PrintSink {
 public:
  bool PrintLines(const std::vector<std::string>& lines) override {
    jobs.push_back(lines);
    return ok;
  }
  std::vector<std::vector<std::string>> jobs;
  bool ok = true;
};

class ScriptNode final : public scripts::ScriptServices {
 public:
  ScriptNode(CellContext& ctx, VlConfig& config) : queue(ctx.console), ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  scripts::ProdQueue& Products() override { return queue; }
  scripts::PrintSink& Printer() override { return printer; }
  std::string OrderManHand() const override { return order_man; }
  void SetOrderManHand(std::string_view hand) override { order_man = std::string(hand); }
  void AddComStack(std::string_view dest, std::string_view line) override {
    stacked.push_back(std::string(dest) + " " + std::string(line));
  }

  CallerState caller;
  scripts::ProdQueue queue;
  RecordingPrinter printer;
  std::string order_man;
  std::vector<std::string> stacked;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// A home whose VL_DIRS.INI names SCRIPTDIR.
struct ScriptHome {
  ScriptHome() {
    dir.Write("VL_DIRS.INI", "SCRIPTDIR=" + dir.str() + "SCRIPTS/\r\n");
    dir.Write("VL_CFG.INI", "\r\n");
    dir.Write("SCRIPTS/.keep", "");
    env.ctx.SetHome(dir.str());
    config.SetHome(dir.str());
    config.Load_VL_INI();
    baseline = env.ctx.ram.OpenCount();
  }
  // The cells go while the node they were given is still here.
  ~ScriptHome() { env.ctx.CellDrv.NetRefresh(); }
  void Script(std::string_view name, std::string_view text) const {
    dir.Write("SCRIPTS/" + std::string(name), text);
  }
  // A RAM file holding `text`, as an arriving answer file would.
  RamFileObj* RamText(std::string_view name, std::string_view text) {
    RamFileObj* f = env.ctx.ram.RamOpenFile(name, 2048, 1, 16000);
    f->RF_Write(text);
    f->RF_Seek(0);
    return f;
  }
  scripts::ScriptEnv Env() {
    return scripts::ScriptEnv{env.ctx,      node.caller.vars, node.queue,
                              node.printer, dir.str(),        DriveMap::Parse("", dir.str()),
                              "TEST.SCR"};
  }

  LinkedContext env;
  TempDir dir;
  VlConfig config{env.ctx.ram, env.console};
  ScriptNode node{env.ctx, config};
  std::size_t baseline = 0;  // the RAM files the configuration keeps open
};

}  // namespace tess::test
