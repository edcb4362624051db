/*
 * Moves commands from the link into the cell net, a turn at a time. Run first handles a message in
 * its own inbox, which CommandProc turns into a packet stacked on the link; on alternate turns it
 * takes a host command, and last it polls the link for cells and pipe routes and forwards what it
 * finds through AddMsg. HostCommand mostly creates a cell and sends it its start parameters, while
 * ReceiveQueue fills the node's receive queue. Of the host commands, only SYSTEM_HALT breaks off
 * the turn.
 */
#include "cellrt/master_cell.h"

#include <algorithm>

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/crc.h"
#include "common/text.h"

namespace tess {

namespace {

constexpr std::size_t kTitleWidth = 64;
constexpr std::size_t kPacketFieldWidth = 128;
// Equal to the width QueueObj keeps, so AddQueue cuts nothing from a description read here.
constexpr int32_t kDescMax = 600;
// A comment is written to the operator in the private mail area; its handle is the area's
// identifier (StringCRC of its name).
constexpr std::string_view kMailboxArea = "MAILBOX";

// The host commands that open something the caller may not be entitled to.
bool Gated(std::string_view cmd) {
  // A new host command that needs a permission check must be added here, or HostCommand never asks
  // MayOpen about it.
  return cmd == kCmdMsgList || cmd == kCmdFileList || cmd == kCmdTemplate || cmd == kCmdBulletin ||
         cmd == kCmdExtDll || cmd == kCmdFolder;
}

}  // namespace

MasterCell::MasterCell(CellNetProt& net) : CellProto(net, kMasterAddress, "") {
  SetUrgency(Urg_Green);
}

// Only the first letter counts, and only in upper case; an empty word gives P_NilPkt like an
// unknown one.
int MasterCell::PacketKind(std::string_view word) {
  switch (word.empty() ? '\0' : word[0]) {
    case 'C':
      return P_ComPkt;
    case 'R':
      return P_ResPkt;
    case 'N':
      return P_DatPkt3;
    case 'D':
      return P_DatPkt;
    default:
      return P_NilPkt;
  }
}

void MasterCell::CommandProc() {
  std::string list = In_Msg;
  In_Msg.clear();
  // One separator then serves the key and its values: "N=C,a,b" becomes "N,C,a,b", which yields
  // P_ComPkt, name "a" and destination "b".
  std::replace(list.begin(), list.end(), '=', ',');
  const std::string first = RipString(list);
  if (first.empty() || first[0] != 'N') return;
  const int kind = PacketKind(RipString(list));
  const std::string name = Cut(RipString(list), kPacketFieldWidth);
  const std::string dest = Cut(String_Clean(list), kPacketFieldWidth);
  if (LinkPort* link = Ctx().link) link->StackSet(kind, name, dest);
}

void MasterCell::Create(std::string_view type, std::string_view parent, const std::string& setres) {
  const std::string handle = NewCell(type, parent);
  if (!setres.empty()) SendMsg(handle, setres);
}

void MasterCell::ReceiveQueue(const std::string& line) {
  CellContext& ctx = Ctx();
  const std::string attachment = ExtractToken(line, "DATA=", 0) + ".RES";
  RamFileObj* file = ctx.ram.GetFileHandle(attachment);
  if (!file) {
    ctx.console.Line("RECV_QUEUE without its attachment " + attachment + ": ignored");
    return;
  }
  file->RF_Seek(0);
  const uint16_t file_class = static_cast<uint16_t>(AToI(file->RF_ReadLn()));
  // The description follows the class line's CR LF.
  if (file->SeekPos() < file->ActiveSize() &&
      file->View()[static_cast<std::size_t>(file->SeekPos())] == '\n') {
    file->RF_Seek(file->SeekPos() + 1);
  }
  // The buffer starts at full size for the block read and shrinks to the bytes really read, so a
  // short description carries no padding.
  std::string desc(static_cast<std::size_t>(kDescMax), '\0');
  desc.resize(static_cast<std::size_t>(file->RF_BlockRead(desc.data(), kDescMax)));
  // Class and description are copied out by now, so the attachment is closed even if the queue
  // then refuses the entry.
  ctx.ram.RamCloseFile(file);
  const std::string path = ExtractToken(line, "FILE=", 0);
  if (!ctx.ReceiveQ.AddQueue(path, AToL(ExtractToken(line, "EXTRA=", 0)), desc, file_class)) {
    ctx.console.Line("Receive queue full: " + path + " refused");
  }
}

// Returns false only for SYSTEM_HALT, which is tested before the logon check so that a caller can
// hang up without having logged on.
bool MasterCell::HostCommand(const std::string& line) {
  CellContext& ctx = Ctx();
  CallServices* node = ctx.node;
  const std::string cmd = ExtractToken(line, "CMD=", 0);
  if (cmd == kCmdSystemHalt) {
    if (node) node->Recycle();
    return false;
  }
  // Past this point node is not null, and the branches below rely on that.
  if (!node || !node->UserOn()) {
    ctx.console.Line("Host command before logon ignored: " + MaskSecrets(Cut(line, 80)));
    return true;
  }
  const std::string data = ExtractToken(line, "DATA=", 0);
  const std::string extra = ExtractToken(line, "EXTRA=", 0);
  const std::string title = Cut(ExtractToken(line, "TITLE=(", 1), kTitleWidth);
  if (Gated(cmd) && !node->MayOpen(cmd, data)) {
    ctx.console.Line("Access refused: " + cmd + " " + data);
    if (ctx.link) SendNote(*ctx.link, ctx, "Sorry...", "You do not have access to that.");
    return true;
  }
  // Each call starts a fresh line with CMD=SETRES, to which a branch adds the keys its new cell
  // needs.
  auto setres = [] { return LineBuilder().Word(kKeyCmd, kCmdSetRes); };
  if (cmd == kCmdSysTree) {
    Create("SYS_TREE", "0", {});
  } else if (cmd == kCmdFolder) {
    Create("MENU_LOAD", "0", setres().Word(kKeyData, data).Str());
  } else if (cmd == kCmdUserPref) {
    Create("USER_PREF", "0", {});
  } else if (cmd == kCmdRecvQueue) {
    ReceiveQueue(line);
  } else if (cmd == kCmdComment) {
    // With several administrators the caller gets a list of them; otherwise a message writer opens
    // directly, already addressed to the operator.
    if (node->UseMultiAdmin()) {
      Create("ADMINLIST", kHostAddress, setres().Str());
    } else {
      Create("MSGWRITER", "0",
             setres()
                 .Word(kKeyExtra, Long2Hex(StringCRC(kMailboxArea)))
                 .Word(kKeyReply, kCmdComment)
                 .Text(kKeyName, node->SysOpName())
                 .Str());
    }
  } else if (cmd == kCmdMsgList) {
    Create("MSGLIST", "0", setres().Word(kKeyData, data).Str());
  } else if (cmd == kCmdFileList) {
    Create("FILELIST", "0", setres().Word(kKeyData, data).Str());
  } else if (cmd == kCmdWhosOn) {
    Create("WHOLIST", "0", setres().Word(kKeyChannel, "0").Str());
  } else if (cmd == kCmdWhoCalled) {
    Create("WHOCALLED", "0", setres().Str());
  } else if (cmd == kCmdBulletin) {
    // The client names a bulletin; only the node's resolution inside TEXTDIR reaches the
    // reader, and anything else shows an empty text.
    const std::string path = node->ResolveBulletin(data);
    if (path.empty()) ctx.console.Line("Bulletin refused: \"" + Cut(data, 80) + "\"");
    Create("BULL_READ", "0", setres().Word(kKeyData, path).Text(kKeyTitle, title).Str());
  } else if (cmd == kCmdTemplate) {
    Create("MENU_PLATE", "0", setres().Word(kKeyData, data).Text(kKeyTitle, title).Str());
  } else if (cmd == kCmdMailbox) {
    Create("MAILBOX", "0", setres().Str());
  } else if (cmd == kCmdExtDll) {
    Create("DLL_LINK", kMasterAddress, setres().Word(kKeyData, data).Word(kKeyExtra, extra).Str());
  } else if (cmd == kCmdNameServer) {
    Create("NAMESERVER", "0",
           setres().Word(kKeyData, data).Text(kKeyName, ExtractToken(line, "NAME=(", 1)).Str());
  }
  // Anything else is consumed.
  return true;
}

[[gnu::hot]] void MasterCell::Run() {
  ++RunCount;
  // Comes before the link test because the inbox must be emptied even when there is no link;
  // CommandProc tests the link itself.
  if (HasMessage()) CommandProc();
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  if (!link) return;
  if (RunCount % 2 == 0) {
    const std::string line = link->FindCommand(kHostAddress);
    // Nothing of the net is touched after a halt, since Recycle has been called on the node.
    if (!line.empty() && !HostCommand(line)) return;  // the call has ended
  }
  CellNetProt& net = Net();
  const bool sleepers_too = RunCount % 5 == 0;
  for (std::size_t i = 0; i < CellNetProt::NetSize; ++i) {
    CellProto* cell = net.CellAt(i);
    if (!cell || cell->Handle() == kMasterAddress) continue;
    const int16_t u = cell->GetUrgency();
    // Yellow and red cells are polled only on every fifth turn, such as 5, 10 and 15; the others
    // on each turn.
    if ((u == Urg_Yellow || u == Urg_Red) && !sleepers_too) continue;
    // A cell may keep a message in its inbox to retry it; the next command waits its turn.
    if (cell->HasMessage()) continue;
    const std::string& handle = cell->Handle();
    const std::string line = link->FindCommand(handle);
    if (!line.empty()) net.AddMsg(handle, line);
  }
  // Routes are polled on every turn, and like a cell each gets at most one line per turn.
  for (std::size_t i = 0; i < CellNetProt::PipeSize; ++i) {
    const std::string& route = net.PipeRoute(i);
    if (route.empty()) continue;
    const std::string line = link->FindCommand(route);
    if (!line.empty()) net.AddMsg(route, line);
  }
}

}  // namespace tess
