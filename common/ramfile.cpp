/*
 * Keeps byte files in memory and a table that owns them. Writes of every kind end in PutBytes,
 * which clips at top_, moves seek_ and drops the cached CR positions; the line readers share
 * TakeLine and differ in how far they then move seek_. That one position serves reads and writes
 * alike, so code that mixes them must seek in between. The table finds files by normalised name or
 * by an id that is not reused, and ScopedRamFile closes its file through the id.
 */
#include "common/ramfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"

namespace tess {

namespace {

constexpr std::size_t kNameWidth = 64;
constexpr std::size_t kMaxLine = 200;
constexpr int32_t kMinInitial = 128;
constexpr int32_t kTopSlack = 2048;
constexpr std::size_t kLoadPiece = 10000;
constexpr std::size_t kAppendPiece = 12000;
constexpr std::size_t kWritePiece = 12000;
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

// Both the constructor and SlotOf pass names through here, so look-ups ignore case, and names that
// agree after the cut to 64 count as the same.
std::string TableName(std::string_view name) { return Cut(String_UpCase(name), kNameWidth); }

// Whether `hay` holds `upper` (already upper case) when its a-z are taken as A-Z, as
// String_UpCase maps them; compared in place, as this runs for every line a search passes.
bool ContainsUpper(std::string_view hay, std::string_view upper) {
  const auto same = [](char h, char u) { return UpCaseChar(h) == u; };
  return std::search(hay.begin(), hay.end(), upper.begin(), upper.end(), same) != hay.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RamFileObj

RamFileObj::RamFileObj(std::string_view name, int32_t initial_size, int32_t element_size,
                       int32_t maximum_size, platform::Console& console)
    : name_(TableName(name)), element_(element_size > 0 ? element_size : 1), console_(console) {
  const int32_t initial = std::max(initial_size, kMinInitial);
  const int32_t maximum = std::max(maximum_size, initial);
  // Sizes of 0 and 0 give initial 128, maximum 128 and top_ 2176. The test subtracts the slack
  // from the limit so that the sum cannot overflow int32_t.
  top_ = maximum > INT32_MAX - kTopSlack ? INT32_MAX : maximum + kTopSlack;
  try {
    data_.reserve(static_cast<std::size_t>(initial));
  } catch (const std::bad_alloc&) {
    NoteGrowthFailure();
  }
}

void RamFileObj::NoteGrowthFailure() {
  console_.Line("--------------- ERROR ---");
  console_.Line(std::to_string(ENOMEM));
  console_.Line("-------------------------");
}

RamFileObj::~RamFileObj() = default;

std::string_view RamFileObj::View() const {
  return {reinterpret_cast<const char*>(data_.data()), data_.size()};
}

void RamFileObj::RF_Seek(int32_t n) {
  // The product needs 64 bits before it is clamped. A position past the content is allowed: a
  // write fills the gap, a read pulls seek_ back to the end.
  const int64_t pos = static_cast<int64_t>(n) * element_;
  seek_ = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, INT32_MAX));
}

int32_t RamFileObj::RF_FileSize() const { return ActiveSize() / element_; }

bool RamFileObj::RF_EOF() const { return seek_ >= ActiveSize(); }

// bytes must not point into this file's own content, since growing may move the block it lies in.
// seek_ moves by what was stored, not by count.
std::size_t RamFileObj::PutBytes(const void* bytes, std::size_t count) {
  if (count == 0) return 0;
  const auto pos = static_cast<std::size_t>(seek_);
  const auto top = static_cast<std::size_t>(top_);
  // With top 2176, pos 2170 and count 10, 6 bytes fit and 4 are dropped. The console note then
  // stays silent until RF_LoadFile resets clip_noted_.
  const std::size_t fits = pos >= top ? 0 : std::min(count, top - pos);
  if (fits < count && !clip_noted_) {
    console_.Line("RAM file " + name_ + " full at " + std::to_string(top_) +
                  " bytes: " + std::to_string(count - fits) + " bytes dropped");
    clip_noted_ = true;
  }
  if (fits == 0) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  try {
    // Capacity doubles, but never past TopSize: the block need not hold more than the file may.
    const std::size_t need = pos + fits;
    // The only step here that can run out of memory: later ones stay within the capacity, so a
    // failure leaves content, seek_ and the CR positions as they were. need is at most top, so the
    // min never asks for too little. Capacity 128 and need 130 reserve 256.
    if (need > data_.capacity()) data_.reserve(std::min(std::max(need, 2 * data_.capacity()), top));
    // A gap between the content and SeekPos is filled with zeros.
    if (data_.size() < pos) data_.resize(pos);
    // The part that overlaps old content is overwritten and the rest appended: with size 100, pos
    // 95 and fits 10, it is 5 bytes each.
    const std::size_t over = std::min(fits, data_.size() - pos);
    std::memcpy(data_.data() + pos, in, over);
    data_.insert(data_.end(), in + over, in + fits);
  } catch (const std::bad_alloc&) {
    NoteGrowthFailure();
    return 0;
  }
  seek_ = static_cast<int32_t>(pos + fits);
  breaks_valid_ = false;
  return fits;
}

void RamFileObj::RF_Write(std::string_view s) { PutBytes(s.data(), s.size()); }

void RamFileObj::RF_WriteLn(std::string_view s) {
  PutBytes(s.data(), s.size());
  PutBytes("\r\n", 2);
}

void RamFileObj::RF_CWriteLn(const char* p) { RF_WriteLn(p ? std::string_view(p) : ""); }

int32_t RamFileObj::RF_BlockWrite(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(element_);
  return static_cast<int32_t>(PutBytes(buffer, bytes) / static_cast<std::size_t>(element_));
}

int32_t RamFileObj::RF_BlockRead(void* buffer, int32_t count) {
  if (seek_ > ActiveSize()) seek_ = ActiveSize();
  if (count <= 0 || seek_ == ActiveSize()) return 0;
  // Only whole elements are read. With 300 bytes of 128-byte elements, two come back, seek_ stops
  // at 256 and RF_EOF stays false, so a read loop must end on the returned count.
  const int32_t whole_left = (ActiveSize() - seek_) / element_;
  const int32_t n = std::min(count, whole_left);
  const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(element_);
  std::memcpy(buffer, data_.data() + seek_, bytes);
  seek_ += static_cast<int32_t>(bytes);
  return n;
}

// Needs seek_ below the size, which the callers test first, because base[pos] is read at once. It
// leaves seek_ alone; the callers set it from the returned position, which is that of the CR, the
// cut or the end.
std::size_t RamFileObj::TakeLine(std::string& s, std::size_t max_line) const {
  const uint8_t* base = data_.data();
  const std::size_t size = data_.size();
  auto pos = static_cast<std::size_t>(seek_);
  // The LF of a CR LF pair is the first character of the next read; it is not part of the line.
  if (base[pos] == kLF) ++pos;
  const std::size_t limit = size - pos > max_line ? pos + max_line : size;
  const void* cr = std::memchr(base + pos, kCR, limit - pos);
  const std::size_t end =
      cr ? static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - base) : limit;
  s.assign(reinterpret_cast<const char*>(base + pos), end - pos);
  if (s.find('\n') != std::string::npos) s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return end;
}

void RamFileObj::RF_ReadLn(std::string& s) {
  s.clear();
  const std::size_t size = data_.size();
  if (static_cast<std::size_t>(seek_) >= size) {
    seek_ = static_cast<int32_t>(size);
    return;
  }
  // For "AB\r\nCD" the first read stops at 2 and moves seek_ to 3; the next skips the LF there and
  // gives "CD". With a line of exactly 200 characters the search ends just before the CR, but the
  // test below still steps over it, so no empty line follows.
  const std::size_t end = TakeLine(s, kMaxLine);
  // Step over the CR, and only the CR: a line cut at 200 characters goes on at the 201st.
  seek_ = static_cast<int32_t>(end < size && data_[end] == kCR ? end + 1 : end);
}

std::string RamFileObj::RF_ReadLn() {
  std::string s;
  RF_ReadLn(s);
  return s;
}

void RamFileObj::RF_ReadLine(std::string& s) {
  s.clear();
  const std::size_t size = data_.size();
  if (static_cast<std::size_t>(seek_) >= size) {
    seek_ = static_cast<int32_t>(size);
    return;
  }
  const std::size_t end = TakeLine(s, size);
  seek_ = static_cast<int32_t>(end < size ? end + 1 : end);
}

std::string RamFileObj::RF_ReadLine() {
  std::string s;
  RF_ReadLine(s);
  return s;
}

bool RamFileObj::RF_ReadLN_CR(std::string& s) {
  s.clear();
  const std::size_t size = data_.size();
  if (static_cast<std::size_t>(seek_) >= size) {
    seek_ = static_cast<int32_t>(size);
    return false;
  }
  const std::size_t end = TakeLine(s, kMaxLine);
  // seek_ rests on the CR, so the caller must step over it; a repeated call would give an empty
  // line and true again.
  seek_ = static_cast<int32_t>(end);
  return end < size && data_[end] == kCR;
}

bool RamFileObj::AppendFromDisk(const std::string& path, std::size_t piece) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> buf(piece);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    // Once a piece is clipped at TopSize the rest of the disk file cannot fit either.
    const auto n = static_cast<std::size_t>(got);
    if (PutBytes(buf.data(), n) < n) break;
  }
  ::close(fd);
  return ok;
}

bool RamFileObj::RF_LoadFile(const std::string& path) {
  data_.clear();
  seek_ = 0;
  // Cleared here as well, because a missing or empty disk file never reaches PutBytes.
  breaks_valid_ = false;
  clip_noted_ = false;
  const bool ok = AppendFromDisk(path, kLoadPiece);
  seek_ = 0;
  return ok;
}

// Writes from SeekPos on, so content already there is overwritten; seek to the end first to add to
// it.
bool RamFileObj::RF_LoadFileAppend(const std::string& path) {
  return AppendFromDisk(path, kAppendPiece);
}

bool RamFileObj::RF_WriteFile(const std::string& path) {
  AtomicFile file(path);
  bool ok = true;
  for (std::size_t at = 0; ok && at < data_.size(); at += kWritePiece) {
    ok = file.Write(std::string_view(reinterpret_cast<const char*>(data_.data()) + at,
                                     std::min(kWritePiece, data_.size() - at)));
  }
  ok = ok && file.Commit();
  seek_ = ActiveSize();
  return ok;
}

const std::vector<std::size_t>& RamFileObj::LineBreaks() {
  if (!breaks_valid_) {
    breaks_.clear();
    const auto* p = data_.data();
    const std::size_t n = data_.size();
    for (const uint8_t* q = p; n > 0;) {
      q = static_cast<const uint8_t*>(std::memchr(q, kCR, n - static_cast<std::size_t>(q - p)));
      if (!q) break;
      breaks_.push_back(static_cast<std::size_t>(q - p));
      ++q;
      if (q == p + n) break;
    }
    breaks_valid_ = true;
  }
  return breaks_;
}

int32_t RamFileObj::RF_LineCount() { return static_cast<int32_t>(LineBreaks().size()) + 1; }

void RamFileObj::RF_SeekLine(int32_t n) {
  seek_ = 0;
  if (n <= 1) return;
  const auto& br = LineBreaks();
  const auto want = static_cast<std::size_t>(n - 1);
  if (br.size() >= want) seek_ = static_cast<int32_t>(br[want - 1] + 1);
}

int32_t RamFileObj::RF_GetCurLine() {
  if (seek_ >= ActiveSize()) return 1;
  const auto& br = LineBreaks();
  const auto upto = std::upper_bound(br.begin(), br.end(), static_cast<std::size_t>(seek_));
  return 1 + static_cast<int32_t>(upto - br.begin());
}

bool RamFileObj::RF_SeekText(std::string_view text) {
  const std::string want = String_UpCase(String_Clean(text));
  if (want.empty()) return false;
  // Goes back to the start of the current line. At the end of the file RF_GetCurLine gives 1, so
  // the search starts from the top. After a hit seek_ is at the start of the piece that matched,
  // so a caller must read on before it looks for the next.
  RF_SeekLine(RF_GetCurLine());
  std::string line;
  while (!RF_EOF()) {
    const int32_t start = seek_;
    RF_ReadLn(line);
    if (ContainsUpper(line, want)) {
      seek_ = start;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// RamFileTable

RamFileTable::RamFileTable(platform::Console& console) : console_(console) {}

RamFileTable::~RamFileTable() = default;

void RamFileTable::SetLimitHook(std::function<void()> hook, std::string dump_dir) {
  limit_hook_ = std::move(hook);
  dump_dir_ = std::move(dump_dir);
}

std::size_t RamFileTable::SlotOf(std::string_view name) const {
  const std::string want = TableName(name);
  std::size_t best = std::string::npos;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const auto& f = slots_[i];
    // Slots are reused, so their order says nothing of age; the lowest id marks the oldest file.
    if (f && f->name_ == want && (best == std::string::npos || f->id_ < slots_[best]->id_)) {
      best = i;
    }
  }
  return best;
}

RamFileObj* RamFileTable::RamOpenFile(std::string_view name, int32_t initial_size,
                                      int32_t element_size, int32_t maximum_size) {
  if (SlotOf(name) != std::string::npos) {
    console_.Line("FILE ALREADY LOADED " + TableName(name));
  }
  auto file =
      std::make_unique<RamFileObj>(name, initial_size, element_size, maximum_size, console_);
  file->id_ = ++next_id_;
  RamFileObj* raw = file.get();
  auto free_slot = std::find(slots_.begin(), slots_.end(), nullptr);
  std::size_t slot;
  if (free_slot != slots_.end()) {
    slot = static_cast<std::size_t>(free_slot - slots_.begin());
    *free_slot = std::move(file);
  } else {
    slot = slots_.size();
    slots_.push_back(std::move(file));
  }
  // The table itself may grow; passing the stated limit is still the sign of a runaway call.
  if (slot + 1 > kMaxOpen && !dumped_) {
    // Set before the hook runs, so a file opened from inside it does not dump and call it again.
    dumped_ = true;
    Dump();
    if (limit_hook_) limit_hook_();
  }
  return raw;
}

void RamFileTable::Dump() {
  std::string path = dump_dir_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "FASTDUMP.TXT";
  if (std::FILE* out = std::fopen(path.c_str(), "w")) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]) std::fprintf(out, "@%3zu \"%s\"\r\n", i + 1, slots_[i]->name_.c_str());
    }
    std::fclose(out);
  } else {
    console_.Line("Cannot write " + path + ": " + std::strerror(errno));
  }
  console_.Line("Dumping");
}

int RamFileTable::FindFile(std::string_view name) const {
  const std::size_t i = SlotOf(name);
  return i == std::string::npos ? -1 : static_cast<int>(i + 1);
}

RamFileObj* RamFileTable::GetFileHandle(std::string_view name) const {
  const std::size_t i = SlotOf(name);
  return i == std::string::npos ? nullptr : slots_[i].get();
}

int32_t RamFileTable::FSize(std::string_view name) const {
  const RamFileObj* f = GetFileHandle(name);
  return f ? f->ActiveSize() : 0;
}

void RamFileTable::RamCloseFile(std::string_view name) {
  const std::size_t i = SlotOf(name);
  if (i == std::string::npos) return;
  // Taken before the reset, which destroys the name.
  last_closed_ = "\"" + Cut(slots_[i]->name_, 30) + "\"";
  slots_[i].reset();
}

// Matches by address without reading through file. Null is ignored, which is what ScopedRamFile
// passes once its file is gone.
void RamFileTable::RamCloseFile(const RamFileObj* file) {
  if (!file) return;
  for (auto& slot : slots_) {
    if (slot.get() == file) {
      last_closed_ = "\"" + Cut(slot->name_, 30) + "\"";
      slot.reset();
      return;
    }
  }
}

void RamFileTable::RamCloseAll() {
  slots_.clear();
  // Lets the limit trip again. next_id_ runs on, so an old RamRef cannot resolve to a file opened
  // later.
  dumped_ = false;
}

RamRef RamFileTable::Ref(const RamFileObj* file) const {
  return file ? RamRef{file->id_} : RamRef{};
}

RamFileObj* RamFileTable::Resolve(RamRef ref) const {
  if (!ref) return nullptr;
  for (const auto& slot : slots_) {
    if (slot && slot->id_ == ref.id) return slot.get();
  }
  return nullptr;
}

std::string RamFileTable::UniqueRamName(std::string_view prefix) {
  for (;;) {
    std::string name = std::string(prefix) + std::to_string(++name_counter_);
    // The name is not reserved, but the counter never goes back, so the next call gives another
    // number.
    if (SlotOf(name) == std::string::npos) return name;
  }
}

std::size_t RamFileTable::OpenCount() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s != nullptr; }));
}

ScopedRamFile::~ScopedRamFile() {
  // A moved-from object has an empty ref_ and closes nothing; if the file was closed earlier,
  // Resolve gives null. The table must outlive this object.
  if (ref_) table_->RamCloseFile(table_->Resolve(ref_));
}

}  // namespace tess
