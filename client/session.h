// ClientSession: the client's side of a call, on the same link classes as the host.
//
// Two ways in:
//   - the TCP line: connect to the node's line, read its plain text (the greeting), answer the
//     link request ESC "[7<" with "QZOK", then run the serial link (NewTrans) as the client;
//   - the spool directory: pick a node from its NETREADY.n files, write NETINIT.n and wait for
//     the host to take it (NETINIT.n consumed, or LINKn/00000000.HST there); a node that does
//     not within 15 s is busy, so NETINIT.n is deleted and the next node tried. Then the network
//     link (P_NetObj with the client's extensions) runs in LINKn/; the client writes no block
//     file before the host's first one. C_CLOSE hangs up; H_CLOSE is the host's end.
//
// What arrives is stored in the link's command stack and taken out through FindCommand, so the
// hold rules (PEND=, PENDDATA=, SEQ=) apply exactly as on the host. The session then acts as the
// client program does: session initialisation (TERMINIT, INITSESSION -> AUTO_LOGON and RESLIST
// with the cache's inventory, RECV_RES into the cache with COMPLETE, DONE after UNPACK),
// variables (SETVARS), notes, questions and templates (answered on request), downloads
// (HOST_SEND, into the download directory), uploads (RECV_QUEUE, then HOST_RECEIVE: NEWBLOCK /
// LASTBLOCK or NETFILE), previews (PREV_RECEIVE, START, numbered NEWDATA). Every name the host
// gives for a file is reduced to a plain name inside the directory it belongs to.
//
// Nothing blocks: Step() moves everything on once; RunUntil() steps on the clock until a
// condition holds or the time is up. A step hook lets a test run its scripted host in between.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellrt/context.h"
#include "client/folder_window.h"
#include "client/list_window.h"
#include "client/resource_cache.h"
#include "client/text_window.h"
#include "client/transcript.h"
#include "common/vars.h"
#include "link/psync.h"
#include "link/serial_link.h"
#include "platform/clock.h"
#include "platform/com_port.h"
#include "platform/console.h"
#include "platform/wl/menu.h"

namespace tess {

class P_NetObj;

struct ClientOptions {
  std::string cache_dir;     // the resource cache; "" keeps none (an empty inventory)
  std::string download_dir;  // where downloads are written; "" refuses them
  std::string name;          // with password: sent as AUTO_LOGON during initialisation
  std::string password;
  long speed = 28800;                 // reported to the serial link only
  uint32_t node_wait_ms = 15000;      // spool: how long a node may leave NETINIT.n untaken
  uint32_t terminal_wait_ms = 30000;  // TCP: from the connection to the link request
  uint32_t connect_wait_ms = 10000;   // TCP: for the connection itself
};

// A command the host sent, as it was delivered after the hold rules.
struct HostCommand {
  std::string dest;  // "*" or a window handle
  std::string line;
  std::string cmd;  // the CMD= value
};

struct ClientNote {
  std::string window, title, text;
};

struct ClientQuestion {
  std::string window, route, title, text;
  // What a chat invitation carries and its answer gives back as sent: the channel (DATA=), the
  // inviter (FROM=() and the invited caller (NAME=(); empty for a plain question.
  std::string data, from, name;
  bool answered = false;
  // A folder's DISPOSE_ENTRY question: the entry it asks about; "yes" answers DISPOSE_OK.
  std::string dispose;
};

// A chat window the host opened (CHAT_BOX): the window, its channel (8 hexadecimal digits) and
// the host cell its lines go to.
struct ClientChat {
  std::string window, channel, route;
  bool closed = false;
};

// A line a chat window got: its channel and text; a notice (the text ended in byte 1, which is
// taken off) is the chat's own, not a caller's.
struct ClientChatLine {
  std::string channel, text;
  bool notice = false;
};

struct ClientPlate {
  std::string form;   // the form window (DEST=)
  std::string route;  // where the answers go: ROUTE=, or the form
  std::string name;   // the template's name
  bool answered = false;
  bool closed = false;  // the host closed its window
};

// A purchase list the host sent to a form window (LISTDATA): its rows as they came.
struct ClientPurchaseList {
  std::string window;
  std::vector<std::string> rows;
};
struct ClientTransfer {
  enum Kind { Resource, Download, Upload, Preview };
  Kind kind = Resource;
  std::string window;
  std::string source_name, source_dir, prompt, text;  // text: a preview's title
  int64_t size = -1;                                  // FILESIZE=, -1 when "*" or missing
  std::string data;      // what arrived so far (downloads, resources, previews)
  std::string path;      // downloads: where it was written; uploads: the local file
  int64_t sent = 0;      // uploads: bytes queued so far
  bool sending = false;  // uploads: the host has asked for the file
  bool done = false;
  bool failed = false;
  std::string error;
};

// A menu bar as an indented tree: each pop-up and item on a line of its own, the captions
// without their "&" marks, the command numbers, "(grey)" for a disabled item, "----" for a
// separator.
std::string PullDownOutline(const wl::MenuTree& tree);

// The caption of a menu entry as a step compares it: without its "&" marks.
std::string MenuCaption(std::string_view text);

class ClientSession {
 public:
  enum class State {
    Idle,
    Dialing,   // TCP connect under way
    Terminal,  // the host's plain text, waiting for the link request
    Picking,   // spool: waiting for a node to take NETINIT.n
    Linked,    // the link runs
    Closed,    // the call is over (either side)
    Failed,    // no call was made
  };

  ClientSession(platform::Clock& clock, platform::Console& console, ClientOptions options);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // -- Calling
  // The node's TCP line at host:port.
  bool ConnectTcp(const std::string& host, int port);
  // A line already connected (a test's in-memory line); the terminal phase runs on it.
  void ConnectLine(platform::ComPort& line, std::string name = "line");
  // A spool root holding NETREADY.n files.
  bool ConnectSpool(const std::string& root);
  // Ends the call from this side: pending output goes first (at most about a second), then the
  // TCP connection is closed or C_CLOSE written.
  void HangUp(std::string_view why = "hung up");

  // -- Running
  void Step();
  // Steps until pred() holds (true) or ms have passed on the clock (false).
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms);
  // Waits at most ms for the line: less when the link has work sooner, not at all when it has
  // work now, and until input arrives on the serial line's descriptor.
  void WaitForLine(uint32_t ms);
  void SetStepHook(std::function<void()> hook) { step_hook_ = std::move(hook); }
  // The session's clock in milliseconds (monotonic).
  uint64_t Now() const { return clock_.MonotonicMs(); }
  // A readable text for each command delivered (interactive mode prints them): a menu as its
  // entries, a template as its fields, a note as a note; with `raw`, the command lines as
  // they came instead.
  void SetPrinter(std::function<void(const std::string&)> printer, bool raw = false) {
    printer_ = std::move(printer);
    raw_ = raw;
  }
  Transcript& transcript() { return transcript_; }

  State state() const { return state_; }
  bool Linked() const { return state_ == State::Linked; }
  bool Over() const { return state_ == State::Closed || state_ == State::Failed; }
  // Why the call failed or ended.
  const std::string& Reason() const { return reason_; }
  // The line or spool directory in use, for messages.
  const std::string& Where() const { return where_; }
  // The spool node taken (0 on a TCP line).
  int Node() const { return node_; }
  // Whether the host has everything sent so far: on the serial line every block acknowledged;
  // on the spool nothing queued and every block file taken.
  bool Flushed();

  // -- Sending
  // A command line to a handle ("@HOST", a host cell); returns false when no link runs.
  bool Send(std::string_view dest, std::string_view line);
  // The client's way with data: DATA=p ... PENDDATA=size, the data as kind 2 to p. `line` holds
  // the other tokens. Returns p, or "" when no link runs.
  std::string SendWithData(std::string_view dest, std::string_view line, std::string_view data);

  // -- Answers
  // The latest unanswered question: QUESTION_YES / QUESTION_NO to its route, with the DATA=,
  // FROM=( and NAME=( values the question came with.
  bool AnswerQuestion(bool yes);
  // The latest unanswered template: the answer file (one "NAME, value" line per field and an
  // empty line) as kind 4 to p, then PLATE_OK DATA=p EXTRA=form PEND=p.DAT,size to its route.
  bool AnswerPlate(const std::vector<std::pair<std::string, std::string>>& fields);
  bool CancelPlate();
  // Logs on as name/password: before initialisation is done as AUTO_LOGON (now, or as soon as
  // the initialisation window is known); afterwards by answering the open template (the logon
  // template when one is open) with U_NAME and U_PASS. False when neither is possible yet.
  bool Logon(const std::string& name, const std::string& password);

  // -- Logon
  // None: no logon asked for; Pending: asked for (AUTO_LOGON, or the logon template answered)
  // and no outcome yet; On: the host sent the caller's access filter after initialisation,
  // the last thing a logon sends; Refused: the host answered with a note (nothing else came
  // within a moment) or showed a template again.
  enum class LogonState { None, Pending, On, Refused };
  LogonState LogonStatus() const { return logon_state_; }
  bool LoggedOn() const { return logon_state_ == LogonState::On; }
  // Why the last logon was refused: the host's note ("Sorry...: Your password was ...").
  const std::string& LogonRefusal() const { return logon_refusal_; }
  // Announces an upload (RECV_QUEUE to "@HOST"); the file goes when the host asks for it.
  // Returns the index into Transfers(), or -1 when the file cannot be read.
  int QueueUpload(const std::string& path, std::string_view description, int file_class = 0);

  // -- What came
  const std::vector<HostCommand>& Received() const { return received_; }
  const std::vector<ClientNote>& Notes() const { return notes_; }
  const std::vector<ClientQuestion>& Questions() const { return questions_; }
  const std::vector<ClientPlate>& Plates() const { return plates_; }
  // The purchase lists, oldest first.
  const std::vector<ClientPurchaseList>& PurchaseLists() const { return purchase_lists_; }
  // The pull-down menu bar as the last DISPLAY_PULLDOWN's menu text built it; none before one.
  const std::optional<wl::MenuTree>& PullDown() const { return pulldown_; }
  const std::vector<ClientTransfer>& Transfers() const { return transfers_; }
  // -- Chat: the windows opened and the lines they got (printed as "chat [CHANNEL] text",
  // notices as "chat [CHANNEL] * text").
  const std::vector<ClientChat>& Chats() const { return chats_; }
  const std::vector<ClientChatLine>& ChatLines() const { return chat_lines_; }
  // The newest chat window still open, or null.
  const ClientChat* CurrentChat() const;
  // The caller's own line into the current chat: CHATBLOCK CHANNEL= with the text as data.
  bool ChatSay(std::string_view text);
  // Closes the current chat (CLOSED CHANNEL= to its route).
  bool ChatClose();
  const VarStore& Vars() const { return vars_; }
  // List windows by handle, closed ones kept (marked) until the handle is used again.
  const std::map<std::string, ListWindow>& Lists() const { return lists_; }
  const ListWindow* List(const std::string& window) const;
  // The newest open list whose title holds `text`; null when none.
  const ListWindow* FindList(std::string_view text) const;
  // The client closes a list window itself (it has sent CLOSE): the list is marked closed.
  void ListClosed(const std::string& window);
  // Reader, writer and bulletin windows by handle, closed ones kept (marked).
  const std::map<std::string, TextWindow>& Texts() const { return texts_; }
  const TextWindow* Text(const std::string& window) const;
  // The newest open writer (writers) or reader or bulletin window (!writers); null when none.
  const TextWindow* NewestText(bool writers) const;
  // Saves what a writer window holds: the form (SAVEMSG), the privacy answer when the host asks,
  // and on SENDMSG the body as 512-byte MSGTEXT chunks numbered from 0 and LASTBLOCK with the
  // next number. False when the window is not an open writer or nothing could be sent.
  bool SaveMessage(const std::string& window, std::string_view to, std::string_view cc,
                   std::string_view subj, std::string_view body, bool privately);
  // Folder windows by handle, closed ones kept (marked).
  const std::map<std::string, FolderWindow>& Folders() const { return folders_; }
  // The open folder window named by its title, by the folder name or icon id that opened it
  // (any letter case), or "-" for the newest; null when none.
  const FolderWindow* FindFolder(std::string_view name) const;
  // The name the next folder window is known by (the folder asked for, the icon clicked).
  void ExpectFolder(std::string_view name) { pending_folder_ = std::string(name); }
  // Moves an icon and reports the window's layout (SAVE_WIN_LOOK with the layout as data file
  // p, kind 4). False when the window or icon is not there or nothing could be sent.
  bool MoveIcon(const std::string& window, std::string_view id, int32_t x, int32_t y);
  // The newest open tree window, or null.
  const TreeWindow* Tree() const;

  // Open windows: handle -> the command that opened it.
  const std::map<std::string, std::string>& Windows() const { return windows_; }
  const std::string& InitWindow() const { return init_window_; }
  int32_t PieceSize() const { return piece_size_; }
  int AccessLevel() const { return access_level_; }
  const std::string& AccessTags() const { return access_tags_; }
  // DONE has been sent: initialisation is over.
  bool InitDone() const { return init_done_; }
  const std::vector<std::string>& Decompressed() const { return decompressed_; }
  bool HasOpenPlate() const;
  bool HasOpenQuestion() const;
  // The readable form of a delivered command (as the printer gets it; "" for what a person
  // need not see, such as the blocks of a transfer).
  std::string Describe(const HostCommand& c);
  // A compiled design or menu from the cache, decompressed; "" when the cache lacks it.
  std::string CachedDesign(const std::string& name) const;

  ResourceCache* cache() { return cache_.get(); }
  CellContext& context() { return ctx_; }
  PSyncObj* link() { return link_.get(); }

 private:
  void StepDial();
  void StepTerminal();
  void StepPicking();
  void StepLinked();
  void StartSerialLink();
  void TryNode();
  void EnterLinked(std::string_view how);
  void Finish(State state, std::string_view why);
  void CloseLine();
  void DrainCommands();
  void Handle(const std::string& dest, const std::string& line);
  void HandleFactoryLine(const std::string& line, const std::string& cmd);
  void HandleWindowLine(const std::string& dest, const std::string& line, const std::string& cmd);
  void OpenTransfer(ClientTransfer::Kind kind, const std::string& window, const std::string& line);
  void TakeBlock(ClientTransfer& t, const std::string& line, bool last);
  void TakeNetFile(ClientTransfer& t, const std::string& line);
  void FinishDownload(ClientTransfer& t);
  void StepUploads();
  void SendAutoLogon();
  void SendResList();
  ClientTransfer* TransferFor(const std::string& window);
  bool AnswerPlateAt(std::size_t index,
                     const std::vector<std::pair<std::string, std::string>>& fields);
  void WindowClosed(const std::string& window);
  void OpenList(const std::string& window, const std::string& cmd, const std::string& line);
  // The list of a window, made when the window has none (or a closed one).
  ListWindow& ListFor(const std::string& window);
  // DATA, SETICON, SETSELECT, SETTITLE to a list window; false when the line is none of them.
  bool HandleListLine(const std::string& dest, const std::string& line, const std::string& cmd);
  void ChatBlockArrived(const std::string& window, const std::string& line);
  void NoteArrived(const ClientNote& note);
  void OpenText(TextWindow::Kind kind, const std::string& window, const std::string& line);
  // SETTITLE, NEWRES, MSGTEXT, SENDMSG to a text window; false when the line is none of them.
  bool HandleTextLine(const std::string& dest, const std::string& line, const std::string& cmd);
  void SendBody(TextWindow& w);
  void OpenFolder(const std::string& window, const std::string& line);
  // ADD_ENTRY, DISPOSE_ENTRY, SET_DATA, CHANGE_ICON to a folder or tree window; false when the
  // line is none of them.
  bool HandleFolderLine(const std::string& dest, const std::string& line, const std::string& cmd);
  void StepLogon();
  void LogonAsked();
  // Takes (and closes) the RAM file `name`; nothing when it is not open.
  std::optional<std::string> TakeRam(const std::string& name);
  void Print(const std::string& text);
  uint64_t Ms() const;

  platform::Clock& clock_;
  platform::Console& console_;
  ClientOptions options_;
  CellContext ctx_;
  Transcript transcript_;
  std::unique_ptr<ResourceCache> cache_;

  State state_ = State::Idle;
  std::string reason_;
  std::string where_;
  uint64_t started_ms_ = 0;
  uint64_t phase_ms_ = 0;

  // TCP line
  std::unique_ptr<platform::ComPort> own_port_;
  platform::ComPort* port_ = nullptr;
  std::unique_ptr<platform::ComPort> borrowed_;  // what the link opens and closes
  StringWait link_request_;
  StringWait offer_;
  std::string terminal_text_;

  // Spool
  std::string spool_root_;
  std::vector<int> nodes_;
  std::size_t node_index_ = 0;
  int node_ = 0;
  uint64_t netinit_ms_ = 0;
  P_NetObj* net_ = nullptr;

  std::unique_ptr<PSyncObj> link_;
  NewTrans* serial_ = nullptr;

  std::vector<HostCommand> received_;
  std::vector<ClientNote> notes_;
  std::vector<ClientQuestion> questions_;
  std::vector<ClientPlate> plates_;
  std::vector<ClientPurchaseList> purchase_lists_;
  std::optional<wl::MenuTree> pulldown_;
  std::vector<ClientTransfer> transfers_;
  std::vector<ClientChat> chats_;
  std::vector<ClientChatLine> chat_lines_;
  std::map<std::string, std::string> windows_;
  std::map<std::string, ListWindow> lists_;
  std::map<std::string, TextWindow> texts_;
  std::map<std::string, FolderWindow> folders_;
  std::map<std::string, TreeWindow> trees_;
  int32_t folder_serial_ = 0;
  std::string pending_folder_;
  int32_t text_serial_ = 0;
  std::map<std::string, std::string> titles_;     // the last SETTITLE of each window
  std::map<std::string, std::size_t> rows_told_;  // rows the prompt was last told of, per list
  int32_t list_serial_ = 0;
  VarStore vars_;
  std::string init_window_;
  int32_t piece_size_ = 0;
  int access_level_ = 0;
  std::string access_tags_;
  bool init_done_ = false;
  bool auto_logon_wanted_ = false;
  bool auto_logon_sent_ = false;
  std::string logon_name_, logon_pass_;
  LogonState logon_state_ = LogonState::None;
  std::string logon_refusal_;
  uint64_t logon_note_ms_ = 0;  // a note came while the logon was pending (0: none)
  int last_answered_ = -1;      // the template answered last, until the host replies
  std::vector<std::string> decompressed_;

  std::function<void()> step_hook_;
  std::function<void(const std::string&)> printer_;
  bool raw_ = false;
  bool in_step_ = false;
  bool hangup_pending_ = false;
  bool hanging_up_ = false;  // inside HangUp's flush
  std::string hangup_why_;
};

std::string_view StateName(ClientSession::State state);

}  // namespace tess
