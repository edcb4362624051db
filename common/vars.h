// Session variables: how plates, scripts, menus and designs exchange values.
//
// Two kinds:
//   - 40 named fields (U_NAME ... TF_ICON) that read and write the caller's record
//     (User_ActiveData) and the current folder item (GlobFolderItem), converting between text
//     and the field's type;
//   - the variable list: 500 numbered slots, each the StringCRC of an upper-cased name and a
//     value of at most 128 characters. The host keeps one; the client keeps its own, which the
//     host fills with SETVARS files ("slot=NAME,value" and "BATCH=a,b" lines).
//
// Also here: the "$" escape used for values inside comma lists and design texts, and the brace
// expansion of DecodeString. Everything in this file is free of the link and of the user base,
// so the designer and the installer link it as they are; sending the variables to the client
// (SetSysVars, SetUserVars) lives in accounts/.
//
// Two rules guard the caller's identity and secrets:
//   - U_PASS never reads back: GetVar gives "" for it, so no stored password reaches the client,
//     a script or a "{U_PASS}" expansion. A typed value goes into the record's Pass field in
//     memory, for the accounts layer to check or to turn into a verifier;
//   - VarImport applies a plate's answers only to the fields its caller allows (ImportAllow);
//     the rights and counters are never imported.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ramfile.h"
#include "common/user_record.h"

namespace tess {

// ---------------------------------------------------------------------------------------------
// The current folder item, readable and writable through the TF_ variables.
struct FolderItemType {
  std::string F_DESC;  // at most 32
  std::string F_NAME;  // at most 8
  uint16_t F_ACC = 0;
  std::string F_TAGS;  // at most 26
  uint16_t F_STYLE = 0;
  int32_t F_ICON = 0;
};

// ---------------------------------------------------------------------------------------------
// The named-field table.

enum VarId : uint16_t {
  U_NAME = 1,
  U_HANDLE,
  U_PASS,
  U_STREET,
  U_CITY,
  U_CNTRY,
  U_POSTAL,
  U_VOICE,
  U_DATA,
  U_BIRTH,
  U_ACCESS,
  U_TAGS,
  U_EXPDATE,
  U_EXPACC,
  U_EXPTAGS,
  U_LANG,
  U_CALLS,
  U_LASTCALL,
  U_1STCALL,
  U_TIMELEFT,
  U_CREDITS,
  U_PROFILE,
  U_EXPPROF,
  U_K_URATIO,
  U_K_DRATIO,
  U_FILEMAX,
  U_KILOMAX,
  U_NOTE,
  U_FTODAY,
  U_KTODAY,
  U_K_ULED,
  U_K_DLED,
  U_F_ULED,
  U_F_DLED,
  TF_DESC,
  TF_NAME,
  TF_ACC,
  TF_TAGS,
  TF_STYLE,
  TF_ICON
};
inline constexpr std::size_t kNamedFields = 40;

struct NameList {
  uint16_t VId;
  std::string_view Vname;
};
// Entry i has VId i + 1.
extern const std::array<NameList, kNamedFields> VarList;

// The VId of a table name (exact, case-sensitive), or 0.
uint16_t FindNamedField(std::string_view name);

// The marker GetVar starts from: character 1, the name, character 2.
std::string UnresolvedMarker(std::string_view name);

// ---------------------------------------------------------------------------------------------
// The variable list.

class VarStore {
 public:
  static constexpr int kSlots = 500;
  static constexpr std::size_t kValueWidth = 128;

  struct VarElementType {
    uint32_t Handle = 0;  // StringCRC of the upper-cased name; 0 marks a free slot
    std::string Value;
  };

  VarStore() { CleanVarList(); }

  void InitVarList() { CleanVarList(); }
  void DisposeVarList() {}
  void CleanVarList();

  // The first slot whose handle is StringCRC of the upper-cased name, or -1; an empty name
  // finds nothing (not a free slot).
  int GetVarIndex(std::string_view name) const;
  std::string GetVarList(std::string_view name) const;
  // Slots outside 0..499 are ignored; the name "-" frees the slot.
  void SetVarList(int slot, std::string_view name, std::string_view value);
  // Updates an existing variable only.
  void SetVarByName(std::string_view name, std::string_view value);
  // Applies a SETVARS file ("slot=NAME,value", "BATCH=a,b"); the file stays open. A key that is
  // not wholly a decimal number is skipped.
  void SetVarListByFile(RamFileObj* file);
  // Applies a plate data file ("NAME,value") to variables already in the list.
  void SetVarListPlateFile(RamFileObj* file);
  // Slots 100 to 102: FILEFILT "*.*", DATEFILT "01/01/80", SRCHSTR "".
  void FeedVarList();

  const VarElementType& Slot(int n) const { return slots_[static_cast<std::size_t>(n)]; }

 private:
  std::array<VarElementType, kSlots> slots_;
};

// ---------------------------------------------------------------------------------------------
// What a plate may change: a set of named fields and whether list variables may be updated.
// The rights and counters (U_ACCESS ... U_PROFILE, U_EXPPROF, U_FTODAY ... U_F_DLED) are
// removed from every set.
class ImportAllow {
 public:
  ImportAllow() = default;
  ImportAllow& Field(uint16_t vid);
  ImportAllow& Fields(uint16_t first, uint16_t last);
  ImportAllow& List(bool on = true) {
    list_ = on;
    return *this;
  }
  bool AllowsField(uint16_t vid) const;
  bool AllowsList() const { return list_; }

  // Logon: U_NAME and U_PASS.
  static ImportAllow Logon();
  // New user: the descriptive fields U_NAME ... U_BIRTH and U_NOTE.
  static ImportAllow NewUser();
  // Profile: U_NAME, U_HANDLE, U_PASS, U_STREET ... U_BIRTH, U_NOTE. The caller still checks a
  // changed name or handle before saving it.
  static ImportAllow Profile();
  // Search forms: list variables only.
  static ImportAllow SearchForm();

 private:
  std::bitset<kNamedFields + 1> fields_;
  bool list_ = false;
};

// True for the rights, accounting and counter fields, which no plate sets.
bool IsRightsOrCounter(uint16_t vid);

// ---------------------------------------------------------------------------------------------
// The escape codec.

// "$" -> "$24", "," -> "$2C", character 255 -> "$FF"; nothing else changes.
std::string EncodeString(std::string_view s);
// One left-to-right pass: "$" and two hexadecimal digits (either case) is the character with
// that code; any other "$" stays literal.
std::string StandardDecode(std::string_view s);
// StandardDecode, then each "{NAME}" replaced by lookup(NAME) cut to 128 characters. Inserted
// text is final (never scanned again). A "{" with no "}" after it is deleted and expansion
// stops.
std::string DecodeString(std::string_view s,
                         const std::function<std::string(std::string_view)>& lookup);

// ---------------------------------------------------------------------------------------------
// SETVARS lines. CR and LF are removed from the value (they would start a new line) and it is
// cut to 128 characters.
std::string SetVarsLine(int slot, std::string_view name, std::string_view value);
std::string SetVarsBatchLine(int first, int last);

// ---------------------------------------------------------------------------------------------
// The named fields bound to the session's record, folder item and list.
class SessionVars {
 public:
  SessionVars(UserType& user, FolderItemType& folder, VarStore& list, RamFileTable& ram)
      : user_(user), folder_(folder), list_(list), ram_(ram) {}

  // A named field in its "read as" form (U_PASS reads ""), U_LANG's marker, or a list value
  // ("" when absent). Table names are matched exactly, so "u_name" is a list variable.
  std::string GetVar(std::string_view name) const;
  // A named field in its "written as" form, or an existing list variable; anything else is
  // dropped.
  void SetVar(std::string_view name, std::string_view value);
  // Applies the plate data file `file_name` (lines "NAME,value") with SetVar, as far as
  // `allow` permits, then closes the file. A missing file does nothing.
  void VarImport(std::string_view file_name, const ImportAllow& allow);
  // DecodeString with GetVar as the lookup.
  std::string DecodeString(std::string_view text) const;

  // The lines SetUserVars sends: 450..483 for VId 1..34 ("452=U_PASS," always empty), then
  // "485=PAGENOTE,".
  std::vector<std::string> UserVarLines() const;

  UserType& User() { return user_; }
  FolderItemType& Folder() { return folder_; }
  VarStore& List() { return list_; }

 private:
  UserType& user_;
  FolderItemType& folder_;
  VarStore& list_;
  RamFileTable& ram_;
};

}  // namespace tess
