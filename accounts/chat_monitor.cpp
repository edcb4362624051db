/*
 * Looks after one caller's session. Each pass of Run checks the balances, ends the call once they
 * have run out, looks for new mail at intervals, handles a waiting command and takes at most one
 * message from the shared chat file. Commands become messages in that file, and messages read from
 * it go over the link as notes, questions or lines for a chat window. ChatList ties each open
 * channel to its window, and pending_ holds the invitations that may still be answered. Nothing of
 * this happens unless the constructor found a caller on and set alive_.
 */
#include "accounts/chat_monitor.h"

#include <algorithm>
#include <limits>

#include "accounts/accounting.h"
#include "accounts/chat_texts.h"
#include "accounts/session_start.h"
#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/text.h"

namespace tess {

namespace {

namespace ct = chat_text;

// A name as names are compared: trimmed, upper case.
std::string Key(std::string_view name) { return String_UpCase(String_Clean(name)); }

std::string Digits(int32_t channel) { return Long2Hex(static_cast<uint32_t>(channel)); }

int32_t ChannelOf(const std::string& line, std::string_view key) {
  return Hex2Long(ExtractToken(line, key, 0));
}

// A note whose parenthesised value runs to the end of the line (no closing parenthesis).
std::string OpenNoteLine(std::string_view window, std::string_view head, std::string_view text) {
  // The head and text are appended by hand because the value stays open; the cut comes last, so a
  // text that is too long loses its tail and the command and address in front survive.
  std::string line = LineBuilder().Word(kKeyCmd, kCmdDisplayOkNote).Word(kKeyDest, window).Str();
  line += ' ';
  line += kKeyCmdLine;
  line += LineBuilder::SafeText(head);
  line += LineBuilder::SafeText(text);
  return Cut(line, kLineWidth);
}

// The usable channel an invitation names (its absolute value), or 0.
int32_t InvitedChannel(int32_t channel) {
  // The lowest int32_t has no positive counterpart, so negating it would overflow.
  if (channel >= 0 || channel == std::numeric_limits<int32_t>::min()) return 0;
  const int32_t c = -channel;
  // Channels 2 and 3 cannot be invited to, since -2 and -3 already mean a page and an answer. An
  // invitation with -500 gives channel 500.
  return c == 2 || c == 3 ? 0 : c;
}

}  // namespace

ChatMonObj::ChatMonObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                       SessionServices& services)
    : CellProto(net, handle, parent), services_(services) {
  CellContext& ctx = Ctx();
  if (!services_.UserOn()) {
    ctx.console.Line("A session monitor was asked for while no caller is on: it goes");
    // alive_ stays false on this path, which Run, CommandProc and the destructor test before they
    // touch the session.
    DisposeSelf();
    return;
  }
  alive_ = true;
  SetUrgency(Urg_Yellow);
  SetTimer(18);  // about a second; never re-armed, so it then runs on every pass
  ctx.active.MakeCellActive(Handle(), ct::kActiveName);
  NewTimer(MailTimer, 0, ctx.clock.Ticks());  // the first run checks the mail
  services_.StartMailCheck();
  chat_ = services_.ChatFile();
  if (chat_) chat_->StartReading();  // a new call hears only what is said from now on
}

ChatMonObj::~ChatMonObj() {
  // A monitor that gave itself up in the constructor was never made active and opened no channel,
  // so there is nothing to undo.
  if (!alive_) return;
  // The call ends with channels open: the others learn that the caller has gone.
  for (const RouteRec& r : ChatList) {
    if (!r.Route.empty()) Notice(r.Channel, ct::kLeft);
  }
  Ctx().active.DeActivate(Handle());
}

// -- Routes

void ChatMonObj::AddRouter(int32_t channel, std::string_view route) {
  // An empty Route marks a free entry. When none is free the route is dropped without a word, and
  // ChatBus then finds no window for that channel.
  for (RouteRec& r : ChatList) {
    if (r.Route.empty()) {
      r.Channel = channel;
      r.Route = std::string(route);
      return;
    }
  }
}

void ChatMonObj::DelRouter(int32_t channel) {
  for (RouteRec& r : ChatList) {
    if (!r.Route.empty() && r.Channel == channel) {
      r = RouteRec{};
      return;
    }
  }
}

std::string ChatMonObj::GetRoute(int32_t channel) const {
  for (const RouteRec& r : ChatList) {
    if (!r.Route.empty() && r.Channel == channel) return r.Route;
  }
  return {};
}

// -- Small pieces

std::string ChatMonObj::Me() const {
  return String_UpCaseFancy(FieldText(services_.Caller().user.User_ActiveData.Name));
}

// The form for comparing names, passed through Key like the names in chat messages; Me is the form
// for showing them.
std::string ChatMonObj::MeKey() const {
  return Key(FieldText(services_.Caller().user.User_ActiveData.Name));
}

void ChatMonObj::Note(std::string_view title, std::string_view text) {
  CellContext& ctx = Ctx();
  if (ctx.link) SendNote(*ctx.link, ctx, title, text);
}

void ChatMonObj::Report(std::string_view text) { services_.Report(ReportCode::kLog, text); }

bool ChatMonObj::Write(const ChatElement& msg) { return chat_ && chat_->WriteChat(msg); }

// The closing mark tells a notice from a caller's own words, which is why ChatBlock strips it from
// typed text.
void ChatMonObj::Notice(int32_t channel, std::string_view tail) {
  ChatElement msg;
  msg.Channel = channel;
  msg.CText = std::string(ct::kNoticeHead) + Me() + std::string(tail) + ct::kNoticeMark;
  Write(msg);
}

bool ChatMonObj::ChatReady() {
  if (chat_) return true;
  Ctx().console.Line("Chat needs a usable CHATDIR: a chat command was refused");
  Note(ct::kChatTitle, ct::kNoChat);
  return false;
}

void ChatMonObj::OpenWindow(int32_t channel) {
  CellContext& ctx = Ctx();
  const std::string window = MakeCellHandle(ctx.handles);
  // The handle is chosen here rather than by the far side, so the route can be recorded and the
  // second command addressed without waiting for a reply.
  AddRouter(channel, window);  // with all entries taken the window opens without a route
  if (!ctx.link) return;
  const std::string digits = Digits(channel);
  ctx.link->SendCMD(kFactoryAddress, LineBuilder()
                                         .Word(kKeyCmd, kCmdChatBox)
                                         .Word(kKeyDest, window)
                                         .Word(kKeyData, digits)
                                         .Word(kKeyRoute, Handle())
                                         .Str());
  // Sent after the factory's command, since it is addressed to the window which that one asks for.
  ctx.link->SendCMD(window,
                    LineBuilder().Word(kKeyCmd, kCmdSetChannel).Word(kKeyData, digits).Str());
}

int32_t ChatMonObj::DrawChannel() {
  for (int i = 0; i < kDrawTries; ++i) {
    const auto c = static_cast<int32_t>(services_.Random(32000) + services_.Random(32000));
    // 0 means no message, and 2 and 3 would turn into a page or an answer when Invite negates
    // them. A channel this caller is already in is drawn again, and after kDrawTries failures the
    // result is 0.
    if (c != 0 && c != 2 && c != 3 && !InChat(c)) return c;
  }
  return 0;
}

void ChatMonObj::Remember(int32_t channel, std::string_view from) {
  for (Invitation& inv : pending_) {
    // A repeated invitation to the same channel replaces the sender in place, so one channel never
    // takes up two entries and the answer goes to whoever asked last.
    if (inv.Channel == channel) {
      inv.From = std::string(from);
      return;
    }
  }
  // The entries are used in turn, whether or not the next one is still unanswered: after kPending
  // further invitations to other channels an old one is overwritten, and a late answer to it is
  // refused.
  pending_[next_pending_] = Invitation{channel, std::string(from)};
  next_pending_ = (next_pending_ + 1) % kPending;
}

bool ChatMonObj::TakeInvitation(int32_t channel, Invitation& out) {
  // InvitedChannel gives 0 for an unusable channel and ChatBus never remembers it, so 0 must not
  // match a cleared entry.
  if (channel == 0) return false;
  for (Invitation& inv : pending_) {
    if (inv.Channel == channel) {
      out = inv;
      // Clearing the entry makes an invitation good for one answer; a second answer is refused.
      inv = Invitation{};
      return true;
    }
  }
  return false;
}

// -- The run

void ChatMonObj::CheckBalances() {
  CellContext& ctx = Ctx();
  CallerState& caller = services_.Caller();
  tess::Accounting& acc = caller.acc;
  const UserType& user = caller.user.User_ActiveData;
  const uint32_t now = ctx.clock.Ticks();
  if (acc.UseCreds) {
    const int64_t left = RemainingCreds(acc, user, ctx.clock);
    // The warning starts at five minutes' worth of credits: at 10 a second, below 3000. A balance
    // that is already used up skips the warning and goes straight to the shutdown.
    if (left < int64_t{acc.CredsPerSec} * 300) {
      if (left > 0 && !acc.CredWarn) {
        Note(ct::kAccountTitle, ct::kLowCredits);
        acc.CredWarn = true;
      }
      // ShutDown is set once and shared with the time check below, so the timer is not pushed back
      // on each pass, and only one closing note appears when credits and time run out together.
      // The eight seconds leave the caller time to read it.
      if (left <= 0 && !ShutDown) {
        Note(ct::kAccountTitle, ct::kNoCredits);
        ShutDown = true;
        NewTimer(SDTimer, Secs2Tics(8), now);
      }
    }
  }
  const int32_t mins = RemainingMins(acc, user, ctx.clock);
  if (mins <= 5) {
    if (mins > 0 && !acc.TimeWarn) {
      Note(ct::kAccountTitle, ct::kLowTime);
      acc.TimeWarn = true;
    }
    if (mins <= 0 && !ShutDown) {
      Note(ct::kAccountTitle, ct::kNoTime);
      ShutDown = true;
      NewTimer(SDTimer, Secs2Tics(8), now);
    }
  }
}

void ChatMonObj::Run() {
  // Messages are still taken off the inbox while the cell waits to go, but none is acted upon.
  if (!alive_) {
    if (HasMessage()) CellProto::CommandProc();
    return;
  }
  CheckBalances();
  CellContext& ctx = Ctx();
  const uint32_t now = ctx.clock.Ticks();
  if (ShutDown && TimerExpired(SDTimer, now)) {
    ctx.call.NoteEnd(CallEnd::kTimeLimit, "the caller's credits or daily time ran out");
    services_.HostCommand(LineBuilder().Word(kKeyCmd, kCmdSystemHalt).Str());
    // Set far ahead so that the halt command is not sent again on every pass while the call winds
    // down.
    NewTimer(SDTimer, Secs2Tics(1000), now);
  }
  if (TimerExpired(MailTimer, now)) {
    if (services_.CheckNewMail()) Note(ct::kMailTitle, ct::kNewMail);
    NewTimer(MailTimer, Secs2Tics(30), now);
  }
  if (HasMessage()) CommandProc();
  ChatBus();
}

void ChatMonObj::ChatBus() {
  if (!chat_) return;
  ChatElement m;
  // ReadChat has already moved past the message, so whatever is dropped from here on is not seen
  // again. Channel 0 is what a zero-filled slot decodes to.
  if (chat_->ReadChat(m) != ChatManObj::Read::kMessage || m.Channel == 0) return;
  CellContext& ctx = Ctx();
  if (!ctx.link) return;
  LinkPort& link = *ctx.link;
  const std::string me = MeKey();
  // The "*" address counts for pages only; an invitation below is compared with the caller's name
  // alone.
  const bool to_me = Key(m.Name) == me || m.Name == "*";
  if (m.Channel == ChatManObj::kPage) {
    if (!to_me) return;
    const std::string head = std::string(ct::kPagedBy) + String_UpCaseFancy(m.From) + ",";
    link.SendCMD(kFactoryAddress, OpenNoteLine(MakeCellHandle(ctx.handles), head, m.CText));
  } else if (m.Channel == ChatManObj::kAnswer) {
    // An answer carries the inviter's name in From, so the inviter is the one who matches here;
    // Name is not looked at.
    if (Key(m.From) != me) return;
    const std::string head = std::string(ct::kInvitationTitle) + ",";
    link.SendCMD(kFactoryAddress, OpenNoteLine(MakeCellHandle(ctx.handles), head, m.CText));
  } else if (m.Channel < 0) {
    const int32_t channel = InvitedChannel(m.Channel);
    if (Key(m.Name) != me || channel == 0) return;
    // Remembered before the question goes out, because Answer accepts only a channel found in
    // pending_.
    Remember(channel, m.From);
    link.SendCMD(kFactoryAddress,
                 LineBuilder()
                     .Word(kKeyCmd, kCmdChatYesNo)
                     .Word(kKeyDest, MakeCellHandle(ctx.handles))
                     .Word(kKeyRoute, Handle())
                     .Word(kKeyData, Digits(channel))
                     .Text(kKeyFrom, m.From)
                     .Text(kKeyName, Me())
                     .Text(kKeyCmdLine, std::string(ct::kInvitationTitle) + "," + m.CText)
                     .Str());
  } else {
    // The caller's own lines come through here too: ChatBlock only writes them to the file, and
    // writing does not move the reader's position.
    const std::string route = GetRoute(m.Channel);
    if (route.empty()) return;  // not one of this caller's channels
    const std::string packet = MakePktHandle(ctx.handles);
    const std::string name = MakePktHandle(ctx.handles);
    RamFileObj* file = ctx.ram.RamOpenFile(name, 1024, 1, 4096);
    if (!file) return;
    file->RF_Write(m.CText);
    LineBuilder line;
    line.Word(kKeyCmd, kCmdChatBlock).Word(kKeyData, packet);
    // If the send fails the file is still this cell's to close, or it would keep its place in the
    // RAM-file table.
    if (!SendWithDataAs(link, route, std::move(line), file, packet, P_ResPkt)) {
      ctx.ram.RamCloseFile(file);
    }
  }
}

// -- Commands

void ChatMonObj::CommandProc() {
  // Copied first, as the base class's CommandProc empties In_Msg.
  const std::string line = In_Msg;
  CellProto::CommandProc();  // the inbox is emptied as soon as the command is read
  if (!alive_) return;
  const std::string cmd = ExtractToken(line, kKeyCmd, 0);
  if (cmd == kCmdNewChat) {
    NewChat();
  } else if (cmd == kCmdInvite) {
    Invite(line, false);
  } else if (cmd == kCmdPage) {
    Invite(line, true);
  } else if (cmd == kCmdQuestionYes) {
    Answer(line, true);
  } else if (cmd == kCmdQuestionNo) {
    Answer(line, false);
  } else if (cmd == kCmdChatBlock) {
    ChatBlock(line);
  } else if (cmd == kCmdWhoList) {
    WhoList(line);
  } else if (cmd == kCmdClosed) {
    Closed(line);
  }
}

void ChatMonObj::NewChat() {
  if (!ChatReady()) return;
  const int32_t channel = DrawChannel();
  if (channel == 0) {
    Ctx().console.Line("No free chat channel could be drawn");
    return;
  }
  OpenWindow(channel);
  // The notice is read back by ChatBus on a later pass, so it also reaches the window just opened.
  Notice(channel, ct::kJoined);
  Report(std::string(ct::kOpened) + Digits(channel) + ")");
}

void ChatMonObj::Invite(const std::string& line, bool page) {
  const int32_t channel = page ? ChatManObj::kPage : ChannelOf(line, kKeyChannel);
  if (!page && !InChat(channel)) {
    Ctx().console.Line("An invitation to a channel the caller is not in was refused");
    return;
  }
  if (!ChatReady()) return;
  std::string names = ExtractToken(line, kKeyName, 1);
  RipString(names);  // the list's own first item
  ChatElement msg;
  msg.Name = names;
  // Cut to 36 bytes, which leaves room for the NUL in the 37-byte field. The same name returns in
  // the answer's From and is compared there with the inviter's own.
  msg.From = Cut(Me(), ChatManObj::kNameWidth - 1);
  msg.CText = ExtractToken(line, kKeyText, 1);
  // The minus sign marks an invitation: channel 500 is written as -500, and the other side's
  // InvitedChannel turns it back.
  msg.Channel = page ? ChatManObj::kPage : -channel;
  if (!Write(msg) || page) return;
  Report(std::string(ct::kSentInvitation) + String_UpCaseFancy(String_Clean(names)) +
         std::string(ct::kSentChannel) + Digits(channel) + ")");
}

void ChatMonObj::Answer(const std::string& line, bool yes) {
  const int32_t channel = ChannelOf(line, kKeyData);
  Invitation inv;
  // The invitation is used up before ChatReady is asked, so an answer refused for want of a chat
  // file cannot be given again.
  if (!TakeInvitation(channel, inv)) {
    Ctx().console.Line("An answer to a chat invitation that was never shown was refused");
    return;
  }
  if (!ChatReady()) return;
  ChatElement answer;
  // From names the inviter, not the one answering, whose name stands only in the text.
  answer.From = inv.From;
  answer.CText = Me() + std::string(yes ? ct::kAccepted : ct::kRefused);
  answer.Channel = ChatManObj::kAnswer;
  Write(answer);
  if (!yes) {
    Report(ct::kRefusedReport);
    return;
  }
  Report(std::string(ct::kAcceptedReport) + Digits(channel) + ")");
  if (InChat(channel)) return;  // already there: no second window
  OpenWindow(channel);
  Notice(channel, ct::kJoined);
}

void ChatMonObj::ChatBlock(const std::string& line) {
  // The data file goes whatever becomes of the line.
  RamFileTable& ram = Ctx().ram;
  const std::string name = ExtractToken(line, kKeyData, 0) + ".RES";
  std::string text;
  if (RamFileObj* file = ram.GetFileHandle(name)) {
    text.resize(kBlockRead);
    file->RF_Seek(0);
    const int32_t got = file->RF_BlockRead(text.data(), static_cast<int32_t>(kBlockRead));
    // A negative count from a failed read becomes an empty text, which is dropped further down.
    text.resize(static_cast<std::size_t>(std::max<int32_t>(got, 0)));
  }
  // Closes every file open under this name; the bound keeps the loop from running forever if a
  // close does not remove one.
  for (std::size_t i = 0; i < RamFileTable::kMaxOpen && ram.FindFile(name) != -1; ++i) {
    ram.RamCloseFile(name);
  }
  const int32_t channel = ChannelOf(line, kKeyChannel);
  if (!InChat(channel)) {
    Ctx().console.Line("A chat line for a channel the caller is not in was refused");
    return;
  }
  std::erase(text, ct::kNoticeMark);  // no caller's line passes for a notice
  // Only short blank lines are dropped: three spaces go no further, while six spaces are sent.
  if (text.size() < 5 && String_Clean(text).empty()) return;
  if (!ChatReady()) return;
  ChatElement msg;
  msg.Channel = channel;
  // Cut after the marks are taken out, so they do not count towards the length.
  msg.CText = text.substr(0, kLineText);
  Write(msg);
}

void ChatMonObj::WhoList(const std::string& line) {
  const int32_t channel = ChannelOf(line, kKeyChannel);
  if (!InChat(channel)) return;
  const std::string h = NewCell(kCmdWhoList, Handle());
  // The new cell learns its channel only from this message, so it has to follow NewCell, which
  // supplies the handle.
  SendMsg(h, LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyChannel, Digits(channel)).Str());
}

void ChatMonObj::Closed(const std::string& line) {
  const int32_t channel = ChannelOf(line, kKeyChannel);
  if (!InChat(channel)) return;
  Notice(channel, ct::kLeft);
  // With the route gone, ChatBus passes on no more lines for the channel, and the destructor does
  // not announce the departure a second time.
  DelRouter(channel);
  Report(std::string(ct::kClosed) + Digits(channel) + ")");
}

}  // namespace tess
