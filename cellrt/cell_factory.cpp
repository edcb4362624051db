/*
 * Binds makers to a fixed set of names, then serves each creation request by splitting its text,
 * running the bound maker and handing the new cell to the manager, which owns it from then on.
 */
#include "cellrt/cell_factory.h"

#include <algorithm>

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess {

const std::vector<std::string_view>& CellFactory::TypeNames() {
  static const std::vector<std::string_view> kNames = {
      "CHATMON",     "LOGON_PLATE",  "NEWUSER_PLATE", "RECV_RES",   "CALL_ANSWER", "ADMINLIST",
      "SYS_TREE",    "MENU_LOAD",    "MENUADM_LOAD",  "FILELIST",   "MSGLIST",     "MSGREADER",
      "NET_CONNECT", "MSGWRITER",    "MSGSEARCH",     "MAILBOX",    "MSGHISTORY",  "ORDER_MAN",
      "HOST_SEND",   "HOST_RECEIVE", "NAMESERVER",    "FILEMANINT", "FILESEARCH",  "SEND_PREVIEW",
      "TRANSMAN",    "WHOLIST",      "WHOCALLED",     "DLL_LINK",   "HOSTINIT",    "BULL_READ",
      "MENU_PLATE",  "USER_PREF",
  };
  return kNames;
}

bool CellFactory::Register(std::string_view type, Maker maker) {
  const auto& names = TypeNames();
  // "MENUADM_LOAD" is a known request for which no cell exists.
  if (type == "MENUADM_LOAD" || std::find(names.begin(), names.end(), type) == names.end()) {
    return false;
  }
  // Registering a name again replaces its earlier maker.
  makers_[std::string(type)] = std::move(maker);
  return true;
}

std::string CellFactory::CellAllocator(CellNetProt& net, std::string_view args) const {
  std::string list(args);
  // Each call takes the next item off `list`, so the order matters: "MSGLIST, H1, 0" yields type
  // "MSGLIST", handle "H1", parent "0".
  const std::string type = Cut(RipString(list), kRouteWidth);
  std::string handle = Cut(RipString(list), kRouteWidth);
  const std::string parent = Cut(RipString(list), kRouteWidth);
  const auto it = makers_.find(type);
  // Tested before a handle is made, so a request that can't be met draws none.
  if (it == makers_.end()) return {};
  if (handle.empty()) handle = MakeCellHandle(net.Ctx().handles);
  std::unique_ptr<CellProto> cell = it->second(net, handle, parent);
  if (!cell) return {};
  // Copied before the move, since AddCell destroys a cell it refuses; read from the cell because
  // its constructor may have cut the handle shorter.
  std::string made = cell->Handle();
  return net.AddCell(std::move(cell)) ? made : std::string();
}

}  // namespace tess
