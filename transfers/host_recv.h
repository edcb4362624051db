// HostRecvCell ("HOST_RECEIVE"): one file from the client into the upload directory.
//
// The transfer manager feeds it "CMD=SETRES DATA=" + a transfer descriptor + " EXTRA=" + the
// upload directory. The cell opens the client's progress window (HOST_RECEIVE); the client then
// sends the file as NEWBLOCK ... LASTBLOCK blocks, or on a network node copies it into the spool
// directory and sends NETFILE. LASTBLOCK or NETFILE ends in RECV_DONE to the parent; the
// caller's CLOSED or any failure in RECV_CANCEL. Both carry DATA= the receiver's handle.
//
// The name comes from the client, so it is reduced to a checked plain name (UploadName) and the
// target is created exclusively: an upload never leaves the directory, never replaces a file
// and never touches the area's own base files. A partial file this cell created is deleted
// whenever the transfer does not complete (CLOSED, a failure, the end of the call), so the
// caller can send that name again. Every write is checked and a failed one cancels: the
// manager never registers a short file. The target is closed before RECV_DONE, so its size and
// date can be read.
//
// Disk writes are batched through a write-behind buffer of about 48000 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "transfers/host_send.h"

namespace tess {

// The area uploads are registered in, whose base files lie in the upload directory.
inline constexpr std::string_view kNewFilesArea = "NEWFILES";

// The last component of a path as a client gives it: the text after the last "\", "/" or ":",
// trimmed. "C:\DOCS\REPORT.TXT" gives "REPORT.TXT", "C:x" gives "x".
std::string UploadBaseName(std::string_view client_path);

// The name an upload is stored under: UploadBaseName upper-cased, or "" (with the reason in
// why) for a name that must be refused: empty, dots only, control characters, "*" or "?",
// longer than 200 characters, one of the NEWFILES area's base files, or on a network node one
// of the spool protocol's own names.
std::string UploadName(std::string_view client_path, bool net_mode, std::string* why = nullptr);

class HostRecvCell : public CellProto {
 public:
  static constexpr std::size_t kWriteBehind = 47999;  // flushed once it holds more than this

  HostRecvCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               CallServices& services);
  ~HostRecvCell() override;

  void CommandProc() override;
  void Run() override;

  bool Inited() const { return inited_; }
  // Where the file goes: the upload directory + the checked name; "" before SETRES.
  const std::string& TargetPath() const { return target_; }

 private:
  void SetRes(std::string_view desc_name, std::string_view dir);
  void TakeBlock(const std::string& line, bool last);
  void TakeNetFile();
  bool CreateTarget();
  bool Flush();
  bool CloseTarget();
  void DropPartial();
  void Finish();
  void Fail(std::string_view why);
  void Closed();

  CallServices& services_;
  int fd_ = -1;            // the target while it is open
  bool created_ = false;   // this cell made the target (and deletes it unless finished)
  bool finished_ = false;  // RECV_DONE sent: the file is the caller's upload now
  bool over_ = false;      // done, cancelled or failed: nothing more is taken
  std::string InPath;      // the upload directory, ending in "/"
  std::string SendName;    // the checked, upper-cased name
  std::string ResName;     // the descriptor's RAM file
  std::string FileFirst;   // the name as announced (the spool file on a network node)
  std::string FileName;
  std::string DirName;
  int32_t CopySize = 1024;
  bool inited_ = false;
  std::string target_;
  std::string buffer_;  // the write-behind
};

}  // namespace tess
