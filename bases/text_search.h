// Text search over an area's .TXT: the question TXT_Search answers (does the text chain that
// starts at a block contain the key, a-z folded), asked in place on a read-only mapping of the
// file instead of a read per block, and the same question over every message of an area.
//
// What a chain is: the blocks from the given one on, while they carry the first block's owner
// id, up to and including the block with TXT_Last = 1 or the end of the file; each block gives
// min(TXT_LEN, 199) bytes, cut at a NUL. The key (trimmed, a-z upper-cased; an empty key is
// never found) is searched in the concatenation of those texts, so a key that spans any join
// of blocks is found.
//
// The scan filters each block 16 bytes at a time on the key's first and last bytes (folded)
// and checks the key only where both match; the bytes that join two blocks are checked apart.
// Mappings cover only what fstat reports; every use checks the size again first, so a file
// shortened by a tool is never read past its end by a later call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/shared_file.h"

namespace tess {

// The key as the search compares it: folded, with a per-byte test that needs no table.
class FoldedKey {
 public:
  explicit FoldedKey(std::string_view text);  // trimmed and folded here
  bool Empty() const { return key_.empty(); }
  std::size_t Size() const { return key_.size(); }
  const std::string& Text() const { return key_; }
  // Whether the folded text at p (Size() bytes) is the key.
  bool MatchAt(const uint8_t* p) const;
  // Whether the key occurs in data[0, n) (raw bytes, folded while compared).
  bool FindIn(const uint8_t* data, std::size_t n) const;

 private:
  std::string key_;
};

// The a-z fold of one byte.
inline uint8_t FoldByte(uint8_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

// A read-only shared mapping of an open file, as large as fstat last said.
class TextMapping {
 public:
  TextMapping() = default;
  ~TextMapping();
  TextMapping(const TextMapping&) = delete;
  TextMapping& operator=(const TextMapping&) = delete;

  // Maps fd again when its size or identity changed; false when fstat fails (nothing mapped).
  // st, when given, is the fstat of fd just taken.
  bool Refresh(int fd, const struct stat* st = nullptr);
  const uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  uint64_t Inode() const { return ino_; }
  uint64_t Device() const { return dev_; }
  void Reset();

 private:
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  uint64_t dev_ = 0, ino_ = 0;
};

// Whether the chain at block loc of a mapped .TXT of `blocks` whole blocks contains the key.
// When ran_off is given it is set when the chain reached the end of the blocks without its
// last block (a chain that may still grow).
bool ChainContains(const uint8_t* txt, int64_t blocks, int64_t loc, const FoldedKey& key,
                   bool* ran_off = nullptr);

// Calls fn(data, n) for each block's text of the chain at loc, in order (raw bytes), while fn
// returns true. Returns false when the chain ran off the end of the blocks without its last
// block (it may still grow), true otherwise.
template <typename Fn>
bool ForEachChainPiece(const uint8_t* txt, int64_t blocks, int64_t loc, Fn&& fn) {
  constexpr int64_t kBlock = 207;
  constexpr std::size_t kData = 6, kMaxText = 199;
  if (txt == nullptr || loc < 0) return true;
  const uint8_t* first = txt + loc * kBlock;
  for (int64_t n = loc; n < blocks; ++n) {
    const uint8_t* b = txt + n * kBlock;
    if (n != loc && std::memcmp(b, first, 4) != 0) return true;  // another owner's block
    std::size_t len = b[4] < kMaxText ? b[4] : kMaxText;
    if (const void* nul = std::memchr(b + kData, 0, len)) {
      len = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (b + kData));
    }
    if (!fn(b + kData, len) || b[5] == 1) return true;
  }
  return false;
}

// What a process keeps for text search: the mapped .TXT files and, per area, its mappings,
// its side file (mapped shared) and the tail the side file does not cover yet. Keyed by file
// (device and inode), holding nothing of a caller; the process's BaseCache owns one.
class SearchState {
 public:
  SearchState();
  ~SearchState();
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
  // Forgets every mapping and side file, as a process that starts afresh.
  void Clear();

  struct Tables;
  std::unique_ptr<Tables> tables;
};

// The chain at text_loc of an open .TXT contains the key: one fstat and the mapped scan. The
// mapping is kept in state (per file), so a node maps each .TXT once.
bool SearchTextAt(SearchState& state, const SharedFile& txt, int64_t text_loc,
                  std::string_view key);

// Where an area's files are, for the whole-area search.
struct SearchArea {
  const SharedFile* idx = nullptr;
  const SharedFile* txt = nullptr;
  std::size_t idx_record = 32;   // .IDX record size (32 messages, 36 files)
  std::size_t text_loc_at = 24;  // TEXT_LOC's offset in a .IDX record
  uint32_t handle = 0;           // the area's handle, kept in its side file
  std::string side_path;         // the area's side file (<AREA>.TRI)
};

// How a whole-area search is to be answered: kAuto as described below; kScan always by the
// scan (for the benchmark and the tests).
enum class SearchMode { kAuto, kScan };

// The .IDX record numbers, ascending, whose text chain contains the key: the same records as
// asking SearchTextAt of every record's TEXT_LOC in turn. Keys of three bytes and more use the
// area's trigram side file (built, extended or rebuilt here as needed, and answered by the
// scan when it cannot be written); shorter keys, and kScan, scan every chain. Every record
// committed before the call is seen: both files are looked at (fstat) first.
std::vector<int32_t> SearchAreaText(SearchState& state, const SearchArea& area,
                                    std::string_view key, SearchMode mode = SearchMode::kAuto);

// Rebuilds the area's side file from the record files; false when it cannot be written.
bool ReindexArea(SearchState& state, const SearchArea& area);

}  // namespace tess
