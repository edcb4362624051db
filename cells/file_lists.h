// The two lists over the file base, both on LstProtoCell:
//   FlistObj "FILELIST"        every file of one area, growing as it is read;
//   FileSearchObj "FILESEARCH" the files of one area that pass a date, a name pattern and a
//                              description text, growing as the search goes.
//
// A file takes one row per line of its description as the file base wraps it (290 pixels of the
// list font); a file without a description still takes one row, so no file is hidden. Only the
// first row carries name, size, date and the icon of the file's class.
//
// Rules kept here:
//   - rows hold the absolute .IDX records the walks return and are rendered from the record at
//     that position, so a reload after an upload (on any node) never moves a row to another
//     file; the formatted lines of the file last rendered are kept, since its rows come in turn;
//   - generation stops at the last row the key table holds, cutting the file's lines there;
//   - an item from the client is strict hex and must name a file this list shows that is still
//     in the area's window; anything else does nothing;
//   - a queued download is the area's file directory plus the stored name, and only when the
//     name is one plain file name found in that directory (in any letter case): records written
//     by hand or by other programs were never checked. A refusal, and a full queue, give a
//     console line and queue nothing;
//   - the search form imports only the list variables (ImportAllow::SearchForm).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bases/records.h"
#include "cellrt/window_cmds.h"
#include "cells/message_lists.h"

namespace tess {

class GoFObj;

// The icons of the file classes 0 to 8; a class above 8 has none.
inline constexpr std::array<uint32_t, 9> kFileIcons = {0xD8A6C313, 0x428E80B0, 0x0E7DC057,
                                                       0xB51F6A4F, 0x2E32294B, 0x2E322751,
                                                       0xDD6A871C, 0x2E322A49, 0x9945F626};
std::string FileIcon(uint16_t file_class);

// "MM/DD/YY" of a last-call date as the search form shows it; "01/01/80" for none.
std::string SearchFormDate(int32_t last_call);

// What a SEARCH=( value holds: "date,pattern,text", upper-cased; the date strict hex (else 0).
struct FileSearchSpec {
  int32_t date = 0;
  std::string pattern;
  std::string text;
};
FileSearchSpec ParseFileSearch(std::string_view value);

class FileListCell : public LstProtoCell {
 public:
  static constexpr int32_t kMaxRows = 999;
  static constexpr int kFilesPerStep = 100;

  FileListCell(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);

  void CommandProc() override;
  int32_t NumFound() const { return NumFound_; }
  uint32_t SendID() const { return SendID_; }

 protected:
  GoFObj* Base() const;
  // The list's area made active; false when it is not.
  bool ActivateArea() const;
  // The rows of the file at `pos`; false once the key table is full (generation then ends).
  bool AddFile(int32_t pos);
  std::string GetUserRecordData(int32_t row) override;
  void UserTrapDouble(std::string_view item) override;
  // A command only this list knows; true when handled.
  virtual bool OwnCommand(std::string_view /*cmd*/, std::string_view /*line*/) { return false; }
  virtual bool ReportsViews() const { return false; }
  void ReportLine(const std::string& text);

  ListPorts ports_;
  uint32_t FolderRes = 0;
  uint32_t UserCRC = 0;
  int32_t NumFound_ = 0;
  int32_t LastOfs = -1;  // the last window position walked

 private:
  // The position of the listed file `id`, still in the area's window; -1 when there is none.
  int32_t FindListed(uint32_t id, FBASEIDX& rec, std::string& name);
  void Offer(std::string_view item);
  void Queue();
  void View(std::string_view item);

  struct Formatted {
    int32_t pos = -1;
    FBASEIDX rec;
    std::string name, date, size;
    std::vector<std::string> lines;  // at least one
  };
  // The formatted file at `pos`: the one last rendered, one generated and not yet rendered
  // whole, or formatted now. Null for a record that cannot be read.
  const Formatted* Format(int32_t pos);
  static bool Same(const FBASEIDX& a, const FBASEIDX& b);

  uint32_t SendID_ = 0;
  PendingQuestion question_;
  Formatted last_;                        // the file last rendered
  std::map<int32_t, Formatted> pending_;  // generated files whose rows have not all been rendered
};

class FlistObj final : public FileListCell {
 public:
  FlistObj(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~FlistObj() override;
  int32_t TotFiles() const { return TotFiles_; }
  const std::string& WinTitle() const { return WinTitle_; }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;
  bool OwnCommand(std::string_view cmd, std::string_view line) override;
  bool ReportsViews() const override { return true; }

 private:
  void ShowSearchForm(std::string_view date, std::string_view title);

  int32_t TotFiles_ = 0;  // counted, as the title shows "##"
  std::string WinTitle_;
  bool Started = false;
};

class FileSearchObj final : public FileListCell {
 public:
  FileSearchObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                ListPorts ports);
  const FileSearchSpec& Search() const { return search_; }

 protected:
  void SetRes(std::string_view line) override;
  void GenerateUserList() override;

 private:
  FileSearchSpec search_;
  int32_t LastPer = 0;
};

}  // namespace tess
