/*
 * Builds the windows that list messages, search hits, private mail, message history, found user
 * names and admins. SetRes reads the command line and sizes the list, GenerateUserList stores
 * record positions in the row index until it clears Generate, and GetUserRecordData turns one
 * stored position into row text. The message lists share a base class that opens readers, deletes
 * and replies, and asks the derived list through ResolveItem, Neighbour and ItemOf which message
 * an item stands for. They work on one message base with a single active area and a single walk
 * position, so methods activate their own area again before they touch its records.
 */
#include "cells/message_lists.h"

#include <algorithm>

#include "accounts/admin.h"
#include "accounts/user_base.h"
#include "bases/area_store.h"
#include "bases/message_base.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/list_font.h"
#include "common/text.h"
#include "common/user_record.h"
#include "common/vars.h"

namespace tess {

namespace {

constexpr std::size_t kTokenWidth = 64;
constexpr std::size_t kSearchWidth = 128;
constexpr std::size_t kTitleWidth = 80;
constexpr std::size_t kHisNameWidth = 36;
// Handles a list remembers. Past this the oldest is forgotten, but its window is not closed here.
constexpr int kMaxReaders = 32;
constexpr int kSearchSteps = 5;
constexpr int kMailSteps = 20;
constexpr int kMailExamine = 16384;
constexpr int kNeighbourTries = 4096;  // GO.GDX neighbours passed over at most

// Five positions go with these four names: the trailing comma leaves the fifth column, the day,
// without a heading of its own. Both strings must agree with the column count in MessageWindow and
// the order in MessageColumns.
constexpr std::string_view kMsgHeadings = "From, To, Subject, Date,";
constexpr std::string_view kMsgColumns = "30,170,300,420,490";
constexpr std::string_view kMsgWriterType = "MSGWRITER";
constexpr std::string_view kMsgReaderType = "MSGREADER";
constexpr std::string_view kMsgHistoryType = "MSGHISTORY";
constexpr std::string_view kMsgSearchType = "MSGSEARCH";
constexpr std::string_view kSearchPlate = "MSEARCH";
constexpr std::string_view kFolderPrefix = "FOLDER-";
constexpr std::string_view kSearchVar = "SRCHSTR";
constexpr std::string_view kAdminSection = "ADMIN_LIST";

// Cuts the value to width, so a long field in a command line cannot grow past what the caller
// expects. Fields written with Text, the search string and the name, are read back with paren 1.
std::string Token(std::string_view line, std::string_view key, int paren = 0,
                  std::size_t width = kTokenWidth) {
  return Cut(ExtractToken(line, key, paren), width);
}

// Text that does not parse becomes 0, which ActivateArea refuses, so a bad handle leads to an
// empty list and not to another area.
uint32_t AreaOf(std::string_view text) {
  uint32_t handle = 0;
  return ParseAreaHandle(text, handle) ? handle : 0;
}

// Values above 7FFFFFFF are refused because the cast would make them negative: "1F" gives 31,
// "80000000" gives no row.
std::optional<int32_t> RowOf(std::string_view hex) {
  const auto v = ParseHex(String_Clean(hex));
  if (!v || *v > 0x7FFFFFFFu) return std::nullopt;
  return static_cast<int32_t>(*v);
}

ListWindow MessageWindow(int32_t x, int32_t y, int32_t h, int32_t menu, std::string title) {
  ListWindow w;
  w.x = x;
  w.y = y;
  w.width = 620;
  w.height = h;
  w.menu = menu;
  w.title = std::move(title);
  w.headings = std::string(kMsgHeadings);
  w.columns = 5;
  w.positions = std::string(kMsgColumns);
  return w;
}

// A total of zero counts as finished, which also avoids the division. The product is taken in 64
// bits so large record numbers do not overflow; 30 of 120 gives 25.
int32_t Percent(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int32_t>(std::clamp<int64_t>(done * 100 / total, 0, 100));
}

}  // namespace

// The date text is split at its first blank into time and day; without a blank all of it goes to
// the time column. The width limits stay under the gaps between column positions: 125 of 140, 120
// of 130 and 110 of 120.
std::vector<std::string> MessageColumns(const BASEHDR& hdr, int32_t date) {
  const std::string when = UnixToString(date);
  const auto blank = when.find(' ');
  const std::string time = blank == std::string::npos ? when : when.substr(0, blank);
  const std::string day = blank == std::string::npos ? std::string() : when.substr(blank + 1);
  return {std::string(CutToListWidth(String_UpCaseFancy(hdr.MSG_FROM), 125)),
          std::string(CutToListWidth(String_UpCaseFancy(hdr.MSG_TO), 120)),
          std::string(CutToListWidth(hdr.MSG_SUBJ, 110)), time, day};
}

// ---------------------------------------------------------------------------------------------
// What the message-bearing lists share

MessageListCell::MessageListCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                                 ListPorts ports)
    : LstProtoCell(net, handle, parent), ports_(ports) {}

MessageObj* MessageListCell::Base() const { return ports_.bases.MessageBase(); }

// Success needs the switch accepted, the active area to be the one asked for, and its files open.
// The active area belongs to the shared base, so a result from an earlier pass says nothing about
// now. After a false return no record may be read on behalf of this area.
bool MessageListCell::ActivateArea(uint32_t area) const {
  MessageObj* m = Base();
  if (!m || area == 0) return false;
  return m->SetBaseIndex(Long2Hex(area)) && m->ActiveBaseCRC() == area && m->BaseOpen();
}

std::string MessageListCell::CallerName() const {
  return FieldText(ports_.session.Caller().user.User_ActiveData.Name);
}

// Without a link the note is dropped silently, so callers need no check of their own.
void MessageListCell::Note(std::string_view title, std::string_view text) {
  if (LinkPort* link = Link()) SendNote(*link, Ctx(), title, text);
}

void MessageListCell::NoMail() { Note("Mail", "No Mail Available."); }

// Expects the right area to be active already, since pos is a record number within it. An
// unreadable or killed record still yields a row, the deleted one, so the row numbers after it do
// not shift. With no row_item the message id becomes the item; the mailbox passes its row number,
// as its rows come from several areas.
std::string MessageListCell::MessageRow(int32_t pos, bool mailbox_icons,
                                        std::string_view row_item) {
  MessageObj* m = Base();
  BASEIDX rec;
  if (!m || !m->IDX_GetRecord(pos, rec) || IsKilled(rec.MSG_ATTR)) return std::string(kDeletedRow);
  BASEHDR hdr;
  m->HDR_GetFor(rec, hdr);
  std::string_view icon = m->HIS_WasRead(rec.MSG_ID, UserCRC) ? kIconRead : kIconUnread;
  // In the mailbox, mail the caller sent that is marked received gets a third icon, which
  // overrides the caller's own read state.
  if (mailbox_icons && rec.ORIG_ID == IndexNameCRC(CallerName()) && IsRecv(rec.MSG_ATTR)) {
    icon = kIconReadByAddressee;
  }
  return ListRow(MessageColumns(hdr, rec.MSG_DT), icon,
                 row_item.empty() ? Long2Hex(rec.MSG_ID) : std::string(row_item));
}

// Starts a reader cell, hands it the message, then marks the message read both on the screen and
// in the history. ReadRoute is set only while NextPrev calls this, so a double click sends no
// route.
void MessageListCell::Open(const MsgTarget& t, std::string_view item) {
  const std::string h = NewCell(kMsgReaderType, Handle());
  readers_.push_back(h);
  if (static_cast<int>(readers_.size()) > kMaxReaders) readers_.erase(readers_.begin());
  LineBuilder setres;
  setres.Word(kKeyCmd, kCmdSetRes).Word(kKeyData, Long2Hex(t.id)).Word(kKeyExtra, Long2Hex(t.area));
  if (!ReadRoute.empty()) setres.Word(kKeyRoute, ReadRoute);
  SendMsg(h, setres.Str());
  // The item is empty when the message has no row in this list, as after stepping to one outside
  // the hits; then there is no icon to change.
  if (LinkPort* link = Link(); link && !item.empty()) {
    link->SendCMD(Handle(), LineBuilder()
                                .Word(kKeyCmd, kCmdSetIcon)
                                .Word(kKeyData, item)
                                .Word(kKeyExtra, kIconRead)
                                .Str());
  }
  // Written under the same UserCRC that MessageRow passes to HIS_WasRead, so a row drawn later can
  // show the read icon. The area is activated here because the history entry goes to whichever
  // area is active.
  if (ActivateArea(t.area)) Base()->His_Append(t.id, UserCRC, UnixNow(Ctx().clock), His_Read);
}

// No selection is ignored quietly, while a double click in an empty list earns the note. A failed
// ResolveItem has already given whatever message it has, so nothing is added here.
void MessageListCell::UserTrapDouble(std::string_view item) {
  if (item == kNoItem) return;
  if (ListEmpty()) return NoMail();
  MsgTarget t;
  if (ResolveItem(item, t)) Open(t, item);
}

// The area is activated before the permission test and the attribute change, as both take only a
// message id and act on the active area. Deleting sets an attribute and leaves the record in
// place, so the positions held by other rows stay valid.
void MessageListCell::Delete(std::string_view item, std::string_view row_hex) {
  MsgTarget t;
  if (!ResolveItem(item, t) || !ActivateArea(t.area)) return;
  MessageObj* m = Base();
  VlConfig& config = ports_.session.Config();
  if (!m->CanDelete(t.id) && !IsAdmin(CallerName(), ports_.session.SysOpName(), config)) {
    Note("Security", "Messages must be TO or FROM you to be deleted.");
    return;
  }
  if (!m->SetMsgAttrs(t.id, Msg_Del)) return;
  // The row number serves the display only: if it is missing or past the list, the message is
  // still deleted and just no row is redrawn.
  const auto row = RowOf(row_hex);
  if (row && *row < KeySize()) SingleLine(*row, kDeletedRow);
}

// Replaces a reader's message by opening a new reader on the neighbour and then disposing of the
// old one. The old reader goes last, so when there is no neighbour it stays open beneath the note.
void MessageListCell::NextPrev(std::string_view line, bool next) {
  const auto id = ParseHex(String_Clean(Token(line, kKeyData)));
  const std::string window = Token(line, kKeyExtra, 0, kHandleWidth);
  const std::string reader = Token(line, kKeyReader, 0, kHandleWidth);
  const std::optional<MsgTarget> found = id ? Neighbour(*id, next) : std::nullopt;
  if (!found) {
    Note("Message Reader", next ? "You are at the LAST message." : "You are at the FIRST message.");
    return;
  }
  const std::string item = ItemOf(*found);
  // Set only around Open, which copies it into the reader's command; left in place it would also
  // route readers opened later by a double click.
  ReadRoute = window;
  Open(*found, item);
  ReadRoute.clear();
  if (LinkPort* link = Link(); link && !item.empty()) {
    link->SendCMD(Handle(), LineBuilder().Word(kKeyCmd, kCmdSetSelect).Word(kKeyData, item).Str());
  }
  // The old reader goes only when this list made it: the handle in the line could name any cell.
  const auto it = std::find(readers_.begin(), readers_.end(), reader);
  if (!reader.empty() && it != readers_.end()) {
    readers_.erase(it);
    RequestDisposal(Net(), reader);
  }
}

// In_Msg is copied and emptied before anything is dispatched, so the same command is not taken up
// twice. Commands common to the message lists are answered here and the rest go to the derived
// list's OwnCommand.
void MessageListCell::CommandProc() {
  const std::string line = In_Msg;
  In_Msg.clear();
  const std::string cmd = Token(line, kKeyCmd, 0, 32);
  if (cmd == kCmdMsgNext || cmd == kCmdMsgPrev) return NextPrev(line, cmd == kCmdMsgNext);
  if (cmd == kCmdNewMsg) {
    const std::string h = NewCell(kMsgWriterType, "0");
    SendMsg(h,
            LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyExtra, Long2Hex(WriteArea())).Str());
    return;
  }
  // A reply carries its item under a different key than the other two. The missing item is tested
  // before the empty list, so a command without a selection produces no note.
  if (cmd == kCmdDelete || cmd == kCmdReplyMsg || cmd == kCmdMsgHistory) {
    const std::string item = Token(line, cmd == kCmdReplyMsg ? kKeyReply : kKeyData);
    if (item == kNoItem) return;
    if (ListEmpty()) return NoMail();
    // Handed over before the item is resolved, because Delete resolves for itself and the mailbox
    // version goes by the row instead of the item.
    if (cmd == kCmdDelete) return Delete(item, Token(line, kKeyExtra));
    MsgTarget t;
    if (!ResolveItem(item, t)) return;
    if (cmd == kCmdReplyMsg) {
      const std::string h = NewCell(kMsgWriterType, ReplyParent());
      SendMsg(h, LineBuilder()
                     .Word(kKeyCmd, kCmdSetRes)
                     .Word(kKeyExtra, Long2Hex(t.area))
                     .Word(kKeyReply, Long2Hex(t.id))
                     .Str());
    } else {
      const std::string h = NewCell(kMsgHistoryType, "0");
      SendMsg(h, LineBuilder()
                     .Word(kKeyCmd, kCmdSetRes)
                     .Word(kKeyData, Long2Hex(t.id))
                     .Word(kKeyExtra, Long2Hex(t.area))
                     .Str());
    }
    return;
  }
  OwnCommand(cmd, line);
}

// Resolution within one area (the message list and the search): the item is the message id.
namespace {

// Sets gone only when the id is well formed but no longer in the index; callers tell the user in
// that case and stay silent on the other failures. The row in the result is -1, as the position
// alone does not say which row shows it. The caller must have activated the area, which active
// reports.
bool AreaResolve(MessageObj* m, bool active, uint32_t area, std::string_view item, MsgTarget& out,
                 bool& gone) {
  gone = false;
  const auto id = ParseHex(String_Clean(item));
  if (!m || !active || !id) return false;
  const int32_t pos = m->IDX_FindID(*id);
  if (pos < 0) {
    gone = true;
    return false;
  }
  out = {area, pos, *id, -1};
  return true;
}

// Places the walk on the given message and steps once, so the result follows the order of the
// index and not that of the rows. Both ends of the area, like an id no longer found, give no
// neighbour.
std::optional<MsgTarget> AreaNeighbour(MessageObj* m, bool active, uint32_t area, uint32_t id,
                                       bool next) {
  if (!m || !active) return std::nullopt;
  const int32_t pos = m->IDX_FindID(id);
  if (pos < 0) return std::nullopt;
  m->IDX_SetLoc(pos);
  const int32_t p = next ? m->IDX_FindNext() : m->IDX_FindPrev();
  BASEIDX rec;
  if (p < 0 || !m->IDX_GetRecord(p, rec)) return std::nullopt;
  return MsgTarget{area, p, rec.MSG_ID, -1};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MSGLIST

MListObj::MListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                   ListPorts ports)
    : MessageListCell(net, handle, parent, ports) {}

MListObj::~MListObj() {
  if (Inited())
    ports_.session.Report(ReportCode::kLog, "Closed Message List for \"" + WinTitle + "\"");
}

void MListObj::SetRes(std::string_view line) {
  // An area that cannot be activated leaves the count at zero, and the title then reads "Mail - 0
  // Messages."
  FolderRes = AreaOf(Token(line, kKeyData));
  SetTimer(Secs2Tics(kRescanSecs));  // the cell's timer, on the context's clock
  UserCRC = UserNameCRC(CallerName());
  int32_t n = 0;
  MessageObj* m = Base();
  // An area that is not listed shows nothing, never the area that happened to be active.
  const bool active = ActivateArea(FolderRes);
  if (active) {
    m->LoadIDX();  // what other nodes wrote since the area was last active
    // Counted by walking, since the size must be known before the key and index are opened.
    // GenerateUserList repeats the same walk to fill the rows.
    for (int32_t p = m->IDX_FindFirst(); p != -1; p = m->IDX_FindNext()) ++n;
  }
  OpenKey(n, 1000);
  OpenIndex(n, 1000);
  const std::string name = m && active ? m->GetConfName(FolderRes) : std::string("Mail");
  WinTitle = Cut(name + " - " + IToA(n) + " Messages.", kTitleWidth);
  MakeResource(MessageWindow(50, 50, 300, 1, WinTitle));
  Ctx().active.MakeCellActive(Handle(), std::string(kFolderPrefix) + Long2Hex(FolderRes));
  ports_.session.Report(ReportCode::kLog, "Opened Messages List for \"" + WinTitle + "\"");
}

// highest_ is the last record listed and depends on the walk giving rising positions. With
// highest_ at 40 and new records 41 and 42, a rescan skips everything up to 40 and appends two
// rows, even if record 12 was deleted meanwhile.
void MListObj::GenerateUserList() {
  MessageObj* m = Base();
  if (m && ActivateArea(FolderRes)) {
    // Rows hold absolute records, so the list grows by the records past the highest listed,
    // whatever was deleted in between on any node.
    // The first generation fills the rows counted; a rescan appends up to IndexMax.
    int32_t row = generated_ ? IndexSize() : 0;
    const int32_t limit = generated_ ? IndexMax() : IndexSize();
    for (int32_t p = m->IDX_FindFirst(); p != -1 && row < limit; p = m->IDX_FindNext()) {
      if (p <= highest_) continue;
      SetIndex(row, p);
      highest_ = p;
      ++row;
    }
    GrowTo(row);
  }
  generated_ = true;
  SetUrgency(Urg_Green);
  Generate = false;
}

// Looks for new messages while idle, but not while rows are still being generated or when the
// index is full. The timer is set again before the area is tried, so a failed attempt waits a
// whole period. The index is reloaded here because GenerateUserList walks only what is loaded.
void MListObj::UserRun() {
  if (Generate || !Inited() || IndexSize() >= IndexMax()) return;
  if (!TimerUp()) return;
  SetTimer(Secs2Tics(kRescanSecs));
  if (MessageObj* m = Base(); m && ActivateArea(FolderRes)) {
    m->LoadIDX();
    Generate = true;
  }
}

std::string MListObj::GetUserRecordData(int32_t row) {
  if (IndexSize() <= 0 || !ActivateArea(FolderRes)) return std::string(kDeletedRow);
  return MessageRow(GetIndex(row), false, {});
}

bool MListObj::ResolveItem(std::string_view item, MsgTarget& out) {
  bool gone = false;
  if (AreaResolve(Base(), ActivateArea(FolderRes), FolderRes, item, out, gone)) return true;
  if (gone) Note("Mail", "Message not Available.");
  return false;
}

std::optional<MsgTarget> MListObj::Neighbour(uint32_t id, bool next) {
  return AreaNeighbour(Base(), ActivateArea(FolderRes), FolderRes, id, next);
}

std::string MListObj::ItemOf(const MsgTarget& t) { return Long2Hex(t.id); }

// The search command only shows the form. Its OK or Cancel arrives later as a separate command and
// falls through to AnswerSearchForm.
bool MListObj::OwnCommand(std::string_view cmd, std::string_view line) {
  LinkPort* link = Link();
  if (!link) return false;
  CellContext& ctx = Ctx();
  if (cmd == kCmdMsgSearch) {
    ShowPlate(*link, ctx, MakeCellHandle(ctx.handles), Handle(), kSearchPlate);
    return true;
  }
  return AnswerSearchForm(*this, *link, ports_, cmd, line, kMsgSearchType, FolderRes,
                          [](CallerState& caller) { return caller.vars.GetVarList(kSearchVar); });
}

// Returns true when the command belonged to the form, false so that the caller can try it
// elsewhere. The form's window is named in the line itself and is disposed of on both OK and
// Cancel.
bool AnswerSearchForm(CellProto& list, LinkPort& link, ListPorts& ports, std::string_view cmd,
                      std::string_view line, std::string_view search_type, uint32_t area,
                      const std::function<std::string(CallerState&)>& criteria) {
  if (cmd == kCmdPlateCancel) {
    DisposeWindow(link, Token(line, kKeyExtra, 0, kHandleWidth));
    return true;
  }
  if (cmd != kCmdPlateOk) return false;
  CallerState& caller = ports.session.Caller();
  const std::string data = Token(line, kKeyData);
  // Only the list variables: a form cannot write the caller's record.
  if (!data.empty()) {
    caller.Vars(list.Ctx().ram).VarImport(data + std::string(kDatExt), ImportAllow::SearchForm());
  }
  DisposeWindow(link, Token(line, kKeyExtra, 0, kHandleWidth));
  // criteria is called only now, after the import, so it reads the values just submitted. The text
  // goes out under the key that the search list's SetRes reads back.
  const std::string h = list.NewCell(search_type, "0");
  list.SendMsg(h, LineBuilder()
                      .Word(kKeyCmd, kCmdSetRes)
                      .Word(kKeyExtra, Long2Hex(area))
                      .Text(kKeySearch, criteria(caller))
                      .Str());
  return true;
}

// ---------------------------------------------------------------------------------------------
// MSGSEARCH

MsgSearchObj::MsgSearchObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                           ListPorts ports)
    : MessageListCell(net, handle, parent, ports) {}

MsgSearchObj::~MsgSearchObj() {
  if (Inited()) ports_.session.Report(ReportCode::kLog, "Closed Messages Search List");
}

void MsgSearchObj::SetRes(std::string_view line) {
  // Raised to upper case once, as the header fields are raised before each comparison. An empty
  // string is found in every field, so it lists every message whose header can be read.
  SearchStr = String_UpCase(Token(line, kKeySearch, 1, kSearchWidth));
  FolderRes = AreaOf(Token(line, kKeyExtra));
  GrowList = true;
  UserCRC = UserNameCRC(CallerName());
  NumFound_ = 0;
  LastOfs = -1;
  LastPer = 0;
  OpenKey(kMaxHits, 1000);
  OpenIndex(kMaxHits, 1000);
  // Loaded once for the whole search; the steps that follow do not reload, so a long search does
  // not chase new messages.
  if (ActivateArea(FolderRes)) Base()->LoadIDX();
  MakeResource(MessageWindow(75, 60, 300, 4, "Message Search"));
  ports_.session.Report(ReportCode::kLog, "Opened Messages Search List");
}

// Examines at most kSearchSteps records a call and keeps its place in LastOfs, so a search over a
// large area is spread over many passes. It ends at the last record, at kMaxHits hits, or when the
// area cannot be activated.
void MsgSearchObj::GenerateUserList() {
  MessageObj* m = Base();
  bool stopped = !m || !ActivateArea(FolderRes);
  if (!stopped) {
    // The walk position is shared and other lists may have moved it since the last pass; LastOfs
    // starts at -1, ahead of the first record.
    m->IDX_SetLoc(LastOfs);
    for (int i = 0; i < kSearchSteps; ++i) {
      const int32_t p = m->IDX_FindNext();
      if (p == -1 || NumFound_ >= kMaxHits) {
        stopped = true;
        break;
      }
      // Moved on before the record is read, so an unreadable record is skipped once and does not
      // hold up the search.
      LastOfs = p;
      BASEIDX rec;
      BASEHDR hdr;
      if (!m->IDX_GetRecord(p, rec) || !m->HDR_GetFor(rec, hdr)) continue;
      // The message text comes last: it is searched only when none of the three header fields
      // matched.
      const bool hit = String_UpCase(hdr.MSG_TO).find(SearchStr) != std::string::npos ||
                       String_UpCase(hdr.MSG_FROM).find(SearchStr) != std::string::npos ||
                       String_UpCase(hdr.MSG_SUBJ).find(SearchStr) != std::string::npos ||
                       m->TXT_Search(static_cast<int32_t>(rec.TEXT_LOC), SearchStr);
      if (hit) SetIndex(NumFound_++, p);
      m->IDX_SetLoc(p);
    }
  }
  SetUrgency(Urg_Green);
  LinkPort* link = Link();
  if (stopped) {
    Generate = false;
    if (link) SetTitle(*link, Handle(), "Message Search - Search Complete.");
    return;
  }
  // With a window starting at 100 that holds 200 records, LastOfs 149 gives 50 of 200, or 25%. The
  // title is sent again only after a rise of at least 5 points, here at 30%, which keeps traffic
  // on the link low.
  const int32_t per = Percent(LastOfs - m->WindowStart() + 1, m->WindowSize());
  if (per > LastPer + 4) {
    LastPer = per;
    if (link) SetTitle(*link, Handle(), "Message Search - " + IToA(per) + "% Complete.");
  }
}

std::string MsgSearchObj::GetUserRecordData(int32_t row) {
  // The index is opened for kMaxHits rows, so rows beyond NumFound_ exist but hold no hit yet.
  if (row >= NumFound_ || !ActivateArea(FolderRes)) return std::string(kDeletedRow);
  return MessageRow(GetIndex(row), false, {});
}

bool MsgSearchObj::ResolveItem(std::string_view item, MsgTarget& out) {
  bool gone = false;
  if (AreaResolve(Base(), ActivateArea(FolderRes), FolderRes, item, out, gone)) return true;
  if (gone) Note("Mail", "Message not Available.");
  return false;
}

std::optional<MsgTarget> MsgSearchObj::Neighbour(uint32_t id, bool next) {
  return AreaNeighbour(Base(), ActivateArea(FolderRes), FolderRes, id, next);
}

// Next and Prev step through the whole area, so the message reached need not be a hit; it then has
// no row, and the empty item keeps Open and NextPrev from touching one.
std::string MsgSearchObj::ItemOf(const MsgTarget& t) {
  for (int32_t r = 0; r < NumFound_; ++r) {
    if (GetIndex(r) == t.pos) return Long2Hex(t.id);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// MAILBOX

MailBoxObj::MailBoxObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : MessageListCell(net, handle, parent, ports) {}

MailBoxObj::~MailBoxObj() = default;

uint32_t MailBoxObj::WriteArea() const { return kPrivateAreaHandle; }

void MailBoxObj::SetRes(std::string_view /*line*/) {
  SetTimer(Secs2Tics(kRescanSecs));  // the cell's timer, on the context's clock
  GrowList = true;
  UserCRC = UserNameCRC(CallerName());
  NumFound_ = 0;
  LastOfs = -1;
  OpenKey(kMaxRows, 1000);
  OpenIndex(kMaxRows, 1000);
  // A position means something only within its area, so the area handle of each row is kept beside
  // it in this second index.
  OpenAltIndex(kMaxRows, 1000);
  MakeResource(MessageWindow(75, 60, 275, 5, "Private Mail Box"));
}

void MailBoxObj::GenerateUserList() {
  MessageObj* m = Base();
  bool stopped = m == nullptr;
  if (m && !round_started_) {
    // A round starts with the copy of GO.GDX brought up to date (only when the file changed).
    round_started_ = true;
    m->GDX_FindFirst();
  }
  // A step lists up to kMailSteps mails, and a pass takes as many steps as its spooler can
  // send rows in that pass, so the list's first batch waits on no pass of its own. Only mail
  // that can be listed counts: mail outside its area's window (the window as this round
  // loaded it) is passed over without switching areas, at most kMailExamine GDX matches a
  // pass.
  const int want = kMailSteps * std::max(1, (SpoolSteps() + kMailSteps - 1) / kMailSteps);
  int listed = 0;
  if (!stopped) {
    // The caller's matches, stepped through in order. The walk resumes after the last position
    // examined, so a position is never added twice (also after a reload between passes).
    const MessageObj::GdxSpan mine = m->GDX_Mine();
    // Needs the positions in rising order. With positions 3, 8 and 15 and LastOfs 8 the walk
    // resumes at 15; with -1 it starts at 3.
    auto next = std::upper_bound(mine.pos.begin(), mine.pos.end(), LastOfs);
    std::size_t i = static_cast<std::size_t>(next - mine.pos.begin());
    uint32_t area = 0;
    const std::unordered_map<uint32_t, int32_t>* window = nullptr;
    for (int examined = 0; listed < want && examined < kMailExamine; ++examined, ++i) {
      if (i >= mine.pos.size()) {
        stopped = true;
        break;
      }
      // By value: the work below reads areas and headers, which leave the walk alone.
      const BaseGDX rec = mine.rec[i];
      // Advanced before the filters, so a match that is passed over now is not examined again on
      // the next pass.
      LastOfs = mine.pos[i];
      if (!m->GDX_Walks(rec)) continue;
      if (!window || rec.BASE_ID != area) {
        window = WindowOf(rec.BASE_ID);
        area = rec.BASE_ID;
      }
      if (!window) continue;
      // The window holds only what can be listed, so a match is a row: no area switch here.
      const auto at = window->find(rec.MSG_ID);
      if (at == window->end()) continue;
      const int32_t pos = at->second;
      if (NumFound_ >= kMaxRows) {
        stopped = true;
        break;
      }
      SetIndex(NumFound_, pos);
      // The handle is stored as a signed number and cast back in RowTarget, so handles above
      // 7FFFFFFF survive with the same bits.
      SetAltIndex(NumFound_, static_cast<int32_t>(rec.BASE_ID));
      ++NumFound_;
      ++listed;
    }
  }
  SetUrgency(Urg_Green);
  // The round ends and its cached windows go, so the next one reloads each area it meets. LastOfs
  // stays, which makes the next round look only at positions after those already examined. A pass
  // that merely used up its quota leaves Generate set and carries on.
  if (stopped || NumFound_ >= kMaxRows) {
    Generate = false;
    windows_.clear();
    round_started_ = false;
  }
}

const std::unordered_map<uint32_t, int32_t>* MailBoxObj::WindowOf(uint32_t area) {
  auto it = windows_.find(area);
  if (it != windows_.end()) return it->second ? &*it->second : nullptr;
  // Once a round for each area: its window reloaded (mail written since the last round
  // shows), the ids of the caller's own live mail in it by record (IsOwn: the CRC confirmed
  // by the stored names), so that listing a match needs no area of its own.
  std::optional<std::unordered_map<uint32_t, int32_t>>& w = windows_[area];
  MessageObj* m = Base();
  if (!ActivateArea(area)) return nullptr;
  m->LoadIDX();
  w.emplace();
  // The walk passes over deleted records and, in the private area, over other users' mail
  // (IsOwn decided there already).
  const bool private_area = m->IsPrivateArea();
  for (int32_t p = m->IDX_FindFirst(); p != -1; p = m->IDX_FindNext()) {
    BASEIDX idx;
    // Should an id occur twice, emplace keeps the first record.
    if (m->IDX_GetRecord(p, idx) && (private_area || m->IsOwn(idx))) w->emplace(idx.MSG_ID, p);
  }
  return &*w;
}

// Only asks for another round; the reading of the mail file and its areas is left to
// GenerateUserList.
void MailBoxObj::UserRun() {
  if (Generate || !Inited() || NumFound_ >= kMaxRows) return;
  if (!TimerUp()) return;
  SetTimer(Secs2Tics(kRescanSecs));
  Generate = true;
}

// Checks the record again at every use, because it may have changed since the row was listed. On
// success the row's area is left active, which MessageRow and Delete count on.
bool MailBoxObj::RowTarget(int32_t row, MsgTarget& out) {
  if (row < 0 || row >= NumFound_) return false;
  const int32_t pos = GetIndex(row);
  const uint32_t area = static_cast<uint32_t>(GetAltIndex(row));
  MessageObj* m = Base();
  BASEIDX idx;
  if (!ActivateArea(area) || !m->IDX_GetRecord(pos, idx) || !m->IsOwn(idx)) return false;
  out = {area, pos, idx.MSG_ID, row};
  return true;
}

std::string MailBoxObj::GetUserRecordData(int32_t row) {
  MsgTarget t;
  if (!RowTarget(row, t)) return std::string(kDeletedRow);
  return MessageRow(t.pos, true, Long2Hex(static_cast<uint32_t>(row)));
}

bool MailBoxObj::ResolveItem(std::string_view item, MsgTarget& out) {
  const auto row = RowOf(item);
  if (row && RowTarget(*row, out)) return true;
  // The refused text comes from the command line, so only 16 characters of it reach the console.
  Ctx().console.Line("Mail box: row \"" + Cut(item, 16) + "\" refused");
  return false;
}

// Goes by the row alone. There is no separate permission test, as RowTarget accepts only records
// that IsOwn confirms.
void MailBoxObj::Delete(std::string_view /*item*/, std::string_view row_hex) {
  MsgTarget t;
  if (!ResolveItem(row_hex, t)) return;
  if (!Base()->SetMsgAttrs(t.id, Msg_Del)) return;
  SingleLine(t.row, kDeletedRow);
}

// Steps through the mail of all areas and not within one, so the neighbour may lie in a different
// area. Entries whose area does not open, or whose record is outside the window or not the
// caller's, are passed over, up to kNeighbourTries of them.
std::optional<MsgTarget> MailBoxObj::Neighbour(uint32_t id, bool next) {
  MessageObj* m = Base();
  if (!m) return std::nullopt;
  int32_t g = m->GDX_FindID(id);
  if (g < 0) return std::nullopt;
  for (int tries = 0; tries < kNeighbourTries; ++tries) {
    // Put back on every try, so the step starts from the last entry examined whatever the area
    // switch did in between.
    m->GDX_SetLoc(g);
    g = next ? m->GDX_FindNext() : m->GDX_FindPrev();
    if (g < 0) return std::nullopt;
    BaseGDX rec;
    if (!m->GDX_GetRecord(g, rec) || !ActivateArea(rec.BASE_ID)) continue;
    const int32_t pos = m->IDX_FindID(rec.MSG_ID);  // outside the window: passed over
    BASEIDX idx;
    if (pos < 0 || !m->IDX_GetRecord(pos, idx) || !m->IsOwn(idx)) continue;
    MsgTarget t{rec.BASE_ID, pos, rec.MSG_ID, -1};
    // Position and area must both match, since two areas can use the same record number. A mail
    // not listed keeps row -1, for which ItemOf returns an empty item.
    for (int32_t r = 0; r < NumFound_; ++r) {
      if (GetIndex(r) == pos && static_cast<uint32_t>(GetAltIndex(r)) == rec.BASE_ID) t.row = r;
    }
    return t;
  }
  return std::nullopt;
}

std::string MailBoxObj::ItemOf(const MsgTarget& t) {
  return t.row >= 0 ? Long2Hex(static_cast<uint32_t>(t.row)) : std::string();
}

// ---------------------------------------------------------------------------------------------
// MSGHISTORY

HisListObj::HisListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : LstProtoCell(net, handle, parent), ports_(ports) {}

HisListObj::~HisListObj() {
  if (Inited()) {
    ports_.session.Report(ReportCode::kLog, "Closed History List (ID# " + Long2Hex(MsgID) + ")");
  }
}

void HisListObj::SetRes(std::string_view line) {
  MsgID = ParseHex(String_Clean(Token(line, kKeyData))).value_or(0);
  FolderRes = AreaOf(Token(line, kKeyExtra));
  MessageObj* m = ports_.bases.MessageBase();
  if (m && FolderRes != 0 && m->SetBaseIndex(Long2Hex(FolderRes)) &&
      m->ActiveBaseCRC() == FolderRes) {
    // The history positions are gathered here, at most 1000, because the list is sized by their
    // number; GenerateUserList merely copies them into the index.
    m->LoadHIS();
    // Only real records: a message without history has no rows.
    for (int32_t p = m->HIS_FindFirst(MsgID); p != -1 && positions_.size() < 1000;
         p = m->HIS_FindNext()) {
      positions_.push_back(p);
    }
  }
  const auto n = static_cast<int32_t>(positions_.size());
  OpenKey(n, 1000);
  OpenIndex(n, 1000);
  const std::string dir = ports_.session.Config().VL_GetDir("INDEXDIR");
  // Without an index directory there is no user file, and the rows name each reader "Someone".
  if (!dir.empty()) users_ = std::make_unique<UserObject>(dir, Ctx().console);
  ListWindow w;
  w.x = 60;
  w.y = 60;
  w.width = 435;
  w.height = 320;
  w.title = "Message History";
  w.headings = "History";
  w.columns = 1;
  w.positions = "30";
  MakeResource(w);
  Ctx().active.MakeCellActive(Handle(), std::string(kFolderPrefix) + Long2Hex(MsgID));
  ports_.session.Report(ReportCode::kLog, "Opened History List (ID# " + Long2Hex(MsgID) + ")");
}

void HisListObj::GenerateUserList() {
  for (int32_t i = 0; i < IndexSize(); ++i) SetIndex(i, positions_[static_cast<std::size_t>(i)]);
  SetUrgency(Urg_Green);
  Generate = false;
}

std::string HisListObj::GetUserRecordData(int32_t row) {
  MessageObj* m = ports_.bases.MessageBase();
  BASEHIS h;
  // The switch is made only when another cell has moved the base to a different area since the
  // last row.
  if (!m || m->ActiveBaseCRC() != FolderRes) {
    if (!m || !m->SetBaseIndex(Long2Hex(FolderRes)) || m->ActiveBaseCRC() != FolderRes) {
      return std::string(kDeletedRow);
    }
  }
  if (!m->HIS_GetRecord(GetIndex(row), h)) return std::string(kDeletedRow);
  std::string name = "Someone";
  if (users_ && users_->IsOpen() && h.HIS_WHAT != 0) {
    // The history entry holds a name CRC, not a name, so the user record is looked up by it. If it
    // is zero or not found, "Someone" stays.
    const int32_t rec = users_->FindRecordCRC(static_cast<NameCrc>(h.HIS_WHAT));
    if (rec >= kFirstUserRec && rec != Notfound && users_->ReadRec(rec)) {
      name = Cut(String_UpCaseFancy(FieldText(users_->UserInfo.Name)), kHisNameWidth);
    }
  }
  // Only the created action is told apart; every other action is shown as a read.
  const bool created = h.HIS_ACTN == His_Created;
  const std::string text =
      std::string(created ? "Created by " : "Read by ") + name + " at " + UnixToString(h.HIS_TIME);
  return ListRow({text}, created ? kIconCreated : kIconReadByAddressee,
                 Long2Hex(static_cast<uint32_t>(row)));
}

// ---------------------------------------------------------------------------------------------
// NAMESERVER

NameSrvObj::NameSrvObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : LstProtoCell(net, handle, parent), ports_(ports) {}

NameSrvObj::~NameSrvObj() {
  if (Inited()) {
    ports_.session.Report(ReportCode::kLog,
                          "Completed Name Find on \"" + String_UpCase(SearchStr) + "\"");
  }
}

// Makes no window of its own: progress titles go to DestHand(), which the line can set, and
// CloseWhenDone is switched on in place of user control.
void NameSrvObj::SetRes(std::string_view line) {
  SearchStr = Token(line, kKeyName, 1, kSearchWidth);
  const std::string dest = Token(line, kKeyData, 0, kHandleWidth);
  if (!dest.empty()) SetDestHand(dest);
  CanOpen = false;
  CanClose = false;
  CloseWhenDone = true;
  const std::string dir = ports_.session.Config().VL_GetDir("INDEXDIR");
  if (!dir.empty()) users_ = std::make_unique<UserObject>(dir, Ctx().console);
  // One less than the record count and not below zero. It serves only as the total for the
  // progress figure, where zero would read as 100%.
  NumUsers = users_ && users_->IsOpen() ? std::max(0, users_->GetMaxRecs() - 1) : 0;
  OpenKey(500, 510);
  OpenIndex(500, 510);
  ports_.session.Report(ReportCode::kLog,
                        "Initiated Name Find on \"" + String_UpCase(SearchStr) + "\"");
}

// Each call searches one stretch of the user file from LastOfs and gets back where it stopped,
// with the hits as record numbers, one a line. The next call goes on at the record after that
// point, so a stop at 199 resumes at 200.
void NameSrvObj::GenerateUserList() {
  LinkPort* link = Link();
  bool end = !users_ || !users_->IsOpen();
  int32_t stop = Notfound;
  if (!end) {
    RamFileObj* result = nullptr;
    stop = users_->SearchRecord(LastOfs, SearchStr, Ctx().ram, result);
    // Takes over the result, so it is released at the end of this block whichever way the loop
    // runs.
    ScopedRamFile owned(Ctx().ram, result);
    if (result) {
      result->RF_Seek(0);
      while (!result->RF_EOF()) {
        const std::string rec = String_Clean(result->RF_ReadLn());
        if (rec.empty() || NumFound >= kMaxRows) continue;
        SetIndex(NumFound++, AToL(rec));
      }
    }
    end = stop == Notfound || stop < 0;
    if (!end) LastOfs = stop + 1;
  }
  SetUrgency(Urg_Green);
  // A broad search ends early once more than kStopAt names are found, and the title still reports
  // it as complete.
  if (end || NumFound > kStopAt) {
    Generate = false;
    if (link) SetTitle(*link, DestHand(), "Name Finder - Search Complete.");
    return;
  }
  const int32_t per = Percent(stop, NumUsers);
  if (per > LastPer + 4) {
    LastPer = per;
    if (link) SetTitle(*link, DestHand(), "Name Finder - " + IToA(per) + "% Complete.");
  }
}

// The item sent to the client is the user record number and not the row, so a choice can be traced
// without this list.
std::string NameSrvObj::GetUserRecordData(int32_t row) {
  const int32_t rec = GetIndex(row);
  if (!users_ || rec < kFirstUserRec || !users_->ReadRec(rec)) return std::string(kDeletedRow);
  std::string text = String_UpCaseFancy(FieldText(users_->UserInfo.Name)) + " from " +
                     String_UpCaseFancy(FieldText(users_->UserInfo.City));
  // A city that already ends in a full stop does not get a second one.
  if (text.empty() || text.back() != '.') text += '.';
  return ListRow({text}, "", Long2Hex(static_cast<uint32_t>(rec)));
}

// ---------------------------------------------------------------------------------------------
// ADMINLIST

AdmListObj::AdmListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : LstProtoCell(net, handle, parent), ports_(ports) {}

// Keeps every line of the section, blank ones included, and gives rows only to lines with text.
// The index holds line numbers counted from 1: with text on the first and third lines and a blank
// between, the two rows hold 1 and 3. GenerateUserList then has nothing left to fill.
void AdmListObj::SetRes(std::string_view /*line*/) {
  VlConfig& config = ports_.session.Config();
  {
    ScopedRamFile section = config.INI_ExtractSection(config.CfgFile(), kAdminSection);
    if (section) {
      section->RF_Seek(0);
      while (!section->RF_EOF()) lines_.push_back(section->RF_ReadLine());
    }
  }
  std::vector<int32_t> rows;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!String_Clean(lines_[i]).empty()) rows.push_back(static_cast<int32_t>(i + 1));
  }
  const auto n = static_cast<int32_t>(rows.size());
  OpenKey(n, n + 10);
  OpenIndex(n, n + 10);
  for (int32_t i = 0; i < n; ++i) SetIndex(i, rows[static_cast<std::size_t>(i)]);
  ListWindow w;
  w.x = 50;
  w.y = 50;
  w.width = 475;
  w.height = 215;
  w.title = "Comment to:";
  w.headings = "Name, Description";
  w.columns = 2;
  w.positions = "12, 160";
  MakeResource(w);
}

void AdmListObj::GenerateUserList() {
  SetUrgency(Urg_Green);
  Generate = false;
}

std::string AdmListObj::GetUserRecordData(int32_t row) {
  const int32_t line = GetIndex(row);
  if (line < 1 || static_cast<std::size_t>(line) > lines_.size()) return std::string(kDeletedRow);
  // The operator's own text, unencoded: its first comma splits the two columns. A ")" in it
  // survives, as the client ends a group only at the ")" that starts the next one.
  return ListRowRaw(lines_[static_cast<std::size_t>(line - 1)], "0",
                    Long2Hex(static_cast<uint32_t>(line)));
}

// The item is a line number from the client, so its range is tested again before use. The name is
// taken from a copy, leaving lines_ whole, and is held locally before the list closes. The writer
// then starts in the private area with that name.
void AdmListObj::UserTrapDouble(std::string_view item) {
  const auto line = RowOf(item);
  if (!line || *line < 1 || static_cast<std::size_t>(*line) > lines_.size()) return;
  std::string rest = lines_[static_cast<std::size_t>(*line - 1)];
  if (String_Clean(rest).empty()) return;
  const std::string name = RipString(rest);
  CloseList();
  const std::string h = NewCell(kMsgWriterType, "0");
  SendMsg(h, LineBuilder()
                 .Word(kKeyCmd, kCmdSetRes)
                 .Word(kKeyExtra, Long2Hex(kPrivateAreaHandle))
                 .Word(kKeyReply, kCmdComment)
                 .Text(kKeyName, name)
                 .Str());
}

}  // namespace tess
