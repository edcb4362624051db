/*
 * Fills the file windows of an area: the plain list and the search. Both cells build a row table
 * in small steps, through GenerateUserList, so that a large area does not hold up the other cells,
 * and render a row only when GetUserRecordData asks for it. The file base keeps one active area
 * and one read position, so each step selects its area again and resumes from the cell's own
 * LastOfs. The shared base class handles what the user does with a row: offering the file for the
 * receive queue after a question, or opening its preview.
 */
#include "cells/file_lists.h"

#include <algorithm>

#include "accounts/set_vars.h"
#include "bases/file_base.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/user_record.h"
#include "common/vars.h"

namespace tess {

namespace {

constexpr std::size_t kTokenWidth = 64;
constexpr std::size_t kSearchWidth = 255;
constexpr std::size_t kTitleWidth = 128;
constexpr std::string_view kFileHeadings = "Name, Size, Date, Description";
constexpr std::string_view kFileColumns = "25,160,226,308";
constexpr uint32_t kFileFlagIcon = 0x96BD7C67;
constexpr std::string_view kFolderPrefix = "FOLDER-";
constexpr std::string_view kSearchType = "FILESEARCH";
constexpr std::string_view kPreviewType = "SEND_PREVIEW";
constexpr std::string_view kSearchPlate = "FSEARCH";
constexpr std::string_view kNoDate = "01/01/80";

std::string Token(std::string_view line, std::string_view key, int paren = 0,
                  std::size_t width = kTokenWidth) {
  return Cut(ExtractToken(line, key, paren), width);
}

// Unreadable text gives 0, which ActivateArea refuses, so a bad area leads to an empty list and
// not to some other area.
uint32_t AreaOf(std::string_view text) {
  uint32_t handle = 0;
  return ParseAreaHandle(text, handle) ? handle : 0;
}

// The headings, the column count and the positions belong together, and ListRow is given the same
// four fields in the same order; a change to one needs a change to all.
ListWindow FileWindow(int32_t xy, int32_t menu, std::string title) {
  ListWindow w;
  w.x = xy;
  w.y = xy;
  w.width = 630;
  w.height = 300;
  w.menu = menu;
  w.title = std::move(title);
  w.headings = std::string(kFileHeadings);
  w.columns = 4;
  w.positions = std::string(kFileColumns);
  w.flag_icon = kFileFlagIcon;
  return w;
}

}  // namespace

std::string FileIcon(uint16_t file_class) {
  // A class beyond the table gets no icon; the test also keeps the index inside the array.
  return file_class < kFileIcons.size() ? Long2Hex(kFileIcons[file_class]) : std::string();
}

std::string SearchFormDate(int32_t last_call) {
  if (last_call == 0) return std::string(kNoDate);
  std::string d = uDate2String(last_call);  // "MM/DD/YYYY": the century goes
  // "03/09/1997" becomes "03/09/97": the two characters at index 6 go. A text of another length is
  // left as it is.
  if (d.size() == 10) d.erase(6, 2);
  return d;
}

// Reads "date,pattern,text" with the date in hex. "2F000000,*.zip,red, blue" gives the date
// 0x2F000000, the pattern "*.ZIP" and the text "RED, BLUE": everything is upper-cased, and commas
// after the second belong to the text. Missing parts keep their defaults, and so does a date that
// is not hex.
FileSearchSpec ParseFileSearch(std::string_view value) {
  FileSearchSpec s;
  const std::string up = String_UpCase(value);
  const std::size_t c1 = up.find(',');
  const std::string date = up.substr(0, c1);
  if (const auto v = ParseHex(date)) s.date = static_cast<int32_t>(*v);
  if (c1 == std::string::npos) return s;
  const std::size_t c2 = up.find(',', c1 + 1);
  s.pattern = String_Clean(up.substr(c1 + 1, c2 == std::string::npos ? up.npos : c2 - c1 - 1));
  if (c2 != std::string::npos) s.text = up.substr(c2 + 1);
  return s;
}

// ---------------------------------------------------------------------------------------------
// What both lists share

FileListCell::FileListCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           ListPorts ports)
    : LstProtoCell(net, handle, parent), ports_(ports) {}

GoFObj* FileListCell::Base() const { return ports_.bases.FileBase(); }

bool FileListCell::ActivateArea() const {
  GoFObj* f = Base();
  if (!f || FolderRes == 0) return false;
  // Has to succeed before any record is read, since another user of the same base may have
  // switched it to a different area. The CRC comparison confirms that the area now active is the
  // one asked for.
  return f->SetBaseIndex(Long2Hex(FolderRes)) && f->ActiveBaseCRC() == FolderRes && f->BaseOpen();
}

void FileListCell::ReportLine(const std::string& text) {
  ports_.session.Report(ReportCode::kLog, text);
}

// Tells whether a position still holds the record that was formatted earlier; after the index
// changes, the same position may belong to another file.
bool FileListCell::Same(const FBASEIDX& a, const FBASEIDX& b) {
  return a.FIL_ID == b.FIL_ID && a.HEAD_LOC == b.HEAD_LOC && a.TEXT_LOC == b.TEXT_LOC &&
         a.FIL_DT == b.FIL_DT && a.FIL_SIZE == b.FIL_SIZE && a.FIL_CLASS == b.FIL_CLASS;
}

// Returns the formatted file at a position, from the last one used, from those kept by AddFile, or
// freshly from the base. The record is read each time to check the stored copy. The pointer refers
// to last_, so it holds only until the next call.
const FileListCell::Formatted* FileListCell::Format(int32_t pos) {
  GoFObj* f = Base();
  FBASEIDX rec;
  if (!f || !f->IDX_GetRecord(pos, rec)) return nullptr;
  // What was formatted is used while the record at its position is the one formatted: the
  // rows of a file come in turn, and a file of L lines is not wrapped L times.
  if (last_.pos == pos && Same(rec, last_.rec)) return &last_;
  const auto it = pending_.find(pos);
  if (it != pending_.end() && Same(rec, it->second.rec)) {
    // Moved out and erased, so pending_ shrinks as rows are rendered; the remaining rows of this
    // file are then served from last_.
    last_ = std::move(it->second);
    pending_.erase(it);
    return &last_;
  }
  // Marked invalid before the base writes into it, so that a failed read cannot leave half-filled
  // data that a later call would take as good.
  last_.pos = -1;
  if (!f->GetFormatAt(pos, last_.rec, last_.name, last_.date, last_.size, last_.lines)) {
    return nullptr;
  }
  if (last_.lines.empty()) last_.lines.emplace_back();  // a file without a description: one row
  last_.pos = pos;
  return &last_;
}

// Gives the file one row per description line, each holding the position and a line number counted
// from 1. A file at position 7 with three lines takes the rows (7,1), (7,2) and (7,3). If the
// table has room for two, the third line is dropped and false tells the caller to stop.
bool FileListCell::AddFile(int32_t pos) {
  const Formatted* fmt = Format(pos);
  if (!fmt) return true;  // an unreadable record takes no row
  const int32_t n = static_cast<int32_t>(fmt->lines.size());
  for (int32_t line = 1; line <= n; ++line) {
    if (NumFound_ >= KeySize()) break;  // the table is full: the file is cut here
    SetIndex(NumFound_, pos);
    SetAltIndex(NumFound_, line);
    ++NumFound_;
  }
  // Kept until its rows are rendered (a bounded number: the rows of the table).
  if (pending_.size() < static_cast<std::size_t>(kMaxRows)) pending_[pos] = *fmt;
  return NumFound_ < KeySize();
}

std::string FileListCell::GetUserRecordData(int32_t row) {
  if (row < 0 || row >= NumFound_ || !ActivateArea()) return std::string(kDeletedRow);
  const int32_t pos = GetIndex(row);
  const int32_t line = GetAltIndex(row);
  const Formatted* fmt = Format(pos);
  if (!fmt) return std::string(kDeletedRow);
  const std::string item = Long2Hex(fmt->rec.FIL_ID);
  // The description may have become shorter since the row was made; such a row stays, with empty
  // text.
  const std::string text = line >= 1 && line <= static_cast<int32_t>(fmt->lines.size())
                               ? fmt->lines[static_cast<std::size_t>(line - 1)]
                               : "";
  // Only the first row shows name, size, date and icon. The rows below carry just text, but the
  // same item id, so choosing any row of a file means that file.
  if (line == 1) {
    return ListRow({fmt->name, fmt->size, fmt->date, text}, FileIcon(fmt->rec.FIL_CLASS), item);
  }
  return ListRow({"", "", "", text}, "", item);
}

// Turns an id sent by the client into a position, and accepts it only if this list has a row for
// it. An id from another area, or one the search did not find, gives -1.
int32_t FileListCell::FindListed(uint32_t id, FBASEIDX& rec, std::string& name) {
  GoFObj* f = Base();
  // This also covers a missing base: ActivateArea fails on null, so f can be used below.
  if (!ActivateArea()) return -1;
  // A file that has left the window is no longer in the area, as the base's look-ups have it.
  const int32_t pos = f->IDX_FindID(id);
  if (pos < 0) return -1;
  bool listed = false;
  for (int32_t r = 0; r < NumFound_ && !listed; ++r) listed = GetIndex(r) == pos;
  if (!listed) return -1;
  std::string date, size;
  std::vector<std::string> lines;
  // The id is compared once more because the record is read again here and must still be the file
  // that was looked up.
  if (!f->GetFormatAt(pos, rec, name, date, size, lines) || rec.FIL_ID != id) return -1;
  return pos;
}

void FileListCell::UserTrapDouble(std::string_view item) { Offer(item); }

void FileListCell::Offer(std::string_view item) {
  const auto id = ParseHex(String_Clean(item));
  FBASEIDX rec;
  std::string name;
  if (!id || FindListed(*id, rec, name) < 0) return;
  LinkPort* link = Link();
  if (!link) return;
  // Remembered for Queue, as the answer brings no file id. A new offer replaces both this id and
  // the open question, so the two stay in step.
  SendID_ = *id;
  question_.Ask(*link, Ctx(), Handle(), "Receive Queue",
                "Add " + String_UpCase(name) + " to your receive queue?");
}

// Runs when the user has said yes. The file is looked up afresh, since the area may have changed
// while the question was open; if it is gone, nothing is queued.
void FileListCell::Queue() {
  FBASEIDX rec;
  std::string name;
  if (FindListed(SendID_, rec, name) < 0) return;
  CellContext& ctx = Ctx();
  GoFObj* f = Base();
  // Only a plain name, found in the area's own directory: a record's name may come from an old
  // upload or a hand-made list and must not reach any other file of the host.
  const std::string path =
      GoFObj::SafeFileName(name) ? FindExisting(f->Base_Files(), name) : std::string();
  if (path.empty()) {
    ctx.console.Line("File list: the stored name \"" + Cut(name, 200) + "\" is refused");
    return;
  }
  if (!ctx.SendQ.AddQueue(path, static_cast<int32_t>(rec.FIL_SIZE), "", 0)) {
    ctx.console.Line("File list: the receive queue is full, \"" + name + "\" refused");
  }
}

void FileListCell::View(std::string_view item) {
  const auto id = ParseHex(String_Clean(item));
  FBASEIDX rec;
  std::string name;
  if (!id || FindListed(*id, rec, name) < 0) return;
  // A file without a preview is passed over silently, before a cell is made for it.
  if (rec.PREV_LOC == kNoPreview || rec.PREV_LEN == 0) return;
  // Extracted before NewCell, so that a failed extraction leaves no preview cell without content.
  RamFileObj* preview = Base()->ExtractPreview(rec.PREV_LOC, rec.PREV_LEN);
  if (!preview) return;
  const std::string h = NewCell(kPreviewType, "0");
  // The preview cell owns the RAM file from its SETRES on.
  SendMsg(h, LineBuilder()
                 .Word(kKeyCmd, kCmdSetRes)
                 .Word(kKeyData, preview->Name())
                 .Text(kKeyTitle, name)
                 .Str());
  if (ReportsViews()) ReportLine("File viewed \"" + String_UpCase(name) + "\"");
}

void FileListCell::CommandProc() {
  const std::string line = In_Msg;
  // Emptied before the command is carried out, because the next command is delivered only to an
  // empty inbox.
  In_Msg.clear();
  const std::string cmd = Token(line, kKeyCmd, 0, 32);
  // Answers come first. A "no" settles the question and does nothing more; a yes or no with no
  // question open falls through to OwnCommand like any other command.
  if (const auto answer = question_.Take(cmd)) {
    if (answer->yes) Queue();
    return;
  }
  if (cmd == kCmdWantFile) return Offer(Token(line, kKeyData));
  if (cmd == kCmdFileView) return View(Token(line, kKeyData));
  OwnCommand(cmd, line);
}

// ---------------------------------------------------------------------------------------------
// FILELIST

FlistObj::FlistObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                   ListPorts ports)
    : FileListCell(net, handle, parent, ports) {}

FlistObj::~FlistObj() {
  if (Inited()) ReportLine("Closed File List for \"" + WinTitle_ + "\"");
}

void FlistObj::SetRes(std::string_view line) {
  // Set before ActivateArea, which reads FolderRes.
  FolderRes = AreaOf(Token(line, kKeyData));
  GrowList = true;
  UserCRC = UserNameCRC(FieldText(ports_.session.Caller().user.User_ActiveData.Name));
  LastOfs = -1;
  NumFound_ = 0;
  GoFObj* f = Base();
  const bool active = ActivateArea();
  if (active) {
    f->LoadIDX();  // what other nodes added since the area was last active
    // Walks the whole area once to count its files. This moves the base's read position, which
    // does no harm: GenerateUserList sets its own before reading.
    for (int32_t p = f->IDX_FindFirst(); p != -1; p = f->IDX_FindNext()) ++TotFiles_;
  }
  // The three tables are indexed by the same row number and so are opened with the same size.
  OpenKey(kMaxRows, 1000);
  OpenIndex(kMaxRows, 1000);
  OpenAltIndex(kMaxRows, 1000);
  const std::string name = f ? f->GetConfName(FolderRes) : std::string("Mail");
  WinTitle_ = Cut(name + " - ##" + " Files.", kTitleWidth);  // "##" is sent as it stands
  MakeResource(FileWindow(50, 15, WinTitle_));
  // Registered under the area's handle in hex, so that a later request for the same folder can
  // find this window.
  Ctx().active.MakeCellActive(Handle(), std::string(kFolderPrefix) + Long2Hex(FolderRes));
  ReportLine("Opened File List for \"" + WinTitle_ + "\"");
}

// Adds up to kFilesPerStep files per call and clears Generate once the area is exhausted, cannot
// be activated, or the table is full.
void FlistObj::GenerateUserList() {
  GoFObj* f = Base();
  bool stopped = !ActivateArea();

  for (int i = 0; !stopped && i < kFilesPerStep; ++i) {
    // (The system is not yielded to every tenth file: a step is short enough as it stands.)
    f->IDX_SetLoc(LastOfs);
    // Only the very first read starts at the beginning; later ones continue after LastOfs, which
    // was put back just before in case the base was used for something else between steps.
    const int32_t p = Started ? f->IDX_FindNext() : f->IDX_FindFirst();
    Started = true;
    if (p == -1) {
      stopped = true;
      break;
    }
    LastOfs = p;
    if (!AddFile(p)) stopped = true;
  }
  SetUrgency(Urg_Green);
  if (stopped || NumFound_ >= KeySize()) Generate = false;
}

void FlistObj::ShowSearchForm(std::string_view date, std::string_view title) {
  LinkPort* link = Link();
  if (!link) return;
  CellContext& ctx = Ctx();
  // The variable is sent ahead of the template, so the date is known to the client when the form
  // that shows it opens.
  SendSetVars(ctx, {SetVarsLine(101, "DATEFILT", date)});
  const std::string form = MakeCellHandle(ctx.handles);
  // The form has a window handle of its own, and this cell's handle as the route brings its
  // answers back here.
  ShowPlate(*link, ctx, form, Handle(), kSearchPlate);
  SetTitle(*link, form, title);
}

bool FlistObj::OwnCommand(std::string_view cmd, std::string_view line) {
  LinkPort* link = Link();
  if (!link) return false;
  CallerState& caller = ports_.session.Caller();
  if (cmd == kCmdNewSearch) {
    // The last call as it stood before this call's logon made it today.
    ShowSearchForm(SearchFormDate(caller.PrevLastCall), "New Files Search");
    return true;
  }
  if (cmd == kCmdFileSearch) {
    // The early date lets the user search by name or text without the date shutting out files.
    ShowSearchForm(kNoDate, "File Search");
    return true;
  }
  // Other commands may be the form's answers. The function passed along joins the three fields in
  // the order ParseFileSearch splits them: date in hex, pattern, text.
  return AnswerSearchForm(
      *this, *link, ports_, cmd, line, kSearchType, FolderRes, [](CallerState& c) {
        return Long2Hex(static_cast<uint32_t>(Ascii2Unix(c.vars.GetVarList("DATEFILT")))) + "," +
               c.vars.GetVarList("FILEFILT") + "," + c.vars.GetVarList("SRCHSTR");
      });
}

// ---------------------------------------------------------------------------------------------
// FILESEARCH

FileSearchObj::FileSearchObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                             ListPorts ports)
    : FileListCell(net, handle, parent, ports) {}

void FileSearchObj::SetRes(std::string_view line) {
  FolderRes = AreaOf(Token(line, kKeyExtra));
  // Read with the larger width, since the value holds three fields in one and the usual 64
  // characters could cut off the search text.
  search_ = ParseFileSearch(Token(line, kKeySearch, 1, kSearchWidth));
  GrowList = true;
  UserCRC = UserNameCRC(FieldText(ports_.session.Caller().user.User_ActiveData.Name));
  LastPer = 0;
  NumFound_ = 0;
  LastOfs = -1;
  if (ActivateArea()) Base()->LoadIDX();
  OpenKey(kMaxRows, 1000);
  OpenIndex(kMaxRows, 1000);
  OpenAltIndex(kMaxRows, 1000);
  MakeResource(FileWindow(70, 16, "File Search"));
}

void FileSearchObj::GenerateUserList() {
  GoFObj* f = Base();
  bool stopped = !ActivateArea();
  // The step counts files looked at, not files found, so a search with few matches still gives way
  // to other cells regularly.
  for (int i = 0; !stopped && i < kFilesPerStep; ++i) {
    f->IDX_SetLoc(LastOfs);
    const int32_t p = f->IDX_FindNext();
    if (p == -1 || NumFound_ >= kMaxRows) {
      stopped = true;
      break;
    }
    // Moved on before the tests, so a file that fails one of them is not examined again in the
    // next step.
    LastOfs = p;
    FBASEIDX rec;
    // The tests run from cheap to costly: the date is in the index record, the name needs the
    // header, and the text has to be searched. A file dated exactly on the search date is kept.
    if (!f->IDX_GetRecord(p, rec) || rec.FIL_DT < search_.date) continue;
    if (!search_.pattern.empty()) {
      FBASEHDR hdr;
      if (!f->HDR_GetRecord(static_cast<int32_t>(rec.HEAD_LOC), hdr) ||
          !FileOK(hdr.FIL_NAME, search_.pattern)) {
        continue;
      }
    }
    if (!search_.text.empty() && !f->TXT_Search(static_cast<int32_t>(rec.TEXT_LOC), search_.text))
      continue;
    if (!AddFile(p)) stopped = true;
  }
  SetUrgency(Urg_Green);
  LinkPort* link = Link();
  if (stopped || NumFound_ >= KeySize()) {
    Generate = false;
    if (link) SetTitle(*link, Handle(), "File Search - Search Complete.");
    return;
  }
  // Reached only with an active area, so f is not null. The lower bound of 1 prevents a division
  // by zero in an empty window.
  const int32_t t = std::max(f->WindowSize(), 1);
  // With a window starting at 100, 400 files long, and LastOfs at 299, this is 200 * 100 / 400 =
  // 50. The 64-bit product cannot overflow, and the clamp holds the result within 0 to 100 if the
  // window has moved.
  const int32_t per = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{LastOfs - f->WindowStart() + 1} * 100 / t, 0, 100));
  // A new title goes out only after a gain of five points, so after 50 the next is sent at 55 or
  // more; this keeps a long search from filling the line with titles.
  if (per > LastPer + 4) {
    LastPer = per;
    if (link) SetTitle(*link, Handle(), "File Search - " + IToA(per) + "% Complete.");
  }
}

}  // namespace tess
