#include "accounts/user_index.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "platform/le.h"

namespace tess {

namespace {

constexpr int64_t kEntryBytes = 8;
constexpr int64_t kFirstRec = 2;
constexpr int64_t kBlockEntries = 4096;  // 32 KB per read
constexpr std::size_t kLanes = 16;       // words compared at once by the scan

// Up to n bytes at pos; the count read (short only at the end of the file), or -1.
int64_t ReadSome(int fd, int64_t pos, uint8_t* buf, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd, buf + done, static_cast<std::size_t>(n - done), static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

struct Stamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = -1;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

int64_t Ns(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

bool StampOf(int fd, int64_t grain_ns, Stamp& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime_ns = Ns(st.st_mtim);
  out.ctime_ns = Ns(st.st_ctim);
  if (grain_ns > 0) {
    out.mtime_ns -= out.mtime_ns % grain_ns;
    out.ctime_ns -= out.ctime_ns % grain_ns;
  }
  return true;
}

}  // namespace

int64_t ScanUserIndex(int fd, uint32_t hash, int64_t from, const CandidateCheck& check) {
  if (hash == 0) return kIndexNone;
  // Read as words: an entry is its name hash and its handle hash, little-endian.
  const auto words_buf = std::make_unique_for_overwrite<uint32_t[]>(kBlockEntries * 2);
  uint32_t* block = words_buf.get();
  auto* bytes = reinterpret_cast<uint8_t*>(block);
  for (int64_t at = std::max(from, kFirstRec); at < kIndexReach;) {
    const int64_t want = std::min(kBlockEntries, kIndexReach - at) * kEntryBytes;
    const int64_t got = ReadSome(fd, at * kEntryBytes, bytes, want);
    if (got < 0) return kIndexIoError;
    const int64_t n = got / kEntryBytes;
    const std::size_t words = static_cast<std::size_t>(n) * 2;
    if constexpr (std::endian::native != std::endian::little) {
      for (std::size_t k = 0; k < words; ++k) block[k] = GetLe32(bytes + 4 * k);
    }
    // Most blocks hold no candidate: a branch-free pass (vectorised) says so before any walk.
    uint32_t any = 0;
    std::size_t k = 0;
    for (; k + kLanes <= words; k += kLanes) {  // fixed-width groups, which the compiler vectorises
      uint32_t group = 0;
      for (std::size_t j = 0; j < kLanes; ++j) group |= static_cast<uint32_t>(block[k + j] == hash);
      any |= group;
    }
    for (; k < words; ++k) any |= static_cast<uint32_t>(block[k] == hash);
    if (any != 0) {
      for (int64_t i = 0; i < n; ++i) {
        const bool by_name = block[static_cast<std::size_t>(2 * i)] == hash;
        const bool by_handle = block[static_cast<std::size_t>(2 * i + 1)] == hash;
        if (!by_name && !by_handle) continue;
        const Confirm c = check(at + i, by_name, by_handle);
        if (c == Confirm::kYes) return at + i;
        if (c == Confirm::kError) return kIndexIoError;
      }
    }
    if (got < want) break;  // the end of the file
    at += n;
  }
  return kIndexNone;
}

// One index file's derived data.
//
// raw is the file's entries as last read. slots is an open-addressing table (linear probing,
// at most half full) of keys (hash, record, by name or by handle) for every non-zero name and
// handle hash of the records 2..kIndexReach-1, a record whose two hashes are equal once; 0 is
// an empty slot. A
// hash's slot is mixed with a seed of the process, so names forged to chosen hashes cannot
// pile onto one run of slots. A change to an entry removes its old keys and adds its new ones,
// so a catch-up costs the re-read and the entries that changed, never a rebuild.
struct UserIndexCache::FileIndex {
  explicit FileIndex(uint64_t mix) : seed(mix | 1) {}

  uint64_t dev = 0, ino = 0;
  uint64_t last_use = 0;
  Stamp read_at;         // the stamp raw was read under
  bool built = false;    // raw and the map are the file as at read_at
  bool recheck = false;  // read_at was within two ticks of the file's change: re-read on use
  Stamp seen;            // the last stamp seen that differed from read_at
  bool behind = false;   // seen is valid: the map has not caught up with it yet
  std::vector<uint8_t> raw;
  std::vector<uint64_t> slots;
  std::size_t used = 0;
  unsigned bits = 0;
  uint64_t seed;

  int64_t Entries() const { return static_cast<int64_t>(raw.size()) / kEntryBytes; }

  std::size_t Home(uint32_t hash) const {
    return static_cast<std::size_t>(((uint64_t{hash} ^ (seed >> 32)) * seed) >> (64 - bits));
  }
  std::size_t Mask() const { return slots.size() - 1; }

  void Reset(std::size_t keys) {
    bits = 4;
    while ((std::size_t{1} << bits) < 2 * keys + 2) ++bits;
    slots.assign(std::size_t{1} << bits, 0);
    used = 0;
  }
  void Insert(uint64_t key) {
    if (2 * (used + 1) > slots.size()) {
      std::vector<uint64_t> old;
      old.swap(slots);
      Reset(used + 1);
      for (uint64_t k : old) {
        if (k != 0) Insert(k);
      }
    }
    std::size_t i = Home(static_cast<uint32_t>(key >> 32));
    while (slots[i] != 0) i = (i + 1) & Mask();
    slots[i] = key;
    ++used;
  }
  void Erase(uint64_t key) {
    std::size_t i = Home(static_cast<uint32_t>(key >> 32));
    while (slots[i] != key) {
      if (slots[i] == 0) return;
      i = (i + 1) & Mask();
    }
    // Backward shift: every later key of the run that may move closer to its home does.
    slots[i] = 0;
    --used;
    for (std::size_t j = (i + 1) & Mask(); slots[j] != 0; j = (j + 1) & Mask()) {
      const std::size_t home = Home(static_cast<uint32_t>(slots[j] >> 32));
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots[i] = slots[j];
      slots[j] = 0;
      i = j;
    }
  }
  // A key: the hash, then the record and whether the name (bit 0) or the handle (bit 1) has
  // that hash, so a look-up never touches raw.
  static constexpr uint64_t kByName = 1, kByHandle = 2;
  static uint64_t Key(uint32_t hash, int64_t rec, uint64_t by) {
    return (uint64_t{hash} << 32) | (static_cast<uint64_t>(rec) << 2) | by;
  }
  // Adds or removes record r's keys for the entry at e.
  void Keys(const uint8_t* e, int64_t r, bool add) {
    if (r < kFirstRec || r >= kIndexReach) return;
    const uint32_t n = GetLe32(e), h = GetLe32(e + 4);
    const auto put = [&](uint64_t key) { add ? Insert(key) : Erase(key); };
    if (n != 0) put(Key(n, r, n == h ? kByName | kByHandle : kByName));
    if (h != 0 && h != n) put(Key(h, r, kByHandle));
  }

  // Re-reads the whole file in blocks, comparing it with raw, and moves the keys of every entry
  // that changed, appeared or went. True when anything changed; false, with ok false, on a
  // read error (the map is then made afresh by the next catch-up).
  bool CatchUp(int fd, int64_t size, bool& ok) {
    ok = true;
    if (!built) {
      raw.clear();
      Reset(static_cast<std::size_t>(std::clamp<int64_t>(size / kEntryBytes, 0, kIndexReach)) * 2);
    }
    constexpr int64_t kBlockBytes = kBlockEntries * kEntryBytes;
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
    bool changed = false;
    int64_t at = 0;
    for (;;) {
      const int64_t got = ReadSome(fd, at, block.get(), kBlockBytes);
      if (got < 0) {
        ok = false;
        built = false;
        return false;
      }
      const int64_t whole = got / kEntryBytes * kEntryBytes;
      const int64_t have = static_cast<int64_t>(raw.size());
      const int64_t same = std::clamp<int64_t>(have - at, 0, whole);
      if (same > 0 &&
          std::memcmp(raw.data() + at, block.get(), static_cast<std::size_t>(same)) != 0) {
        changed = true;
        for (int64_t k = 0; k < same; k += kEntryBytes) {
          uint8_t* old = raw.data() + at + k;
          const uint8_t* now = block.get() + k;
          if (std::memcmp(old, now, kEntryBytes) == 0) continue;
          Keys(old, (at + k) / kEntryBytes, false);
          std::memcpy(old, now, kEntryBytes);
          Keys(old, (at + k) / kEntryBytes, true);
        }
      }
      if (same < whole) {
        changed = true;
        raw.insert(raw.end(), block.get() + same, block.get() + whole);
        for (int64_t k = same; k < whole; k += kEntryBytes) {
          Keys(raw.data() + at + k, (at + k) / kEntryBytes, true);
        }
      }
      at += whole;
      if (got < kBlockBytes) break;
    }
    for (int64_t r = Entries() - 1; r >= at / kEntryBytes; --r) {  // entries that went
      changed = true;
      Keys(raw.data() + r * kEntryBytes, r, false);
    }
    raw.resize(static_cast<std::size_t>(at));
    built = true;
    return changed;
  }

  int64_t Find(uint32_t hash, int64_t from, const CandidateCheck& check) const {
    // A hash's records, gathered from its run of slots (nearly always one or none) and taken
    // in ascending order, as the scan meets them.
    constexpr std::size_t kFew = 16;
    uint32_t few[kFew];  // the keys' low words: record and flags
    std::vector<uint32_t> many;
    std::size_t count = 0;
    const uint64_t first = static_cast<uint64_t>(std::max(from, kFirstRec)) << 2;
    for (std::size_t i = Home(hash); slots[i] != 0; i = (i + 1) & Mask()) {
      if ((slots[i] >> 32) != hash) continue;
      const uint32_t low = static_cast<uint32_t>(slots[i]);
      if (low < first) continue;
      if (count == kFew) many.assign(few, few + kFew);
      if (count < kFew) {
        few[count] = low;
      } else {
        many.push_back(low);
      }
      ++count;
    }
    uint32_t* begin = count <= kFew ? few : many.data();
    uint32_t* end = begin + count;
    std::sort(begin, end);
    for (const uint32_t* p = begin; p != end; ++p) {
      const int64_t rec = *p >> 2;
      const Confirm c = check(rec, (*p & kByName) != 0, (*p & kByHandle) != 0);
      if (c == Confirm::kYes) return rec;
      if (c == Confirm::kError) return kIndexIoError;
    }
    return kIndexNone;
  }

  std::size_t Bytes() const { return raw.capacity() + slots.capacity() * sizeof(uint64_t); }
};

UserIndexCache::UserIndexCache(int64_t grain_ns) : grain_ns_(grain_ns > 0 ? grain_ns : 0) {
  std::random_device random;
  seed_ = (uint64_t{random()} << 32) ^ random();
  struct timespec res {};
  tick_ns_ = ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 ? Ns(res) : 10000000;
  tick_ns_ = std::max<int64_t>({tick_ns_, 1000000, grain_ns_});
}

UserIndexCache::~UserIndexCache() = default;

std::size_t UserIndexCache::Bytes() const {
  std::size_t n = 0;
  for (const auto& f : files_) n += f->Bytes();
  return n;
}

UserIndexCache::FileIndex* UserIndexCache::Slot(uint64_t dev, uint64_t ino) {
  ++clock_;
  for (const auto& f : files_) {
    if (f->dev == dev && f->ino == ino) {
      f->last_use = clock_;
      return f.get();
    }
  }
  if (files_.size() >= kFiles) {
    auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      return a->last_use < b->last_use;
    });
    files_.erase(oldest);
  }
  files_.push_back(std::make_unique<FileIndex>(seed_ ^ (clock_ * 0x9E3779B97F4A7C15u)));
  FileIndex* f = files_.back().get();
  f->dev = dev;
  f->ino = ino;
  f->last_use = clock_;
  return f;
}

int64_t UserIndexCache::Find(int fd, uint32_t hash, int64_t from, const CandidateCheck& check) {
  if (hash == 0) return kIndexNone;
  Stamp now;
  if (!StampOf(fd, grain_ns_, now)) return kIndexIoError;
  FileIndex* f = Slot(now.dev, now.ino);
  const bool as_read = f->built && now == f->read_at;
  if (!(as_read && !f->recheck)) {
    if (!as_read && !(f->behind && now == f->seen)) {
      // Changing under us: this look-up scans, the map catches up once the file holds still.
      f->seen = now;
      f->behind = true;
      ++counts_.scans;
      return ScanUserIndex(fd, hash, from, check);
    }
    bool ok = true;
    ++counts_.catch_ups;
    if (f->CatchUp(fd, now.size, ok)) ++counts_.changes;
    if (!ok) return kIndexIoError;
    f->read_at = now;
    f->behind = false;
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    const int64_t changed = std::max(now.mtime_ns, now.ctime_ns);
    const bool whole_seconds = now.mtime_ns % 1000000000 == 0 && now.ctime_ns % 1000000000 == 0;
    const int64_t tick = whole_seconds ? std::max<int64_t>(tick_ns_, 1000000000) : tick_ns_;
    f->recheck = Ns(t) - changed < 2 * tick;
  }
  ++counts_.map;
  return f->Find(hash, from, check);
}

}  // namespace tess
