#include "cellrt/cell.h"

#include "cellrt/cellnet.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"

namespace tess {

CellProto::CellProto(CellNetProt& manager, std::string_view handle, std::string_view parent)
    : CellHandle(Cut(handle, kHandleWidth)), Parent(Cut(parent, kHandleWidth)), Manager(manager) {
  // Spelled out rather than through the virtual setters, which a base constructor must not
  // dispatch: a new cell sleeps (red), with an expired timer and an empty inbox.
  Urgency = Urg_Red;
  NewTimer(CellTimer, 0, Ctx().clock.Ticks());
  In_Msg.clear();
  RunCount = 0;
}

CellProto::~CellProto() {
  // The derived clean-up has run; this part calls nothing virtual.
  CellContext& ctx = Ctx();
  if (ctx.link) ctx.link->AddKill(CellHandle);
  ctx.seq.Seq_Remove(CellHandle);
}

CellContext& CellProto::Ctx() const { return Manager.Ctx(); }

void CellProto::CommandProc() { In_Msg.clear(); }

void CellProto::Run() {
  if (HasMessage()) CommandProc();
}

void CellProto::SetTimer(int32_t tics) { NewTimer(CellTimer, tics, Ctx().clock.Ticks()); }

bool CellProto::TimerUp() const { return TimerExpired(CellTimer, Ctx().clock.Ticks()); }

void CellProto::SetMsg(std::string_view msg) { In_Msg = Cut(msg, kLineWidth); }

void CellProto::SendMsg(std::string_view dest, std::string_view msg) { Manager.AddMsg(dest, msg); }

}  // namespace tess
