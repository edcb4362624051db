/*
 * Lets tests search captured console lines and work with files in a private directory that lasts
 * as long as its TempDir object.
 */
#include "tests/support/fakes.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace tess::test {

bool ConsoleCapture::Has(std::string_view needle) const { return Count(needle) > 0; }

std::size_t ConsoleCapture::Count(std::string_view needle) const {
  std::size_t n = 0;
  // Counts lines, not occurrences: a line holding the needle twice adds 1, and an empty needle
  // matches every line.
  for (const auto& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tess-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so path_ can be set only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make everything writable first.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    // Adds the owner's rights to the existing ones; without them, the contents of a locked folder
    // could not be removed.
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, std::string_view content) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full.string();
}

std::string TempDir::Read(const std::string& relative) const {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tess::test
