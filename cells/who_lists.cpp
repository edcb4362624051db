/*
 * Lists the lines of a text file from a copy taken when the window opens, so later changes to the
 * file do not show. InitUserList loads the copy into a RAM file and notes where each line lies;
 * GenerateUserList then maps rows to line numbers, and each row is cut from the copy when asked
 * for. A row's item is its line number in hex, which is how a double click finds the line again.
 * In the paging list that click closes the list and sends an invitation to the parent cell.
 */
#include "cells/who_lists.h"

#include <limits>
#include <memory>

#include "accounts/locked_file.h"
#include "accounts/node_status.h"
#include "accounts/session_start.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cmdline/cmdline.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/user_record.h"
#include "common/vars.h"

namespace tess {

namespace {

constexpr int64_t kDaySeconds = 86400;
// A snapshot larger than this is not loaded (the RAM file's sizes are 32-bit).
constexpr int64_t kMaxSnapshot = std::numeric_limits<int32_t>::max() / 2;

constexpr std::string_view kNamePrefix = "NAME.LIST.";
constexpr std::string_view kCallPrefix = "DAYCALL.LIST.";
constexpr std::string_view kInviteTail = " invites you to chat. Do you Accept?";

// Rounds down for times before zero as well: -1 gives (-1 - 86400 + 1) / 86400 = -1, where plain
// division would give 0 and merge two days.
int64_t DayOf(int64_t time) {
  return time >= 0 ? time / kDaySeconds : (time - kDaySeconds + 1) / kDaySeconds;
}

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// The first comma item of `text` dropped (everything when there is no comma).
std::string_view AfterComma(std::string_view text) {
  const std::size_t at = text.find(',');
  return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A column kept in its escape encoding, made whole: a "$" that does not start a "$xx" escape
// (a damaged or hand-made line) is written as "$24", and a comma as "$2C", so the column neither
// splits nor ends in half an escape. Lines the logon wrote come out unchanged.
void AppendEncodedColumn(std::string& out, std::string_view col, std::size_t max) {
  // Counts this column only, since out may already hold earlier ones.
  std::size_t used = 0;
  for (std::size_t i = 0; i < col.size();) {
    std::string_view piece;
    char buf[3];
    // Needs two hex digits after the "$". A trailing "$2" fails the test and comes out as "$242",
    // which decodes back to the same text.
    if (col[i] == '$' && i + 2 < col.size() && IsHex(col[i + 1]) && IsHex(col[i + 2])) {
      piece = col.substr(i, 3);
      i += 3;
    } else if (col[i] == '$' || col[i] == ',') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto c = static_cast<unsigned char>(col[i]);
      buf[0] = '$';
      buf[1] = kHex[c >> 4];
      buf[2] = kHex[c & 15];
      piece = std::string_view(buf, 3);
      ++i;
    } else {
      piece = col.substr(i, 1);
      ++i;
    }
    // Stops before a piece that does not fit whole: "ab$2Cd" with max 4 gives "ab", as the escape
    // would make 5. With max at npos nothing is cut.
    if (used + piece.size() > max) return;
    out += piece;
    used += piece.size();
  }
}

}  // namespace

// max counts encoded characters, so one escape uses up three of them.
std::string CutEncoded(std::string_view encoded, std::size_t max) {
  std::string out;
  AppendEncodedColumn(out, encoded, max);
  return out;
}

// Line numbers start at 1, so 0 can stand for an item that is not hex; Line answers it with an
// empty view.
uint32_t WhoItemLine(std::string_view item) {
  const auto v = ParseHex(item);
  return v ? *v : 0;
}

// -- What both lists share

WhoProtoCell::WhoProtoCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           SessionServices& services)
    : LstProtoCell(net, handle, parent), services_(services) {}

WhoProtoCell::~WhoProtoCell() {
  CellContext& ctx = Ctx();
  // NameFile is a reference looked up again, not a pointer, so a file that is already gone is
  // simply not closed.
  if (RamFileObj* f = ctx.ram.Resolve(NameFile)) ctx.ram.RamCloseFile(f);
}

void WhoProtoCell::Report(std::string_view text) { services_.Report(ReportCode::kLog, text); }

// Whatever goes wrong with the file, the list is still set up, only empty. A missing file is
// passed over in silence, other failures go to the console.
void WhoProtoCell::InitUserList(const std::string& path, std::string_view prefix, bool dated) {
  CellContext& ctx = Ctx();
  std::string text;
  if (!path.empty()) {
    bool missing = false;
    std::unique_ptr<LockedTextFile> file = LockedTextFile::OpenShared(path, &missing);
    if (!file) {
      if (!missing) ctx.console.Line("A who list cannot read " + path);
    } else if (file->Size() > kMaxSnapshot) {
      ctx.console.Line("A who list's file is too large to list: " + path);
    } else if (!file->ReadAll(text)) {
      ctx.console.Line("A who list cannot read " + path);
      // Drops whatever a failed read may have left, so that no partial list is shown.
      text.clear();
    } else if (dated) {
      // The log is rotated only by the first call of a day: until then it holds another day's.
      const int64_t modified = file->ModifiedPosix();
      // Compares calendar days, not age: a log last written at 23:59 is already treated as empty
      // at 00:01. An unknown modification time counts as old.
      if (modified < 0 || DayOf(PosixToUnixDate(modified)) < DayOf(UnixNow(ctx.clock))) {
        text.clear();
      }
    }
  }
  const auto size = static_cast<int32_t>(text.size());
  RamFileObj* ram = ctx.ram.RamOpenFile(ctx.ram.UniqueRamName(prefix), size, 1, size);
  if (ram) {
    ram->RF_Write(text);
    NameFile = ctx.ram.Ref(ram);
    // Line spans over the RAM file's own bytes, as ForEachLine splits them.
    const std::string_view view = ram->View();
    ForEachLine(view, [&](std::string_view line) {
      // The subtraction holds only because ForEachLine passes views into the RAM file's own bytes.
      // Offsets are kept instead of views, and Line applies them to the file as resolved at that
      // moment.
      const auto at = static_cast<uint32_t>(line.data() - view.data());
      // Blank lines are recorded too, so numbers match the file, but they get no row. Added before
      // the row, so size() is the line's number from 1: of three lines with the second blank,
      // rows_ becomes 1, 3.
      lines_.push_back({at, static_cast<uint32_t>(line.size())});
      if (!Trimmed(line).empty()) rows_.push_back(static_cast<uint32_t>(lines_.size()));
    });
  }
  TotMsgs_ = static_cast<uint32_t>(rows_.size());
  // The clamp keeps n + 10 within int32_t.
  const auto n = static_cast<int32_t>(std::min<uint32_t>(TotMsgs_, INT32_MAX - 10));
  OpenKey(n, n + 10);
  OpenIndex(n, n + 10);
  // Lets the destructors report a closing only for a list that was really set up.
  Started = true;
}

// Fills the whole index in one pass. TotMsgs_ was taken beforehand, so emptying rows_ does not
// change the count.
void WhoProtoCell::GenerateUserList() {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    SetIndex(static_cast<int32_t>(row), static_cast<int32_t>(rows_[row]));
  }
  rows_ = {};  // the index holds them now
  Generate = false;
}

// The view points into the RAM file and must not outlive it. A number out of range, a file that is
// gone or a span past its end gives an empty view.
std::string_view WhoProtoCell::Line(uint32_t n) const {
  if (n < 1 || n > lines_.size()) return {};
  const RamFileObj* f = Ctx().ram.Resolve(NameFile);
  if (!f) return {};
  const Span s = lines_[n - 1];
  const std::string_view view = f->View();
  if (static_cast<std::size_t>(s.at) + s.size > view.size()) return {};
  return view.substr(s.at, s.size);
}

// -- Who is on

WhoListObj::WhoListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       SessionServices& services)
    : WhoProtoCell(net, handle, parent, services) {}

WhoListObj::~WhoListObj() {
  // Runs before the base destructor closes the snapshot.
  if (Started) Report(Paging() ? "Closed Paged Who List" : "Closed Who's Connected List");
}

void WhoListObj::SetRes(std::string_view line) {
  // A channel that does not parse as hex becomes 0.
  ChannelNum_ = WhoItemLine(ExtractToken(line, kKeyChannel, 0));
  const std::string dir = services_.Config().VL_GetDir("CHATDIR");
  InitUserList(dir.empty() ? std::string() : CreateName(WithSlash(dir), kNodeStatName), kNamePrefix,
               false);
  ListWindow w;
  w.x = 50;
  w.y = 50;
  w.width = 255;
  w.height = 215;
  w.title = Paging() ? "Page Who?" : "Who's Connected";
  w.headings = "Name";
  w.columns = 1;
  w.positions = "12";
  MakeResource(w);
  Report(Paging() ? "Opened Paged Who List" : "Opened Who's Connected List");
}

std::string WhoListObj::GetUserRecordData(int32_t row) {
  const int32_t n = GetIndex(row);
  // "NODE" n "," flag "," name: the name is all after the second comma.
  const std::string_view name = Trimmed(AfterComma(AfterComma(Line(static_cast<uint32_t>(n)))));
  return ListRow({std::string(name)}, "0", Long2Hex(static_cast<uint32_t>(n)));
}

void WhoListObj::UserTrapDouble(std::string_view item) {
  CellContext& ctx = Ctx();
  if (!Paging()) return;
  const uint32_t n = WhoItemLine(item);
  const std::string_view line = Line(n);
  // The item comes from the client, so it must lead to a line that exists and is not blank. It is
  // shortened and made printable before it reaches the console.
  if (Trimmed(line).empty()) {
    ctx.console.Line("A who list was asked for a line it does not hold: \"" +
                     Printable(Cut(item, 16)) + "\"");
    return;
  }
  // Copied because line points into the snapshot, which goes away with the list. Only the node is
  // dropped: "NODE3,X,Ann" sends "X,Ann".
  const std::string who(Trimmed(AfterComma(line)));  // the connection flag, a comma, the name
  // The code below still reads services_ and ChannelNum_, so CloseList must leave this object
  // alive until the method returns.
  CloseList();
  const std::string me =
      String_UpCaseFancy(FieldText(services_.Caller().user.User_ActiveData.Name));
  SendMsg(ParentHandle(), LineBuilder()
                              .Word(kKeyCmd, kCmdInvite)
                              .Text(kKeyName, who)
                              .Word(kKeyChannel, Long2Hex(ChannelNum_))
                              .Text(kKeyText, me + std::string(kInviteTail))
                              .Str());
}

// -- Who called

CallListObj::CallListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                         SessionServices& services)
    : WhoProtoCell(net, handle, parent, services) {}

CallListObj::~CallListObj() {
  if (Started) Report("Closed Who's Called List");
}

void CallListObj::SetRes(std::string_view /*line*/) {
  const std::string dir = services_.Config().VL_GetDir("VLLAUNCHDIR");
  // The last argument turns on the day check, so yesterday's calls are not listed as today's.
  InitUserList(dir.empty() ? std::string() : CreateName(WithSlash(dir), kDayCallName), kCallPrefix,
               true);
  ListWindow w;
  w.x = 50;
  w.y = 50;
  w.width = 500;
  w.height = 215;
  w.title = "Who's Called";
  w.headings = "Name, From, Connect";
  w.columns = 3;
  w.positions = "8,188,368";
  MakeResource(w);
  Report("Opened Who's Called List");
}

std::string CallListObj::GetUserRecordData(int32_t row) {
  const int32_t n = GetIndex(row);
  std::string_view rest = Line(static_cast<uint32_t>(n));
  // Encoded name, encoded city, the connection: the first two cut, the rest as it is.
  const std::size_t a = rest.find(',');
  // With no comma the position is npos and substr takes all that is left, so missing columns come
  // out empty: "Ann,Rome" gives the row "Ann,Rome,", still three columns.
  const std::string_view name = rest.substr(0, a);
  rest = a == std::string_view::npos ? std::string_view() : rest.substr(a + 1);
  const std::size_t b = rest.find(',');
  const std::string_view city = rest.substr(0, b);
  rest = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);
  std::string cols;
  cols.reserve(64);
  AppendEncodedColumn(cols, Trimmed(name), kWhoCalledCut);
  cols += ',';
  AppendEncodedColumn(cols, Trimmed(city), kWhoCalledCut);
  cols += ',';
  // Not cut, but still passed through the encoder, so a comma in the connection text becomes "$2C"
  // and adds no fourth column.
  AppendEncodedColumn(cols, Trimmed(rest), std::string::npos);
  // The columns are already encoded and joined, hence the raw form, unlike the plain name
  // WhoListObj gives to ListRow.
  return ListRowRaw(cols, "0", Long2Hex(static_cast<uint32_t>(n)));
}

}  // namespace tess
