// The termios line: a real serial device with a modem on it (/dev/ttyS*, /dev/ttyUSB*).
//
// Raw 8N1 with no flow control; CLOCAL off so the modem's carrier counts, HUPCL on so closing
// the device hangs up. Carrier is read from the modem-status lines, and a hang-up lowers DTR for
// the asked time. Output the driver cannot take yet waits in a userspace queue, so a write never
// blocks and never drops.
#pragma once

#include <termios.h>

#include <string>

#include "platform/byte_fifo.h"
#include "platform/com_port.h"

namespace tess::platform {

class Clock;

class TermiosComPort final : public ComPort {
 public:
  // device "" means the node's default line for the port number given to open().
  TermiosComPort(std::string device, Clock& clock);
  ~TermiosComPort() override;
  TermiosComPort(const TermiosComPort&) = delete;
  TermiosComPort& operator=(const TermiosComPort&) = delete;

  bool open(int port, long bps) override;
  void close() override;
  std::size_t read(uint8_t* buf, std::size_t room) override;
  void write(const uint8_t* p, std::size_t n) override;
  std::size_t outQueued() override;
  bool carrier() override;
  void flush() override;
  void dropDtr(int ms) override;
  int childFd() override { return fd_; }
  void setLent(bool lent) override;
  std::string name() const override { return path_.empty() ? device_ : path_; }

 private:
  bool openDevice();
  void service();
  void sendQueued();

  std::string device_;
  std::string path_;  // the device actually opened
  Clock& clock_;
  int fd_ = -1;
  long bps_ = 0;
  termios settings_{};
  bool lent_ = false;
  bool dtr_low_ = false;
  uint64_t dtr_raise_ms_ = 0;
  ByteFifo out_;
};

// The standard line speed for bps: the lowest one not below it (a DTE runs at least as fast as
// the connection), the fastest for anything above.
speed_t LineSpeed(long bps);

}  // namespace tess::platform
