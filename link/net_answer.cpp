#include "link/net_answer.h"

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess {

NetAnswerCell::NetAnswerCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                             CallServices& services)
    : CellProto(net, handle, parent), services_(services) {
  // A node killed during a call left its line in the status table; it goes as the node waits.
  services_.LeaveNodeStatus();
  CellContext& ctx = Ctx();
  const uint32_t now = ctx.clock.Ticks();
  NewTimer(sem_timer_, 0, now);
  NewTimer(check_timer_, Secs2Tics(kCheckSecs), now);
  services_.Report(ReportCode::kStatus, "Waiting for Net Connect");
  services_.Report(ReportCode::kLog, "*NEWHEADER");
  services_.Report(ReportCode::kLog, "Waiting for Net Connect");
  SetUrgency(Urg_Green);
  // What the previous call left behind must never be read by the next one. The link empties
  // the directory without following a link, and replaces it when it is not the node's own.
  if (LinkPort* link = ctx.link; link && !Root().empty()) link->PrepareCallDir(CallName(), true);
}

NetAnswerCell::~NetAnswerCell() = default;

std::string NetAnswerCell::Root() const { return services_.SpoolRoot(); }

std::string NetAnswerCell::CallName() const { return "LINK" + std::to_string(services_.NodeNum()); }

std::string NetAnswerCell::CallDir() const {
  const std::string root = Root();
  return root.empty() ? std::string() : root + CallName() + "/";
}

std::string NetAnswerCell::ReadyText(uint16_t node) {
  return "Waiting Net for Net Connect on " + std::to_string(node) + "\r\n";
}

void NetAnswerCell::MakeSem() {
  LinkPort* link = Ctx().link;
  if (Root().empty() || !link) return;
  link->PrepareCallDir(CallName(), false);  // an existing one is kept
  const uint16_t node = services_.NodeNum();
  link->WriteRootFile("NETREADY." + std::to_string(node), ReadyText(node));
}

bool NetAnswerCell::CheckLink() {
  LinkPort* link = Ctx().link;
  if (Root().empty() || !link) return false;
  // The call directory is emptied before the request is taken: a caller writes there only
  // once its NETINIT has gone, so whatever lies there now (a close or blocks that a caller of an
  // earlier call wrote after its node was killed) belongs to no call, and must not end this one.
  link->PrepareCallDir(CallName(), true);
  // Only a regular file is a request; a directory or a link of that name is moved away.
  if (!link->TakeRootRequest("NETINIT." + std::to_string(services_.NodeNum()))) return false;
  return services_.EnterCallDir(CallDir());
}

[[gnu::hot]] void NetAnswerCell::Run() {
  if (busy_) return;
  busy_ = true;
  if (HasMessage()) CommandProc();
  CellContext& ctx = Ctx();
  const uint32_t now = ctx.clock.Ticks();
  if (TimerExpired(check_timer_, now)) {
    if (CheckLink()) {
      ctx.console.Line("Call on the spool line " + CallDir());
      services_.SetIoRouted(false);
      NewCell("HOSTINIT", "0");
      DisposeSelf();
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
