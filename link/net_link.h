// P_NetObj: the network transport. Host and client exchange numbered block files in a shared
// spool directory: the host writes XXXXXXXX.HST and reads XXXXXXXX.CLI (the client the other
// way round), each file one block of the frame stream, numbered from 00000000 in every call.
//
// A writer creates TEMP + its extension anew, writes the whole block, closes it and renames it
// to the next number, so a reader sees only complete files; the number advances only after the
// rename succeeded (a failed write is kept and retried on the next run). A reader takes the
// files in number order, at most 25 per run, deletes each after reading, and stops at a file
// that is missing or still empty. Lengths are checked (the network has no CRC check), and a
// corrupt file ends the call, since the stream cannot be resynchronised.
//
// The link is opened on the spool root and reads and writes no block files there: only once
// the answering cell has switched it into the call's directory does it run. The end of the
// call is signalled by a close file in the call directory: C_CLOSE from the client, H_CLOSE
// ("CLOSE LINK") from the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/psync.h"

namespace tess {

class P_NetObj : public PSyncObj {
 public:
  static constexpr int kFilesPerRun = 25;
  static constexpr uint32_t kCloseWaitMs = 5000;

  // root: the spool root (a POSIX path; "/" is appended when missing).
  P_NetObj(CellContext& ctx, bool is_host, std::string root);
  // On the host, in a call directory: writes H_CLOSE and waits 5 s, unless the process ends.
  ~P_NetObj() override;

  // Switches into the call's directory (created when missing); the numbering starts again.
  void EnterCallDir(std::string dir);
  bool InCallDir() const { return in_call_; }
  const std::string& Root() const { return root_; }
  const std::string& SpoolDir() const { return dir_; }
  // Whether a block file from the peer has been read since the switch.
  bool PeerBlockSeen() const { return peer_seen_; }
  // The peer's close file in the call directory (size > 0): deleted, and true.
  bool TakeCloseRequest();
  // Set when the whole process is ending: the close wait is skipped.
  void SetProcessEnding(bool ending) { process_ending_ = ending; }
  // A call whose client sends no block file within this many seconds of the switch into the
  // call directory ends (a client that died after NETINIT). 0: no limit.
  void SetStartWait(uint32_t seconds) { start_wait_s_ = seconds; }

  void Run() override;
  void PacketOUT() override;
  void PacketIN() override;

  uint32_t In_Seq = 0;
  uint32_t Out_Seq = 0;
  const std::string InExt;
  const std::string OutExt;
  std::string LastPktFile;

  // The block file name for a number: 8 upper-case hexadecimal digits and the extension.
  static std::string BlockFileName(uint32_t seq, std::string_view ext);

 private:
  bool WritePending();
  // The path of `name` in the call directory: the exact name, or a case-insensitive match.
  std::string FindInDir(const std::string& name) const;

  const bool is_host_;
  std::string root_;
  std::string dir_;
  bool in_call_ = false;
  bool peer_seen_ = false;
  bool busy_ = false;
  bool pending_ = false;  // a block built but not yet written into place
  std::size_t pending_size_ = 0;
  bool process_ending_ = false;
  bool write_noted_ = false;
  uint32_t start_wait_s_ = 60;
  uint64_t call_started_ms_ = 0;
};

}  // namespace tess
