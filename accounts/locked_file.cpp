#include "accounts/locked_file.h"

#include <sys/stat.h>

namespace tess {

namespace {
// Each round means another node replaced the file while this one waited. A node that edits in
// a burst wins every round while it lasts (it takes the new file's lock before the waiter has
// even looked at it), so the bound is a burst's length, not a handful.
constexpr int kRounds = 4096;
}  // namespace

std::unique_ptr<LockedTextFile> LockedTextFile::Open(const std::string& path, Mode mode) {
  for (int round = 0; round < kRounds; ++round) {
    SharedFile::Status status = SharedFile::Status::kOk;
    std::unique_ptr<SharedFile> file = SharedFile::Open(path, mode == kCreate, &status);
    if (!file) return nullptr;
    auto lock = std::make_unique<FileLock>(*file, true);
    if (!lock->Held()) return nullptr;
    struct stat held {};
    struct stat named {};
    if (::fstat(file->Fd(), &held) != 0) return nullptr;
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return std::unique_ptr<LockedTextFile>(new LockedTextFile(std::move(file), std::move(lock)));
    }
    // Replaced (or removed) meanwhile: try the file the path names now.
  }
  return nullptr;
}

int64_t LockedTextFile::ModifiedPosix() const {
  struct stat st {};
  if (::fstat(file_->Fd(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

bool LockedTextFile::ReadAll(std::string& out) const {
  out.clear();
  const int64_t size = file_->Size();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return size == 0 || file_->ReadAt(0, out.data(), out.size());
}

bool LockedTextFile::Append(std::string_view text) {
  const int64_t size = file_->Size();
  return size >= 0 && file_->WriteAt(size, text.data(), text.size());
}

bool LockedTextFile::Replace(std::string_view content) { return ReplaceFile(Path(), content); }

}  // namespace tess
