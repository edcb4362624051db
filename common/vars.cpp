/*
 * Reads and writes session values by name. A name in VarList leads to a field of the user record
 * or the current folder; other names, and the few ids without a field, go to the numbered slots of
 * VarStore, found by a hash of the name. Plate files come in through VarImport, which asks an
 * ImportAllow before it calls SetVar, and values go out as SETVARS lines or in place of {NAME} in
 * a text. A list variable needs a slot, given by number, before writes by name reach it.
 */
#include "common/vars.h"

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/text.h"

namespace tess {

// Ids run from 1 without gaps, so an entry sits at index id - 1. UserVarLines indexes the table
// that way and would pair wrong names if the order changed.
const std::array<NameList, kNamedFields> VarList = {{
    {1, "U_NAME"},      {2, "U_HANDLE"},    {3, "U_PASS"},     {4, "U_STREET"},
    {5, "U_CITY"},      {6, "U_CNTRY"},     {7, "U_POSTAL"},   {8, "U_VOICE"},
    {9, "U_DATA"},      {10, "U_BIRTH"},    {11, "U_ACCESS"},  {12, "U_TAGS"},
    {13, "U_EXPDATE"},  {14, "U_EXPACC"},   {15, "U_EXPTAGS"}, {16, "U_LANG"},
    {17, "U_CALLS"},    {18, "U_LASTCALL"}, {19, "U_1STCALL"}, {20, "U_TIMELEFT"},
    {21, "U_CREDITS"},  {22, "U_PROFILE"},  {23, "U_EXPPROF"}, {24, "U_K_URATIO"},
    {25, "U_K_DRATIO"}, {26, "U_FILEMAX"},  {27, "U_KILOMAX"}, {28, "U_NOTE"},
    {29, "U_FTODAY"},   {30, "U_KTODAY"},   {31, "U_K_ULED"},  {32, "U_K_DLED"},
    {33, "U_F_ULED"},   {34, "U_F_DLED"},   {35, "TF_DESC"},   {36, "TF_NAME"},
    {37, "TF_ACC"},     {38, "TF_TAGS"},    {39, "TF_STYLE"},  {40, "TF_ICON"},
}};

uint16_t FindNamedField(std::string_view name) {
  for (const NameList& entry : VarList) {
    // An exact comparison: "u_name" is not found here and falls through to the list, whereas list
    // names match in either case.
    if (entry.Vname == name) return entry.VId;
  }
  return 0;
}

std::string UnresolvedMarker(std::string_view name) {
  return std::string(1, '\x01') + std::string(name) + '\x02';
}

// ---------------------------------------------------------------------------------------------
// The variable list

namespace {

// Upper-casing first makes list names case-insensitive. Lookups compare this hash alone, never the
// text of the name.
uint32_t VarHandle(std::string_view name) { return StringCRC(String_UpCase(name)); }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits a plate data line at its first comma: the name (upper-cased, trimmed) and the value
// (trimmed).
void SplitPlateLine(std::string_view line, std::string& name, std::string& value) {
  // Later commas belong to the value: "U_CITY, Oslo, Norway" gives "U_CITY" and "Oslo, Norway".
  // Without a comma the whole line is the name and the value is empty.
  const std::size_t comma = line.find(',');
  const std::string_view left = comma == std::string_view::npos ? line : line.substr(0, comma);
  const std::string_view right =
      comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
  name = String_Clean(String_UpCase(left));
  value = String_Clean(right);
}

// Every line of a RAM file from its start.
template <class F>
void ForEachLine(RamFileObj& file, F&& f) {
  // Rewinds first, because the file may have been left at any position by an earlier reader.
  file.RF_Seek(0);
  while (!file.RF_EOF()) {
    const int32_t before = file.SeekPos();
    std::string line = file.RF_ReadLn();
    f(line);
    if (file.SeekPos() == before) break;  // no progress: nothing more to read
  }
}

}  // namespace

void VarStore::CleanVarList() {
  for (VarElementType& slot : slots_) slot = VarElementType{};
}

int VarStore::GetVarIndex(std::string_view name) const {
  // Handle 0 marks a free slot: an empty name (from a form or a script) never takes one.
  const uint32_t h = name.empty() ? 0 : VarHandle(name);
  // Also covers a name whose hash happens to be 0; searching for 0 would return the first free
  // slot.
  if (h == 0) return -1;
  for (int i = 0; i < kSlots; ++i) {
    // If two slots carry the same name, the lower one wins for reading and writing.
    if (slots_[static_cast<std::size_t>(i)].Handle == h) return i;
  }
  return -1;
}

std::string VarStore::GetVarList(std::string_view name) const {
  const int at = GetVarIndex(name);
  return at < 0 ? std::string() : slots_[static_cast<std::size_t>(at)].Value;
}

void VarStore::SetVarList(int slot, std::string_view name, std::string_view value) {
  // Slot numbers can come straight from a file line, so one out of range is ignored rather than
  // treated as an error.
  if (slot < 0 || slot >= kSlots) return;
  VarElementType& e = slots_[static_cast<std::size_t>(slot)];
  // The name "-" takes the slot out of every lookup by name, though the value below is still
  // stored.
  e.Handle = name == "-" ? 0 : VarHandle(name);
  e.Value = Cut(value, kValueWidth);
}

void VarStore::SetVarByName(std::string_view name, std::string_view value) {
  const int at = GetVarIndex(name);
  // An unknown name is dropped without notice; a slot gets its name through SetVarList alone.
  if (at >= 0) SetVarList(at, name, value);
}

void VarStore::SetVarListByFile(RamFileObj* file) {
  if (!file) return;
  ForEachLine(*file, [&](const std::string& line) {
    // Takes the lines that SetVarsLine and SetVarsBatchLine write. "100=FILEFILT,*.*" puts the
    // name FILEFILT and the value "*.*" in slot 100; a line without "=" is skipped.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = Cut(String_Clean(String_UpCase(line.substr(0, eq))), kValueWidth);
    std::string rest = String_Clean(line.substr(eq + 1));
    if (key == "BATCH") {
      // RipNum has to take the number it reads off rest, so the order of these two calls decides
      // which is first and which is last.
      const int first = RipNum(rest);
      const int last = RipNum(rest);
      // Clears first to last inclusive, limited to the slots that exist; a last below first clears
      // nothing.
      for (int s = first < 0 ? 0 : first; s <= last && s < kSlots; ++s) {
        slots_[static_cast<std::size_t>(s)] = VarElementType{};
      }
      return;
    }
    // Anything but a plain number would read as 0 and overwrite slot 0 (U_NAME on the client).
    if (!AllDigits(key) || key.size() > 4) return;
    // At most four digits arrive here, so the number is 0 to 9999, and SetVarList drops what lies
    // past the last slot.
    const int slot = AToI(key);
    // The name must be taken off before rest is used, since what remains in rest is the value.
    const std::string name = String_UpCase(RipString(rest));
    if (!name.empty()) SetVarList(slot, name, rest);
  });
}

void VarStore::SetVarListPlateFile(RamFileObj* file) {
  if (!file) return;
  ForEachLine(*file, [&](const std::string& line) {
    std::string name, value;
    SplitPlateLine(line, name, value);
    name = Cut(name, kValueWidth);
    if (name.empty()) return;
    // A plate line can change a variable that already has a slot but cannot add one, unlike a line
    // read by SetVarListByFile.
    const int at = GetVarIndex(name);
    if (at >= 0) SetVarList(at, name, Cut(value, kValueWidth));
  });
}

void VarStore::FeedVarList() {
  // Gives the search variables their slots and starting values. Until a slot carries one of these
  // names, a form that sets it by name has no effect.
  SetVarList(100, "FILEFILT", "*.*");
  SetVarList(101, "DATEFILT", "01/01/80");
  SetVarList(102, "SRCHSTR", "");
}

// ---------------------------------------------------------------------------------------------
// Allow-sets

bool IsRightsOrCounter(uint16_t vid) {
  // By the ids in VarList this covers 11 to 15, 17 to 23 and 29 to 34. U_LANG (16), the ratio and
  // maximum names (24 to 27) and U_NOTE (28) fall between the ranges.
  return (vid >= U_ACCESS && vid <= U_EXPTAGS) || (vid >= U_CALLS && vid <= U_EXPPROF) ||
         (vid >= U_FTODAY && vid <= U_F_DLED);
}

ImportAllow& ImportAllow::Field(uint16_t vid) {
  // An id outside the table is ignored, so it never reaches the bit set, where it would throw.
  if (vid >= 1 && vid <= kNamedFields) fields_.set(vid);
  return *this;
}

ImportAllow& ImportAllow::Fields(uint16_t first, uint16_t last) {
  for (uint16_t v = first; v <= last; ++v) Field(v);
  return *this;
}

bool ImportAllow::AllowsField(uint16_t vid) const {
  // The last test overrules the set: even if a range such as U_NAME to U_CALLS was added, U_ACCESS
  // is still refused.
  return vid >= 1 && vid <= kNamedFields && fields_.test(vid) && !IsRightsOrCounter(vid);
}

ImportAllow ImportAllow::Logon() { return ImportAllow().Field(U_NAME).Field(U_PASS); }
// U_NAME to U_BIRTH are ids 1 to 10, U_PASS included; the range stops just before U_ACCESS.
ImportAllow ImportAllow::NewUser() { return ImportAllow().Fields(U_NAME, U_BIRTH).Field(U_NOTE); }
ImportAllow ImportAllow::Profile() { return ImportAllow().Fields(U_NAME, U_BIRTH).Field(U_NOTE); }
// Admits list variables and no field of the user record or folder.
ImportAllow ImportAllow::SearchForm() { return ImportAllow().List(); }

// ---------------------------------------------------------------------------------------------
// The escape codec

std::string EncodeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // The escape sign itself is escaped, so a literal "$2C" in the text survives a round trip.
    // "A,B$" becomes "A$2CB$24".
    if (c == '$') {
      out += "$24";
    } else if (c == ',') {
      out += "$2C";
    } else if (static_cast<unsigned char>(c) == 255) {
      out += "$FF";
    } else {
      out += c;
    }
  }
  return out;
}

std::string StandardDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present and valid; otherwise the "$" is copied as it stands, as in "$2"
    // at the end or "$4Z".
    if (s[i] == '$' && i + 2 < s.size()) {
      const int hi = HexDigitValue(s[i + 1]);
      const int lo = HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "$2C" gives 2 * 16 + 12 = 44, the comma.
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this passes all three characters. The decoded one is not
        // examined again, so "$2441" yields "$41".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string DecodeString(std::string_view s,
                         const std::function<std::string(std::string_view)>& lookup) {
  // Escapes are decoded before braces are looked for, so "$7B" opens a placeholder just as "{"
  // does. Values inserted later are not decoded.
  std::string text = StandardDecode(s);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', pos);
    if (close == std::string::npos || close < open) {
      // An opening brace that is never closed is removed and the walk ends: "{U_CITY" comes out as
      // "U_CITY".
      text.erase(open, 1);
      break;
    }
    const std::string name = Cut(text.substr(open + 1, close - open - 1), VarStore::kValueWidth);
    const std::string value = Cut(lookup(name), VarStore::kValueWidth);
    text.replace(open, close - open + 1, value);
    // In "Hi {U_CITY}!" the brace is at 3, so the value "Oslo" moves pos to 7. Braces inside a
    // value are thus never expanded, and a value that names itself cannot loop.
    pos = open + value.size();  // what was inserted is final
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// SETVARS lines

std::string SetVarsLine(int slot, std::string_view name, std::string_view value) {
  std::string v;
  v.reserve(value.size());
  for (char c : value) {
    // A line break inside a value would end the line early and let the rest be read as a line of
    // its own. Removing it before the cut means it does not use up width.
    if (c != '\r' && c != '\n') v += c;
  }
  return IToA(slot) + "=" + std::string(name) + "," + Cut(v, VarStore::kValueWidth);
}

std::string SetVarsBatchLine(int first, int last) {
  return "BATCH=" + IToA(first) + "," + IToA(last);
}

// ---------------------------------------------------------------------------------------------
// Named fields

namespace {

std::string Num(int32_t n) { return IToA(n); }
std::string ProfileText(const std::string& stored) {
  // A blank profile counts as an empty one, so both read as "DEFAULT".
  const std::string p = String_Clean(String_UpCase(stored));
  return p.empty() ? std::string("DEFAULT") : p;
}

}  // namespace

std::string SessionVars::GetVar(std::string_view name) const {
  const UserType& u = user_;
  switch (FindNamedField(name)) {
    case U_NAME:
      // Capitalised for reading only: a stored "JOHN SMITH" reads as "John Smith" and the record
      // is unchanged.
      return String_UpCaseFancy(String_Clean(FieldText(u.Name)));
    case U_HANDLE:
      return FieldText(u.Handle);
    case U_PASS:
      return {};  // a stored password never reads back
    case U_STREET:
      return FieldText(u.Street);
    case U_CITY:
      return FieldText(u.City);
    case U_CNTRY:
      return FieldText(u.Country);
    case U_POSTAL:
      return String_UpCase(FieldText(u.Postal));
    case U_VOICE:
      return FieldText(u.HomePhone);
    case U_DATA:
      return FieldText(u.DataPhone);
    case U_BIRTH:
      return uDate2String(u.BirthDay);
    case U_ACCESS:
      return Num(u.UserAcc);
    case U_TAGS:
      return FieldText(u.UserTags);
    case U_EXPDATE:
      return uDate2String(u.Expiry);
    case U_EXPACC:
      return Num(u.ExpAcc);
    case U_EXPTAGS:
      return FieldText(u.ExpTags);
    case U_LANG:
      // The record has no language field, so the name goes back between the two marker bytes
      // instead of a value.
      return UnresolvedMarker(name);
    case U_CALLS:
      return Num(u.Calls);
    case U_LASTCALL:
      return uDate2String(u.LastCall);
    case U_1STCALL:
      return uDate2String(u.FirstCall);
    case U_TIMELEFT:
      return Num(u.TimeLeft);
    case U_CREDITS:
      return Num(u.Credits);
    case U_PROFILE:
      return ProfileText(FieldText(u.Profile));
    case U_EXPPROF:
      return ProfileText(FieldText(u.ExpProf));
    case U_NOTE:
      return FieldText(u.Note);
    case U_FTODAY:
      return Num(u.FToday);
    case U_KTODAY:
      return Num(u.KToday);
    case U_K_ULED:
      return Num(u.K_Uled);
    case U_K_DLED:
      return Num(u.K_Dled);
    case U_F_ULED:
      return Num(u.F_Uled);
    case U_F_DLED:
      return Num(u.F_Dled);
    case TF_DESC:
      return folder_.F_DESC;
    case TF_NAME:
      return folder_.F_NAME;
    case TF_ACC:
      return Num(folder_.F_ACC);
    case TF_TAGS:
      return folder_.F_TAGS;
    case TF_STYLE:
      return Num(folder_.F_STYLE);
    case TF_ICON:
      // Eight digits that SetVar reads back with Hex2Long, so -1 goes out as "FFFFFFFF" and
      // returns as -1.
      return Long2Hex(static_cast<uint32_t>(folder_.F_ICON));
    default:
      return list_.GetVarList(name);  // U_K_URATIO ... U_KILOMAX and every other name
  }
}

// Checks no permission: U_ACCESS is set as readily as U_CITY. Callers that pass on outside input
// have to test an ImportAllow first, as VarImport does. Text longer than its field is cut without
// notice.
void SessionVars::SetVar(std::string_view name, std::string_view value) {
  UserType& u = user_;
  // Brings the number into 0 to 65535, so an input of -1 is passed on as 65535.
  const auto word = [&] { return static_cast<uint16_t>(AToI(value)); };
  switch (FindNamedField(name)) {
    case U_NAME:
      SetFieldText(u.Name, value, 35);
      break;
    case U_HANDLE:
      SetFieldText(u.Handle, value, 35);
      break;
    case U_PASS:
      // Can be set by name but not read back, since GetVar answers U_PASS with an empty text.
      SetFieldText(u.Pass, value, 19);
      break;
    case U_STREET:
      SetFieldText(u.Street, value, 35);
      break;
    case U_CITY:
      SetFieldText(u.City, value, 35);
      break;
    case U_CNTRY:
      SetFieldText(u.Country, value, 35);
      break;
    case U_POSTAL:
      SetFieldText(u.Postal, value, 15);
      break;
    case U_VOICE:
      SetFieldText(u.HomePhone, value, 15);
      break;
    case U_DATA:
      SetFieldText(u.DataPhone, value, 15);
      break;
    case U_BIRTH:
      u.BirthDay = uString2Date(value);
      break;
    case U_ACCESS:
      u.UserAcc = AToI(value);
      break;
    case U_TAGS:
      SetFieldText(u.UserTags, value, 26);
      break;
    case U_EXPDATE:
      u.Expiry = uString2Date(value);
      break;
    case U_EXPACC:
      u.ExpAcc = AToI(value);
      break;
    case U_EXPTAGS:
      SetFieldText(u.ExpTags, value, 26);
      break;
    case U_LANG:
      break;
    case U_CALLS:
      u.Calls = AToI(value);
      break;
    case U_LASTCALL:
      u.LastCall = uString2Date(value);
      break;
    case U_1STCALL:
      u.FirstCall = uString2Date(value);
      break;
    case U_TIMELEFT:
      u.TimeLeft = AToI(value);
      break;
    case U_CREDITS:
      // The 32-bit fields go through AToL, the 16-bit ones through AToI.
      u.Credits = AToL(value);
      break;
    case U_PROFILE:
      SetFieldText(u.Profile, value, 8);
      break;
    case U_EXPPROF:
      SetFieldText(u.ExpProf, value, 8);
      break;
    case U_NOTE:
      SetFieldText(u.Note, value, 60);
      break;
    case U_FTODAY:
      u.FToday = AToI(value);
      break;
    case U_KTODAY:
      u.KToday = AToI(value);
      break;
    case U_K_ULED:
      u.K_Uled = AToL(value);
      break;
    case U_K_DLED:
      u.K_Dled = AToL(value);
      break;
    case U_F_ULED:
      u.F_Uled = AToI(value);
      break;
    case U_F_DLED:
      u.F_Dled = AToI(value);
      break;
    case TF_DESC:
      folder_.F_DESC = Cut(value, 32);
      break;
    case TF_NAME:
      folder_.F_NAME = Cut(value, 8);
      break;
    case TF_ACC:
      folder_.F_ACC = word();
      break;
    case TF_TAGS:
      folder_.F_TAGS = Cut(value, 26);
      break;
    case TF_STYLE:
      folder_.F_STYLE = word();
      break;
    case TF_ICON:
      folder_.F_ICON = Hex2Long(value);
      break;
    default:
      list_.SetVarByName(name, value);
      break;  // never creates a list variable
  }
}

void SessionVars::VarImport(std::string_view file_name, const ImportAllow& allow) {
  RamFileObj* file = ram_.GetFileHandle(file_name);
  if (!file) return;
  ForEachLine(*file, [&](const std::string& line) {
    std::string name, value;
    SplitPlateLine(line, name, value);
    if (name.empty()) return;
    const uint16_t vid = FindNamedField(name);
    // Ids 24 to 27 are in VarList but have no record field; GetVar and SetVar send them to the
    // list, so the list permission governs them.
    const bool list_name = vid == 0 || (vid >= U_K_URATIO && vid <= U_KILOMAX);
    if (list_name ? !allow.AllowsList() : !allow.AllowsField(vid)) return;
    // Lines apply in file order, so the last one for a repeated name stands.
    SetVar(name, value);
  });
  // A return inside the lambda skips one line and not the walk, so a refused or empty line still
  // leads to this close.
  ram_.RamCloseFile(file);
}

std::string SessionVars::DecodeString(std::string_view text) const {
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return tess::DecodeString(text, [this](std::string_view n) { return GetVar(n); });
}

std::vector<std::string> SessionVars::UserVarLines() const {
  std::vector<std::string> lines;
  for (uint16_t vid = U_NAME; vid <= U_F_DLED; ++vid) {
    const std::string_view name = VarList[vid - 1u].Vname;
    // U_NAME (1) lands in slot 450 and U_F_DLED (34) in slot 483. The U_PASS line goes out with an
    // empty value because GetVar withholds it.
    lines.push_back(SetVarsLine(449 + vid, name, GetVar(name)));
  }
  // Sent empty, so whatever the slot held before is overwritten. Slot 484 is not part of this set.
  lines.push_back(SetVarsLine(485, "PAGENOTE", ""));
  return lines;
}

}  // namespace tess
