// A small installation for the list tests: MSGLIST.DAT with two public areas and the private
// area, written through the message base's own writer (a second MessageObj, as another node);
// a user base written through UserObject::Register; VL_CFG.INI with ADMIN_LIST; the caller
// Alice Smith; and the node as the lists see it (ListNode), with stand-in cells recording the
// readers, writers and searches the lists ask for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bases/message_base.h"
#include "cells/message_lists.h"
#include "common/config.h"
#include "tests/cells/list_support.h"
#include "tests/support/fakes.h"

namespace tess::test {

// Counts: message ids and file-base ids come out the same in every run.
class CountingRandom final : public RandomSource {
 public:
  uint32_t Random(uint32_t n) override { return n == 0 ? 0 : (next_ += 7919u) % n; }

 private:
  uint32_t next_ = 0;
};

class ListNode final : public SessionServices, public BaseServices {
 public:
  ListNode(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  MessageObj* MessageBase() override { return base.get(); }
  void Report(ReportCode, std::string_view text) override { reports.emplace_back(text); }
  std::string SysOpName() override { return "Sys Op"; }

  CallerState caller;
  std::unique_ptr<MessageObj> base;
  std::vector<std::string> reports;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// Records its creation and every message; stands in for readers, writers and searches.
class StubCell final : public CellProto {
 public:
  StubCell(CellNetProt& net, std::string_view h, std::string_view p, std::string type,
           std::vector<std::string>* log)
      : CellProto(net, h, p), log_(log) {
    log_->push_back("N " + type + ", " + std::string(h) + ", " + std::string(p));
  }
  void CommandProc() override {
    log_->push_back(CellHandle + " " + In_Msg);
    SetMsg("");
  }

 private:
  std::vector<std::string>* log_;
};

class ListHome {
 public:
  explicit ListHome(std::string_view caller = "Alice Smith");
  ~ListHome();

  uint32_t General() const { return general_; }
  uint32_t Other() const { return other_; }
  static constexpr uint32_t Private() { return kPrivateAreaHandle; }

  // Posts through the second node's base; returns the message id.
  uint32_t Post(uint32_t area, std::string_view from, std::string_view to,
                std::string_view subj = "Subject", std::string_view text = "Hello\r\n",
                int32_t date = 789004800);
  // Sets attributes as another node would (Msg_Del, Msg_Recv).
  void SetAttr(uint32_t area, uint32_t id, uint32_t attr, std::string_view as = "Sys Op");
  // Adds a user through the user base's own writer; returns the record.
  int32_t AddUser(std::string_view name, std::string_view city);

  // Adds a list cell and sends it `setres`.
  template <typename Cell>
  Cell& Open(std::string_view handle, std::string_view setres) {
    env.ctx.CellDrv.AddCell(std::make_unique<Cell>(env.ctx.CellDrv, handle, "0", Ports()));
    env.ctx.CellDrv.AddMsg(handle, setres);
    return *dynamic_cast<Cell*>(env.ctx.CellDrv.FindCell(handle));
  }
  ListPorts Ports() { return ListPorts{node, node}; }
  std::vector<SentPacket> Run(int passes = 8) { return RunPasses(env, passes); }
  void Send(std::string_view dest, std::string_view line) { env.ctx.CellDrv.AddMsg(dest, line); }
  // A fresh reader of the files, as a third node would see them.
  std::unique_ptr<MessageObj> Fresh(std::string_view user = "Sys Op");

  LinkedContext env;
  TempDir dir;
  VlConfig config{env.ctx.ram, env.console};
  ListNode node{env.ctx, config};
  std::vector<std::string> net_log;  // what the stand-in cells were asked

 private:
  BaseEnv BaseEnvFor();
  CountingRandom random_;
  uint32_t general_ = 0, other_ = 0;
  std::unique_ptr<MessageObj> writer_;
};

}  // namespace tess::test
