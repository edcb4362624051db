#include "cellrt/cell.h"

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess {

namespace {

std::string NewCellLine(std::string_view type, std::string_view handle, std::string_view parent) {
  return std::string(kReqNewCell) + std::string(type) + ", " + std::string(handle) + ", " +
         std::string(parent);
}

std::string DisposalLine(std::string_view handle) {
  return std::string(kReqDisposeCell) + std::string(handle);
}

}  // namespace

void RequestNewCell(CellNetProt& net, std::string_view type, std::string_view handle,
                    std::string_view parent) {
  net.AddMsg(kFactoryAddress, NewCellLine(type, handle, parent));
}

void RequestDisposal(CellNetProt& net, std::string_view handle) {
  net.AddMsg(kFactoryAddress, DisposalLine(handle));
}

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

std::string CellProto::NewCell(std::string_view type, std::string_view parent) {
  std::string handle = MakeCellHandle(Ctx().handles);
  SendMsg(kFactoryAddress, NewCellLine(type, handle, parent));
  return handle;
}

void CellProto::DisposeSelf() {
  // Copied first: the request may be handled, and this cell destroyed, before it returns.
  const std::string line = DisposalLine(CellHandle);
  SendMsg(kFactoryAddress, line);
}

}  // namespace tess
