/*
 * Derives one per-user path from the environment or the effective user id, creates it if absent,
 * and returns it only once PrivateDir accepts what is there.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tess::platform {

namespace {

bool PrivateDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // Mode 0750 leaves 050 under the mask and is refused; a link fails S_ISDIR because lstat doesn't
  // follow it.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string RuntimeDir() {
  std::string dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    dir = std::string(xdg);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/tessaline";
  } else {
    dir = "/tmp/tessaline-" + std::to_string(::geteuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return PrivateDir(dir) ? dir : std::string();
}

}  // namespace tess::platform
