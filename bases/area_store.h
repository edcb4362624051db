// What the message base and the file base share: the environment a base object is built in,
// the random source, the user-name hash, record files, text chains, history files, and the
// area-files template (AreaFiles) both bases are built on.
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

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bases/base_cache.h"
#include "bases/records.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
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
// for notes, the random source, where the area lists are and how their DOS-style directories
// map onto this host, and the process's cache of derived data (base_cache.h; a base object
// given none keeps a cache of its own, which lives only as long as the object).
struct BaseEnv {
  RamFileTable* files = nullptr;
  BaseCache* cache = nullptr;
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
// is created when absent, never truncated); record gets the new record's number.
std::vector<BASEHIS> LoadHistoryFile(const std::string& dir, const std::string& name);
bool AppendHistoryFile(const std::string& dir, const std::string& name, const BASEHIS& rec,
                       int64_t* record = nullptr);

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

// The window's records, shared with the process's cache (BaseCache) until one of them is
// changed here: the first change takes a copy of its own.
template <typename T>
class RecordWindow {
 public:
  std::size_t size() const { return v_ ? v_->size() - off_ : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*v_)[off_ + i]; }
  const T* begin() const { return v_ ? v_->data() + off_ : nullptr; }
  const T* end() const { return v_ ? v_->data() + v_->size() : nullptr; }
  void clear() {
    v_.reset();
    off_ = 0;
  }
  void Share(std::shared_ptr<std::vector<T>> v) {
    v_ = std::move(v);
    off_ = 0;
  }
  T& Mutable(std::size_t i) { return Own()[off_ + i]; }
  void push_back(const T& r) { Own().push_back(r); }
  // Drops the oldest record; the storage is compacted only now and then.
  void pop_front() {
    std::vector<T>& v = Own();
    if (++off_ >= kCompact) {
      v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(off_));
      off_ = 0;
    }
  }

 private:
  static constexpr std::size_t kCompact = 1024;
  std::vector<T>& Own() {
    if (!v_) {
      v_ = std::make_shared<std::vector<T>>();
      off_ = 0;
    } else if (v_.use_count() > 1) {
      v_ = std::make_shared<std::vector<T>>(begin(), end());
      off_ = 0;
    }
    return *v_;
  }
  std::shared_ptr<std::vector<T>> v_;
  std::size_t off_ = 0;  // records dropped from the front
};

// The newest records of one .IDX as last read by this process, reused while the file's stamp
// is unchanged (and was settled when it was taken).
template <typename T>
struct WindowCache {
  FileStamp stamp;
  int64_t taken_ns = 0;
  int32_t start = 0;
  std::shared_ptr<std::vector<T>> records;
};

// The files of one area as both bases keep them: .IDX, .HDR and .TXT named after the base
// name in the base directory, .HIS beside them; the window (the newest WindowRecs records of
// .IDX, a cache for listing and walking); the history copy. The message base and the file
// base build on it and add their own visibility rules and extra files; everything here
// reads and writes plainly, with no rule about who may see what.
template <typename Idx, typename Hdr, int32_t WindowRecs>
class AreaFiles {
 public:
  bool BaseOpen() const { return base_open_; }
  uint32_t ActiveBaseCRC() const { return active_crc_; }
  const std::string& Base_Name() const { return base_name_; }
  const std::string& Base_Path() const { return base_path_; }

  // The window: the newest WindowRecs records of the active area. Resets IDX_Loc to -1.
  // Taken from the process's cache while .IDX is unchanged (one fstat); also takes the size
  // of .HDR that header reads are bounded by.
  void LoadIDX() {
    window_.clear();
    window_start_ = 0;
    idx_loc_ = -1;
    if (!base_open_) return;
    RefreshHeaders();
    FileStamp stamp;
    const int64_t now = WallNs();
    if (!StampOf(idx_file_->Fd(), stamp)) return;
    idx_count_ = static_cast<int32_t>(
        std::min<int64_t>(stamp.size / static_cast<int64_t>(Idx::kSize), INT32_MAX));
    auto& wc = cache_->template Derived<WindowCache<Idx>>(idx_key_);
    if (wc.records && wc.stamp == stamp && StampSettled(wc.stamp, wc.taken_ns)) {
      window_start_ = wc.start;
      window_.Share(wc.records);
      return;
    }
    window_start_ = std::max(0, idx_count_ - WindowRecs);
    auto recs =
        std::make_shared<std::vector<Idx>>(ReadRecords<Idx>(*idx_file_, window_start_, WindowRecs));
    if (window_start_ + static_cast<int32_t>(recs->size()) == idx_count_) {
      wc.stamp = stamp;
      wc.taken_ns = now;
      wc.start = window_start_;
      wc.records = recs;
    } else {
      wc.records.reset();  // a short read: not kept
    }
    window_.Share(std::move(recs));
  }
  int32_t WindowStart() const { return window_start_; }
  int32_t WindowSize() const { return static_cast<int32_t>(window_.size()); }
  int32_t IDX_Loc() const { return idx_loc_; }
  void IDX_SetLoc(int32_t pos) { idx_loc_ = pos; }

  void CloseText(RamFileObj* file) {
    if (file && env_.files) env_.files->RamCloseFile(file);
  }

 protected:
  AreaFiles(const BaseEnv& env, std::string_view kind) : env_(env), kind_(kind) {
    if (!env_.cache) {
      own_cache_ = std::make_unique<BaseCache>();
      env_.cache = own_cache_.get();
    }
    cache_ = env_.cache;
  }

  void Note(std::string_view text) const {
    if (env_.console) env_.console->Line(text);
  }

  // The active area's base name (trimmed, upper case, at most 64), directory and handle
  // (StringCRC of the base name).
  void SetAreaBase(std::string_view name, std::string_view dir) {
    base_name_ = Cut(String_UpCase(String_Clean(name)), kAreaFieldWidth);
    base_path_ = WithSlash(dir);
    active_crc_ = StringCRC(base_name_);
  }

  // Opens .IDX, .HDR and .TXT (with create, the absent ones are made first, never truncating).
  // The three open results are kept apart: all open, the area is open; a missing file without
  // create leaves it closed quietly (the caller may create it); an existing file that cannot
  // be opened, or a file that cannot be created, leaves it closed with a note.
  // The files stay open in the process's cache across CloseBase and SetBaseIndex while they
  // are the same files (BaseCache::OpenArea).
  bool OpenAreaFiles(bool create) {
    CloseAreaFiles();
    if (base_name_.empty()) return false;
    SharedFile::Status st[3];
    auto files = cache_->OpenArea(
        base_path_, {base_name_ + ".IDX", base_name_ + ".HDR", base_name_ + ".TXT"}, create);
    for (int i = 0; i < 3; ++i) st[i] = files[static_cast<std::size_t>(i)].status;
    idx_file_ = std::move(files[0].file);
    hdr_file_ = std::move(files[1].file);
    txt_file_ = std::move(files[2].file);
    if (!idx_file_ || !hdr_file_ || !txt_file_) {
      const bool broken = std::any_of(std::begin(st), std::end(st),
                                      [](auto s) { return s == SharedFile::Status::kError; });
      if (broken || create) Note(kind_ + " " + base_name_ + " cannot be opened: left closed");
      idx_file_.reset();
      hdr_file_.reset();
      txt_file_.reset();
      return false;
    }
    idx_key_ = files[0].key;
    hdr_map_ = cache_->MapOpen(hdr_file_->Fd(), hdr_file_->Path(), files[1].key);
    base_open_ = true;
    return true;
  }

  // Header reads come from the read-only mapping of the append-only .HDR, bounded by the size
  // fstat reported when the query began (SetBaseIndex, LoadIDX) or, for a record beyond it,
  // when it was asked for; a file shortened by a tool never faults the process.
  void RefreshHeaders() {
    if (hdr_map_) hdr_map_->Refresh();
  }

  // Closes the files and forgets the window and the history copy; the handle stays set.
  void CloseAreaFiles() {
    idx_file_.reset();
    hdr_file_.reset();
    txt_file_.reset();
    hdr_map_.reset();
    his_file_.reset();
    idx_key_ = FileKey{};
    idx_count_ = 0;
    base_open_ = false;
    window_.clear();
    window_start_ = 0;
    idx_loc_ = -1;
    DestroyHistory();
  }

  bool InWindow(int32_t pos) const {
    return pos >= window_start_ && pos < window_start_ + WindowSize();
  }
  const Idx& WindowAt(int32_t pos) const {
    return window_[static_cast<std::size_t>(pos - window_start_)];
  }
  // Index record pos from the window, or from the file when it lies outside it.
  bool ReadIndex(int32_t pos, Idx& out) const {
    out = Idx{};
    if (pos < 0 || !base_open_) return false;
    if (InWindow(pos)) {
      out = WindowAt(pos);
      return true;
    }
    return ReadRecord(idx_file_.get(), pos, out);
  }
  // Decode sets every field, so a header read into the same record again reuses its strings.
  bool ReadHeader(int32_t head_loc, Hdr& out) const {
    if (!base_open_ || head_loc < 0) {
      out = Hdr{};
      return false;
    }
    if (!hdr_map_) return ReadRecord(hdr_file_.get(), head_loc, out);
    const int64_t pos = int64_t{head_loc} * static_cast<int64_t>(Hdr::kSize);
    const uint8_t* at = hdr_map_->At(pos, Hdr::kSize);
    if (!at) {
      hdr_map_->Refresh();  // written since the query began, or not there
      at = hdr_map_->At(pos, Hdr::kSize);
    }
    if (!at) {
      out = Hdr{};
      return false;
    }
    Decode(at, out);
    return true;
  }
  bool SearchText(int32_t text_loc, std::string_view text) const {
    return base_open_ && SearchTextChain(txt_file_.get(), text_loc, text);
  }

  // The history copy of the active area, loaded whole.
  void LoadHistory() {
    his_ = base_name_.empty() ? std::vector<BASEHIS>{}
                              : LoadHistoryFile(base_path_, base_name_ + ".HIS");
    his_loaded_ = true;
  }
  void DestroyHistory() {
    his_.clear();
    his_loaded_ = false;
  }
  // The next history record of the id HIS_FindFirst chose, after his_loc_; -1 at the end.
  int32_t NextHistory() {
    for (int32_t p = std::max(his_loc_ + 1, 0); p < static_cast<int32_t>(his_.size()); ++p) {
      if (his_[static_cast<std::size_t>(p)].MSG_ID == his_filt_) return his_loc_ = p;
    }
    return -1;
  }
  const BASEHIS* HistoryAt(int32_t pos) const {
    if (pos < 0 || pos >= static_cast<int32_t>(his_.size())) return nullptr;
    return &his_[static_cast<std::size_t>(pos)];
  }
  // Appends one record to .HIS under the area lock; the copy is reloaded on its next use.
  bool AppendHistory(const BASEHIS& rec) {
    if (!base_open_) return false;
    FileLock lock(*idx_file_);
    if (!lock.Held()) return false;
    const bool ok = AppendHistoryLocked(rec, nullptr);
    DestroyHistory();
    return ok;
  }
  // The same for a caller that holds the area lock. .HIS is created on the first append; it
  // stays open in the process's cache like the other area files. With recheck the name is
  // checked to still name it (BaseCache::OpenArea: one stat of the directory); without, the
  // file this object appended to last is used again, as .IDX, .HDR and .TXT are.
  bool AppendHistoryLocked(const BASEHIS& rec, int64_t* record, bool recheck = true) {
    if (recheck || !his_file_) {
      auto files = cache_->OpenArea(base_path_, {base_name_ + ".HIS"}, true);
      his_file_ = std::move(files[0].file);
    }
    if (!his_file_) return false;
    uint8_t buf[BASEHIS::kSize];
    Encode(rec, buf);
    const int64_t n = his_file_->AppendRecord(buf, BASEHIS::kSize);
    if (record) *record = n;
    return n >= 0;
  }

  static constexpr std::size_t kAreaFieldWidth = 64;

  BaseEnv env_;
  std::string base_name_, base_path_;
  uint32_t active_crc_ = 0;
  bool base_open_ = false;
  std::unique_ptr<BaseCache> own_cache_;  // only when the environment brings none
  BaseCache* cache_ = nullptr;
  std::shared_ptr<SharedFile> idx_file_, hdr_file_, txt_file_;
  std::shared_ptr<MappedFile> hdr_map_;
  std::shared_ptr<SharedFile> his_file_;  // once appended to
  FileKey idx_key_;
  int32_t idx_count_ = 0;  // records in .IDX when the window was taken
  RecordWindow<Idx> window_;
  int32_t window_start_ = 0;
  int32_t idx_loc_ = -1;
  std::vector<BASEHIS> his_;
  bool his_loaded_ = false;
  int32_t his_loc_ = -1;
  uint32_t his_filt_ = 0;

 private:
  std::string kind_;  // "Message area", "File area": the notes' first words
};

}  // namespace tess
