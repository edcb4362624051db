// WriterCell "MSGWRITER": collects a new message, checks its addressees and stores it.
//
// An explicit state machine; each command is taken only in the states named:
//   kNew        SETRES (the first only): the area must really be active (else a note, and the
//               cell ends); the new, COMMENT or reply form goes out as MSGWRITER (two blanks
//               before PEND=), a reply's quotation follows through the chunk spooler. A reply
//               to a message that is not found (or is another caller's private mail) gets the
//               new form.                                                      -> kForm
//   kForm       NAMECHECK (any number), SAVEMSG: the returned form is checked (SaveIt); a valid
//               one goes on to the privacy answer: asked through PendingQuestion, or taken at
//               once (the private area: private; ALL in a public area: public). -> kValidated
//   kValidated  QUESTION_YES / QUESTION_NO, once, only while the question is outstanding: the
//               sequence number is registered and SENDMSG asks for the body.    -> kBody
//               (SAVEMSG and NAMECHECK are still taken: a second SAVEMSG asks again.)
//   kBody       MSGTEXT chunks (numbered ones released in SEQ= order by the link's hold rules,
//               which honour a SEQ= on LASTBLOCK too), appended up to kBodyMax bytes (the rest
//               is cut, with a console line); LASTBLOCK stores one copy per addressee and
//               closes.                                                         -> kStored
// CLOSED in any state closes without storing. Everything else is ignored.
//
// Addressees are the items of To + "," + CC, each trimmed, upper-cased and cut to 36; empty
// items are skipped in the checks and in storing. "ALL" needs no user record; "SYSOP", "ADMIN",
// "HELP", "SUPPORT" and "TECH" pass when the operator (SysOpName) is a user, and are stored as
// the operator's name. The first copy goes to the writer's area, every further one to the
// private area; before each store the wanted area must really be active, else a note and
// nothing stored. The save report comes once per stored copy, after the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cellrt/window_cmds.h"
#include "cells/chunk_spooler.h"
#include "cells/message_lists.h"

namespace tess {

class UserObject;

class WriterCell final : public CellProto {
 public:
  enum class State { kNew, kForm, kValidated, kBody, kStored };
  static constexpr std::size_t kBodyMax = 31999;  // a 32000-byte buffer with its terminator
  static constexpr std::size_t kNameWidth = 36;
  static constexpr std::size_t kSubjWidth = 60;
  static constexpr int kChunksPerRun = 16;

  WriterCell(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~WriterCell() override;

  void CommandProc() override;
  void Run() override;

  State state() const { return state_; }
  const std::string& Body() const { return body_; }
  bool PrivateMsg() const { return private_; }
  bool Spooling() const { return spool_.Spooling(); }

 private:
  void SetRes(std::string_view line);
  void NameCheck(std::string_view line);
  void SaveIt(std::string_view line);
  void StartBody(bool private_msg);
  void MsgText(std::string_view line);
  void LastBlock();
  void Close();
  void Note(std::string_view text);
  bool ActivateArea(uint32_t area) const;
  // The first name of the list that is no user (capitalised); nothing when all pass.
  std::optional<std::string> CheckNames(std::string_view list, bool* to_all);
  UserObject* Users();

  ListPorts ports_;
  State state_ = State::kNew;
  uint32_t FolderRes = 0;
  std::string MsgTo, MsgCC, MsgSubj;
  bool private_ = false;
  bool cut_noted_ = false;
  std::string body_;
  PendingQuestion question_;
  ChunkSpooler spool_;
  std::unique_ptr<UserObject> users_;
};

}  // namespace tess
