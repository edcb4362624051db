// Icon libraries: NAME.NDX (8-byte records {u32 IconID, u16 IconUse, i16 IconPtr}) and NAME.DAT
// (2048-byte records {1024 Idata4, 1024 Idata8}, 32 by 32 colour numbers, 255 transparent), both
// little-endian, without a header, read field by field.
//
// The reader opens both files read-only and never writes them: a missing file is created empty
// (when the directory allows it), an existing one is never truncated, and a library that cannot
// be opened at all reads as empty. An IconPtr that is negative or lies past the end of NAME.DAT
// names no picture. The writer (test fixtures, vlcomp --icons) replaces both files atomically.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::display {

inline constexpr size_t kIndexRecordSize = 8;
inline constexpr size_t kIconRecordSize = 2048;
inline constexpr size_t kIndexScanBlock = 2048;  // records per read of the index
inline constexpr uint8_t kTransparent = 255;

using IconPixels = std::array<uint8_t, 1024>;

struct IconIndexRecord {
  uint32_t id = 0;
  uint16_t use = 0;
  int16_t ptr = 0;
};

class IconLibrary {
 public:
  IconLibrary() = default;
  ~IconLibrary() { Close(); }
  IconLibrary(const IconLibrary&) = delete;
  IconLibrary& operator=(const IconLibrary&) = delete;

  // Opens dir/NAME.NDX and dir/NAME.DAT (any letter case on disk; "" for the start directory).
  // False when the library reads as empty because a file could neither be opened nor made.
  bool Open(const std::string& dir, const std::string& name);
  void Close();

  // Index records: how many there are, one by number (0-based), and the first holding an id
  // (with its 0-based position), scanning in blocks of kIndexScanBlock records.
  uint32_t Count() const;
  std::optional<IconIndexRecord> Record(uint32_t n) const;
  std::optional<std::pair<uint32_t, IconIndexRecord>> Find(uint32_t id) const;
  // One half of data record `ptr`: Idata8 when `second`, else Idata4. False for a record that
  // is not wholly in the file.
  bool ReadPicture(int16_t ptr, bool second, IconPixels* out) const;

 private:
  int ndx_ = -1, dat_ = -1;
};

struct IconSource {
  uint32_t id = 0;
  uint16_t use = 0;
  IconPixels data4{};  // Idata4
  IconPixels data8{};  // Idata8
};

// Writes dir/NAME.NDX and dir/NAME.DAT: record i of each for icons[i]. False with `error`.
bool WriteIconLibrary(const std::string& dir, const std::string& name,
                      const std::vector<IconSource>& icons, std::string* error);

}  // namespace tess::display
