// RAM files: named, growable byte files held in memory.
//
// Everything that is built, parsed or transferred during a call lives in RAM files: packet
// payloads both ways, decompressed designs, configuration sections, list texts. A table maps
// upper-case names to open files so that one part of the node can create a file and another
// (a cell, the link, the hold rules) can find it by name. Files read and write CR LF lines
// and blocks of elements, and copy themselves from and to disk.
//
// Invariants kept by every operation:
//   - ActiveSize is the number of bytes actually held, never more than TopSize (the maximum
//     given at opening plus 2048); a write that does not fit is clipped, with a console note;
//   - a write at a SeekPos past the content fills the gap with zeros;
//   - SeekPos never rests beyond ActiveSize after a read.
// The end of every call closes all files (RamCloseAll), so nothing keeps a RamFileObj* across
// a call's end: code looks files up by name or holds a RamRef, which resolves to null once
// its file is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tess {

class RamFileObj {
 public:
  // Sizes are in bytes. An initial size below 128 is taken as 128; the maximum is raised to
  // the initial size when smaller.
  RamFileObj(std::string_view name, int32_t initial_size, int32_t element_size,
             int32_t maximum_size, platform::Console& console);
  RamFileObj(const RamFileObj&) = delete;
  RamFileObj& operator=(const RamFileObj&) = delete;
  ~RamFileObj();

  const std::string& Name() const { return name_; }
  int32_t ActiveSize() const { return static_cast<int32_t>(data_.size()); }
  int32_t SeekPos() const { return seek_; }
  int32_t ElementSize() const { return element_; }
  int32_t TopSize() const { return top_; }
  // The content as it stands; valid until the next write.
  std::string_view View() const;

  void RF_Seek(int32_t n);  // SeekPos := n elements
  int32_t RF_FileSize() const;
  bool RF_EOF() const;

  // One line at SeekPos: the text up to the next CR, at most 200 characters, with CR and LF
  // removed. A longer line comes back in 200-character pieces. At or past the end: "".
  void RF_ReadLn(std::string& s);
  std::string RF_ReadLn();
  // The same, but SeekPos stops at the terminator; true when the line ended at a CR.
  bool RF_ReadLN_CR(std::string& s);
  // One whole line at SeekPos, however long: for menu entries, folder files and scripts,
  // where a token past the 200th character (an "ACC=(") must not be cut off or read as a
  // line of its own. CR and LF are removed as by RF_ReadLn; SeekPos moves past the CR.
  void RF_ReadLine(std::string& s);
  std::string RF_ReadLine();

  void RF_WriteLn(std::string_view s);
  void RF_Write(std::string_view s);
  void RF_CWriteLn(const char* p);
  // Writes count elements; returns the elements written (fewer only when clipped at TopSize).
  int32_t RF_BlockWrite(const void* buffer, int32_t count);
  // Reads up to count whole elements; returns how many were read.
  int32_t RF_BlockRead(void* buffer, int32_t count);

  // Replaces the content by a disk file (read-only open). False when the file is missing or
  // unreadable; the RAM file is then empty.
  bool RF_LoadFile(const std::string& path);
  // Appends a disk file at SeekPos; SeekPos ends after it.
  bool RF_LoadFileAppend(const std::string& path);
  // Writes the content to disk: a temporary file in the same directory renamed over the
  // target, so readers never see half a file. False when anything failed (the target is
  // then untouched). SeekPos ends at the end of the content.
  bool RF_WriteFile(const std::string& path);

  int32_t RF_LineCount();                   // CRs + 1
  void RF_SeekLine(int32_t n);              // just past the (n-1)th CR; 0 when n <= 1 or too few
  int32_t RF_GetCurLine();                  // 1 + CRs up to and including SeekPos; 1 at the end
  bool RF_SeekText(std::string_view text);  // case-insensitive, from the current line

 private:
  friend class RamFileTable;
  // Writes bytes at SeekPos, clipped at TopSize; returns the bytes written.
  std::size_t PutBytes(const void* bytes, std::size_t count);
  void NoteGrowthFailure();
  // Copies the line at SeekPos (< ActiveSize), at most max_line characters, into s; returns
  // where it stopped.
  std::size_t TakeLine(std::string& s, std::size_t max_line) const;
  bool AppendFromDisk(const std::string& path, std::size_t piece);
  const std::vector<std::size_t>& LineBreaks();

  std::string name_;
  std::vector<uint8_t> data_;
  int32_t seek_ = 0;
  int32_t element_ = 1;
  int32_t top_ = 0;
  platform::Console& console_;
  bool clip_noted_ = false;
  // Positions of every CR, built on demand and dropped on every write.
  std::vector<std::size_t> breaks_;
  bool breaks_valid_ = false;
  uint64_t id_ = 0;  // open sequence number, unique for the table's life
};

// A generation-checked reference: resolves to null once its file has been closed.
struct RamRef {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

class RamFileTable {
 public:
  static constexpr std::size_t kMaxOpen = 250;

  explicit RamFileTable(platform::Console& console);
  RamFileTable(const RamFileTable&) = delete;
  RamFileTable& operator=(const RamFileTable&) = delete;
  ~RamFileTable();

  // What to do when the table passes kMaxOpen (the host ends the call; programs without a
  // call end with a non-zero code). FASTDUMP.TXT is written into dump_dir first, once.
  void SetLimitHook(std::function<void()> hook, std::string dump_dir);
  void SetDumpDir(std::string dump_dir) { dump_dir_ = std::move(dump_dir); }

  // Creates and registers a file. A duplicate name gets a console note and is opened anyway;
  // look-ups by name find the oldest open file of that name.
  RamFileObj* RamOpenFile(std::string_view name, int32_t initial_size, int32_t element_size,
                          int32_t maximum_size);
  int FindFile(std::string_view name) const;  // slot number from 1, or -1
  RamFileObj* GetFileHandle(std::string_view name) const;
  int32_t FSize(std::string_view name) const;
  void RamCloseFile(std::string_view name);
  void RamCloseFile(const RamFileObj* file);
  void RamCloseAll();

  RamRef Ref(const RamFileObj* file) const;
  RamFileObj* Resolve(RamRef ref) const;

  // prefix + a number no open file uses ("EXTRACT.17").
  std::string UniqueRamName(std::string_view prefix);

  std::size_t OpenCount() const;
  const std::string& LastRamFile() const { return last_closed_; }

 private:
  std::size_t SlotOf(std::string_view name) const;  // index or npos
  void Dump();

  platform::Console& console_;
  std::vector<std::unique_ptr<RamFileObj>> slots_;
  uint64_t next_id_ = 0;
  uint64_t name_counter_ = 0;
  std::function<void()> limit_hook_;
  std::string dump_dir_;
  bool dumped_ = false;
  std::string last_closed_;
};

// Closes its file when it goes out of scope (temporary and extracted files).
class ScopedRamFile {
 public:
  ScopedRamFile(RamFileTable& table, RamFileObj* file) : table_(&table), ref_(table.Ref(file)) {}
  ScopedRamFile(ScopedRamFile&& o) noexcept : table_(o.table_), ref_(o.ref_) { o.ref_ = {}; }
  ScopedRamFile& operator=(ScopedRamFile&&) = delete;
  ScopedRamFile(const ScopedRamFile&) = delete;
  ~ScopedRamFile();

  RamFileObj* get() const { return table_->Resolve(ref_); }
  RamFileObj* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  RamFileTable* table_;
  RamRef ref_;
};

}  // namespace tess
