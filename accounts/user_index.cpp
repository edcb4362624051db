#include "accounts/user_index.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/le.h"

namespace tess {

namespace {

constexpr int64_t kEntryBytes = 8;
constexpr int64_t kFirstRec = 2;
constexpr int64_t kBlockEntries = 4096;  // 32 KB per read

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
  std::vector<uint8_t> block(static_cast<std::size_t>(kBlockEntries * kEntryBytes));
  for (int64_t at = std::max(from, kFirstRec); at < kIndexReach;) {
    const int64_t want = std::min(kBlockEntries, kIndexReach - at) * kEntryBytes;
    const int64_t got = ReadSome(fd, at * kEntryBytes, block.data(), want);
    if (got < 0) return kIndexIoError;
    const int64_t n = got / kEntryBytes;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = block.data() + i * kEntryBytes;
      const bool by_name = GetLe32(e) == hash;
      const bool by_handle = GetLe32(e + 4) == hash;
      if (!by_name && !by_handle) continue;
      const Confirm c = check(at + i, by_name, by_handle);
      if (c == Confirm::kYes) return at + i;
      if (c == Confirm::kError) return kIndexIoError;
    }
    if (got < want) break;  // the end of the file
    at += n;
  }
  return kIndexNone;
}

// One index file's derived data.
//
// raw is the file's entries as last read; keys holds (hash << 32 | record) for every non-zero
// name and handle hash of the records 2..kIndexReach-1 (a record whose two hashes are equal
// once), sorted; dir[b] is the first key whose hash's top `bits` bits are b, so a look-up is
// one bucket of about two keys.
struct UserIndexCache::FileIndex {
  uint64_t dev = 0, ino = 0;
  uint64_t last_use = 0;
  Stamp read_at;         // the stamp raw was read under
  bool built = false;    // raw and the map are the file as at read_at
  bool recheck = false;  // read_at was within two ticks of the file's change: re-read on use
  Stamp seen;            // the last stamp seen that differed from read_at
  bool behind = false;   // seen is valid: the map has not caught up with it yet
  std::vector<uint8_t> raw;
  std::vector<uint64_t> keys;
  std::vector<uint32_t> dir;
  unsigned bits = 0;

  uint32_t NameAt(int64_t rec) const { return GetLe32(raw.data() + rec * kEntryBytes); }
  uint32_t HandleAt(int64_t rec) const { return GetLe32(raw.data() + rec * kEntryBytes + 4); }
  int64_t Entries() const { return static_cast<int64_t>(raw.size()) / kEntryBytes; }

  // Re-reads the whole file in blocks, comparing it with raw; rebuilds the map when anything
  // differs. True when the map changed; false, with ok false, on a read error.
  bool CatchUp(int fd, bool& ok) {
    ok = true;
    std::vector<uint8_t> block(static_cast<std::size_t>(kBlockEntries * kEntryBytes));
    bool changed = !built;
    int64_t at = 0;
    for (;;) {
      const int64_t got = ReadSome(fd, at, block.data(), static_cast<int64_t>(block.size()));
      if (got < 0) {
        ok = false;
        built = false;
        return false;
      }
      const int64_t whole = got / kEntryBytes * kEntryBytes;
      const int64_t have = static_cast<int64_t>(raw.size());
      const int64_t same = std::clamp<int64_t>(have - at, 0, whole);
      if (same < whole || std::memcmp(raw.data() + at, block.data(), same) != 0) changed = true;
      if (changed) {
        if (have < at + whole) raw.resize(static_cast<std::size_t>(at + whole));
        std::memcpy(raw.data() + at, block.data(), static_cast<std::size_t>(whole));
      }
      at += whole;
      if (got < static_cast<int64_t>(block.size())) break;
    }
    if (static_cast<int64_t>(raw.size()) != at) {
      changed = true;
      raw.resize(static_cast<std::size_t>(at));
    }
    if (changed) Rebuild();
    built = true;
    return changed;
  }

  void Rebuild() {
    const int64_t end = std::min(Entries(), kIndexReach);
    std::size_t count = 0;
    for (int64_t r = kFirstRec; r < end; ++r) {
      const uint32_t n = NameAt(r), h = HandleAt(r);
      count += (n != 0) + (h != 0 && h != n);
    }
    bits = 4;
    while (bits < 24 && (std::size_t{1} << bits) < count / 2) ++bits;
    const unsigned shift = 32 - bits;
    dir.assign((std::size_t{1} << bits) + 1, 0);
    const auto each = [&](auto&& f) {
      for (int64_t r = kFirstRec; r < end; ++r) {
        const uint32_t n = NameAt(r), h = HandleAt(r);
        if (n != 0) f(n, r);
        if (h != 0 && h != n) f(h, r);
      }
    };
    each([&](uint32_t hash, int64_t) { ++dir[(hash >> shift) + 1]; });
    for (std::size_t b = 1; b < dir.size(); ++b) dir[b] += dir[b - 1];
    keys.assign(count, 0);
    std::vector<uint32_t> fill(dir.begin(), dir.end() - 1);
    each([&](uint32_t hash, int64_t r) {
      keys[fill[hash >> shift]++] = (uint64_t{hash} << 32) | static_cast<uint64_t>(r);
    });
    // Records went in ascending; a bucket holds a few hashes, each run to be put together.
    for (std::size_t b = 0; b + 1 < dir.size(); ++b) {
      if (dir[b + 1] - dir[b] > 1) std::sort(keys.begin() + dir[b], keys.begin() + dir[b + 1]);
    }
  }

  int64_t Find(uint32_t hash, int64_t from, const CandidateCheck& check) const {
    const std::size_t b = hash >> (32 - bits);
    const auto lo = keys.begin() + dir[b];
    const auto hi = keys.begin() + dir[b + 1];
    const uint64_t first =
        (uint64_t{hash} << 32) | static_cast<uint64_t>(std::max(from, kFirstRec));
    for (auto it = std::lower_bound(lo, hi, first); it != hi && (*it >> 32) == hash; ++it) {
      const int64_t rec = static_cast<int64_t>(*it & 0xFFFFFFFFu);
      const Confirm c = check(rec, NameAt(rec) == hash, HandleAt(rec) == hash);
      if (c == Confirm::kYes) return rec;
      if (c == Confirm::kError) return kIndexIoError;
    }
    return kIndexNone;
  }

  std::size_t Bytes() const {
    return raw.capacity() + keys.capacity() * sizeof(uint64_t) + dir.capacity() * sizeof(uint32_t);
  }
};

UserIndexCache::UserIndexCache(int64_t grain_ns) : grain_ns_(grain_ns > 0 ? grain_ns : 0) {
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
  files_.push_back(std::make_unique<FileIndex>());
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
    if (f->CatchUp(fd, ok)) ++counts_.rebuilds;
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
