/*
 * Builds the command lines that open, title and close client windows, and queues them on the link.
 * The text builders touch no state; the senders add fresh handles from the context and pass the
 * finished line to SendCMD. Commands with a data file all end in SendWithDataAs, which announces
 * the file's size in the line and then queues the file itself. PendingQuestion ties a yes or no
 * from the client to a question asked earlier, and the last two functions read a line the way the
 * client does.
 */
#include "cellrt/window_cmds.h"

#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"

namespace tess {

namespace {

// The CMDLINE=( value: the client splits it at the first comma, so the title must hold none.
std::string NoteValue(std::string_view title, std::string_view text) {
  // Only the title is changed; commas in the text may stay, because the split is made at the first
  // comma alone. Title "Save, now" with text "yes, or no" gives "Save; now,yes, or no", which
  // SplitCmdLine takes apart into "Save; now" and "yes, or no".
  std::string value(title);
  for (char& c : value) {
    if (c == ',') c = ';';
  }
  value += ',';
  value += text;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

std::string NoteLine(std::string_view window, std::string_view title, std::string_view text) {
  return LineBuilder()
      .Word(kKeyCmd, kCmdDisplayOkNote)
      .Word(kKeyDest, window)
      .Text(kKeyCmdLine, NoteValue(title, text))
      .Str();
}

std::string YesNoLine(std::string_view window, std::string_view route, std::string_view title,
                      std::string_view question) {
  return LineBuilder()
      .Word(kKeyCmd, kCmdDisplayYesNo)
      .Word(kKeyDest, window)
      .Word(kKeyRoute, route)
      .Text(kKeyCmdLine, NoteValue(title, question))
      .Str();
}

namespace {

// The part of the line that both forms of ShowPlate share. DATA= is left to the caller, since its
// value differs with and without a variables file.
LineBuilder PlateBuilder(std::string_view form, std::string_view route) {
  LineBuilder b;
  b.Word(kKeyCmd, kCmdDisplayShowPlt).Word(kKeyDest, form);
  if (!route.empty()) b.Word(kKeyRoute, route);
  return b;
}

}  // namespace

std::string ShowPlateLine(std::string_view form, std::string_view route, std::string_view plate) {
  return PlateBuilder(form, route).Word(kKeyData, plate).Str();
}

std::string TitleLine(std::string_view title) {
  return LineBuilder().Word(kKeyCmd, kCmdSetTitle).Text(kKeyTitle, title).Str();
}

std::string TitleLine(std::string_view title, int32_t total_size) {
  return LineBuilder()
      .Word(kKeyCmd, kCmdSetTitle)
      .Word(kKeyData, total_size)
      .Text(kKeyTitle, title)
      .Str();
}

std::string DisposeLine(std::string_view window) {
  return LineBuilder().Word(kKeyCmd, kCmdAppsDispose).Word(kKeyDest, window).Str();
}

std::string PullDownLine(std::string_view name, int32_t size) {
  // The blank in the name's value makes the second blank before DATA=.
  return LineBuilder()
      .Word(kKeyCmd, std::string(kCmdDisplayPullDown) + " ")
      .Word(kKeyData, name)
      .Word(kKeyPend, PendValue(name, P_DatPkt3, size))
      .Str();
}

// For name "P1" and size 700, kind 2 gives "P1.RES,700" and every other kind "P1.DAT,700". The
// extension has to agree with the kind the file is queued under, or the client would wait for a
// name that does not arrive.
std::string PendValue(std::string_view name, int kind, int32_t size) {
  std::string value(name);
  value += kind == P_ResPkt ? kResExt : kDatExt;
  value += ',';
  value += LToA(size);
  return value;
}

// ---------------------------------------------------------------------------------------------
// Senders

std::string SendNote(LinkPort& link, CellContext& ctx, std::string_view title,
                     std::string_view text) {
  std::string window = MakeCellHandle(ctx.handles);
  link.SendCMD(kFactoryAddress, NoteLine(window, title, text));
  return window;
}

std::string AskYesNo(LinkPort& link, CellContext& ctx, std::string_view route,
                     std::string_view title, std::string_view question) {
  std::string window = MakeCellHandle(ctx.handles);
  link.SendCMD(kFactoryAddress, YesNoLine(window, route, title, question));
  return window;
}

std::string ShowPlate(LinkPort& link, CellContext& ctx, std::string_view form,
                      std::string_view route, std::string_view plate, const RamFileObj* vars) {
  // Without variables the plate is named alone and no packet handle is used up.
  if (!vars) {
    link.SendCMD(kFactoryAddress, ShowPlateLine(form, route, plate));
    return {};
  }
  const std::string packet = MakePktHandle(ctx.handles);
  LineBuilder line = PlateBuilder(form, route);
  // The packet name stands inside DATA= after the plate's name, so SendWithData, which writes
  // DATA= with the packet alone, cannot be used here.
  line.Word(kKeyData, std::string(plate) + "," + packet);
  if (!SendWithDataAs(link, kFactoryAddress, std::move(line), vars, packet, P_ResPkt)) return {};
  return packet;
}

void SetTitle(LinkPort& link, std::string_view window, std::string_view title) {
  link.SendCMD(window, TitleLine(title));
}

void SetTitle(LinkPort& link, std::string_view window, std::string_view title, int32_t total_size) {
  link.SendCMD(window, TitleLine(title, total_size));
}

void DisposeWindow(LinkPort& link, std::string_view window) {
  link.SendCMD(kFactoryAddress, DisposeLine(window));
}

void CloseWindowAndCell(LinkPort& link, CellProto& cell, std::string_view window) {
  // The client's window goes first, while the cell and its handle are still there to name it. The
  // cell must not be used for further work after DisposeSelf.
  DisposeWindow(link, window.empty() ? std::string_view(cell.Handle()) : window);
  cell.DisposeSelf();
}

std::string SendWithData(LinkPort& link, CellContext& ctx, std::string_view dest, LineBuilder line,
                         const RamFileObj* file, int kind) {
  if (!file) return {};
  // The name is made here and written into the line before PEND= is added, so both keys and the
  // queued file carry the same packet handle.
  std::string packet = MakePktHandle(ctx.handles);
  line.Word(kKeyData, packet);
  if (!SendWithDataAs(link, dest, std::move(line), file, packet, kind)) return {};
  return packet;
}

bool SendWithDataAs(LinkPort& link, std::string_view dest, LineBuilder line, const RamFileObj* file,
                    std::string_view packet, int kind) {
  if (!file) return false;
  // The size is taken at this moment, so the file must be completely written before the call;
  // bytes added later would not be covered by the announced size.
  line.Word(kKeyPend, PendValue(packet, kind, file->ActiveSize()));
  // The line goes first; the client holds it (PEND=) until the file has arrived.
  link.SendCMD(dest, line.Str());
  // The result is the link's own: false here means that the file was refused, although the line
  // has already been handed over.
  return link.StackSetFile(kind, file, packet);
}

void SendPullDown(LinkPort& link, std::string_view name, int32_t size) {
  link.SendCMD(kFactoryAddress, PullDownLine(name, size));
}

// ---------------------------------------------------------------------------------------------
// Questions

std::string PendingQuestion::Ask(LinkPort& link, CellContext& ctx, std::string_view route,
                                 std::string_view title, std::string_view question,
                                 std::string_view topic) {
  // Set before the question goes out. There is one flag and one topic, so a second Ask overwrites
  // the first topic, and the next answer is taken as the answer to the newer question.
  outstanding_ = true;
  topic_ = std::string(topic);
  return AskYesNo(link, ctx, route, title, question);
}

std::optional<PendingQuestion::Answer> PendingQuestion::Take(std::string_view cmd) {
  const bool yes = cmd == kCmdQuestionYes;
  // Any other command leaves the question open, so a cell can pass every arriving command through
  // here first and go on with those that return nothing.
  if (!outstanding_ || (!yes && cmd != kCmdQuestionNo)) return std::nullopt;
  // One question yields one answer: a repeated QUESTION_YES finds the flag down and is not acted
  // on again.
  outstanding_ = false;
  return Answer{yes, topic_};
}

// ---------------------------------------------------------------------------------------------
// The client's reading

NoteText SplitCmdLine(std::string_view value) {
  const std::size_t comma = value.find(',');
  // Without this branch the substr calls below would work from npos, and the whole value would
  // turn up as title and as text.
  if (comma == std::string_view::npos) return {std::string(value), {}};
  return {std::string(value.substr(0, comma)), std::string(value.substr(comma + 1))};
}

std::string AnswerRoute(std::string_view line) {
  std::string route = ExtractToken(line, kKeyRoute, 0);
  return route.empty() ? ExtractToken(line, kKeyDest, 0) : route;
}

}  // namespace tess
