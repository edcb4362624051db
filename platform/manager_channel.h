// The manager channel: how a node reports to its manager and how the manager stops a node.
//
// Each side binds one Unix datagram socket, named by a numeric id, in a private runtime
// directory ($XDG_RUNTIME_DIR/tessaline, else /tmp/tessaline-<uid>). The manager's id is the
// hexadecimal value a node gets as its second argument; a node picks a free 16-bit id of its
// own and reports it to the manager as code 10. A datagram carries the code, the node number
// and the 258-byte report block (the code again and 256 bytes of zero-terminated text).
//
// The directory is created 0700 and refused when it is not ours or is reachable by the group or
// others, so no other user can send a node its stop. Sends never block: a report to nobody, or
// to a peer whose queue is full, is dropped. Datagrams between two sockets arrive in order.
// Both ends must see the same XDG_RUNTIME_DIR; children inherit the manager's.
//
// Sends leave from a second, unnamed socket connected to the peer, so the peer's path is looked
// up once and not on every report (an idle node reports six times a second). It is connected
// again when the peer changes, and when the peer has gone (a manager that restarted binds a new
// socket under the same name): at once when that is first seen, then at most once per
// kReconnectMs while nobody is there. The bound socket itself is never connected, so anyone
// allowed in the directory can still send it a stop.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tess::platform {

struct ManagerMessage {
  uint16_t code = 0;
  uint16_t node = 0;
  std::string text;  // at most 255 characters travel
};

// The report block's sizes and the whole datagram's.
inline constexpr std::size_t kManagerTextWidth = 255;
inline constexpr std::size_t kNodeTalkRecSize = 258;
inline constexpr std::size_t kManagerDatagramSize = 4 + kNodeTalkRecSize;

// The private runtime directory (platform/runtime_dir.h), where the channels live.
std::string ManagerRuntimeDir();

// The socket path for an id: the runtime directory + "/" + the id in upper-case hexadecimal, at
// least four digits. "" when the directory is refused or the path is too long for a socket.
std::string ManagerSocketPath(uint32_t id);

// Removes the socket and lock pairs in the runtime directory that no live channel holds, as
// killed processes leave them; returns how many went. Binding a channel does this first.
std::size_t ReclaimStaleChannels();

class ManagerChannel {
 public:
  // Binds the socket of `own_id`; nullptr when the directory is refused or another live
  // channel holds the id. A socket left behind by a process that died is reclaimed.
  static std::unique_ptr<ManagerChannel> Bind(uint32_t own_id);
  // Binds the first free id in 1..FFFF, starting from a varying point; stores it in *id.
  static std::unique_ptr<ManagerChannel> BindFree(uint32_t* id);

  ManagerChannel(const ManagerChannel&) = delete;
  ManagerChannel& operator=(const ManagerChannel&) = delete;
  ~ManagerChannel();  // closes and unlinks its socket

  uint32_t Id() const { return id_; }
  int Fd() const { return fd_; }  // readable when a datagram waits; for poll()
  const std::string& Path() const { return path_; }

  // Sends one report; false (dropped) when nobody listens there or the socket would block.
  bool SendTo(uint32_t peer_id, const ManagerMessage& m);
  // Reports in order: what the peer's full queue would not take now waits here (up to
  // kPendingMax) and goes first at the next call. When nobody listens, reports are dropped.
  // With SpaceBeats on, a "Beat" (code 11) is taken at most once per kBeatSpacingMs and the
  // others in between are dropped; every other report goes at once. A Beat taken while earlier
  // reports wait queues behind them, so it never overtakes one.
  void SendInOrder(uint32_t peer_id, const ManagerMessage& m);
  // A node beats every heartbeat; its manager needs a sign of life, not six a second.
  void SpaceBeats(bool on) { space_beats_ = on; }
  // The clock the re-connect and beat spacings are measured on (a system clock unless set;
  // it must outlive the channel).
  void SetClock(Clock* clock) { clock_ = clock ? clock : &system_clock_; }
  static constexpr uint64_t kBeatSpacingMs = 1000;
  static constexpr uint64_t kReconnectMs = 1000;
  std::size_t Pending() const { return pending_.size(); }
  // Sends what waits, as far as the peer takes it now.
  void Flush();
  static constexpr std::size_t kPendingMax = 1024;
  // The next well-formed datagram, or nothing when none waits. Malformed ones are discarded.
  std::optional<ManagerMessage> Receive();

 private:
  ManagerChannel(uint32_t id, int fd, int lock_fd, std::string dir, std::string path);
  static std::unique_ptr<ManagerChannel> BindIn(const std::string& dir, uint32_t id);

  uint32_t id_;
  int fd_;
  int lock_fd_;  // flock held for the channel's life: the id is taken while it is held
  std::string dir_;
  std::string path_;
  std::deque<std::pair<uint32_t, std::string>> pending_;  // encoded, in order
  SystemClock system_clock_;
  Clock* clock_ = &system_clock_;
  bool space_beats_ = false;
  std::optional<uint64_t> last_beat_ms_;  // when the last Beat was taken
  // The sending socket: connected to out_peer_ when out_connected_.
  int out_fd_ = -1;
  uint32_t out_peer_ = 0;
  bool out_connected_ = false;
  std::optional<uint64_t> next_connect_ms_;  // no connect to out_peer_ before this
  // Connects the sending socket to the peer; false when nobody is there (or not yet time to
  // look again).
  bool ConnectTo(uint32_t peer_id);
  // One datagram to the peer: 1 sent, 0 the peer's queue is full, -1 nobody there.
  int SendBytes(uint32_t peer_id, const std::string& bytes);
};

// u16 code, u16 node, then the block: u16 ComID (= code) and 256 bytes of zero-terminated text,
// all little-endian; the text is cut to 255 characters.
std::string EncodeManagerMessage(const ManagerMessage& m);
// Nothing when the datagram is not exactly that size, the two codes differ or the text has no
// terminator; bytes after the terminator are ignored.
std::optional<ManagerMessage> DecodeManagerMessage(std::string_view datagram);

}  // namespace tess::platform
