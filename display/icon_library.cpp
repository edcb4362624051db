#include "display/icon_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/atomic_file.h"
#include "common/paths.h"
#include "platform/le.h"

namespace tess::display {

namespace {

// Opens a library file read-only; makes it empty first when there is none. Never truncates.
int OpenReadOnly(const std::string& dir, const std::string& file) {
  const std::string d = dir.empty() ? std::string("./") : WithSlash(dir);
  std::string path = FindExisting(d, file);
  if (path.empty()) {
    path = d + file;
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) ::close(made);
  }
  // Reading a library never needs its access time kept (O_NOATIME needs the file's owner).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  return fd >= 0 || errno != EPERM ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

off_t SizeOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return st.st_size;
}

bool ReadAll(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Reads up to n bytes at `at`; how many there were (fewer only at the end of the file).
size_t ReadUpTo(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// The first of `n` index records at `r` holding `id`, or n.
size_t FirstWithId(const uint8_t* r, size_t n, uint32_t id) {
  size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Four records a step: the ids are the 32-bit lanes 0 and 2 of each 16 bytes.
  const __m128i want = _mm_set1_epi32(static_cast<int>(id));
  for (; i + 4 <= n; i += 4) {
    const auto* p = reinterpret_cast<const __m128i*>(r + i * kIndexRecordSize);
    const int a = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(p), want)) & 0x0F0F;
    const int b = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(p + 1), want)) & 0x0F0F;
    if ((a | b) == 0) continue;
    break;  // found among these four: the plain loop below names which
  }
#endif
  for (; i < n; ++i) {
    if (GetLe32(r + i * kIndexRecordSize) == id) return i;
  }
  return n;
}

IconIndexRecord Decode(const uint8_t* r) {
  IconIndexRecord rec;
  rec.id = GetLe32(r);
  rec.use = GetLe16(r + 4);
  rec.ptr = static_cast<int16_t>(GetLe16(r + 6));
  return rec;
}

}  // namespace

bool IconLibrary::Open(const std::string& dir, const std::string& name) {
  Close();
  ndx_ = OpenReadOnly(dir, name + ".NDX");
  dat_ = OpenReadOnly(dir, name + ".DAT");
  return ndx_ >= 0 && dat_ >= 0;
}

void IconLibrary::Close() {
  if (ndx_ >= 0) ::close(ndx_);
  if (dat_ >= 0) ::close(dat_);
  ndx_ = dat_ = -1;
}

uint32_t IconLibrary::Count() const {
  return static_cast<uint32_t>(static_cast<uint64_t>(SizeOf(ndx_)) / kIndexRecordSize);
}

std::optional<IconIndexRecord> IconLibrary::Record(uint32_t n) const {
  uint8_t r[kIndexRecordSize];
  if (ndx_ < 0 || n >= Count()) return std::nullopt;
  if (!ReadAll(ndx_, r, sizeof r, static_cast<off_t>(uint64_t{n} * kIndexRecordSize)))
    return std::nullopt;
  return Decode(r);
}

std::optional<std::pair<uint32_t, IconIndexRecord>> IconLibrary::Find(uint32_t id) const {
  if (ndx_ < 0) return std::nullopt;
  // Block by block until a short read: the end of the file (a cut-off last record is no record).
  static thread_local std::array<uint8_t, kIndexScanBlock * kIndexRecordSize> block;
  for (uint32_t first = 0;; first += kIndexScanBlock) {
    const size_t got = ReadUpTo(ndx_, block.data(), block.size(),
                                static_cast<off_t>(uint64_t{first} * kIndexRecordSize));
    const size_t n = got / kIndexRecordSize;
    if (const size_t i = FirstWithId(block.data(), n, id); i < n)
      return std::pair{first + static_cast<uint32_t>(i),
                       Decode(block.data() + i * kIndexRecordSize)};
    if (got < block.size()) return std::nullopt;
  }
}

bool IconLibrary::ReadPicture(int16_t ptr, bool second, IconPixels* out) const {
  if (dat_ < 0 || ptr < 0) return false;
  // The whole record in one read: a short one means it is not wholly in the file.
  std::array<uint8_t, kIconRecordSize> record;
  const uint64_t at = uint64_t(static_cast<uint16_t>(ptr)) * kIconRecordSize;
  if (ReadUpTo(dat_, record.data(), record.size(), static_cast<off_t>(at)) != record.size())
    return false;
  std::memcpy(out->data(), record.data() + (second ? out->size() : 0), out->size());
  return true;
}

bool WriteIconLibrary(const std::string& dir, const std::string& name,
                      const std::vector<IconSource>& icons, std::string* error) {
  if (icons.size() > 32768) {
    if (error) *error = name + ": more than 32768 icons cannot be numbered";
    return false;
  }
  std::string ndx, dat;
  ndx.reserve(icons.size() * kIndexRecordSize);
  dat.reserve(icons.size() * kIconRecordSize);
  for (size_t i = 0; i < icons.size(); ++i) {
    uint8_t r[kIndexRecordSize];
    PutLe32(r, icons[i].id);
    PutLe16(r + 4, icons[i].use);
    PutLe16(r + 6, static_cast<uint16_t>(i));
    ndx.append(reinterpret_cast<const char*>(r), sizeof r);
    dat.append(reinterpret_cast<const char*>(icons[i].data4.data()), icons[i].data4.size());
    dat.append(reinterpret_cast<const char*>(icons[i].data8.data()), icons[i].data8.size());
  }
  const std::string d = dir.empty() ? std::string("./") : WithSlash(dir);
  for (const auto& [file, bytes] :
       {std::pair{name + ".NDX", &ndx}, std::pair{name + ".DAT", &dat}}) {
    if (!WriteFileAtomic(d + file, *bytes)) {
      if (error) *error = d + file + ": " + std::strerror(errno ? errno : EIO);
      return false;
    }
  }
  return true;
}

}  // namespace tess::display
