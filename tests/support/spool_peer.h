// A scripted client on the network spool directory, written from the wire description alone
// (its own framing and its own bitwise CRC, nothing shared with the link's code), so that a
// misreading made on both sides still shows. It writes XXXXXXXX.CLI block files the way a
// client must (TEMP.CLI, then rename), reads the host's .HST files in order, and can break the
// rules on purpose: leave a TEMP file, skip a number, write an empty file or a bad length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::test {

struct PeerFrame {
  int kind = 0;
  std::string dest;  // blanks removed
  std::string data;
};

class SpoolPeer {
 public:
  explicit SpoolPeer(std::string call_dir);

  // One frame as the wire has it.
  static std::string Frame(int kind, const std::string& dest, const std::string& data);
  // One block file's content around a slice of the frame stream.
  static std::string Block(uint8_t seq, const std::string& data);

  // Writes the next .CLI file holding `stream` (a frame or several), correctly.
  std::string Send(const std::string& stream);
  // Sends a command line to a handle.
  std::string SendCommand(const std::string& dest, const std::string& line);
  // Writes raw content as the next .CLI file (for bad lengths); the number advances.
  std::string SendRaw(const std::string& content);
  // The rule-breakers.
  void LeaveTemp(const std::string& content);  // TEMP.CLI, never renamed
  void SkipNumber() { ++next_out_; }           // the next file gets number + 1
  std::string WriteEmptyNext();                // the next number, 0 bytes (number not advanced)
  void WriteClose();                           // C_CLOSE

  // Reads every .HST file that is there, in order, deleting each; returns the frames completed.
  std::vector<PeerFrame> Receive();
  uint32_t FilesRead() const { return next_in_; }
  // Lengths of the data parts of the block files read, in order.
  const std::vector<std::size_t>& BlockSizes() const { return block_sizes_; }

  static uint32_t Crc(const std::string& bytes);  // register FFFFFFFF, no final inversion
  static std::string Name(uint32_t seq, const char* ext);

 private:
  std::string dir_;
  uint32_t next_out_ = 0;
  uint32_t next_in_ = 0;
  uint8_t seq_ = 0;
  std::string stream_;  // frame bytes not yet complete
  std::vector<std::size_t> block_sizes_;
};

}  // namespace tess::test
