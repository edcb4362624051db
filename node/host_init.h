// Session start-up: HostInitCell ("HOSTINIT"), which brings the client's resources up to date.
//
// When a client has connected, the answering cell hands the call to HostInitCell. It opens the
// client's session (TERMINIT, INITSESSION, ACCESS_FILT), learns from the client's RESLIST which
// icons, resources and images it already holds, sends one packet of the missing icons and
// resources plus the menu index, then each missing image in turn (each followed by DECOMP), then
// UNPACK; the client's DONE hands over to the logon cell.
//
// The client's inventory (the RAM file DATA= + ".RES"), little-endian: u16 icon numbers ended
// by 0, u32 resource numbers ended by 0, u32 image numbers ended by 0. The closing 0 of each
// list counts as a number; the end of the data ends every list still open, and a trailing
// partial number is ignored. RESLIST.DAT in COMPILEDDIR lists "ICO=hhhh,<file>",
// "RES=hhhhhhhh" and "IMG=<hhhhhhhh...>"; a line goes when it names a number the client holds.
//
// The packet (VLLAUNCHDIR/TEMP<node>/RESOURCE.TMP) is a run of entries: u8 kind 'R' or 'I', u32
// number, u32 size, the bytes. It is written straight to disk, entry by entry from what was
// actually read, so a header never disagrees with its content; any write failure refuses the
// whole packet. The menu index goes last, as 'R' 1, whenever anything was packed.
//
// Transfers run one at a time. A transfer ends by its RECV_RES child's report, SEND_DONE or
// SEND_CANCEL with DATA= the child's handle (or, after an empty packet, the cell's own SEND_DONE
// with its own handle); any other SEND_DONE is a duplicate or a stray and is ignored, so it can
// neither DECOMP an image that has not arrived nor start the next transfer early. The client
// reports a finished file by COMPLETE to the transfer's window. SEND_CANCEL skips the item; the
// client asks for it again on its next call.
//
// The exchange has a deadline, so a client that answered the link request and then says nothing
// does not hold the line: SETUPWAIT seconds (VL_CFG.INI, default 30) from the cell's start to
// the client's DONE. Each transfer that starts renews it, with the time the item takes at the
// connection's speed added, so a slow line still gets its resources. However often a client
// sends its list, the wait is renewed no more often than its first list has items, plus one for
// the packet. When it runs out the call ends as a hang-up, with a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cellrt/cell.h"
#include "common/ramfile.h"
#include "menus/menu_index.h"
#include "platform/console.h"

namespace tess {

class CallServices;

inline constexpr std::string_view kResListFile = "RESLIST.DAT";
inline constexpr std::string_view kPacketFile = "RESOURCE.TMP";

// What the client already holds.
struct ClientInventory {
  std::unordered_set<uint32_t> icons;
  std::unordered_set<uint32_t> resources;
  std::unordered_set<uint32_t> images;
};
ClientInventory ReadInventory(std::string_view bytes);

// The lines of the resource list (CR LF or LF text) that name nothing the client holds, in
// order, without empty lines. One pass over the list, whatever the inventory's size.
std::vector<std::string> FilterResList(std::string_view list, const ClientInventory& held);

struct PacketResult {
  bool ok = true;    // false: refused (a note was written, no packet is on disk)
  int entries = 0;   // icons and resources packed, the menu index not counted
  int64_t size = 0;  // bytes on disk
};
// Packs the RES and ICO lines of `lines` into `target`, with the menu index last when anything
// was packed. Nothing packed: no file is written and the result has no entries.
PacketResult BuildResourcePacket(const std::vector<std::string>& lines,
                                 const std::string& compiled_dir, const std::string& target,
                                 platform::Console& console);

class HostInitCell : public CellProto {
 public:
  static constexpr std::size_t kDataWidth = 64;
  static constexpr std::size_t kLogonWidth = 32;
  static constexpr int32_t kDefaultSetupWaitSeconds = 30;

  // The piece size, the directories, the node number and the typed-ahead logon come through
  // `services`.
  HostInitCell(CellNetProt& net, std::string_view handle, std::string_view parent,
               CallServices& services);
  ~HostInitCell() override;

  void CommandProc() override;
  void Run() override;

  // How long the exchange may wait for the client: SETUPWAIT seconds, or the default when it is
  // missing or below 1.
  static uint64_t SetupWaitMs(const CallServices& services);
  // When the exchange gives up (the clock's milliseconds).
  uint64_t DeadlineMs() const { return deadline_ms_; }

  // What the client still lacks, as a RAM file of list lines at its start (ParseFile). With an
  // inventory `name` + ".RES", the packet of missing icons and resources is built on the way
  // (see LastPacket) and the inventory file is closed.
  RamFileObj* ParseList(std::string_view name);

  const std::string& LastImage() const { return LastImage_; }
  const PacketResult& LastPacket() const { return packet_; }
  // The directory the packet goes to: VLLAUNCHDIR/TEMP<node>/.
  std::string PacketDir() const;

 private:
  void ResList(std::string_view data);
  void SendDone(std::string_view from);
  void SendCancel(std::string_view from);
  void NextImage();
  void StartTransfer(const std::string& name, const std::string& dir, std::string_view text,
                     int64_t size);
  void Done();
  void SendClient(std::string_view dest, std::string_view line);
  void CloseParseFile();
  // The deadline from now, with `extra_ms` for a transfer under way.
  void RenewDeadline(uint64_t extra_ms);
  // The cell's timer, to the deadline.
  void ArmTimer();

  CallServices& services_;
  RamRef ParseFile;
  std::string LastImage_;  // 32 characters
  PacketResult packet_;
  std::string child_;  // the RECV_RES cell of the transfer outstanding
  bool transfer_outstanding_ = false;
  bool own_done_expected_ = false;
  bool handed_over_ = false;
  uint64_t deadline_ms_ = 0;
  bool gave_up_ = false;  // the deadline ran out: the call is ending
  bool listed_ = false;   // the client's first RESLIST has come
  int renewals_left_ = 0;
};

}  // namespace tess
