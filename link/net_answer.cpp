#include "link/net_answer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/shared_file.h"

namespace tess {

namespace fs = std::filesystem;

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
  // What the previous call left behind must never be read by the next one.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(CallDir(), ec)) {
    if (e.is_regular_file(ec)) fs::remove(e.path(), ec);
  }
}

NetAnswerCell::~NetAnswerCell() = default;

std::string NetAnswerCell::Root() const { return services_.SpoolRoot(); }

std::string NetAnswerCell::CallDir() const {
  const std::string root = Root();
  return root.empty() ? std::string() : root + "LINK" + std::to_string(services_.NodeNum()) + "/";
}

std::string NetAnswerCell::ReadyText(uint16_t node) {
  return "Waiting Net for Net Connect on " + std::to_string(node) + "\r\n";
}

void NetAnswerCell::MakeSem() {
  const std::string root = Root();
  if (root.empty()) return;
  std::error_code ec;
  fs::create_directories(CallDir(), ec);
  const uint16_t node = services_.NodeNum();
  ReplaceFile(root + "NETREADY." + std::to_string(node), ReadyText(node));
}

bool NetAnswerCell::CheckLink() {
  const std::string root = Root();
  if (root.empty()) return false;
  const std::string init = root + "NETINIT." + std::to_string(services_.NodeNum());
  struct stat st {};
  if (::stat(init.c_str(), &st) != 0 || st.st_size <= 0) return false;
  ::unlink(init.c_str());
  services_.EnterCallDir(CallDir());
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
