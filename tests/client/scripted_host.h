// A scripted host for the client's tests: the host's side of a call built on the same link
// classes (NewTrans on the far end of an in-memory line, or P_NetObj on a temporary spool
// directory), driven by the test. It greets and asks for the link on the serial line, takes
// NETINIT on the spool, collects every command the client sends (after the hold rules) and
// sends what the test tells it, in the host's own conventions (PEND= for its data, NEWBLOCK /
// LASTBLOCK with PENDDATA=, NETFILE through the spool directory).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/context.h"
#include "client/session.h"
#include "link/net_link.h"
#include "link/psync.h"
#include "link/serial_link.h"
#include "platform/com_memory.h"
#include "tests/support/fakes.h"

namespace tess::test {

// A line whose open and close leave the real port alone (the link's own open and close).
class KeptPort final : public platform::ComPort {
 public:
  explicit KeptPort(platform::ComPort& p) : p_(p) {}
  bool open(int, long) override { return true; }
  void close() override {}
  std::size_t read(uint8_t* b, std::size_t n) override { return p_.read(b, n); }
  void write(const uint8_t* b, std::size_t n) override { p_.write(b, n); }
  std::size_t outQueued() override { return p_.outQueued(); }
  bool carrier() override { return p_.carrier(); }
  void flush() override { p_.flush(); }
  void dropDtr(int ms) override { p_.dropDtr(ms); }
  int childFd() override { return -1; }
  void setLent(bool) override {}
  std::string name() const override { return p_.name(); }

 private:
  platform::ComPort& p_;
};

class ScriptedHost {
 public:
  ConsoleCapture console;  // first: the context writes to it
  CellContext ctx;

  // The serial line: `port` is the host's end, already open with carrier.
  ScriptedHost(ManualClock& clock, platform::ComPort& port);
  // The spool: writes NETREADY.<node> in root and takes the call when NETINIT.<node> comes.
  ScriptedHost(ManualClock& clock, std::string root, int node);

  // One host step: the terminal phase or NETINIT, then the link, then the client's commands.
  void Step();
  bool Linked() const { return link_ != nullptr; }
  bool Serial() const { return serial_ != nullptr; }

  // Sends a command line to the client.
  void Send(std::string_view dest, std::string_view line);
  // Queues data as a packet of `kind` to `name` (kind 2 arrives as name.RES, 3/4 as name.DAT).
  void SendData(std::string_view name, std::string_view data, int kind = P_ResPkt);
  // "CMD=<cmd> DEST=<window> DATA=p PEND=p.RES,size" to "*", the description file as p.
  void OpenTransfer(std::string_view cmd, std::string_view window, std::string_view description);
  // The file to the window: NEWBLOCK/LASTBLOCK pieces of `piece` bytes on the serial line,
  // a copy in the spool directory and NETFILE on the network.
  void SendFile(std::string_view window, std::string_view name, std::string_view data, int piece);
  // Writes H_CLOSE (spool) or drops the carrier (serial).
  void HangUp();

  // What the client sent, as the master cell would fetch it: (handle, line).
  std::vector<std::pair<std::string, std::string>> got;
  // The first command named cmd that arrived for dest; "" if none.
  std::string Got(std::string_view dest, std::string_view cmd) const;
  // Takes (and closes) a RAM file that arrived; "" when missing.
  std::string TakeFile(const std::string& name);

  PSyncObj* link() { return link_.get(); }
  P_NetObj* net() { return net_; }
  const std::string& CallDir() const { return call_dir_; }

 private:
  void Collect();

  ManualClock& clock_;
  platform::ComPort* port_ = nullptr;
  std::unique_ptr<KeptPort> kept_;
  StringWait qzok_;
  std::string root_;
  int node_ = 0;
  std::string call_dir_;
  std::unique_ptr<PSyncObj> link_;
  NewTrans* serial_ = nullptr;
  P_NetObj* net_ = nullptr;
};

}  // namespace tess::test
