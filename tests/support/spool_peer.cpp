/*
 * Plays the client's end of a link carried by numbered files in one directory. Outgoing text
 * becomes a frame, the frame goes into a checksummed block, and the block lands in the next .CLI
 * file. Incoming .HST blocks are joined into one byte stream, from which whole frames are cut.
 * File numbers for each direction and the block sequence live in the object and advance
 * separately.
 */
#include "tests/support/spool_peer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tess::test {

namespace fs = std::filesystem;

namespace {

std::string Hex(uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

void Put(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

SpoolPeer::SpoolPeer(std::string call_dir) : dir_(std::move(call_dir)) {
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
}

uint32_t SpoolPeer::Crc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

std::string SpoolPeer::Name(uint32_t seq, const char* ext) { return Hex(seq, 8) + ext; }

std::string SpoolPeer::Frame(int kind, const std::string& dest, const std::string& data) {
  std::string d = dest.substr(0, 8);
  d.resize(8, ' ');
  // Frame(1, "AB", "hi") gives "!0002AB", six blanks, then "hi": 13 header bytes before the data.
  return std::string(1, static_cast<char>(kind + 32)) + Hex(static_cast<uint32_t>(data.size()), 4) +
         d + data;
}

std::string SpoolPeer::Block(uint8_t seq, const std::string& data) {
  // The CRC covers the sequence digits and the data, but not the length.
  const std::string tail = Hex(seq, 2) + data;
  return Hex(static_cast<uint32_t>(data.size()), 4) + Hex(Crc(tail), 8) + tail;
}

std::string SpoolPeer::SendRaw(const std::string& content) {
  const std::string name = Name(next_out_++, ".CLI");
  Put(dir_ + "TEMP.CLI", content);
  fs::rename(dir_ + "TEMP.CLI", dir_ + name);
  return name;
}

// The first block carries sequence 01 in file 00000000; after FF the sequence wraps to 00.
std::string SpoolPeer::Send(const std::string& stream) { return SendRaw(Block(++seq_, stream)); }

std::string SpoolPeer::SendCommand(const std::string& dest, const std::string& line) {
  return Send(Frame(1, dest, line));
}

void SpoolPeer::LeaveTemp(const std::string& content) { Put(dir_ + "TEMP.CLI", content); }

std::string SpoolPeer::WriteEmptyNext() {
  const std::string name = Name(next_out_, ".CLI");
  Put(dir_ + name, "");
  return name;
}

void SpoolPeer::WriteClose() { Put(dir_ + "C_CLOSE", "CLOSE LINK\r\n"); }

std::vector<PeerFrame> SpoolPeer::Receive() {
  std::vector<PeerFrame> frames;
  for (;;) {
    const std::string path = dir_ + Name(next_in_, ".HST");
    std::error_code ec;
    // An empty file ends the loop like an absent one and stays for a later call.
    if (!fs::exists(path, ec) || fs::file_size(path, ec) == 0) break;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    fs::remove(path, ec);
    ++next_in_;
    const std::string block = ss.str();
    const std::size_t n = std::stoul(block.substr(0, 4), nullptr, 16);
    block_sizes_.push_back(n);
    stream_ += block.substr(14, n);
  }
  while (stream_.size() >= 13) {
    const std::size_t n = std::stoul(stream_.substr(1, 4), nullptr, 16);
    // A frame may span block files, so its start waits in stream_.
    if (stream_.size() < 13 + n) break;
    PeerFrame f;
    f.kind = stream_[0] - 32;
    for (char c : stream_.substr(5, 8)) {
      if (c != ' ') f.dest += c;
    }
    f.data = stream_.substr(13, n);
    stream_.erase(0, 13 + n);
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace tess::test
