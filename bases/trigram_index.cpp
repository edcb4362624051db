/*
 * Turns the folded text of each record's chain into three-byte codes, stores for each code the
 * records that hold it, and reads those lists back with every section checked. BuildTrigramFile
 * merges an older file's lists with newly read records and hands the result to a writer;
 * TrigramReader works in the opposite direction, and Attach must succeed before its lookups give
 * anything. TrigramTail does the same job in memory for records not yet in a file. Both writers
 * get codes from ChainTrigrams, and KeyTrigrams packs a key in the same way, so the codes compare
 * directly.
 */
#include "bases/trigram_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "bases/text_search.h"
#include "platform/le.h"

namespace tess {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'E', 'S', 'S', 'T', 'R', 'I', 0x1A};
constexpr int64_t kBlock = 207;

uint64_t Get64(const uint8_t* p) { return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32); }
void Put64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Writes seven bits per byte, lowest first, with the high bit meaning that more follow: 300
// becomes 0xAC 0x02. Zero still takes one byte, so a list of n distances has at least n bytes,
// which PageOk relies on.
void PutVarint(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// One varint from [p, end); false when it runs off the end or is longer than 32 bits.
bool GetVarint(const uint8_t*& p, const uint8_t* end, uint32_t& v) {
  v = 0;
  for (int shift = 0; shift < 35 && p < end; shift += 7) {
    const uint8_t b = *p++;
    // The fifth byte supplies only bits 28 to 31, so any of its bits 4 to 6 would be lost in the
    // shift. A continuation bit there ends the loop and fails as well.
    if (shift == 28 && (b & 0x70) != 0) return false;
    v |= uint32_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

uint32_t RecordLoc(const uint8_t* idx, uint32_t rec_size, uint32_t loc_at, uint32_t r) {
  return GetLe32(idx + std::size_t{r} * rec_size + loc_at);
}

// Calls add(code) for every trigram of the chain's folded text (repeats included); returns
// false when the chain ran off the end of the blocks.
template <typename Add>
bool ChainTrigrams(const uint8_t* txt, int64_t blocks, int64_t loc, std::vector<uint8_t>& buf,
                   Add&& add) {
  buf.clear();
  // The pieces are joined before codes are taken, so a trigram that spans two blocks is found.
  // Folding here matches the folding of keys.
  const bool whole = ForEachChainPiece(txt, blocks, loc, [&](const uint8_t* d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) buf.push_back(FoldByte(d[i]));
    return true;
  });
  // Adding to i instead of subtracting from size() keeps texts under three bytes from wrapping
  // round; they give no codes. The text ABCD gives 0x414243 and 0x424344.
  for (std::size_t i = 0; i + 3 <= buf.size(); ++i) {
    add((uint32_t{buf[i]} << 16) | (uint32_t{buf[i + 1]} << 8) | buf[i + 2]);
  }
  return whole;
}

}  // namespace

uint32_t SideChecksum(const uint8_t* data, std::size_t n, uint32_t seed) {
  // The length goes into the starting state along with the seed, so the same bytes split
  // differently between chained calls give a different start.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ seed ^ (uint64_t{n} << 32);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // The copy allows data at any alignment, since postings start at arbitrary byte offsets.
    std::memcpy(&w, data + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  // Only the low half is returned, so the high half is folded into it first.
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

std::vector<uint32_t> KeyTrigrams(const std::string& key) {
  std::vector<uint32_t> codes;
  for (std::size_t i = 0; i + 3 <= key.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(key.data()) + i;
    codes.push_back((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
  }
  // Sorting brings repeats together for unique: ABABAB yields ABA and BAB once each, so no list is
  // looked up twice for one key.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// ---- reading ------------------------------------------------------------------------------

void TrigramReader::Detach() {
  // The reader does not own the bytes, so nothing is freed. A null data_ is what makes Attached()
  // false and the lookups refuse.
  data_ = nullptr;
  size_ = 0;
  h_ = TrigramHeader{};
  unsure_.clear();
  verified_.clear();
  pages_ok_.clear();
}

bool TrigramReader::Attach(const uint8_t* data, std::size_t size) {
  // Dropping the earlier file first means that a failed attach leaves the reader detached, not
  // still reading the old bytes.
  Detach();
  if (data == nullptr || size < kTrigramHeaderSize || std::memcmp(data, kMagic, 8) != 0) {
    return false;
  }
  TrigramHeader h;
  h.version = GetLe32(data + 8);
  h.handle = GetLe32(data + 12);
  h.idx_ino = Get64(data + 16);
  h.idx_covered = Get64(data + 24);
  h.idx_record = GetLe32(data + 32);
  h.text_loc_at = GetLe32(data + 36);
  h.txt_ino = Get64(data + 40);
  h.txt_covered = Get64(data + 48);
  h.last_id = GetLe32(data + 56);
  h.last_loc = GetLe32(data + 60);
  h.trigrams = GetLe32(data + 64);
  h.unsure = GetLe32(data + 68);
  h.dir_off = Get64(data + 72);
  h.post_off = Get64(data + 80);
  h.post_bytes = Get64(data + 88);
  h.unsure_off = Get64(data + 96);
  h.file_size = Get64(data + 104);
  h.checksum = GetLe32(data + 112);
  h.pages = GetLe32(data + 116);
  h.page_off = Get64(data + 120);
  const uint64_t n = size;
  // Comparing len with n - off, after off is known to fit, avoids the overflow that off + len
  // could have with damaged values.
  const auto within = [&](uint64_t off, uint64_t len) { return off <= n && len <= n - off; };
  const uint64_t dir_bytes = uint64_t{h.trigrams} * kTrigramEntrySize;
  // The sections must follow one another without gaps and end exactly at the file's size, so a cut
  // or lengthened file fails. With 300 trigrams there are 3 pages, the directory starts at 128 +
  // 24 = 152 and the postings at 152 + 9600 = 9752. The record size is tested for at least 4
  // before it is subtracted from or divided by.
  if (h.version != kTrigramVersion || h.file_size != n || h.idx_record < 4 ||
      h.text_loc_at > h.idx_record - 4 || h.idx_covered % h.idx_record != 0 ||
      h.idx_covered / h.idx_record > UINT32_MAX || h.txt_covered % kBlock != 0 ||
      h.pages != (uint64_t{h.trigrams} + kTrigramPage - 1) / kTrigramPage ||
      h.page_off != kTrigramHeaderSize || !within(h.page_off, uint64_t{h.pages} * 8) ||
      h.dir_off != h.page_off + uint64_t{h.pages} * 8 || !within(h.dir_off, dir_bytes) ||
      h.post_off != h.dir_off + dir_bytes || !within(h.post_off, h.post_bytes) ||
      h.unsure_off != h.post_off + h.post_bytes || !within(h.unsure_off, uint64_t{h.unsure} * 4) ||
      h.unsure_off + uint64_t{h.unsure} * 4 != n) {
    return false;
  }
  uint8_t head[kTrigramHeaderSize];
  std::memcpy(head, data, sizeof head);
  // The builder summed the header while this field was still zero, so the copy must look the same.
  // The sum then chains through the page table and the unsure list, in the builder's order.
  PutLe32(head + 112, 0);
  uint32_t sum = SideChecksum(head, sizeof head);
  sum = SideChecksum(data + h.page_off, std::size_t{h.pages} * 8, sum);
  sum = SideChecksum(data + h.unsure_off, std::size_t{h.unsure} * 4, sum);
  if (sum != h.checksum) return false;
  const uint64_t records = h.idx_covered / h.idx_record;
  // Find searches the page table by halves, which needs strictly rising first codes.
  for (std::size_t i = 1; i < h.pages; ++i) {
    if (GetLe32(data + h.page_off + i * 8) <= GetLe32(data + h.page_off + (i - 1) * 8))
      return false;
  }
  for (std::size_t i = 0; i < h.unsure; ++i) {
    const uint32_t r = GetLe32(data + h.unsure_off + i * 4);
    // Requiring each number to exceed the one before rules out duplicates and keeps the list
    // ascending, which BuildTrigramFile preserves when it appends later records.
    if (r >= records || (i > 0 && r <= unsure_.back())) {
      unsure_.clear();
      return false;
    }
    unsure_.push_back(r);
  }
  data_ = data;
  size_ = size;
  h_ = h;
  // Zero marks postings and pages as not yet checked; the results are filled in on first use, even
  // from const methods.
  verified_.assign(h.trigrams, 0);
  pages_ok_.assign(h.pages, 0);
  return true;
}

bool TrigramReader::PageOk(std::size_t page) const {
  if (!Attached() || page >= h_.pages) return false;
  uint8_t& state = pages_ok_[page];
  if (state != 0) return state == 1;
  // The page counts as damaged until all checks pass, so each early return below leaves that
  // verdict for later calls.
  state = 2;
  const std::size_t first = page * kTrigramPage;
  // The last page may be short: with 300 trigrams, page 2 holds 300 - 256 = 44 entries.
  const std::size_t count = std::min<std::size_t>(kTrigramPage, h_.trigrams - first);
  const uint8_t* at = data_ + h_.dir_off + first * kTrigramEntrySize;
  if (SideChecksum(at, count * kTrigramEntrySize) != GetLe32(data_ + h_.page_off + page * 8 + 4)) {
    return false;
  }
  const uint64_t records = h_.idx_covered / h_.idx_record;
  // Codes have 24 bits, so the last page is bounded by one more than the largest code, 0xFFFFFF.
  const uint32_t next_first =
      page + 1 < h_.pages ? GetLe32(data_ + h_.page_off + (page + 1) * 8) : 0x1000000u;
  for (std::size_t i = first; i < first + count; ++i) {
    const Entry e = EntryAt(i);
    const bool ordered = i == first ? e.code == GetLe32(data_ + h_.page_off + page * 8)
                                    : EntryAt(i - 1).code < e.code;
    // These limits let later code use an entry without testing it again: its postings lie inside
    // the section, and its count is small enough to reserve memory for.
    if (!ordered || e.code >= next_first || e.count == 0 || e.count > records ||
        e.last >= records || e.bytes < e.count || e.offset > h_.post_bytes ||
        e.bytes > h_.post_bytes - e.offset) {
      return false;
    }
  }
  state = 1;
  return true;
}

bool TrigramReader::Agrees(const TrigramExpect& e) const {
  // The record files may have grown since the side file was written, but neither may be shorter
  // than the part it covers.
  if (!Attached() || h_.handle != e.handle || h_.idx_ino != e.idx_ino || h_.txt_ino != e.txt_ino ||
      h_.idx_record != e.idx_record || h_.text_loc_at != e.text_loc_at ||
      h_.idx_covered > e.idx_size || h_.txt_covered > e.txt_size) {
    return false;
  }
  // With no covered record there is no last one to compare.
  if (h_.idx_covered == 0) return true;
  // The last covered record is still the one indexed (a rewritten index is another index).
  const uint8_t* last = e.idx + h_.idx_covered - h_.idx_record;
  return GetLe32(last) == h_.last_id && GetLe32(last + h_.text_loc_at) == h_.last_loc;
}

uint32_t TrigramReader::CoveredRecords() const {
  // Attach has limited the quotient to 32 bits. When detached the record size is zero, so the
  // division must not be reached.
  return Attached() ? static_cast<uint32_t>(h_.idx_covered / h_.idx_record) : 0;
}

TrigramReader::Entry TrigramReader::EntryAt(std::size_t i) const {
  const uint8_t* p = data_ + h_.dir_off + i * kTrigramEntrySize;
  Entry e;
  e.code = GetLe32(p);
  e.count = GetLe32(p + 4);
  e.offset = Get64(p + 8);
  e.bytes = GetLe32(p + 16);
  e.last = GetLe32(p + 20);
  e.check = GetLe32(p + 24);
  return e;
}

int64_t TrigramReader::Find(uint32_t code) const {
  // Gives the entry's directory index, -1 for an absent code, or kDamaged when the page that would
  // hold it fails its checks; callers must not take damage for absence.
  if (!Attached() || h_.pages == 0) return -1;
  // The page: the last whose first code is not above the code.
  std::size_t lo = 0, hi = h_.pages;
  // Ends with lo as the number of pages whose first code is not above the code. For first codes
  // 10, 50, 90 and code 60, lo becomes 2, so page 1 is searched.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (GetLe32(data_ + h_.page_off + mid * 8) <= code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return -1;
  const std::size_t page = lo - 1;
  if (!PageOk(page)) return kDamaged;
  std::size_t a = page * kTrigramPage;
  std::size_t b = std::min<std::size_t>(a + kTrigramPage, h_.trigrams);
  while (a < b) {
    const std::size_t mid = a + (b - a) / 2;
    if (GetLe32(data_ + h_.dir_off + mid * kTrigramEntrySize) < code) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  if (a < h_.trigrams && GetLe32(data_ + h_.dir_off + a * kTrigramEntrySize) == code) {
    return static_cast<int64_t>(a);
  }
  return -1;
}

uint32_t TrigramReader::Count(uint32_t code) const {
  const int64_t i = Find(code);
  if (i == kDamaged) return UINT32_MAX;
  return i < 0 ? 0 : EntryAt(static_cast<std::size_t>(i)).count;
}

bool TrigramReader::Postings(uint32_t code, std::vector<uint32_t>& out) const {
  const int64_t i = Find(code);
  if (i == kDamaged) return false;
  // An absent trigram is a valid empty list, so nothing is appended and the call succeeds.
  if (i < 0) return true;
  const Entry e = EntryAt(static_cast<std::size_t>(i));
  const uint8_t* p = PostingBytes(e);
  const uint8_t* end = p + e.bytes;
  uint8_t& state = verified_[static_cast<std::size_t>(i)];
  if (state == 0) state = SideChecksum(p, e.bytes) == e.check ? 1 : 2;
  if (state == 2) return false;
  const std::size_t at = out.size();
  out.reserve(at + e.count);
  // Starting at -1 makes record 0 a distance of 1, so no valid distance is zero: records 0, 5, 6
  // are stored as 1, 5, 1. The 64-bit type keeps prev + d from wrapping.
  int64_t prev = -1;
  const int64_t records = CoveredRecords();
  for (uint32_t k = 0; k < e.count; ++k) {
    uint32_t d = 0;
    if (!GetVarint(p, end, d) || d == 0 || prev + d >= records) {
      out.resize(at);
      state = 2;
      return false;
    }
    prev += d;
    out.push_back(static_cast<uint32_t>(prev));
  }
  // The list must use up its bytes exactly and end at the directory's last record, because an
  // extension measures its first new distance from that record.
  if (p != end || prev != e.last) {
    out.resize(at);
    state = 2;
    return false;
  }
  return true;
}

// ---- building -----------------------------------------------------------------------------

namespace {

// The postings of one trigram built from the records after the old file's.
struct NewList {
  // The first record stays a plain number because its distance depends on the old file's last
  // record for the trigram, which is looked up only at the merge.
  uint32_t first = 0, last = 0, count = 0;
  std::string rest;  // varints after the first
};

}  // namespace

bool BuildTrigramFile(const TrigramSource& src, const TrigramReader* old,
                      const std::function<bool(std::string_view)>& write) {
  // Division drops a partly written record or block at the end, so only whole ones count as
  // covered.
  const uint32_t records = static_cast<uint32_t>(src.idx_size / src.idx_record);
  const int64_t blocks = static_cast<int64_t>(src.txt_size / kBlock);
  const uint32_t from = old ? old->CoveredRecords() : 0;
  // Each trigram's list: a table over every code for a large build, a map for a few records.
  const bool large = records - from > 20000;
  // Indexing by the 24-bit code costs 64 MiB of slots, which the map avoids for small builds. In
  // both, -1 means that the trigram has no list yet.
  std::vector<int32_t> table_slots(large ? std::size_t{1} << 24 : 0, -1);
  std::unordered_map<uint32_t, int32_t> map_slots;
  const auto slot_of = [&](uint32_t code) -> int32_t& {
    return large ? table_slots[code] : map_slots.try_emplace(code, -1).first->second;
  };
  std::vector<uint32_t> codes;
  std::vector<NewList> lists;
  std::vector<uint32_t> unsure;
  // The old file's unsure records are not read again, so they stay unsure. All lie below from, and
  // new ones are appended in ascending order.
  if (old) unsure = old->Unsure();
  std::vector<uint8_t> buf;
  for (uint32_t r = from; r < records; ++r) {
    const uint32_t loc = RecordLoc(src.idx, src.idx_record, src.text_loc_at, r);
    const bool whole = ChainTrigrams(src.txt, blocks, loc, buf, [&](uint32_t code) {
      int32_t& s = slot_of(code);
      if (s < 0) {
        s = static_cast<int32_t>(lists.size());
        lists.push_back(NewList{r, r, 1, {}});
        codes.push_back(code);
        return;
      }
      NewList& l = lists[static_cast<std::size_t>(s)];
      // A trigram repeated within one record counts once; otherwise a zero distance would be
      // written, which Postings rejects.
      if (l.last == r) return;
      PutVarint(l.rest, r - l.last);
      l.last = r;
      ++l.count;
    });
    if (!whole) unsure.push_back(r);
  }
  std::sort(codes.begin(), codes.end());

  // The directory and postings, merging the old file's trigrams with the new ones.
  std::string dir, post;
  const std::size_t old_n = old ? old->Entries() : 0;
  std::size_t oi = 0, ni = 0;
  std::string first;
  // A merge of two ascending code lists. A code present in both sets take_old and take_new
  // together, giving one entry with the old postings first. The bounds tests matter because oe has
  // code 0 once the old entries run out.
  while (oi < old_n || ni < codes.size()) {
    const TrigramReader::Entry oe = oi < old_n ? old->EntryAt(oi) : TrigramReader::Entry{};
    const bool take_old = oi < old_n && (ni == codes.size() || oe.code <= codes[ni]);
    const bool take_new = ni < codes.size() && (oi == old_n || codes[ni] <= oe.code);
    const uint64_t offset = post.size();
    uint32_t code = 0, count = 0, last = 0;
    int64_t prev = -1;
    if (take_old) {
      code = oe.code;
      // Old bytes are verified before copying, since the new checksums would otherwise make
      // damaged postings look good.
      if (!old->PageOk(oi / kTrigramPage)) return false;
      if (SideChecksum(old->PostingBytes(oe), oe.bytes) != oe.check) return false;
      post.append(reinterpret_cast<const char*>(old->PostingBytes(oe)), oe.bytes);
      count = oe.count;
      last = oe.last;
      prev = oe.last;
      ++oi;
    }
    if (take_new) {
      const NewList& l = lists[static_cast<std::size_t>(slot_of(codes[ni]))];
      code = codes[ni];
      first.clear();
      // Distances are relative, so the old bytes stay valid and only this one joins the parts: an
      // old last record of 40 and a new first of 45 give 5. Without an old list, prev is -1 and
      // the distance is 46.
      PutVarint(first, static_cast<uint32_t>(int64_t{l.first} - prev));
      post += first;
      post += l.rest;
      count += l.count;
      last = l.last;
      ++ni;
    }
    const std::size_t bytes = post.size() - offset;
    uint8_t e[kTrigramEntrySize] = {};
    PutLe32(e, code);
    PutLe32(e + 4, count);
    Put64(e + 8, offset);
    PutLe32(e + 16, static_cast<uint32_t>(bytes));
    PutLe32(e + 20, last);
    PutLe32(e + 24, SideChecksum(reinterpret_cast<const uint8_t*>(post.data()) + offset, bytes));
    dir.append(reinterpret_cast<const char*>(e), sizeof e);
  }
  std::string uns(unsure.size() * 4, '\0');
  for (std::size_t i = 0; i < unsure.size(); ++i) {
    PutLe32(reinterpret_cast<uint8_t*>(uns.data()) + i * 4, unsure[i]);
  }

  const std::size_t trigrams = dir.size() / kTrigramEntrySize;
  const std::size_t pages = (trigrams + kTrigramPage - 1) / kTrigramPage;
  std::string table(pages * 8, '\0');
  for (std::size_t p = 0; p < pages; ++p) {
    const auto* at =
        reinterpret_cast<const uint8_t*>(dir.data()) + p * kTrigramPage * kTrigramEntrySize;
    const std::size_t count = std::min<std::size_t>(kTrigramPage, trigrams - p * kTrigramPage);
    auto* t = reinterpret_cast<uint8_t*>(table.data()) + p * 8;
    PutLe32(t, GetLe32(at));
    PutLe32(t + 4, SideChecksum(at, count * kTrigramEntrySize));
  }
  const uint64_t dir_off = kTrigramHeaderSize + table.size();
  uint8_t h[kTrigramHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  PutLe32(h + 8, kTrigramVersion);
  PutLe32(h + 12, src.handle);
  Put64(h + 16, src.idx_ino);
  Put64(h + 24, uint64_t{records} * src.idx_record);
  PutLe32(h + 32, src.idx_record);
  PutLe32(h + 36, src.text_loc_at);
  Put64(h + 40, src.txt_ino);
  Put64(h + 48, static_cast<uint64_t>(blocks) * kBlock);
  if (records > 0) {
    const uint8_t* last = src.idx + std::size_t{records - 1} * src.idx_record;
    PutLe32(h + 56, GetLe32(last));
    PutLe32(h + 60, GetLe32(last + src.text_loc_at));
  }
  PutLe32(h + 64, static_cast<uint32_t>(trigrams));
  PutLe32(h + 68, static_cast<uint32_t>(unsure.size()));
  Put64(h + 72, dir_off);
  Put64(h + 80, dir_off + dir.size());
  Put64(h + 88, post.size());
  Put64(h + 96, dir_off + dir.size() + post.size());
  Put64(h + 104, dir_off + dir.size() + post.size() + uns.size());
  PutLe32(h + 116, static_cast<uint32_t>(pages));
  Put64(h + 120, kTrigramHeaderSize);
  // Every other header field must be set by now, and the checksum field must still be zero, as
  // Attach recomputes it that way.
  uint32_t sum = SideChecksum(h, sizeof h);
  sum = SideChecksum(reinterpret_cast<const uint8_t*>(table.data()), table.size(), sum);
  sum = SideChecksum(reinterpret_cast<const uint8_t*>(uns.data()), uns.size(), sum);
  PutLe32(h + 112, sum);

  // All sections were built in memory, so a damaged old file returns false before anything is
  // written. A failing write stops the rest and can leave the output incomplete.
  return write(std::string_view(reinterpret_cast<const char*>(h), sizeof h)) && write(table) &&
         write(dir) && write(post) && write(uns);
}

// ---- the tail in memory -------------------------------------------------------------------

void TrigramTail::Reset(uint32_t from) {
  from_ = to_ = from;
  pairs_.clear();
  unsure_.clear();
  sorted_ = true;
}

void TrigramTail::Extend(const TrigramSource& src, uint32_t n) {
  const int64_t blocks = static_cast<int64_t>(src.txt_size / kBlock);
  std::vector<uint8_t> buf;
  std::vector<uint32_t> codes;
  // Starting at to_ adds each record once, and an n at or below it changes nothing. The caller
  // keeps n within the whole records of src.
  for (uint32_t r = to_; r < n; ++r) {
    codes.clear();
    const uint32_t loc = RecordLoc(src.idx, src.idx_record, src.text_loc_at, r);
    const bool whole =
        ChainTrigrams(src.txt, blocks, loc, buf, [&](uint32_t code) { codes.push_back(code); });
    std::sort(codes.begin(), codes.end());
    // One pair per code and record keeps the lists that Candidates intersects free of duplicates.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (uint32_t c : codes) pairs_.emplace_back(c, r);
    if (!whole) unsure_.push_back(r);
    sorted_ = false;
  }
  to_ = std::max(to_, n);
}

void TrigramTail::Candidates(const std::vector<uint32_t>& codes, std::vector<uint32_t>& out) {
  if (pairs_.empty() && unsure_.empty()) return;
  // Sorting waits for a query, so several extensions in a row cost one sort.
  if (!sorted_) {
    std::sort(pairs_.begin(), pairs_.end());
    sorted_ = true;
  }
  std::vector<uint32_t> cand, next;
  bool started = false;
  for (uint32_t c : codes) {
    // Pairs order by code and then record, so (c, 0) finds the start of c's run, and the records
    // in it come out ascending as set_intersection requires.
    const auto lo = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(c, 0u));
    next.clear();
    for (auto it = lo; it != pairs_.end() && it->first == c; ++it) next.push_back(it->second);
    if (!started) {
      cand.swap(next);
      started = true;
    } else {
      std::vector<uint32_t> both;
      // A record must hold every code to remain: {3, 5, 9} and {5, 9, 12} leave {5, 9}. The first
      // code only fills cand, as there is nothing to intersect yet.
      std::set_intersection(cand.begin(), cand.end(), next.begin(), next.end(),
                            std::back_inserter(both));
      cand.swap(both);
    }
    if (cand.empty()) break;
  }
  out.insert(out.end(), cand.begin(), cand.end());
  // Unsure records are offered whatever their trigrams, as their text may have grown since. A
  // record can be in both lists, so out may hold it twice and out of order.
  out.insert(out.end(), unsure_.begin(), unsure_.end());
}

}  // namespace tess
