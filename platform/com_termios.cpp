/*
 * Drives a serial device through termios on a non-blocking descriptor. open() picks the path and
 * openDevice() sets the device up, apart so that sendQueued() can reopen the same path after a
 * hang-up. read(), write(), outQueued() and flush() begin with service(), which raises DTR when
 * its low time is over and pushes out_ to the driver. There is no timer, so both jobs wait for the
 * next call. fd_ is -1 while no device is open.
 */
#include "platform/com_termios.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/clock.h"

namespace tess::platform {

namespace {

struct SpeedEntry {
  long bps;
  speed_t code;
};

// Keep in ascending order: LineSpeed() takes the first entry that is large enough and falls back
// to the last.
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// TIOCMBIS and TIOCMBIC change just the bits given, so the other modem lines keep their state.
void SetModemLine(int fd, int line, bool on) {
  int bits = line;
  ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

speed_t LineSpeed(long bps) {
  // 14400 passes over 9600 and gives B19200; 2000000 matches no entry and gives B921600.
  for (const SpeedEntry& e : kSpeeds) {
    if (e.bps >= bps) return e.code;
  }
  return std::prev(std::end(kSpeeds))->code;
}

TermiosComPort::TermiosComPort(std::string device, Clock& clock)
    : device_(std::move(device)), clock_(clock) {}

TermiosComPort::~TermiosComPort() { close(); }

bool TermiosComPort::open(int port, long bps) {
  close();
  path_ = device_.empty() ? DefaultLine(port) : device_;
  bps_ = bps;
  if (path_.empty())
    return OpenFailed("no line: port " + std::to_string(port) + " names no device");
  return openDevice();
}

bool TermiosComPort::openDevice() {
  // Non-blocking, so the open does not wait for carrier with CLOCAL off.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return OpenFailed("cannot open " + path_ + ": " + std::strerror(errno));
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    // Saved first, because ::close() may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    return OpenFailed("cannot open " + path_ + ": " +
                      (err == ENOTTY ? std::string("not a serial line") : std::strerror(err)));
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL);
  t.c_cflag |= CS8 | CREAD | HUPCL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0, a read returns at once even when no byte is waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetspeed(&t, LineSpeed(bps_));
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    return OpenFailed("cannot set up " + path_ + " at " + std::to_string(bps_) +
                      " bps: " + std::strerror(err));
  }
  settings_ = t;
  SetModemLine(fd_, TIOCM_DTR | TIOCM_RTS, true);
  dtr_low_ = false;
  return OpenSucceeded();
}

void TermiosComPort::close() {
  if (fd_ < 0) return;
  // HUPCL acts only on the last close of the device, so DTR is lowered here in case another
  // process still has it open.
  SetModemLine(fd_, TIOCM_DTR, false);
  ::close(fd_);
  fd_ = -1;
  lent_ = false;
  dtr_low_ = false;
  out_.clear();
}

void TermiosComPort::service() {
  if (fd_ < 0) return;
  // After dropDtr(500) at 10000 ms, the first call at 10500 or later raises DTR.
  if (dtr_low_ && clock_.MonotonicMs() >= dtr_raise_ms_) {
    SetModemLine(fd_, TIOCM_DTR, true);
    dtr_low_ = false;
  }
  sendQueued();
}

void TermiosComPort::sendQueued() {
  if (lent_) return;
  while (fd_ >= 0 && !out_.empty()) {
    const ssize_t n = ::write(fd_, out_.data(), out_.size());
    if (n > 0) {
      out_.consume(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) {
      // With CLOCAL off the kernel hangs the device up when carrier drops; only a fresh open
      // brings it back. What was queued was meant for the caller who has gone.
      out_.clear();
      ::close(fd_);
      fd_ = -1;
      openDevice();
    }
    // Reached when the driver is full, among other cases; the unsent rest stays in out_ for the
    // next call.
    return;
  }
}

std::size_t TermiosComPort::read(uint8_t* buf, std::size_t room) {
  service();
  // Tested after service(), which may have closed the device and failed to reopen it.
  if (fd_ < 0 || lent_ || room == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, room);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void TermiosComPort::write(const uint8_t* p, std::size_t n) {
  service();
  if (fd_ < 0 || n == 0) return;
  // Output with no caller on the line is discarded; queued, it could reach the next caller.
  if (carrierWatch() && !carrier()) return;
  out_.append(p, n);
  sendQueued();
}

std::size_t TermiosComPort::outQueued() {
  service();
  std::size_t queued = out_.size();
  int kernel = 0;
  if (fd_ >= 0 && ::ioctl(fd_, TIOCOUTQ, &kernel) == 0 && kernel > 0) {
    queued += static_cast<std::size_t>(kernel);
  }
  return queued;
}

bool TermiosComPort::carrier() {
  if (fd_ < 0) return false;
  // service() runs here only when DTR is due to rise, so other carrier queries leave the queue
  // alone. It can lose the descriptor, hence the second test of fd_.
  if (dtr_low_ && clock_.MonotonicMs() >= dtr_raise_ms_) service();
  int bits = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  return (bits & TIOCM_CD) != 0;
}

void TermiosComPort::flush() {
  service();
  out_.clear();
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

void TermiosComPort::dropDtr(int ms) {
  if (fd_ < 0) return;
  SetModemLine(fd_, TIOCM_DTR, false);
  dtr_low_ = true;
  // Returns without sleeping; a negative time counts as 0, so the next service() raises DTR.
  dtr_raise_ms_ = clock_.MonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
}

void TermiosComPort::setLent(bool lent) {
  if (fd_ < 0 || lent == lent_) {
    // With no device open the port cannot be lent, so the flag is forced to false.
    lent_ = lent && fd_ >= 0;
    return;
  }
  lent_ = lent;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, lent ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
  // The engine sets the terminal up its own way; put ours back when it is done.
  if (!lent) {
    ::tcsetattr(fd_, TCSANOW, &settings_);
    // Sends what write() queued while the line was lent, since sendQueued() holds everything back
    // until then.
    service();
  }
}

}  // namespace tess::platform
