#include "bases/text_search.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "bases/trigram_index.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "platform/le.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tess {

namespace {

constexpr int64_t kBlock = 207;
// Records past the side file that a process indexes in memory before the file is rewritten
// to cover them.
constexpr uint32_t kTailMax = 4096;

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// fstat by the descriptor itself: the C library's goes through fstatat with an empty path
// name, whose look-up is a good part of the cost of a search. Only where the kernel's stat
// is the library's.
int StatFd(int fd, struct stat* st) {
#if defined(__x86_64__) && defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, fd, st));
#else
  return ::fstat(fd, st);
#endif
}

}  // namespace

// ---- the key ------------------------------------------------------------------------------

FoldedKey::FoldedKey(std::string_view text) : key_(String_UpCase(String_Clean(text))) {}

bool FoldedKey::MatchAt(const uint8_t* p) const {
  const auto* k = reinterpret_cast<const uint8_t*>(key_.data());
  for (std::size_t i = 0; i < key_.size(); ++i) {
    if (FoldByte(p[i]) != k[i]) return false;
  }
  return true;
}

bool FoldedKey::FindIn(const uint8_t* d, std::size_t n) const {
  const std::size_t k = key_.size();
  if (k == 0 || n < k) return false;
  const std::size_t starts = n - k + 1;  // positions a match may start at
  const auto first = static_cast<uint8_t>(key_[0]), last = static_cast<uint8_t>(key_[k - 1]);
  // A folded key byte c matches a text byte x when (x | mask) == value: a letter either case.
  const uint8_t fm = IsUpper(first) ? 0x20 : 0, fv = first | fm;
  const uint8_t lm = IsUpper(last) ? 0x20 : 0, lv = last | lm;
  std::size_t p = 0;
#if defined(__SSE2__)
  const __m128i vfm = _mm_set1_epi8(static_cast<char>(fm)),
                vfv = _mm_set1_epi8(static_cast<char>(fv));
  const __m128i vlm = _mm_set1_epi8(static_cast<char>(lm)),
                vlv = _mm_set1_epi8(static_cast<char>(lv));
  for (; p + 16 <= starts; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + k - 1));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, vfm), vfv),
                                      _mm_cmpeq_epi8(_mm_or_si128(b, vlm), vlv));
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0;
         bits &= bits - 1) {
      if (MatchAt(d + p + static_cast<unsigned>(__builtin_ctz(bits)))) return true;
    }
  }
#endif
  for (; p < starts; ++p) {
    if ((d[p] | fm) == fv && (d[p + k - 1] | lm) == lv && MatchAt(d + p)) return true;
  }
  return false;
}

// ---- mappings -----------------------------------------------------------------------------

TextMapping::~TextMapping() { Reset(); }

void TextMapping::Reset() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  dev_ = ino_ = 0;
}

bool TextMapping::Refresh(int fd, const struct stat* given) {
  struct stat st {};
  if (given != nullptr) {
    st = *given;
  } else if (fd < 0 || StatFd(fd, &st) != 0) {
    Reset();
    return false;
  }
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (data_ != nullptr && size == size_ && static_cast<uint64_t>(st.st_ino) == ino_ &&
      static_cast<uint64_t>(st.st_dev) == dev_) {
    return true;
  }
  Reset();
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
  if (size == 0) return true;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    dev_ = ino_ = 0;
    return false;
  }
  data_ = static_cast<const uint8_t*>(p);
  size_ = size;
  return true;
}

// ---- one chain ----------------------------------------------------------------------------

bool ChainContains(const uint8_t* txt, int64_t blocks, int64_t loc, const FoldedKey& key,
                   bool* ran_off) {
  if (ran_off) *ran_off = false;
  if (key.Empty()) return false;
  const std::size_t keep = key.Size() - 1;
  // The last `keep` bytes of the text so far, and the bytes where two blocks meet.
  constexpr std::size_t kLocal = 256;
  uint8_t local[kLocal];
  std::string big;
  uint8_t* join = local;
  if (2 * keep > kLocal) {
    big.resize(2 * keep);
    join = reinterpret_cast<uint8_t*>(big.data());
  }
  std::size_t carried = 0;
  bool found = false;
  const bool whole = ForEachChainPiece(txt, blocks, loc, [&](const uint8_t* d, std::size_t n) {
    if (carried > 0) {
      const std::size_t take = std::min(n, keep);
      std::memcpy(join + carried, d, take);
      if (key.FindIn(join, carried + take)) return !(found = true);
    }
    if (key.FindIn(d, n)) return !(found = true);
    if (keep == 0) return true;
    if (n >= keep) {
      std::memcpy(join, d + n - keep, keep);
      carried = keep;
    } else {
      if (carried == 0) std::memcpy(join, d, n);
      const std::size_t total = carried + n;  // join holds the carried bytes and then d
      const std::size_t drop = total > keep ? total - keep : 0;
      std::memmove(join, join + drop, total - drop);
      carried = total - drop;
    }
    return true;
  });
  if (ran_off) *ran_off = !whole && !found;
  return found;
}

// ---- per-process state --------------------------------------------------------------------

namespace {

using FileId = std::pair<uint64_t, uint64_t>;  // device, inode

FileId IdOf(int fd, struct stat& st) {
  if (fd < 0 || StatFd(fd, &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// An open descriptor, closed with its holder.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(-1); }
  void Reset(int to) {
    if (fd >= 0) ::close(fd);
    fd = to;
  }
};

// What a process keeps of one area for the whole-area search: its mappings, the side file
// (mapped shared) and the tail the side file does not cover yet.
struct AreaState {
  TextMapping idx, txt, side;
  Fd side_fd;  // the mapped side file, looked at again before every use
  TrigramReader reader;
  bool damaged = false;
  TrigramTail tail;
  // TEXT_LOC of every .IDX record seen, read once (records never move and their TEXT_LOC is
  // never rewritten), so that a candidate's text is found without a look into .IDX.
  std::vector<uint32_t> locs;
  // Scratch of the last query, kept for the next.
  std::vector<std::pair<uint32_t, uint32_t>> by_count;
  std::vector<uint32_t> cand, next, both;
};

}  // namespace

struct SearchState::Tables {
  std::map<FileId, TextMapping> texts;  // the mapped .TXT files, by file
  std::map<FileId, AreaState> areas;    // by the area's .IDX
};

SearchState::SearchState() : tables(std::make_unique<Tables>()) {}
SearchState::~SearchState() = default;
void SearchState::Clear() { tables = std::make_unique<Tables>(); }

namespace {

// Keeps a per-process table from growing without end as files are replaced.
template <typename M>
void Bound(M& m, const FileId& keep) {
  if (m.size() <= 32) return;
  for (auto it = m.begin(); it != m.end();) it = it->first == keep ? std::next(it) : m.erase(it);
}

TrigramSource SourceOf(const SearchArea& area, const AreaState& s) {
  TrigramSource src;
  src.handle = area.handle;
  src.idx_ino = s.idx.Inode();
  src.txt_ino = s.txt.Inode();
  src.idx = s.idx.Data();
  src.idx_size = s.idx.Size() - s.idx.Size() % area.idx_record;
  src.idx_record = static_cast<uint32_t>(area.idx_record);
  src.text_loc_at = static_cast<uint32_t>(area.text_loc_at);
  src.txt = s.txt.Data();
  src.txt_size = s.txt.Size() - s.txt.Size() % kBlock;
  return src;
}

// Maps the side file when it is not mapped or was replaced; attaches the reader.
void MapSide(const SearchArea& area, AreaState& s) {
  struct stat st {};
  if (::stat(area.side_path.c_str(), &st) != 0) {
    s.reader.Detach();
    s.side.Reset();
    s.side_fd.Reset(-1);
    return;
  }
  if (s.reader.Attached() && static_cast<uint64_t>(st.st_ino) == s.side.Inode() &&
      static_cast<std::size_t>(st.st_size) == s.side.Size() && !s.damaged) {
    return;
  }
  s.reader.Detach();
  s.damaged = false;
  s.side_fd.Reset(::open(area.side_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (s.side_fd.fd < 0) return;
  if (s.side.Refresh(s.side_fd.fd)) s.reader.Attach(s.side.Data(), s.side.Size());
}

// Whether the mapped side file is still as long as its mapping (a file shortened in place by
// a tool is never read past its end).
bool SideWhole(const AreaState& s) {
  // The end of our own descriptor of it: cheaper than fstat, and its offset is used by no one.
  return s.side_fd.fd >= 0 &&
         ::lseek(s.side_fd.fd, 0, SEEK_END) == static_cast<off_t>(s.side.Size());
}

// Writes the side file (extending old when given) and maps it; false when it cannot.
bool WriteSide(const SearchArea& area, AreaState& s, bool extend) {
  const TrigramSource src = SourceOf(area, s);
  AtomicFile::Options opt;
  opt.sync = false;  // derived data: a lost file is rebuilt
  AtomicFile out(area.side_path, opt);
  if (!out.Open()) return false;  // a directory this node cannot write: the scan answers
  const auto write = [&](std::string_view bytes) { return out.Write(bytes); };
  bool ok = BuildTrigramFile(src, extend ? &s.reader : nullptr, write);
  if (!ok && extend) {
    out.Discard();
    AtomicFile again(area.side_path, opt);
    ok = BuildTrigramFile(src, nullptr, [&](std::string_view b) { return again.Write(b); });
    if (ok) {
      FileLock lock(*area.idx);
      ok = lock.Held() && again.Commit();
    }
  } else if (ok) {
    FileLock lock(*area.idx);  // the area's lock: one side file replaced at a time
    ok = lock.Held() && out.Commit();
  }
  // Whatever is at the name now: ours, another node's, or the old file when ours failed.
  s.reader.Detach();
  s.side.Reset();
  MapSide(area, s);
  return ok && s.reader.Attached();
}

// Makes the side file agree with the record files and cover all but a short tail; false when
// there is no usable side file (the caller scans).
bool Prepare(const SearchArea& area, AreaState& s) {
  // A side file already mapped stays usable while it agrees with the record files, whatever
  // another node put at its name since (what it covers never changes); the name is looked at
  // again only when this one will not do.
  const auto records = static_cast<uint32_t>(s.idx.Size() / area.idx_record);
  const bool enough = s.reader.Attached() && !s.damaged &&
                      records - std::min(records, s.reader.CoveredRecords()) <= kTailMax &&
                      SideWhole(s);
  if (!enough) MapSide(area, s);
  TrigramExpect e;
  e.handle = area.handle;
  e.idx_ino = s.idx.Inode();
  e.txt_ino = s.txt.Inode();
  e.idx_size = s.idx.Size();
  e.txt_size = s.txt.Size();
  e.idx_record = static_cast<uint32_t>(area.idx_record);
  e.text_loc_at = static_cast<uint32_t>(area.text_loc_at);
  e.idx = s.idx.Data();
  if (!s.reader.Agrees(e) && enough) MapSide(area, s);
  if (s.reader.Attached() && !SideWhole(s)) {
    s.reader.Detach();
    s.side.Reset();
  }
  if (!s.reader.Agrees(e)) {
    WriteSide(area, s, false);
  } else if (records - s.reader.CoveredRecords() > kTailMax) {
    WriteSide(area, s, true);  // when it cannot be written, the tail in memory grows instead
  }
  if (!s.reader.Agrees(e)) return false;
  if (s.tail.From() != s.reader.CoveredRecords() || s.tail.To() > records) {
    s.tail.Reset(s.reader.CoveredRecords());
  }
  if (s.tail.To() < records) s.tail.Extend(SourceOf(area, s), records);
  return true;
}

void ScanAll(const AreaState& s, const SearchArea& area, const FoldedKey& key,
             std::vector<int32_t>& out) {
  const auto records = static_cast<uint32_t>(s.idx.Size() / area.idx_record);
  const int64_t blocks = static_cast<int64_t>(s.txt.Size()) / kBlock;
  for (uint32_t r = 0; r < records; ++r) {
    const uint32_t loc =
        GetLe32(s.idx.Data() + std::size_t{r} * area.idx_record + area.text_loc_at);
    if (ChainContains(s.txt.Data(), blocks, loc, key)) out.push_back(static_cast<int32_t>(r));
  }
}

// Candidates from the side file for the key's trigrams: the rarest list, narrowed by the
// others while that is cheaper than checking the texts (a few candidates are checked at once:
// every list read is a page or more of the side file this node maps).
bool IndexCandidates(AreaState& s, const std::vector<uint32_t>& codes) {
  auto& by_count = s.by_count;
  by_count.clear();
  for (uint32_t c : codes) by_count.emplace_back(s.reader.Count(c), c);
  std::sort(by_count.begin(), by_count.end());
  s.cand.clear();
  if (by_count.empty() || by_count.front().first == 0) return true;
  if (!s.reader.Postings(by_count.front().second, s.cand)) return false;
  constexpr std::size_t kFewEnough = 64;
  for (std::size_t i = 1; i < by_count.size() && s.cand.size() > kFewEnough; ++i) {
    if (by_count[i].first > s.cand.size() * 32) break;
    s.next.clear();
    if (!s.reader.Postings(by_count[i].second, s.next)) return false;
    s.both.clear();
    std::set_intersection(s.cand.begin(), s.cand.end(), s.next.begin(), s.next.end(),
                          std::back_inserter(s.both));
    s.cand.swap(s.both);
  }
  return true;
}

}  // namespace

bool SearchTextAt(SearchState& state, const SharedFile& txt, int64_t text_loc,
                  std::string_view key_text) {
  const FoldedKey key(key_text);
  if (key.Empty() || text_loc < 0) return false;
  struct stat st {};
  const FileId id = IdOf(txt.Fd(), st);
  if (id == FileId{0, 0}) return false;
  Bound(state.tables->texts, id);
  TextMapping& map = state.tables->texts[id];
  if (!map.Refresh(txt.Fd(), &st)) return false;
  return ChainContains(map.Data(), static_cast<int64_t>(map.Size()) / kBlock, text_loc, key);
}

std::vector<int32_t> SearchAreaText(SearchState& state, const SearchArea& area,
                                    std::string_view key_text, SearchMode mode) {
  std::vector<int32_t> out;
  const FoldedKey key(key_text);
  if (key.Empty() || !area.idx || !area.txt || area.idx_record < area.text_loc_at + 4) return out;
  struct stat st {};
  const FileId id = IdOf(area.idx->Fd(), st);
  if (id == FileId{0, 0}) return out;
  Bound(state.tables->areas, id);
  AreaState& s = state.tables->areas[id];
  if (!s.idx.Refresh(area.idx->Fd(), &st) || !s.txt.Refresh(area.txt->Fd())) return out;
  if (mode == SearchMode::kScan || key.Size() < 3 || area.side_path.empty() || !Prepare(area, s)) {
    ScanAll(s, area, key, out);
    return out;
  }
  const std::vector<uint32_t> codes = KeyTrigrams(key.Text());
  std::vector<uint32_t>& cand = s.cand;
  if (!IndexCandidates(s, codes)) {
    // Damaged postings: rebuilt for the next query; this one is answered by the scan.
    s.damaged = true;
    WriteSide(area, s, false);
    s.tail.Reset(s.reader.CoveredRecords());
    ScanAll(s, area, key, out);
    return out;
  }
  cand.insert(cand.end(), s.reader.Unsure().begin(), s.reader.Unsure().end());
  s.tail.Candidates(codes, cand);
  std::sort(cand.begin(), cand.end());
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
  const auto records = static_cast<uint32_t>(s.idx.Size() / area.idx_record);
  const int64_t blocks = static_cast<int64_t>(s.txt.Size()) / kBlock;
  while (!cand.empty() && cand.back() >= records) cand.pop_back();
  // An index shortened, or rewritten at its end, is read again.
  if (s.locs.size() > records ||
      (!s.locs.empty() &&
       s.locs.back() !=
           GetLe32(s.idx.Data() + (s.locs.size() - 1) * area.idx_record + area.text_loc_at))) {
    s.locs.clear();
  }
  for (auto r = static_cast<uint32_t>(s.locs.size()); r < records; ++r) {
    s.locs.push_back(GetLe32(s.idx.Data() + std::size_t{r} * area.idx_record + area.text_loc_at));
  }
  // The candidates lie all over .TXT: their TEXT_LOC and first text bytes are asked for a few
  // candidates ahead, so that the memory waits overlap.
  constexpr std::size_t kAhead = 8;
  const uint8_t* txt = s.txt.Data();
  const auto loc_of = [&](uint32_t r) { return s.locs[r]; };
  for (std::size_t i = 0; i < cand.size(); ++i) {
    if (i + 2 * kAhead < cand.size()) __builtin_prefetch(&s.locs[cand[i + 2 * kAhead]]);
    if (i + kAhead < cand.size()) {
      const int64_t ahead = loc_of(cand[i + kAhead]);
      if (ahead + 2 < blocks) {
        const uint8_t* b = txt + ahead * kBlock;
        for (int line = 0; line < 2 * kBlock; line += 64) __builtin_prefetch(b + line);
      }
    }
    if (ChainContains(txt, blocks, loc_of(cand[i]), key)) {
      out.push_back(static_cast<int32_t>(cand[i]));
    }
  }
  return out;
}

bool ReindexArea(SearchState& state, const SearchArea& area) {
  if (!area.idx || !area.txt || area.side_path.empty()) return false;
  struct stat st {};
  const FileId id = IdOf(area.idx->Fd(), st);
  if (id == FileId{0, 0}) return false;
  AreaState& s = state.tables->areas[id];
  if (!s.idx.Refresh(area.idx->Fd()) || !s.txt.Refresh(area.txt->Fd())) return false;
  const bool ok = WriteSide(area, s, false);
  s.tail.Reset(s.reader.CoveredRecords());
  return ok;
}

}  // namespace tess
