// The in-memory line: two ComPort ends joined by a wire on the injectable clock, for tests of
// the link and the answering code.
//
// Each end's output drains to the other end at the line's speed (8N1: 10 bits a byte), so
// outQueued() shows what a real line would hold back. The carrier is a flag the test (or a
// scripted peer playing the modem) sets; a DTR drop or close on either end clears it. Faults are
// injected on the bytes an end sends, by their index on the wire, so a test names exactly the
// byte that goes wrong. The line has no descriptor: sender tests use the TCP line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_fifo.h"
#include "platform/com_port.h"

namespace tess::platform {

class MemoryLine;

class MemoryComPort final : public ComPort {
 public:
  bool open(int port, long bps) override;
  void close() override;
  std::size_t read(uint8_t* buf, std::size_t room) override;
  void write(const uint8_t* p, std::size_t n) override;
  std::size_t outQueued() override;
  bool carrier() override;
  void flush() override;
  void dropDtr(int ms) override;
  int childFd() override { return -1; }
  void setLent(bool) override {}
  std::string name() const override;

  // Faults on the bytes this end sends; index counts bytes put on the wire from 0.
  void flipAt(uint64_t index, uint8_t mask);
  void dropAt(uint64_t index);
  void duplicateAt(uint64_t index);
  // Nothing this end sends moves for ms milliseconds from now.
  void stall(uint32_t ms);
  // read() hands out at most n bytes a call (0: no limit), as a driver's buffer would.
  void setReadChunk(std::size_t n) { read_chunk_ = n; }
  // Makes the next open() fail, as a missing device would.
  void setOpenFails(bool fails) { open_fails_ = fails; }

  bool isOpen() const { return open_; }
  int dtrDrops() const { return dtr_drops_; }
  uint64_t sentOnWire() const { return wire_index_; }
  // The text received so far and not yet read, without reading it.
  std::string peek() const;

 private:
  friend class MemoryLine;
  enum class FaultKind { Flip, Drop, Duplicate };
  struct Fault {
    uint64_t index;
    FaultKind kind;
    uint8_t mask;
  };

  MemoryComPort(MemoryLine& line, int side) : line_(line), side_(side) {}
  // Moves what the wire carried since the last call into the other end; returns nothing.
  void drainTo(MemoryComPort& other, uint64_t now);
  void deliver(MemoryComPort& other, uint8_t b);

  MemoryLine& line_;
  int side_;
  bool open_ = false;
  bool open_fails_ = false;
  int dtr_drops_ = 0;
  std::size_t read_chunk_ = 0;
  ByteFifo in_;
  ByteFifo out_;
  uint64_t credit_ = 0;   // bit-milliseconds earned toward the next byte
  uint64_t last_ms_ = 0;  // when the wire was last advanced
  uint64_t stall_until_ = 0;
  uint64_t wire_index_ = 0;
  std::vector<Fault> faults_;
};

class MemoryLine {
 public:
  // bps 0 delivers at once.
  MemoryLine(Clock& clock, long bps);
  MemoryLine(const MemoryLine&) = delete;
  MemoryLine& operator=(const MemoryLine&) = delete;

  // The end the code under test holds, and the far end (the caller, or the modem).
  MemoryComPort& host() { return *ends_[0]; }
  MemoryComPort& peer() { return *ends_[1]; }

  void setCarrier(bool on) { carrier_ = on; }
  bool carrierUp() const { return carrier_; }
  void setBps(long bps);
  long bps() const { return bps_; }

  // A scripted peer: runs with the far end after every operation on the host end has moved
  // the wire, so it can answer what arrived (a fake modem, a fake client).
  void setPeerScript(std::function<void(MemoryComPort& peer)> script) {
    script_ = std::move(script);
  }

  // Moves both directions up to the clock's now.
  void advance();
  // advance() and, when called from the host end, the peer script.
  void service(int from_side);

 private:
  friend class MemoryComPort;
  Clock& clock_;
  long bps_;
  bool carrier_ = false;
  bool in_script_ = false;
  std::function<void(MemoryComPort&)> script_;
  std::unique_ptr<MemoryComPort> ends_[2];
};

}  // namespace tess::platform
