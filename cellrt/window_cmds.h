// The window commands every cell shares: notes, questions, templates, titles, closing, and
// commands that carry a data file. They are built here, on LineBuilder, so that caller text in a
// title or note can neither end its group (")" becomes "]") nor the line (CR and LF become
// blanks), keys always stand before free text, and only free text is shortened to fit 255.
//
// The *Line functions build a text; the senders queue it on the link for the client (the
// client program as a whole is "*"). Fresh window handles come from the context's counters.
//
// Three rules hold the window protocol together:
//   - a cell's own window carries the cell's handle, so what the window sends reaches the cell;
//   - a note or question no cell owns gets a fresh handle; a question names its asking cell in
//     ROUTE=, and answers are acted on only while a question is outstanding (PendingQuestion);
//   - closing is two-sided: the window is disposed on the client and the cell in the cell net,
//     whichever side started it (CloseWindowAndCell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cellrt/context.h"
#include "cellrt/ports.h"
#include "cmdline/line_builder.h"
#include "common/ramfile.h"

namespace tess {

// --- Texts

// "CMD=DISPLAY_OKNOTE DEST=" window " CMDLINE=(" title "," text ")". A comma in the title would
// move the split the client makes, so it becomes ";".
std::string NoteLine(std::string_view window, std::string_view title, std::string_view text);
// "CMD=DISPLAY_YESNO DEST=" window " ROUTE=" route " CMDLINE=(" title "," question ")".
std::string YesNoLine(std::string_view window, std::string_view route, std::string_view title,
                      std::string_view question);
// "CMD=DISPLAY_SHOWPLT DEST=" form [" ROUTE=" route] " DATA=" plate; route "" leaves ROUTE= out.
std::string ShowPlateLine(std::string_view form, std::string_view route, std::string_view plate);
// "CMD=SETTITLE TITLE=(" title ")"; with a total size (the preview window) "CMD=SETTITLE DATA="
// size " TITLE=(" title ")", the key before the free text.
std::string TitleLine(std::string_view title);
std::string TitleLine(std::string_view title, int32_t total_size);
// "CMD=APPS_DISPOSE DEST=" window.
std::string DisposeLine(std::string_view window);
// "CMD=DISPLAY_PULLDOWN  DATA=" name " PEND=" name ".DAT," size: two blanks after the name, as
// the client has always been sent it (they do not change how the line is read).
std::string PullDownLine(std::string_view name, int32_t size);
// The PEND= value announcing a data file: name ".RES," size for resource packets (kind 2),
// name ".DAT," size for data packets (kinds 3 and 4).
std::string PendValue(std::string_view name, int kind, int32_t size);

// --- Senders

// Shows a note no cell owns; returns its fresh window handle.
std::string SendNote(LinkPort& link, CellContext& ctx, std::string_view title,
                     std::string_view text);
// Asks a question whose answer goes to `route`; returns its fresh window handle.
std::string AskYesNo(LinkPort& link, CellContext& ctx, std::string_view route,
                     std::string_view title, std::string_view question);
// Shows the template `plate` in the window `form`; its answers go to `route`, or to `form` when
// route is "". With a variables file, the file travels as a resource under a fresh packet name
// p, DATA= becomes plate "," p and PEND= announces it; p is returned ("" without a file).
std::string ShowPlate(LinkPort& link, CellContext& ctx, std::string_view form,
                      std::string_view route, std::string_view plate,
                      const RamFileObj* vars = nullptr);
void SetTitle(LinkPort& link, std::string_view window, std::string_view title);
void SetTitle(LinkPort& link, std::string_view window, std::string_view title, int32_t total_size);
// Closes one client window (a separate form, named by a PLATE_OK's EXTRA=).
void DisposeWindow(LinkPort& link, std::string_view window);
// Both halves of closing: "CMD=APPS_DISPOSE DEST=" window to the client and "D " + the cell's
// handle to the factory in the cell net. The window is the cell's own unless named.
void CloseWindowAndCell(LinkPort& link, CellProto& cell, std::string_view window = {});

// Sends `line` to `dest` with a data file: adds DATA= p and PEND= p ".RES," size (".DAT" for
// data kinds) after its keys, then queues the file under the fresh packet name p. Returns p, or
// "" (nothing sent) without a file.
std::string SendWithData(LinkPort& link, CellContext& ctx, std::string_view dest, LineBuilder line,
                         const RamFileObj* file, int kind = P_ResPkt);
// The same under a packet name the caller chose and already wrote into the line (DATA= or
// wherever its command wants it): adds only PEND=. Returns false (nothing sent) without a file.
bool SendWithDataAs(LinkPort& link, std::string_view dest, LineBuilder line, const RamFileObj* file,
                    std::string_view packet, int kind = P_ResPkt);
// Installs the pull-down menu bar whose file went ahead as data packet `name` of `size` bytes.
void SendPullDown(LinkPort& link, std::string_view name, int32_t size);

// --- What a cell keeps about its question

// The client may send QUESTION_YES or QUESTION_NO to any handle, so a cell acts on one only
// while a question of its own is outstanding. Asking again replaces the outstanding question.
class PendingQuestion {
 public:
  struct Answer {
    bool yes = false;
    std::string topic;  // what the question was about, as given to Ask
  };

  // Asks, with `route` (as a rule the asking cell) for the answer; returns the note's handle.
  std::string Ask(LinkPort& link, CellContext& ctx, std::string_view route, std::string_view title,
                  std::string_view question, std::string_view topic = {});
  // For an arriving command name: the answer, when it is QUESTION_YES or QUESTION_NO and a
  // question is outstanding (which it settles); nothing otherwise.
  std::optional<Answer> Take(std::string_view cmd);
  bool Outstanding() const { return outstanding_; }
  void Clear() { outstanding_ = false; }

 private:
  bool outstanding_ = false;
  std::string topic_;
};

// --- The client's reading

struct NoteText {
  std::string title;
  std::string text;
};
// Splits a CMDLINE=( value at its first comma only: the title before it, the message (as it
// stands) after it. Without a comma the whole value is the title.
NoteText SplitCmdLine(std::string_view value);
// Where the client sends a window's answers: the line's ROUTE= cell, or its DEST= window when it
// has no ROUTE=.
std::string AnswerRoute(std::string_view line);

}  // namespace tess
