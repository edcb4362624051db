/*
 * Runs the ordering side of the scripts with two kinds of cell. A template cell shows a form, runs
 * the script of the same name on the answers, and then makes an order cell or tells the present
 * one to list again. The order cell first collects the buyer's details, then shows the queue, and
 * on the second confirmation runs the order script. They meet through the order cell handle kept
 * in ScriptServices. Answer and output files live in the RAM file store, and whoever finishes with
 * one must close it.
 */
#include "scripts/order_cells.h"

#include <array>
#include <utility>

#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/text.h"
#include "common/user_record.h"

namespace tess::scripts {

namespace {

constexpr std::size_t kDataWidth = 64;
constexpr std::size_t kTitleWidth = 64;
constexpr std::size_t kNameWidth = 32;
constexpr std::size_t kHandWidth = 16;
constexpr std::size_t kAnswerNameWidth = 32;
constexpr std::string_view kParseFile = "PARSE.TMP";
constexpr int32_t kParseInitial = 2048;
constexpr int32_t kParseMaximum = 16000;

constexpr std::string_view kDetailsTitle = "Ordering & Shipping Information";
constexpr std::string_view kListTitle = "Purchase Queue";
constexpr std::string_view kNoteTitle = "Purchase Information";
constexpr std::string_view kIncomplete = "Please complete the Information Template.";

// Written in upper case because PlateVerify raises the answer names before comparing. The company,
// method and shipping fields are offered by the form but may stay empty.
constexpr std::array<std::string_view, 9> kRequired = {"O_NAME",     "O_STREET",  "O_CITYSTATE",
                                                       "O_COUNTRY",  "O_POSTAL",  "O_PHONE",
                                                       "O_CARDHOLD", "O_CARDNUM", "O_CARDEXP"};

ScriptEnv EnvFor(ScriptServices& port, std::string_view name) {
  VlConfig& config = port.Config();
  return ScriptEnv{port.Cells(),
                   port.Caller().vars,
                   port.Products(),
                   port.Printer(),
                   WithSlash(config.VL_HomeDir()),
                   config.Drives(),
                   std::string(name) + ".SCR"};
}

}  // namespace

// The name becomes part of a script's file name, so just letters, digits, underscore and hyphen
// pass: "SHIRT-2" is accepted, "..\SHIRT" is not. The order cell's two scripts are refused in
// either case, as they are not templates.
bool ValidTemplateName(std::string_view name) {
  if (name.empty() || name.size() > kNameWidth) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  const std::string upper = String_UpCase(name);
  return upper != kOrderOutScript && upper != kOrderListScript;
}

// Returns what the script returned, or false if it could not be found or loaded. A caller must
// close output_file whenever it is not empty, whatever the result.
bool RunScript(ScriptServices& port, std::string_view name, std::string_view data_file,
               std::string& output_file) {
  output_file.clear();
  CellContext& ctx = port.Cells();
  const std::string dir = port.Config().VL_GetDir("SCRIPTDIR");
  const std::string path =
      dir.empty() ? std::string() : FindExisting(dir, std::string(name) + ".SCR");
  if (path.empty()) return false;  // a missing script is skipped silently
  RamFileObj* parse = ctx.ram.RamOpenFile(kParseFile, kParseInitial, 1, kParseMaximum);
  if (!parse) return false;
  // Closes the script's RAM file on each way out. ParseList finds the script by that name, so the
  // file must stay open until it returns.
  ScopedRamFile guard(ctx.ram, parse);
  if (!parse->RF_LoadFile(path)) return false;
  return ParseList(EnvFor(port, name), kParseFile, data_file, output_file);
}

// --- The template cell

Plt_CellObj::Plt_CellObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                         ScriptServices& port)
    : CellProto(net, handle, parent), port_(port) {}

void Plt_CellObj::Close() {
  // Set before the window and cell are taken down, so that messages still arriving are not acted
  // on.
  closed_ = true;
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
}

void Plt_CellObj::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  const std::string title = Cut(ExtractToken(In_Msg, kKeyTitle, 1), kTitleWidth);
  // The message is cleared once its tokens have been copied out; clearing it earlier would lose
  // them.
  SetMsg("");
  CellContext& ctx = Ctx();
  if (closed_) {
    // A confirmation that comes after closing still brings an answer file, and no one else here
    // would close it.
    if (cmd == kCmdPlateOk) ctx.ram.RamCloseFile(data + std::string(kDatExt));
    return;
  }
  if (cmd == kCmdSetRes) {
    if (!ValidTemplateName(data)) {
      ctx.console.Line("Template refused: \"" + Printable(Cut(data, kNameWidth)) + "\"");
      Close();
      return;
    }
    PlateTitle_ = title;
    PlateName_ = data;
    if (LinkPort* link = ctx.link) {
      ShowPlate(*link, ctx, Handle(), Handle(), PlateName_);
      SetTitle(*link, Handle(), PlateTitle_);
    }
  } else if (cmd == kCmdPlateOk) {
    const std::string answers = data + std::string(kDatExt);
    // Without a template name there is no script to run, and the answers are simply closed.
    if (!PlateName_.empty()) {
      std::string output;
      const bool added = RunScript(port_, PlateName_, answers, output);
      if (!output.empty()) ctx.ram.RamCloseFile(output);
      if (added) {
        // An existing order cell is asked to refresh its list, so several templates add to one
        // queue.
        const std::string order = port_.OrderManHand();
        if (!order.empty()) {
          SendMsg(order, LineBuilder().Word(kKeyCmd, kCmdProcList).Str());
        } else {
          // The new cell is the queue's order cell at once, so a second confirmation in this
          // pass reaches it instead of making another.
          port_.SetOrderManHand(NewCell("ORDER_MAN", Handle()));
        }
      }
    }
    // Closed after RunScript, which reads the answers by this name.
    ctx.ram.RamCloseFile(answers);
    Close();
  } else if (cmd == kCmdClosed || cmd == kCmdPlateCancel) {
    Close();
  }
}

// --- The order cell

Ord_CellObj::Ord_CellObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                         ScriptServices& port)
    : CellProto(net, handle, parent), port_(port) {
  // Claims the queue only if no other order cell holds it; the destructor checks the same handle
  // before giving it up.
  if (port_.OrderManHand().empty()) port_.SetOrderManHand(Handle());
  CellContext& ctx = Ctx();
  PlateHand_ = MakeCellHandle(ctx.handles);
  const std::string b = MakePktHandle(ctx.handles);
  RamFileObj* file = ctx.ram.RamOpenFile(b, 128, 1, 16000);
  if (!file) return;
  const UserType& user = port_.Caller().user.User_ActiveData;
  const std::string name = String_UpCaseFancy(FieldText(user.Name));
  const std::pair<std::string_view, std::string> vars[] = {
      {"O_NAME", name},
      {"O_COMPANY", ""},
      {"O_STREET", FieldText(user.Street)},
      {"O_CITYSTATE", FieldText(user.City)},
      {"O_COUNTRY", FieldText(user.Country)},
      {"O_POSTAL", FieldText(user.Postal)},
      {"O_PHONE", FieldText(user.HomePhone)},
      {"O_CARDHOLD", name},
      {"O_METHOD", "VISA"},
      {"O_CARDNUM", ""},
      {"O_CARDEXP", ""},
      {"O_SHIP", ""},
  };
  // Slots follow the order of the table, so its 12 entries take kFirstSlot to kFirstSlot + 11, and
  // inserting a row shifts those after it.
  int slot = kFirstSlot;
  for (const auto& [var, value] : vars) file->RF_WriteLn(SetVarsLine(slot++, var, value));
  // The caller's variables are read from the file before it is handed to the link, which may close
  // it.
  port_.Caller().vars.SetVarListByFile(file);
  LinkPort* link = ctx.link;
  // An empty result means the link did not take the file, so it is closed here.
  if (!link || ShowPlate(*link, ctx, PlateHand_, Handle(), kOrderManPlate, file).empty()) {
    ctx.ram.RamCloseFile(file);
  }
  // The file travels as the form's variables; the link closes it once sent.
  if (link) SetTitle(*link, PlateHand_, kDetailsTitle);
}

Ord_CellObj::~Ord_CellObj() {
  CellContext& ctx = Ctx();
  // The buyer's answers are kept until now because both the list and the order script read them.
  if (!InfoFile_.empty()) ctx.ram.RamCloseFile(InfoFile_);
  // A cell that does not hold the queue must leave the handle and the queued products to the one
  // that does.
  if (port_.OrderManHand() == Handle()) {
    port_.SetOrderManHand("");
    port_.Products().CleanProdQueue();
  }
}

// Each required name must occur and have a value. One empty value fails the form even if the same
// name is filled in on another line; unknown names are ignored.
bool Ord_CellObj::PlateVerify(std::string_view file_name) const {
  RamFileObj* file = Ctx().ram.GetFileHandle(file_name);
  if (!file) return false;
  std::array<bool, kRequired.size()> seen{};
  bool empty_seen = false;
  ForEachLine(file->View(), [&](std::string_view line) {
    // The first comma splits name from value, so "O_CITYSTATE,Springfield, IL" keeps its second
    // comma in the value. A line without a comma counts as a name with an empty value.
    const std::size_t comma = line.find(',');
    const std::string name =
        Cut(String_UpCase(String_Clean(line.substr(0, comma))), kAnswerNameWidth);
    const std::string value =
        comma == std::string_view::npos ? std::string() : String_Clean(line.substr(comma + 1));
    for (std::size_t i = 0; i < kRequired.size(); ++i) {
      if (name != kRequired[i]) continue;
      if (value.empty()) empty_seen = true;
      seen[i] = true;
    }
  });
  if (empty_seen) return false;
  for (bool each : seen) {
    if (!each) return false;
  }
  return true;
}

void Ord_CellObj::Close() {
  closed_ = true;
  if (LinkPort* link = Ctx().link) {
    // The window has a handle of its own here, apart from the cell's, so it is passed along.
    CloseWindowAndCell(*link, *this, PlateHand_);
  } else {
    DisposeSelf();
  }
}

// Handles both confirmations: with InfoMode_ set the answers are the buyer's details, otherwise
// they confirm the queue and place the order.
void Ord_CellObj::PlateOk(std::string_view data, std::string_view extra) {
  CellContext& ctx = Ctx();
  LinkPort* link = ctx.link;
  const std::string answers = std::string(data) + std::string(kDatExt);
  if (InfoMode_) {
    InfoFile_ = Cut(answers, kHandWidth);
    InfoMode_ = false;
    if (PlateVerify(InfoFile_)) {
      // PlateVerify has just succeeded, which means the file exists under this name.
      port_.Caller().vars.SetVarListPlateFile(ctx.ram.GetFileHandle(InfoFile_));
      if (link) DisposeWindow(*link, PlateHand_);
      // The list window gets a new handle, which lets a late confirmation from the details window
      // be recognised below.
      PlateHand_ = MakeCellHandle(ctx.handles);
      if (link) {
        ShowPlate(*link, ctx, PlateHand_, Handle(), kOrderListPlate);
        SetTitle(*link, PlateHand_, kListTitle);
      }
      // Asked for after the list window is set up, because ProcList sends its lines to PlateHand_.
      port_.AddComStack(Handle(), LineBuilder().Word(kKeyCmd, kCmdProcList).Str());
    } else {
      if (link) SendNote(*link, ctx, kNoteTitle, kIncomplete);
      ctx.ram.RamCloseFile(InfoFile_);
      // A name longer than 16 characters was cut for InfoFile_, so the full name may be a second
      // file to close.
      if (answers != InfoFile_) ctx.ram.RamCloseFile(answers);
      InfoFile_.clear();
      // Back to the first stage, so the next confirmation is checked as details again.
      InfoMode_ = true;
    }
    return;
  }
  // The list form's own answers are not used, but if they share the details file's name the order
  // script still needs that file.
  if (answers != InfoFile_) ctx.ram.RamCloseFile(answers);
  // A second confirmation of the details form, sent before its window went: not an order.
  if (!extra.empty() && extra != PlateHand_) {
    ctx.console.Line("Order cell " + Handle() + ": a confirmation from window " +
                     Printable(Cut(extra, kHandWidth)) + " ignored");
    return;
  }
  std::string output;
  RunScript(port_, kOrderOutScript, InfoFile_, output);
  if (!output.empty()) ctx.ram.RamCloseFile(output);
  Close();
}

// Rebuilds the list by running the list script on the buyer's details and sends its output to the
// current window. No output means nothing is sent.
void Ord_CellObj::ProcList() {
  CellContext& ctx = Ctx();
  std::string output;
  RunScript(port_, kOrderListScript, InfoFile_, output);
  if (output.empty()) return;
  RamFileObj* file = ctx.ram.GetFileHandle(output);
  LinkPort* link = ctx.link;
  if (!link || !file) {
    ctx.ram.RamCloseFile(output);
    return;
  }
  // The same handle goes into the command and the transfer, so the receiver can match the two.
  const std::string h = MakePktHandle(ctx.handles);
  // The link closes the output file once it is sent.
  if (!SendWithDataAs(*link, PlateHand_,
                      LineBuilder().Word(kKeyCmd, kCmdListData).Word(kKeyData, h), file, h)) {
    ctx.ram.RamCloseFile(output);
  }
}

void Ord_CellObj::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  const std::string extra = ExtractToken(In_Msg, kKeyExtra, 0);
  SetMsg("");
  if (closed_) {
    if (cmd == kCmdPlateOk) {
      const std::string answers = data + std::string(kDatExt);
      // The details file is left alone here because the destructor closes it.
      if (answers != InfoFile_) Ctx().ram.RamCloseFile(answers);
    }
    return;
  }
  if (cmd == kCmdPlateOk) {
    PlateOk(data, extra);
  } else if (cmd == kCmdProcList) {
    ProcList();
  } else if (cmd == kCmdClosed || cmd == kCmdPlateCancel) {
    Close();
  }
}

}  // namespace tess::scripts
