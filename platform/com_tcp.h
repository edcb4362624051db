// The TCP line: a listening socket plus a Hayes modem emulator, so a node can take calls from
// a plain TCP client (the headless client, end-to-end tests, a terminal over telnet in raw mode).
//
// The emulator is what the answering code talks to. In command mode it reads "AT..." lines from
// the host and answers "OK"; a caller connecting makes it ring ("RING" every ring interval)
// until the host answers with "ATA", which gives "CONNECT <speed>" and carrier. In data mode the
// bytes pass raw both ways (no telnet handling). "+++" framed by the guard time returns to
// command mode with the call held; "ATH0", "ATZ", a DTR drop or close hang up; a caller leaving
// gives "NO CARRIER". A second caller while a call is up is held by the listener: rung as soon
// as the line is free again, or closed as busy when the line stays taken for the busy grace.
//
// Nothing runs in the background: each call on the port first does the emulator's pending work
// (accepting, ringing, sending queued output, noticing a caller gone).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/byte_fifo.h"
#include "platform/com_port.h"

namespace tess::platform {

class Clock;

// The listening socket of one TCP line. It outlives the ports made on it, so callers who
// arrive while the node rebuilds its link wait in the backlog and ring on the next open.
class TcpListener {
 public:
  TcpListener(std::string host, int port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and listens if not yet done; false when the address cannot be bound, and error() then
  // says why ("cannot listen on 127.0.0.1:2323: Address already in use").
  bool listen();
  const std::string& error() const { return error_; }
  bool listening() const { return fd_ >= 0; }
  // A waiting caller's socket (non-blocking, close-on-exec), or -1.
  int accept();
  // Callers who arrived while the line was busy, oldest first: they keep their place across
  // the ports made on this listener. Hold takes the socket; Take returns the oldest still
  // connected one, or -1; DropStale closes (busy) those held longer than `grace_ms` and those
  // who hung up meanwhile.
  void Hold(int fd, uint64_t now_ms);
  int Take();
  void DropStale(uint64_t now_ms, uint64_t grace_ms);
  std::size_t Held() const { return held_.size(); }
  const std::string& host() const { return host_; }
  // The port actually bound (the ephemeral one when 0 was asked); the configured one before.
  int port() const { return port_; }

 private:
  std::string host_;
  int port_;
  int fd_ = -1;
  std::string error_;
  std::deque<std::pair<int, uint64_t>> held_;  // socket, when it arrived
};

class TcpComPort final : public ComPort {
 public:
  TcpComPort(std::shared_ptr<TcpListener> listener, Clock& clock, ModemSettings modem = {});
  ~TcpComPort() override;
  TcpComPort(const TcpComPort&) = delete;
  TcpComPort& operator=(const TcpComPort&) = delete;

  bool open(int port, long bps) override;
  void close() override;
  std::size_t read(uint8_t* buf, std::size_t room) override;
  void write(const uint8_t* p, std::size_t n) override;
  std::size_t outQueued() override;
  bool carrier() override;
  void flush() override;
  void dropDtr(int ms) override;
  int childFd() override;
  void setLent(bool lent) override;
  std::string name() const override;

 private:
  enum class State { Idle, Ringing, Online, OnlineCommand };

  // The emulator's pending work: accept, ring, send queued output, escape, notice hang-ups.
  void service();
  void acceptCallers();
  void sendQueued();
  bool callerGone();
  void callerLeft();
  void hangUp();
  void reply(const std::string& text);
  void command(uint8_t b);
  void execute(const std::string& line);
  void trackEscape(uint8_t b, uint64_t now);
  std::string connectText() const;

  std::shared_ptr<TcpListener> listener_;
  Clock& clock_;
  ModemSettings modem_;
  bool open_ = false;
  bool lent_ = false;
  bool dtr_ = false;
  uint64_t dtr_raise_ms_ = 0;
  long bps_ = 0;
  int sock_ = -1;
  State state_ = State::Idle;
  ByteFifo in_;       // modem responses and caller bytes waiting for read()
  ByteFifo out_;      // data-mode output the socket has not taken yet
  std::string line_;  // command-mode line being typed
  uint64_t next_ring_ms_ = 0;
  // Escape detection: the time of the last data byte written and of the latest "+".
  uint64_t last_out_ms_ = 0;
  uint64_t last_plus_ms_ = 0;
  int pluses_ = 0;
};

}  // namespace tess::platform
