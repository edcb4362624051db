// BaseCache: what one node process keeps of the shared base files from one call to the next.
//
// The node makes its base objects afresh at the end of every call; what makes their queries
// fast lives here instead, owned by the node context and handed to every base object through
// BaseEnv::cache (tests and tools make their own). Everything kept is derived from the record
// files and keyed by the file it came from (device, inode, birth time), never by a name and
// never holding anything of a caller, so nothing of one call reaches the next one's user.
// Each user of a derived structure checks it against the file before trusting it (a grown
// file adds its tail, a shortened or replaced one is looked at afresh).
//
// What it holds:
//   - read-only mappings of append-only files (MappedFile), shared by every user in the
//     process; a read is bounded by the size the last fstat reported, so a file shortened by
//     a tool never faults the process;
//   - the area files the base objects keep open across CloseBase/SetBaseIndex (OpenArea),
//     reused while the area directory's stat is unchanged, or, when it changed, while each
//     name still names the open file;
//   - area directories resolved from the lists' DOS-style values;
//   - derived structures of any type, one per file and type (Derived<T>), for example the
//     message base's id sets and mail tables, or a text-search index.
//
// One thread per process uses it (the node's cell scheduler); it takes no locks. A child
// forked from a process that holds one opens its area files afresh (the writer locks belong
// to open files, which a fork would share).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/shared_file.h"

namespace tess {

// Which file this is, whatever its name: a file deleted and made again is another file.
struct FileKey {
  uint64_t dev = 0, ino = 0;
  int64_t born = 0;  // birth time in ns where the file system keeps one, else 0
  auto operator<=>(const FileKey&) const = default;
  bool Valid() const { return ino != 0; }
};
FileKey KeyOfFd(int fd);

// What fstat says of a file that tells a change: size and the two change times.
struct FileStamp {
  int64_t size = -1;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// False when fstat fails (stamp then has size -1).
bool StampOf(int fd, FileStamp& stamp);
// Whether a stamp taken at taken_ns (CLOCK_REALTIME) can be trusted to tell the next change:
// a file changed within the clock's resolution of the check may change again unseen, so it
// is checked afresh next time.
bool StampSettled(const FileStamp& stamp, int64_t taken_ns);
int64_t WallNs();

// A read-only shared mapping of a file that only grows (records appended, never moved). The
// mapping reserves room beyond the end so that appends are seen without remapping; only the
// bytes below the size of the last Refresh are ever read.
class MappedFile {
 public:
  // Opens the file read-only and maps it; null when it cannot be opened.
  static std::shared_ptr<MappedFile> Open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const FileKey& Key() const { return key_; }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }

  // One fstat: the file's size now (the mapping grows to cover it); -1 when fstat fails,
  // and then nothing is readable until the next good Refresh.
  int64_t Refresh();
  // The size and stamp of the last Refresh.
  int64_t Size() const { return stamp_.size < 0 ? 0 : stamp_.size; }
  const FileStamp& Stamp() const { return stamp_; }
  int64_t StampTakenNs() const { return taken_ns_; }
  // Bytes [pos, pos + n) when the last Refresh covered them, else null.
  const uint8_t* At(int64_t pos, std::size_t n) const {
    if (pos < 0 || stamp_.size < 0 ||
        static_cast<uint64_t>(pos) + n > static_cast<uint64_t>(stamp_.size)) {
      return nullptr;
    }
    return base_ + pos;
  }
  // Whole records of rec_size below the last Refresh's size.
  int64_t Records(std::size_t rec_size) const { return Size() / static_cast<int64_t>(rec_size); }
  // Address space reserved for the mapping (not resident memory).
  std::size_t MappedBytes() const { return mapped_; }

 private:
  friend class BaseCache;
  MappedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool Cover(int64_t size);

  int fd_ = -1;
  std::string path_;
  FileKey key_;
  FileStamp stamp_;
  int64_t taken_ns_ = 0;
  const uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;
};

class BaseCache {
 public:
  BaseCache();
  ~BaseCache();
  BaseCache(const BaseCache&) = delete;
  BaseCache& operator=(const BaseCache&) = delete;

  // The mapping of the file at path (an exact host path), shared while the path names the
  // same file: one stat of the path per call, a replaced file gets a new mapping. Null when
  // the file cannot be opened. The mapping is refreshed (fstat) before it is returned.
  std::shared_ptr<MappedFile> Map(const std::string& path);
  // The same for a file already open elsewhere: the mapping of the file behind fd (whose key
  // the caller may know already). A new mapping is refreshed; one reused is as its last
  // Refresh left it, and the caller refreshes it when its query begins.
  std::shared_ptr<MappedFile> MapOpen(int fd, const std::string& path, FileKey known = {});

  // The derived structure of type T of one file, made (default-constructed) on first use and
  // kept until Forget or the cache's end. T keeps nothing of a caller and checks itself
  // against the file before use.
  template <typename T>
  T& Derived(const FileKey& key) {
    auto& slot = derived_[{key, std::type_index(typeid(T))}];
    if (!slot) slot = std::make_unique<Holder<T>>();
    return static_cast<Holder<T>*>(slot.get())->value;
  }
  // Drops every derived structure and mapping of one file.
  void Forget(const FileKey& key);

  // The open files of one area: names (for example "GENERAL.IDX") in dir, opened shared
  // read-write, the missing ones created when create is set (never truncating). Reused while
  // the directory's stat is unchanged since the last check, else while each name still names
  // the open file. A null entry is a file that is missing (status kMissing) or could not be
  // opened (kError).
  struct OpenResult {
    std::shared_ptr<SharedFile> file;
    FileKey key;
    SharedFile::Status status = SharedFile::Status::kMissing;
  };
  std::vector<OpenResult> OpenArea(const std::string& dir, const std::vector<std::string>& names,
                                   bool create);
  // Forgets the open files of an area (after a writer of this process replaced them).
  void CloseArea(const std::string& dir);

  // An area directory from a list value, resolved once by resolve and kept until OpenArea
  // finds the resolved directory gone.
  std::string Directory(std::string_view value, const std::function<std::string()>& resolve);

  // Totals for reports: address space of the mappings held.
  std::size_t MappedBytes() const;

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder final : HolderBase {
    T value;
  };
  struct AreaDir;

  std::map<std::pair<FileKey, std::type_index>, std::unique_ptr<HolderBase>> derived_;
  std::map<std::string, std::shared_ptr<MappedFile>> maps_;  // by path
  std::map<std::string, std::unique_ptr<AreaDir>> areas_;    // by directory
  std::map<std::string, std::string, std::less<>> dirs_;     // list value -> directory
  int pid_ = 0;  // a forked child opens the area files afresh: locks are per open file
};

}  // namespace tess
