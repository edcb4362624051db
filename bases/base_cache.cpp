/*
 * Lets mappings of base files, open area files and resolved directories outlive a call, and
 * decides when each may be used again. Two facts drive it: a FileKey says whether a name still
 * leads to the same file, and a FileStamp with the time it was taken says whether anything changed
 * since. Map and MapOpen share one table by path and differ in who refreshes a reused mapping.
 * OpenArea first trusts the directory's settled stamp, then falls back to comparing keys name by
 * name. Results are shared pointers, so dropping an entry here never closes a file that a caller
 * still holds.
 */
#include "bases/base_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "bases/area_store.h"
#include "bases/text_search.h"
#include "common/paths.h"

namespace tess {

namespace {

int64_t Ns(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

FileKey KeyOfStatx(const struct statx& sx) {
  FileKey key;
  // The major number fills the upper 32 bits: major 8, minor 1 gives 0x800000001. KeyOfFd's fstat
  // fallback takes st_dev as it is and leaves born at 0, so keys compare meaningfully only when
  // both were made the same way.
  key.dev = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  key.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    key.born = int64_t{sx.stx_btime.tv_sec} * 1000000000 + sx.stx_btime.tv_nsec;
  }
  return key;
}

// The key of the file a path names now; invalid when it names none.
FileKey KeyOfPath(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return {};
  return KeyOfStatx(sx);
}

// With 4096-byte pages, 1 and 4096 both give 4096, and 4097 gives 8192.
std::size_t PageRound(uint64_t n) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return static_cast<std::size_t>((n + page - 1) / page * page);
}

// A change of a file less than this before the check may be followed by another in the same
// tick of the file system's clock; such a stamp is checked afresh next time.
constexpr int64_t kTickNs = 20'000'000;

}  // namespace

FileKey KeyOfFd(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) == 0) return KeyOfStatx(sx);
  FileKey key;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    key.dev = static_cast<uint64_t>(st.st_dev);
    key.ino = static_cast<uint64_t>(st.st_ino);
  }
  return key;
}

bool StampOf(int fd, FileStamp& stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The reset leaves size at -1, which StampSettled refuses, so a failed stat can never pass for
    // an unchanged file.
    stamp = FileStamp{};
    return false;
  }
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.mtime_ns = Ns(st.st_mtim);
  stamp.ctime_ns = Ns(st.st_ctim);
  return true;
}

int64_t WallNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Ns(t);
}

bool StampSettled(const FileStamp& stamp, int64_t taken_ns) {
  // The later of the two times counts, because mtime can be set back by a program while ctime
  // moves on. For a change at 100 ms, a check at 110 ms or at exactly 120 ms is unsettled, and one
  // at 121 ms is settled.
  return stamp.size >= 0 && std::max(stamp.mtime_ns, stamp.ctime_ns) + kTickNs < taken_ns;
}

// ---- MappedFile ---------------------------------------------------------------------------

std::shared_ptr<MappedFile> MappedFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<MappedFile> m(new MappedFile(fd, path));
  // The key comes from the descriptor and not from the path, so key and mapping describe one file
  // even if the path is replaced meanwhile. From here on m owns fd, and an early return closes it.
  m->key_ = KeyOfFd(fd);
  if (m->Refresh() < 0) return nullptr;
  return m;
}

MappedFile::~MappedFile() {
  if (base_) ::munmap(const_cast<uint8_t*>(base_), mapped_);
  if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::Cover(int64_t size) {
  // The test of base_ makes even an empty file get a mapping, since its size 0 would otherwise
  // count as covered.
  if (static_cast<uint64_t>(size) <= mapped_ && base_) return true;
  // Room for growth (an eighth, at least 1 MiB): appends are seen through the same mapping
  // until they pass it.
  const uint64_t have = static_cast<uint64_t>(size);
  // A 16 MiB file reserves 18 MiB; a 2 MiB file reserves 3 MiB, because its eighth is below the
  // minimum.
  const std::size_t want = PageRound(have + std::max<uint64_t>(uint64_t{1} << 20, have / 8));
  void* p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  // The old mapping goes only once the new one exists, so a failed mmap leaves base_ and mapped_ a
  // matching pair. Pointers got from At before a growth are dead after this line.
  if (base_) ::munmap(const_cast<uint8_t*>(base_), mapped_);
  base_ = static_cast<const uint8_t*>(p);
  mapped_ = want;
  return true;
}

int64_t MappedFile::Refresh() {
  // The clock is read before fstat, so a change between the two looks newer than taken_ns_ and
  // leaves the stamp unsettled.
  taken_ns_ = WallNs();
  if (!StampOf(fd_, stamp_) || !Cover(stamp_.size)) {
    stamp_ = FileStamp{};
    return -1;
  }
  return stamp_.size;
}

// ---- BaseCache ----------------------------------------------------------------------------

struct BaseCache::AreaDir {
  FileKey key;  // the directory itself
  FileStamp stamp;
  int64_t taken_ns = 0;
  std::map<std::string, std::shared_ptr<SharedFile>> files;  // by the name asked for
  // Holds the same names as files: the identity each file had when opened, to compare with what
  // its name leads to later.
  std::map<std::string, FileKey> keys;
};

// Both are defined here, where AreaDir is complete, because areas_ must be able to destroy it.
BaseCache::BaseCache() = default;
BaseCache::~BaseCache() = default;

std::shared_ptr<MappedFile> BaseCache::Map(const std::string& path) {
  const FileKey now = KeyOfPath(path);
  auto it = maps_.find(path);
  if (it != maps_.end() && now.Valid() && it->second->Key() == now) {
    if (it->second->Refresh() >= 0) return it->second;
  }
  // Only the cache's reference goes; a user of the old mapping keeps it until its own pointer is
  // released.
  if (it != maps_.end()) maps_.erase(it);
  if (!now.Valid()) return nullptr;
  auto m = MappedFile::Open(path);
  if (m) maps_[path] = m;
  return m;
}

std::shared_ptr<MappedFile> BaseCache::MapOpen(int fd, const std::string& path, FileKey known) {
  const FileKey now = known.Valid() ? known : KeyOfFd(fd);
  auto it = maps_.find(path);
  if (it != maps_.end() && now.Valid() && it->second->Key() == now) return it->second;
  if (it != maps_.end()) maps_.erase(it);
  if (!now.Valid()) return nullptr;
  // A descriptor of its own on the same open file: the mapping outlives the caller's.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::shared_ptr<MappedFile> m(new MappedFile(own, path));
  m->key_ = now;
  if (m->Refresh() < 0) return nullptr;
  maps_[path] = m;
  return m;
}

// References handed out by Derived for this key dangle afterwards. Area files held open in areas_
// are not touched.
void BaseCache::Forget(const FileKey& key) {
  for (auto it = derived_.begin(); it != derived_.end();) {
    it = it->first.first == key ? derived_.erase(it) : std::next(it);
  }
  for (auto it = maps_.begin(); it != maps_.end();) {
    it = it->second->Key() == key ? maps_.erase(it) : std::next(it);
  }
}

std::vector<BaseCache::OpenResult> BaseCache::OpenArea(const std::string& dir,
                                                       const std::vector<std::string>& names,
                                                       bool create) {
  std::vector<OpenResult> out(names.size());
  if (const int pid = static_cast<int>(::getpid()); pid != pid_) {
    areas_.clear();
    pid_ = pid;
  }
  // The directory's stamp is taken before its files are looked at, so a change made while
  // they are looked at shows at the next check.
  const int64_t now = WallNs();
  FileStamp stamp;
  FileKey dkey;
  struct statx sx {};
  if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 &&
      S_ISDIR(sx.stx_mode)) {
    dkey = KeyOfStatx(sx);
    stamp.size = static_cast<int64_t>(sx.stx_size);
    stamp.mtime_ns = int64_t{sx.stx_mtime.tv_sec} * 1000000000 + sx.stx_mtime.tv_nsec;
    stamp.ctime_ns = int64_t{sx.stx_ctime.tv_sec} * 1000000000 + sx.stx_ctime.tv_nsec;
  } else {
    // Gone or never there: a directory resolved to it is resolved afresh next time.
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      it = it->second == dir ? dirs_.erase(it) : std::next(it);
    }
  }
  auto& slot = areas_[dir];
  if (!slot || !dkey.Valid() || slot->key != dkey) slot = std::make_unique<AreaDir>();
  AreaDir& a = *slot;
  // The stamp and time of the previous call are judged here, before they are overwritten below. A
  // directory's times change when names are added, removed or renamed, which is what could make a
  // name lead elsewhere; writing into a file does not change them.
  const bool same_dir = dkey.Valid() && a.stamp == stamp && StampSettled(a.stamp, a.taken_ns);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    auto f = a.files.find(name);
    // A name that was missing last time has no entry, so it is looked up again even in an
    // unchanged directory.
    if (same_dir && f != a.files.end()) {
      out[i] = {f->second, a.keys[name], SharedFile::Status::kOk};
      continue;
    }
    const std::string path = FindExisting(dir, name);
    if (!path.empty() && f != a.files.end() && KeyOfPath(path) == a.keys[name]) {
      out[i] = {f->second, a.keys[name], SharedFile::Status::kOk};
      continue;
    }
    a.files.erase(name);
    a.keys.erase(name);
    SharedFile::Status st = SharedFile::Status::kMissing;
    // The name found above is the one OpenAreaFile would look up again.
    std::shared_ptr<SharedFile> file =
        path.empty() ? OpenAreaFile(dir, name, create, &st) : SharedFile::Open(path, create, &st);
    FileKey key;
    if (file) {
      key = a.keys[name] = KeyOfFd(file->Fd());
      a.files[name] = file;
    }
    out[i] = {std::move(file), key, st};
  }
  // The stamp dates from before the loop. If the loop created a file, the directory has changed
  // since, and the next call compares the names' keys before it relies on the stamp again.
  a.key = dkey;
  a.stamp = stamp;
  a.taken_ns = now;
  // This comes last because a refers into the erased slot. The files in out stay open through
  // their own pointers.
  if (!dkey.Valid()) areas_.erase(dir);
  return out;
}

void BaseCache::CloseArea(const std::string& dir) { areas_.erase(dir); }

std::string BaseCache::Directory(std::string_view value,
                                 const std::function<std::string()>& resolve) {
  const auto it = dirs_.find(value);
  if (it != dirs_.end()) return it->second;
  std::string dir = resolve();
  // An empty answer is not kept, so a value that failed to resolve is tried again at the next
  // call.
  if (!dir.empty()) dirs_.emplace(std::string(value), dir);
  return dir;
}

std::size_t BaseCache::MappedBytes() const {
  std::size_t n = 0;
  for (const auto& [path, m] : maps_) n += m->MappedBytes();
  return n;
}

SearchState& BaseCache::Search() {
  if (!search_) search_ = std::make_unique<SearchState>();
  return *search_;
}

}  // namespace tess
