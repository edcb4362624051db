// UserIndexCache: what a node process derives from VL_USER.CRC to answer name look-ups without
// reading the whole index each time: per index file, a copy of its entries and a map from each
// name or handle hash to the ascending record numbers that hold it.
//
// It belongs to the process, not to a UserObject (the logon makes one afresh on every call):
// the node context owns one and hands it to the user base objects it makes. It holds nothing of
// a caller, only hashes and record numbers, keyed by the index file's device and inode.
//
// Rules kept here (the index is shared and other nodes write it at any time):
//   - every look-up starts with one fstat of the open index (device, inode, size, mtime, ctime);
//     the map answers only while that stamp equals the one its copy was read under;
//   - a stamp that differs from the last one seen means the file is changing: that look-up is
//     answered by a plain scan of the file (block reads, word compares), and the map catches up
//     at the next look-up that finds the file as it was seen: it re-reads the whole file,
//     compares it with the copy and moves the keys of the entries that differ (a grown file's
//     tail is added, and its older entries are compared all the same, since a rename may have
//     come with the append). A file rewritten before every look-up costs one scan each time;
//   - a copy read within two ticks of the file's last change could miss a second write in the
//     same tick (same size, same mtime): it is re-read and compared on every use until a
//     re-read finds the file's change older than that (a stamp of whole seconds counts its
//     tick as two seconds);
//   - a new inode (a rebuilt index renamed into place) gets an index of its own; the least
//     recently used of more than kFiles is dropped;
//   - the map never decides alone: every candidate is handed to the caller's confirm step (the
//     stored name compared), in ascending record order, exactly as the scan would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tess {

// One candidate's verdict from the caller's confirm step.
enum class Confirm { kYes, kNo, kError };

// A candidate record (name hash equal, handle hash equal) to confirm.
class CandidateCheck {
 public:
  template <class F>
  explicit CandidateCheck(F& f)
      : obj_(&f), call_([](void* o, int64_t rec, bool by_name, bool by_handle) {
          return (*static_cast<F*>(o))(rec, by_name, by_handle);
        }) {}
  Confirm operator()(int64_t rec, bool by_name, bool by_handle) const {
    return call_(obj_, rec, by_name, by_handle);
  }

 private:
  void* obj_;
  Confirm (*call_)(void*, int64_t, bool, bool);
};

// A look-up's result: a record number, or one of these.
inline constexpr int64_t kIndexNone = -1;
inline constexpr int64_t kIndexIoError = -2;
// Records at or past this are out of the 16-bit record numbers' reach and never answered.
inline constexpr int64_t kIndexReach = 65535;

// The first record in [from, kIndexReach) of the index open as `fd` whose name or handle hash is
// `hash` (non-zero) and that `check` confirms, by reading the whole index in blocks.
int64_t ScanUserIndex(int fd, uint32_t hash, int64_t from, const CandidateCheck& check);

class UserIndexCache {
 public:
  static constexpr std::size_t kFiles = 4;

  // `grain_ns`: the resolution of the index's timestamps to assume when it is coarser than the
  // clock's tick (a filesystem that keeps whole seconds, say); stamps are then compared at that
  // resolution. 0: the clock's coarse tick, and two seconds for a stamp of whole seconds.
  explicit UserIndexCache(int64_t grain_ns = 0);
  ~UserIndexCache();
  UserIndexCache(const UserIndexCache&) = delete;
  UserIndexCache& operator=(const UserIndexCache&) = delete;

  // As ScanUserIndex, answered from the map when the file is as it was last read.
  int64_t Find(int fd, uint32_t hash, int64_t from, const CandidateCheck& check);

  // What the look-ups took, for tests and the benchmark.
  struct Counts {
    uint64_t map = 0;        // answered from the map
    uint64_t scans = 0;      // answered by a scan (the file had just changed)
    uint64_t catch_ups = 0;  // re-reads of the whole file
    uint64_t changes = 0;    // catch-ups that found the entries changed
  };
  const Counts& Stats() const { return counts_; }
  // Bytes held by the derived data (copies, maps and directories of every file).
  std::size_t Bytes() const;

 private:
  struct FileIndex;
  FileIndex* Slot(uint64_t dev, uint64_t ino);

  std::vector<std::unique_ptr<FileIndex>> files_;
  uint64_t clock_ = 0;  // use counter for the least-recently-used drop
  int64_t tick_ns_;     // the file timestamps' resolution
  int64_t grain_ns_;    // the resolution given, 0 for none
  uint64_t seed_;       // mixes hashes into slots, per process
  Counts counts_;
};

}  // namespace tess
