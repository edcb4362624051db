// Configuration: the home directory, the directory table VL_DIRS.INI and the settings file
// VL_CFG.INI.
//
// Both files live in the home directory and are loaded into RAM files ("DIR.INI", "CFG.INI")
// at start-up and again at the end of every call, so edits on disk take effect at the next
// call. Lines are KEY=value (CR LF or LF-only); VL_CFG.INI also has "[NAME]" sections, cut out
// with INI_ExtractSection. A key is matched against a line's own key, the text before its
// first "=", without regard to case; the first such line in the file wins, whatever section
// it is in. Missing files, keys and sections all read as empty; nothing reports an error.
//
// The RAM files belong to the call: RamCloseAll at the call's end closes them. VlConfig holds
// them only through generation-checked references, so a look-up between the close and the
// next Load_VL_INI reads as empty. Each load parses both files once into key -> value maps;
// directories VL_GetDir has resolved and created are remembered until the next load.
//
// Values may be DOS-style ("C:\VELOR\INDEX"): they are turned into POSIX paths with the drive
// map of the DRIVEMAP= setting (see DriveMap in paths.h); C: is the home directory by default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/paths.h"
#include "common/ramfile.h"
#include "platform/console.h"

namespace tess {

class VlConfig {
 public:
  // Sizes of the RAM files this class creates.
  static constexpr int32_t kIniInitial = 16000;
  static constexpr int32_t kIniMaximum = 64000;
  static constexpr int32_t kExtractInitial = 8192;
  static constexpr int32_t kTempInitial = 8192;
  static constexpr int32_t kTempMaximum = 128000;
  static constexpr std::size_t kValueWidth = 255;

  // The home directory starts as the program's own directory.
  VlConfig(RamFileTable& files, platform::Console& console);
  VlConfig(const VlConfig&) = delete;
  VlConfig& operator=(const VlConfig&) = delete;

  // The home directory from the arguments (without the program name): the text after the
  // first "=" of the last argument that contains "CFG=" in any case, letter case kept, "/"
  // appended; a relative one is taken inside program_dir. Without one (or with an empty
  // value), program_dir.
  static std::string HomeFromArgs(const std::vector<std::string>& args,
                                  std::string_view program_dir);
  // Start-up: makes the program's directory current (errors ignored) and sets the home
  // directory from argv. Returns it.
  const std::string& InitHome(int argc, const char* const* argv);
  void SetHome(std::string_view dir);
  const std::string& VL_HomeDir() const { return home_; }

  // (Re)loads VL_DIRS.INI into "DIR.INI" and VL_CFG.INI into "CFG.INI" (names found in any
  // letter case in the home directory), closing any open files of those names first. A
  // missing file leaves its RAM file empty.
  void Load_VL_INI();

  // The loaded files, or null when they are closed (after RamCloseAll, before a reload).
  RamFileObj* DirFile() const { return files_.Resolve(dir_.ref); }
  RamFileObj* CfgFile() const { return files_.Resolve(cfg_.ref); }
  const DriveMap& Drives() const { return drives_; }

  // The value of the first line of `file` whose key is `key` (a trailing "=" on key is
  // ignored; case does not matter), trimmed, at most 255 characters. "" when there is none.
  // SeekPos is left where it was.
  std::string INI_GetString(const RamFileObj* file, std::string_view key);

  // The directory of VL_DIRS.INI key `name` as a POSIX path ending in "/", created when
  // missing; existing components are found in any letter case. "" for a missing key (nothing
  // is created) or a drive letter the map does not name. A directory that cannot be created
  // is still returned.
  std::string VL_GetDir(std::string_view name);

  // Settings of VL_CFG.INI: the trimmed value; AToL of it (0 when missing or not a number);
  // true when it begins with "Y", "T" or "1" in any case.
  std::string VL_GetVarString(std::string_view name);
  int32_t VL_GetVarLong(std::string_view name);
  bool VL_GetVarBool(std::string_view name);

  // A new RAM file "EXTRACT.<n>" holding the lines after the "[SECTION]" header of `file`
  // (any case, the first line that begins with it once trimmed) up to the next line that
  // begins with "[" or the end. Empty when the section or the file is missing. Closed when
  // the owner goes out of scope.
  ScopedRamFile INI_ExtractSection(const RamFileObj* file, std::string_view section);
  // Whether `file` has the "[SECTION]" header INI_ExtractSection looks for.
  static bool INI_HasSection(const RamFileObj* file, std::string_view section);

  // A disk file (a configuration value, DOS-style allowed, found in any letter case) in the
  // RAM file "INI.TEMP.0"; empty when missing. Closed when the owner goes out of scope.
  ScopedRamFile INI_Load(std::string_view path);

  // Creates every missing directory of a path (DOS-style allowed); a path that does not end
  // in a separator ends in a file name, which is dropped. Remembers what exists.
  void CreatePath(std::string_view path);

  // A configuration value as a POSIX path, through the drive map, relative to home.
  std::string ResolvePath(std::string_view value) const;

  // CALLSTAT.INI in VLLAUNCHDIR: the keys CALLSTODAY and TOTALCALLS, "" when absent.
  struct CallStats {
    std::string calls_today;
    std::string total_calls;
  };
  CallStats ReadCallStats();

 private:
  struct Loaded {
    RamRef ref;
    int32_t size = 0;  // ActiveSize when parsed; a different size means the file was rewritten
    std::unordered_map<std::string, std::string> values;  // upper-case key -> value
  };

  void LoadOne(Loaded& slot, std::string_view ram_name, std::string_view disk_name);
  std::string Lookup(Loaded& slot, std::string_view key);
  static void Parse(const RamFileObj& file, Loaded& slot);
  void NormaliseLineEnds(RamFileObj& file);

  RamFileTable& files_;
  platform::Console& console_;
  std::string home_;
  DriveMap drives_;
  Loaded dir_;
  Loaded cfg_;
  std::unordered_map<std::string, std::string> dirs_;  // VL_GetDir name -> resolved directory
  std::unordered_set<std::string> made_;               // directories known to exist
};

}  // namespace tess
