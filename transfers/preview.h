// PreviewCell ("SEND_PREVIEW"): streams a RAM file (a file's preview, made by the file base)
// to a preview window in numbered blocks.
//
// "CMD=SETRES DATA=" + the RAM file's name + " TITLE=(" + title + ")" opens the window
// (PREV_RECEIVE) and gives it its title and the total size (SETTITLE DATA=size). A file that
// does not exist yet is waited for: the request is tried again on every run. The client's START
// begins the stream: NEWDATA blocks of FileBlock bytes numbered SEQ=0, 1, ..., each riding
// behind its command as a resource, then "CMD=LASTBLOCK SEQ=" + the count in the same run as
// the last block (an empty file sends only LASTBLOCK SEQ=0), and the cell goes. The caller's
// CLOSED ends it early. The RAM file is the cell's from SETRES on and is closed when it goes.
//
// Pacing: nothing is queued while the link's outgoing list holds more than four entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "common/ramfile.h"

namespace tess {

class PreviewCell final : public CellProto {
 public:
  static constexpr int kPaceLimit = 4;

  PreviewCell(CellNetProt& net, std::string_view handle, std::string_view parent);
  ~PreviewCell() override;

  void CommandProc() override;
  void Run() override;
  void SpoolMsg();

  bool Spooling() const { return Spooling_; }
  uint16_t CellSeq() const { return CellSeq_; }

 private:
  bool TrySetRes();
  void End(bool closed);

  std::string RawName;  // the RAM file being sent
  std::string Title;
  std::string pending_;  // a SETRES whose file does not exist yet
  bool Spooling_ = false;
  bool started_ = false;  // the window is open
  bool over_ = false;
  RamRef RawList;
  uint16_t CellSeq_ = 0;
};

}  // namespace tess
