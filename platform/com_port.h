// ComPort: the serial line a node talks through, whatever carries it.
//
// One interface, three backends, each in its own file: a termios device for real modems
// (com_termios), a TCP listener with a built-in Hayes modem emulator (com_tcp), and an
// in-memory line on the virtual clock for tests (com_memory). Code above this layer holds a
// ComPort& and never learns which one it has; LineFactory is the one place that chooses.
//
// Guarantees every backend keeps, because the link and the answering code rely on them:
//   - no call blocks;
//   - output written is never dropped while carrier is present (it waits in a userspace
//     queue when the line is slow);
//   - with the carrier watch on, output written while carrier is absent is discarded, since
//     nobody is there to receive it;
//   - carrier() never consumes line data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tess::platform {

class Clock;
class TcpListener;

class ComPort {
 public:
  virtual ~ComPort() = default;

  // Opens the line at bps: 8 data bits, no parity, 1 stop bit, no flow control, DTR raised.
  // port is the node's port number; a backend bound to a named line ignores it. False when the
  // line cannot be opened (the caller shows "IO ERROR", then openError()).
  virtual bool open(int port, long bps) = 0;
  // Why the last open() failed, naming the line: "cannot open /dev/ttyUSB9: No such file or
  // directory", "cannot listen on 127.0.0.1:2323: Address already in use". Empty after an open
  // that succeeded.
  const std::string& openError() const { return open_error_; }
  // Releases the line and drops DTR (a call in progress ends). Harmless when not open.
  virtual void close() = 0;

  // Copies up to room bytes that have arrived; 0 when none wait.
  virtual std::size_t read(uint8_t* buf, std::size_t room) = 0;
  // Queues n bytes for output (see the carrier watch above).
  virtual void write(const uint8_t* p, std::size_t n) = 0;
  // Bytes still waiting for output: the userspace queue plus what the kernel holds.
  virtual std::size_t outQueued() = 0;

  // True while the modem reports carrier (a call is connected).
  virtual bool carrier() = 0;
  // On: output written while carrier is absent is discarded. Off (the default): it is sent,
  // so that the modem's own commands can be written between calls.
  void setCarrierWatch(bool on) { carrier_watch_ = on; }
  bool carrierWatch() const { return carrier_watch_; }

  // Discards pending input and output.
  virtual void flush() = 0;
  // Lowers DTR for about ms milliseconds (the modem hangs up), then raises it again. Returns at
  // once; the line raises DTR on a later call once the time has passed.
  virtual void dropDtr(int ms) = 0;

  // The descriptor a child process (a transfer engine) takes as its standard input and output,
  // or -1 when the line has none.
  virtual int childFd() = 0;
  // While lent, the descriptor is in blocking mode for the child and the port moves no data
  // itself; carrier() and outQueued() still answer.
  virtual void setLent(bool lent) = 0;

  // The line as configured, for logs ("tcp:127.0.0.1:2323" with the port actually bound).
  virtual std::string name() const = 0;

  // One byte, or -1 when none waits.
  int getc() {
    uint8_t b = 0;
    return read(&b, 1) == 1 ? b : -1;
  }
  void putc(uint8_t b) { write(&b, 1); }
  void writeText(std::string_view text) {
    write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

 protected:
  // For open(): records why and returns false; OpenSucceeded() clears it and returns true.
  bool OpenFailed(std::string why) {
    open_error_ = std::move(why);
    return false;
  }
  bool OpenSucceeded() {
    open_error_.clear();
    return true;
  }

 private:
  bool carrier_watch_ = false;
  std::string open_error_;
};

// Settings of the TCP line's modem emulator; the times are settable so tests run fast.
struct ModemSettings {
  std::string connect_text;          // sent on answering; "" means "CONNECT " + the speed
  uint32_t ring_interval_ms = 6000;  // "RING" repeats this often until answered
  uint32_t guard_ms = 500;           // silence needed before and after "+++"
  // TCP line: a caller who arrives while a call is up waits this long for the line to come
  // free (a call that ends just as the next caller dials), then is turned away as busy.
  uint32_t busy_grace_ms = 10000;
};

// The line of node port n when the node names none: "/dev/ttyS(n-1)"; "" for n < 1.
std::string DefaultLine(int port);
// The node's line: the LINE= setting when given, else DefaultLine(port).
std::string NodeLine(std::string_view line_setting, int port);
// Splits "tcp:HOST:PORT" (PORT 0..65535; 0 binds an ephemeral port). False for anything else.
bool ParseTcpLine(std::string_view line, std::string* host, int* port);

// Makes the port for a line setting: "tcp:HOST:PORT" gives the TCP line, an absolute path names a
// device. The factory keeps each TCP listener for its own lifetime (the process's), so a port
// made again for the same line after a call ends finds callers on the same listener.
class LineFactory {
 public:
  explicit LineFactory(Clock& clock);
  ~LineFactory();
  LineFactory(const LineFactory&) = delete;
  LineFactory& operator=(const LineFactory&) = delete;

  // nullptr for a setting that names no line (empty, a malformed "tcp:", neither); *why then
  // says so with the setting: "LINE=foo: not a device path or tcp:HOST:PORT".
  std::unique_ptr<ComPort> make(const std::string& line, const ModemSettings& modem = {},
                                std::string* why = nullptr);

 private:
  Clock& clock_;
  std::map<std::string, std::shared_ptr<TcpListener>> listeners_;
};

}  // namespace tess::platform
