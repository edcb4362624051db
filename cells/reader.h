// The message cells: ReaderCell "MSGREADER" shows one stored message, BullReadCell
// "BULL_READ" shows a text file of the host. Both send their text through the chunk spooler
// and handle only their first SETRES (a later one could point them at another message, area
// or file). Their ends close every RAM file they own, also in the middle of a text.
//
// The reader:
//   - SETRES DATA= id EXTRA= area [ROUTE= window]: the area is made active and must be the one
//     asked for; the title goes to the window, then the header form ("FROM=From,", "TO=To,",
//     "SUBJ=Subject,", "DATE=Date,") as MSGREADER to "*" for a window of its own (two blanks
//     before PEND=) or as NEWRES ... ROUTE= own handle to a window it takes over, then the
//     text without its hidden lines. The private area gives only the caller's own mail (the
//     base sees to it). Msg_Recv is set only when the caller is the addressee, by CRC and by
//     the stored name;
//   - a message not found shows only the title in a window taken over; with no window of its
//     own the reader shows "Message not Available." and ends;
//   - MSGNEXT / MSGPREV go to the parent list with EXTRA= the window and READER= the reader's
//     own handle; the reader stays until the list disposes of it. With the parent gone, the
//     reader gives the LAST / FIRST note itself;
//   - NEWMSG, REPLYMSG, MSGHISTORY open a writer or the history; CLOSED closes window and cell.
//
// The bulletin reader: SETRES DATA= host path TITLE=( title ): BULL_READ, SETTITLE, then the
// file's text, loaded whole up to 1 MiB (a longer file is cut, with a console line). The path
// is resolved as configured names are (VlConfig::ResolvePath, then ResolveCase); names from
// the client reach it only through the master cell, which has the node resolve them inside
// TEXTDIR. An empty DATA= or a file that cannot be read gives an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cells/chunk_spooler.h"
#include "cells/message_lists.h"

namespace tess {

class ReaderCell final : public CellProto {
 public:
  ReaderCell(CellNetProt& net, std::string_view handle, std::string_view parent, ListPorts ports);
  ~ReaderCell() override;

  void CommandProc() override;
  void Run() override;

  const std::string& RouteTo() const { return RouteTo_; }
  uint32_t MsgID() const { return MsgID_; }
  bool Spooling() const { return spool_.Spooling(); }

 private:
  void SetRes(std::string_view line);
  void NextPrev(bool next);
  void Close();

  ListPorts ports_;
  std::string RouteTo_;
  uint32_t MsgID_ = 0;
  uint32_t FolderRes = 0;
  bool set_ = false;
  bool closed_ = false;
  ChunkSpooler spool_;
};

class BullReadCell final : public CellProto {
 public:
  static constexpr int32_t kMaxText = 1 << 20;

  BullReadCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               SessionServices& session);
  ~BullReadCell() override;

  void CommandProc() override;
  void Run() override;

  bool Spooling() const { return spool_.Spooling(); }

 private:
  void SetRes(std::string_view line);

  SessionServices& session_;
  bool set_ = false;
  bool closed_ = false;
  ChunkSpooler spool_;
};

}  // namespace tess
