// TransManCell ("TRANSMAN"): the session's transfer manager, one per call.
//
// It works off the node's two file queues, one file of each at a time: a download from SendQ
// is copied into the node's own temporary directory (TEMPDIR/N<node>/, so that nodes sending
// the same name never share a copy) and handed to a HOST_SEND cell; an upload from ReceiveQ
// goes to a HOST_RECEIVE cell with the upload directory. The next of each kind starts only when
// the running one has reported back (SEND_DONE / SEND_CANCEL, RECV_DONE / RECV_CANCEL, each with
// DATA= the transfer cell's handle). A finished upload is registered in the NEWFILES area with
// the size and date of the file as received; a cancelled one is not. The temporary copy of a
// download is deleted when it ends, however it ends, and when the call ends.
//
// Status lines go to the manager (code 2): "File Transfer Started "NAME"", "File Transfer Done",
// "File Transfer Cancelled", "File Receive Started "NAME"", "File Receive Done", "File Receive
// Cancelled".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"

namespace tess {

class BaseServices;

class TransManCell final : public CellProto {
 public:
  static constexpr std::string_view kName = "TRANSMAN";

  // From `services`: the node number (its temporary directory is TEMPDIR/N<node>/), TEMPDIR
  // and NewFilesDIR (uploads and the NEWFILES area), the caller's name for FIL_FROM, the
  // reports, and the node's file base, which registers the uploads.
  TransManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               BaseServices& services);
  ~TransManCell() override;

  void CommandProc() override;
  void Run() override;

  bool Sending() const { return !sender_.empty(); }
  bool Receiving() const { return !receiver_.empty(); }
  // The temporary copy of the running download; "" when none.
  const std::string& LastOut() const { return LastOut_; }
  // Where this node's downloads are copied: TEMPDIR/N<node>/.
  std::string NodeTempDir() const;

 private:
  void StartDownload();
  void StartUpload();
  void EndDownload(bool done);
  void EndUpload(bool done);
  void Register();
  void Report(std::string_view text);
  void Refuse(std::string_view log, std::string_view note);

  BaseServices& services_;
  std::string temp_dir_;           // TEMPDIR, ending in "/"
  std::string new_files_dir_;      // NewFilesDIR, ending in "/"
  std::string sender_, receiver_;  // handles of the running transfer cells
  std::string LastOut_;
  std::string InFile;
  int32_t InSize = 0;
  std::string InDesc;
  uint16_t InClass = 0;
  std::string in_name_;  // the checked name the upload is stored under
};

}  // namespace tess
