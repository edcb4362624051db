// The calling end of a TCP line: a ComPort over a socket connected to HOST:PORT, for the client
// program and for tests that play the caller against a node's TCP line (com_tcp.h is the
// answering end, with its modem emulator).
//
// open() starts a non-blocking connect; carrier() is true once the connection is up and until
// either side closes it. Output the socket cannot take yet waits in a userspace queue, so
// nothing blocks and nothing written while connected is dropped. close() and a DTR drop hang up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_fifo.h"
#include "platform/com_port.h"

namespace tess::platform {

class TcpClientComPort final : public ComPort {
 public:
  TcpClientComPort(std::string host, int port);
  ~TcpClientComPort() override;
  TcpClientComPort(const TcpClientComPort&) = delete;
  TcpClientComPort& operator=(const TcpClientComPort&) = delete;

  // Starts connecting (port and bps are ignored). False when the address cannot be resolved or
  // the connect fails at once; a connection already up or under way is kept.
  bool open(int port, long bps) override;
  void close() override;
  std::size_t read(uint8_t* buf, std::size_t room) override;
  void write(const uint8_t* p, std::size_t n) override;
  std::size_t outQueued() override;
  bool carrier() override;
  void flush() override;
  void dropDtr(int ms) override;
  int childFd() override { return sock_; }
  void setLent(bool lent) override;
  std::string name() const override;

  // Still connecting: neither up nor failed yet.
  bool connecting();
  // The connection was refused or lost (after open()); cleared by the next open().
  bool failed();

 private:
  enum class State { Closed, Connecting, Up, Gone };

  // Moves the connection on: finishes a connect, sends queued output, takes arrived input and
  // notices the far end leaving.
  void service();
  void drop();

  std::string host_;
  int port_;
  int sock_ = -1;
  State state_ = State::Closed;
  bool failed_ = false;
  bool lent_ = false;
  ByteFifo in_;
  ByteFifo out_;
};

}  // namespace tess::platform
