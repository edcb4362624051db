// The file base: what each file area offers for download, shared by every node.
//
// An area is five files (.IDX, .HDR, .TXT, .HIS and the raw previews .PRV) beside a directory
// holding the downloadable files themselves; FILELIST.DAT lists the areas. One GoFObj per node
// (the node context's FGoPtr) has one area active and keeps the newest 888 index records in a
// window. Positions handed out are absolute .IDX record numbers; -1 means none.
//
// Appends follow the rules in area_store.h (area lock on .IDX; .HDR, .TXT, .IDX, then .HIS).
// The text list export and import let an operator edit an area: the import parses the whole
// list before it touches anything and rebuilds the area under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bases/area_store.h"
#include "bases/records.h"
#include "common/ramfile.h"
#include "common/shared_file.h"

namespace tess {

// Width in pixels of a text in the file list's font (the client's Arial list font).
using TextWidthFn = std::function<int32_t(std::string_view)>;

// The wildcard match of a DOS 8.3 file name against a pattern: "?" matches one character, or
// none at the end of a part; "*" the rest of its part; a pattern without a dot any extension.
// Parts longer than 8.3 are matched with the star and trailing "?" reaching to their length.
bool FileOK(std::string_view file_name, std::string_view pattern);
// "1.5 Mb" above 1,000,000 bytes, "1 Kb" above 1000, else "999 b".
std::string FileSizeText(uint32_t size);
// A description cut into list lines: LF ignored, CR ends a line, a line wider than max_px
// wraps at its last blank (dropped) or, without one, before its third-last character.
std::vector<std::string> WrapDescription(std::string_view text, const TextWidthFn& width,
                                         int32_t max_px = 290);

inline constexpr int32_t kFileWindowRecs = 888;

// The area files, the window and the history copy come from AreaFiles (area_store.h); what is
// kept here is the previews, the file lists and the file operations.
class GoFObj : public AreaFiles<FBASEIDX, FBASEHDR, kFileWindowRecs> {
 public:
  static constexpr int32_t IDXrecs = kFileWindowRecs;
  static constexpr std::size_t kTextWidth = 195;
  static constexpr std::size_t kFieldWidth = 64;
  static constexpr std::size_t kNameWidth = 200;

  struct IndexStruct {
    uint32_t Handle = 0;
    std::string FilePath;  // where the downloadable files lie, as listed
    std::string BasePath;  // directory and base name of the base files, as listed
    std::string BaseName;  // display name
  };

  // Builds the area list from FILELIST.DAT; ids start from start_ticks. width measures list
  // lines (a stand-in of 6 px per character when none is given).
  GoFObj(const BaseEnv& env, uint32_t start_ticks, TextWidthFn width = {});
  ~GoFObj();
  GoFObj(const GoFObj&) = delete;
  GoFObj& operator=(const GoFObj&) = delete;

  const std::vector<IndexStruct>& Areas() const { return areas_; }
  std::string GetConfName(uint32_t handle) const;
  bool SetBaseIndex(std::string_view handle_hex);
  // Base name (trimmed, upper case, at most 64), base directory (created when missing) and
  // file directory, both host paths kept as given.
  void SetBase(std::string_view name, std::string_view dir, std::string_view files);
  bool OpenBase();
  bool CreateBase();  // creates only the absent files; never truncates, never drops previews
  void CloseBase();
  bool OpenPreview();
  void ClosePreview();
  const std::string& Base_Files() const { return base_files_; }

  int32_t IDX_FindFirst();
  int32_t IDX_FindNext();
  int32_t IDX_FindID(uint32_t id) const;  // the walk position stays
  int32_t IDX_FindFileName(std::string_view name);
  bool IDX_GetRecord(int32_t pos, FBASEIDX& out) const;
  bool HDR_GetRecord(int32_t head_loc, FBASEHDR& out) const;

  void LoadHIS();
  void DestroyHIS();
  int32_t HIS_FindFirst(uint32_t id);
  int32_t HIS_FindNext();
  bool HIS_GetRecord(int32_t pos, BASEHIS& out);
  bool His_Append(uint32_t id, uint32_t who, int32_t time, uint8_t actn);

  // The description as a new RAM file ("MSGREAD.TEMP." + n); close it with CloseText.
  RamFileObj* TXT_GetText(int32_t text_loc);
  bool TXT_Search(int32_t text_loc, std::string_view text);
  // The .IDX record numbers of the active area, ascending, whose description contains the
  // text: the records r for which TXT_Search(TEXT_LOC of r, text) holds, found through the
  // area's trigram side file (bases/text_search.h).
  std::vector<int32_t> TXT_SearchArea(std::string_view text);

  // Stores a new file record; returns its id (a given non-zero FIL_ID is kept), or 0 when the
  // name is not a plain file name or a write failed. A preview (at most 65535 bytes) is appended
  // to .PRV first, under the same lock, and the record points to it.
  uint32_t CreateFILE(FBASEIDX& idx, FBASEHDR& hdr, std::string_view description,
                      std::string_view preview = {});

  // The texts of a file-list row; the wrapped description lines go to desc when given. An
  // unknown id gives empty texts, 0 lines and false.
  bool GetFormatRecord(uint32_t id, std::string& name, std::string& date, std::string& size,
                       RamFileObj* desc, int32_t& lines);

  // The same for the absolute .IDX record `pos`, inside the window or not, with the record and
  // the wrapped lines themselves. False (empty texts, no lines) for a record that cannot be read
  // or whose header does not match.
  bool GetFormatAt(int32_t pos, FBASEIDX& rec, std::string& name, std::string& date,
                   std::string& size, std::vector<std::string>& lines) const;

  // A preview as a new RAM file ("PREVIEW." + n); null when there is none or it cannot be
  // read whole.
  RamFileObj* ExtractPreview(uint32_t offset, uint16_t length);

  // Appends the text list of the active area to list.
  bool GenerateAsciiList(RamFileObj& list);
  // Rebuilds the active area from a text list. A list without complete ten-line entries and
  // the final "EOF" leaves the area untouched (false).
  bool ImportAsciiList(const RamFileObj& list);

  // A file name as this base accepts it: one path component, no control characters, at most
  // 200 characters.
  static bool SafeFileName(std::string_view name);

 private:
  struct Entry;
  bool OpenFiles(bool create);
  uint32_t CreateLocked(FBASEIDX& idx, FBASEHDR& hdr, std::string_view description,
                        std::string_view preview = {});
  uint32_t NextId();
  bool ConfirmName(const FBASEIDX& rec, std::string_view upper_name) const;
  bool RebuildFrom(const std::vector<Entry>& entries, std::vector<Entry>& moved);

  TextWidthFn width_;
  std::vector<IndexStruct> areas_;
  uint32_t base_id_;
  std::string base_files_;
  std::unique_ptr<SharedFile> prv_file_;
};

}  // namespace tess
