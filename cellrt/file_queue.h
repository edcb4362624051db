// A node file queue: the files the host is to send (SendQ, downloads the caller asked for) or
// to receive (ReceiveQ, uploads the client announced), worked off by the transfer manager.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

struct QueueElement {
  std::string FilePath;  // whole: a cut path could name another file
  int32_t FileSize = 0;
  std::string FileDesc;  // 600 characters
  uint16_t FileClass = 0;
};

class QueueObj {
 public:
  static constexpr std::size_t kSize = 16;

  // Appends an entry; false when 16 are queued.
  bool AddQueue(std::string_view path, int32_t size, std::string_view desc, uint16_t file_class);
  // Takes the first entry; false when the queue is empty.
  bool ExtractFile(std::string& path, int32_t& size, std::string& desc, uint16_t& file_class);
  int QueueOfs() const { return ofs_; }
  void Clear();

 private:
  std::array<QueueElement, kSize> list_{};
  int ofs_ = 0;
};

}  // namespace tess
