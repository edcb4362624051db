/*
 * Binds each cell type name in a fixed table to a function that builds the cell, and registers
 * those functions with the node's factory. Three small templates cover the constructor shapes the
 * cells have, so a table row needs only a name and a template instance. When the factory is asked
 * for a type, the stored callback adds the node's services to the net, handle and parent it
 * receives and returns a newly owned cell. Registration has to precede the node's start, which
 * queues the first answering cell.
 */
#include "node/session_cells.h"

#include <memory>
#include <string>
#include <string_view>

#include "accounts/chat_monitor.h"
#include "accounts/logon.h"
#include "accounts/new_user.h"
#include "accounts/user_pref.h"
#include "cells/file_lists.h"
#include "cells/message_lists.h"
#include "cells/reader.h"
#include "cells/who_lists.h"
#include "cells/writer.h"
#include "link/answer_cell.h"
#include "link/net_answer.h"
#include "menus/folder_cell.h"
#include "menus/menu_index.h"
#include "menus/tree_cell.h"
#include "node/access_gate.h"
#include "node/host_init.h"
#include "node/node_context.h"
#include "node/node_services.h"
#include "scripts/order_cells.h"
#include "transfers/extension_cell.h"
#include "transfers/host_recv.h"
#include "transfers/host_send.h"
#include "transfers/preview.h"
#include "transfers/trans_man.h"

namespace tess {

namespace {

using scripts::Ord_CellObj;
using scripts::Plt_CellObj;

using Make = std::unique_ptr<CellProto> (*)(NodeServices& services, CellNetProt& net,
                                            std::string_view handle, std::string_view parent);

// A row pairs a name with a plain function pointer, not a std::function, which lets the whole
// table be constexpr.
struct CellKind {
  std::string_view type;
  Make make;
};

// For cells whose constructor takes the node's services as its last argument. Each instance has
// exactly the signature of Make, so it can stand in the table directly.
template <typename Cell>
std::unique_ptr<CellProto> WithServices(NodeServices& services, CellNetProt& net,
                                        std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent, services);
}

// For cells that take a ListPorts instead. The one services object fills both of its members, so
// both ports reach the same node.
template <typename Cell>
std::unique_ptr<CellProto> WithListPorts(NodeServices& services, CellNetProt& net,
                                         std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent, ListPorts{services, services});
}

// For a cell that needs nothing from the node. The services parameter stays, unnamed, because the
// signature must still match Make.
template <typename Cell>
std::unique_ptr<CellProto> Plain(NodeServices& /*services*/, CellNetProt& net,
                                 std::string_view handle, std::string_view parent) {
  return std::make_unique<Cell>(net, handle, parent);
}

// Every cell type this node can make. The factory's other names (cellrt/cell_factory) create
// nothing until their cells are built; node/README.md lists what each cell uses.
constexpr CellKind kCells[] = {
    {"LOGON_PLATE", WithServices<LogonCell>},     {"RECV_RES", WithServices<CellResObj>},
    {"CALL_ANSWER", WithServices<AnswerCell>},    {"NET_CONNECT", WithServices<NetAnswerCell>},
    {"HOST_SEND", WithServices<HostSendCell>},    {"HOST_RECEIVE", WithServices<HostRecvCell>},
    {"SEND_PREVIEW", Plain<PreviewCell>},         {"TRANSMAN", WithServices<TransManCell>},
    {"HOSTINIT", WithServices<HostInitCell>},     {"MSGLIST", WithListPorts<MListObj>},
    {"MSGSEARCH", WithListPorts<MsgSearchObj>},   {"MAILBOX", WithListPorts<MailBoxObj>},
    {"MSGHISTORY", WithListPorts<HisListObj>},    {"NAMESERVER", WithListPorts<NameSrvObj>},
    {"ADMINLIST", WithListPorts<AdmListObj>},     {"CHATMON", WithServices<ChatMonObj>},
    {"MSGREADER", WithListPorts<ReaderCell>},     {"MSGWRITER", WithListPorts<WriterCell>},
    {"BULL_READ", WithServices<BullReadCell>},    {"FILELIST", WithListPorts<FlistObj>},
    {"FILESEARCH", WithListPorts<FileSearchObj>}, {"NEWUSER_PLATE", WithServices<NewUserCell>},
    {"USER_PREF", WithServices<UserPrefCell>},    {"WHOLIST", WithServices<WhoListObj>},
    {"WHOCALLED", WithServices<CallListObj>},     {"MENU_PLATE", WithServices<Plt_CellObj>},
    {"ORDER_MAN", WithServices<Ord_CellObj>},     {kFolderCellType, WithServices<MenuManCell>},
    {"DLL_LINK", WithServices<LinkUpObj>},        {"SYS_TREE", WithServices<TreeManCell>},
};

}  // namespace

// Run calls this once the link maker is set and before node.Start(). The callbacks keep a
// reference to the node's services, so those must outlive any use of the factory.
void RegisterSessionCells(NodeContext& node) {
  CellFactory& factory = node.cells.factory;
  NodeServices& services = node.Services();
  for (const CellKind& kind : kCells) {
    // The function pointer is copied into the callback, so it does not depend on the loop
    // variable. Capturing services by reference is sound after this function returns, because it
    // refers to the node's object and not to a local one.
    factory.Register(kind.type, [&services, make = kind.make](CellNetProt& net, std::string_view h,
                                                              std::string_view p) {
      return make(services, net, h, p);
    });
  }
  // The index is opened from the compiled directory into the node's own RAM file store, so the
  // configuration must be loaded before this runs.
  OpenMenuIndex(node.cells.ram, node.config.VL_GetDir("COMPILEDDIR"));
  InstallAccessGate(node);
}

}  // namespace tess
