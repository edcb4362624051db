// DirWatch: a descriptor that becomes readable when a name is added to one directory (a file
// written and closed there, or renamed into it), so a poll loop can notice a peer's new file at
// once instead of at its next look. On Linux it is inotify; where that is unavailable (no
// inotify, the per-user limit reached) Fd() stays -1 and the caller keeps looking on its clock,
// which it must do anyway: the watch only makes the look come sooner, it never replaces it.
//
// The directory is named by a descriptor the caller holds open, so a name swapped in meanwhile
// is never what is watched. Events are not interpreted: Drain() only empties the queue, and the
// caller looks at the directory itself.
#pragma once

namespace tess::platform {

class DirWatch {
 public:
  DirWatch() = default;
  ~DirWatch() { Stop(); }
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Watches the directory open as `dir_fd` (it may be closed afterwards); false, and no watch,
  // when the system cannot. A watch already running is stopped first.
  bool Start(int dir_fd);
  void Stop();
  // Readable when something was added since the last Drain; -1 without a watch.
  int Fd() const { return fd_; }
  // Empties what has arrived, without waiting; true when there was anything.
  bool Drain();

 private:
  int fd_ = -1;
};

}  // namespace tess::platform
