// `vlman check-share DIR`: what nodes on several machines rely on in a shared home, tried
// between two runs (one per machine, or two on one machine) that meet in DIR: an OFD lock held
// by one side keeps the other out and is free again once released, a line appended under the
// lock by one side is read by the other under the lock, a file replaced by rename is always
// read whole (never torn, the newest at the end), and a write moves the file's modification
// time as the other side sees it.
//
// The first run to arrive takes the first side, the second the other; they step together
// through marker files in DIR/TLSHARE.CHK/, which the first side removes at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::vlman {

// The file operations the check makes, so that a test can put a share whose locks do not work
// in their place.
class ShareFiles {
 public:
  virtual ~ShareFiles() = default;
  // A write lock on the whole file of fd (an open file description lock); false when another
  // holds one.
  virtual bool TryLock(int fd);
  // Waits for the lock (at most about timeout_ms); false when it never came.
  virtual bool Lock(int fd, uint64_t timeout_ms);
  virtual void Unlock(int fd);
};

struct ShareProperty {
  std::string what;
  bool holds = false;
  std::string detail;  // why not, when it does not hold
};

struct ShareReport {
  bool met = false;   // the other side came
  char side = 0;      // 'A' or 'B'
  std::string error;  // the check could not run (DIR missing, the other never came ...)
  std::vector<ShareProperty> properties;  // as the second side saw them
  bool AllHold() const;
  std::string Text() const;  // one line per property, then a summary line
};

struct ShareTiming {
  uint64_t meet_ms = 120000;  // how long a side waits for the other at each step
  uint64_t poll_ms = 20;
  int renames = 40;                // versions of the renamed file
  uint64_t mtime_pause_ms = 1100;  // before the write that must move the time
};

ShareReport CheckShare(const std::string& dir, ShareFiles& files, const ShareTiming& timing = {});

}  // namespace tess::vlman
