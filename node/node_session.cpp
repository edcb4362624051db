/*
 * Forwards the session calls of the logon and new-user cells to one NodeContext, and settles the
 * caller's account when a call ends. The object holds only a reference to the node, so the
 * accessors that return references expose the node's own state, and a write through them changes
 * it directly.
 */
#include "node/node_session.h"

#include "accounts/accounting.h"
#include "accounts/node_status.h"
#include "accounts/user_base.h"
#include "cmdline/cmdline.h"
#include "link/psync.h"
#include "menus/menu_index.h"

namespace tess {

CellContext& NodeSession::Cells() { return node_.cells; }
VlConfig& NodeSession::Config() { return node_.config; }
CallerState& NodeSession::Caller() { return node_.caller; }
uint16_t NodeSession::NodeNum() const { return node_.args.NodeNum; }
bool NodeSession::NetMode() const { return node_.settings.NetMode; }
int32_t NodeSession::ConSpeed() const { return node_.ConSpeed; }
std::string& NodeSession::TypedName() { return node_.User_Name; }
std::string& NodeSession::TypedPass() { return node_.User_Pass; }
bool NodeSession::UserOn() const { return node_.UserOn(); }
void NodeSession::SetUserOn(bool on) { node_.SetUserOn(on); }
void NodeSession::Report(ReportCode code, std::string_view text) { node_.Report(code, text); }

void NodeSession::HostCommand(std::string_view line) {
  // A command given while the node has no link is dropped without a report.
  if (PSyncObj* link = node_.Link()) link->AddComStack(kHostAddress, line);
}

RamFileObj* NodeSession::DecompDes(std::string_view name) {
  // The qualifier selects the free function; unqualified, the name would find this one-argument
  // member and not compile.
  return tess::DecompDes(node_.cells.ram, node_.cells.console,
                         node_.config.VL_GetDir("COMPILEDDIR"), name);
}

void NodeSession::WriteBackUser() {
  CallerState& caller = node_.caller;
  // A caller whose record number is below the first user record is neither charged nor written.
  if (caller.user.UserRec < kFirstUserRec) return;
  // The charge is made before the write, so the record stored below already carries its result.
  ChargeCall(caller.acc, caller.user.User_ActiveData, node_.cells.clock);
  const std::string dir = node_.config.VL_GetDir("INDEXDIR");
  if (dir.empty()) return;
  UserObject base(dir, node_.cells.console);
  // A failed write shows only on the console; the code ending the call gets no result to test.
  if (!base.WriteBack(caller.user)) {
    node_.cells.console.Line("The caller's record was not written back");
  }
}

void NodeSession::NodeStatRemove(uint16_t node) {
  NodeStat_Sub(node_.config.VL_GetDir("CHATDIR"), node, node_.cells.console);
}

}  // namespace tess
