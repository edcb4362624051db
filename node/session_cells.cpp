#include "node/session_cells.h"

#include <cstdlib>
#include <memory>

#include "accounts/logon.h"
#include "bases/file_base.h"
#include "node/host_init.h"
#include "node/node_context.h"
#include "transfers/host_recv.h"
#include "transfers/host_send.h"
#include "transfers/preview.h"
#include "transfers/trans_man.h"

namespace tess {

namespace {

SenderHooks HooksFor(NodeContext& node) {
  SenderHooks hooks;
  hooks.net_mode = node.settings.NetMode;
  hooks.spool_dir = [&node] {
    const LinkPort* link = node.Link();
    return link ? link->CallSpoolDir() : std::string();
  };
  return hooks;
}

// The transfer manager, the receiver and the preview. The manager registers uploads through a
// file-base object of its own, made per upload. With TESS_E2E_DOWNLOADS set (the end-to-end
// tests only, until the file lists exist), FILELIST is a stand-in that queues one file of that
// directory for download.
void RegisterTransferCells(NodeContext& node) {
  CellFactory& factory = node.cells.factory;
  factory.Register("TRANSMAN", [&node](CellNetProt& net, std::string_view h, std::string_view p) {
    TransManHooks hooks;
    hooks.node = node.args.NodeNum;
    hooks.temp_dir = node.config.VL_GetDir("TEMPDIR");
    hooks.new_files_dir = node.config.VL_GetDir("NewFilesDIR");
    hooks.caller_name = [&node] { return FieldText(node.caller.user.User_ActiveData.Name); };
    auto random = std::make_shared<StdRandom>();
    hooks.file_base = [&node, random] {
      BaseEnv env;
      env.files = &node.cells.ram;
      env.console = &node.cells.console;
      env.random = random.get();
      env.index_dir = node.config.VL_GetDir("INDEXDIR");
      env.drives = node.config.Drives();
      env.home = node.config.VL_HomeDir();
      return std::make_unique<GoFObj>(env, node.cells.clock.Ticks());
    };
    return std::make_unique<TransManCell>(net, h, p, std::move(hooks));
  });
  factory.Register("HOST_RECEIVE",
                   [&node](CellNetProt& net, std::string_view h, std::string_view p) {
                     return std::make_unique<HostRecvCell>(net, h, p, HooksFor(node));
                   });
  factory.Register("SEND_PREVIEW", [](CellNetProt& net, std::string_view h, std::string_view p) {
    return std::make_unique<PreviewCell>(net, h, p);
  });
  if (const char* offer = std::getenv(std::string(QueueDownloadCell::kEnvironment).c_str())) {
    factory.Register("FILELIST", [dir = std::string(offer)](CellNetProt& net, std::string_view h,
                                                            std::string_view p) {
      return std::make_unique<QueueDownloadCell>(net, h, p, dir);
    });
  }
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
  RegisterTransferCells(node);
  OpenMenuIndex(node.cells.ram, node.config.VL_GetDir("COMPILEDDIR"));
}

}  // namespace tess
