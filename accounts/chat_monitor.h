// ChatMonObj ("CHATMON"): the session monitor, one per logged-on call, registered as "CHATMAN".
//
// Each run, in this order: the credits (when charged), the daily time, the delayed hang-up, the
// 30-second mail check, one command from the client, and one message of the chat bus (the
// node-shared CHATSEM.DAT, accounts/chat_file.h).
//
// Rules kept here:
//   - the balances are read on the accounting clock (accounts/accounting.h: monotonic, so a
//     step of the wall clock neither charges nor refunds), and the low-credit threshold,
//     CredsPerSec * 300, is worked out in 64 bits;
//   - once the balance is gone the call is halted 8 s later, and again every 1000 s;
//   - the mail check leaves the message base's walk position as it was (a mail list may be
//     walking the same object);
//   - nobody joins a channel they did not open except through an invitation this monitor has
//     shown (the newest few are kept), and both answers to it are built from that entry: the
//     inviter's name as From, the caller's own name in the text, so a refusal reaches the
//     inviter and no client can make a note speak for someone else;
//   - CHATBLOCK, CLOSED, INVITE and WHOLIST act only on channels this caller is in; a PAGE is
//     always written as a page; byte 1 (the mark of a notice) is removed from a caller's text;
//   - a drawn channel is drawn again when it is 0, 2, 3 (the reserved codes once negated) or
//     already one of this caller's;
//   - a chat file that fails skips the bus for the pass (the file reports it once); without
//     one the chat commands get a note, and accounting and mail go on;
//   - when the call ends with channels open, each hears that the caller has left.
// A monitor made while no caller is on disposes of itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/chat_file.h"
#include "cellrt/cell.h"
#include "cellrt/timer.h"

namespace tess {

class SessionServices;

class ChatMonObj final : public CellProto {
 public:
  static constexpr int kRoutes = 32;
  static constexpr std::size_t kPending = 8;       // invitations kept for an answer
  static constexpr std::size_t kBlockRead = 2048;  // bytes read of a CHATBLOCK file
  static constexpr std::size_t kLineText = 1024;   // characters kept of a chat line
  static constexpr int kDrawTries = 64;

  struct RouteRec {
    int32_t Channel = 0;
    std::string Route;  // the window showing the channel; "" when the entry is free
  };
  struct Invitation {
    int32_t Channel = 0;  // 0: free
    std::string From;
  };

  // From `services`: whether a caller is on, the caller (record and accounting clock), the
  // reports, the host command, the mail check, the chat file and the random source.
  ChatMonObj(CellNetProt& net, std::string_view handle, std::string_view parent,
             SessionServices& services);
  ~ChatMonObj() override;

  void CommandProc() override;
  void Run() override;

  // The route table: the first free entry (nothing when all are taken), the first entry of a
  // channel freed, the route of the first entry of a channel ("" when none).
  void AddRouter(int32_t channel, std::string_view route);
  void DelRouter(int32_t channel);
  std::string GetRoute(int32_t channel) const;
  bool InChat(int32_t channel) const { return !GetRoute(channel).empty(); }
  bool IsShutDown() const { return ShutDown; }

 private:
  void CheckBalances();
  void ChatBus();
  void Note(std::string_view title, std::string_view text);
  void Report(std::string_view text);
  // Posts "Chat Manager - " + the caller + tail + byte 1 on the channel.
  void Notice(int32_t channel, std::string_view tail);
  bool Write(const ChatElement& msg);
  // The window of a channel: the route, CHAT_BOX and SETCHANNEL.
  void OpenWindow(int32_t channel);
  int32_t DrawChannel();
  // The caller's name with each word capitalised, and upper-cased and trimmed for comparing.
  std::string Me() const;
  std::string MeKey() const;
  void Remember(int32_t channel, std::string_view from);
  bool TakeInvitation(int32_t channel, Invitation& out);
  bool ChatReady();

  void NewChat();
  void Invite(const std::string& line, bool page);
  void Answer(const std::string& line, bool yes);
  void ChatBlock(const std::string& line);
  void WhoList(const std::string& line);
  void Closed(const std::string& line);

  SessionServices& services_;
  ChatManObj* chat_ = nullptr;
  bool alive_ = false;
  bool ShutDown = false;
  EventTimer SDTimer;
  EventTimer MailTimer;
  std::array<RouteRec, kRoutes> ChatList{};
  std::array<Invitation, kPending> pending_{};
  std::size_t next_pending_ = 0;
};

}  // namespace tess
