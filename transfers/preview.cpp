/*
 * Streams a RAM file to the client's preview window in numbered pieces. SETRES is kept in pending_
 * and tried again on each Run until the RAM file exists; TrySetRes then opens the window, and the
 * client's START lets SpoolMsg send at most one piece per Run. End closes the RAM file and
 * disposes of the cell, after the last piece, on CLOSED or when the file has vanished.
 */
#include "transfers/preview.h"

#include <algorithm>

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess {

namespace {
constexpr std::size_t kTitleWidth = 64;
}  // namespace

PreviewCell::PreviewCell(CellNetProt& net, std::string_view handle, std::string_view parent)
    : CellProto(net, handle, parent) {
  SetUrgency(Urg_Green);
  Ctx().seq.Seq_Add(Handle());
}

PreviewCell::~PreviewCell() {
  CellContext& ctx = Ctx();
  // Covers a cell that goes without End, which empties RawList after closing the file.
  if (RamFileObj* f = ctx.ram.Resolve(RawList)) ctx.ram.RamCloseFile(f);
}

bool PreviewCell::TrySetRes() {
  CellContext& ctx = Ctx();
  const std::string name = Cut(ExtractToken(pending_, kKeyData, 0), kPendWidth);
  RamFileObj* file = ctx.ram.GetFileHandle(name);
  // pending_ is left untouched, so the next Run tries again.
  if (!file) return false;
  Title = Cut(ExtractToken(pending_, kKeyTitle, 1), kTitleWidth);
  pending_.clear();
  RawName = name;
  RawList = ctx.ram.Ref(file);
  // Whoever filled the file may have left its position at the end, where SpoolMsg would find
  // nothing to send.
  file->RF_Seek(0);
  started_ = true;
  if (LinkPort* link = ctx.link) {
    link->SendCMD(kFactoryAddress,
                  LineBuilder().Word(kKeyCmd, kCmdPrevReceive).Word(kKeyDest, Handle()).Str());
    SetTitle(*link, Handle(), Title, file->ActiveSize());
  }
  return true;
}

void PreviewCell::End(bool closed) {
  over_ = true;
  Spooling_ = false;
  CellContext& ctx = Ctx();
  if (RamFileObj* f = ctx.ram.Resolve(RawList)) ctx.ram.RamCloseFile(f);
  RawList = {};
  if (closed && ctx.link) {
    CloseWindowAndCell(*ctx.link, *this);
  } else {
    DisposeSelf();
  }
}

void PreviewCell::SpoolMsg() {
  if (!Spooling_ || over_) return;
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  if (!link) return;
  if (!link->MayQueuePiece(kPaceLimit)) return;
  RamFileObj* raw = ctx.ram.Resolve(RawList);
  // The file is looked up afresh on every pass; if it is gone, the preview ends without a
  // LASTBLOCK.
  if (!raw) return End(false);
  const int32_t left = raw->ActiveSize() - raw->SeekPos();
  if (left > 0) {
    // At least one byte goes even if the link reports a block size of 0, so the position always
    // advances.
    const int32_t n = std::min(left, std::max<int32_t>(1, link->FileBlock()));
    const std::string f = MakePktHandle(ctx.handles);
    const std::string d = MakePktHandle(ctx.handles);
    RamFileObj* block = ctx.ram.RamOpenFile(f, n, 1, n);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    raw->RF_BlockRead(bytes.data(), n);
    block->RF_BlockWrite(bytes.data(), n);
    link->SendCMD(Handle(), LineBuilder()
                                .Word(kKeyCmd, kCmdNewData)
                                .Word(kKeyData, d)
                                .Word(kKeySeq, CellSeq_)
                                .Word(kKeyPend, PendValue(d, P_ResPkt, n))
                                .Str());
    link->StackSetFile(P_ResPkt, block, d);
    ++CellSeq_;
  }
  // Tested in the same pass as the last piece: 2500 bytes at 1024 go as 1024, 1024 and 452, with
  // LASTBLOCK right behind under the next number. An empty file sends LASTBLOCK alone.
  if (raw->SeekPos() >= raw->ActiveSize()) {
    link->SendCMD(Handle(),
                  LineBuilder().Word(kKeyCmd, kCmdLastBlock).Word(kKeySeq, CellSeq_).Str());
    End(false);
  }
}

void PreviewCell::CommandProc() {
  const std::string line = In_Msg;
  SetMsg("");
  const std::string cmd = ExtractToken(line, kKeyCmd, 0);
  if (cmd == kCmdSetRes) {
    if (!started_ && pending_.empty()) {
      pending_ = line;
      TrySetRes();
    }
  } else if (cmd == kCmdStart) {
    // A START that comes before the RAM file was found is dropped, not remembered.
    if (started_ && !over_) Spooling_ = true;
  } else if (cmd == kCmdClosed) {
    if (!over_) End(true);
  }
}

void PreviewCell::Run() {
  // The inbox comes first, so a CLOSED stops both the retry and the next piece.
  if (HasMessage()) CommandProc();
  if (!pending_.empty() && !over_) TrySetRes();
  if (Spooling_) SpoolMsg();
}

}  // namespace tess
