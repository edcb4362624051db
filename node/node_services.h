// NodeServices: the node's one implementation of the call services (cellrt/call_services.h),
// with the accounts level (SessionServices: the caller, the configuration, the designs) and the
// bases level (BaseServices: GoPtr and FGoPtr). Every cell of the node's factory gets this one
// object, and the cell runtime reaches it as CellContext::node.
//
// It holds nothing of its own but the purchase queue: every answer is read from the node
// (NodeContext) at the moment it is asked, so nothing a cell learns outlives what the node
// rebuilds at a call's end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session_start.h"
#include "bases/base_services.h"
#include "scripts/script_services.h"

namespace tess {

class NodeContext;

// A client's name for a text file as a path in text_dir (ending in "/"): the name's last
// component after "\\", "/" or ":", when that is a plain name without wildcards naming a regular
// file there, found in any letter case; "" for anything else.
std::string ResolveTextName(std::string_view text_dir, std::string_view name);

class NodeServices final : public scripts::ScriptServices, public BaseServices {
 public:
  explicit NodeServices(NodeContext& node);

  // -- CallServices
  void Report(ReportCode code, std::string_view text) override;
  uint16_t NodeNum() const override;
  bool UserOn() const override;
  void SetUserOn(bool on) override;
  bool MayOpen(std::string_view command, std::string_view target) override;
  std::string ResolveBulletin(std::string_view name) override;
  void Recycle() override;
  void HostCommand(std::string_view line) override;
  void AddComStack(std::string_view dest, std::string_view line) override;
  void LeaveNodeStatus() override;

  bool NetMode() const override;
  int32_t ConSpeed() const override;
  void SetConSpeed(int32_t speed) override;
  void SetIoRouted(bool routed) override;
  int32_t FileBlock() const override;
  void SetFileBlock(int32_t size) override;
  platform::ComPort* Line() override;
  long LineSpeed() const override;
  std::string ModemInit() const override;
  std::string SpoolRoot() const override;
  std::string SpoolDir() const override;
  bool EnterCallDir(std::string_view dir) override;

  std::string Setting(std::string_view key) const override;
  bool Flag(std::string_view key) const override;
  std::string Dir(std::string_view key) const override;
  bool UseMultiAdmin() override;
  std::string SysOpName() override;

  void SetTypedLogon(std::string_view name, std::string_view pass) override;
  std::string TypedName() const override;
  std::string TakeTypedPass() override;

  std::string CallerName() const override;
  bool CheckNewMail() override;
  void StartMailCheck() override;
  uint32_t Random(uint32_t n) override;
  bool AppendProduct(std::string_view name, int quantity, double price) override;
  double ProductTotal() const override;
  void ClearProducts() override;
  std::string OrderManHand() const override { return order_man_hand_; }
  void SetOrderManHand(std::string_view hand) override { order_man_hand_ = std::string(hand); }
  uint16_t TakeLinkInc() override;
  int32_t FindUser(std::string_view name) override;
  bool ReadUser(int32_t rec, UserType& out) override;
  bool WriteBackCaller() override;

  // -- SessionServices
  CellContext& Cells() override;
  VlConfig& Config() override;
  CallerState& Caller() override;
  RamFileObj* DecompDes(std::string_view name) override;
  UserIndexCache* UserIndex() override;
  ChatManObj* ChatFile() override;
  void CallerIdentityChanged() override;

  // -- ScriptServices
  scripts::ProdQueue& Products() override { return products_; }
  scripts::PrintSink& Printer() override;

  // -- BaseServices
  MessageObj* MessageBase() override;
  GoFObj* FileBase() override;

 private:
  NodeContext& node_;
  scripts::ProdQueue products_;
  std::string order_man_hand_;
};

}  // namespace tess
