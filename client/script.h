// Client scripts: a few steps a test (or a person at the interactive prompt) gives the client.
//
//   # a comment; blank lines are skipped
//   send DEST LINE...            send a command line to a handle ("@HOST", a host cell;
//                                "list" is the current list window, below)
//   expect CMD [SECONDS] [TEXT]  a command named CMD arrives (containing TEXT), default 10 s;
//                                commands that came before the step count, each only once
//   answer yes | answer no       the latest question (an invitation's DATA=, FROM=( and NAME=(
//                                go back with the answer)
//   answer cancel                the latest template
//   answer [ok] NAME=VALUE ...   the latest template, with these fields (VALUE may be "quoted");
//                                with "ok", also every other field of its design in the cache
//                                with the variable's current value (U_PASS never filled in).
//                                A template the host answered with a note may be answered again
//   purchase TEXT [SECONDS]      the latest purchase list (LISTDATA to a form) has a row
//                                containing TEXT, default 10 s
//   logon NAME PASSWORD [SECONDS]  AUTO_LOGON during initialisation, else the logon template;
//                                holds once the host has logged the caller on (default 30 s),
//                                fails at once with the host's note when it refuses
//   register NAME PASSWORD [FIELD=VALUE...] [SECONDS]  types NAME at the logon template and
//                                answers the NEWUSER template (U_NAME, U_PASS, the fields
//                                given, the rest of its design's fields); holds once the host
//                                has started the call (default 30 s), fails with the host's note
//   menu                         the entries of the latest menu (from its design in the cache),
//                                each marked "(hidden)" when the access filter hides it
//   pick ID                      sends the host command of the latest menu's entry ID ("CMD="
//                                FUNC " DATA=" target, EXTRA= for an extension, TITLE=( for a
//                                bulletin or a template); a hidden entry is refused here
//   download [NAME] [SECONDS]    a download (of that name) has been received, default 60 s;
//                                a note instead (the host refused it) fails the step at once
//   upload PATH [DESCRIPTION]    announce PATH and send it when the host asks, within 60 s
//                                (and one more second for every 8 KiB of the file); a note
//                                before it is all sent (the host refused it) fails at once
//   offer PATH [DESCRIPTION]     announce PATH and go on (it is sent if the host asks)
//   acked [SECONDS]              the host has everything sent so far, default 10 s
//   wait SECONDS                 keep the session running that long
//   waitfile PATH [SECONDS]      keep the session running until PATH exists, default 10 s (how
//                                a test lets several clients go on at a point it chooses)
//   closed [SECONDS]             the call has ended, default 10 s
//   hangup                       end the call from this side
//   chat open [SECONDS]          open a chat channel; holds once its window has come (10 s);
//                                the newest open chat window is the current one (an
//                                invitation answered yes opens one too)
//   chat say TEXT                a line into the current chat
//   chat heard TEXT [SECONDS]    a chat line containing TEXT has come (10 s), each once, in
//                                order
//   chat invite NAME             invite NAME ("quoted" with blanks) into the current chat
//   chat page NAME|* TEXT        page a caller, or every caller
//   chat who                     the "Page Who?" list for the current chat; open N there
//                                invites row N's caller to it
//   chat close                   leave the current chat
//   chat send LINE               a command line to the session monitor, as written
//
// List windows (the host's message lists, mail box, searches, name finder):
//   list TEXT [SECONDS]          a list window whose title holds TEXT is open, default 10 s;
//                                it becomes the current list (the newest, when several are)
//   rows N|all [SECONDS]         the current list holds N rows, default 10 s; "all": a fixed
//                                list every row 0 .. IDXMETRICS size - 1, a growing one rows
//                                without a gap from 0 and none new for 1.5 s
//   row N TEXT...                row N of the current list has arrived and each word of TEXT
//                                (a "quoted phrase" as one) is in its icon or one of its
//                                columns (within 10 s)
//   title TEXT [SECONDS]         the current list's title holds TEXT, default 10 s
//   page N                       asks for the rows from N on (SETPAGE)
//   open N                       a double click on row N (its item)
//   delete N                     deletes the message of row N (DELETE with its item and row)
//   want N                       asks for the file of row N (WANTFILE with its item); "answer
//                                yes" then queues it and "download NAME" waits for it
//   view N                       asks for the preview of the file of row N (FILEVIEW)
//   preview [SECONDS]            a preview window has received its LASTBLOCK (default 10 s);
//                                prints its title and size
//   design NAME [CODE:NAME ...] [SECONDS]
//                                the design NAME is in the cache (through the menu index) and
//                                reads cleanly, and holds each element listed: IB:U_NAME,
//                                TB:OK, BR:PAY(VISA) (default 10 s)
//   pulldown [POPUP[/ITEM] ...] [SECONDS]
//                                the pull-down menu bar has come and holds these pop-ups and
//                                items (captions without their "&" marks: "Session/Log Off"),
//                                default 10 s; prints the bar
//   close                        closes the current list window (CLOSE)
//   dump PATH                    writes the current list's rows to PATH (ListDump), for a
//                                test to read
//
// Reader, writer and bulletin windows:
//   read [TEXT] [SECONDS]        the newest reader or bulletin window holds TEXT (in its title,
//                                header or text), default 10 s; without TEXT it holds once a
//                                chunk shorter than 512 bytes has come or none has come for
//                                2 s. It becomes the current reader
//   next | prev | reply | history | newmsg
//                                MSGNEXT, MSGPREV, REPLYMSG, MSGHISTORY or NEWMSG to the
//                                current reader's route
//   write TO SUBJECT BODY [cc=NAMES] [private|public]
//                                saves the newest writer window (waited for, 10 s) with these
//                                fields; BODY is quoted text or @FILE; the privacy question is
//                                answered as given (public by default). Holds when the writer
//                                window is disposed without a note, fails with the note's text
//   namecheck NAMES              NAMECHECK to the newest writer window; holds when no note
//                                comes within 2 s, fails with the note's text
//
// Folder windows and the system tree (a folder window WIN is named by its title, by the folder
// name or icon id that opened it, in any letter case, or "-" for the newest; steps that name
// one wait for it, 10 s):
//   folder NAME                  FOLDER DATA=NAME to "@HOST"
//   click WIN ID                 a double click on the icon ID (DOUBLE_CLICK)
//   icon WIN ID [X,Y | gone] [SECONDS]   WIN shows the icon ID (at X,Y), or no longer does
//   move WIN ID X Y              moves the icon and reports the layout (SAVE_WIN_LOOK)
//   drag WIN ID TOWIN X Y        drops the icon into TOWIN at X,Y (DD_MENU ... ROUTE= TOWIN)
//   add WIN TOKENS...            NEW_ITEM with the entry's tokens
//   remove WIN ID                ADMIN_DEL DATA=ID ("answer yes" then confirms)
//   close WIN                    CLOSED to the folder window (without WIN: the current list)
//   tree [SECONDS]               SYS_TREE to "@HOST"; holds once the outline has come
//   branch ID DEPTH [ICON] [SECONDS]   the tree shows ID at DEPTH (with ICON)
//
// A step that needs a logged-on caller (upload, offer, a host command such as MSGLIST or
// FILELIST to "@HOST") waits for a logon under way, and fails when there is none.
//
// A step holds or fails; a script holds when every step does. Words are separated by blanks;
// double quotes group a word with blanks in it. The line of "send" is taken as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess {

class ClientSession;
struct ListRow;
struct ListWindow;

struct ScriptStep {
  int line_no = 0;
  std::string verb;               // lower case
  std::vector<std::string> args;  // the words after the verb
  std::string rest;               // send: the command line after DEST, as written
  double seconds = 0;             // the step's time limit (or the wait)
  std::string text;               // expect: the text the line must contain; upload: description;
                                  // list, title: the text the title must hold
  int32_t number = -1;            // rows, row, page, open, delete: the row (rows: -1 for "all")
};

// Words separated by blanks; "double quotes" group (and are removed).
std::vector<std::string> SplitWords(std::string_view line);

// One step from one line; nothing for a blank or comment line. On a bad line, error is set.
std::optional<ScriptStep> ParseStep(std::string_view line, int line_no, std::string* error);
// A whole script; nothing (with the first error) when a line is bad.
std::optional<std::vector<ScriptStep>> ParseScript(std::string_view text, std::string* error);

// `given` and then every other input field of the template's design in the client's cache, with
// the variable's current value; U_PASS is never filled in.
std::vector<std::pair<std::string, std::string>> CompleteFields(
    const ClientSession& session, const std::string& plate,
    std::vector<std::pair<std::string, std::string>> given);

class ScriptRunner {
 public:
  using Report = std::function<void(bool held, const std::string& what)>;

  ScriptRunner(ClientSession& session, Report report);

  // Runs one step; false when it did not hold.
  bool RunStep(const ScriptStep& step);
  // Runs the steps in order and stops at the first that does not hold.
  bool Run(const std::vector<ScriptStep>& steps);
  // The handle of the current list window ("" until a list step has found one).
  const std::string& CurrentList() const { return list_; }
  // The handle of the current reader or bulletin window ("" until a read step found one).
  const std::string& CurrentReader() const { return reader_; }
  // Whether a read step came after the last list step (what "show" at the prompt prints).
  bool ReaderIsCurrent() const { return reader_last_; }

 private:
  bool Fail(const ScriptStep& step, const std::string& why);
  bool Hold(const ScriptStep& step, const std::string& what);
  bool Expect(const ScriptStep& step);
  bool Chat(const ScriptStep& step);
  bool Answer(const ScriptStep& step);
  bool Download(const ScriptStep& step);
  bool PreviewStep(const ScriptStep& step);
  bool DesignStep(const ScriptStep& step);
  bool Upload(const ScriptStep& step);
  bool LogonStep(const ScriptStep& step);
  bool RegisterStep(const ScriptStep& step);
  bool MenuStep(const ScriptStep& step);
  // Waits for a logon under way; false (the step failed) when the caller is not logged on.
  bool WaitForLogon(const ScriptStep& step, const std::string& what);
  uint32_t Ms(const ScriptStep& step) const;
  bool ListStep(const ScriptStep& step);
  bool FolderStep(const ScriptStep& step);
  bool PullDownStep(const ScriptStep& step);
  // Waits for the folder window WIN names; its handle, or "" (the step failed).
  std::string WaitForFolder(const ScriptStep& step, const std::string& name);
  bool ReadStep(const ScriptStep& step);
  bool ReaderCommand(const ScriptStep& step);
  bool WriteStep(const ScriptStep& step);
  bool NameCheckStep(const ScriptStep& step);
  // The current list, open; null (the step failed) when there is none.
  const ListWindow* Current(const ScriptStep& step);
  // Waits until row n of the current list is there; null (the step failed) when it is not.
  const ListRow* WaitForRow(const ScriptStep& step, int32_t n);

  ClientSession& session_;
  Report report_;
  std::size_t cursor_ = 0;            // the next received command an expect may match
  std::vector<std::size_t> matched_;  // downloads already matched by download steps
  std::string list_;                  // the current list window
  std::size_t chat_cursor_ = 0;       // the next chat line a heard step may match
  std::string reader_;                // the current reader window
  bool reader_last_ = false;
};

}  // namespace tess
