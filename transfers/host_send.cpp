/*
 * Sends one file to the client, as blocks over the link or as a single copy in the spool
 * directory. SetRes checks the source and asks the client to open its window; from then on each
 * Run calls SendBlock several times, and Refill supplies it from disk. complete_ stops the sending
 * once the last piece is queued, yet the cell lives on until the client answers COMPLETE or
 * CLOSED. done_ marks that answer, or a cancel, and stops everything else.
 */
#include "transfers/host_send.h"

#include <sys/stat.h>

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/files.h"
#include "common/paths.h"
#include "transfers/transfer_desc.h"

namespace tess {

HostSendCell::HostSendCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           CallServices& services)
    : HostSendCell(net, handle, parent, services, kCmdHostSend) {}

// Both cell types end up here and differ only in open_cmd_, the command that opens the client's
// window.
HostSendCell::HostSendCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           CallServices& services, std::string_view open_cmd)
    : CellProto(net, handle, parent), services_(services), open_cmd_(open_cmd) {
  if (const LinkPort* link = Link(); link && link->FileBlock() > 0) {
    CopySize = link->FileBlock();
  }
}

CellResObj::CellResObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       CallServices& services)
    : HostSendCell(net, handle, parent, services, kCmdRecvRes) {}

HostSendCell::~HostSendCell() {
  // The source stays open until the cell goes, even after its last block; nothing else closes it.
  if (FileVar) std::fclose(FileVar);
}

LinkPort* HostSendCell::Link() const { return Ctx().link; }

void HostSendCell::Cancel(std::string_view why) {
  // Set first, because Cancel may be called from inside Run's loop: the SendBlock calls still to
  // come in that run then return at once.
  done_ = true;
  Ctx().console.Line("Transfer cancelled: " + std::string(why));
  if (LinkPort* link = Ctx().link) {
    SendNote(*link, Ctx(), "Transfer", "The file cannot be sent.");
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
  SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdSendCancel).Word(kKeyData, Handle()).Str());
}

void HostSendCell::SetRes(std::string_view desc_name) {
  inited_ = true;
  CellContext& ctx = Ctx();
  const std::string p = MakePktHandle(ctx.handles);
  ResName = Cut(desc_name, kPendWidth);
  RamFileObj* desc = ctx.ram.GetFileHandle(ResName);
  if (!desc) return Cancel("no descriptor " + ResName);
  const TransferDesc d = ReadTransferDesc(*desc);
  FileName = String_Clean(d.SourceName);
  DirName = WithSlash(d.SourceDir);
  SendName = DirName + FileName;
  if (!IsPlainName(FileName) || DirName.empty()) return Cancel("bad source " + SendName);

  // A network node only checks that the source is a regular file and leaves FileVar null, since
  // CopyFiles takes the path. Otherwise the file is opened now and read piece by piece.
  if (services_.NetMode()) {
    if (const LinkPort* link = Link(); link && link->IsSpoolControlName(FileName)) {
      return Cancel(FileName + " collides with the spool files");
    }
    struct stat st {};
    if (::stat(SendName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Cancel(SendName + " cannot be opened");
    }
  } else {
    FileVar = std::fopen(SendName.c_str(), "rb");
    if (!FileVar) return Cancel(SendName + " cannot be opened");
    FileOpen = true;
  }

  LinkPort* link = ctx.link;
  if (!link) return;
  SendWithDataAs(*link, kFactoryAddress,
                 LineBuilder().Word(kKeyCmd, open_cmd_).Word(kKeyDest, Handle()).Word(kKeyData, p),
                 desc, p);
  SetUrgency(Urg_Green);
  SetTimer(kTimerTicks);
}

// Reads whole pieces until at least kReadAhead bytes are held: at 1024 bytes that is 44 pieces,
// 45056 bytes. Until the source ends the buffer is therefore a multiple of CopySize, and SendBlock
// relies on this: a short piece in mid-file would go out as LASTBLOCK.
void HostSendCell::Refill() {
  buffer_.clear();
  buffer_pos_ = 0;
  if (!FileVar) return;
  std::string piece(static_cast<std::size_t>(CopySize), '\0');
  while (!source_ended_ && buffer_.size() < static_cast<std::size_t>(kReadAhead)) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), FileVar);
    buffer_.append(piece, 0, n);
    if (n < piece.size()) source_ended_ = true;
  }
}

void HostSendCell::SendBlock() {
  if (complete_ || done_ || !inited_) return;
  LinkPort* link = Link();
  if (!link) return;
  // Pacing: at least while no more than one entry is queued ahead of us; more where the line
  // takes more.
  if (!link->MayQueuePiece(kPaceFloor)) return;
  CellContext& ctx = Ctx();

  if (services_.NetMode()) {
    const std::string spool = WithSlash(services_.SpoolDir());
    // The copy must be complete before NETFILE announces it, as the client may fetch the file as
    // soon as it hears the name.
    if (spool.empty() || CopyFiles(SendName, spool + FileName) != CopyResult::kCopied) {
      return Cancel(SendName + " cannot be copied to the spool directory");
    }
    link->SendCMD(Handle(), LineBuilder()
                                .Word(kKeyCmd, kCmdNetFile)
                                .Word(kKeyData, FileName)
                                .Word(kKeyExtra, fcheck(SendName))
                                .Str());
    // One announcement is the whole transfer, so the other calls of this run do nothing.
    complete_ = true;
    return;
  }

  if (buffer_pos_ >= buffer_.size()) Refill();
  // Takes the digits of a fresh packet handle under another prefix: PKT00A1 gives FIL00A1. The
  // client knows the block by this name, while the RAM file here is called d.
  const std::string block = "FIL" + MakePktHandle(ctx.handles).substr(3);
  const std::string d = MakePktHandle(ctx.handles);
  const std::size_t n = std::min(static_cast<std::size_t>(CopySize), buffer_.size() - buffer_pos_);
  const auto size = static_cast<int32_t>(n);
  RamFileObj* data = ctx.ram.RamOpenFile(d, size, 1, size);
  data->RF_BlockWrite(buffer_.data() + buffer_pos_, size);
  buffer_pos_ += n;
  // Only a piece shorter than CopySize ends the file. At 1024, a file of 2500 bytes goes as two
  // full blocks and a last one of 452; a file of 2048 goes as two full blocks and an empty
  // LASTBLOCK, and an empty file as that LASTBLOCK alone.
  const bool full = size == CopySize;
  link->SendCMD(Handle(), LineBuilder()
                              .Word(kKeyCmd, full ? kCmdNewBlock : kCmdLastBlock)
                              .Word(kKeyData, block)
                              .Word(kKeyPendData, size)
                              .Str());
  link->StackSetFile(P_ResPkt, data, block);
  if (!full) {
    complete_ = true;
    buffer_.clear();
    // clear alone would keep the read-ahead's memory for as long as the cell waits for the
    // client's answer.
    buffer_.shrink_to_fit();
  }
}

void HostSendCell::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = ExtractToken(In_Msg, kKeyData, 0);
  SetMsg("");
  if (cmd == kCmdSetRes) {
    if (!inited_) SetRes(data);
  } else if (cmd == kCmdComplete) {
    if (done_) return;
    done_ = true;
    DisposeSelf();
    SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdSendDone).Word(kKeyData, Handle()).Str());
  } else if (cmd == kCmdClosed) {
    if (done_) return;
    done_ = true;
    // The caller's CLOSED takes the window down along with the cell; after COMPLETE only the cell
    // is disposed of.
    if (LinkPort* link = Ctx().link) {
      CloseWindowAndCell(*link, *this);
    } else {
      DisposeSelf();
    }
    SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdSendCancel).Word(kKeyData, Handle()).Str());
  }
}

// Sending comes before the inbox, so a SETRES taken in this run sends its first piece in the next
// one.
void HostSendCell::Run() {
  if (inited_) {
    const int times = services_.NetMode() ? kNetBlocksPerRun : kPiecesPerRun;
    for (int i = 0; i < times; ++i) SendBlock();
  }
  if (HasMessage()) CommandProc();
}

}  // namespace tess
