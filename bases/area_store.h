// What the message base and the file base share: the environment a base object is built in,
// the random source, the user-name hash, record files, text chains and history files.
//
// Locking and ordering rules (kept by both bases):
//   - the writer lock of an area is an exclusive OFD lock on its .IDX, held for a whole append
//     or attribute update; GO.GDX has its own lock, always taken after the area's; readers
//     take none;
//   - record numbers are floor(size / record size), taken under the lock, so a torn record
//     left by a killed writer is overwritten by the next append;
//   - data goes before the index record that points to it (.HDR, .TXT, then .IDX, the commit
//     point), each record in one pwrite;
//   - an area file is created only when it is absent, never truncated; an existing file that
//     cannot be opened leaves the area closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bases/records.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/shared_file.h"
#include "platform/console.h"

namespace tess {

// Random(n): a number from 0 to n-1. One generator per process; tests inject their own.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint32_t Random(uint32_t n) = 0;
};

class StdRandom final : public RandomSource {
 public:
  StdRandom() : gen_(std::random_device{}()) {}
  uint32_t Random(uint32_t n) override {
    return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_);
  }

 private:
  std::mt19937 gen_;
};

// What a base object needs from the node: RAM files for the texts it hands out, the console
// for notes, the random source, and where the area lists are and how their DOS-style
// directories map onto this host.
struct BaseEnv {
  RamFileTable* files = nullptr;
  platform::Console* console = nullptr;
  RandomSource* random = nullptr;
  std::string index_dir;  // INDEXDIR: MSGLIST.DAT, FILELIST.DAT, GO.GDX
  DriveMap drives;
  std::string home;
};

// The user base's name hash (GetNameCRC) as the plain number HIS_WHAT holds; never mixed with
// StringCRC. ("abc" gives 4E7775B4.)
uint32_t UserNameCRC(std::string_view name);

// The index-record name CRC: StringCRC of the upper-cased, trimmed name.
uint32_t IndexNameCRC(std::string_view name);

// Opens an area file: the existing file of that name in any letter case, else (with create)
// a new upper-case file. Never truncates.
std::unique_ptr<SharedFile> OpenAreaFile(const std::string& dir, const std::string& name,
                                         bool create, SharedFile::Status* status);
// The existing file in any letter case, else the upper-case name it would be created under.
std::string AreaFilePath(const std::string& dir, const std::string& name);

// Whole records in a file: floor(size / record size); 0 on error.
int32_t RecordCount(const SharedFile& f, std::size_t record_size);

// Reads record n into a zeroed T; false (T stays zeroed) when n is outside the file or the
// read fails.
template <typename T>
bool ReadRecord(const SharedFile* f, int64_t n, T& out) {
  out = T{};
  if (f == nullptr || n < 0) return false;
  uint8_t buf[T::kSize];
  if (!f->ReadAt(n * static_cast<int64_t>(T::kSize), buf, T::kSize)) return false;
  Decode(buf, out);
  return true;
}

template <typename T>
bool WriteRecord(SharedFile* f, int64_t n, const T& rec) {
  if (f == nullptr || n < 0) return false;
  uint8_t buf[T::kSize];
  Encode(rec, buf);
  return f->WriteAt(n * static_cast<int64_t>(T::kSize), buf, T::kSize);
}

// Reads up to max records from record first on.
template <typename T>
std::vector<T> ReadRecords(const SharedFile& f, int32_t first, int32_t max) {
  std::vector<T> out;
  if (first < 0 || max <= 0) return out;
  std::vector<uint8_t> buf(static_cast<std::size_t>(max) * T::kSize);
  const int64_t have = f.Size() / static_cast<int64_t>(T::kSize) - first;
  if (have <= 0) return out;
  const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(have, max));
  if (!f.ReadAt(int64_t{first} * static_cast<int64_t>(T::kSize), buf.data(), n * T::kSize)) {
    return out;
  }
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) Decode(buf.data() + i * T::kSize, out[i]);
  return out;
}

// The blocks of one text: (size div capacity) + 1 blocks of at most capacity bytes, each
// zero-filled with TXT_LEN, TXT_Last on the last and the owner's id, encoded back to back.
std::string EncodeTextBlocks(uint32_t id, std::string_view text, std::size_t capacity);

// The text of the chain that starts at block loc. The chain ends at its last block, at the
// end of the file, at a read error, or before a block of another owner (older files may hold
// interleaved writes). owner gets the first block's id (0 when there is none).
std::string ReadTextChain(const SharedFile* txt, int64_t loc, uint32_t* owner = nullptr);

// Whether the chain at loc contains key (upper-cased, trimmed; an empty key is never found).
// Each block's text is upper-cased and searched behind the last (key length - 1) characters
// carried from the blocks before, so a key that spans blocks is found.
bool SearchTextChain(const SharedFile* txt, int64_t loc, std::string_view key);

// A history file: loaded whole; appended one record under the caller's area lock (the file
// is created when absent, never truncated).
std::vector<BASEHIS> LoadHistoryFile(const std::string& dir, const std::string& name);
bool AppendHistoryFile(const std::string& dir, const std::string& name, const BASEHIS& rec);

// An area directory from a list's DOS-style value, as a host path ending in "/" with its
// existing components found in any letter case. Never upper-cased or cut.
std::string AreaDirectory(std::string_view value, const BaseEnv& env);

// The lines of a text list in dir (found in any letter case), CR LF or LF ended; none when
// the file is missing.
std::vector<std::string> ReadListFile(const std::string& dir, const std::string& name);

// The areas of MSGLIST.DAT or FILELIST.DAT: a hex handle, the file directory (file base only),
// the base path and the area's name on each line. A handle that is not the CRC of the base
// file's name is noted on the console and kept.
struct AreaListEntry {
  uint32_t handle = 0;
  std::string file_path;  // empty for the message base
  std::string base_path;
  std::string name;
};
std::vector<AreaListEntry> ReadAreaList(const BaseEnv& env, const std::string& list,
                                        bool has_file_path);
// An area handle from a list or a client: exactly eight hexadecimal digits once trimmed.
bool ParseAreaHandle(std::string_view text, uint32_t& handle);

// A new RAM file under prefix + a number no open file uses.
RamFileObj* OpenUniqueRamFile(RamFileTable& files, std::string_view prefix, std::size_t size);

}  // namespace tess
