// The six lists over the message base and the user base, all on LstProtoCell:
//   MListObj "MSGLIST"        the messages of one area, rescanned every 15 seconds;
//   MsgSearchObj "MSGSEARCH"  a search of one area, growing as it goes (at most 999 hits);
//   MailBoxObj "MAILBOX"      the caller's own mail across every area, rescanned every 15 s;
//   HisListObj "MSGHISTORY"   the history of one message;
//   NameSrvObj "NAMESERVER"   a user-name finder whose rows go to a window the client names;
//   AdmListObj "ADMINLIST"    the operators a comment can be sent to.
//
// The three message-bearing lists share their commands (MSGNEXT, MSGPREV, DELETE, NEWMSG,
// REPLYMSG, MSGHISTORY, double clicks), built once in MessageListCell over one resolver per
// list from a client's item to (area, record, id).
//
// Rules kept here:
//   - messages are reached only through the base's walks and look-ups, so the private area
//     shows, opens and searches only the caller's own mail whatever list asks;
//   - a mail-box item or row is accepted only when 0 <= row < the rows generated, its area is
//     really active after SetBaseIndex and the mail is the caller's own (MessageObj::IsOwn);
//   - the lists store the absolute positions the walks return, so a row renders the same
//     message after any reload; the message list remembers the highest record it listed and the
//     mail box the last GO.GDX position it examined, so rescans append only new messages;
//   - a search form imports only the list variables (ImportAllow::SearchForm);
//   - a reader names itself (READER=) in its cell-net MSGNEXT/MSGPREV line; the list disposes of
//     it only when it opens the neighbour, and only if the list created that reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/session_start.h"
#include "bases/base_services.h"
#include "bases/records.h"
#include "cellrt/timer.h"
#include "cells/lst_proto.h"

namespace tess {

class MessageObj;
class UserObject;

// The cell-net token by which a reader names itself in MSGNEXT and MSGPREV.
inline constexpr std::string_view kKeyReader = "READER=";
// Icons of message and history rows.
inline constexpr std::string_view kIconUnread = "CDADFDD7";
inline constexpr std::string_view kIconRead = "F8F895CB";
inline constexpr std::string_view kIconReadByAddressee = "2E2EBD02";
inline constexpr std::string_view kIconCreated = "2E2EBD3C";
// How often the message list and the mail box look for new messages.
inline constexpr int32_t kRescanSecs = 15;

// The columns of a message row, cut on the plain text (125, 120 and 110 pixels of the list
// font) and then encoded: sender and addressee capitalised, the time and the date of the
// 12-hour UnixToString split at its first blank.
std::vector<std::string> MessageColumns(const BASEHDR& hdr, int32_t date);

// What the lists need of the node: the caller and configuration, and the message base.
struct ListPorts {
  SessionServices& session;
  BaseServices& bases;
};

// The answer to a list's search form, for `list`'s window. PLATE_OK imports the form's list
// variables only (a form cannot write the caller's record), closes the form and starts a
// `search_type` cell for `area` with the criteria `criteria` makes of the caller's variables;
// PLATE_CANCEL closes the form. False for any other command.
bool AnswerSearchForm(CellProto& list, LinkPort& link, ListPorts& ports, std::string_view cmd,
                      std::string_view line, std::string_view search_type, uint32_t area,
                      const std::function<std::string(CallerState&)>& criteria);

// A message a list resolved from a client's item or row.
struct MsgTarget {
  uint32_t area = 0;
  int32_t pos = -1;  // absolute .IDX record
  uint32_t id = 0;
  int32_t row = -1;  // the list's row, when known
};

class MessageListCell : public LstProtoCell {
 public:
  MessageListCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                  ListPorts ports);

  void CommandProc() override;
  const std::vector<std::string>& Readers() const { return readers_; }

 protected:
  MessageObj* Base() const;
  // The list's area made active; false when it is not (nothing is then done).
  bool ActivateArea(uint32_t area) const;
  std::string CallerName() const;

  // Resolves a double click's or command's item. False (with the note given, when any) when
  // nothing may be done with it.
  virtual bool ResolveItem(std::string_view item, MsgTarget& out) = 0;
  // The neighbour of message `id`; nullopt when there is none (or `id` is not listed).
  virtual std::optional<MsgTarget> Neighbour(uint32_t id, bool next) = 0;
  // The item of the row showing a target, "" when no generated row shows it.
  virtual std::string ItemOf(const MsgTarget& t) = 0;
  virtual bool ListEmpty() const = 0;
  // The area new messages go to, and the REPLYMSG writer's parent.
  virtual uint32_t WriteArea() const { return FolderRes; }
  virtual std::string ReplyParent() const { return "0"; }
  // Delete: the checks of the list (rights), then Msg_Del; the row named by `row_hex`.
  virtual void Delete(std::string_view item, std::string_view row_hex);
  // A command only this list knows; true when handled.
  virtual bool OwnCommand(std::string_view /*cmd*/, std::string_view /*line*/) { return false; }

  void UserTrapDouble(std::string_view item) override;
  void Open(const MsgTarget& t, std::string_view item);
  void Note(std::string_view title, std::string_view text);
  void NoMail();
  // A message row; the item is the message id unless `row_item` is given.
  std::string MessageRow(int32_t pos, bool mailbox_icons, std::string_view row_item);

  ListPorts ports_;
  uint32_t FolderRes = 0;
  uint32_t UserCRC = 0;               // the caller's name hash, for history records
  std::string ReadRoute;              // while set: the reader window the next reader takes over
  std::vector<std::string> readers_;  // the readers this list made

 private:
  void NextPrev(std::string_view line, bool next);
};

class MListObj final : public MessageListCell {
 public:
  MListObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~MListObj() override;

  void UserRun() override;
  int32_t HighestListed() const { return highest_; }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  bool ResolveItem(std::string_view item, MsgTarget& out) override;
  std::optional<MsgTarget> Neighbour(uint32_t id, bool next) override;
  std::string ItemOf(const MsgTarget& t) override;
  bool ListEmpty() const override { return IndexSize() == 0; }
  std::string ReplyParent() const override { return Handle(); }
  bool OwnCommand(std::string_view cmd, std::string_view line) override;

 private:
  std::string WinTitle;
  int32_t highest_ = -1;  // the highest .IDX record listed
  bool generated_ = false;
};

class MsgSearchObj final : public MessageListCell {
 public:
  static constexpr int32_t kMaxHits = 999;

  MsgSearchObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~MsgSearchObj() override;
  int32_t NumFound() const { return NumFound_; }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  bool ResolveItem(std::string_view item, MsgTarget& out) override;
  std::optional<MsgTarget> Neighbour(uint32_t id, bool next) override;
  std::string ItemOf(const MsgTarget& t) override;
  bool ListEmpty() const override { return NumFound_ == 0; }

 private:
  std::string SearchStr;
  int32_t NumFound_ = 0;
  int32_t LastOfs = -1;
  int32_t LastPer = 0;
};

class MailBoxObj final : public MessageListCell {
 public:
  static constexpr int32_t kMaxRows = 999;

  MailBoxObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~MailBoxObj() override;

  void UserRun() override;
  int32_t NumFound() const { return NumFound_; }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  bool ResolveItem(std::string_view item, MsgTarget& out) override;
  std::optional<MsgTarget> Neighbour(uint32_t id, bool next) override;
  std::string ItemOf(const MsgTarget& t) override;
  bool ListEmpty() const override { return NumFound_ == 0; }
  uint32_t WriteArea() const override;
  void Delete(std::string_view item, std::string_view row_hex) override;

 private:
  // Row `row` as a target when it is a generated row of the caller's own, active mail.
  bool RowTarget(int32_t row, MsgTarget& out);

  int32_t NumFound_ = 0;
  int32_t LastOfs = -1;  // the last GO.GDX position examined
  // The caller's own live mail in each area's window as this round of the walk loaded it (id
  // to record); nothing for an area that cannot be made active.
  const std::unordered_map<uint32_t, int32_t>* WindowOf(uint32_t area);
  std::map<uint32_t, std::optional<std::unordered_map<uint32_t, int32_t>>> windows_;
  bool round_started_ = false;
};

class HisListObj final : public LstProtoCell {
 public:
  HisListObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~HisListObj() override;
  void CommandProc() override { In_Msg.clear(); }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view /*item*/) override {}

 private:
  ListPorts ports_;
  uint32_t FolderRes = 0;
  uint32_t MsgID = 0;
  std::vector<int32_t> positions_;
  std::unique_ptr<UserObject> users_;
};

class NameSrvObj final : public LstProtoCell {
 public:
  static constexpr int32_t kMaxRows = 499;
  static constexpr int32_t kStopAt = 490;

  NameSrvObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~NameSrvObj() override;
  void CommandProc() override { In_Msg.clear(); }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view /*item*/) override {}

 private:
  ListPorts ports_;
  std::unique_ptr<UserObject> users_;
  std::string SearchStr;
  int32_t NumUsers = 0, LastPer = 0, NumFound = 0, LastOfs = 0;
};

class AdmListObj final : public LstProtoCell {
 public:
  AdmListObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  void CommandProc() override { In_Msg.clear(); }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view item) override;

 private:
  ListPorts ports_;
  std::vector<std::string> lines_;  // the ADMIN_LIST section, line 1 first
};

}  // namespace tess
