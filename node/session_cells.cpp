#include "node/session_cells.h"

#include <memory>

#include "accounts/logon.h"
#include "link/net_link.h"
#include "node/host_init.h"
#include "node/node_context.h"
#include "transfers/host_send.h"

namespace tess {

namespace {

SenderHooks HooksFor(NodeContext& node) {
  SenderHooks hooks;
  hooks.net_mode = node.settings.NetMode;
  hooks.spool_dir = [&node] {
    const auto* net = dynamic_cast<const P_NetObj*>(node.Link());
    return net && net->InCallDir() ? net->SpoolDir() : std::string();
  };
  return hooks;
}

}  // namespace

void RegisterSessionCells(NodeContext& node) {
  CellFactory& factory = node.cells.factory;
  factory.Register("HOSTINIT", [&node](CellNetProt& net, std::string_view h, std::string_view p) {
    return std::make_unique<HostInitCell>(net, h, p, node);
  });
  factory.Register("HOST_SEND", [&node](CellNetProt& net, std::string_view h, std::string_view p) {
    return std::make_unique<HostSendCell>(net, h, p, HooksFor(node));
  });
  factory.Register("RECV_RES", [&node](CellNetProt& net, std::string_view h, std::string_view p) {
    return std::make_unique<CellResObj>(net, h, p, HooksFor(node));
  });
  factory.Register("LOGON_PLATE",
                   [&node](CellNetProt& net, std::string_view h, std::string_view p) {
                     return std::make_unique<LogonCell>(net, h, p, node.Session());
                   });
  OpenMenuIndex(node, node.config.VL_GetDir("COMPILEDDIR"));
}

}  // namespace tess
