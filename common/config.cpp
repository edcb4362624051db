// Configuration: home directory, the two INI files, look-ups, sections.
#include "common/config.h"

#include <algorithm>
#include <utility>

#include "cmdline/cmdline.h"
#include "common/text.h"
#include "platform/process.h"

namespace tess {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The text String_Clean would keep, as a view into s.
std::string_view CleanView(std::string_view s) {
  // The two ends differ: at the front every character up to code 32 goes except code 1, at the
  // back only blanks, so a trailing tab stays.
  std::size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32 && s[b] != 1) ++b;
  std::size_t e = s.size();
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Only text is folded; upper must be in upper case already.
bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (UpCaseChar(text[i]) != upper[i]) return false;
  }
  return true;
}

// Splits a line at its first "=" into its trimmed key and the rest; false without one.
bool LineKey(std::string_view line, std::string_view& key, std::string_view& rest) {
  // Later "=" signs stay in the value: "A=B=C" gives key "A" and rest "B=C".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = CleanView(line.substr(0, eq));
  rest = line.substr(eq + 1);
  return true;
}

// The key text as it is compared: trimmed, one trailing "=" dropped, upper case.
std::string WantedKey(std::string_view key) {
  std::string_view k = CleanView(key);
  // A line's key never contains "=", so a key left with one, such as "A==" after this step, finds
  // nothing.
  if (!k.empty() && k.back() == '=') k = CleanView(k.substr(0, k.size() - 1));
  return String_UpCase(k);
}

// Trimmed before it is cut, so leading blanks do not use up the width.
std::string ValueOf(std::string_view rest) { return Cut(CleanView(rest), VlConfig::kValueWidth); }

}  // namespace

VlConfig::VlConfig(RamFileTable& files, platform::Console& console)
    : files_(files), console_(console), home_(platform::ProgramDir()) {
  // No settings are loaded yet; SetHome and Load_VL_INI build the map again.
  drives_ = DriveMap::Parse("", home_);
}

std::string VlConfig::HomeFromArgs(const std::vector<std::string>& args,
                                   std::string_view program_dir) {
  std::string home = WithSlash(program_dir);
  for (const std::string& raw : args) {
    const std::string arg = String_Clean(raw);
    if (String_UpCase(arg).find("CFG=") == std::string::npos) continue;
    const std::string dir = String_Clean(std::string_view(arg).substr(arg.find('=') + 1));
    // An empty value leaves the result of an earlier argument standing.
    if (dir.empty()) continue;
    // With program_dir "/opt/app", "cfg=data" gives "/opt/app/data/" and "CFG=/srv" gives "/srv/".
    home = WithSlash(dir[0] == '/' ? dir : WithSlash(program_dir) + dir);
  }
  return home;
}

const std::string& VlConfig::InitHome(int argc, const char* const* argv) {
  const std::string program_dir = platform::ProgramDir();
  platform::ChangeDir(program_dir);  // relative names elsewhere start here; failure is harmless
  SetHome(HomeFromArgs(platform::Arguments(argc, argv), program_dir));
  return home_;
}

void VlConfig::SetHome(std::string_view dir) {
  home_ = WithSlash(dir);
  // DRIVEMAP comes from the settings loaded so far; those of the new home are read by Load_VL_INI.
  // The resolved directories depend on both home and map, so they are forgotten.
  drives_ = DriveMap::Parse(VL_GetVarString("DRIVEMAP"), home_);
  dirs_.clear();
}

void VlConfig::NormaliseLineEnds(RamFileObj& file) {
  const std::string_view text = file.View();
  // Looks for a LF without a CR first, so that a file already in CR LF form is not rewritten.
  bool lone_lf = false;
  for (std::size_t i = 0; i < text.size() && !lone_lf; ++i) {
    lone_lf = text[i] == kLF && (i == 0 || text[i - 1] != kCR);
  }
  if (!lone_lf) return;
  // The CR LF form is never shorter, so writing it from the start replaces every old byte.
  std::string fixed;
  fixed.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "A", LF, "B", CR, LF becomes "A", CR, LF, "B", CR, LF: an existing pair gets no second CR.
    if (text[i] == kLF && (i == 0 || text[i - 1] != kCR)) fixed += kCR;
    fixed += text[i];
  }
  file.RF_Seek(0);
  file.RF_Write(fixed);
  file.RF_Seek(0);
}

void VlConfig::Parse(const RamFileObj& file, Loaded& slot) {
  slot.values.clear();
  slot.size = file.ActiveSize();
  std::string_view key;
  std::string_view rest;
  ForEachLine(file.View(), [&](std::string_view line) {
    if (LineKey(line, key, rest) && !key.empty()) {
      // try_emplace keeps the value already there, which is what makes the first line with a key
      // win.
      slot.values.try_emplace(String_UpCase(key), ValueOf(rest));
    }
    return true;
  });
}

void VlConfig::LoadOne(Loaded& slot, std::string_view ram_name, std::string_view disk_name) {
  while (files_.GetFileHandle(ram_name)) files_.RamCloseFile(ram_name);
  RamFileObj* file = files_.RamOpenFile(ram_name, kIniInitial, 1, kIniMaximum);
  // The reference is taken before the disk file is looked for, so a missing file still leaves a
  // valid, empty slot.
  slot.ref = files_.Ref(file);
  const std::string path = FindExisting(home_, disk_name);
  if (path.empty() || !file->RF_LoadFile(path)) {
    console_.Line(std::string(disk_name) + " not found in " + home_);
  } else {
    NormaliseLineEnds(*file);
  }
  // Parsed after the line ends are settled, since Parse records the size; recording it earlier
  // would make the next Lookup parse again.
  Parse(*file, slot);
}

void VlConfig::Load_VL_INI() {
  LoadOne(dir_, "DIR.INI", "VL_DIRS.INI");
  LoadOne(cfg_, "CFG.INI", "VL_CFG.INI");
  // The map needs CFG.INI loaded, and the resolved directories depend on the map and DIR.INI.
  // Clearing made_ lets a directory deleted meanwhile be created again.
  drives_ = DriveMap::Parse(VL_GetVarString("DRIVEMAP"), home_);
  dirs_.clear();
  made_.clear();
}

std::string VlConfig::Lookup(Loaded& slot, std::string_view key) {
  // After the RAM file is closed the old values are still in the slot, but this check keeps them
  // from being returned.
  const RamFileObj* file = files_.Resolve(slot.ref);
  if (!file) return {};
  if (file->ActiveSize() != slot.size) Parse(*file, slot);
  const auto it = slot.values.find(WantedKey(key));
  return it == slot.values.end() ? std::string() : it->second;
}

std::string VlConfig::INI_GetString(const RamFileObj* file, std::string_view key) {
  if (!file) return {};
  // The two loaded files are answered from their maps; any other file is scanned line by line.
  // Both ways give the first match.
  if (file == DirFile()) return Lookup(dir_, key);
  if (file == CfgFile()) return Lookup(cfg_, key);
  const std::string want = WantedKey(key);
  // An empty key would otherwise match a line that starts with "="; Parse leaves such lines out
  // too.
  if (want.empty()) return {};
  std::string found;
  std::string_view line_key;
  std::string_view rest;
  ForEachLine(file->View(), [&](std::string_view line) {
    if (!LineKey(line, line_key, rest) || !EqualsUpper(line_key, want)) return true;
    found = ValueOf(rest);
    // Returning false ends the scan at the first match.
    return false;
  });
  return found;
}

std::string VlConfig::ResolvePath(std::string_view value) const {
  return ToLinuxPath(value, drives_, home_);
}

std::string VlConfig::VL_GetDir(std::string_view name) {
  if (!DirFile()) return {};
  const std::string key = String_UpCase(String_Clean(name));
  auto it = dirs_.find(key);
  if (it == dirs_.end()) {
    const std::string value = Lookup(dir_, key);
    std::string dir;
    if (!value.empty()) {
      dir = ResolvePath(value);
      if (dir.empty()) {
        console_.Line(key + "=" + value + ": drive not in DRIVEMAP");
      } else {
        dir = WithSlash(ResolveCase(dir));
      }
    }
    // Empty results are remembered too, so a drive missing from the map is reported once and not
    // at every call.
    it = dirs_.emplace(key, std::move(dir)).first;
  }
  // Kept apart from the resolving step: a directory that could not be created is tried again at
  // the next call, while one that exists costs no further disk access.
  if (!it->second.empty() && !made_.contains(it->second)) {
    if (tess::CreatePath(it->second)) made_.insert(it->second);
  }
  return it->second;
}

std::string VlConfig::VL_GetVarString(std::string_view name) { return Lookup(cfg_, name); }

int32_t VlConfig::VL_GetVarLong(std::string_view name) { return AToL(VL_GetVarString(name)); }

bool VlConfig::VL_GetVarBool(std::string_view name) {
  const std::string v = String_UpCase(VL_GetVarString(name));
  // Only the first character counts: "Yes" and "10" are true, "ON" is false.
  return !v.empty() && (v[0] == 'Y' || v[0] == 'T' || v[0] == '1');
}

ScopedRamFile VlConfig::INI_ExtractSection(const RamFileObj* file, std::string_view section) {
  // Room for the whole source, plus a CR for each LF-only line end it may have.
  const std::string_view src = file ? file->View() : std::string_view();
  const auto lfs = static_cast<int32_t>(std::count(src.begin(), src.end(), kLF));
  // A source of 1000 bytes with 40 LFs gets a maximum of 1000 + 40 + 1024 = 2064. LFs that already
  // have a CR are counted as well, which only adds room.
  const int32_t max = static_cast<int32_t>(src.size()) + lfs + 1024;
  RamFileObj* out = files_.RamOpenFile(files_.UniqueRamName("EXTRACT."), kExtractInitial, 1, max);
  // The owner takes the file before the first return, so each way out hands it over to be closed.
  ScopedRamFile owner(files_, out);
  if (!file) return owner;
  const std::string header = "[" + String_UpCase(String_Clean(section)) + "]";
  bool inside = false;
  ForEachLine(src, [&](std::string_view line) {
    const std::string trimmed = String_Clean(line);
    if (!inside) {
      // The header includes its "]", so "[MENU]" matches "[menu] main" but not "[MENU2]".
      inside = String_UpCase(trimmed).starts_with(header);
      return true;
    }
    if (!trimmed.empty() && trimmed[0] == '[') return false;
    // Only the tests use the trimmed text; the line is copied with its blanks.
    out->RF_WriteLn(line);
    return true;
  });
  out->RF_Seek(0);
  return owner;
}

bool VlConfig::INI_HasSection(const RamFileObj* file, std::string_view section) {
  if (!file) return false;
  const std::string header = "[" + String_UpCase(String_Clean(section)) + "]";
  bool found = false;
  ForEachLine(file->View(), [&](std::string_view line) {
    // Must stay the same test as in INI_ExtractSection, or the two would disagree about which
    // sections exist.
    found = String_UpCase(String_Clean(line)).starts_with(header);
    return !found;
  });
  return found;
}

ScopedRamFile VlConfig::INI_Load(std::string_view path) {
  // Every load uses this one name; a load made while another is still held gets the
  // duplicate-name note, and look-ups by name find the older file.
  RamFileObj* file = files_.RamOpenFile("INI.TEMP.0", kTempInitial, 1, kTempMaximum);
  ScopedRamFile owner(files_, file);
  const std::string wanted = ResolvePath(path);
  // An empty path or one ending in "/" names no file, so the RAM file is returned empty.
  if (wanted.empty() || wanted.back() == '/') return owner;
  const std::string found = ResolveCase(wanted);
  if (file->RF_LoadFile(found)) NormaliseLineEnds(*file);
  return owner;
}

void VlConfig::CreatePath(std::string_view path) {
  std::string p = ResolvePath(path);
  if (p.empty()) return;
  // "/a/b/c.txt" becomes "/a/b/".
  if (p.back() != '/') p.resize(p.rfind('/') + 1);  // ResolvePath always gives a "/"
  if (made_.contains(p)) return;
  // The qualifier picks the free function; the bare name would call this method again. made_ is
  // shared with VL_GetDir, so a directory noted by one is skipped by the other.
  if (tess::CreatePath(p)) made_.insert(p);
}

VlConfig::CallStats VlConfig::ReadCallStats() {
  CallStats stats;
  const std::string dir = VL_GetDir("VLLAUNCHDIR");
  if (dir.empty()) return stats;
  // dir already ends in "/". The RAM file stays open until the return, long enough for both
  // look-ups.
  ScopedRamFile file = INI_Load(dir + "CALLSTAT.INI");
  stats.calls_today = INI_GetString(file.get(), "CALLSTODAY=");
  stats.total_calls = INI_GetString(file.get(), "TOTALCALLS=");
  return stats;
}

}  // namespace tess
