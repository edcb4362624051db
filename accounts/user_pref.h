// UserPrefCell ("USER_PREF"): the caller's profile. It shows the USERPREF template filled with
// the stored record and saves what the caller changes.
//
// Rules kept here:
//   - only for a caller who is on with a real record: otherwise the cell closes at once, with a
//     console line, and saves nothing;
//   - the answers go into a copy of the caller's record; Name stays as stored (mail is keyed
//     by it, and the operator's test compares it); the rights and counters are never imported;
//   - a changed Handle must hold no "(", ")" or control character, must not be reserved, and
//     must not answer for any other record; the last two are checked inside the user base's
//     write lock, in the same step as the write, so two nodes cannot both take one handle;
//   - an empty password box means "unchanged"; a typed one becomes a new verifier;
//   - a refusal gives the handle note and leaves the template open; a save closes it.
#pragma once

#include <string_view>

#include "accounts/session_start.h"
#include "cellrt/cell.h"

namespace tess {

class UserPrefCell : public CellProto {
 public:
  UserPrefCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               SessionServices& port);
  ~UserPrefCell() override;

  void CommandProc() override;

  // Saves the answers in the RAM file `file` into the caller's record; true when saved.
  bool ProcessNewUser(std::string_view file);

 private:
  void Note(std::string_view title, std::string_view text);
  void Close();

  SessionServices& port_;
  bool finished_ = false;
  bool shown_ = false;  // the template went to the client
};

}  // namespace tess
