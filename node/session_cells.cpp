#include "node/session_cells.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/logon.h"
#include "accounts/new_user.h"
#include "accounts/user_pref.h"
#include "cells/message_lists.h"
#include "link/answer_cell.h"
#include "link/net_answer.h"
#include "menus/menu_index.h"
#include "node/access_gate.h"
#include "node/host_init.h"
#include "node/node_context.h"
#include "node/node_services.h"
#include "transfers/host_recv.h"
#include "transfers/host_send.h"
#include "transfers/preview.h"
#include "transfers/trans_man.h"

namespace tess {

namespace {

using Make = std::unique_ptr<CellProto> (*)(NodeServices& services, CellNetProt& net,
                                            std::string_view handle, std::string_view parent);

struct CellKind {
  std::string_view type;
  Make make;
};

template <typename Cell>
std::unique_ptr<CellProto> WithServices(NodeServices& services, CellNetProt& net,
                                        std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent, services);
}

template <typename Cell>
std::unique_ptr<CellProto> WithListPorts(NodeServices& services, CellNetProt& net,
                                         std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent, ListPorts{services, services});
}

template <typename Cell>
std::unique_ptr<CellProto> Plain(NodeServices& /*services*/, CellNetProt& net,
                                 std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent);
}

// Every cell type this node can make. The factory's other names (cellrt/cell_factory) create
// nothing until their cells are built; node/README.md lists what each cell uses.
constexpr CellKind kCells[] = {
    {"LOGON_PLATE", WithServices<LogonCell>},   {"RECV_RES", WithServices<CellResObj>},
    {"CALL_ANSWER", WithServices<AnswerCell>},  {"NET_CONNECT", WithServices<NetAnswerCell>},
    {"HOST_SEND", WithServices<HostSendCell>},  {"HOST_RECEIVE", WithServices<HostRecvCell>},
    {"SEND_PREVIEW", Plain<PreviewCell>},       {"TRANSMAN", WithServices<TransManCell>},
    {"HOSTINIT", WithServices<HostInitCell>},   {"MSGLIST", WithListPorts<MListObj>},
    {"MSGSEARCH", WithListPorts<MsgSearchObj>}, {"MAILBOX", WithListPorts<MailBoxObj>},
    {"MSGHISTORY", WithListPorts<HisListObj>},  {"NAMESERVER", WithListPorts<NameSrvObj>},
    {"ADMINLIST", WithListPorts<AdmListObj>},   {"NEWUSER_PLATE", WithServices<NewUserCell>},
    {"USER_PREF", WithServices<UserPrefCell>},
};

}  // namespace

void RegisterSessionCells(NodeContext& node) {
  CellFactory& factory = node.cells.factory;
  NodeServices& services = node.Services();
  for (const CellKind& kind : kCells) {
    factory.Register(kind.type, [&services, make = kind.make](CellNetProt& net, std::string_view h,
                                                              std::string_view p) {
      return make(services, net, h, p);
    });
  }
  // TEST ONLY: with TESS_E2E_DOWNLOADS set (the end-to-end tests, until the file lists exist),
  // FILELIST is a stand-in that queues one file of that directory for download.
  if (const char* offer = std::getenv(std::string(QueueDownloadCell::kEnvironment).c_str())) {
    factory.Register("FILELIST", [dir = std::string(offer)](CellNetProt& net, std::string_view h,
                                                            std::string_view p) {
      return std::make_unique<QueueDownloadCell>(net, h, p, dir);
    });
  }
  OpenMenuIndex(node.cells.ram, node.config.VL_GetDir("COMPILEDDIR"));
  InstallAccessGate(node);
}

}  // namespace tess
