/*
 * Runs the caller's side of one call: it connects over TCP, a lent line or a spool directory,
 * brings up a link, and turns the host's command lines into records of windows, questions,
 * templates, lists and transfers. Step makes one pass for the current state; once linked, that
 * pass runs the link, drains its commands through Handle, then moves uploads and the logon on.
 * Answers go out through Send and SendWithData, which refuse unless the state is Linked. Finish
 * sets the two end states, and a hang-up asked for inside a step waits until that step is over.
 */
#include "client/session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/atomic_file.h"
#include "common/paths.h"
#include "common/text.h"
#include "display/menu_text.h"
#include "link/net_link.h"
#include "platform/com_tcp_client.h"

namespace tess {

namespace {

// Upper bound on the sleep between two steps in RunUntil. The serial link may ask for a shorter
// one; WaitForLine takes the smaller of the two.
constexpr uint32_t kPollMs = 5;
constexpr int kUploadPaceFloor = 1;  // blocks waiting that still let an upload's piece go
// How long HangUp goes on stepping a linked session for queued output to leave. After that the
// line is closed whether or not everything went out.
constexpr uint32_t kHangUpFlushMs = 1000;
constexpr int32_t kForever = 0x7FFFFFFF;
// Four bytes, ESC first. StepTerminal feeds the incoming text to a matcher for them, answers a
// match with kQzOk and starts the serial link.
constexpr std::string_view kLinkRequest = "\x1B[7<";
constexpr std::string_view kQzOk = "QZOK";
// The plain-terminal texts that mean no session is coming: the client offer, or its preamble.
constexpr std::string_view kNoSession = "PLEASE SELECT AN OPTION,INITIATION FAILED";
// A logon answered by a note alone is refused: a logon that holds sends the rest of the call's
// start right behind any note it has (an expired account's), so this is only a margin for a
// block boundary between the two.
constexpr uint64_t kLogonNoteGraceMs = 1500;

// The line the link opens and closes: the session owns the connection, so the link's own
// open and close (at its start and end) must leave it alone.
class LentLine final : public platform::ComPort {
 public:
  // Holds a reference, so the wrapped line must outlive this object. StartSerialLink wraps *port_,
  // which is either own_port_ or the line ConnectLine was given.
  explicit LentLine(platform::ComPort& line) : line_(line) {}
  bool open(int, long) override { return true; }
  void close() override {}
  std::size_t read(uint8_t* buf, std::size_t room) override { return line_.read(buf, room); }
  void write(const uint8_t* p, std::size_t n) override { line_.write(p, n); }
  std::size_t outQueued() override { return line_.outQueued(); }
  bool carrier() override { return line_.carrier(); }
  void flush() override { line_.flush(); }
  void dropDtr(int ms) override { line_.dropDtr(ms); }
  int childFd() override { return line_.childFd(); }
  void setLent(bool lent) override { line_.setLent(lent); }
  std::string name() const override { return line_.name(); }

 private:
  platform::ComPort& line_;
};

// The serial link as the client runs it; every arriving command line goes to the transcript.
class ClientSerialLink final : public NewTrans {
 public:
  ClientSerialLink(CellContext& ctx, platform::ComPort& port, long speed, Transcript& transcript)
      : NewTrans(ctx, port, 0, speed), transcript_(transcript) {}
  // The transcript entry is written before the line is queued. Handling comes later, in
  // DrainCommands, so the entry stands ahead of the notes and replies that the line leads to.
  void AddComStack(std::string_view dest, std::string_view line) override {
    transcript_.Line(Transcript::Dir::HostLine, dest, line);
    NewTrans::AddComStack(dest, line);
  }

 private:
  Transcript& transcript_;
};

// The network link as the client runs it: it writes no block file before the host's first one
// has arrived (that file carries TERMINIT), and it sets no start wait of its own.
class ClientNetLink final : public P_NetObj {
 public:
  ClientNetLink(CellContext& ctx, std::string root, Transcript& transcript)
      : P_NetObj(ctx, false, std::move(root)), transcript_(transcript) {
    SetStartWait(0);
  }
  // Until the peer's first block has been seen, a pass does no more than take incoming packets.
  // The pass that takes the first block still returns early, so the first full Run, which may
  // write, is the one after it.
  void Run() override {
    if (!InCallDir()) return;
    if (!PeerBlockSeen()) {
      PacketIN();
      return;
    }
    P_NetObj::Run();
  }
  void AddComStack(std::string_view dest, std::string_view line) override {
    transcript_.Line(Transcript::Dir::HostLine, dest, line);
    P_NetObj::AddComStack(dest, line);
  }

 private:
  Transcript& transcript_;
};

// True for whatever stat can reach, a directory as well as a file. An empty path and a failing
// stat both read as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Replaces the file's content, byte for byte. The result of fclose counts as well, because
// buffered data may fail to reach the disk only then; it is called first in the expression so that
// the file is closed even after a short write.
bool WriteText(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Tells a file that cannot be read (nothing) from an empty one (an empty string). An empty file is
// therefore still a valid upload.
std::optional<std::string> ReadFile(const std::string& path) {
  std::string out;
  if (!ReadWholeFile(path, out)) return std::nullopt;
  return out;
}

// Takes both kinds of slash, whichever comes last: "docs\old/a.txt" gives "a.txt". A path without
// a slash comes back whole, and one that ends in a slash gives an empty name.
std::string BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Short form for mode 0 of ExtractToken, used here for handles, names and numbers. Titles, note
// texts and the FROM= and NAME= values of a question are read with mode 1 instead, by calling
// ExtractToken directly.
std::string Token(std::string_view line, std::string_view key) {
  return ExtractToken(line, key, 0);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state is not named here. The "?" at
// the end is reached only by a value outside the enumeration.
std::string_view StateName(ClientSession::State state) {
  switch (state) {
    case ClientSession::State::Idle:
      return "idle";
    case ClientSession::State::Dialing:
      return "dialing";
    case ClientSession::State::Terminal:
      return "terminal";
    case ClientSession::State::Picking:
      return "picking a node";
    case ClientSession::State::Linked:
      return "linked";
    case ClientSession::State::Closed:
      return "closed";
    case ClientSession::State::Failed:
      return "failed";
  }
  return "?";
}

// started_ms_ is set before the transcript gets its clock, because Ms() subtracts it. The body
// reads options_, since the parameter has been moved from. Without a cache directory cache_ stays
// null, which SendResList and FinishDownload both check. A name in the options makes a logon
// pending from the start; it is sent once the host's initialisation window is known.
ClientSession::ClientSession(platform::Clock& clock, platform::Console& console,
                             ClientOptions options)
    : clock_(clock), console_(console), options_(std::move(options)), ctx_(clock, console) {
  started_ms_ = clock_.MonotonicMs();
  transcript_.SetClock([this] { return Ms(); });
  if (!options_.cache_dir.empty()) cache_ = std::make_unique<ResourceCache>(options_.cache_dir);
  if (!options_.name.empty()) {
    logon_name_ = options_.name;
    logon_pass_ = options_.password;
    auto_logon_wanted_ = true;
    LogonAsked();
  }
}

// A call still under way is closed here without the flush that HangUp makes, so lines still queued
// in the link may not go out. Call HangUp first where they matter.
ClientSession::~ClientSession() {
  if (!Over() && state_ != State::Idle) {
    CloseLine();
    Finish(State::Closed, "session ended");
  }
}

// Milliseconds since this object was made. The transcript and logon_note_ms_ count this way, while
// phase_ms_, netinit_ms_ and the times in list and text windows are raw clock values; the two
// kinds must not be compared with each other.
uint64_t ClientSession::Ms() const { return clock_.MonotonicMs() - started_ms_; }

void ClientSession::Print(const std::string& text) {
  if (printer_) printer_(text);
}

// ---------------------------------------------------------------------------------------------
// Calling

bool ClientSession::ConnectTcp(const std::string& host, int port) {
  // One session makes one call: nothing here goes back to Idle, so a second connect of any kind is
  // refused. A true result means that dialing has begun; StepDial finds out whether the connection
  // comes about.
  if (state_ != State::Idle) return false;
  where_ = "tcp:" + host + ":" + std::to_string(port);
  own_port_ = std::make_unique<platform::TcpClientComPort>(host, port);
  port_ = own_port_.get();
  phase_ms_ = clock_.MonotonicMs();
  state_ = State::Dialing;
  transcript_.Note("calling " + where_);
  if (!port_->open(0, options_.speed)) {
    Finish(State::Failed, "cannot connect to " + where_);
    return false;
  }
  return true;
}

// The line stays the caller's and must outlive the session, but the session closes it when the
// call ends. It is not opened here: StepDial waits for its carrier, so the caller hands over a
// line that is open or about to connect.
void ClientSession::ConnectLine(platform::ComPort& line, std::string name) {
  if (state_ != State::Idle) return;
  where_ = std::move(name);
  port_ = &line;
  phase_ms_ = clock_.MonotonicMs();
  state_ = State::Dialing;
  transcript_.Note("calling " + where_);
}

// Collects the nodes that have a NETREADY file and offers the call to the lowest number first. The
// result is true while an offer is out; the link itself starts later, in StepPicking.
bool ClientSession::ConnectSpool(const std::string& root) {
  if (state_ != State::Idle) return false;
  spool_root_ = WithSlash(root);
  where_ = "spool:" + spool_root_;
  transcript_.Note("calling " + where_);
  nodes_.clear();
  if (DIR* d = ::opendir(spool_root_.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = String_UpCase(e->d_name);
      // "NETREADY." is nine characters long, so a name of exactly that length has no node number.
      // The rest must be digits, at most five of them, which keeps std::stoi within range:
      // "netready.12" gives node 12, "NETREADY.1A" and "NETREADY.123456" are passed over.
      if (n.rfind("NETREADY.", 0) != 0 || n.size() == 9) continue;
      const std::string digits = n.substr(9);
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) {
        continue;
      }
      nodes_.push_back(std::stoi(digits));
    }
    ::closedir(d);
  }
  // Sorting puts equal numbers side by side, which std::unique needs. Duplicates can arise because
  // "NETREADY.1" and "NETREADY.01" both read as node 1; without this step the same node would be
  // tried twice.
  std::sort(nodes_.begin(), nodes_.end());
  nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
  if (nodes_.empty()) {
    Finish(State::Failed, "no node is waiting in " + spool_root_ + " (no NETREADY file)");
    return false;
  }
  state_ = State::Picking;
  node_index_ = 0;
  TryNode();
  // TryNode may already have failed the session, when no NETINIT file could be written, so the
  // state decides the result.
  return state_ == State::Picking;
}

// Offers the call to the node at node_index_, or to the first one after it whose NETINIT file can
// be written, and returns to wait. StepPicking raises the index and calls again when a node does
// not react. With nodes 2 and 5, NETINIT.2 is written first and NETINIT.5 after the wait for node
// 2 has run out.
void ClientSession::TryNode() {
  while (node_index_ < nodes_.size()) {
    node_ = nodes_[node_index_];
    const std::string init = spool_root_ + "NETINIT." + std::to_string(node_);
    if (WriteText(init, "NETINIT\r\n")) {
      netinit_ms_ = clock_.MonotonicMs();
      transcript_.Note("NETINIT." + std::to_string(node_) + " written");
      return;
    }
    transcript_.Note("cannot write " + init);
    ++node_index_;
  }
  // Zero means that no offer is out, so CloseLine has no NETINIT file to take back.
  node_ = 0;
  Finish(State::Failed, "no node in " + spool_root_ + " took the call");
}

// Tells the host's side that the caller is gone, in the way the stage of the call asks for: an
// open offer is withdrawn by deleting NETINIT, a network call gets a C_CLOSE file in its call
// directory, and a port is closed. The state is left alone; both callers follow up with Finish.
void ClientSession::CloseLine() {
  if (state_ == State::Picking && node_ != 0) {
    ::unlink((spool_root_ + "NETINIT." + std::to_string(node_)).c_str());
  }
  if (net_ && net_->InCallDir()) {
    if (!WriteText(net_->SpoolDir() + "C_CLOSE", "CLOSE LINK\r\n")) {
      console_.Line("Cannot write " + net_->SpoolDir() + "C_CLOSE");
    }
  }
  if (port_) port_->close();
}

void ClientSession::HangUp(std::string_view why) {
  // A hang-up runs once: the flush below steps the session, and a step that meets the same
  // end request asks for a hang-up again.
  if (Over() || state_ == State::Idle || hanging_up_) return;
  // HangUp may be asked for by a handler deep inside a step, for example on SYSTEM_HALT. Flushing
  // there could not work, because Step does nothing while a step is running. The first reason
  // given in a step is kept when more requests follow.
  if (in_step_) {  // from inside a step: done once the step is over
    if (!hangup_pending_) hangup_why_ = std::string(why);
    hangup_pending_ = true;
    return;
  }
  const std::string reason(why);  // `why` may be a view of hangup_why_
  if (state_ == State::Linked) {
    hanging_up_ = true;
    // Lets what is queued leave before the line closes. hanging_up_ is set meanwhile, so the steps
    // made here queue no more upload pieces and start no second hang-up.
    RunUntil([this] { return Over() || Flushed(); }, kHangUpFlushMs);
    hanging_up_ = false;
    hangup_pending_ = false;
    // The flush steps the session, so the host may end the call during it. Finish has then run
    // already, and its reason must not be replaced by this one.
    if (Over()) return;
  }
  CloseLine();
  Finish(State::Closed, reason);
}

// Ends the call for good. Terminal text without a line end yet is written first, so that it is not
// lost and stands before the closing note. The link and the records of windows and transfers are
// kept, so they can still be read afterwards; Send refuses because the state is no longer Linked.
void ClientSession::Finish(State state, std::string_view why) {
  if (!terminal_text_.empty()) {
    transcript_.Text(Transcript::Dir::HostText, terminal_text_);
    terminal_text_.clear();
  }
  state_ = state;
  reason_ = std::string(why);
  transcript_.Note(std::string(state == State::Failed ? "failed: " : "closed: ") + reason_);
  if (port_) port_->close();
}

// link_ must already hold the new link, since the context gets its address and the upload piece
// size is read from it. INIT_SESSION may later replace that size with the host's own.
void ClientSession::EnterLinked(std::string_view how) {
  state_ = State::Linked;
  ctx_.link = link_.get();
  piece_size_ = link_->FileBlock();
  transcript_.Note(std::string(how));
}

// ---------------------------------------------------------------------------------------------
// Running

bool ClientSession::RunUntil(const std::function<bool()>& pred, uint32_t ms) {
  // Makes at least one step, even with a limit of 0. The condition is looked at before the time,
  // so one that comes true in the last step still counts as met.
  const uint64_t until = clock_.MonotonicMs() + ms;
  for (;;) {
    Step();
    if (pred()) return true;
    if (clock_.MonotonicMs() >= until) return false;
    WaitForLine(kPollMs);
  }
}

void ClientSession::WaitForLine(uint32_t ms) {
  // The serial link says when it has more to do at once, and which descriptor brings input;
  // anything else (the spool, no link) is looked at again after the poll interval.
  int fd = -1;
  if (serial_ && state_ == State::Linked) {
    const PSyncObj::LineWait w = serial_->Waits();
    if (w.within_ms == 0) return;
    // A negative within_ms leaves the caller's limit as it is. With a limit of 5 ms, a link that
    // asks for 2 gets 2 and one that asks for 20 gets 5.
    if (w.within_ms > 0) ms = std::min(ms, static_cast<uint32_t>(w.within_ms));
    fd = w.fd;
  }
  clock_.WaitInputMs(fd, ms);
}

// Does not nest: a handler that gets back here finds in_step_ set and returns at once. This keeps
// the handlers from running inside one another while they hold references into the session's
// records.
void ClientSession::Step() {
  if (in_step_) return;
  in_step_ = true;
  switch (state_) {
    case State::Dialing:
      StepDial();
      break;
    case State::Terminal:
      StepTerminal();
      break;
    case State::Picking:
      StepPicking();
      break;
    case State::Linked:
      StepLinked();
      break;
    case State::Idle:
    case State::Closed:
    case State::Failed:
      break;
  }
  in_step_ = false;
  // Runs after in_step_ is cleared, because HangUp would otherwise only note the request again and
  // its flush could not step. Steps made by that flush leave the request alone.
  if (hangup_pending_ && !hanging_up_) {
    hangup_pending_ = false;
    HangUp(std::exchange(hangup_why_, std::string()));
  }
  if (step_hook_) step_hook_();
}

// A connect that fails at once is seen only on a TCP port of our own, which can report it. A lent
// line without a carrier goes on until connect_wait_ms has passed.
void ClientSession::StepDial() {
  if (port_->carrier()) {
    state_ = State::Terminal;
    // The clock starts again here, so terminal_wait_ms counts from the connection and not from the
    // start of dialing.
    phase_ms_ = clock_.MonotonicMs();
    link_request_ = StringWait(clock_, kLinkRequest, kForever);
    offer_ = StringWait(clock_, kNoSession, kForever);
    transcript_.Note("connected to " + where_);
    return;
  }
  auto* tcp = dynamic_cast<platform::TcpClientComPort*>(port_);
  if (tcp && tcp->failed()) {
    Finish(State::Failed, "connection to " + where_ + " refused");
  } else if (clock_.MonotonicMs() - phase_ms_ > options_.connect_wait_ms) {
    Finish(State::Failed, "no connection to " + where_ + " in time");
  }
}

void ClientSession::StepTerminal() {
  // One character at a time, so that nothing after the link request is taken from the link.
  for (;;) {
    const int c = port_->getc();
    if (c < 0) break;
    const auto ch = static_cast<char>(c);
    // Either character ends a line, and empty text is not logged. "Hello" followed by CR LF thus
    // makes one entry: the CR writes it and the LF finds nothing left.
    if (ch == '\r' || ch == '\n') {
      if (!terminal_text_.empty()) transcript_.Text(Transcript::Dir::HostText, terminal_text_);
      terminal_text_.clear();
    } else {
      terminal_text_ += ch;
    }
    if (link_request_.Feed(static_cast<uint8_t>(c))) {
      transcript_.Text(Transcript::Dir::HostText, terminal_text_);
      terminal_text_.clear();
      // The reply goes straight to the port, ahead of anything the link sends. The return after
      // StartSerialLink matters as much: bytes still unread belong to the link from here on.
      port_->writeText(kQzOk);
      transcript_.Text(Transcript::Dir::ClientText, kQzOk);
      StartSerialLink();
      return;
    }
    if (offer_.Feed(static_cast<uint8_t>(c))) {
      port_->writeText("G");  // a plain terminal's "Good-Bye"
      transcript_.Text(Transcript::Dir::ClientText, "G");
      Finish(State::Failed, "the host sent no link request (it offered the client program)");
      return;
    }
  }
  // Looked at after the reading loop, so a link request that was received just before the carrier
  // dropped is still answered first.
  if (!port_->carrier()) {
    Finish(State::Failed, "the line dropped before the link request");
  } else if (clock_.MonotonicMs() - phase_ms_ > options_.terminal_wait_ms) {
    Finish(State::Failed, "no link request from the host in time");
  }
}

// The wrapper is made before the link, which keeps a reference to it. serial_ is a plain pointer
// to the object link_ owns, taken before the move. A non-null serial_ is how the rest of the
// session tells a serial call from a network one.
void ClientSession::StartSerialLink() {
  borrowed_ = std::make_unique<LentLine>(*port_);
  auto link = std::make_unique<ClientSerialLink>(ctx_, *borrowed_, options_.speed, transcript_);
  serial_ = link.get();
  link_ = std::move(link);
  EnterLinked("linked: serial link on " + where_);
}

// Two signs show that the node took the call: its NETINIT file is gone, or the host's first block
// is already in the call directory. For node 3 these are NETINIT.3 and LINK3/00000000.HST under
// the spool root.
void ClientSession::StepPicking() {
  const std::string n = std::to_string(node_);
  const std::string init = spool_root_ + "NETINIT." + n;
  const std::string call_dir = spool_root_ + "LINK" + n + "/";
  if (!Exists(init) || !FindExisting(call_dir, "00000000.HST").empty()) {
    auto link = std::make_unique<ClientNetLink>(ctx_, spool_root_, transcript_);
    link->EnterCallDir(call_dir);
    net_ = link.get();
    link_ = std::move(link);
    EnterLinked("linked: network link on node " + n + " in " + call_dir);
    return;
  }
  // The old offer is deleted before the next node is tried. If it stayed, the first node could
  // still take it later, and two nodes would answer one caller.
  if (clock_.MonotonicMs() - netinit_ms_ > options_.node_wait_ms) {
    ::unlink(init.c_str());
    transcript_.Note("node " + n + " did not take NETINIT." + n + "; trying the next");
    ++node_index_;
    TryNode();
  }
}

void ClientSession::StepLinked() {
  // An end request is served before the link runs again. HangUp only notes it here, being inside a
  // step, and Step carries it out straight after.
  if (ctx_.call.EndRequested()) {
    HangUp(ctx_.call.Reason());
    return;
  }
  if (serial_) {
    if (!port_->carrier()) {
      Finish(State::Closed, "the host hung up (carrier lost)");
      return;
    }
    link_->Run();
  } else {
    link_->Run();
    // The link has just run, so lines that came with the last blocks are still queued. They are
    // handled before the state changes; a final note from the host would otherwise be lost.
    if (net_->TakeCloseRequest()) {
      DrainCommands();
      Finish(State::Closed, "the host closed the link (H_CLOSE)");
      return;
    }
  }
  // Draining comes first for both steps after it. An upload window opened by this pass gets its
  // first pieces at once, and an access filter that arrived in this pass marks the caller as
  // logged on before StepLogon judges the note's margin.
  DrainCommands();
  StepUploads();
  StepLogon();
}

// Starts a new attempt with a clean slate, so that a note from an earlier attempt cannot refuse
// this one. A logon_note_ms_ of 0 means that no note has come yet.
void ClientSession::LogonAsked() {
  logon_state_ = LogonState::Pending;
  logon_refusal_.clear();
  logon_note_ms_ = 0;
}

// A note that came at 4000 ms refuses the logon from 5500 ms on. If the access filter arrives
// before that, the state is On and this check no longer applies.
void ClientSession::StepLogon() {
  if (logon_state_ == LogonState::Pending && logon_note_ms_ != 0 &&
      Ms() - logon_note_ms_ >= kLogonNoteGraceMs) {
    logon_state_ = LogonState::Refused;
  }
}

// True when the host has everything sent so far. On a serial link nothing may be waiting or
// unacknowledged. On a network link the last block file must also be gone from the directory: with
// Out_Seq at 3 that is block 2, and with Out_Seq at 0 none has been written.
bool ClientSession::Flushed() {
  if (!link_) return true;
  if (serial_) return serial_->Waiting() == 0 && serial_->UnacknowledgedData() == 0;
  if (!net_->Drained()) return false;
  if (net_->Out_Seq == 0) return true;
  return FindExisting(net_->SpoolDir(), P_NetObj::BlockFileName(net_->Out_Seq - 1, net_->OutExt))
      .empty();
}

// ---------------------------------------------------------------------------------------------
// Sending

bool ClientSession::Send(std::string_view dest, std::string_view line) {
  // True means that the line was handed to the link, not that the host has it; Flushed answers
  // that. A line of 255 characters still goes. A longer one is refused whole, stays out of the
  // transcript and is shown on the console with its secrets masked.
  if (!link_ || state_ != State::Linked) return false;
  if (line.size() > kLineWidth) {
    console_.Line("Command longer than 255 characters not sent: " + MaskSecrets(line));
    return false;
  }
  transcript_.Line(Transcript::Dir::ClientLine, dest, line);
  link_->SendCMD(dest, line);
  return true;
}

std::string ClientSession::SendWithData(std::string_view dest, std::string_view line,
                                        std::string_view data) {
  // Sends a command together with a block of data. The data goes to the link as a packet before
  // the command that names it. The tokens added here count towards the line limit: 300 bytes of
  // data add " DATA=", the handle and " PENDDATA=300". The result is the handle, or an empty
  // string when something failed, which is what callers test.
  if (!link_ || state_ != State::Linked) return {};
  const std::string p = MakePktHandle(ctx_.handles);
  const auto size = static_cast<int32_t>(data.size());
  RamFileObj* f = ctx_.ram.RamOpenFile(p, std::max<int32_t>(size, 128), 1, size + 1024);
  if (!f) return {};
  f->RF_BlockWrite(data.data(), size);
  link_->StackSetFile(P_ResPkt, f, p);
  std::string full(line);
  full += " DATA=" + p + " PENDDATA=" + LToA(size);
  if (!Send(dest, full)) return {};
  transcript_.Note("data " + p + ".RES: " + LToA(size) + " bytes");
  return p;
}

// ---------------------------------------------------------------------------------------------
// Answers

bool ClientSession::HasOpenPlate() const {
  return std::any_of(plates_.begin(), plates_.end(),
                     [](const ClientPlate& p) { return !p.answered && !p.closed; });
}

bool ClientSession::HasOpenQuestion() const {
  return std::any_of(questions_.begin(), questions_.end(),
                     [](const ClientQuestion& q) { return !q.answered; });
}

// Answers the newest open question. It is marked as answered before the line goes out, so the next
// call moves on to an older question even if this send fails. FROM= and NAME= go back as text
// values, since they may hold blanks.
bool ClientSession::AnswerQuestion(bool yes) {
  for (auto it = questions_.rbegin(); it != questions_.rend(); ++it) {
    if (it->answered) continue;
    it->answered = true;
    if (!it->dispose.empty()) {
      // A folder asks before it deletes: only "yes" answers, with the entry.
      if (!yes) return true;
      return Send(it->route,
                  LineBuilder().Word(kKeyCmd, kCmdDisposeOk).Word(kKeyData, it->dispose).Str());
    }
    LineBuilder answer;
    answer.Word(kKeyCmd, yes ? kCmdQuestionYes : kCmdQuestionNo);
    if (!it->data.empty()) answer.Word(kKeyData, it->data);
    if (!it->from.empty()) answer.Text(kKeyFrom, it->from);
    if (!it->name.empty()) answer.Text(kKeyName, it->name);
    return Send(it->route, answer.Str());
  }
  return false;
}

bool ClientSession::AnswerPlate(const std::vector<std::pair<std::string, std::string>>& fields) {
  // The test lowers the index after comparing it, so the body sees size - 1 down to 0 and the
  // unsigned value does not wrap inside the loop. Going backwards finds the newest open template
  // first.
  for (std::size_t i = plates_.size(); i-- > 0;) {
    if (!plates_[i].answered && !plates_[i].closed) return AnswerPlateAt(i, fields);
  }
  return false;
}

// Sends one "NAME, value" line for each field and an empty line as the end mark. A single field
// u_name with the value Ann becomes "U_NAME, Ann", CR LF, CR LF: 15 bytes, and 15 is also the size
// given in the pending word of the command.
bool ClientSession::AnswerPlateAt(std::size_t index,
                                  const std::vector<std::pair<std::string, std::string>>& fields) {
  if (!link_ || state_ != State::Linked || index >= plates_.size()) return false;
  ClientPlate& plate = plates_[index];
  std::string text;
  for (const auto& [name, value] : fields) {
    // A line break would start another answer line.
    std::string v = value;
    std::replace(v.begin(), v.end(), '\r', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    text += String_UpCase(name) + ", " + v + "\r\n";
  }
  text += "\r\n";
  const std::string p = MakePktHandle(ctx_.handles);
  const auto size = static_cast<int32_t>(text.size());
  RamFileObj* f = ctx_.ram.RamOpenFile(p, std::max<int32_t>(size, 128), 1, size + 1024);
  if (!f) return false;
  f->RF_Write(text);
  link_->StackSetFile(P_DatPkt, f, p);
  plate.answered = true;
  // Remembered so that NoteArrived can open this template again when the host answers with a note.
  last_answered_ = static_cast<int>(index);
  // Before logon, a template answered is the logon (or a new caller's registration).
  if (init_done_ && !LoggedOn()) LogonAsked();
  const std::string line = LineBuilder()
                               .Word(kKeyCmd, kCmdPlateOk)
                               .Word(kKeyData, p)
                               .Word(kKeyExtra, plate.form)
                               .Word(kKeyPend, p + std::string(kDatExt) + "," + LToA(size))
                               .Str();
  // Gives the handle and the size but not the text, because the answers may hold a password.
  transcript_.Note("answers " + p + ".DAT: " + LToA(size) + " bytes");
  return Send(plate.route, line);
}

// Cancels the newest open template. last_answered_ is not pointed at it, so a note that follows
// does not open it again as it would after an answer.
bool ClientSession::CancelPlate() {
  for (auto it = plates_.rbegin(); it != plates_.rend(); ++it) {
    if (it->answered || it->closed) continue;
    it->answered = true;
    return Send(it->route, std::string("CMD=") + std::string(kCmdPlateCancel));
  }
  return false;
}

// Before initialisation is done the name is only stored, and sent if the initialisation window is
// already known; true then means that the logon is under way, not that it was sent. Calling again
// at that stage replaces the name and sends anew. After initialisation the call types into a
// template, and fails when none is open.
bool ClientSession::Logon(const std::string& name, const std::string& password) {
  if (!init_done_) {
    logon_name_ = name;
    logon_pass_ = password;
    auto_logon_wanted_ = true;
    auto_logon_sent_ = false;
    LogonAsked();
    if (!init_window_.empty()) SendAutoLogon();
    return true;
  }
  const std::vector<std::pair<std::string, std::string>> fields = {{"U_NAME", name},
                                                                   {"U_PASS", password}};
  // The logon template when one is open, else the latest open template.
  for (std::size_t i = plates_.size(); i-- > 0;) {
    const ClientPlate& p = plates_[i];
    if (!p.answered && !p.closed && String_UpCase(p.name) == "LOGON")
      return AnswerPlateAt(i, fields);
  }
  return AnswerPlate(fields);
}

// Called from both sides, by Logon and when INIT_SESSION arrives, because either may come first.
// The flags let one line go out for each Logon call. The sent flag takes the result of Send, so a
// line that was refused can still go on a later call.
void ClientSession::SendAutoLogon() {
  if (!auto_logon_wanted_ || auto_logon_sent_ || init_window_.empty()) return;
  const std::string line = LineBuilder()
                               .Word(kKeyCmd, kCmdAutoLogon)
                               .Text(kKeyName, logon_name_)
                               .Text("PASS=(", logon_pass_)
                               .Str();
  auto_logon_sent_ = Send(init_window_, line);
}

// Without a cache an empty inventory is sent, so the host gets its list in either case.
void ClientSession::SendResList() {
  const Inventory inv = cache_ ? cache_->Holdings() : Inventory{};
  SendWithData(init_window_, std::string("CMD=") + std::string(kCmdResList),
               ResourceCache::EncodeInventory(inv));
}

// Announces a file; no content goes out until the host opens a window for it. The file is read
// here to prove it readable and to learn its size, and read again when it is sent. Returns the
// index in transfers_, or -1 when nothing was announced.
int ClientSession::QueueUpload(const std::string& path, std::string_view description,
                               int file_class) {
  const auto content = ReadFile(path);
  if (!content || !link_ || state_ != State::Linked) return -1;
  ClientTransfer t;
  t.kind = ClientTransfer::Upload;
  t.path = path;
  t.source_name = BaseName(path);
  t.size = static_cast<int64_t>(content->size());
  // FILE= is one token and the host keeps 84 characters: a long or blank path goes as its name.
  const bool whole = path.size() <= 84 && path.find(' ') == std::string::npos;
  const std::string file = whole ? path : t.source_name;
  // The data holds the class number on its first line and then the description, cut at 600
  // characters: class 2 with the text Notes gives "2", CR LF, "Notes".
  std::string desc = IToA(file_class) + "\r\n" + std::string(description.substr(0, 600));
  const std::string line = LineBuilder()
                               .Word(kKeyCmd, kCmdRecvQueue)
                               .Word("FILE=", file)
                               .Word(kKeyExtra, static_cast<int32_t>(t.size))
                               .Str();
  if (SendWithData(kHostAddress, line, desc).empty()) return -1;
  transcript_.Note("upload queued: " + path + " (" + std::to_string(t.size) + " bytes)");
  // Queued with an empty window, which marks it as not yet asked for. OpenTransfer fills the
  // window in.
  transfers_.push_back(std::move(t));
  return static_cast<int>(transfers_.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// What arrives

void ClientSession::DrainCommands() {
  // Handles waiting lines one at a time and looks at the stack from its start again after each,
  // since handling a line may change it; for the same reason the destination is copied first. A
  // destination that gives no line is passed over. The loop stops as soon as a line has ended the
  // call.
  if (!link_) return;
  for (bool more = true; more && link_;) {
    more = false;
    const auto& stack = link_->ComStack();
    for (std::size_t i = 0; i < stack.size(); ++i) {
      const std::string dest = stack[i].DestApp;
      std::string line = link_->FindCommand(dest);
      if (line.empty()) continue;
      Handle(dest, line);
      more = state_ == State::Linked;
      break;
    }
  }
}

// Copies the content out and closes the RAM file, so each file is taken once. Nothing is returned
// when the file is missing, which differs from a file that is there but empty.
std::optional<std::string> ClientSession::TakeRam(const std::string& name) {
  RamFileObj* f = ctx_.ram.GetFileHandle(name);
  if (!f) return std::nullopt;
  std::string data(f->View());
  ctx_.ram.RamCloseFile(f);
  return data;
}

void ClientSession::Handle(const std::string& dest, const std::string& line) {
  HostCommand c{dest, line, Token(line, kKeyCmd)};
  // Recorded before the line is handled, so received_ keeps the order of arrival even for lines
  // that no handler takes.
  received_.push_back(c);
  // The pull-down menu's text is built into the bar (and its RAM file closed) at once.
  if (c.cmd == kCmdDisplayPullDown) {
    if (!pulldown_) pulldown_.emplace();
    display::MenuFromRam(*pulldown_, ctx_.ram, Token(line, kKeyData) + std::string(kDatExt));
  }
  if (dest == kFactoryAddress) {
    HandleFactoryLine(line, c.cmd);
  } else {
    HandleWindowLine(dest, line, c.cmd);
  }
  // Shown once handled (a template's variables are in, a transfer is open) and before the
  // data that came with it is done with below.
  if (printer_) {
    std::string dest_col = dest;
    if (dest_col.size() < 8) dest_col.resize(8, ' ');
    const std::string text = raw_ ? dest_col + " " + MaskSecrets(line) : Describe(c);
    if (!text.empty()) Print(text);
  }
  // The window's sequence moves on after the handlers have run. Handlers that start a window's
  // numbering again therefore do so before this line is counted.
  if (line.find(kKeySeq) != std::string::npos) ctx_.seq.Seq_Inc(dest);
  // Data a command brought and nobody took (a menu's file) is done with now; a list's
  // description and rows were taken above.
  std::string list = Token(line, kKeyData);
  // DATA= may name several files; RipString takes them off the front one at a time until the list
  // is empty. Both extensions are tried for each name, and the inner loop runs again because more
  // than one open file may carry the same name.
  while (!list.empty()) {
    const std::string item = RipString(list);
    if (item.empty()) continue;
    for (std::string_view ext : {kResExt, kDatExt}) {
      const std::string name = item + std::string(ext);
      while (RamFileObj* f = ctx_.ram.GetFileHandle(name)) ctx_.ram.RamCloseFile(f);
    }
  }
}

// Handles the lines that open and close windows or change the whole session. windows_ maps each
// open handle to the command that opened it. The last branch does that for window kinds without a
// record of their own, so they too are known as open.
void ClientSession::HandleFactoryLine(const std::string& line, const std::string& cmd) {
  const std::string window = Token(line, kKeyDest);
  if (cmd == kCmdTermInit) {
    init_window_ = window;
    windows_[window] = cmd;
  } else if (cmd == kCmdDisplayOkNote) {
    const NoteText n = SplitCmdLine(ExtractToken(line, kKeyCmdLine, 1));
    notes_.push_back({window, n.title, n.text});
    NoteArrived(notes_.back());
  } else if (cmd == kCmdChatBox) {
    chats_.push_back({window, Token(line, kKeyData), Token(line, kKeyRoute), false});
    windows_[window] = cmd;
  } else if (cmd == kCmdDisplayYesNo || cmd == kCmdChatYesNo) {
    const NoteText n = SplitCmdLine(ExtractToken(line, kKeyCmdLine, 1));
    questions_.push_back({window,
                          AnswerRoute(line),
                          n.title,
                          n.text,
                          Token(line, kKeyData),
                          ExtractToken(line, kKeyFrom, 1),
                          ExtractToken(line, kKeyName, 1),
                          false,
                          {}});
    // A writer being saved answers its privacy question as it was told.
    ClientQuestion& q = questions_.back();
    if (const auto w = texts_.find(q.route); w != texts_.end() && !w->second.closed &&
                                             w->second.save_pending && cmd == kCmdDisplayYesNo) {
      // The question counts as answered only if the reply was accepted for sending; otherwise it
      // stays open for AnswerQuestion.
      q.answered =
          Send(q.route, std::string("CMD=") +
                            std::string(w->second.privately ? kCmdQuestionYes : kCmdQuestionNo));
    }
  } else if (cmd == kCmdDisplayShowPlt) {
    // The first item of DATA= is the template's name and the second, which may be missing, the
    // file with its variables. They are set before the template is recorded, so whoever finds it
    // open also finds its values.
    std::string list = Token(line, kKeyData);
    const std::string name = RipString(list);
    const std::string vars = RipString(list);
    if (!vars.empty()) {
      if (RamFileObj* f = ctx_.ram.GetFileHandle(vars + std::string(kResExt))) {
        vars_.SetVarListByFile(f);
        ctx_.ram.RamCloseFile(f);
      }
    }
    // The same window shown again replaces the template it held.
    for (ClientPlate& p : plates_) {
      if (p.form == window) p.closed = true;
    }
    // A template that was replaced must not be opened again by a later note, so the reminder is
    // dropped along with it.
    if (last_answered_ >= 0 && plates_[static_cast<std::size_t>(last_answered_)].closed) {
      last_answered_ = -1;
    }
    plates_.push_back({window, AnswerRoute(line), name, false, false});
    windows_[window] = cmd;
    // A template while a logon is pending: the logon did not hold (the logon template again
    // after an automatic logon, or a new caller's template for a name not known).
    if (logon_state_ == LogonState::Pending && init_done_) {
      logon_state_ = LogonState::Refused;
      // A note that came before the template keeps its place as the reason, since it says more
      // than the template's name does.
      if (logon_refusal_.empty()) logon_refusal_ = "the host showed the template " + name;
    }
  } else if (cmd == kCmdSetVars) {
    if (RamFileObj* f = ctx_.ram.GetFileHandle(Token(line, kKeyData) + std::string(kResExt))) {
      vars_.SetVarListByFile(f);
      ctx_.ram.RamCloseFile(f);
    }
  } else if (cmd == kCmdAccessFilt) {
    access_level_ = AToI(Token(line, kKeyData));
    access_tags_ = Token(line, kKeyExtra);
    // Initialisation sends level 0 before anyone is on; after it, the filter is the last
    // thing a logon sends.
    if (init_done_) {
      logon_state_ = LogonState::On;
      logon_refusal_.clear();
    }
  } else if (cmd == kCmdDisplayShowList || cmd == kCmdDisplayGrowList) {
    OpenList(window, cmd, line);
  } else if (cmd == kCmdDisplayShowMenu) {
    OpenFolder(window, line);
  } else if (cmd == kCmdDisplayTree) {
    TreeWindow& t = trees_[window];
    t = TreeWindow{};
    t.window = window;
    windows_[window] = cmd;
  } else if (cmd == kCmdAppsDispose) {
    // The records are marked while the handle is still known. The sequence entry goes too, so that
    // the handle starts from the beginning if the host uses it again.
    WindowClosed(window);
    windows_.erase(window);
    ctx_.seq.Seq_Remove(window);
  } else if (cmd == kCmdAppsDisposeAll) {
    // WindowClosed must leave windows_ alone, because this loop is walking it; the map is emptied
    // in one go at the end. Templates and lists are closed separately below, since a list made
    // from rows alone has no entry in windows_.
    for (const auto& [handle, kind] : windows_) {
      WindowClosed(handle);
      ctx_.seq.Seq_Remove(handle);
    }
    for (ClientPlate& p : plates_) p.closed = true;
    for (auto& [handle, l] : lists_) l.closed = true;
    windows_.clear();
  } else if (cmd == kCmdSystemHalt) {
    // This runs inside a step, so the hang-up is only noted here and carried out once the step is
    // over.
    HangUp("the host ended the session (SYSTEM_HALT)");
  } else if (cmd == kCmdRecvRes) {
    OpenTransfer(ClientTransfer::Resource, window, line);
  } else if (cmd == kCmdHostSend) {
    OpenTransfer(ClientTransfer::Download, window, line);
  } else if (cmd == kCmdHostReceive) {
    OpenTransfer(ClientTransfer::Upload, window, line);
  } else if (cmd == kCmdPrevReceive) {
    windows_[window] = cmd;
    ClientTransfer t;
    t.kind = ClientTransfer::Preview;
    t.window = window;
    transfers_.push_back(std::move(t));
    // Removing and adding starts the numbering afresh, also for a handle used before. It is done
    // before START goes out, which is what tells the host that the window is ready.
    ctx_.seq.Seq_Remove(window);
    ctx_.seq.Seq_Add(window);
    Send(window, std::string("CMD=") + std::string(kCmdStart));
  } else if (cmd == kCmdMsgReader || cmd == kCmdBullRead || cmd == kCmdMsgWriter) {
    windows_[window] = cmd;
    ctx_.seq.Seq_Remove(window);
    ctx_.seq.Seq_Add(window);
    OpenText(cmd == kCmdMsgReader   ? TextWindow::Kind::kReader
             : cmd == kCmdMsgWriter ? TextWindow::Kind::kWriter
                                    : TextWindow::Kind::kBulletin,
             window, line);
  } else if (!window.empty()) {
    windows_[window] = cmd;
  }
}

void ClientSession::HandleWindowLine(const std::string& dest, const std::string& line,
                                     const std::string& cmd) {
  // The order of the handlers matters, because several window kinds share commands such as
  // SETTITLE. Folder, tree and text windows look first, lists come after them, and transfers and
  // the initialisation window get what is left. Each handler returns true when the line is its
  // own.
  if (HandleFolderLine(dest, line, cmd)) return;
  if (HandleTextLine(dest, line, cmd)) return;
  if (cmd == kCmdListData) {  // a form's purchase list: one row a line
    ClientPurchaseList list{dest, {}};
    const std::string rows = TakeRam(Token(line, kKeyData) + std::string(kResExt)).value_or("");
    ForEachLine(rows, [&](std::string_view row) {
      if (!row.empty()) list.rows.emplace_back(row);
    });
    transcript_.Note("purchase list " + dest + ": " + std::to_string(list.rows.size()) + " rows");
    purchase_lists_.push_back(std::move(list));
    return;
  }
  if (HandleListLine(dest, line, cmd)) return;
  if (cmd == kCmdChatBlock) {
    ChatBlockArrived(dest, line);
    return;
  }
  if (ClientTransfer* t = TransferFor(dest)) {
    if (t->kind == ClientTransfer::Preview) {
      if (cmd == kCmdSetTitle) {
        t->text = ExtractToken(line, kKeyTitle, 1);  // the file's name
      } else if (cmd == kCmdNewData) {
        t->data += TakeRam(Token(line, kKeyData) + std::string(kResExt)).value_or("");
      } else if (cmd == kCmdLastBlock) {
        // A preview ends here without a reply to the host, and its text stays in data for whoever
        // asked for it. Downloads end in FinishDownload instead.
        t->done = true;
        transcript_.Note("preview " + dest + ": " + std::to_string(t->data.size()) + " bytes");
      }
      return;
    }
    if (t->kind != ClientTransfer::Upload) {
      if (cmd == kCmdNewBlock || cmd == kCmdLastBlock) {
        TakeBlock(*t, line, cmd == kCmdLastBlock);
        return;
      }
      if (cmd == kCmdNetFile) {
        TakeNetFile(*t, line);
        return;
      }
    }
  }
  if (cmd == kCmdNewRes) {  // a reader window reused: its text is numbered from 0 again
    ctx_.seq.Seq_Remove(dest);
    ctx_.seq.Seq_Add(dest);
    return;
  }
  if (cmd == kCmdInitSession || dest == init_window_) {
    if (init_window_.empty()) init_window_ = dest;
    if (dest != init_window_) return;
    if (cmd == kCmdInitSession) {
      // A missing or zero size leaves the link's own block size in force.
      const int32_t piece = AToL(Token(line, kKeyData));
      if (piece > 0) piece_size_ = piece;
      // The logon goes out ahead of the inventory, both to the window that has just announced
      // itself.
      SendAutoLogon();
      SendResList();
    } else if (cmd == kCmdDecomp) {
      decompressed_.push_back(Token(line, kKeyData));
    } else if (cmd == kCmdUnpack) {
      // From here on a template or an access filter is taken as the answer to a pending logon, and
      // Logon types into a template instead of sending AUTO_LOGON.
      init_done_ = Send(init_window_, std::string("CMD=") + std::string(kCmdDone));
      transcript_.Note("resources unpacked; initialisation done");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Folder and tree windows

void ClientSession::OpenFolder(const std::string& window, const std::string& line) {
  if (window.empty()) return;
  FolderWindow& f = folders_[window];
  f = FolderWindow{};
  f.window = window;
  f.serial = ++folder_serial_;
  // The name under which the folder was asked for is used up by the first window that opens, so a
  // later window does not inherit it. A folder whose description is missing or unreadable is still
  // recorded as open.
  f.name = pending_folder_;
  pending_folder_.clear();
  const std::string name = Token(line, kKeyData);
  const std::optional<std::string> text = TakeRam(name + std::string(kResExt));
  if (!text || !f.Describe(*text)) {
    transcript_.Note("folder " + window + ": " +
                     (text ? "the description " + name + " has no [DATA] line"
                           : "no description (" + name + ".RES missing)"));
  }
  if (f.broken > 0) {
    transcript_.Note("folder " + window + ": " + std::to_string(f.broken) +
                     " line(s) of the description are no whole entry");
  }
  windows_[window] = std::string(kCmdDisplayShowMenu);
}

bool ClientSession::HandleFolderLine(const std::string& dest, const std::string& line,
                                     const std::string& cmd) {
  if (const auto f = folders_.find(dest); f != folders_.end() && !f->second.closed) {
    FolderWindow& w = f->second;
    if (cmd == kCmdAddEntry) {
      // The entry's tokens follow the command's own.
      const std::size_t at = line.find(std::string(kCmdAddEntry));
      w.AddEntry(std::string_view(line).substr(at + kCmdAddEntry.size()));
      return true;
    }
    if (cmd == kCmdDisposeEntry) {
      const std::string id = Token(line, kKeyData);
      // With QUESTION the entry stays in the folder and a question is queued, with its id in
      // dispose. AnswerQuestion sends that id back on "yes". The icon goes when a line without
      // QUESTION arrives.
      if (Token(line, kKeyExtra) == "QUESTION") {
        ClientQuestion q;
        q.window = dest;
        q.route = dest;
        q.title = "Folder";
        q.text = "Delete " + id + "?";
        q.dispose = id;
        questions_.push_back(std::move(q));
      } else {
        w.Remove(id);
      }
      return true;
    }
    return false;
  }
  if (const auto t = trees_.find(dest); t != trees_.end() && !t->second.closed) {
    if (cmd == kCmdSetData) {
      const std::string name = Token(line, kKeyData);
      const std::optional<std::string> text = TakeRam(name + std::string(kDatExt));
      if (!text) transcript_.Note("tree " + dest + ": outline " + name + ".DAT missing");
      t->second.TakeOutline(text.value_or(""));
      transcript_.Note("tree " + dest + ": " + std::to_string(t->second.branches.size()) +
                       " folders\n" + t->second.Outline());
      return true;
    }
    if (cmd == kCmdChangeIcon) {
      t->second.ChangeIcon(Token(line, kKeyData), Token(line, kKeyExtra));
      return true;
    }
  }
  return false;
}

// Titles and names match in any letter case, a handle must match exactly, and "-" matches every
// open folder. Of several matches the one opened last wins, by its serial number. An empty folder
// name is not compared.
const FolderWindow* ClientSession::FindFolder(std::string_view name) const {
  const FolderWindow* found = nullptr;
  const std::string want = String_UpCase(name);
  for (const auto& [handle, f] : folders_) {
    if (f.closed) continue;
    const bool match = name == "-" || String_UpCase(f.title) == want ||
                       (!f.name.empty() && String_UpCase(f.name) == want) || handle == name;
    if (match && (!found || f.serial > found->serial)) found = &f;
  }
  return found;
}

const TreeWindow* ClientSession::Tree() const {
  for (const auto& [handle, t] : trees_) {
    if (!t.closed) return &t;
  }
  return nullptr;
}

bool ClientSession::MoveIcon(const std::string& window, std::string_view id, int32_t x, int32_t y) {
  const auto it = folders_.find(window);
  if (it == folders_.end() || it->second.closed || !link_ || state_ != State::Linked) {
    return false;
  }
  FolderIcon* icon = it->second.Find(id);
  if (!icon) return false;
  // The record is changed first because Layout() writes the whole window from it; the host
  // receives the places of all its icons and not just the one that moved.
  icon->x = x;
  icon->y = y;
  const std::string layout = it->second.Layout();
  const std::string p = MakePktHandle(ctx_.handles);
  const auto size = static_cast<int32_t>(layout.size());
  RamFileObj* f = ctx_.ram.RamOpenFile(p, std::max<int32_t>(size, 128), 1, size + 1024);
  if (!f) return false;
  f->RF_BlockWrite(layout.data(), size);
  link_->StackSetFile(P_DatPkt, f, p);
  return Send(window, LineBuilder()
                          .Word(kKeyCmd, kCmdSaveWinLook)
                          .Word(kKeyData, p)
                          .Word(kKeyPend, p + std::string(kDatExt) + "," + LToA(size))
                          .Str());
}

// ---------------------------------------------------------------------------------------------
// List windows

const ListWindow* ClientSession::List(const std::string& window) const {
  // Finds closed lists as well, so callers must look at the closed flag. Do not keep the pointer
  // across steps: OpenList may erase the entry when the host describes the window again.
  const auto it = lists_.find(window);
  return it == lists_.end() ? nullptr : &it->second;
}

// Looks for the text anywhere in the title, with letter case kept, among open lists only. An empty
// text fits any title and so gives the newest list.
const ListWindow* ClientSession::FindList(std::string_view text) const {
  const ListWindow* found = nullptr;
  for (const auto& [handle, l] : lists_) {
    if (l.closed || l.title.find(text) == std::string::npos) continue;
    if (!found || l.serial > found->serial) found = &l;
  }
  return found;
}

// Marks a list closed from the caller's side. The entry is kept rather than erased, because
// HandleListLine needs it to recognise and drop rows that arrive late.
void ClientSession::ListClosed(const std::string& window) {
  const auto it = lists_.find(window);
  if (it != lists_.end()) it->second.closed = true;
  windows_.erase(window);
}

// Gives the open list of a window and makes one when there is none. A closed record is wiped and
// gets a new serial number, so a handle used again counts as the newest list and shows none of the
// old rows.
ListWindow& ClientSession::ListFor(const std::string& window) {
  ListWindow& l = lists_[window];
  if (l.window.empty() || l.closed) {
    l = ListWindow{};
    l.window = window;
    l.serial = ++list_serial_;
    // Rows sent into another kind of window (a name finder's into a writer) take the title
    // that window was last given.
    if (const auto t = titles_.find(window); t != titles_.end()) l.title = t->second;
  }
  return l;
}

void ClientSession::OpenList(const std::string& window, const std::string& cmd,
                             const std::string& line) {
  if (window.empty()) return;
  ListWindow* l = &ListFor(window);
  // A window described again is a new list; rows that came before its description stay.
  if (l->Described()) {
    lists_.erase(window);
    l = &ListFor(window);
  }
  l->opened_by = cmd;
  const std::string name = Token(line, kKeyData);
  const std::optional<std::string> text = TakeRam(name + std::string(kResExt));
  if (!text || !l->Describe(*text)) {
    transcript_.Note("list " + window + ": " +
                     (text ? "the description " + name + " is not a window description"
                           : "no description (" + name + ".RES missing)"));
  }
  windows_[window] = cmd;
}

bool ClientSession::HandleListLine(const std::string& dest, const std::string& line,
                                   const std::string& cmd) {
  if (cmd == kCmdData) {
    const std::string name = Token(line, kKeyData);
    // Taken before the check for a closed window, so that the RAM file is let go even when its
    // rows are dropped.
    const std::optional<std::string> rows = TakeRam(name + std::string(kResExt));
    // Rows still on their way when the window closed go nowhere, as on a screen.
    if (const auto was = lists_.find(dest); was != lists_.end() && was->second.closed) return true;
    ListWindow& l = ListFor(dest);
    if (!rows) {
      transcript_.Note("list " + dest + ": rows " + name + ".RES missing");
      return true;
    }
    // The spooler's batches are "LST" files; a row sent alone replaces the row it names.
    const bool batch = String_UpCase(name).rfind("LST", 0) == 0;
    // The counter runs over the whole life of the list, so the difference belongs to this batch: 3
    // before and 5 after gives a note about 2 rows.
    const int32_t refused = l.refused;
    l.TakeRows(*rows, batch);
    l.last_rows_ms = clock_.MonotonicMs();
    if (l.refused != refused) {
      transcript_.Note("list " + dest + ": " + std::to_string(l.refused - refused) + " row(s) of " +
                       name + " do not read as rows; left out");
    }
    return true;
  }
  const auto it = lists_.find(dest);
  ListWindow* l = it == lists_.end() || it->second.closed ? nullptr : &it->second;
  if (cmd == kCmdSetTitle) {
    const std::string title = ExtractToken(line, kKeyTitle, 1);
    // Kept even when no window is open yet: a reader's title comes ahead of its window, and
    // ListFor and OpenText look it up here.
    if (Token(line, kKeyData).empty()) titles_[dest] = title;
    // A window the host names without describing it (a name finder's) gets its list here.
    // A late title for a list already closed opens nothing.
    if (!l && it == lists_.end() && windows_.count(dest) == 0 && Token(line, kKeyData).empty()) {
      l = &ListFor(dest);
    }
    // A title for a window that is no list is left to the handlers that follow. A preview gets its
    // file name this way: it is already in windows_, so no list is made for it above.
    if (!l) return false;
    l->title = title;
    return true;
  }
  if (!l) return false;
  if (cmd == kCmdSetIcon) {
    l->SetIcon(Token(line, kKeyData), Token(line, kKeyExtra));
    return true;
  }
  if (cmd == kCmdSetSelect) {
    l->selected = Token(line, kKeyData);
    return true;
  }
  return false;
}

void ClientSession::ChatBlockArrived(const std::string& window, const std::string& line) {
  std::string text = TakeRam(Token(line, kKeyData) + std::string(kResExt)).value_or("");
  std::string channel;
  // The loop runs to the end, so the latest chat with this handle gives the channel. A line for an
  // unknown window gets an empty channel but is still kept.
  for (const ClientChat& c : chats_) {
    if (c.window == window) channel = c.channel;
  }
  // A trailing byte of value 1 marks a notice and is not part of the text: "Ann left" followed by
  // that byte is stored as "Ann left" and shown with "* " in front. The test for empty text has to
  // come first, since back() needs a character.
  const bool notice = !text.empty() && text.back() == '\x01';
  if (notice) text.pop_back();
  chat_lines_.push_back({channel, text, notice});
  const std::string shown = "chat [" + channel + "] " + (notice ? "* " : "") + text;
  transcript_.Note(shown);
  if (printer_) Print(shown);
}

const ClientChat* ClientSession::CurrentChat() const {
  for (auto it = chats_.rbegin(); it != chats_.rend(); ++it) {
    if (!it->closed) return &*it;
  }
  return nullptr;
}

bool ClientSession::ChatSay(std::string_view text) {
  const ClientChat* chat = CurrentChat();
  if (!chat) return false;
  const std::string line = std::string(kKeyCmd) + std::string(kCmdChatBlock) + " " +
                           std::string(kKeyChannel) + chat->channel;
  return !SendWithData(chat->route, line, text).empty();
}

bool ClientSession::ChatClose() {
  const ClientChat* chat = CurrentChat();
  if (!chat) return false;
  // The route and line are built before the chat is marked closed. It no longer counts as the
  // current one from then on, without waiting for the host to dispose of its window.
  const std::string route = chat->route;
  const std::string line = std::string(kKeyCmd) + std::string(kCmdClosed) + " " +
                           std::string(kKeyChannel) + chat->channel;
  for (ClientChat& c : chats_) {
    if (c.window == chat->window) c.closed = true;
  }
  return Send(route, line);
}

// ---------------------------------------------------------------------------------------------
// Reader, writer and bulletin windows

const TextWindow* ClientSession::Text(const std::string& window) const {
  const auto it = texts_.find(window);
  return it == texts_.end() ? nullptr : &it->second;
}

// Writers are found when `writers` is true, readers and bulletins when it is false. The highest
// serial number among the open ones wins.
const TextWindow* ClientSession::NewestText(bool writers) const {
  const TextWindow* found = nullptr;
  for (const auto& [handle, w] : texts_) {
    if (w.closed || (w.kind == TextWindow::Kind::kWriter) != writers) continue;
    if (!found || w.serial > found->serial) found = &w;
  }
  return found;
}

// Replaces any earlier record for the handle. Answers go to the window itself until a NEWRES line
// names another route. The form is taken from DATA= for readers and writers but not for bulletins.
void ClientSession::OpenText(TextWindow::Kind kind, const std::string& window,
                             const std::string& line) {
  if (window.empty()) return;
  TextWindow w;
  w.kind = kind;
  w.window = window;
  w.route = window;
  w.serial = ++text_serial_;
  w.opened_ms = std::max<uint64_t>(1, clock_.MonotonicMs());
  // The reader's title comes before its window; a list made for it then is none.
  if (const auto t = titles_.find(window); t != titles_.end()) w.title = t->second;
  if (const auto l = lists_.find(window);
      l != lists_.end() && !l->second.Described() && l->second.rows.empty()) {
    lists_.erase(l);
  }
  if (kind != TextWindow::Kind::kBulletin) {
    if (const auto form = TakeRam(Token(line, kKeyData) + std::string(kResExt))) {
      w.TakeForm(*form);
    }
  }
  texts_[window] = std::move(w);
}

// Commands it does not know give false, which matters for writers: rows from a name finder are
// sent to the writer's handle and must get past here to reach HandleListLine.
bool ClientSession::HandleTextLine(const std::string& dest, const std::string& line,
                                   const std::string& cmd) {
  const auto it = texts_.find(dest);
  if (it == texts_.end() || it->second.closed) return false;
  TextWindow& w = it->second;
  if (cmd == kCmdSetTitle) {
    w.title = ExtractToken(line, kKeyTitle, 1);
    titles_[dest] = w.title;
    // Rows a name finder sends into a writer window make a list of their own, with this title.
    if (const auto l = lists_.find(dest); l != lists_.end() && !l->second.closed) {
      l->second.title = w.title;
    }
  } else if (cmd == kCmdNewRes) {  // a reader window reused: its text is numbered from 0 again
    ctx_.seq.Seq_Remove(dest);
    ctx_.seq.Seq_Add(dest);
    w.Restart();
    if (const std::string route = Token(line, kKeyRoute); !route.empty()) w.route = route;
    if (const auto form = TakeRam(Token(line, kKeyData) + std::string(kResExt))) {
      w.TakeForm(*form);
    }
  } else if (cmd == kCmdMsgText) {
    w.TakeChunk(TakeRam(Token(line, kKeyData) + std::string(kResExt)).value_or(""),
                clock_.MonotonicMs());
  } else if (cmd == kCmdSendMsg) {
    // The body goes out only when a save is waiting for it, so a SENDMSG that nobody asked for, or
    // a second one, sends nothing.
    if (w.kind == TextWindow::Kind::kWriter && w.save_pending) SendBody(w);
  } else {
    return false;
  }
  return true;
}

// First half of saving a message: only the form with the names and subject is sent, while the body
// waits in the record. The host may then ask the privacy question, which HandleFactoryLine answers
// from privately, and SENDMSG finally brings SendBody. True means that the form has gone, not that
// the message is saved.
bool ClientSession::SaveMessage(const std::string& window, std::string_view to, std::string_view cc,
                                std::string_view subj, std::string_view body, bool privately) {
  const auto it = texts_.find(window);
  if (it == texts_.end() || it->second.closed || it->second.kind != TextWindow::Kind::kWriter) {
    return false;
  }
  TextWindow& w = it->second;
  w.body = std::string(body);
  w.privately = privately;
  w.body_sent = false;
  w.save_pending = !SendWithData(w.route, std::string("CMD=") + std::string(kCmdSaveMsg),
                                 WriterForm(to, cc, subj))
                        .empty();
  return w.save_pending;
}

void ClientSession::SendBody(TextWindow& w) {
  const std::vector<std::string> chunks = BodyChunks(w.body);
  // The end mark takes the number after the last chunk: a body of three chunks goes as SEQ=0, 1
  // and 2 and is closed by LASTBLOCK with SEQ=3. The host can tell from this how many chunks there
  // were.
  int32_t seq = 0;
  for (const std::string& c : chunks) {
    SendWithData(w.route, std::string("CMD=") + std::string(kCmdMsgText) + " SEQ=" + LToA(seq), c);
    ++seq;
  }
  Send(w.route, std::string("CMD=") + std::string(kCmdLastBlock) + " SEQ=" + LToA(seq));
  w.save_pending = false;
  w.body_sent = true;
  transcript_.Note("writer " + w.window + ": body of " + std::to_string(w.body.size()) +
                   " bytes in " + std::to_string(chunks.size()) + " chunk(s)");
}

// Marks every record of the window as closed but erases none, so that late lines are recognised
// and results can still be read. windows_ is left to the caller. A transfer that was still running
// fails with a reason; one that is done keeps its result.
void ClientSession::WindowClosed(const std::string& window) {
  if (auto it = lists_.find(window); it != lists_.end()) it->second.closed = true;
  for (ClientChat& c : chats_) {
    if (c.window == window) c.closed = true;
  }
  if (auto it = texts_.find(window); it != texts_.end()) it->second.closed = true;
  if (auto it = folders_.find(window); it != folders_.end()) it->second.closed = true;
  if (auto it = trees_.find(window); it != trees_.end()) it->second.closed = true;
  for (ClientPlate& p : plates_) {
    if (p.form == window) p.closed = true;
  }
  for (ClientTransfer& t : transfers_) {
    if (t.window != window || t.done || t.failed) continue;
    t.failed = true;
    t.error = "the host closed the transfer window " + window;
    transcript_.Note(t.error);
  }
}

void ClientSession::NoteArrived(const ClientNote& note) {
  // The template answered last is still open on the host: a note is its answer (a wrong
  // password, a field to correct), and the template may be answered again.
  if (last_answered_ >= 0) {
    ClientPlate& p = plates_[static_cast<std::size_t>(last_answered_)];
    if (!p.closed) p.answered = false;
    last_answered_ = -1;
  }
  if (logon_state_ == LogonState::Pending) {
    // The note does not refuse the logon at once. It is kept as the reason, and StepLogon acts on
    // it after the margin. The time is at least 1 because 0 stands for no note.
    logon_refusal_ = note.title.empty() ? note.text : note.title + ": " + note.text;
    logon_note_ms_ = std::max<uint64_t>(1, Ms());
  }
}

// Goes backwards and passes over finished transfers, so a handle used a second time finds its new
// transfer. The pointer is good only until transfers_ grows.
ClientTransfer* ClientSession::TransferFor(const std::string& window) {
  for (auto it = transfers_.rbegin(); it != transfers_.rend(); ++it) {
    if (it->window == window && !it->done && !it->failed) return &*it;
  }
  return nullptr;
}

void ClientSession::OpenTransfer(ClientTransfer::Kind kind, const std::string& window,
                                 const std::string& line) {
  ClientTransfer desc;
  desc.kind = kind;
  desc.window = window;
  if (auto text = TakeRam(Token(line, kKeyData) + std::string(kResExt))) {
    // Reads KEY=VALUE lines in any order. A CR LF pair yields an empty piece between the two
    // characters, which has no "=" and is skipped, as is any other line without one.
    std::size_t from = 0;
    while (from < text->size()) {
      std::size_t end = text->find_first_of("\r\n", from);
      if (end == std::string::npos) end = text->size();
      const std::string l = text->substr(from, end - from);
      from = end + 1;
      const std::size_t eq = l.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = String_UpCase(String_Clean(l.substr(0, eq)));
      const std::string value = String_Clean(l.substr(eq + 1));
      if (key == "SOURCENAME") {
        desc.source_name = value;
      } else if (key == "SOURCEDIR") {
        desc.source_dir = value;
      } else if (key == "FILEPROMPT") {
        desc.prompt = value;
      } else if (key == "FILETEXT") {
        desc.text = value;
      } else if (key == "FILESIZE") {
        // "*" alone is unknown; session initialisation writes "*" before the size.
        const std::string digits = value.empty() || value[0] != '*' ? value : value.substr(1);
        // "*5120" and "5120" both give 5120, while "*" alone and an empty value give -1, which the
        // note below shows as an unknown size.
        desc.size = digits.empty() ? -1 : AToL(digits);
      }
    }
  }
  windows_[window] = std::string(kind == ClientTransfer::Resource   ? kCmdRecvRes
                                 : kind == ClientTransfer::Download ? kCmdHostSend
                                                                    : kCmdHostReceive);
  transcript_.Note("transfer window " + window + ": " + desc.source_name + " (" +
                   (desc.size < 0 ? std::string("size unknown") : std::to_string(desc.size)) + ")");
  if (kind != ClientTransfer::Upload) {
    transfers_.push_back(std::move(desc));
    return;
  }
  // The host asks for a file the client announced: the one of that name, else the oldest.
  ClientTransfer* up = nullptr;
  // Only uploads without a window are considered, so each one is handed out once. A name that
  // matches in any letter case ends the search; otherwise the first candidate stands, which is the
  // oldest because uploads are added at the end.
  for (auto& t : transfers_) {
    if (t.kind != ClientTransfer::Upload || !t.window.empty() || t.done || t.failed) continue;
    if (String_UpCase(t.source_name) == String_UpCase(desc.source_name)) {
      up = &t;
      break;
    }
    if (!up) up = &t;
  }
  if (!up) {
    transcript_.Note("no upload waits for " + desc.source_name + ": closing " + window);
    Send(window, std::string("CMD=") + std::string(kCmdClosed));
    windows_.erase(window);
    return;
  }
  up->window = window;
  up->prompt = desc.prompt;
  up->text = desc.text;
  if (!desc.source_name.empty()) up->source_name = desc.source_name;
  up->sending = true;
  if (net_) {
    // On the network the file goes beside the block files; only NETFILE travels.
    const std::string target = SafeJoin(net_->SpoolDir(), up->source_name);
    // The copy is complete before NETFILE is sent, so the host finds the whole file when it reads
    // the line. The transfer then counts as done at once, since StepUploads does nothing on a
    // network link.
    const auto content = ReadFile(up->path);
    if (target.empty() || !content || !WriteText(target, *content)) {
      up->failed = true;
      up->error = "cannot copy " + up->path + " into the spool directory";
      Send(window, std::string("CMD=") + std::string(kCmdClosed));
      return;
    }
    const std::string l = LineBuilder()
                              .Word(kKeyCmd, kCmdNetFile)
                              .Word(kKeyData, up->source_name)
                              .Word(kKeyExtra, static_cast<int32_t>(content->size()))
                              .Str();
    Send(window, l);
    up->sent = static_cast<int64_t>(content->size());
    up->done = true;
  }
}

void ClientSession::StepUploads() {
  // A hang-up lets what is queued leave, and queues nothing more: an upload under way is cut
  // off there, as when a caller drops the line.
  if (!serial_ || hanging_up_) return;
  for (auto& t : transfers_) {
    if (t.kind != ClientTransfer::Upload || !t.sending || t.done || t.failed) continue;
    // The content is loaded when the first piece is due, not when the upload was queued, so what
    // is sent is the file as it stands at that moment.
    if (t.data.empty() && t.sent == 0) {
      auto content = ReadFile(t.path);
      if (!content) {
        t.failed = true;
        t.error = "cannot read " + t.path;
        Send(t.window, std::string("CMD=") + std::string(kCmdClosed));
        continue;
      }
      t.data = std::move(*content);
    }
    // At least 1, because with a size of 0 every piece would be empty, none would count as the
    // last, and the loop below would not end by itself.
    const auto piece = static_cast<std::size_t>(std::max<int32_t>(1, piece_size_));
    // Paced to the line by the link's one rule: at least while at most one block waits to go
    // out, more where the line takes more.
    while (!t.done && link_->MayQueuePiece(kUploadPaceFloor)) {
      const auto at = static_cast<std::size_t>(t.sent);
      // A piece shorter than the full size marks the end. With pieces of 1000 bytes, a file of
      // 2500 goes as 1000, 1000 and a last block of 500. A file of exactly 2000 needs a third,
      // empty last block, and an empty file is a single empty one.
      const std::size_t n = std::min(piece, t.data.size() - at);
      const bool last = n < piece;
      const std::string cmd(last ? kCmdLastBlock : kCmdNewBlock);
      if (SendWithData(t.window, "CMD=" + cmd, std::string_view(t.data).substr(at, n)).empty()) {
        t.failed = true;
        t.error = "the link refused a block";
        break;
      }
      t.sent += static_cast<int64_t>(n);
      if (last) {
        t.done = true;
        transcript_.Note("upload " + t.source_name + " sent: " + std::to_string(t.sent) + " bytes");
      }
    }
  }
}

// Blocks are joined in the order in which they arrive. The last block carries data too, so it is
// added before the transfer is finished.
void ClientSession::TakeBlock(ClientTransfer& t, const std::string& line, bool last) {
  const std::string block = Token(line, kKeyData);
  if (auto data = TakeRam(block + std::string(kResExt))) {
    t.data += *data;
  } else {
    console_.Line("Block " + block + " of " + t.window + " missing");
  }
  if (last) FinishDownload(t);
}

// On a network link the whole file lies in the spool directory and the line only names it. The
// name has to pass SafeJoin before it is looked up; an empty result, like a serial call, ends in
// the failure below. There the host gets CLOSED, where a finished transfer gets COMPLETE.
void ClientSession::TakeNetFile(ClientTransfer& t, const std::string& line) {
  const std::string name = Token(line, kKeyData);
  const std::string path = net_ ? SafeJoin(net_->SpoolDir(), name) : std::string();
  const std::string found = path.empty() ? path : FindExisting(net_->SpoolDir(), name);
  const auto content = found.empty() ? std::nullopt : ReadFile(found);
  if (!content) {
    t.failed = true;
    t.error = "NETFILE " + name + " not found in the spool directory";
    transcript_.Note(t.error);
    Send(t.window, std::string("CMD=") + std::string(kCmdClosed));
    windows_.erase(t.window);
    return;
  }
  ::unlink(found.c_str());
  t.data = *content;
  FinishDownload(t);
}

void ClientSession::FinishDownload(ClientTransfer& t) {
  if (t.kind == ClientTransfer::Resource) {
    // The host's FILETEXT decides when it is "Image" or "Resources". With any other text the
    // source name decides: one that reads as an image number is stored as an image, the rest as a
    // resource packet.
    const bool image =
        t.text == "Image" || (t.text != "Resources" && ResourceCache::ImageNumber(t.source_name));
    bool stored = false;
    if (cache_) {
      stored = image ? cache_->StoreImage(t.source_name, t.data) : cache_->StorePacket(t.data);
    }
    transcript_.Note(std::string(image ? "image " : "resources ") + t.source_name + ": " +
                     std::to_string(t.data.size()) + " bytes" +
                     (stored ? " stored" : " not stored"));
    if (!stored && cache_) t.error = "not stored in the cache";
  } else {
    const std::string target = options_.download_dir.empty()
                                   ? std::string()
                                   : SafeJoin(WithSlash(options_.download_dir), t.source_name);
    // With no download directory set, or a name that SafeJoin does not accept, the target is empty
    // and the download ends with an error. The directory is created on first use.
    if (target.empty() || !CreatePath(WithSlash(options_.download_dir)) ||
        !WriteText(target, t.data)) {
      t.error = "cannot write the download " + t.source_name;
      transcript_.Note(t.error);
    } else {
      t.path = target;
      transcript_.Note("download " + t.source_name + ": " + std::to_string(t.data.size()) +
                       " bytes written to " + target);
    }
  }
  // done says that the transfer is over, not that the file was kept, so look at error as well.
  // COMPLETE goes to the host in both cases, and the window leaves windows_ without waiting for a
  // dispose line.
  t.done = true;
  Send(t.window, std::string("CMD=") + std::string(kCmdComplete));
  windows_.erase(t.window);
}

}  // namespace tess
