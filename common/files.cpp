#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/wildcard.h"
#include "platform/pump.h"

namespace tess {

namespace {

constexpr std::size_t kCopyBufferSize = 64000;
constexpr std::size_t kFingerprintWidth = 128;

// Splits a pattern at its last "/": the directory part keeps the separator.
void SplitPattern(std::string_view pattern, std::string& dir, std::string& name) {
  const std::size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos) {
    dir.clear();
    name = std::string(pattern);
  } else {
    dir = std::string(pattern.substr(0, slash + 1));
    name = std::string(pattern.substr(slash + 1));
  }
}

void Fill(std::string_view name, const struct stat& st, FoundFile& found) {
  found.Name = std::string(name);
  found.Size = static_cast<uint64_t>(st.st_size);
  found.Time = PosixToUnixDate(static_cast<int64_t>(st.st_mtime));
  found.Mode = st.st_mode & 07777;
}

}  // namespace

struct FileSearch::Scan {
  explicit Scan(DIR* d) : dir(d) {}
  ~Scan() { ::closedir(dir); }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;
  DIR* dir;
};

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

bool FileSearch::First(std::string_view pattern, FoundFile& found) {
  scan_.reset();
  SplitPattern(pattern, dir_, name_pattern_);
  if (name_pattern_.empty()) return false;
  if (!HasWildcards(name_pattern_)) {
    struct stat st = {};
    if (::stat((dir_ + name_pattern_).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Fill(name_pattern_, st, found);
    return true;
  }
  // The directory may be spelled in another letter case than it has on disk.
  if (!dir_.empty()) dir_ = WithSlash(ResolveCase(dir_));
  DIR* d = ::opendir(dir_.empty() ? "." : dir_.c_str());
  if (d == nullptr) return false;
  scan_ = std::make_unique<Scan>(d);
  return Next(found);
}

bool FileSearch::Next(FoundFile& found) {
  if (!scan_) return false;
  const int fd = ::dirfd(scan_->dir);
  while (const dirent* e = ::readdir(scan_->dir)) {
    if (e->d_type == DT_DIR) continue;  // also skips "." and ".."
    const std::string_view name(e->d_name);
    if (!WildcardMatch(name_pattern_, name)) continue;
    struct stat st = {};
    if (::fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    Fill(name, st, found);
    return true;
  }
  scan_.reset();
  return false;
}

int32_t fcheck(std::string_view path) {
  FileSearch search;
  FoundFile f;
  if (!search.First(path, f)) return 0;
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f.Size < kMax ? f.Size : kMax);
}

int32_t fcheck_and_Unix(std::string_view path, int32_t& time) {
  FileSearch search;
  FoundFile f;
  time = search.First(path, f) ? f.Time : 0;
  return time;
}

uint32_t fcheckUnix(std::string_view path) {
  FileSearch search;
  FoundFile f;
  if (!search.First(path, f)) return 0;
  const std::string text =
      String_UpCase(f.Name) + " " + std::to_string(f.Size) + " " + LToA(f.Time);
  return StringCRC(Cut(text, kFingerprintWidth));
}

namespace {

bool Yield(platform::Slicer* slicer) { return slicer != nullptr && slicer->WinSlice(); }

// The whole source into out; false on any read or write error or a quit request.
bool CopyBody(int in, AtomicFile& out, platform::Slicer* slicer) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    if (Yield(slicer)) return false;
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (Yield(slicer)) return false;
    if (!out.Write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace

CopyResult CopyFiles(std::string_view source, std::string_view target, platform::Slicer* slicer) {
  // Existing files in another letter case are the same files: found, never duplicated.
  const std::string src = ResolveCase(source), dst = ResolveCase(target);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return CopyResult::kFailed;
  struct stat sst = {};
  if (::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
    ::close(in);
    return CopyResult::kFailed;
  }
  // Copying a file onto itself would empty it first; a shared directory makes that easy.
  struct stat tst = {};
  if (::stat(dst.c_str(), &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
    ::close(in);
    return CopyResult::kSameFile;
  }
  // Written beside the target and renamed over it: a failed copy leaves the target as it was.
  AtomicFile out(dst);
  if (!out.Open()) {
    ::close(in);
    return CopyResult::kFailed;
  }
  bool ok = CopyBody(in, out, slicer);
  ::close(in);
  // A failing close (a deferred write error) fails the copy too; it is never retried.
  if (!ok || !out.Commit()) return CopyResult::kFailed;
  return CopyResult::kCopied;
}

int FileDelete(std::string_view pattern) {
  // The matches are gathered first so that deleting never disturbs the directory scan.
  FileSearch search;
  FoundFile f;
  std::vector<std::string> doomed;
  for (bool more = search.First(pattern, f); more; more = search.Next(f)) {
    if ((f.Mode & S_IWUSR) != 0) doomed.push_back(search.Dir() + f.Name);
  }
  int deleted = 0;
  for (const auto& path : doomed) {
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace tess
