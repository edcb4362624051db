/*
 * Keeps the queue packed at the front of a fixed array: AddQueue fills slot ofs_, ExtractFile
 * takes slot 0 and closes the gap, so entries leave in the order they came.
 */
#include "cellrt/file_queue.h"

#include <algorithm>

#include "cmdline/cmdline.h"

namespace tess {

namespace {
constexpr std::size_t kDescWidth = 600;
}  // namespace

bool QueueObj::AddQueue(std::string_view path, int32_t size, std::string_view desc,
                        uint16_t file_class) {
  if (ofs_ >= static_cast<int>(kSize)) return false;
  list_[static_cast<std::size_t>(ofs_++)] =
      QueueElement{std::string(path), size, Cut(desc, kDescWidth), file_class};
  return true;
}

bool QueueObj::ExtractFile(std::string& path, int32_t& size, std::string& desc,
                           uint16_t& file_class) {
  if (ofs_ == 0) return false;
  QueueElement first = std::move(list_[0]);
  std::move(list_.begin() + 1, list_.begin() + ofs_, list_.begin());
  // With 3 entries, slots 1 and 2 have moved to 0 and 1; slot 2 is reset and ofs_ becomes 2.
  list_[static_cast<std::size_t>(--ofs_)] = QueueElement{};
  path = std::move(first.FilePath);
  size = first.FileSize;
  desc = std::move(first.FileDesc);
  file_class = first.FileClass;
  return true;
}

void QueueObj::Clear() {
  list_.fill(QueueElement{});
  ofs_ = 0;
}

}  // namespace tess
