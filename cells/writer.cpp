/*
 * Collects one message through a window form and stores a copy for each addressee. SetRes sends
 * the form, SaveIt reads it back and checks it, and StartBody, reached at once or through the
 * privacy answer, asks the client for the text. MsgText gathers the chunks into body_ and
 * LastBlock turns them into stored copies. CommandProc picks the handler by state_, so that field
 * alone keeps these steps in order. The message base belongs to the ports and works on one active
 * area at a time, so an area is activated just before it is used.
 */
#include "cells/writer.h"

#include <algorithm>
#include <array>

#include "accounts/user_base.h"
#include "bases/area_store.h"
#include "bases/message_base.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/config.h"
#include "common/dates.h"
#include "common/text.h"
#include "common/user_record.h"

namespace tess {

// reader.cpp: a reader or writer window opened with its form.
void SendWindowForm(CellContext& ctx, std::string_view cmd, std::string_view dest,
                    RamFileObj* form);

namespace {

constexpr std::size_t kTokenWidth = 64;
constexpr std::size_t kFieldWidth = 255;
constexpr int32_t kFormRoom = 8192;
constexpr std::string_view kTitle = "Message Writer";
constexpr std::array<std::string_view, 5> kOperatorWords = {"SYSOP", "ADMIN", "HELP", "SUPPORT",
                                                            "TECH"};

// The cut bounds whatever the client sends. Values that hold names need kFieldWidth passed in,
// because the default would cut them at 64 characters.
std::string Token(std::string_view line, std::string_view key, int paren = 0,
                  std::size_t width = kTokenWidth) {
  return Cut(ExtractToken(line, key, paren), width);
}

bool IsOperatorWord(std::string_view name) {
  return std::find(kOperatorWords.begin(), kOperatorWords.end(), name) != kOperatorWords.end();
}

// The addressees of a list: each item trimmed, upper-cased and cut to the name width; empty
// items are left out.
std::vector<std::string> Names(std::string_view list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The "<=" lets the piece after the last comma be looked at even when it is empty. For
  // "ann,,bob" the items start at 0, 4 and 5; pos then becomes 9, past the size of 8, and the
  // result is ANN and BOB.
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string name =
        Cut(String_UpCase(String_Clean(list.substr(pos, end - pos))), WriterCell::kNameWidth);
    // Cutting at 36 can leave a blank at the end when it falls between two words, and that name
    // would then not match its user record, so it is trimmed again.
    name = String_Clean(name);
    if (!name.empty()) out.push_back(std::move(name));
    pos = end + 1;
  }
  return out;
}

// A returned form's field: the line that starts with key (case aside), its "(" value up to the
// line's last ")", so that a ")" in a subject survives.
std::string FormValue(std::string_view line, std::string_view key) {
  // On a line of blanks find_first_not_of gives npos, and substr would throw; the min turns that
  // into an empty view, which fails the key test below.
  const std::string_view trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
  if (trimmed.size() < key.size() || String_UpCase(trimmed.substr(0, key.size())) != key) {
    return {};
  }
  std::string_view value = trimmed.substr(key.size());
  if (value.empty() || value.front() != '(') return std::string(value.substr(0, 0));
  value.remove_prefix(1);
  // SUBJ=(Plans (draft)) gives "Plans (draft)", as only the last bracket ends the value. With no
  // closing bracket the rest of the line is taken.
  if (const std::size_t close = value.rfind(')'); close != std::string_view::npos) {
    value = value.substr(0, close);
  }
  return Cut(value, kFieldWidth);
}

}  // namespace

WriterCell::WriterCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                       ListPorts ports)
    : CellProto(net, handle, parent), ports_(ports) {
  SetUrgency(Urg_GreenSlow);
}

// This also runs after Close has stopped the spooler, and for a cell that never started it, so
// Stop has to bear both.
WriterCell::~WriterCell() { spool_.Stop(Ctx()); }

// Success of SetBaseIndex is not enough: the active base must carry the wanted number and be open,
// or a message could land in another area. Area 0 and a missing message base are refused first.
bool WriterCell::ActivateArea(uint32_t area) const {
  MessageObj* m = ports_.bases.MessageBase();
  return m && area != 0 && m->SetBaseIndex(Long2Hex(area)) && m->ActiveBaseCRC() == area &&
         m->BaseOpen();
}

// The user base is opened at the first name check and kept for the cell's life, even if it did not
// open. A null result makes every name but ALL fail in CheckNames.
UserObject* WriterCell::Users() {
  if (!users_) {
    const std::string dir = ports_.session.Config().VL_GetDir("INDEXDIR");
    if (dir.empty()) return nullptr;
    users_ = std::make_unique<UserObject>(dir, Ctx().console, ports_.session.PasswordCost(),
                                          ports_.session.UserIndex());
  }
  return users_->IsOpen() ? users_.get() : nullptr;
}

void WriterCell::Note(std::string_view text) {
  if (LinkPort* link = Ctx().link) SendNote(*link, Ctx(), kTitle, text);
}

// Stops at the first bad name, so to_all is complete only when nothing is returned; SaveIt reads
// it only in that case.
std::optional<std::string> WriterCell::CheckNames(std::string_view list, bool* to_all) {
  UserObject* users = Users();
  auto known = [users](std::string_view name) {
    if (!users) return false;
    const int32_t r = users->FindRecord(2, name);
    return r >= 2 && r != Notfound;
  };
  // Empty means the operator has not been looked up yet. "SYSOP,HELP" therefore costs one search
  // of the user base, not two.
  std::optional<bool> operator_known;
  for (const std::string& name : Names(list)) {
    if (name == "ALL") {
      if (to_all) *to_all = true;
      continue;
    }
    bool ok = false;
    if (IsOperatorWord(name)) {
      if (!operator_known) {
        operator_known = known(Cut(String_Clean(ports_.session.SysOpName()), kNameWidth));
      }
      ok = *operator_known;
    } else {
      ok = known(name);
    }
    if (!ok) return String_UpCaseFancy(name);
  }
  return std::nullopt;
}

void WriterCell::SetRes(std::string_view line) {
  CellContext& ctx = Ctx();
  uint32_t area = 0;
  // The parse result is not tested: area starts at 0, and ActivateArea refuses 0, so a handle that
  // leaves it untouched ends in the note below.
  ParseAreaHandle(Token(line, kKeyExtra), area);
  FolderRes = area;
  if (!ActivateArea(area)) {
    ctx.console.Line("Writer: area " + Token(line, kKeyExtra) + " is not available");
    Note("This message area is not available.");
    state_ = State::kStored;
    DisposeSelf();
    return;
  }
  MessageObj* m = ports_.bases.MessageBase();
  const std::string reply = Token(line, kKeyReply);
  std::string to;
  std::string subj;
  RamFileObj* quote = nullptr;
  if (reply == kCmdComment) {
    to = String_UpCaseFancy(Token(line, kKeyName, 1, kFieldWidth));
    subj = "Comment";
  } else if (!reply.empty()) {
    const auto id = ParseHex(String_Clean(reply));
    BASEIDX rec;
    BASEHDR hdr;
    const int32_t pos = id ? m->IDX_FindID(*id) : -1;
    // A failure at any of these steps leaves to and subj empty and quote null, which is the form
    // of a new message.
    if (pos >= 0 && m->IDX_GetRecord(pos, rec) && m->HDR_GetFor(rec, hdr)) {
      to = String_UpCaseFancy(String_Clean(hdr.MSG_FROM));
      // The mark is looked for anywhere and in any case: "Lunch" becomes "Re: Lunch", while "Fwd:
      // Re: Lunch" stays as it is.
      subj = String_UpCase(hdr.MSG_SUBJ).find("RE:") != std::string::npos ? hdr.MSG_SUBJ
                                                                          : "Re: " + hdr.MSG_SUBJ;
      quote = m->TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", hdr.MSG_FROM, hdr.MSG_TO);
    }
  }
  RamFileObj* form =
      ctx.ram.RamOpenFile(MakePktHandle(ctx.handles) + ".TMP", kFormRoom, 1, kFormRoom);
  form->RF_WriteLn("CC=cc,");
  form->RF_WriteLn("TO=To," + to);
  form->RF_WriteLn("SUBJ=Subject," + Cut(subj, kFieldWidth));
  SendWindowForm(ctx, kCmdMsgWriter, Handle(), form);
  ports_.session.Report(ReportCode::kLog, "Opened Message Writer");
  spool_.Start(ctx, quote);
  state_ = State::kForm;
}

// Only a bad name gets an answer; good names pass in silence and the state does not change. A
// NAME= that is not blank takes the place of NAMES=.
void WriterCell::NameCheck(std::string_view line) {
  std::string names = Token(line, "NAMES=(", 1, kFieldWidth);
  if (const std::string n = Token(line, kKeyName, 1, kFieldWidth); !String_Clean(n).empty()) {
    names = n;
  }
  if (const auto bad = CheckNames(names, nullptr)) {
    Note("\"" + *bad + "\" is not a user on this System.");
  }
}

void WriterCell::SaveIt(std::string_view line) {
  CellContext& ctx = Ctx();
  RamFileObj* form = ctx.ram.GetFileHandle(Cut(Token(line, kKeyData), kPendWidth) + ".RES");
  if (!form) return;
  std::string to, cc, subj;
  // Empty values are passed over, so a field given twice keeps its last value that is not empty.
  // The values are copies, which lets the form be closed right after the loop.
  ForEachLine(form->View(), [&](std::string_view l) {
    if (const std::string v = FormValue(l, "TO="); !v.empty()) to = v;
    if (const std::string v = FormValue(l, "CC="); !v.empty()) cc = v;
    if (const std::string v = FormValue(l, "SUBJ="); !v.empty()) subj = v;
  });
  ctx.ram.RamCloseFile(form);
  // Every SAVEMSG is checked afresh: an answer to an earlier question no longer counts.
  state_ = State::kForm;
  question_.Clear();
  MsgTo = to;
  MsgCC = cc;
  MsgSubj = String_Clean(subj);
  bool to_all = false;
  const auto bad = CheckNames(MsgTo + "," + MsgCC, &to_all);
  // Looks at To alone, so a message with nothing but CC names is refused. A missing subject is
  // reported first only when all names are good; otherwise the bad name comes first.
  const bool has_to = !Names(MsgTo).empty();
  if (!bad && MsgSubj.empty()) return Note("Please give this message a Subject.");
  if (!has_to) return Note("Please address this message to someone.");
  if (bad) {
    return Note("\"" + *bad + "\" is not a user on this System. Please Correct this Name.");
  }
  state_ = State::kValidated;
  // The area is tested before ALL, so a message to ALL in a private area stays private. Without a
  // link no question goes out and the state stays kValidated.
  if (MessageObj::IsPrivateArea(FolderRes)) return StartBody(true);
  if (to_all) return StartBody(false);
  if (LinkPort* link = ctx.link) {
    question_.Ask(*link, ctx, Handle(), "Save Message", "Post this message Privately?");
  }
}

void WriterCell::StartBody(bool private_msg) {
  CellContext& ctx = Ctx();
  question_.Clear();
  private_ = private_msg;
  body_.clear();
  state_ = State::kBody;
  // The handle is registered before SENDMSG goes out, so that it is known by the time the first
  // numbered chunk can arrive.
  ctx.seq.Seq_Add(Handle());
  if (LinkPort* link = ctx.link) {
    link->SendCMD(Handle(), LineBuilder().Word(kKeyCmd, kCmdSendMsg).Str());
  }
}

void WriterCell::MsgText(std::string_view line) {
  CellContext& ctx = Ctx();
  // The number moves on before the chunk file is looked up; a chunk whose file is missing must not
  // hold back those after it.
  if (line.find(kKeySeq) != std::string_view::npos) ctx.seq.Seq_Inc(Handle());
  RamFileObj* chunk = ctx.ram.GetFileHandle(Cut(Token(line, kKeyData), kPendWidth) + ".RES");
  if (!chunk) return;
  const std::string_view bytes = chunk->View();
  // The min keeps the unsigned subtraction from wrapping. With 31,990 bytes held there is room for
  // 9, so a chunk of 20 adds 9; later chunks add nothing but are still closed.
  const std::size_t room = kBodyMax - std::min(body_.size(), kBodyMax);
  body_.append(bytes.substr(0, std::min(bytes.size(), room)));
  if (bytes.size() > room && !cut_noted_) {
    cut_noted_ = true;
    ctx.console.Line("Writer " + Handle() + ": body cut at " + std::to_string(kBodyMax) + " bytes");
  }
  ctx.ram.RamCloseFile(chunk);
}

void WriterCell::LastBlock() {
  CellContext& ctx = Ctx();
  MessageObj* m = ports_.bases.MessageBase();
  state_ = State::kStored;
  const std::string from = FieldText(ports_.session.Caller().user.User_ActiveData.Name);
  const std::string subj = Cut(MsgSubj, kSubjWidth);
  const int32_t date = UnixNow(ctx.clock);
  std::string text = body_;
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  bool private_msg = private_;
  for (const std::string& item : Names(MsgTo + "," + MsgCC)) {
    const uint32_t area = private_msg ? kPrivateAreaHandle : FolderRes;
    // Set whether or not the first copy gets stored. A public message to "ALL" with CC "Bob,Ann"
    // goes to FolderRes for ALL and to the private area for Bob and Ann.
    private_msg = true;
    std::string name = item;
    if (IsOperatorWord(name)) name = Cut(String_Clean(ports_.session.SysOpName()), kNameWidth);
    // Activated anew for each copy, since the area can change after the first. A failure skips
    // this addressee and the others still get theirs.
    if (!m || !ActivateArea(area)) {
      ctx.console.Line("Writer: area " + Long2Hex(area) + " is not available; message to " + name +
                       " not stored");
      Note("The message to " + String_UpCaseFancy(name) +
           " was not saved: its message area is not available.");
      continue;
    }
    BASEHDR hdr;
    hdr.MSG_FROM = from;
    hdr.MSG_TO = name;
    hdr.MSG_SUBJ = subj;
    if (m->CreateMSG(hdr, text, date, 0, kNoReply) == 0) {
      ctx.console.Line("Writer: the message to " + name + " could not be stored");
      Note("The message to " + String_UpCaseFancy(name) + " could not be saved.");
      continue;
    }
    ports_.session.Report(ReportCode::kLog, MessageObj::IsPrivateArea(area)
                                                ? "Saved Message to Private Mail Box"
                                                : "Saved Message to Public Conference");
  }
  body_.clear();
  Close();
}

// Run still reads state_ after this returns, so the disposal must not free the cell on the spot.
// kStored makes later commands fall away.
void WriterCell::Close() {
  spool_.Stop(Ctx());
  state_ = State::kStored;
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
}

void WriterCell::CommandProc() {
  const std::string line = In_Msg;
  // Cleared before any handler runs, because the loop in Run goes on only while HasMessage is
  // false.
  SetMsg("");
  const std::string cmd = Token(line, kKeyCmd, 0, 32);
  switch (state_) {
    // A new cell takes SETRES and drops everything else, CLOSED too.
    case State::kNew:
      if (cmd == kCmdSetRes) SetRes(line);
      return;
    case State::kStored:
      return;
    default:
      break;
  }
  if (cmd == kCmdClosed) return Close();
  if (state_ == State::kForm || state_ == State::kValidated) {
    if (cmd == kCmdNameCheck) return NameCheck(line);
    if (cmd == kCmdSaveMsg) return SaveIt(line);
    if (state_ == State::kValidated) {
      if (const auto answer = question_.Take(cmd)) StartBody(answer->yes);
    }
    return;
  }
  if (state_ == State::kBody) {
    if (cmd == kCmdMsgText) return MsgText(line);
    if (cmd == kCmdLastBlock) return LastBlock();
  }
}

void WriterCell::Run() {
  if (HasMessage()) CommandProc();
  // While the body comes, the cell takes the chunks the hold rules release now in the same run,
  // instead of one a master pass: the client sends them all at once.
  if (LinkPort* link = Ctx().link) {
    // LASTBLOCK moves the state off kBody and so ends the loop. The limit of 16 leaves the other
    // cells their turn.
    for (int i = 0; i < kChunksPerRun && state_ == State::kBody && !HasMessage(); ++i) {
      const std::string line = link->FindCommand(Handle());
      if (line.empty()) break;
      SetMsg(line);
      CommandProc();
    }
  }
  if (state_ != State::kStored && spool_.Spooling()) spool_.Pump(Ctx(), Handle());
}

}  // namespace tess
