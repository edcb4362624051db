/*
 * Turns one command line into a window on the client and a text that trickles into it. Run is the
 * driver of both cells: it hands a waiting line to CommandProc, then pumps the next part of the
 * text, so a long text does not hold up other commands. SetRes must come first, because it fixes
 * the target window, sends the heading and starts the spooler; until then other commands are
 * dropped. The closed_ flag ends all work, and is set before the window and the cell are disposed
 * of.
 */
#include "cells/reader.h"

#include <filesystem>
#include <fstream>

#include "bases/area_store.h"
#include "bases/message_base.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/config.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/user_record.h"

namespace tess {

namespace {

constexpr std::size_t kTokenWidth = 64;
constexpr std::size_t kPathWidth = 255;
constexpr std::size_t kTitleWidth = 80;
constexpr int32_t kFormRoom = 8192;
constexpr std::string_view kMsgWriterType = "MSGWRITER";
constexpr std::string_view kMsgHistoryType = "MSGHISTORY";

// Tokens come from a command line of unknown length, so each is cut to a width; callers needing
// more than 64 characters, such as the bulletin's path, pass their own. A paren of 1 is used for
// the bracketed TITLE= value.
std::string Token(std::string_view line, std::string_view key, int paren = 0,
                  std::size_t width = kTokenWidth) {
  return Cut(ExtractToken(line, key, paren), width);
}

// "CMD=" cmd " DATA=" p " DEST=" dest "  PEND=" p ".RES," size: the two blanks before PEND= are
// how the client has always been sent a new reader or writer window.
std::string OpenWindowLine(std::string_view cmd, std::string_view packet, std::string_view dest,
                           int32_t size) {
  return std::string(kKeyCmd) + std::string(cmd) + " " + std::string(kKeyData) +
         std::string(packet) + " " + std::string(kKeyDest) + std::string(dest) + "  " +
         std::string(kKeyPend) + PendValue(packet, P_ResPkt, size);
}

}  // namespace

// Shared with the writer (writer.cpp): the form window opened with its two blanks.
void SendWindowForm(CellContext& ctx, std::string_view cmd, std::string_view dest,
                    RamFileObj* form) {
  // Takes over the form in every case: it is either stacked on the link or, with no link, closed
  // here, so callers must not use or close it afterwards.
  LinkPort* link = ctx.link;
  if (!link || !form) {
    if (form) ctx.ram.RamCloseFile(form);
    return;
  }
  // One packet handle serves the command line and the file stacked behind it. The line goes first,
  // since its DATA= and PEND= announce the packet and its size.
  const std::string p = MakePktHandle(ctx.handles);
  link->SendCMD(kFactoryAddress, OpenWindowLine(cmd, p, dest, form->ActiveSize()));
  link->StackSetFile(P_ResPkt, form, p);
}

// ---------------------------------------------------------------------------------------------
// The reader

ReaderCell::ReaderCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : CellProto(net, handle, parent), ports_(ports), RouteTo_(handle) {
  SetUrgency(Urg_GreenSlow);
}

ReaderCell::~ReaderCell() { spool_.Stop(Ctx()); }

// Looks the message up, sends title and header form, then starts the text. The parts must go in
// that order, as each fills a window the previous one opened or named.
void ReaderCell::SetRes(std::string_view line) {
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  const std::string route = Token(line, kKeyRoute, 0, kHandleWidth);
  if (!route.empty()) RouteTo_ = route;
  // RouteTo_ starts as the cell's own handle, so without ROUTE= the reader opens its own window.
  const bool own_window = RouteTo_ == Handle();
  uint32_t area = 0;
  ParseAreaHandle(Token(line, kKeyExtra), area);
  FolderRes = area;
  const auto id = ParseHex(String_Clean(Token(line, kKeyData)));
  MessageObj* m = ports_.bases.MessageBase();
  // A true SetBaseIndex is not enough: the active area's CRC must also equal the one asked for, or
  // the id would be looked up in another area. Area 0 is refused outright.
  const bool active = m && area != 0 && m->SetBaseIndex(Long2Hex(area)) &&
                      m->ActiveBaseCRC() == area && m->BaseOpen();
  BASEIDX rec;
  BASEHDR hdr;
  bool found = false;
  if (active && id) {
    const int32_t pos = m->IDX_FindID(*id);
    found = pos >= 0 && m->IDX_GetRecord(pos, rec) && m->HDR_GetFor(rec, hdr);
  }
  // Nothing has been sent to the client yet, so there is no window to close: a note and disposal
  // suffice. Setting closed_ keeps Run from doing more with the cell.
  if (!found && own_window) {
    if (link) SendNote(*link, ctx, "Mail", "Message not Available.");
    closed_ = true;
    DisposeSelf();
    return;
  }
  if (link) {
    const std::string name = m ? m->GetConfName(area) : std::string("Mail");
    SetTitle(*link, RouteTo_,
             MessageObj::IsPrivateArea(area) ? name : "Public Conference - " + name);
  }
  // Leaves MsgID_ at 0, which CommandProc takes as the sign that only CLOSED may still be obeyed.
  if (!found) return;
  const std::string caller = FieldText(ports_.session.Caller().user.User_ActiveData.Name);
  // Different names can share one CRC, so a matching DEST_ID is confirmed by comparing the names,
  // ignoring case. Mail already marked is skipped, and a failed marking is logged but does not
  // stop the display.
  if (!IsRecv(rec.MSG_ATTR) && !caller.empty() && rec.DEST_ID == IndexNameCRC(caller) &&
      String_UpCase(String_Clean(hdr.MSG_TO)) == String_UpCase(String_Clean(caller))) {
    if (!m->SetMsgAttrs(rec.MSG_ID, Msg_Recv)) {
      ctx.console.Line("Reader: could not mark message " + Long2Hex(rec.MSG_ID) + " read");
    }
  }
  MsgID_ = rec.MSG_ID;
  ports_.session.Report(ReportCode::kLog, "Read Message (ID# " + Long2Hex(MsgID_) + ")");
  RamFileObj* form =
      ctx.ram.RamOpenFile(MakePktHandle(ctx.handles) + ".TMP", kFormRoom, 1, kFormRoom);
  form->RF_WriteLn("FROM=From," + hdr.MSG_FROM);
  form->RF_WriteLn("TO=To," + hdr.MSG_TO);
  form->RF_WriteLn("SUBJ=Subject," + hdr.MSG_SUBJ);
  form->RF_WriteLn("DATE=Date," + UnixToString(rec.MSG_DT));
  if (own_window) {
    SendWindowForm(ctx, kCmdMsgReader, Handle(), form);
  } else if (link) {
    // The window taken over still belongs to an earlier reader; ROUTE= gives the client this
    // cell's handle for it.
    const std::string p = MakePktHandle(ctx.handles);
    link->SendCMD(RouteTo_, LineBuilder()
                                .Word(kKeyCmd, kCmdNewRes)
                                .Word(kKeyData, p)
                                .Word(kKeyRoute, Handle())
                                .Word(kKeyPend, PendValue(p, P_ResPkt, form->ActiveSize()))
                                .Str());
    link->StackSetFile(P_ResPkt, form, p);
  } else {
    ctx.ram.RamCloseFile(form);
  }
  // A found message implies that m is set. Only the spooler is started here; the text itself goes
  // out from Run.
  spool_.Start(ctx, m->TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", "", ""));
}

// The parent knows the order of the messages, so the reader only sends its own id as the starting
// point, along with its window for the next reader to take over.
void ReaderCell::NextPrev(bool next) {
  CellContext& ctx = Ctx();
  if (Parent == "0" || !Net().FindCell(Parent)) {
    if (ctx.link) {
      SendNote(*ctx.link, ctx, "Message Reader",
               next ? "You are at the LAST message." : "You are at the FIRST message.");
    }
    return;
  }
  SendMsg(Parent, LineBuilder()
                      .Word(kKeyCmd, next ? kCmdMsgNext : kCmdMsgPrev)
                      .Word(kKeyData, Long2Hex(MsgID_))
                      .Word(kKeyExtra, RouteTo_)
                      .Word(kKeyReader, Handle())
                      .Str());
}

void ReaderCell::Close() {
  if (closed_) return;
  // Set before anything else, so a second CLOSED or a further Run finds the cell finished. The
  // destructor stops the spooler again, so Stop must bear being called twice.
  closed_ = true;
  spool_.Stop(Ctx());
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this, RouteTo_);
  } else {
    DisposeSelf();
  }
}

void ReaderCell::CommandProc() {
  const std::string line = In_Msg;
  SetMsg("");
  if (closed_) return;
  const std::string cmd = Token(line, kKeyCmd, 0, 32);
  if (cmd == kCmdSetRes) {
    if (set_) return;
    // Set before the work, so a SETRES that finds no message still uses up the one attempt.
    set_ = true;
    return SetRes(line);
  }
  if (!set_) return;
  if (cmd == kCmdClosed) return Close();
  if (MsgID_ == 0) return;  // title only: nothing to step from or answer
  if (cmd == kCmdMsgNext || cmd == kCmdMsgPrev) return NextPrev(cmd == kCmdMsgNext);
  // NEWMSG and REPLYMSG differ only in REPLY=, which names the message answered. The writer gets
  // parent "0", the value NextPrev treats as having no parent.
  if (cmd == kCmdNewMsg || cmd == kCmdReplyMsg) {
    LineBuilder setres;
    setres.Word(kKeyCmd, kCmdSetRes).Word(kKeyExtra, Long2Hex(FolderRes));
    if (cmd == kCmdReplyMsg) setres.Word(kKeyReply, Long2Hex(MsgID_));
    SendMsg(NewCell(kMsgWriterType, "0"), setres.Str());
  } else if (cmd == kCmdMsgHistory) {
    SendMsg(NewCell(kMsgHistoryType, "0"), LineBuilder()
                                               .Word(kKeyCmd, kCmdSetRes)
                                               .Word(kKeyData, Long2Hex(MsgID_))
                                               .Word(kKeyExtra, Long2Hex(FolderRes))
                                               .Str());
  }
}

void ReaderCell::Run() {
  if (HasMessage()) CommandProc();
  // closed_ is tested after CommandProc because the command just handled may have closed the cell.
  if (!closed_ && spool_.Spooling()) spool_.Pump(Ctx(), RouteTo_);
}

// ---------------------------------------------------------------------------------------------
// The bulletin reader

BullReadCell::BullReadCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           SessionServices& session)
    : CellProto(net, handle, parent), session_(session) {
  SetUrgency(Urg_Green);
}

BullReadCell::~BullReadCell() { spool_.Stop(Ctx()); }

void BullReadCell::SetRes(std::string_view line) {
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  // The window and title go out before the file is looked for, so a missing bulletin leaves a
  // titled, empty window rather than none.
  if (link) {
    link->SendCMD(kFactoryAddress,
                  LineBuilder().Word(kKeyCmd, kCmdBullRead).Word(kKeyDest, Handle()).Str());
    SetTitle(*link, Handle(), Token(line, kKeyTitle, 1, kTitleWidth));
  }
  const std::string name = String_Clean(Token(line, kKeyData, 0, kPathWidth));
  if (name.empty()) return;
  const std::string resolved = session_.Config().ResolvePath(name);
  const std::string path = resolved.empty() ? std::string() : ResolveCase(resolved);
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing; directories are
  // refused too.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    ctx.console.Line("Bulletin " + name + ": no such file");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // One byte more than the limit is read to tell a full file from a longer one: 1048576 bytes pass
  // untouched, while 1048577 are cut by one and logged. A file that fails to open reads 0 bytes
  // and gives an empty text.
  std::string bytes(static_cast<std::size_t>(kMaxText) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > static_cast<std::size_t>(kMaxText)) {
    bytes.resize(static_cast<std::size_t>(kMaxText));
    ctx.console.Line("Bulletin " + name + " cut at " + std::to_string(kMaxText) + " bytes");
  }
  const auto size = static_cast<int32_t>(bytes.size());
  RamFileObj* text = ctx.ram.RamOpenFile(MakePktHandle(ctx.handles), size, 1, size);
  text->RF_BlockWrite(bytes.data(), size);
  spool_.Start(ctx, text);
}

void BullReadCell::CommandProc() {
  const std::string line = In_Msg;
  SetMsg("");
  if (closed_) return;
  const std::string cmd = Token(line, kKeyCmd, 0, 32);
  if (cmd == kCmdSetRes) {
    if (set_) return;
    set_ = true;
    SetRes(line);
  } else if (cmd == kCmdClosed && set_) {
    // As in ReaderCell::Close, the flag and the spooler come before the window, so no text is
    // pumped to a window being closed.
    closed_ = true;
    spool_.Stop(Ctx());
    if (LinkPort* link = Ctx().link) {
      CloseWindowAndCell(*link, *this);
    } else {
      DisposeSelf();
    }
  }
}

void BullReadCell::Run() {
  if (HasMessage()) CommandProc();
  if (!closed_ && spool_.Spooling()) spool_.Pump(Ctx(), Handle());
}

}  // namespace tess
