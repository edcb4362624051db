// The shared-home check of the node manager.
#include "tools/vlman_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tess::vlman {
namespace {

using Clock = std::chrono::steady_clock;

void Pause(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// False stands for any failed open, not just a missing file; Await simply polls again.
bool Exists(const std::string& path) {
  // open() rather than stat(): an NFS client revalidates on open (close-to-open consistency).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// True needs a complete write and a clean close, since a network file system may report a write
// error only at close.
bool Put(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fsync(fd);
  return ::close(fd) == 0 && ok;
}

// A missing, unreadable or empty file all give "", so callers can't tell them apart.
std::string Get(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// One side's walk through the steps.
class Side {
 public:
  Side(const std::string& dir, char me, ShareFiles& files, const ShareTiming& t)
      : dir_(dir), me_(me), other_(me == 'A' ? 'B' : 'A'), files_(files), t_(t) {}

  // Marks step n done on this side.
  void Done(int n) { Put(dir_ + me_ + std::to_string(n), "ok\n"); }
  // Waits for the other side's step n.
  bool Await(int n) {
    // The deadline is counted afresh for each step, not over the whole check. The marker is looked
    // for before the clock, so one that is already there is found even with a zero wait.
    const auto end = Clock::now() + std::chrono::milliseconds(t_.meet_ms);
    const std::string path = dir_ + other_ + std::to_string(n);
    while (!Exists(path)) {
      if (Clock::now() > end) return false;
      Pause(t_.poll_ms);
    }
    return true;
  }
  std::string Path(const char* name) const { return dir_ + name; }
  // Creates the file if it is missing but doesn't truncate it, so either side may open it first
  // and earlier content stays. The caller closes the descriptor.
  int Open(const char* name) const {
    return ::open(Path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }

  ShareFiles& files() { return files_; }
  const ShareTiming& timing() const { return t_; }

 private:
  std::string dir_;
  char me_;
  char other_;
  ShareFiles& files_;
  const ShareTiming& t_;
};

// Four times the buffer Get reads with, so one pass over the file takes several read() calls and
// has room to meet a replacement midway.
constexpr std::size_t kRenameSize = 256 * 1024;

// One letter repeated over the full size, so a mix of two neighbouring versions shows. With 40
// versions the last is i = 39, and 39 % 26 = 13 gives 'n'.
std::string Version(int i) { return std::string(kRenameSize, static_cast<char>('a' + i % 26)); }

// The first side prepares each situation, marks the step and waits until the second side has
// looked. Returns "" when every step was reached, otherwise the reason. Each Done(n) has to follow
// the work of step n, because RunB acts as soon as it sees the marker.
std::string RunA(Side& s) {
  const int lock = s.Open("LOCK");
  if (lock < 0) return "cannot create files there: " + std::string(std::strerror(errno));
  if (!s.files().Lock(lock, 1000)) return "cannot take a lock there at all";
  Put(s.Path("MTIME"), "first\n");
  // The lock is held from before A1 until B1 has appeared; that window is where the second side's
  // attempt has to fail.
  s.Done(1);
  if (!s.Await(1)) return "the other side stopped (step 1)";
  // Released before A2 is marked, since the second side tries the lock again on seeing A2.
  s.files().Unlock(lock);
  ::close(lock);
  s.Done(2);
  if (!s.Await(2)) return "the other side stopped (step 2)";
  // An append under the lock.
  const int log = s.Open("APPEND");
  if (log < 0 || !s.files().Lock(log, 10000)) return "cannot lock the append file";
  ::lseek(log, 0, SEEK_END);
  const std::string line = "appended by the first side\n";
  if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "cannot append";
  s.files().Unlock(log);
  ::close(log);
  s.Done(3);
  if (!s.Await(3)) return "the other side stopped (step 3)";
  // Versions of a file, each written aside and renamed over it, while the other side reads.
  for (int i = 0; i < s.timing().renames; ++i) {
    // Written in the same directory as the target, so the rename stays within one file system and
    // replaces the name in a single step.
    const std::string tmp = s.Path("RENAME.NEW");
    if (!Put(tmp, Version(i)) || ::rename(tmp.c_str(), s.Path("RENAME").c_str()) != 0)
      return "cannot write and rename a file there";
    // Spreads the default 40 versions over at least 200 ms, so the reader can catch several of
    // them.
    Pause(5);
  }
  s.Done(4);
  if (!s.Await(4)) return "the other side stopped (step 4)";
  // The default 1100 ms is more than a second, so even a file system that keeps whole seconds has
  // a new time to show.
  Pause(s.timing().mtime_pause_ms);
  Put(s.Path("MTIME"), "second, longer\n");
  s.Done(5);
  if (!s.Await(5)) return "the other side stopped (step 5)";
  return {};
}

// The second side does the judging: it waits for A(n), tests what that step set up, records a
// property and marks B(n). When the first side stops coming, *error is set and the findings so far
// are still returned.
std::vector<ShareProperty> RunB(Side& s, std::string* error) {
  std::vector<ShareProperty> out;
  auto stop = [&](const std::string& why) {
    *error = why;
    return out;
  };
  if (!s.Await(1)) return stop("the other side stopped (step 1)");
  const int lock = s.Open("LOCK");
  if (lock < 0) return stop("cannot open files there: " + std::string(std::strerror(errno)));
  // Here getting the lock is the bad result, so the property holds on !got. A lock taken by
  // mistake is given back at once, so it doesn't disturb the later steps.
  const bool got = s.files().TryLock(lock);
  if (got) s.files().Unlock(lock);
  out.push_back({"an OFD lock held by one side keeps the other out", !got,
                 got ? "this side took the lock while the other side held it" : ""});
  struct stat st0 {};
  {
    const int m = ::open(s.Path("MTIME").c_str(), O_RDONLY | O_CLOEXEC);
    if (m >= 0) {
      ::fstat(m, &st0);
      ::close(m);
    }
  }
  s.Done(1);
  if (!s.Await(2)) return stop("the other side stopped (step 2)");
  // A2 has been seen and B2 is not yet marked, so the first side has released the lock and goes
  // nowhere near it.
  const bool free_again = s.files().TryLock(lock);
  if (free_again) s.files().Unlock(lock);
  ::close(lock);
  out.push_back({"a released lock can be taken by the other side", free_again,
                 free_again ? "" : "the lock stayed taken after the other side released it"});
  s.Done(2);
  if (!s.Await(3)) return stop("the other side stopped (step 3)");
  const int log = s.Open("APPEND");
  bool seen = false;
  // Failing to open or lock the log leaves seen false, so the property is reported as not holding
  // rather than ending the check.
  if (log >= 0 && s.files().Lock(log, 10000)) {
    std::string text;
    char buf[4096];
    ::lseek(log, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(log, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    seen = text.find("appended by the first side\n") != std::string::npos;
    s.files().Unlock(log);
  }
  if (log >= 0) ::close(log);
  out.push_back({"a line appended under the lock is read by the other side under the lock", seen,
                 seen ? "" : "the appended line was not there"});
  s.Done(3);
  // Read the renamed file until the other side has written its last version.
  int reads = 0, torn = 0;
  std::string last;
  const std::string done4 = s.Path("A4");
  // One deadline for the whole reading phase; it isn't extended by successful reads.
  const auto end = Clock::now() + std::chrono::milliseconds(s.timing().meet_ms);
  for (bool finished = false; !finished;) {
    // The marker is looked for before the read, so the pass that sees A4 still reads once more.
    // That read starts after the last rename and is the one compared with the newest version; the
    // reverse order could end on an older one.
    finished = Exists(done4);
    if (!finished && Clock::now() > end) return stop("the other side stopped (step 4)");
    const std::string r = Get(s.Path("RENAME"));
    if (r.empty()) continue;  // not written yet
    ++reads;
    // Whole means the exact size and a single letter throughout: 200000 times 'a' followed by 'b'
    // up to the full size counts as torn.
    if (r.size() != kRenameSize || r.find_first_not_of(r[0]) != std::string::npos) ++torn;
    last = r;
  }
  const bool newest = last == Version(s.timing().renames - 1);
  const bool whole = torn == 0 && newest;
  out.push_back({"a file replaced by rename is read whole, the newest at the end", whole,
                 whole
                     ? ""
                     : std::to_string(torn) + " of " + std::to_string(reads) + " reads were torn" +
                           (newest ? "" : ", the last read was not the newest")});
  s.Done(4);
  if (!s.Await(5)) return stop("the other side stopped (step 5)");
  struct stat st1 {};
  const int m = ::open(s.Path("MTIME").c_str(), O_RDONLY | O_CLOEXEC);
  if (m >= 0) {
    ::fstat(m, &st1);
    ::close(m);
  }
  // The time has to be later, not just different. Nanoseconds count only within the same second:
  // from 10.9 to 11.0 moves by the seconds alone.
  const bool moved =
      st1.st_mtim.tv_sec > st0.st_mtim.tv_sec ||
      (st1.st_mtim.tv_sec == st0.st_mtim.tv_sec && st1.st_mtim.tv_nsec > st0.st_mtim.tv_nsec);
  out.push_back({"a write moves the modification time the other side sees", moved,
                 moved ? "" : "the time did not change after the other side wrote"});
  s.Done(5);
  return out;
}

}  // namespace

// With l_start and l_len left zero the lock covers the whole file, however far it grows. It
// belongs to the open file description, so two opens on one machine exclude each other as well.
// Any fcntl failure gives false, and a write lock needs a descriptor open for writing.
bool ShareFiles::TryLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Tries before looking at the clock, so a zero timeout still gets one attempt. It polls through
// the virtual TryLock, so overriding that alone changes this too.
bool ShareFiles::Lock(int fd, uint64_t timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!TryLock(fd)) {
    if (Clock::now() > end) return false;
    Pause(10);
  }
  return true;
}

void ShareFiles::Unlock(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

// No findings at all counts as a failure, so an unfinished check can't read as a pass.
bool ShareReport::AllHold() const {
  if (!met || !error.empty() || properties.empty()) return false;
  for (const ShareProperty& p : properties)
    if (!p.holds) return false;
  return true;
}

std::string ShareReport::Text() const {
  std::string out;
  for (const ShareProperty& p : properties) {
    out += std::string(p.holds ? "holds:     " : "DOES NOT:  ") + p.what;
    if (!p.detail.empty()) out += " (" + p.detail + ")";
    out += "\n";
  }
  if (!error.empty()) out += "could not finish: " + error + "\n";
  out += AllHold() ? "the share can hold a home: every property holds\n"
                   : "do not run nodes over this share\n";
  return out;
}

// Both runs enter here and take their role from the side file they manage to create. Side B judges
// and hands its findings over in RESULT; side A reads them back, so both reports carry the same
// properties.
ShareReport CheckShare(const std::string& dir_in, ShareFiles& files, const ShareTiming& timing) {
  ShareReport rep;
  std::string dir = dir_in;
  if (dir.empty() || dir.back() != '/') dir += '/';
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    rep.error = dir + " is not a directory";
    return rep;
  }
  const std::string meet = dir + "TLSHARE.CHK/";
  ::mkdir(meet.c_str(), 0755);
  // The first to create the side file is the first side.
  char side = 0;
  // O_EXCL lets only one run create each name, so the first gets SIDEA, the next falls through to
  // SIDEB and a third gets neither.
  for (char c : {'A', 'B'}) {
    const int fd =
        ::open((meet + "SIDE" + c).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      side = c;
      break;
    }
  }
  if (!side) {
    rep.error = meet + " is in use by two other checks (or a check that died: remove it)";
    return rep;
  }
  rep.side = side;
  Side s(meet, side, files, timing);
  if (side == 'A') {
    std::string why = RunA(s);
    // Step 6 belongs to side B alone and says that RESULT is in place.
    if (why.empty() && !s.Await(6)) why = "the other side stopped (step 6)";
    // The wording of the message decides, here and at the tidying up below: the words "other side"
    // mark a lost partner. Rewording RunA's messages changes both.
    rep.met = why.empty() || why.find("other side") == std::string::npos;
    rep.error = why;
    // The other side's findings, then tidy up.
    if (why.empty()) {
      const std::string text = Get(meet + "RESULT");
      std::size_t at = 0;
      while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (line.size() < 2) continue;
        const std::size_t tab = line.find('\t', 2);
        // A line is "1 what<tab>detail". For "0 a lock<tab>late" the tab is at 8, so what is the 6
        // characters from 2, "a lock", and the rest is the detail. Without a tab, what runs to the
        // end.
        rep.properties.push_back({line.substr(2, tab == std::string::npos ? tab : tab - 2),
                                  line[0] == '1',
                                  tab == std::string::npos ? "" : line.substr(tab + 1)});
      }
      if (rep.properties.empty()) rep.error = "the other side wrote no findings";
    }
    if (why.empty() || why.find("other side") != std::string::npos) {
      // Leave the markers a little for the other side's last look, then remove them.
      Pause(timing.poll_ms * 5);
      // rmdir removes only an empty directory, so a file added to either side's steps has to be
      // listed here too. There is no A6, because side A marks no step 6.
      for (const char* f :
           {"SIDEA",  "SIDEB",      "LOCK", "MTIME", "APPEND", "RENAME", "RENAME.NEW",
            "RESULT", "RESULT.NEW", "B6",   "A1",    "A2",     "A3",     "A4",
            "A5",     "B1",         "B2",   "B3",    "B4",     "B5"})
        ::unlink((meet + f).c_str());
      ::rmdir(meet.c_str());
    }
  } else {
    std::string why;
    rep.properties = RunB(s, &why);
    rep.met = true;
    rep.error = why;
    std::string text;
    for (const ShareProperty& p : rep.properties)
      text += std::string(p.holds ? "1 " : "0 ") + p.what + "\t" + p.detail + "\n";
    // RESULT must be whole before the first side reads it: written aside and renamed.
    Put(meet + "RESULT.NEW", text);
    ::rename((meet + "RESULT.NEW").c_str(), (meet + "RESULT").c_str());
    // Marked after the rename, since the first side reads RESULT as soon as it sees B6.
    s.Done(6);
  }
  return rep;
}

}  // namespace tess::vlman
