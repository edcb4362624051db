#include "bases/message_base.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "bases/text_search.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/text.h"
#include "platform/le.h"

namespace tess {

namespace {
// The byte offset of GO.GDX record p.
constexpr int64_t GdxOffset(int64_t p) { return p * static_cast<int64_t>(BaseGDX::kSize); }
}  // namespace

namespace {

constexpr std::string_view kCrLf = "\r\n";

void WriteLine(std::string& out, std::string_view s) {
  out.append(s);
  out.append(kCrLf);
}

// The ids of one area: a sorted vector and the few added since it was last sorted.
class IdSet {
 public:
  bool Contains(uint32_t id) const {
    return recent_.count(id) != 0 || std::binary_search(sorted_.begin(), sorted_.end(), id);
  }
  void Insert(uint32_t id) {
    if (Contains(id)) return;
    recent_.insert(id);
    if (recent_.size() >= std::max(kMerge, sorted_.size() / 16)) Merge();
  }
  void Add(const std::vector<uint32_t>& ids) {
    if (ids.size() < kMerge) {
      for (uint32_t id : ids) Insert(id);
      return;
    }
    const std::size_t mid = sorted_.size();
    sorted_.insert(sorted_.end(), ids.begin(), ids.end());
    Merge(mid);
  }
  void Clear() {
    sorted_.clear();
    recent_.clear();
  }

 private:
  // The recent ids are merged in once they are a sixteenth of the sorted ones (at least 4096),
  // so a merge costs a pass over the set now and then, never a sort of all of it.
  static constexpr std::size_t kMerge = 4096;
  // Sorts what follows the sorted part (from mid on) and the recent ids into it.
  void Merge() { Merge(sorted_.size()); }
  void Merge(std::size_t from) {
    const auto mid = static_cast<std::ptrdiff_t>(from);
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    recent_.clear();
    std::sort(sorted_.begin() + mid, sorted_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + mid, sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
  }
  std::vector<uint32_t> sorted_;
  std::unordered_set<uint32_t> recent_;
};

constexpr int32_t kRun = 4096;  // records read at a time

// Calls fn for records [from, to) in runs; returns how many were read (a failed read ends it).
template <typename T, typename F>
int32_t ForEachRecord(const SharedFile& f, int32_t from, int32_t to, F&& fn) {
  int32_t done = 0;
  for (int32_t p = from; p < to; p += kRun) {
    const auto run = ReadRecords<T>(f, p, std::min(kRun, to - p));
    for (const T& r : run) fn(r);
    done += static_cast<int32_t>(run.size());
    if (static_cast<int32_t>(run.size()) < std::min(kRun, to - p)) break;
  }
  return done;
}

// Takes out of want the ids of records [from, to) that match accepts, scanning back from the
// end and stopping once want is empty; false when a read failed.
template <typename T, typename P>
bool ClaimBack(const SharedFile& f, int32_t from, int32_t to, P&& match,
               std::unordered_set<uint32_t>& want) {
  for (int32_t end = to; end > from && !want.empty(); end -= kRun) {
    const int32_t first = std::max(from, end - kRun);
    const auto run = ReadRecords<T>(f, first, end - first);
    if (static_cast<int32_t>(run.size()) != end - first) return false;
    for (std::size_t i = run.size(); i-- > 0 && !want.empty();) {
      if (match(run[i])) want.erase(run[i].MSG_ID);
    }
  }
  return true;
}

// The last of records [0, count) that pred accepts, scanning back from the end; failed is set
// when a read failed. The match is mostly among the newest records, so the runs start short
// and grow to kRun.
template <typename T, typename P>
std::optional<T> LastRecord(const SharedFile& f, int32_t count, P&& pred, bool& failed) {
  constexpr int32_t kFirstRun = 64;
  for (int32_t end = count, len = kFirstRun; end > 0; end -= len, len = std::min(kRun, len * 4)) {
    const int32_t first = std::max(0, end - len);
    const auto run = ReadRecords<T>(f, first, end - first);
    if (static_cast<int32_t>(run.size()) != end - first) {
      failed = true;
      break;
    }
    for (std::size_t i = run.size(); i-- > 0;) {
      if (pred(run[i])) return run[i];
    }
  }
  return std::nullopt;
}

// Whether record count - 1 of an index still has the id it had (an empty prefix always has).
bool LastIdIs(const SharedFile& idx, int32_t count, uint32_t id) {
  if (count <= 0) return true;
  BASEIDX r;
  return ReadRecord(&idx, count - 1, r) && r.MSG_ID == id;
}

std::string Messages(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " message" : " messages");
}

}  // namespace

// What this process has seen of one area's .IDX, kept across sessions (the node makes a new
// MessageObj for every call). Checked against the file before use: a file that shrank, or
// whose record at the count seen no longer has the id seen, is looked at afresh.
struct MessageObj::AreaTrack {
  // The ids of records [0, ids_n); ids_last is the id of record ids_n - 1.
  bool ids_built = false;
  int32_t ids_n = 0;
  uint32_t ids_last = 0;
  IdSet ids;
  // Records [0, seen_n) have their GO.GDX record (in the file gdx_key) and were looked at for
  // their creation record. A record committed later has its GO.GDX record at gdx_n or after
  // and its creation record at his_n or after (both are appended after the commit).
  bool seen = false;
  int32_t seen_n = 0;
  uint32_t seen_last = 0;
  FileKey gdx_key;
  int32_t gdx_n = 0, his_n = 0;
};

// This process's mail table of one GO.GDX: each name hash found as DEST_ID or ORIG_ID with the
// ascending positions of the records that hold it, for records [0, n); last_id is the id of
// record n - 1. The ids of records [0, ids_n) for the id check, made only when asked for.
// Records are never moved or rewritten but for MSG_ATTR, which is not kept here: a grown
// file adds its tail, a shortened one (or one whose record n - 1 changed) is read afresh.
struct MessageObj::GdxTable {
  int32_t n = 0;
  uint32_t last_id = 0;
  std::unordered_map<uint32_t, std::vector<int32_t>> by_crc;
  IdSet ids;
  int32_t ids_n = 0;

  void Reset() {
    n = 0;
    last_id = 0;
    by_crc.clear();
    ids.Clear();
    ids_n = 0;
  }
  void Extend(const MappedFile& map) {
    const auto count =
        static_cast<int32_t>(std::min<int64_t>(map.Records(BaseGDX::kSize), INT32_MAX));
    if (count < n || (n > 0 && GetLe32(map.At(GdxOffset(n - 1), 4)) != last_id)) {
      Reset();
    }
    for (int32_t p = n; p < count; ++p) {
      const uint8_t* r = map.At(GdxOffset(p), BaseGDX::kSize);
      const uint32_t orig = GetLe32(r + 8), dest = GetLe32(r + 12);
      by_crc[orig].push_back(p);
      if (dest != orig) by_crc[dest].push_back(p);
    }
    if (count > n) last_id = GetLe32(map.At(GdxOffset(count - 1), 4));
    n = count;
  }
  void ExtendIds(const MappedFile& map, int32_t upto) {
    upto = std::min(upto, n);
    if (upto <= ids_n) return;
    std::vector<uint32_t> add;
    add.reserve(static_cast<std::size_t>(upto - ids_n));
    for (int32_t p = ids_n; p < upto; ++p) add.push_back(GetLe32(map.At(GdxOffset(p), 4)));
    ids.Add(add);
    ids_n = upto;
  }
  const std::vector<int32_t>* Of(uint32_t crc) const {
    const auto it = by_crc.find(crc);
    return it == by_crc.end() ? nullptr : &it->second;
  }
};

MessageObj::MessageObj(const BaseEnv& env) : AreaFiles(env, "Message area") {
  for (AreaListEntry& e : ReadAreaList(env_, "MSGLIST.DAT", false)) {
    IndexStruct area;
    area.Handle = e.handle;
    area.BasePath = std::move(e.base_path);
    area.BaseName = std::move(e.name);
    areas_.push_back(std::move(area));
  }
}

MessageObj::~MessageObj() = default;

std::string MessageObj::GetConfName(uint32_t handle) const {
  for (const auto& a : areas_) {
    if (a.Handle == handle) return a.BaseName;
  }
  return "Mail";
}

bool MessageObj::SetBaseIndex(std::string_view handle_hex) {
  uint32_t handle = 0;
  if (!ParseAreaHandle(handle_hex, handle)) return false;
  // The shortcut holds only while the area is really open: CloseBase leaves the handle set.
  if (handle == active_crc_ && base_open_) {
    RefreshHeaders();  // a new query: header reads are bounded by the size fstat says now
    return true;
  }
  const auto it = std::find_if(areas_.begin(), areas_.end(),
                               [&](const IndexStruct& a) { return a.Handle == handle; });
  if (it == areas_.end()) return false;
  CloseBase();
  std::string name, dir;
  SplitFileName(it->BasePath, name, dir);
  SetBase(name, AreaDirectory(dir, env_));
  if (!CreateBase()) return false;
  LoadIDX();
  // Mend what a writer killed after its commit left (see message_base.h); the lock is taken
  // only when the area changed since this process last saw it whole.
  if (AreaTrack* t = Track(); t && !SeenWhole(*t)) {
    FileLock lock(*idx_file_);
    if (lock.Held()) MendArea(*t);
  }
  return true;
}

void MessageObj::SetBase(std::string_view name, std::string_view dir) { SetAreaBase(name, dir); }

void MessageObj::SetUser(std::string_view name, std::string_view handle) {
  user_name_ = String_Clean(String_UpCase(name));
  user_handle_ = String_Clean(String_UpCase(handle));
  has_name_ = !user_name_.empty();
  has_handle_ = !user_handle_.empty();
  name_crc_ = has_name_ ? StringCRC(user_name_) : 0;
  handle_crc_ = has_handle_ ? StringCRC(user_handle_) : 0;
}

void MessageObj::SetGDX(std::string_view path) {
  gdx_name_ = std::string(path);
  CloseGDX();
}

bool MessageObj::OpenGDX() {
  gdx_file_.reset();
  if (gdx_name_.empty()) return false;
  std::string name, dir;
  SplitFileName(gdx_name_, name, dir);
  SharedFile::Status st;
  gdx_file_ = OpenAreaFile(dir.empty() ? std::string("./") : dir, name, true, &st);
  if (!gdx_file_) Note("GO.GDX: cannot open " + gdx_name_);
  gdx_key_ = gdx_file_ ? KeyOfFd(gdx_file_->Fd()) : FileKey{};
  gdx_map_.reset();
  return gdx_file_ != nullptr;
}

void MessageObj::CloseGDX() {
  gdx_file_.reset();
  gdx_map_.reset();
  gdx_key_ = FileKey{};
}

bool MessageObj::OpenFiles(bool create) {
  CloseBase();
  return OpenAreaFiles(create);
}

bool MessageObj::OpenBase() { return OpenFiles(false); }
bool MessageObj::CreateBase() { return OpenFiles(true); }

void MessageObj::CloseBase() {
  CloseAreaFiles();
  DestroyHIS();
}

bool MessageObj::UserMatch(uint32_t crc) const {
  return (has_name_ && crc == name_crc_) || (has_handle_ && crc == handle_crc_);
}

bool MessageObj::NameMatch(std::string_view field) const {
  const std::string s = String_Clean(String_UpCase(field));
  return (has_name_ && s == user_name_) || (has_handle_ && s == user_handle_);
}

bool MessageObj::IsOwn(const BASEIDX& rec) {
  const bool to_me = UserMatch(rec.DEST_ID);
  const bool from_me = UserMatch(rec.ORIG_ID);
  if (!to_me && !from_me) return false;
  // CRC-32 is linear: a name can be made to collide, so the header decides.
  BASEHDR hdr;  // from the mapping of .HDR, as every header read
  if (!ReadHeader(static_cast<int32_t>(std::min<uint32_t>(rec.HEAD_LOC, INT32_MAX)), hdr) ||
      hdr.MSG_ID != rec.MSG_ID) {
    return false;
  }
  return (to_me && NameMatch(hdr.MSG_TO)) || (from_me && NameMatch(hdr.MSG_FROM));
}

bool MessageObj::IsVisible(const BASEIDX& rec) {
  return !IsKilled(rec.MSG_ATTR) && (!IsPrivateArea() || IsOwn(rec));
}

int32_t MessageObj::IDX_FindFirst() {
  for (std::size_t i = 0; i < window_.size(); ++i) {
    if (IsVisible(window_[i])) return idx_loc_ = window_start_ + static_cast<int32_t>(i);
  }
  return -1;
}

int32_t MessageObj::IDX_FindNext() {
  const int32_t from = std::max(idx_loc_ + 1, window_start_);
  for (int32_t p = from; p < window_start_ + WindowSize(); ++p) {
    if (IsVisible(window_[static_cast<std::size_t>(p - window_start_)])) return idx_loc_ = p;
  }
  return -1;
}

int32_t MessageObj::IDX_FindPrev() {
  if (idx_loc_ <= window_start_) return -1;
  const int32_t from = std::min(idx_loc_ - 1, window_start_ + WindowSize() - 1);
  for (int32_t p = from; p >= window_start_; --p) {
    if (IsVisible(window_[static_cast<std::size_t>(p - window_start_)])) return idx_loc_ = p;
  }
  return -1;
}

int32_t MessageObj::IDX_FindID(uint32_t id) {
  for (std::size_t i = 0; i < window_.size(); ++i) {
    if (window_[i].MSG_ID == id && IsVisible(window_[i])) {
      return idx_loc_ = window_start_ + static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool MessageObj::IDX_GetRecord(int32_t pos, BASEIDX& out) {
  out = BASEIDX{};
  if (pos < 0 || !base_open_) return false;
  BASEIDX rec;
  if (!ReadIndex(pos, rec)) return false;
  if (IsPrivateArea() && !IsOwn(rec)) return false;
  out = rec;
  return true;
}

bool MessageObj::HDR_GetRecord(int32_t head_loc, BASEHDR& out) {
  if (!ReadHeader(head_loc, out)) {
    out = BASEHDR{};
    return false;
  }
  if (IsPrivateArea() && !NameMatch(out.MSG_TO) && !NameMatch(out.MSG_FROM)) {
    out = BASEHDR{};
    return false;
  }
  return true;
}

bool MessageObj::HDR_GetFor(const BASEIDX& idx, BASEHDR& out) {
  if (!HDR_GetRecord(static_cast<int32_t>(std::min<uint32_t>(idx.HEAD_LOC, INT32_MAX)), out) ||
      out.MSG_ID != idx.MSG_ID) {
    out = BASEHDR{};
    return false;
  }
  return true;
}

// ---- GO.GDX -------------------------------------------------------------------------------

MessageObj::GdxTable* MessageObj::Table() {
  if (!gdx_map_ || !gdx_key_.Valid()) return nullptr;
  return &cache_->Derived<GdxTable>(gdx_key_);
}

void MessageObj::LoadGDX() {
  DestroyGDX();
  gdx_loaded_ = true;  // an empty walk when GO.GDX cannot be read
  if (!gdx_file_ && !OpenGDX()) return;
  gdx_taken_ns_ = WallNs();
  gdx_map_ = cache_->MapOpen(gdx_file_->Fd(), gdx_file_->Path(), gdx_key_);
  if (!gdx_map_ || gdx_map_->Refresh() < 0) return;
  GdxTable* t = Table();
  if (!t) return;
  gdx_stamp_ = gdx_map_->Stamp();
  t->Extend(*gdx_map_);
  gdx_size_ = t->n;
  TakeMine();
}

// The caller's positions: the table's lists of the name and the handle merged in order
// without doubles, each record read from the mapping as it is now.
void MessageObj::TakeMine() {
  mine_pos_.clear();
  mine_.clear();
  mine_name_crc_ = name_crc_;
  mine_handle_crc_ = handle_crc_;
  mine_has_name_ = has_name_;
  mine_has_handle_ = has_handle_;
  GdxTable* t = Table();
  if (!t) return;
  const std::vector<int32_t> none;
  const std::vector<int32_t>* a = has_name_ ? t->Of(name_crc_) : nullptr;
  const std::vector<int32_t>* b =
      has_handle_ && handle_crc_ != name_crc_ ? t->Of(handle_crc_) : nullptr;
  if (!a) a = &none;
  if (!b) b = &none;
  mine_pos_.reserve(a->size() + b->size());
  std::set_union(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(mine_pos_));
  // Only what the walk's copy covers; the mapping holds at least that much (one fstat ago).
  mine_pos_.erase(std::lower_bound(mine_pos_.begin(), mine_pos_.end(), gdx_size_), mine_pos_.end());
  mine_.reserve(mine_pos_.size());
  for (int32_t p : mine_pos_) {
    BaseGDX rec;
    if (const uint8_t* r = gdx_map_->At(GdxOffset(p), BaseGDX::kSize)) {
      Decode(r, rec);
    }
    mine_.push_back(rec);
  }
}

void MessageObj::DestroyGDX() {
  mine_pos_.clear();
  mine_pos_.shrink_to_fit();
  mine_.clear();
  mine_.shrink_to_fit();
  gdx_loaded_ = false;
  gdx_size_ = 0;
  gdx_stamp_ = FileStamp{};
}

bool MessageObj::GdxStale() {
  if (!gdx_loaded_) return true;
  if (!gdx_file_) return !gdx_name_.empty();
  if (!gdx_map_) return true;
  const FileStamp was = gdx_stamp_;
  if (gdx_map_->Refresh() < 0) return false;
  return !(gdx_map_->Stamp() == was) || !StampSettled(was, gdx_taken_ns_);
}

void MessageObj::MineForUser() {
  if (mine_name_crc_ != name_crc_ || mine_handle_crc_ != handle_crc_ ||
      mine_has_name_ != has_name_ || mine_has_handle_ != has_handle_) {
    TakeMine();  // another user since the walk was loaded
  }
}

bool MessageObj::GdxMatch(const BaseGDX& rec) const {
  return !IsKilled(rec.MSG_ATTR) && (UserMatch(rec.DEST_ID) || UserMatch(rec.ORIG_ID));
}

int32_t MessageObj::GdxScan(int32_t from, int step, bool track_new) {
  MineForUser();
  if (from < 0 || from >= GDX_Size()) return -1;
  // The first of the caller's positions at or after from (step 1), at or before it (-1).
  auto it = std::lower_bound(mine_pos_.begin(), mine_pos_.end(), from);
  std::ptrdiff_t i = it - mine_pos_.begin();
  if (step < 0 && (it == mine_pos_.end() || *it != from)) --i;
  for (; i >= 0 && i < static_cast<std::ptrdiff_t>(mine_pos_.size()); i += step) {
    const BaseGDX& rec = mine_[static_cast<std::size_t>(i)];
    if (!GdxMatch(rec)) continue;
    const int32_t p = mine_pos_[static_cast<std::size_t>(i)];
    if (track_new && !IsRecv(rec.MSG_ATTR) && UserMatch(rec.DEST_ID) && p > hi_new_) {
      hi_new_ = p;
    }
    return gdx_loc_ = p;
  }
  return -1;
}

MessageObj::GdxSpan MessageObj::GDX_Mine() {
  if (!gdx_loaded_) LoadGDX();
  MineForUser();
  return {mine_pos_, mine_};
}

int32_t MessageObj::GDX_FindFirst() {
  // GO.GDX only grows, so positions and HiNew stay valid across the reload.
  if (GdxStale()) LoadGDX();
  return GdxScan(0, 1, true);
}

int32_t MessageObj::GDX_FindNext() {
  if (!gdx_loaded_) LoadGDX();
  return GdxScan(std::max(gdx_loc_ + 1, 0), 1, true);
}

int32_t MessageObj::GDX_FindPrev() {
  if (gdx_loc_ <= 0) return -1;
  return GdxScan(std::min(gdx_loc_ - 1, GDX_Size() - 1), -1, false);
}

int32_t MessageObj::GDX_FindID(uint32_t id) {
  for (int32_t p = GDX_FindFirst(); p != -1; p = GDX_FindNext()) {
    BaseGDX rec;
    if (GDX_GetRecord(p, rec) && rec.MSG_ID == id) return p;
  }
  return -1;
}

bool MessageObj::GDX_GetRecord(int32_t pos, BaseGDX& out) const {
  out = BaseGDX{};
  if (pos < 0 || pos >= GDX_Size()) return false;
  const auto it = std::lower_bound(mine_pos_.begin(), mine_pos_.end(), pos);
  if (it != mine_pos_.end() && *it == pos) {
    out = mine_[static_cast<std::size_t>(it - mine_pos_.begin())];
    return true;
  }
  // Not the caller's: read where it lies, within the size fstat reports now.
  if (!gdx_map_ || gdx_map_->Refresh() < 0) return false;
  const uint8_t* r = gdx_map_->At(GdxOffset(pos), BaseGDX::kSize);
  if (!r) return false;
  Decode(r, out);
  return true;
}

bool MessageObj::CheckNewMail() {
  // The First/Next walk's new-mail rule, with the walk's position put back: a mail list may be
  // walking this same object and keeps its place.
  const int32_t keep = gdx_loc_;
  for (int32_t p = GDX_FindFirst(); p != -1; p = GDX_FindNext()) {
  }
  gdx_loc_ = keep;
  if (hi_new_ == last_check_) return false;
  last_check_ = hi_new_;
  return true;
}

// ---- history ------------------------------------------------------------------------------

namespace {
uint64_t HisKey(uint32_t id, uint32_t who) { return (uint64_t{id} << 32) | who; }

// Records read from .HIS at a time, going back from its end.
constexpr int32_t kHisChunk = 4096;
}  // namespace

// What this process has read of one .HIS (keyed by the file in the BaseCache): the (id, who)
// pairs of records [from, count). The copy is taken from the end backwards, only as far as the
// lists need: records about a message come after its creation record, and creation records
// come in .IDX order (CreateMSG writes them under the area lock), so once the walk back has
// passed the creation record of a message older than the window, nothing before it concerns
// the window's messages. A grown file adds its tail; a shorter one is taken afresh.
struct MessageObj::HisPairs {
  int32_t from = -1;  // -1: nothing taken yet
  int32_t count = 0;
  FlatKeys pairs;
};

void MessageObj::LoadHIS() {
  DestroyHIS();
  LoadHistory();
}

void MessageObj::DestroyHIS() {
  DestroyHistory();
  his_checked_ = nullptr;
}

MessageObj::HisPairs* MessageObj::HisCopy(bool whole) {
  if (!base_open_ || base_name_.empty()) return nullptr;
  if (!his_checked_) {
    // Once per query: the file as it is now, and its tail since the copy was taken.
    auto files = cache_->OpenArea(base_path_, {base_name_ + ".HIS"}, false);
    if (!files[0].file) return nullptr;
    his_read_ = std::move(files[0].file);
    HisPairs& hp = cache_->Derived<HisPairs>(files[0].key);
    const int32_t now = RecordCount(*his_read_, BASEHIS::kSize);
    if (hp.from < 0 || now < hp.count) {
      hp = HisPairs{};
      hp.from = hp.count = now;
      his_checked_ = &hp;
      ExtendBack(hp, false);
    } else if (now > hp.count) {
      for (const BASEHIS& r : ReadRecords<BASEHIS>(*his_read_, hp.count, now - hp.count)) {
        hp.pairs.insert(HisKey(r.MSG_ID, r.HIS_WHAT));
      }
      hp.count = now;
    }
    his_checked_ = &hp;
  }
  if (whole && his_checked_->from > 0) ExtendBack(*his_checked_, true);
  return his_checked_;
}

void MessageObj::ExtendBack(HisPairs& hp, bool whole) {
  const FlatKeys* window_ids = whole ? nullptr : &WindowIdsNow();
  // The walk back takes records newest first and stops at the first creation record of a
  // message older than the window (it is taken, and from is left at it): the first run is
  // about the window's size, so a first look reads and keeps little more than the window's
  // records.
  int32_t chunk =
      whole ? kHisChunk
            : std::min(kHisChunk, static_cast<int32_t>(window_ids->size()) + kHisChunk / 16);
  hp.pairs.reserve(hp.pairs.size() + static_cast<std::size_t>(std::min(chunk, hp.from)));
  bool passed = false;
  while (hp.from > 0 && !passed) {
    const int32_t first = std::max(0, hp.from - chunk);
    const std::vector<BASEHIS> recs = ReadRecords<BASEHIS>(*his_read_, first, hp.from - first);
    if (static_cast<int32_t>(recs.size()) != hp.from - first) {
      hp = HisPairs{};  // a short read: taken afresh next time
      return;
    }
    std::size_t i = recs.size();
    while (i > 0 && !passed) {
      const BASEHIS& r = recs[--i];
      hp.pairs.insert(HisKey(r.MSG_ID, r.HIS_WHAT));
      passed = !whole && r.HIS_ACTN == His_Created && !window_ids->count(r.MSG_ID);
    }
    hp.from = first + static_cast<int32_t>(i);
    chunk = kHisChunk;
  }
}

bool MessageObj::TextIsOwn(int32_t text_loc) {
  for (const auto& rec : window_) {
    if (rec.TEXT_LOC == static_cast<uint32_t>(text_loc) && !IsKilled(rec.MSG_ATTR) && IsOwn(rec)) {
      return true;
    }
  }
  return false;
}

int32_t MessageObj::HIS_FindFirst(uint32_t id) {
  his_filt_ = id;
  his_loc_ = -1;
  return HIS_FindNext();
}

int32_t MessageObj::HIS_FindNext() {
  if (IsPrivateArea()) {
    const bool own = std::any_of(window_.begin(), window_.end(), [&](const BASEIDX& r) {
      return r.MSG_ID == his_filt_ && IsOwn(r);
    });
    if (!own) return -1;
  }
  if (!his_loaded_) LoadHistory();
  return NextHistory();
}

bool MessageObj::HIS_GetRecord(int32_t pos, BASEHIS& out) {
  out = BASEHIS{};
  if (!his_loaded_) LoadHistory();
  const BASEHIS* at = HistoryAt(pos);
  if (!at) return false;
  const BASEHIS& rec = *at;
  if (IsPrivateArea() && !std::any_of(window_.begin(), window_.end(), [&](const BASEIDX& r) {
        return r.MSG_ID == rec.MSG_ID && IsOwn(r);
      })) {
    return false;
  }
  out = rec;
  return true;
}

const FlatKeys& MessageObj::WindowIdsNow() {
  // Kept for each area while its window is the same (the mail box switches areas row by row).
  WindowIds& w = window_ids_[active_crc_];
  const std::tuple<int32_t, int32_t, int32_t> sig{window_start_, WindowSize(), idx_count_};
  if (sig != w.sig) {
    w.sig = sig;
    w.ids.clear();
    w.ids.reserve(window_.size());
    for (const BASEIDX& r : window_) w.ids.insert(r.MSG_ID);
  }
  return w.ids;
}

bool MessageObj::HIS_WasRead(uint32_t id, uint32_t who) {
  // A message of the window is answered from the tail the copy holds; any other from the
  // whole file.
  HisPairs* hp = HisCopy(WindowIdsNow().count(id) == 0);
  return hp && hp->pairs.count(HisKey(id, who)) != 0;
}

bool MessageObj::His_Append(uint32_t id, uint32_t who, int32_t time, uint8_t actn) {
  if (!base_open_) return false;
  const BASEHIS rec{id, time, who, actn};
  bool ok = false;
  int64_t at = -1;
  {
    FileLock lock(*idx_file_);
    if (!lock.Held()) return false;
    ok = AppendHistoryLocked(rec, &at);
  }
  // The copies follow the file instead of being dropped: the whole copy takes the record when
  // it was the next one (else it is loaded afresh on its next use), and the pairs add the
  // file's tail (this record and any other node's) on their next use.
  if (his_loaded_) {
    if (ok && at == static_cast<int64_t>(his_.size())) {
      his_.push_back(rec);
    } else {
      DestroyHistory();
    }
  }
  his_checked_ = nullptr;
  return ok;
}

// ---- attributes ---------------------------------------------------------------------------

bool MessageObj::CanDelete(uint32_t id) {
  const int32_t saved = idx_loc_;
  const int32_t pos = IDX_FindID(id);
  idx_loc_ = saved;
  if (pos < 0) return false;
  return IsOwn(window_[static_cast<std::size_t>(pos - window_start_)]);
}

uint32_t MessageObj::MergeAttr(uint32_t disk, uint32_t attr) {
  if (IsKilled(attr)) return Msg_Del;
  if (IsKilled(disk)) return disk;  // a stale read mark never brings a message back
  return disk | attr;
}

bool MessageObj::SetMsgAttrs(uint32_t id, uint32_t attr) {
  if (!base_open_) return false;
  const int32_t saved = idx_loc_;
  const int32_t pos = IDX_FindID(id);
  idx_loc_ = saved;
  if (pos < 0) return false;
  FileLock lock(*idx_file_);
  if (!lock.Held()) return false;
  BASEIDX disk;
  if (!ReadRecord(idx_file_.get(), pos, disk) || disk.MSG_ID != id) return false;
  const uint32_t word = MergeAttr(disk.MSG_ATTR, attr);
  if (word != disk.MSG_ATTR) {
    disk.MSG_ATTR = word;
    if (!WriteRecord(idx_file_.get(), pos, disk)) return false;
  }
  window_.Mutable(static_cast<std::size_t>(pos - window_start_)).MSG_ATTR = word;
  return UpdateGdxAttr(id, word);
}

bool MessageObj::UpdateGdxAttr(uint32_t id, uint32_t attr) {
  if (!gdx_file_ && !OpenGDX()) return gdx_name_.empty();
  FileLock lock(*gdx_file_);
  if (!lock.Held()) return false;
  // Attribute updates are for recent messages mostly: scan back from the end in runs.
  const int32_t count = RecordCount(*gdx_file_, BaseGDX::kSize);
  for (int32_t end = count; end > 0; end -= kRun) {
    const int32_t first = std::max(0, end - kRun);
    const auto run = ReadRecords<BaseGDX>(*gdx_file_, first, end - first);
    for (int32_t i = static_cast<int32_t>(run.size()) - 1; i >= 0; --i) {
      BaseGDX rec = run[static_cast<std::size_t>(i)];
      if (rec.MSG_ID != id || rec.BASE_ID != active_crc_) continue;
      const int32_t pos = first + i;
      rec.MSG_ATTR = attr;
      if (!WriteRecord(gdx_file_.get(), pos, rec)) return false;
      const auto it = std::lower_bound(mine_pos_.begin(), mine_pos_.end(), pos);
      if (it != mine_pos_.end() && *it == pos) {
        mine_[static_cast<std::size_t>(it - mine_pos_.begin())].MSG_ATTR = attr;
      }
      return true;
    }
  }
  return true;  // no GDX record for it: nothing to follow
}

// ---- texts --------------------------------------------------------------------------------

std::string MessageObj::Initials(std::string_view name) {
  std::string list(name);
  std::string out;
  while (out.size() < 4 && !String_Clean(list).empty()) {
    const std::string word = RipStringX(list, ' ');
    if (!word.empty()) out += String_UpCase(word.substr(0, 1));
  }
  return out;
}

RamFileObj* MessageObj::TXT_GetText(int32_t text_loc, std::string_view cc,
                                    std::string_view quote_from, std::string_view quote_to) {
  if (!env_.files || (!base_open_ && !OpenBase())) return nullptr;
  if (IsPrivateArea() && !TextIsOwn(text_loc)) return nullptr;
  uint32_t owner = 0;
  const std::string raw = ReadTextChain(txt_file_.get(), text_loc, &owner);
  std::string text;
  if (!cc.empty()) WriteLine(text, "cc: " + std::string(cc));
  // Lines end at a CR (with the LF after it); a line holding byte 1 is a hidden control line.
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\r', start);
    end = end == std::string::npos ? raw.size() : end + 1;
    if (end < raw.size() && raw[end] == '\n') ++end;
    const std::string_view line(raw.data() + start, end - start);
    if (line.find('\x01') == std::string_view::npos) text.append(line);
    start = end;
  }
  RamFileObj* result = OpenUniqueRamFile(*env_.files, Long2Hex(owner) + ".", text.size() + 256);
  if (!result) return nullptr;
  result->RF_Write(text);
  result->RF_Seek(0);
  if (quote_from.empty()) return result;
  RamFileObj* quoted = TXT_QuoteFormat(*result, Initials(quote_from), quote_from, quote_to);
  CloseText(result);
  return quoted;
}

RamFileObj* MessageObj::TXT_QuoteFormat(const RamFileObj& source, std::string_view initials,
                                        std::string_view from, std::string_view to) {
  if (!env_.files) return nullptr;
  const std::string_view src = source.View();
  std::string out;
  std::size_t pos = 0;
  const std::size_t first_end = std::min(src.find('\r'), src.size());
  if (src.substr(0, first_end).substr(0, 3) == "cc:") {
    WriteLine(out, src.substr(0, first_end));
    WriteLine(out, "");
    pos = first_end < src.size() ? first_end + 1 : src.size();
  }
  WriteLine(out,
            String_UpCaseFancy(from) + " wrote in a message to " + String_UpCaseFancy(to) + ":");
  WriteLine(out, "");
  const std::string lead = std::string(initials) + "> ";
  auto emit = [&](const std::string& line) { WriteLine(out, line.empty() ? "" : lead + line); };
  std::string line;
  for (; pos < src.size(); ++pos) {
    const char c = src[pos];
    if (c == '\n') continue;
    if (c == '\r') {
      emit(line);
      line.clear();
      continue;
    }
    line += c;
    if (line.size() > 70) {
      const std::size_t blank = line.rfind(' ');
      std::string part, rest;
      if (blank != std::string::npos) {
        part = line.substr(0, blank);
        rest = line.substr(blank + 1);
      } else {
        part = line.substr(0, 69);
        rest = line.substr(69);
      }
      WriteLine(out, lead + part);
      line = rest;
    }
  }
  emit(line);
  RamFileObj* result = OpenUniqueRamFile(*env_.files, "QUOTE.", out.size() + 256);
  if (!result) return nullptr;
  result->RF_Write(out);
  result->RF_Seek(0);
  return result;
}

bool MessageObj::TXT_Search(int32_t text_loc, std::string_view text) {
  if (!base_open_) return false;
  if (IsPrivateArea() && !TextIsOwn(text_loc)) return false;
  return SearchTextAt(cache_->Search(), *txt_file_, text_loc, text);
}

namespace {
// The active area as the whole-area search sees it; its side file lies beside its files.
SearchArea SearchFiles(const SharedFile* idx, const SharedFile* txt, uint32_t handle,
                       const std::string& base) {
  return SearchArea{idx, txt, BASEIDX::kSize, 24, handle, base + ".TRI"};
}
}  // namespace

std::vector<int32_t> MessageObj::TXT_SearchArea(std::string_view text) {
  if (!base_open_) return {};
  std::vector<int32_t> found = SearchAreaText(
      cache_->Search(),
      SearchFiles(idx_file_.get(), txt_file_.get(), active_crc_, base_path_ + base_name_), text);
  if (IsPrivateArea()) {
    std::erase_if(found, [&](int32_t r) {
      BASEIDX rec;
      return !ReadIndex(r, rec) || !TextIsOwn(static_cast<int32_t>(rec.TEXT_LOC));
    });
  }
  return found;
}

bool MessageObj::TXT_Reindex() {
  return base_open_ &&
         ReindexArea(cache_->Search(), SearchFiles(idx_file_.get(), txt_file_.get(), active_crc_,
                                                   base_path_ + base_name_));
}

// ---- creating -----------------------------------------------------------------------------

MessageObj::AreaTrack* MessageObj::Track() {
  if (!base_open_ || !idx_key_.Valid()) return nullptr;
  return &cache_->Derived<AreaTrack>(idx_key_);
}

bool MessageObj::SeenWhole(const AreaTrack& t) const {
  if (!t.seen || t.gdx_key != gdx_key_ || (!gdx_file_ && !gdx_name_.empty())) return false;
  // The count and the newest record as the window was just taken (LoadIDX).
  const int32_t n = idx_count_;
  if (n != t.seen_n) return false;
  if (n > 0 && window_start_ + WindowSize() == n)
    return window_[window_.size() - 1].MSG_ID == t.seen_last;
  return LastIdIs(*idx_file_, n, t.seen_last);
}

bool MessageObj::IdxLastIs(int32_t count, uint32_t id) const {
  if (count == known_count_) return count <= 0 || known_last_ == id;
  return LastIdIs(*idx_file_, count, id);
}

void MessageObj::MendArea(AreaTrack& t, int32_t n) {
  if (!gdx_file_ && !gdx_name_.empty()) OpenGDX();
  if (n < 0) n = RecordCount(*idx_file_, BASEIDX::kSize);
  if (t.seen && (n < t.seen_n || !IdxLastIs(t.seen_n, t.seen_last))) t.seen = false;
  if (t.seen && t.gdx_key == gdx_key_ && n == t.seen_n) return;

  std::optional<FileLock> gdx_lock;
  if (gdx_file_) {
    gdx_lock.emplace(*gdx_file_);
    if (!gdx_lock->Held()) return;
  }
  const int32_t g = gdx_file_ ? RecordCount(*gdx_file_, BaseGDX::kSize) : 0;
  // .HIS as the history copy opens it: kept open in the process's cache.
  const auto his = std::move(cache_->OpenArea(base_path_, {base_name_ + ".HIS"}, false)[0].file);
  const int32_t h = his ? RecordCount(*his, BASEHIS::kSize) : 0;
  const auto of_area = [&](const BaseGDX& r) { return r.BASE_ID == active_crc_; };
  const auto created = [](const BASEHIS& r) { return r.HIS_ACTN == His_Created; };

  std::vector<BASEIDX> no_gdx, no_his;
  bool unsure = false;
  if (t.seen && t.gdx_key == gdx_key_ && t.gdx_n <= g && t.his_n <= h) {
    // Only what was written since the area was last seen whole, looked for from the end of
    // GO.GDX and .HIS back: in the common case the look ends at the oldest of them.
    const auto fresh = ReadRecords<BASEIDX>(*idx_file_, t.seen_n, n - t.seen_n);
    std::unordered_set<uint32_t> want_gdx, want_his;
    for (const BASEIDX& r : fresh) {
      if (gdx_file_) want_gdx.insert(r.MSG_ID);
      want_his.insert(r.MSG_ID);
    }
    if ((gdx_file_ && !ClaimBack<BaseGDX>(*gdx_file_, t.gdx_n, g, of_area, want_gdx)) ||
        (his && !ClaimBack<BASEHIS>(*his, t.his_n, h, created, want_his))) {
      return;  // a read failed: nothing is known to be missing
    }
    for (const BASEIDX& r : fresh) {
      if (want_gdx.count(r.MSG_ID) != 0) no_gdx.push_back(r);
      if (want_his.count(r.MSG_ID) != 0) no_his.push_back(r);
    }
  } else {
    // The first look: the newest records of the area after the area's last GO.GDX record and
    // after its last creation record. Every writer mends before it appends, so a gap is only
    // ever at the end.
    const int32_t first = std::max(0, n - IDXrecs);
    // The window just taken holds these records when it ends at n (SetBaseIndex).
    const bool from_window = window_start_ == first && window_start_ + WindowSize() == n;
    std::vector<BASEIDX> read;
    if (!from_window) read = ReadRecords<BASEIDX>(*idx_file_, first, n - first);
    const std::span<const BASEIDX> tail =
        from_window ? std::span<const BASEIDX>(window_.begin(), window_.end())
                    : std::span<const BASEIDX>(read);
    const auto after = [&](const std::optional<uint32_t>& last, std::vector<BASEIDX>& out) {
      if (tail.empty()) return;
      std::size_t from = 0;
      if (last) {
        const auto it = std::find_if(tail.rbegin(), tail.rend(),
                                     [&](const BASEIDX& r) { return r.MSG_ID == *last; });
        if (it == tail.rend()) {
          unsure = true;
          return;
        }
        from = static_cast<std::size_t>(tail.rend() - it);
      } else if (first > 0) {
        unsure = true;
        return;
      }
      out.assign(tail.begin() + static_cast<std::ptrdiff_t>(from), tail.end());
    };
    bool failed = static_cast<int32_t>(tail.size()) != n - first;
    const auto last_gdx =
        gdx_file_ ? LastRecord<BaseGDX>(*gdx_file_, g, of_area, failed) : std::nullopt;
    const auto last_his = his ? LastRecord<BASEHIS>(*his, h, created, failed) : std::nullopt;
    if (failed) return;  // nothing is known to be missing
    if (gdx_file_) after(last_gdx ? std::optional(last_gdx->MSG_ID) : std::nullopt, no_gdx);
    after(last_his ? std::optional(last_his->MSG_ID) : std::nullopt, no_his);
  }

  int32_t added = 0;
  for (const BASEIDX& r : no_gdx) {
    uint8_t buf[BaseGDX::kSize];
    Encode(BaseGDX{r.MSG_ID, active_crc_, r.ORIG_ID, r.DEST_ID, r.MSG_ATTR}, buf);
    if (gdx_file_->AppendRecord(buf, BaseGDX::kSize) < 0) break;
    ++added;
  }
  const std::string area = "Message area " + base_name_ + ": ";
  const std::size_t put = static_cast<std::size_t>(added);
  if (put > 0) Note(area + Messages(put) + " missing from GO.GDX added to it");
  if (put < no_gdx.size()) {
    Note(area + "GO.GDX cannot be written: " + Messages(no_gdx.size() - put) + " still missing");
    t.seen = false;
    return;
  }
  if (!no_his.empty()) {
    Note(area + Messages(no_his.size()) + " without a creation record in " + base_name_ + ".HIS");
  }
  if (unsure) Note(area + "GO.GDX or the history does not meet the newest messages: not mended");
  BASEIDX last;
  t.seen = true;
  t.seen_n = n;
  t.seen_last = ReadRecord(idx_file_.get(), n - 1, last) ? last.MSG_ID : 0;
  t.gdx_key = gdx_key_;
  t.gdx_n = g + added;
  t.his_n = h;
}

void MessageObj::RefreshIds(AreaTrack& t, int32_t count) {
  if (t.ids_built && (count < t.ids_n || !IdxLastIs(t.ids_n, t.ids_last))) {
    t.ids.Clear();
    t.ids_built = false;
  }
  if (!t.ids_built) {
    t.ids_n = 0;
    t.ids_last = 0;
    t.ids_built = true;
  }
  if (count <= t.ids_n) return;
  std::vector<uint32_t> add;
  t.ids_n += ForEachRecord<BASEIDX>(*idx_file_, t.ids_n, count,
                                    [&](const BASEIDX& r) { add.push_back(r.MSG_ID); });
  if (!add.empty()) t.ids_last = add.back();
  t.ids.Add(add);
}

bool MessageObj::IdInUse(uint32_t id) {
  if (writing_ != nullptr) {
    if (writing_->ids.Contains(id)) return true;
  } else if (std::any_of(window_.begin(), window_.end(),
                         [&](const BASEIDX& r) { return r.MSG_ID == id; })) {
    return true;
  }
  // With the mail walk loaded, the ids of GO.GDX as far as the walk covers (this process's
  // table, extended from the grown tail).
  if (!gdx_loaded_) return false;
  GdxTable* t = Table();
  if (!t || gdx_map_->Refresh() < 0) return false;
  t->Extend(*gdx_map_);
  t->ExtendIds(*gdx_map_, t->n);
  return t->ids.Contains(id);
}

uint32_t MessageObj::NewId(int32_t gdx_count) {
  uint32_t id = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    const uint32_t high = (static_cast<uint32_t>(gdx_count) + env_.random->Random(32000)) & 0xFFFFu;
    const uint32_t low = env_.random->Random(64000);
    id = (high << 16) | low;
    if (id != 0 && !IdInUse(id)) return id;
  }
  // A crowded stretch of ids: the next free one after the last drawn.
  for (uint32_t step = 0; step < UINT32_MAX && (id == 0 || IdInUse(id)); ++step) ++id;
  return id;
}

void MessageObj::NoteAppended(int32_t record, const BASEIDX& rec) {
  if (window_start_ + WindowSize() == record) {
    window_.push_back(rec);
    if (WindowSize() > IDXrecs) {
      window_.pop_front();
      ++window_start_;
    }
    idx_count_ = record + 1;
    return;
  }
  // Another node appended too: take the newest records from the file.
  const int32_t loc = idx_loc_;
  LoadIDX();
  idx_loc_ = loc;
}

uint32_t MessageObj::CreateMSG(BASEHDR& header, std::string_view text, int32_t date, uint32_t attr,
                               uint32_t reply_to) {
  if (!base_open_ || env_.random == nullptr) return 0;
  FileLock lock(*idx_file_);
  if (!lock.Held()) return 0;
  if (!gdx_file_ && !gdx_name_.empty()) OpenGDX();
  if (!gdx_name_.empty() && !gdx_file_) return 0;
  AreaTrack* track = Track();
  // .IDX as it is under the lock: its count and last id, read once for the checks below.
  const int32_t n = RecordCount(*idx_file_, BASEIDX::kSize);
  struct Forget {
    int32_t& count;
    ~Forget() { count = -1; }
  } forget{known_count_};
  BASEIDX newest;
  known_count_ = n > 0 && !ReadRecord(idx_file_.get(), n - 1, newest) ? -1 : n;
  known_last_ = newest.MSG_ID;
  if (track) MendArea(*track, n);
  const int32_t gdx_count = gdx_file_ ? RecordCount(*gdx_file_, BaseGDX::kSize) : 0;
  // The id is one no message of the area has (the whole index, as it is under the lock).
  if (track) RefreshIds(*track, n);
  writing_ = track && track->ids_n == n ? track : nullptr;
  const uint32_t id = NewId(gdx_count);
  writing_ = nullptr;
  header.MSG_ID = id;
  header.MSG_SUBJ = Cut(header.MSG_SUBJ, 60);

  // Data first: a crash before the index record leaves only unreferenced records.
  const int32_t h = RecordCount(*hdr_file_, BASEHDR::kSize);
  if (!WriteRecord(hdr_file_.get(), h, header)) return 0;
  const int32_t t = RecordCount(*txt_file_, BASETXT::kSize);
  const std::string blocks = EncodeTextBlocks(id, text, kTextWidth);
  if (!txt_file_->WriteAt(int64_t{t} * int64_t{BASETXT::kSize}, blocks.data(), blocks.size())) {
    return 0;
  }
  BASEIDX rec;
  rec.MSG_ID = id;
  rec.MSG_DT = date;
  rec.MSG_ATTR = attr;
  rec.ORIG_ID = IndexNameCRC(header.MSG_FROM);
  rec.DEST_ID = IndexNameCRC(header.MSG_TO);
  rec.HEAD_LOC = static_cast<uint32_t>(h);
  rec.TEXT_LOC = static_cast<uint32_t>(t);
  rec.REP_TO = reply_to;
  if (!WriteRecord(idx_file_.get(), n, rec)) return 0;  // the commit point
  NoteAppended(n, rec);
  if (track && track->ids_n == n) {
    track->ids.Insert(id);
    track->ids_n = n + 1;
    track->ids_last = id;
  }
  if (write_hook_) write_hook_(WriteStage::kIndexed);

  bool ok = true;
  int64_t gdx_pos = -1;
  if (gdx_file_) {
    FileLock gdx_lock(*gdx_file_);
    uint8_t buf[BaseGDX::kSize];
    Encode(BaseGDX{id, active_crc_, rec.ORIG_ID, rec.DEST_ID, attr}, buf);
    gdx_pos = gdx_lock.Held() ? gdx_file_->AppendRecord(buf, BaseGDX::kSize) : -1;
    ok = gdx_pos >= 0;
  }
  if (write_hook_) write_hook_(WriteStage::kGdxAppended);
  int64_t his_pos = -1;
  ok = AppendHistoryLocked(BASEHIS{id, date, UserNameCRC(header.MSG_FROM), His_Created}, &his_pos,
                           false) &&
       ok;
  DestroyHIS();
  // Whole again, with this message: the next look starts after it.
  if (ok && track && track->seen && track->seen_n == n && track->gdx_key == gdx_key_) {
    track->seen_n = n + 1;
    track->seen_last = id;
    if (gdx_file_) track->gdx_n = static_cast<int32_t>(gdx_pos + 1);
    track->his_n = static_cast<int32_t>(his_pos + 1);
  }
  return ok ? id : 0;
}

}  // namespace tess
