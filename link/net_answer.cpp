#include "link/net_answer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/shared_file.h"
#include "link/net_link.h"

namespace tess {

namespace fs = std::filesystem;

NetAnswerCell::NetAnswerCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                             NetAnswerHooks hooks)
    : CellProto(net, handle, parent), hooks_(std::move(hooks)) {
  if (hooks_.node_stat_sub) hooks_.node_stat_sub(hooks_.node);
  CellContext& ctx = Ctx();
  const uint32_t now = ctx.clock.Ticks();
  NewTimer(sem_timer_, 0, now);
  NewTimer(check_timer_, Secs2Tics(kCheckSecs), now);
  if (ctx.node) {
    ctx.node->Report(ReportCode::kStatus, "Waiting for Net Connect");
    ctx.node->Report(ReportCode::kLog, "*NEWHEADER");
    ctx.node->Report(ReportCode::kLog, "Waiting for Net Connect");
  }
  SetUrgency(Urg_Green);
  // What the previous call left behind must never be read by the next one.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(CallDir(), ec)) {
    if (e.is_regular_file(ec)) fs::remove(e.path(), ec);
  }
}

NetAnswerCell::~NetAnswerCell() = default;

std::string NetAnswerCell::Root() const {
  P_NetObj* link = hooks_.link ? hooks_.link() : nullptr;
  return link ? link->Root() : std::string();
}

std::string NetAnswerCell::CallDir() const {
  const std::string root = Root();
  return root.empty() ? std::string() : root + "LINK" + std::to_string(hooks_.node) + "/";
}

std::string NetAnswerCell::ReadyText(uint16_t node) {
  return "Waiting Net for Net Connect on " + std::to_string(node) + "\r\n";
}

void NetAnswerCell::MakeSem() {
  const std::string root = Root();
  if (root.empty()) return;
  std::error_code ec;
  fs::create_directories(CallDir(), ec);
  ReplaceFile(root + "NETREADY." + std::to_string(hooks_.node), ReadyText(hooks_.node));
}

bool NetAnswerCell::CheckLink() {
  P_NetObj* link = hooks_.link ? hooks_.link() : nullptr;
  if (!link) return false;
  const std::string init = link->Root() + "NETINIT." + std::to_string(hooks_.node);
  struct stat st {};
  if (::stat(init.c_str(), &st) != 0 || st.st_size <= 0) return false;
  ::unlink(init.c_str());
  link->EnterCallDir(CallDir());
  return true;
}

void NetAnswerCell::Run() {
  if (busy_) return;
  busy_ = true;
  if (HasMessage()) CommandProc();
  CellContext& ctx = Ctx();
  const uint32_t now = ctx.clock.Ticks();
  if (TimerExpired(check_timer_, now)) {
    if (CheckLink()) {
      if (hooks_.on_connected) hooks_.on_connected();
      SendMsg(kFactoryAddress, "N HOSTINIT, " + MakeCellHandle(ctx.handles) + ", 0");
      SendMsg(kFactoryAddress, "D " + Handle());
      busy_ = false;
      return;
    }
    NewTimer(check_timer_, Secs2Tics(kCheckSecs), now);
  }
  if (TimerExpired(sem_timer_, now)) {
    MakeSem();
    NewTimer(sem_timer_, Secs2Tics(kSemSecs), now);
  }
  busy_ = false;
}

}  // namespace tess
