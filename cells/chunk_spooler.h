// ChunkSpooler: the one way the reader, the writer and the bulletin reader send a text to a
// client window.
//
// The text (a RAM file the spooler owns from Start on) goes out in 512-byte chunks, each in a
// fresh RAM file handed to the link under a second fresh packet handle:
//   "CMD=MSGTEXT DATA=" c " SEQ=" n " PEND=" c ".RES," size
// with n counted from 0 for the cell. A chunk is queued only while the link's pacing rule
// (LinkPort::MayQueuePiece(4), the limit the preview keeps) allows it, so a long text never
// floods the line or starves the lists; while it allows, further chunks go in the same run.
// An empty text sends no chunk. The text file is closed when its last chunk is queued, and by
// Stop (the cell's end), also in the middle of the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ramfile.h"

namespace tess {

struct CellContext;

class ChunkSpooler {
 public:
  static constexpr int32_t kChunk = 512;
  static constexpr int kPaceLimit = 4;
  // Chunks queued in one run at most, whatever the link takes.
  static constexpr int kMaxPerRun = 32;

  // Takes `text` (null: nothing to send) and rewinds it. A text already spooling is closed.
  void Start(CellContext& ctx, RamFileObj* text);
  // Queues what the pacing rule allows for `dest`; returns the chunks queued.
  int Pump(CellContext& ctx, std::string_view dest);
  // Closes the text, wherever the spool stands.
  void Stop(CellContext& ctx);

  bool Spooling() const { return static_cast<bool>(text_); }
  uint16_t NextSeq() const { return seq_; }

 private:
  RamRef text_;
  uint16_t seq_ = 0;
};

}  // namespace tess
