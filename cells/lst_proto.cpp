/*
 * Drives a list from set-up to disposal. Each Run lets the derived class generate rows when no
 * message waits, spools pending rows, and only then handles the waiting message. SetIndex stores
 * an element and sets its key to 0, and GrowTo brings the row inside KeySize_, where FindUnsent
 * can find it. Spooler turns the key to 1 and appends the rendered row to the RAM file in
 * MakeFile, which stays open across passes until it is over the limit or the list is finished.
 * SendBatch then hands it to the link.
 */
#include "cells/lst_proto.h"

#include <algorithm>

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/ports.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/text.h"
#include "common/vars.h"

namespace tess {

namespace {

constexpr std::size_t kCmdWidth = 32;
constexpr std::size_t kDataWidth = 64;
constexpr int32_t kDescRoom = 2048;
constexpr int32_t kRowRoom = 1024;
constexpr int32_t kBatchSlack = 1024;  // a batch passes its limit by at most one row

// Row 12 with data "D(a,b)P(0)I(7)" becomes "X(12)D(a,b)P(0)I(7)".
std::string RowLine(int32_t row, std::string_view data) {
  std::string line = "X(" + IToA(row) + ")";
  line += data;
  return line;
}

std::string DataLine(std::string_view name, int32_t size) {
  return LineBuilder()
      .Word(kKeyCmd, kCmdData)
      .Word(kKeyData, name)
      .Word(kKeyPend, PendValue(name, P_ResPkt, size))
      .Str();
}

}  // namespace

std::string ListRowRaw(std::string_view columns, std::string_view icon, std::string_view item) {
  std::string row = "D(";
  row += columns;
  row += ")P(";
  row += icon;
  row += ")I(";
  row += item;
  row += ")";
  return row;
}

// Columns are encoded one by one and the separating commas are added afterwards, so the separators
// themselves stay unencoded.
std::string ListRow(const std::vector<std::string>& columns, std::string_view icon,
                    std::string_view item) {
  std::string joined;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) joined += ',';
    joined += EncodeString(columns[i]);
  }
  return ListRowRaw(joined, icon, item);
}

std::string WindowDescription(const ListWindow& w, int32_t index_size, int32_t index_max) {
  // Sizes go out as 16 unsigned bits, so 70000 would be written as 4464.
  const auto low16 = [](int32_t v) { return IToA(static_cast<int32_t>(v & 0xFFFF)); };
  std::string out;
  const auto line = [&out](std::string_view s) {
    out += s;
    out += "\r\n";
  };
  line("[WINDOW]");
  line("TITLE=" + w.title);
  line("MENU=" + IToA(w.menu));
  line("SIZE=" + IToA(w.x) + "," + IToA(w.y) + "," + IToA(w.width) + "," + IToA(w.height));
  line("HEADER=" + w.headings);
  line("COLUMNS=" + IToA(w.columns) + "," + w.positions);
  line("IDXMETRICS=" + low16(index_size) + "," + low16(index_max));
  line("FLAGICON=" + (w.flag_icon == 0 ? std::string("00000000") : Long2Hex(w.flag_icon)));
  return out;
}

LstProtoCell::LstProtoCell(CellNetProt& net, std::string_view handle, std::string_view parent)
    : CellProto(net, handle, parent), DestHand_(Handle()) {
  Urgency = Urg_Red;
}

LstProtoCell::~LstProtoCell() {
  // The derived class's last words have run in its destructor. The cell is already going, so
  // only the window is told.
  if (CanClose && !window_disposed_) {
    window_disposed_ = true;
    if (LinkPort* link = Link()) link->SendCMD(kFactoryAddress, DisposeLine(DestHand_));
  }
  CloseOwned();
}

LinkPort* LstProtoCell::Link() const { return Ctx().link; }

int LstProtoCell::SpoolSteps() const {
  const LinkPort* link = Link();
  return link && link->IsSpoolLine() ? kNetSteps : kSerialSteps;
}

// SendBatch clears MakeFile before it hands a file over, so this closes only a batch still being
// filled.
void LstProtoCell::CloseOwned() {
  CellContext& ctx = Ctx();
  if (RamFileObj* f = ctx.ram.Resolve(MakeFile)) ctx.ram.RamCloseFile(f);
  MakeFile = {};
}

// Key 1 means nothing to send and key 0 means waiting. Since all keys are reset to 1 here, the key
// table must be opened before SetIndex is used: a later call would wipe the waiting marks.
void LstProtoCell::OpenKey(int32_t count, int32_t max) {
  KeySize_ = std::max(0, count);
  KeyMax_ = std::max(max, KeySize_);
  keys_.assign(static_cast<std::size_t>(KeyMax_) + 5, 1);
}

// A maximum below the count is raised to it: count 20 with max 0 gives a fixed table of 20
// elements, all -1 until set.
void LstProtoCell::OpenIndex(int32_t count, int32_t max) {
  IndexSize_ = std::max(0, count);
  IndexMax_ = std::max(max, IndexSize_);
  index_.assign(static_cast<std::size_t>(IndexMax_), -1);
}

void LstProtoCell::OpenAltIndex(int32_t count, int32_t max) {
  AltIndexSize_ = std::max(0, count);
  AltIndexMax_ = std::max(max, AltIndexSize_);
  alt_index_.assign(static_cast<std::size_t>(AltIndexMax_), -1);
}

void LstProtoCell::Setkey(int32_t row, uint8_t value) {
  if (row >= 0 && static_cast<std::size_t>(row) < keys_.size()) {
    keys_[static_cast<std::size_t>(row)] = value;
  }
}

void LstProtoCell::SetIndex(int32_t row, int32_t element) {
  if (row < 0 || static_cast<std::size_t>(row) >= index_.size()) return;
  index_[static_cast<std::size_t>(row)] = element;
  Setkey(row, 0);
}

void LstProtoCell::SetAltIndex(int32_t row, int32_t element) {
  if (row < 0 || static_cast<std::size_t>(row) >= alt_index_.size()) return;
  alt_index_[static_cast<std::size_t>(row)] = element;
}

// Tests the current size as well as the table, so an element set beyond IndexSize_ reads as -1
// until GrowTo reaches it. GetAltIndex tests only the table.
int32_t LstProtoCell::GetIndex(int32_t row) const {
  if (row < 0 || row >= IndexSize_ || static_cast<std::size_t>(row) >= index_.size()) return -1;
  return index_[static_cast<std::size_t>(row)];
}

int32_t LstProtoCell::GetAltIndex(int32_t row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= alt_index_.size()) return -1;
  return alt_index_[static_cast<std::size_t>(row)];
}

// Sizes never shrink and stop at their maxima: with 10 rows and a maximum of 999, GrowTo(5) leaves
// 10 and GrowTo(1200) gives 999. The alternate index is not grown.
void LstProtoCell::GrowTo(int32_t size) {
  KeySize_ = std::max(KeySize_, std::min(size, KeyMax_));
  IndexSize_ = std::max(IndexSize_, std::min(size, IndexMax_));
}

bool LstProtoCell::RowPending(int32_t row) const {
  return row >= 0 && row < KeySize_ && keys_[static_cast<std::size_t>(row)] == 0;
}

// With 10 rows and SpoolFrom_ at 6, rows 6 to 9 are tried first, then the table from row 0. The
// result is -1 only when no key below KeySize_ is 0.
int32_t LstProtoCell::FindUnsent() const {
  const auto scan = [this](int32_t from) -> int32_t {
    for (int32_t r = from; r < KeySize_; ++r) {
      if (keys_[static_cast<std::size_t>(r)] == 0) return r;
    }
    return -1;
  };
  const int32_t found = scan(SpoolFrom_);
  return found >= 0 ? found : scan(0);
}

void LstProtoCell::SendBatch() {
  CellContext& ctx = Ctx();
  RamFileObj* file = ctx.ram.Resolve(MakeFile);
  // The reference is dropped before the hand-over, so the next row starts a new file and
  // CloseOwned cannot close one the link has accepted. If the link refuses it, the file is still
  // the cell's to close.
  MakeFile = {};
  if (!file) return;
  LinkPort* link = Link();
  if (!link) {
    ctx.ram.RamCloseFile(file);
    return;
  }
  const std::string name = file->Name();
  link->SendCMD(DestHand_, DataLine(name, file->ActiveSize()));
  if (!link->StackSetFile(P_ResPkt, file, name)) ctx.ram.RamCloseFile(file);
}

// False means there is nothing left to send now. An empty table also gives false while generation
// is still going, which is why Run tests Generate too before it closes the cell.
bool LstProtoCell::Spooler() {
  if (KeySize_ <= 0) return false;
  LinkPort* link = Link();
  if (!link) return true;
  const bool net = link->IsSpoolLine();
  // A serial line paces the list: nothing is queued while its backlog is above the floor.
  if (!net && !link->MayQueuePiece(kPaceFloor)) return true;
  SpoolFrom_ = std::clamp(SpoolFrom_, 0, KeySize_ - 1);
  // On a serial line a block size of 0 still gives a limit of 1, so a row longer than that goes
  // out as its own batch.
  const int32_t limit = net ? kNetBatch : std::max<int32_t>(1, link->FileBlock());
  const int steps = SpoolSteps();
  CellContext& ctx = Ctx();
  for (int step = 0; step < steps; ++step) {
    const int32_t row = FindUnsent();
    if (row < 0) {
      // A part-filled batch is sent only once generation has ended. Until then it stays open and
      // later rows are added to it.
      if (!Generate) {
        if (ctx.ram.Resolve(MakeFile)) SendBatch();
        return false;
      }
      return true;  // the rest comes from the next generation step, in a later pass
    }
    SpoolFrom_ = row;
    RamFileObj* file = ctx.ram.Resolve(MakeFile);
    if (!file) {
      const std::string pkt = MakePktHandle(ctx.handles);
      const std::string name = "LST" + pkt.substr(3);
      file = ctx.ram.RamOpenFile(name, kRowRoom, 1, limit + kBatchSlack);
      // The row's key is still 0 here, so the same row is tried again on the next pass.
      if (!file) return true;
      MakeFile = ctx.ram.Ref(file);
    }
    // The key first: a row whose rendering fails is still never sent twice.
    Setkey(row, 1);
    file->RF_WriteLn(RowLine(row, GetUserRecordData(row)));
    if (file->ActiveSize() > limit) SendBatch();
  }
  return true;
}

// The file is opened, filled and handed over within this call and never put in MakeFile, so a
// batch in progress is not disturbed.
void LstProtoCell::SingleLine(int32_t row, std::string_view data) {
  LinkPort* link = Link();
  if (!link) return;
  CellContext& ctx = Ctx();
  const std::string name = MakePktHandle(ctx.handles);
  RamFileObj* file = ctx.ram.RamOpenFile(name, kRowRoom, 1, kRowRoom);
  if (!file) return;
  file->RF_WriteLn(RowLine(row, data));
  link->SendCMD(DestHand_, DataLine(name, file->ActiveSize()));
  if (!link->StackSetFile(P_ResPkt, file, name)) ctx.ram.RamCloseFile(file);
}

// The description carries the index sizes and the command depends on GrowList, so SetRes must open
// the index and set GrowList before calling this.
void LstProtoCell::MakeResource(const ListWindow& w) {
  if (!CanOpen) return;
  LinkPort* link = Link();
  if (!link) return;
  CellContext& ctx = Ctx();
  const std::string name = MakePktHandle(ctx.handles);
  RamFileObj* file = ctx.ram.RamOpenFile(name, kDescRoom, 1, kDescRoom);
  if (!file) return;
  file->RF_Write(WindowDescription(w, IndexSize_, IndexMax_));
  link->SendCMD(kFactoryAddress,
                LineBuilder()
                    .Word(kKeyCmd, GrowList ? kCmdDisplayGrowList : kCmdDisplayShowList)
                    .Word(kKeyDest, DestHand_)
                    .Word(kKeyData, name)
                    .Word(kKeyPend, PendValue(name, P_ResPkt, file->ActiveSize()))
                    .Str());
  if (!link->StackSetFile(P_ResPkt, file, name)) ctx.ram.RamCloseFile(file);
}

void LstProtoCell::CloseList() {
  if (!window_disposed_) {
    window_disposed_ = true;
    if (LinkPort* link = Link()) link->SendCMD(kFactoryAddress, DisposeLine(DestHand_));
  }
  if (!cell_disposed_) {
    cell_disposed_ = true;
    DisposeSelf();
  }
}

void LstProtoCell::DefaultProc() {
  // The line is copied because the branches clear In_Msg before they use its tokens.
  const std::string line = In_Msg;
  const std::string cmd = Cut(ExtractToken(line, kKeyCmd, 0), kCmdWidth);
  if (cmd == kCmdSetRes) {
    In_Msg.clear();
    if (inited_) return;  // only the creator's first SETRES sets a list up
    inited_ = true;
    SetRes(line);
    SetUrgency(Urg_Green);
    return;
  }
  if (cmd == kCmdClose || cmd == kCmdClosed) {
    In_Msg.clear();
    CloseList();
    return;
  }
  if (!inited_) {
    In_Msg.clear();
    return;
  }
  if (cmd == kCmdSetPage) {
    In_Msg.clear();
    // AToI reads 16 signed bits ("-5", "$FFFF"): the row is brought into the table.
    const int32_t row = AToI(Cut(ExtractToken(line, kKeyData, 0), kDataWidth));
    // With 20 rows, a request for 500 starts at row 19 and "-5" at row 0. Only the sending order
    // changes: rows already sent keep key 1 and are not sent again. The Spooler call starts on the
    // new page without waiting for the next Run.
    SpoolFrom_ = KeySize_ > 0 ? std::clamp(row, 0, KeySize_ - 1) : 0;
    Spooler();
    return;
  }
  if (cmd == kCmdDoubleClick) {
    In_Msg.clear();
    UserTrapDouble(Cut(ExtractToken(line, kKeyData, 0), kDataWidth));
    return;
  }
  CommandProc();
}

void LstProtoCell::Run() {
  // Starts as true so that a list not yet set up is not closed by CloseWhenDone.
  bool more = true;
  if (inited_ && !cell_disposed_) {
    if (Generate && !HasMessage()) GenerateUserList();
    more = Spooler();
  }
  if (HasMessage()) DefaultProc();
  if (CloseWhenDone && !more && !Generate && !cell_disposed_) {
    cell_disposed_ = true;
    DisposeSelf();
  }
  // Tested again because DefaultProc or the lines above may just have disposed of the cell.
  if (!cell_disposed_) UserRun();
}

}  // namespace tess
