/*
 * Sends a long text to a client window piece by piece, a few pieces per run. Start takes over the
 * file, and Pump, called on each run, copies the next bytes into a file of their own and queues
 * them until the link asks for a pause or the text ends. The sequence number is never reset, so a
 * second text continues the numbering of the first.
 */
#include "cells/chunk_spooler.h"

#include <algorithm>

#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"

namespace tess {

namespace {
constexpr int32_t kChunkRoom = 1024;
}  // namespace

void ChunkSpooler::Start(CellContext& ctx, RamFileObj* text) {
  Stop(ctx);
  if (!text) return;
  if (text->ActiveSize() <= 0) {
    ctx.ram.RamCloseFile(text);
    return;
  }
  text->RF_Seek(0);
  text_ = ctx.ram.Ref(text);
}

void ChunkSpooler::Stop(CellContext& ctx) {
  // The reference is resolved first, since the file may already have been closed elsewhere.
  if (RamFileObj* f = ctx.ram.Resolve(text_)) ctx.ram.RamCloseFile(f);
  text_ = {};
}

int ChunkSpooler::Pump(CellContext& ctx, std::string_view dest) {
  LinkPort* link = ctx.link;
  int queued = 0;
  while (text_ && link && queued < kMaxPerRun && link->MayQueuePiece(kPaceLimit)) {
    RamFileObj* text = ctx.ram.Resolve(text_);
    if (!text) {
      text_ = {};
      break;
    }
    // A text of 1300 bytes goes out as 512, 512 and 276.
    const int32_t n = std::min(kChunk, text->ActiveSize() - text->SeekPos());
    std::string bytes(static_cast<std::size_t>(std::max(n, 0)), '\0');
    const int32_t got = n > 0 ? text->RF_BlockRead(bytes.data(), n) : 0;
    bytes.resize(static_cast<std::size_t>(got));
    // The bytes are already copied, so the text can be closed before its last chunk is queued.
    if (text->SeekPos() >= text->ActiveSize() || got <= 0) Stop(ctx);
    if (got <= 0) break;
    RamFileObj* chunk = ctx.ram.RamOpenFile(MakePktHandle(ctx.handles), kChunkRoom, 1, kChunkRoom);
    chunk->RF_BlockWrite(bytes.data(), got);
    const std::string packet = MakePktHandle(ctx.handles);
    link->SendCMD(dest, LineBuilder()
                            .Word(kKeyCmd, kCmdMsgText)
                            .Word(kKeyData, packet)
                            .Word(kKeySeq, seq_)
                            .Word(kKeyPend, PendValue(packet, P_ResPkt, got))
                            .Str());
    link->StackSetFile(P_ResPkt, chunk, packet);
    ++seq_;
    ++queued;
  }
  return queued;
}

}  // namespace tess
