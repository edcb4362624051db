// Folder files: the one reader and writer of the .FLD files that folder windows show.
//
// A folder file has a window section ("[WINDOW]", KEY=value lines for the client, through the
// line that contains "[DATA]") and a data section: one entry a line, made of parenthesised
// tokens (XY=(, DISP=(, ID=(, ICON=(, FUNC=(, DAT1=(, and optionally EXTRA=(, ACC=(, TAGS=().
// Lines empty after trimming and lines starting with ";" are no entries. Tokens are taken by
// key wherever they stand, the first of each key counting, and a token's value runs to the
// next ")" only, so text inside one value can never plant another token.
//
// Rules kept here:
//   - lines are read whole, however long (no 200-character pieces), and every rewrite writes
//     each line it keeps byte for byte with its own line end;
//   - folder names are plain: letters, digits, "_" and "-", 1 to 25 characters (the registry
//     keeps 32 characters of "FOLDER-" + name); anything else names no folder, and no path is
//     ever made of it;
//   - rewrites and appends hold the file's lock (LockedTextFile, opened without creating), so
//     a folder that has vanished is never made again, and replace the file whole through a
//     temporary file, so readers (who take no lock) see the old or the new folder, never a part;
//   - entry ids carry no blanks and are compared upper-cased and trimmed; a duplicate id is
//     kept (the first one answers).
//
// The folder cell, the access gate, the tests, the fuzz target and the benchmark all read
// folders through this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/access.h"

namespace tess {

class VlConfig;

inline constexpr std::string_view kFolderExt = ".FLD";
inline constexpr std::string_view kFoldersDirKey = "FOLDERSDIR";
inline constexpr std::string_view kRootFolder = "ROOT";
inline constexpr std::size_t kFolderNameMax = 25;
// Each value an entry takes from a command line is cut to this width.
inline constexpr std::size_t kFolderValueWidth = 32;

// One entry of a folder's data section, its values as written (not trimmed).
struct FolderEntry {
  std::string xy;
  std::string disp;
  std::string id;
  std::string icon;
  std::string func;
  std::string dat1;
  std::string extra;
  std::string acc;
  std::string tags;

  // The id and the function as compared: upper-cased and trimmed.
  std::string Key() const;
  std::string Func() const;
  // The target, trimmed.
  std::string Target() const;
  // ACC=( as a required level (RequiredLevel); an entry without it is open to every caller.
  int32_t Level() const;
  // Whether `caller` passes this entry's ACC=( and TAGS=(.
  bool Admits(const AccessPair& caller) const;
};

// The tokens of one entry line. A token's key is the run of A-Z and 0-9 before "=(".
FolderEntry ReadFolderEntry(std::string_view line);
// Whether a data line is an entry: not empty after trimming, not starting with ";".
bool IsEntryLine(std::string_view line);

// An entry line in the file's order: XY, DISP, ID, ICON, FUNC, DAT1, then EXTRA, ACC and TAGS
// when they are not empty, each token followed by one blank.
std::string FolderEntryLine(const FolderEntry& e);
// The window description's line of an entry: XY, DISP, ID and ICON, separated by one blank.
std::string DescriptionLine(const FolderEntry& e);

// A folder text split where the window section ends: window holds every byte through the line
// end of the first line containing "[DATA]" (the whole text when there is none), data the
// rest.
struct FolderSections {
  std::string_view window;
  std::string_view data;
  bool has_data_line = false;
};
FolderSections SplitFolder(std::string_view text);

// Calls fn(line, line_end) for each line of text, line_end being the "\r\n", "\n" or "\r" that
// ended it ("" for a last line without one).
void ForEachRawLine(std::string_view text,
                    const std::function<void(std::string_view, std::string_view)>& fn);
// Calls fn(entry) for each entry of the data section, in order.
void ForEachFolderEntry(std::string_view text, const std::function<void(const FolderEntry&)>& fn);
// The first entry with that id (compared upper-cased and trimmed); none when there is none.
std::optional<FolderEntry> FindFolderEntry(std::string_view text, std::string_view id);

// The window description: the window section through the "[DATA]" line as it stands, then one
// DescriptionLine per entry `caller` passes, each line ending in CR LF.
std::string ConvertRes(std::string_view text, const AccessPair& caller);

// -- Names and paths

// A plain folder name: 1 to 25 letters, digits, "_" or "-".
bool IsFolderName(std::string_view name);
// The folders' directory: VL_DIRS.INI's FOLDERSDIR, or the home directory + "FOLDERS/".
std::string FoldersDir(VlConfig& config);
// The existing folder file of `name` in dir, found in any letter case; "" when the name is not
// plain or the file does not exist.
std::string FolderPath(std::string_view dir, std::string_view name);

// -- What an entry opens

// The host commands an entry's FUNC=( may launch; each goes to "@HOST" as if the client had
// sent it.
bool IsFolderHostCommand(std::string_view func);
inline constexpr std::string_view kFuncMsgFolderList = "MFOLDLST";
inline constexpr std::string_view kFuncFolder = "FOLDER";

// What a double-click on an entry asks the host for, as the access gate compares it: a host
// command with the entry's target, "FOLDER" with the target for a folder entry; none for a
// message-folder list entry (MFOLDLST), whose cell the host does not provide.
struct FolderLaunch {
  std::string command;
  std::string target;
};
std::optional<FolderLaunch> LaunchOf(const FolderEntry& e);

// The command line an entry with a host command puts on the command stack for "@HOST":
// "CMD=" func " DATA=" target [" EXTRA=" extra] " TITLE=(" label ")". For EXT_DLL the EXTRA=
// is the entry's EXTRA=(, else its target.
std::string FolderHostLine(const FolderEntry& e);

// -- Edits (each under the file's lock, the file replaced whole)

// Two integers "x,y", each optionally signed, within -32768..32767, blanks around allowed; the
// rebuilt "x,y", or none.
std::optional<std::string> ParseXY(std::string_view value);
// Four such integers; the rebuilt "a,b,c,d", or none.
std::optional<std::string> ParseSize(std::string_view value);

// The entry a command line describes (NEW_ITEM): XY, DISP, ID, ICON, FUNC, DAT1, EXTRA, ACC and
// TAGS, the first of each key counting, each cut to 32 characters; "(", ")" and control
// characters become "[", "]" and blanks. XY is rebuilt from two integers ("0,0" when it is not
// two). None when the id is empty or holds a blank.
std::optional<FolderEntry> EntryFromCommand(std::string_view line);

// What an edit did.
enum class FolderEdit {
  kDone,
  kMissing,  // no folder file (nothing was created)
  kFailed,   // the lock, the read or the write failed; the file is as it was
};

// Appends the entry's line to the data section (a "[DATA]" line first when the file has none).
FolderEdit AppendFolderEntry(const std::string& path, const FolderEntry& e);
// Removes every entry with that id; data lines without an id (blanks, comments) go too.
FolderEdit RemoveFolderEntries(const std::string& path, std::string_view id);
// Sets the XY=( of the first entry with that id to xy (already checked).
FolderEdit SetFolderEntryXY(const std::string& path, std::string_view id, std::string_view xy);

// The window as the client's layout file describes it: its SIZE= (four integers) and, for each
// id (upper-cased and trimmed), its first XY=( (two integers). Values that are not that are
// left out.
struct FolderLayout {
  std::optional<std::string> size;
  std::map<std::string, std::string> xy;
};
FolderLayout ReadFolderLayout(std::string_view layout);
// The folder text with the layout applied: a window line containing "SIZE=" becomes "SIZE=" +
// the layout's size; an entry whose id the layout has gets its XY=( value; every other line is
// kept byte for byte.
std::string ApplyFolderLayout(std::string_view text, const FolderLayout& layout);
FolderEdit SaveFolderLayout(const std::string& path, const FolderLayout& layout);

}  // namespace tess
