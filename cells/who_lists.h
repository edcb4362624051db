// The who lists, both on LstProtoCell:
//   WhoListObj "WHOLIST"     the callers on at every node, from NODESTAT.DAT in CHATDIR: "Who's
//                            Connected" for the master's WHOSON (parent "0"), "Page Who?" for
//                            the session monitor's WHOLIST (parent the monitor, CHANNEL= one of
//                            the caller's channels), where opening a name invites that caller;
//   CallListObj "WHOCALLED"  today's callers, from DAYCALL.LOG in VLLAUNCHDIR.
//
// Each list is a snapshot: the source file is read whole, once, at SETRES, under a shared lock
// of the kind its writers take (LockedTextFile::OpenShared), into a private RAM file sized from
// the file, so a long log is never cut and an append in progress is never half seen. A missing
// or empty file gives 0 rows (the window description and no batch); a who-called log last
// changed before today's local date holds another day's callers and gives 0 rows too.
//
// Rows: one per non-empty line, the row's index element and item the 1-based line number, all
// generated in one call; counts are 32-bit (a busy day passes 65,535 calls).
//   - who is on: the name after the first two comma items, encoded (a comma stays in its
//     column);
//   - who called: the encoded name and city each cut to 20 characters, never inside a "$xx"
//     escape, and the rest of the line.
//
// A double click acts only in a paging list (parent not "0"): the item must be 1 to 8
// hexadecimal digits and nothing else, naming a non-empty line; anything else writes a console
// line and changes nothing. Then the list goes (client window and cell) and the parent gets
// INVITE with NAME=(flag,name), CHANNEL= the list's channel and TEXT=( the caller's invitation),
// built with the line builder, so a name cannot bring tokens of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cells/lst_proto.h"
#include "common/ramfile.h"

namespace tess {

class SessionServices;

inline constexpr std::string_view kWhoListType = "WHOLIST";
inline constexpr std::string_view kCallListType = "WHOCALLED";
// How much of the encoded name and city a who-called row shows.
inline constexpr std::size_t kWhoCalledCut = 20;

// `encoded` cut to at most `max` characters, never inside a "$xx" escape.
std::string CutEncoded(std::string_view encoded, std::size_t max);
// The item of a who row as a line number: 1 to 8 hexadecimal digits and nothing else; 0 for
// anything else.
uint32_t WhoItemLine(std::string_view item);

// What the two lists share: the snapshot, its lines and the rows over them.
class WhoProtoCell : public LstProtoCell {
 public:
  WhoProtoCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               SessionServices& services);
  ~WhoProtoCell() override;
  void CommandProc() override { In_Msg.clear(); }

  uint32_t TotMsgs() const { return TotMsgs_; }
  uint32_t LineCount() const { return static_cast<uint32_t>(lines_.size()); }
  uint32_t ChannelNum() const { return ChannelNum_; }

 protected:
  // Reads `path` whole into the RAM file (prefix + a number no open file uses) and counts its
  // non-empty lines; `dated` drops a log last changed before today's local date.
  void InitUserList(const std::string& path, std::string_view prefix, bool dated);
  void GenerateUserList() override;
  // Line `n` (1-based) of the snapshot; "" outside it.
  std::string_view Line(uint32_t n) const;
  // The report, once the list was opened.
  void Report(std::string_view text);

  SessionServices& services_;
  uint32_t TotMsgs_ = 0;
  uint32_t ChannelNum_ = 0;
  bool Started = false;

 private:
  RamRef NameFile;
  // Where each line of the snapshot starts and how long it is, line 1 first.
  struct Span {
    uint32_t at = 0, size = 0;
  };
  std::vector<Span> lines_;
  std::vector<uint32_t> rows_;  // the non-empty lines, until the index is generated
};

class WhoListObj final : public WhoProtoCell {
 public:
  WhoListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
             SessionServices& services);
  ~WhoListObj() override;
  bool Paging() const { return ParentHandle() != "0"; }

 protected:
  void SetRes(std::string_view line) override;
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view item) override;
};

class CallListObj final : public WhoProtoCell {
 public:
  CallListObj(CellNetProt& net, std::string_view handle, std::string_view parent,
              SessionServices& services);
  ~CallListObj() override;

 protected:
  void SetRes(std::string_view line) override;
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view /*item*/) override {}
};

}  // namespace tess
