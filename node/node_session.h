// NodeSession: the node's side of the session services. It gives the logon and new-user cells
// what they need of the node (SessionPort), and does the accounts' part of ending a call
// (CallServices): the caller's record written back with the minutes and credits left, and the
// node's line removed from the node status table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/session_start.h"
#include "node/node_context.h"

namespace tess {

class NodeSession final : public SessionPort, public CallServices {
 public:
  explicit NodeSession(NodeContext& node) : node_(node) {}

  // SessionPort
  CellContext& Cells() override;
  VlConfig& Config() override;
  CallerState& Caller() override;
  uint16_t NodeNum() const override;
  bool NetMode() const override;
  int32_t ConSpeed() const override;
  std::string& TypedName() override;
  std::string& TypedPass() override;
  bool UserOn() const override;
  void SetUserOn(bool on) override;
  void Report(ReportCode code, std::string_view text) override;
  void HostCommand(std::string_view line) override;
  RamFileObj* DecompDes(std::string_view name) override;

  // CallServices
  void WriteBackUser() override;
  void NodeStatRemove(uint16_t node) override;

 private:
  NodeContext& node_;
};

}  // namespace tess
