// The trigram side file of an area (<AREA>.TRI beside its .IDX, .HDR and .TXT): for every
// folded trigram of the area's texts, the ascending .IDX record numbers whose text chain holds
// it. It is derived data: any node rebuilds it from the record files, and it is never trusted
// past what they say (every candidate it gives is checked against the text).
//
// Layout (little-endian): the header, the page table, the directory, the postings, the
// unsure list.
//   header (128 bytes)
//     0  magic "TESSTRI\x1A"        8  version (1)         12 the area's handle
//     16 .IDX inode                 24 .IDX bytes covered  32 .IDX record size
//     36 TEXT_LOC's offset in it    40 .TXT inode          48 .TXT bytes covered
//     56 MSG_ID and 60 TEXT_LOC of the last covered .IDX record
//     64 trigram count              68 unsure count        72 directory offset
//     80 postings offset            88 postings bytes      96 unsure offset
//     104 file size                 112 checksum of the header (this field zero), the
//                                       page table and the unsure list
//     116 directory pages           120 page table offset
//   page table: per page of 128 directory entries, its first code and the checksum of its
//     entries (a reader checks a page when it first uses it, so a node touches only the pages
//     of the trigrams it looks up)
//   directory: one 32-byte entry per trigram, ascending by code: code (b0 << 16 | b1 << 8 |
//     b2 of the folded bytes), record count, offset in the postings (8 bytes), byte count,
//     the last record, the checksum of its postings, zero
//   postings: per trigram, each record as the LEB128 of its distance from the one before (the
//     first from -1)
//   unsure list: the covered records whose chain ran off the end of the covered .TXT (they
//     are always checked against the text)
//
// A file whose header, directory or unsure list fails the checks, or whose postings fail
// theirs when first used, is damaged; one whose area, inodes or last covered record differ
// from the record files is stale or foreign; either is rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

inline constexpr std::size_t kTrigramHeaderSize = 128;
inline constexpr std::size_t kTrigramEntrySize = 32;
inline constexpr std::size_t kTrigramPage = 128;  // directory entries per checked page
inline constexpr uint32_t kTrigramVersion = 1;

// What the record files say now; a side file is used only when it agrees.
struct TrigramExpect {
  uint32_t handle = 0;
  uint64_t idx_ino = 0, txt_ino = 0;
  uint64_t idx_size = 0, txt_size = 0;  // the files' sizes now
  uint32_t idx_record = 32, text_loc_at = 24;
  const uint8_t* idx = nullptr;  // the mapped .IDX, idx_size bytes
};

struct TrigramHeader {
  uint32_t version = 0, handle = 0;
  uint64_t idx_ino = 0, idx_covered = 0;
  uint32_t idx_record = 0, text_loc_at = 0;
  uint64_t txt_ino = 0, txt_covered = 0;
  uint32_t last_id = 0, last_loc = 0;
  uint32_t trigrams = 0, unsure = 0;
  uint64_t dir_off = 0, post_off = 0, post_bytes = 0, unsure_off = 0, file_size = 0;
  uint32_t checksum = 0;
  uint32_t pages = 0;
  uint64_t page_off = 0;
};

// A checksum of bytes (fast, not cryptographic), chained through seed.
uint32_t SideChecksum(const uint8_t* data, std::size_t n, uint32_t seed = 0);

// A side file's bytes, read in place. Every accessor bounds what it reads by the size given.
class TrigramReader {
 public:
  // Checks the header, the page table and the unsure list; false when damaged. Directory
  // pages and postings are checked when first used.
  bool Attach(const uint8_t* data, std::size_t size);
  bool Attached() const { return data_ != nullptr; }
  void Detach();
  // Whether it describes these record files (area, inodes, covered prefix unchanged).
  bool Agrees(const TrigramExpect& e) const;
  const TrigramHeader& Header() const { return h_; }
  uint32_t CoveredRecords() const;
  // Records holding the trigram (0 when absent, UINT32_MAX when its directory page is
  // damaged).
  uint32_t Count(uint32_t code) const;
  // The records holding the trigram, ascending, appended to out; false when its postings are
  // damaged (out is then left as it was).
  bool Postings(uint32_t code, std::vector<uint32_t>& out) const;
  const std::vector<uint32_t>& Unsure() const { return unsure_; }
  // Entry i of the directory: code, count, raw postings (for extending the file).
  struct Entry {
    uint32_t code = 0, count = 0, bytes = 0, last = 0, check = 0;
    uint64_t offset = 0;
  };
  std::size_t Entries() const { return h_.trigrams; }
  Entry EntryAt(std::size_t i) const;
  const uint8_t* PostingBytes(const Entry& e) const { return data_ + h_.post_off + e.offset; }
  // Whether directory page p passes its checks (checked once).
  bool PageOk(std::size_t p) const;

 private:
  static constexpr int64_t kDamaged = -2;
  int64_t Find(uint32_t code) const;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  TrigramHeader h_;
  std::vector<uint32_t> unsure_;
  mutable std::vector<uint8_t> verified_;  // per entry's postings: 0 unknown, 1 good, 2 damaged
  mutable std::vector<uint8_t> pages_ok_;  // per directory page, the same
};

// Folded trigram codes of a key, distinct (none for keys under three bytes).
std::vector<uint32_t> KeyTrigrams(const std::string& folded_key);

// What a side file is built from: the mapped record files as they are now.
struct TrigramSource {
  uint32_t handle = 0;
  uint64_t idx_ino = 0, txt_ino = 0;
  const uint8_t* idx = nullptr;
  std::size_t idx_size = 0;
  uint32_t idx_record = 32, text_loc_at = 24;
  const uint8_t* txt = nullptr;
  std::size_t txt_size = 0;
};

// Writes the side file for every record of src through write, in order; the postings of old
// (which must agree with src) are taken over as they are and only the records after it are
// read. False when write fails or old's postings fail their checks.
bool BuildTrigramFile(const TrigramSource& src, const TrigramReader* old,
                      const std::function<bool(std::string_view)>& write);

// Trigram postings of a few records kept in memory (the tail a side file does not cover yet).
class TrigramTail {
 public:
  void Reset(uint32_t from);
  uint32_t From() const { return from_; }
  uint32_t To() const { return to_; }
  // Adds records [To(), n) of src.
  void Extend(const TrigramSource& src, uint32_t n);
  // Candidates among the tail's records for the key's trigrams, appended to out.
  void Candidates(const std::vector<uint32_t>& codes, std::vector<uint32_t>& out);

 private:
  uint32_t from_ = 0, to_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;  // (code, record), sorted when queried
  bool sorted_ = true;
  std::vector<uint32_t> unsure_;
};

}  // namespace tess
