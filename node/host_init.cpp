/*
 * Runs the set-up exchange of a call as a cell driven by messages and one timer. The constructor
 * sets the deadline and opens the client's session; after that, each command reaches CommandProc
 * through Run. A resource list makes ParseList build the packet and leave the remaining lines in a
 * RAM file, which NextImage then reads as a cursor, one image per finished or cancelled transfer.
 * StartTransfer records the child cell whose report moves the exchange on. The exchange ends
 * either in Done, which creates the logon cell, or in Run, which ends the call when the deadline
 * passes.
 */
#include "node/host_init.h"

#include <algorithm>
#include <cstring>

#include "cellrt/call_services.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/timer.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/atomic_file.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "menus/menu_index.h"
#include "platform/clock.h"
#include "platform/le.h"
#include "transfers/transfer_desc.h"

namespace tess {

namespace {

constexpr std::size_t kKeyWidth = 8;

// Whether the line names, after some "KEY=" (any letter case), a number of the set.
bool Names(std::string_view line, std::string_view key, std::size_t digits,
           const std::unordered_set<uint32_t>& set) {
  if (set.empty() || line.size() < key.size() + digits) return false;
  for (std::size_t i = 0; i + key.size() + digits <= line.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) {
      match = UpCaseChar(line[i + k]) == key[k];
    }
    if (!match) continue;
    const auto v = ParseHex(line.substr(i + key.size(), digits));
    if (v && set.count(*v) > 0) return true;
  }
  return false;
}

// A line without '=' is all key. Callers compare the result with capitals, so the list may be
// written in either case.
std::string KeyOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  return Cut(String_UpCase(line.substr(0, eq == std::string_view::npos ? line.size() : eq)),
             kKeyWidth);
}

std::string ValueOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : String_Clean(line.substr(eq + 1));
}

std::string CompiledDir(const CallServices& services) { return services.Dir("COMPILEDDIR"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The inventory and the list

ClientInventory ReadInventory(std::string_view bytes) {
  ClientInventory inv;
  std::size_t at = 0;
  const auto read = [&](std::size_t width, std::unordered_set<uint32_t>& into) {
    while (at + width <= bytes.size()) {
      const uint32_t v = width == 2 ? GetLe16(bytes, at) : GetLe32(bytes, at);
      at += width;
      into.insert(v);  // the closing 0 counts too
      if (v == 0) return;
    }
    at = bytes.size();  // the end of the data ends this list and every later one
  };
  // The three reads share `at`, and the data has no tags, so their order is the format. The bytes
  // 05 00 00 00 34 12 00 00 00 00 00 00 give icons {5, 0}, resources {0x1234, 0} and no images.
  read(2, inv.icons);
  read(4, inv.resources);
  read(4, inv.images);
  return inv;
}

std::vector<std::string> FilterResList(std::string_view list, const ClientInventory& held) {
  std::vector<std::string> out;
  ForEachLine(list, [&](std::string_view line) {
    if (String_Clean(line).empty()) return;
    if (Names(line, "ICO=", 4, held.icons) || Names(line, "RES=", 8, held.resources) ||
        Names(line, "IMG=", 8, held.images)) {
      return;
    }
    // The line is kept as it stood, not cleaned; later readers clean it themselves. Lines with
    // other keys pass through too.
    out.emplace_back(line);
  });
  return out;
}

PacketResult BuildResourcePacket(const std::vector<std::string>& lines,
                                 const std::string& compiled_dir, const std::string& target,
                                 platform::Console& console) {
  PacketResult result;
  // Opened by the first entry's write: a list without entries writes no packet.
  AtomicFile::Options options;
  options.mode = 0644;
  AtomicFile packet(target, options);
  const auto refuse = [&] {
    console.Line("Resource packet refused: " + target + ": " + std::strerror(packet.Error()));
    packet.Discard();
    return PacketResult{false, 0, 0};
  };
  std::string entry;
  // Appends one entry: a 9-byte header, then the file's bytes. For resource 0x12 with a 100-byte
  // file that is 'R', 12 00 00 00, 64 00 00 00 and the content, and result.size grows by 109. A
  // missing file still leaves its 9-byte header.
  const auto put = [&](char kind, uint32_t number, const std::string& file_name) {
    std::string bytes;
    ReadWholeFile(FindExisting(compiled_dir, file_name), bytes);  // missing: size 0
    entry.clear();
    entry.push_back(kind);
    AppendLe32(entry, number);
    AppendLe32(entry, static_cast<uint32_t>(bytes.size()));
    if (!packet.Write(entry) || !packet.Write(bytes)) return false;
    result.size += static_cast<int64_t>(entry.size() + bytes.size());
    return true;
  };

  for (const std::string& raw : lines) {
    const std::string line = String_Clean(raw);
    const std::string key = KeyOf(line);
    const std::string value = ValueOf(line);
    bool ok = true;
    if (key == "RES") {
      ok = put('R', static_cast<uint32_t>(Hex2Long(value)), value + ".RES");
    } else if (key == "ICO") {
      // Both the packed number and the file name come from the part after the comma; the digits
      // before it are what FilterResList compares. A line without a comma is passed over.
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos) continue;
      const std::string file = String_Clean(value.substr(comma + 1));
      ok = put('I', static_cast<uint32_t>(Hex2Long(file)), file + ".ICO");
    } else {
      // IMG lines end up here: images travel one by one through NextImage, not in the packet.
      continue;
    }
    if (!ok) return refuse();
    ++result.entries;
  }
  if (result.entries == 0) return result;
  // The index adds to the size but not to the entry count. Commit is reached only when that last
  // write succeeded.
  if (!put('R', 1, std::string(kMenuIndexFile)) || !packet.Commit()) return refuse();
  return result;
}

// ---------------------------------------------------------------------------------------------
// HostInitCell

uint64_t HostInitCell::SetupWaitMs(const CallServices& services) {
  const int32_t seconds = AToL(String_Clean(services.Setting("SETUPWAIT")));
  // The range is tested before the cast to unsigned, since a negative number would turn into an
  // enormous wait. A setting of 45 gives 45000 ms; 0 or -5 gives 30000.
  return uint64_t{1000} * static_cast<uint64_t>(seconds >= 1 ? seconds : kDefaultSetupWaitSeconds);
}

HostInitCell::HostInitCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           CallServices& services)
    : CellProto(net, handle, parent), services_(services) {
  RenewDeadline(0);
  const int32_t block = services_.FileBlock();
  // TERMINIT goes to the factory with this cell's handle as DEST, ahead of the INITSESSION that is
  // addressed to that handle.
  SendClient(kFactoryAddress,
             LineBuilder().Word(kKeyCmd, kCmdTermInit).Word(kKeyDest, Handle()).Str());
  SendClient(Handle(), LineBuilder().Word(kKeyCmd, kCmdInitSession).Word(kKeyData, block).Str());
  // Nobody is logged on yet: level 0, no tags.
  SendClient(
      kFactoryAddress,
      LineBuilder().Word(kKeyCmd, kCmdAccessFilt).Word(kKeyData, 0).Word(kKeyExtra, "").Str());
  // Emptied here so that only an AUTOLOGON received during this exchange fills it.
  services_.SetTypedLogon("", "");
  // The end of the last call closed the menu index with every other RAM file.
  RamFileTable& ram = Ctx().ram;
  if (!ram.GetFileHandle(kMenuIndexName)) OpenMenuIndex(ram, CompiledDir(services_));
}

HostInitCell::~HostInitCell() { CloseParseFile(); }

void HostInitCell::SendClient(std::string_view dest, std::string_view line) {
  // Without a link the line is dropped silently.
  if (LinkPort* link = Ctx().link) link->SendCMD(dest, line);
}

// Called both for a new list and by the destructor, so it closes only what the reference still
// leads to and then empties the reference.
void HostInitCell::CloseParseFile() {
  RamFileTable& ram = Ctx().ram;
  if (RamFileObj* f = ram.Resolve(ParseFile)) ram.RamCloseFile(f);
  ParseFile = {};
}

std::string HostInitCell::PacketDir() const {
  const std::string launch = services_.Dir("VLLAUNCHDIR");
  // The node number is appended directly, so the setting has to end in a slash: "/launch/" on node
  // 3 gives "/launch/TEMP3/". An empty result means there is no place for a packet.
  return launch.empty() ? std::string()
                        : launch + "TEMP" + std::to_string(services_.NodeNum()) + "/";
}

RamFileObj* HostInitCell::ParseList(std::string_view name) {
  RamFileTable& ram = Ctx().ram;
  const std::string compiled = CompiledDir(services_);
  std::string list;
  ReadWholeFile(compiled.empty() ? std::string() : FindExisting(compiled, kResListFile), list);

  // Reset first, so that ResList never acts on the packet of an earlier list.
  packet_ = PacketResult{};
  std::vector<std::string> lines;
  RamFileObj* inventory = ram.GetFileHandle(Cut(name, kDataWidth) + ".RES");
  if (!inventory) {
    // Nothing arrived: no packet, and every image of the list is offered.
    ForEachLine(list, [&](std::string_view line) {
      if (!String_Clean(line).empty()) lines.emplace_back(line);
    });
  } else {
    // The inventory is turned into sets and the lines into strings of their own before the RAM
    // file behind View is closed.
    lines = FilterResList(list, ReadInventory(inventory->View()));
    ram.RamCloseFile(inventory);
    const std::string dir = PacketDir();
    if (dir.empty() || !CreatePath(dir)) {
      Ctx().console.Line("Resource packet refused: no directory for " + std::string(kPacketFile));
      // Only the packet is given up. The list is still returned, so the images are still sent.
      packet_.ok = false;
    } else {
      packet_ = BuildResourcePacket(lines, compiled, dir + std::string(kPacketFile), Ctx().console);
    }
  }

  std::size_t bytes = 0;
  // Each line counts 2 more for its line end: a 12-character line takes 14 bytes.
  for (const auto& l : lines) bytes += l.size() + 2;
  const auto size = static_cast<int32_t>(bytes);
  RamFileObj* f = ram.RamOpenFile(ram.UniqueRamName("RESLIST.TMP."), size, 1, size);
  for (const auto& l : lines) f->RF_WriteLn(l);
  // Back to the start, because NextImage reads on from the current position.
  f->RF_Seek(0);
  return f;
}

void HostInitCell::RenewDeadline(uint64_t extra_ms) {
  deadline_ms_ = Ctx().clock.MonotonicMs() + SetupWaitMs(services_) + extra_ms;
  // Between commands the cell runs only when its timer is up: at the deadline.
  SetUrgency(Urg_Yellow);
  ArmTimer();
}

void HostInitCell::ArmTimer() {
  const uint64_t now = Ctx().clock.MonotonicMs();
  // A deadline already past gives 0 here instead of wrapping round as an unsigned difference.
  const uint64_t left = deadline_ms_ > now ? deadline_ms_ - now : 0;
  const uint64_t tick = platform::Clock::kTickMs;
  // Rounded up so that the timer does not fire just short of the deadline: with a 10 ms tick, 25
  // ms left would give 3 tics. A wait longer than a day is cut to a day, and Run arms the timer
  // again when it finds the deadline still ahead.
  const uint64_t tics = std::min<uint64_t>((left + tick - 1) / tick, kTicsPerDay);
  SetTimer(static_cast<int32_t>(tics));
}

void HostInitCell::StartTransfer(const std::string& name, const std::string& dir,
                                 std::string_view text, int64_t size) {
  CellContext& ctx = Ctx();
  // Ten bits a byte at the connection's speed; a network link has no speed to reckon with.
  const int32_t bps = services_.ConSpeed();
  // 20000 bytes at 9600 bits a second add 20833 ms to the set-up wait. The product is formed in 64
  // bits, so large files do not overflow it.
  const uint64_t needs_ms =
      bps > 0 && size > 0 ? static_cast<uint64_t>(size) * 10 * 1000 / static_cast<uint64_t>(bps)
                          : 0;
  // Once the renewals are used up the transfer still starts, but under the deadline already set.
  if (renewals_left_ > 0) {
    --renewals_left_;
    RenewDeadline(needs_ms);
  }
  const std::string desc = MakePktHandle(ctx.handles);
  WriteTransferDesc(
      ctx.ram, desc,
      {name, dir, std::string(kPromptReceiving), std::string(text), "*" + std::to_string(size)});
  // SendDone and SendCancel compare reports with this handle, so only the latest transfer's child
  // can move the exchange on.
  child_ = NewCell("RECV_RES", Handle());
  SendMsg(child_, LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, desc).Str());
  transfer_outstanding_ = true;
}

void HostInitCell::ResList(std::string_view data) {
  CloseParseFile();
  // Cleared so that the end of the packet transfer does not send DECOMP for an image of an earlier
  // list.
  LastImage_.clear();
  RamFileObj* list = ParseList(data);
  ParseFile = Ctx().ram.Ref(list);
  if (!listed_) {
    // The first list bounds the renewals: the packet and one per line, however often the
    // client sends its list.
    listed_ = true;
    renewals_left_ = 1;
    if (list) {
      // A list of three lines allows four renewals; the constructor's own deadline is not counted
      // among them.
      for (const char c : list->View()) renewals_left_ += c == '\n' ? 1 : 0;
    }
  }
  if (packet_.ok && packet_.entries > 0) {
    StartTransfer(std::string(kPacketFile), PacketDir(), "Resources", packet_.size);
  } else {
    // With no packet to send, the cell reports to itself, so the images start by the same route
    // through SendDone as after a real transfer.
    own_done_expected_ = true;
    SendMsg(Handle(), LineBuilder().Word(kKeyCmd, kCmdSendDone).Word(kKeyData, Handle()).Str());
  }
}

// Starts at most one transfer per call and returns. The next call continues behind the line read
// last, which is what keeps transfers in sequence. When the list is used up or gone, UNPACK is
// sent instead.
void HostInitCell::NextImage() {
  RamFileObj* list = Ctx().ram.Resolve(ParseFile);
  const std::string compiled = CompiledDir(services_);
  while (list && !list->RF_EOF()) {
    const std::string line = String_Clean(list->RF_ReadLn());
    if (line.empty() || KeyOf(line) != "IMG") continue;
    const std::string path =
        compiled.empty() ? std::string() : FindExisting(compiled, ValueOf(line));
    if (path.empty()) continue;  // a missing image is skipped
    // If the path has no slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string disk_name = path.substr(path.rfind('/') + 1);
    LastImage_ = Cut(disk_name, 32);
    StartTransfer(disk_name, compiled, "Image", fcheck(path));
    return;
  }
  SendClient(Handle(), LineBuilder().Word(kKeyCmd, kCmdUnpack).Str());
  LastImage_.clear();
}

void HostInitCell::SendDone(std::string_view from) {
  // The flag is cleared with the first accepted report, so a second one from the same child falls
  // through to the return below.
  if (transfer_outstanding_ && from == child_) {
    transfer_outstanding_ = false;
  } else if (own_done_expected_ && from == Handle()) {
    own_done_expected_ = false;
  } else {
    return;  // not the end of a transfer of ours: a duplicate or a stray
  }
  // Empty after the packet or the cell's own report, which have no image to decompress.
  if (!LastImage_.empty()) {
    SendClient(Handle(), LineBuilder().Word(kKeyCmd, kCmdDecomp).Word(kKeyData, LastImage_).Str());
  }
  NextImage();
}

void HostInitCell::SendCancel(std::string_view from) {
  if (!transfer_outstanding_ || from != child_) return;
  transfer_outstanding_ = false;
  LastImage_.clear();  // it never arrived: nothing to decompress
  NextImage();
}

void HostInitCell::Done() {
  if (handed_over_) return;
  // Set before anything else, so a repeated DONE creates no second logon cell. Run also checks it
  // and no longer ends the call at the deadline.
  handed_over_ = true;
  DisposeSelf();
  NewCell("LOGON_PLATE", "0");
  SendClient(kFactoryAddress,
             LineBuilder().Word(kKeyCmd, kCmdAppsDispose).Word(kKeyDest, Handle()).Str());
}

void HostInitCell::Run() {
  // The message is handled before the timer is looked at, so a DONE that arrives in the same pass
  // as the deadline still counts.
  if (HasMessage()) CommandProc();
  if (handed_over_ || gave_up_ || !TimerUp()) return;
  if (Ctx().clock.MonotonicMs() < deadline_ms_) return ArmTimer();  // renewed meanwhile
  // From here on CommandProc drops commands and Run returns early, so the call is ended only once.
  gave_up_ = true;
  Ctx().EndCall("Session set-up: no answer from the client in " +
                std::to_string(SetupWaitMs(services_) / 1000) + " seconds: hung up");
}

void HostInitCell::CommandProc() {
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string data = Cut(ExtractToken(In_Msg, kKeyData, 0), kDataWidth);
  const std::string name = Cut(ExtractToken(In_Msg, kKeyName, 1), kLogonWidth);
  const std::string pass = Cut(ExtractToken(In_Msg, "PASS=(", 1), kLogonWidth);
  // The fields have been copied out by now. Emptying the message here covers unknown commands and
  // those dropped after giving up.
  SetMsg("");
  if (gave_up_) return;
  if (cmd == kCmdAutoLogon) {
    services_.SetTypedLogon(Cut(String_UpCaseFancy(String_Clean(name)), kLogonWidth),
                            Cut(String_UpCase(String_Clean(pass)), kLogonWidth));
  } else if (cmd == kCmdResList) {
    ResList(data);
  } else if (cmd == kCmdSendDone) {
    SendDone(data);
  } else if (cmd == kCmdSendCancel) {
    SendCancel(data);
  } else if (cmd == kCmdDone) {
    Done();
  }
}

}  // namespace tess
