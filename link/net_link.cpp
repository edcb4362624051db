/*
 * Carries a call's traffic as numbered block files in a shared directory, one file extension for
 * each direction. Outgoing RAM files wait in out_list_, are cut into frames in the out_ stream,
 * and that stream is cut into blocks that are written as files. Incoming files are taken strictly
 * in number order, and their contents join the in_ stream, from which whole frames are delivered.
 * The host side also looks after the spool root: it prepares call directories, writes notices and
 * takes requests. EnterCallDir must succeed before Run moves anything, and a corrupt input stream
 * stops the reading.
 */
#include "link/net_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cmdline/cmdline.h"
#include "common/crc.h"

namespace tess {

namespace {

// Enqueue and GetStackPos both cut names to this width, so a long name is still found by its full
// spelling.
constexpr std::size_t kNameWidth = 64;

// Writes the highest digit first, padded with zeros: 300 in four digits is "012C". Bits above the
// given digits are lost, so callers must keep the value in range.
void PutHex(std::string& out, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0xFu];
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// An empty path stays empty; adding the slash would turn it into "/", the root of the file system.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

P_NetObj::P_NetObj(CellContext& ctx, bool is_host, std::string root)
    : P_NetObj(ctx, is_host, std::move(root),
               is_host ? SpoolAccess::Private() : SpoolAccess::Peer()) {}

// The two sides mirror their extensions, so what one writes is what the other reads. Until
// EnterCallDir sets a call directory, dir_ names the root.
P_NetObj::P_NetObj(CellContext& ctx, bool is_host, std::string root, SpoolAccess access)
    : PSyncObj(ctx),
      InExt(is_host ? ".CLI" : ".HST"),
      OutExt(is_host ? ".HST" : ".CLI"),
      is_host_(is_host),
      root_(WithSlash(std::move(root))),
      dir_(root_),
      access_(access) {
  SetFileBlock(kSpoolFileBlock);
  Limits.BlockMax = 16000;
  Limits.PktMax = 10000;
  OpenRoot();
}

void P_NetObj::OpenRoot() {
  // The operator's root: a link to a directory is followed; it is made only when nothing at
  // all stands at its name, and whatever else stands there is left alone.
  if (root_dir_.Open(root_, true)) return;
  // lstat on a path with a trailing slash follows a symbolic link. Without the slash a dangling
  // link is seen as itself and counts as something standing there, so nothing is made through it.
  const std::string bare = root_.size() > 1 ? root_.substr(0, root_.size() - 1) : root_;
  struct stat st {};
  if (::lstat(bare.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (!ec && root_dir_.Open(root_, true)) {
      // The mode is set only on a directory just made here; one that was already there keeps its
      // own.
      access_.Apply(root_dir_.Fd(), true);
      return;
    }
  }
  Ctx().console.Line("The spool root " + root_ + " is not a directory: no call can be answered");
}

// Fourteen digits from year to second in local time, handed to MoveAside when something is renamed
// out of the way.
std::string P_NetObj::Stamp() {
  const platform::LocalTime t = Ctx().clock.Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Gives the bare name when dir lies exactly one level below the root, otherwise an empty string.
// With the root "/spool/", "/spool/LINK3/" gives "LINK3", while "/spool/a/b/" and "/spool/../"
// give nothing.
std::string P_NetObj::RootChild(const std::string& dir) const {
  if (root_.empty() || dir.size() <= root_.size() + 1 || dir.compare(0, root_.size(), root_) != 0) {
    return {};
  }
  std::string name = dir.substr(root_.size());
  if (name.back() == '/') name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return {};
  }
  return name;
}

// No root is opened here, so RootChild finds no child and EnterCallDir opens the path it is given
// directly.
P_NetObj::P_NetObj(CellContext& ctx)
    : PSyncObj(ctx), InExt(".CLI"), OutExt(".HST"), is_host_(true) {}

// A host link destroyed in the middle of a call still leaves the client its close file.
P_NetObj::~P_NetObj() { SendClose(); }

void P_NetObj::SendClose() {
  if (!is_host_ || !in_call_ || close_sent_) return;
  // Set before the write, so a failed close is reported once and not tried again; EnterCallDir
  // clears it for the next call.
  close_sent_ = true;
  // Beside and renamed: a link planted as H_CLOSE is replaced, never written through.
  int error = 0;
  if (!call_dir_.WriteFile("H_CLOSE", "CLOSE LINK\r\n", access_, {}, &error)) {
    Ctx().console.Line("Cannot write " + dir_ + "H_CLOSE: " + std::strerror(error));
  }
}

// Unlike Pkt_To_Buff this has no fill limit, so the output stream may grow to hold everything
// queued. Each round frames a piece of the first entry or drops it, so the loop ends.
void P_NetObj::SealOutgoing() {
  // Framed now, the queued files may be closed; the frames wait in the output stream.
  while (!out_list_.empty()) Make_O_Pkt();
}

// Unsent data can sit in the list, in the stream, or in a block that is built but not yet written;
// all three must be empty.
bool P_NetObj::Drained() const { return out_list_.empty() && out_.Empty() && !pending_; }

bool P_NetObj::IsSpoolFileName(std::string_view name) {
  const std::string up = String_UpCase(String_Clean(name));
  if (up == "C_CLOSE" || up == "H_CLOSE" || up == "TEMP.HST" || up == "TEMP.CLI") return true;
  if (StartsWith(up, "NETINIT.") || StartsWith(up, "NETREADY.")) return true;
  // Eight hex digits and a four-character extension make twelve, as in "0000001A.HST"; this must
  // stay in step with BlockFileName.
  return up.size() == 12 && ParseHex(up.substr(0, 8), 8).has_value() &&
         (up.substr(8) == ".HST" || up.substr(8) == ".CLI");
}

std::string P_NetObj::BlockFileName(uint32_t seq, std::string_view ext) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(seq));
  return std::string(digits) + std::string(ext);
}

// Everything is checked on a local SpoolDirectory first, so a refusal leaves the current call
// directory and counters as they were.
bool P_NetObj::EnterCallDir(std::string_view dir) {
  const std::string want = WithSlash(std::string(dir));
  const std::string name = RootChild(want);
  SpoolDirectory opened;
  if (is_host_ && !name.empty()) {
    // Made sound first (a link or a stranger's directory replaced), then opened without
    // following a link, and checked again on what was opened. (The answering cell empties it
    // before it takes the caller's request.)
    if (PrepareCallDir(name, false)) opened.OpenAt(root_dir_, name);
  } else if (!opened.Open(want, false)) {
    // Reached by a client, or by a host whose path is not a direct child of the root. The outcome
    // of the second open is judged below.
    std::error_code ec;
    std::filesystem::create_directories(want, ec);
    opened.Open(want, false);
  }
  const SpoolDirectory::Entry self = opened.Self();
  // Only the host insists on owning the directory; a client may run as another user than the node
  // that made it.
  if (!opened.IsOpen() || (is_host_ && self.uid != ::geteuid())) {
    Ctx().console.Line("The call directory " + want +
                       " is no directory of the node's own: the call is not taken");
    return false;
  }
  call_dir_ = std::move(opened);
  dir_ = want;
  in_call_ = true;
  if (is_host_) {
    // Only the host watches for new files; for a client, Waits returns an empty wait.
    watch_.Start(call_dir_.Fd());
  } else {
    watch_.Stop();
  }
  more_in_ = false;
  close_sent_ = false;
  close_noted_ = false;
  peer_seen_ = false;
  // Both directions start again at block file 00000000, so the two ends agree without any
  // exchange.
  In_Seq = Out_Seq = 0;
  // The wait for the first block runs from here, and the idle time is counted from the last block
  // taken.
  call_started_ms_ = last_block_ms_ = Ctx().clock.MonotonicMs();
  return true;
}

// Brings the name to a directory owned by this user, whatever stood there. With empty false the
// contents stay, which matters once a request has been taken, as the caller may already be writing
// blocks.
bool P_NetObj::PrepareCallDir(std::string_view name, bool empty) {
  if (!is_host_ || !root_dir_.IsOpen() || name.empty()) return false;
  const std::string n(name);
  const std::string where = n + " in the spool root " + root_;
  SpoolDirectory::Entry e = root_dir_.Look(n);
  if (e.kind == SpoolDirectory::Kind::kLink) {
    // The link itself goes, never what it points to.
    if (!root_dir_.Remove(n)) {
      Ctx().console.Line(where + " is a symbolic link that cannot be removed: no call");
      return false;
    }
    Ctx().console.Line(where + " was a symbolic link: removed, a fresh directory made");
    // Treating the name as missing leads on to the one MakeDir below, which the renamed case uses
    // as well.
    e.kind = SpoolDirectory::Kind::kMissing;
  } else if (e.kind != SpoolDirectory::Kind::kMissing &&
             (e.kind != SpoolDirectory::Kind::kDir || e.uid != ::geteuid())) {
    // Someone else's: moved out of the way, never emptied.
    const std::string aside = root_dir_.MoveAside(n, Stamp());
    if (aside.empty()) {
      Ctx().console.Line(where + " is not the node's own directory and cannot be moved: no call");
      return false;
    }
    Ctx().console.Line(where + " was not the node's own directory: renamed to " + aside +
                       ", a fresh one made");
    e.kind = SpoolDirectory::Kind::kMissing;
  }
  if (e.kind == SpoolDirectory::Kind::kMissing && !root_dir_.MakeDir(n, access_)) {
    Ctx().console.Line("Cannot make the call directory " + root_ + n + ": " + std::strerror(errno));
    return false;
  }
  SpoolDirectory call;
  // The name may have changed since Look, so the owner is checked again on the directory actually
  // opened.
  if (!call.OpenAt(root_dir_, n) || call.Self().uid != ::geteuid()) return false;
  access_.Apply(call.Fd(), true);  // the mode it should have, whatever it was given
  if (empty && !call.RemoveAll()) {
    // What cannot be removed must not reach the next call: the directory goes aside whole.
    call.Close();
    const std::string aside = root_dir_.MoveAside(n, Stamp());
    if (aside.empty() || !root_dir_.MakeDir(n, access_)) {
      Ctx().console.Line("The call directory " + root_ + n + " cannot be emptied: no call");
      return false;
    }
    Ctx().console.Line("The call directory " + root_ + n + " could not be emptied: renamed to " +
                       aside + ", a fresh one made");
  }
  return true;
}

bool P_NetObj::WriteRootFile(std::string_view name, std::string_view text) {
  if (!root_dir_.IsOpen()) return false;
  int error = 0;
  if (root_dir_.WriteFile(name, text, access_, {}, &error)) {
    root_noted_ = false;
    return true;
  }
  // One message covers a run of failures until a root file is written again. TakeRootRequest
  // shares the flag, so a message from either one silences the other.
  if (!root_noted_) {
    Ctx().console.Line("Cannot write " + root_ + std::string(name) + ": " + std::strerror(error));
    root_noted_ = true;
  }
  return false;
}

bool P_NetObj::TakeRootRequest(std::string_view name) {
  if (!root_dir_.IsOpen()) return false;
  const std::string n(name);
  const SpoolDirectory::Entry e = root_dir_.Look(n);
  switch (e.kind) {
    case SpoolDirectory::Kind::kMissing:
      return false;
    case SpoolDirectory::Kind::kFile:
      // An empty file is left in place, so a request whose bytes have not arrived yet can still be
      // taken on a later look.
      if (e.size <= 0) return false;
      // The caller sees its request disappear and takes that as the sign to start writing in the
      // call directory.
      root_dir_.Remove(n);
      return true;
    case SpoolDirectory::Kind::kLink:
      root_dir_.Remove(n);
      Ctx().console.Line(n + " in the spool root " + root_ +
                         " was a symbolic link, not a request: removed");
      return false;
    default: {
      const std::string aside = root_dir_.MoveAside(n, Stamp());
      if (!aside.empty()) {
        Ctx().console.Line(n + " in the spool root " + root_ +
                           " is not a file, not a request: renamed to " + aside);
      } else if (!root_noted_) {
        Ctx().console.Line(n + " in the spool root " + root_ +
                           " is not a file, not a request, and cannot be moved");
        root_noted_ = true;
      }
      return false;
    }
  }
}

// Each side looks for the other's close file, and a close with content is deleted as it is taken,
// so it is reported once.
[[gnu::hot]] bool P_NetObj::TakeCloseRequest() {
  if (!in_call_) return false;
  const std::string name = call_dir_.Find(is_host_ ? "C_CLOSE" : "H_CLOSE");
  if (name.empty()) return false;
  const SpoolDirectory::Entry e = call_dir_.Look(name);
  if (e.kind == SpoolDirectory::Kind::kFile) {
    if (e.size <= 0) return false;
    call_dir_.Remove(name);
    return true;
  }
  if (e.kind != SpoolDirectory::Kind::kMissing && !close_noted_) {
    // A link or a directory is no close; it goes so that a real one can come.
    const bool gone = call_dir_.Remove(name);
    Ctx().console.Line(name + " in " + dir_ + " is not a file, not a close" +
                       (gone ? ": removed" : ""));
    // After a failed removal this stays set, which ends both the attempts and the messages; a
    // regular file under that name is still accepted above.
    close_noted_ = !gone;
  }
  return false;
}

[[gnu::hot]] void P_NetObj::Run() {
  // busy_ turns away a nested Run while frames are being delivered or blocks written.
  if (busy_ || !in_call_) return;
  busy_ = true;
  PacketOUT();
  // Emptied after the link's own writes and before the look: a file the client adds from
  // here on wakes the next pass.
  watch_.Drain();
  PacketIN();
  // Read after PacketIN, which may just have set last_block_ms_; an earlier reading could be
  // smaller, and the unsigned difference would wrap to a huge idle time.
  const uint64_t now = Ctx().clock.MonotonicMs();
  if (!peer_seen_ && start_wait_s_ > 0 && now - call_started_ms_ > uint64_t{start_wait_s_} * 1000) {
    Ctx().EndCall("No block file from the client within " + std::to_string(start_wait_s_) +
                      " s: the call ends",
                  CallEnd::kCarrierLoss);
    // Zero switches this limit off, so later runs do not end the call again.
    start_wait_s_ = 0;  // said once
  } else if (peer_seen_ && idle_s_ > 0 && now - last_block_ms_ > uint64_t{idle_s_} * 1000) {
    Ctx().EndCall("No block file from the client for " + std::to_string(idle_s_) +
                      " s: the call ends as a hang-up",
                  CallEnd::kCarrierLoss);
    idle_s_ = 0;  // said once
  }
  busy_ = false;
}

[[gnu::hot]] PSyncObj::LineWait P_NetObj::Waits() {
  LineWait w;
  if (busy_ || !in_call_ || !is_host_ || corrupt_) return w;
  w.fd = watch_.Fd();
  // The watch was drained before the reading, so files left over from a full run would not wake
  // anyone. A wait of zero asks for the next run at once.
  if (more_in_) w.within_ms = 0;
  return w;
}

bool P_NetObj::WritePending() {
  // Out_Seq moves on only after a successful write, so a retry uses the same name and leaves no
  // gap in the numbering.
  const std::string name = BlockFileName(Out_Seq, OutExt);
  // Written as "TEMP" + OutExt and renamed, so the peer sees only whole blocks; no syncs, as
  // the files live only for the call.
  int error = 0;
  if (!call_dir_.WriteFile(name, O_Block(), access_, "TEMP" + OutExt, &error)) {
    if (!write_noted_) {
      Ctx().console.Line("Cannot write block " + name + " in " + dir_ + ": " +
                         std::strerror(error) + "; retrying");
      write_noted_ = true;
    }
    return false;
  }
  write_noted_ = false;
  LastPktFile = name;
  return true;
}

// Writes blocks until the stream is empty or a write fails; it does not wait for the peer to take
// earlier files.
void P_NetObj::PacketOUT() {
  for (;;) {
    // A block that could not be written is kept as built. Building it again would advance BlockSeq
    // a second time.
    if (!pending_) {
      Pkt_To_Buff();
      if (OutStream().Empty()) return;
      MakeBlock();
      pending_ = true;
      // The bytes taken from the stream, without the block header, which was never part of it.
      pending_size_ = O_Block().size() - kBlockHeader;
    }
    if (!WritePending()) return;  // kept; the next run tries again
    // The bytes leave the stream only when their file exists. Data appended in the meantime goes
    // to the end and does not disturb the count.
    ConsumeOut(pending_size_);
    ++Out_Seq;
    pending_ = false;
  }
}

void P_NetObj::PacketIN() {
  std::string block;
  more_in_ = false;
  // The limit keeps a long backlog from holding up the rest of the node, and the corrupt check
  // stops the reading after a bad frame.
  for (int i = 0; i < kFilesPerRun && !StreamCorrupt(); ++i) {
    // Only the next number is looked for: if 00000005 is there but 00000004 is not, nothing is
    // read.
    const std::string name = call_dir_.Find(BlockFileName(In_Seq, InExt));
    if (name.empty()) return;
    int64_t size = 0;
    const SpoolDirectory::ReadResult got = call_dir_.ReadFile(name, kMaxBlockFile, block, &size);
    if (got == SpoolDirectory::ReadResult::kMissing || got == SpoolDirectory::ReadResult::kEmpty ||
        got == SpoolDirectory::ReadResult::kError) {
      // In_Seq is unchanged, so the next run looks for the same file again.
      return;  // not there yet, or try again next run
    }
    if (got != SpoolDirectory::ReadResult::kOk) {
      // Never read: the file (or the link itself) goes, and the stream is broken.
      call_dir_.Remove(name);
      Corrupt(got == SpoolDirectory::ReadResult::kTooBig
                  ? "block file " + name + " holds " + std::to_string(size) +
                        " bytes, more than a block"
                  : "block file " + name + " is not a regular file");
      return;
    }
    bytes_read_ += block.size();
    call_dir_.Remove(name);
    peer_seen_ = true;
    last_block_ms_ = Ctx().clock.MonotonicMs();
    // Counted before the contents are judged, which is why the message below names In_Seq - 1.
    ++In_Seq;
    const auto parsed = ParseBlock(block);  // lengths only: the CRC is not checked here
    if (!parsed) {
      Corrupt("block file " + BlockFileName(In_Seq - 1, InExt) + " has a bad length");
      return;
    }
    // Data is a view into block, which the next round's read overwrites, so it is fed and unpacked
    // first.
    FeedIn(parsed->Data);
    Buff_To_Pkt();
    if (i + 1 == kFilesPerRun) more_in_ = true;  // the next may be there already
  }
}

// ---------------------------------------------------------------------------------------------
// Outgoing list

bool P_NetObj::StackSet(int kind, std::string_view name, std::string_view dest) {
  return Enqueue(kind, name, Ctx().ram.GetFileHandle(name), dest);
}

// Queues this very file, where StackSet looks one up by name.
bool P_NetObj::StackSetFile(int kind, const RamFileObj* file, std::string_view dest) {
  return Enqueue(kind, file ? std::string_view(file->Name()) : std::string_view(), file, dest);
}

// A null file gives the entry size 0, which the next PackStack drops, so true means that the entry
// was listed, not that data will follow.
bool P_NetObj::Enqueue(int kind, std::string_view name, const RamFileObj* file,
                       std::string_view dest) {
  // Finished entries go first, so they do not count towards the limit.
  PackStack();
  if (out_list_.size() >= kMaxOutgoing) {
    Ctx().EndCall("Outgoing list full, " + std::string(name) + " refused: the call ends");
    return false;
  }
  PktStk e;
  e.P_Type = kind;
  e.P_Name = Cut(String_UpCase(name), kNameWidth);
  e.P_Dest = Cut(dest, kWireDestWidth);
  // The size is fixed at this moment; bytes added to the file later are not sent with this entry.
  e.P_Size = file ? file->ActiveSize() : 0;
  // A reference is kept instead of a pointer, so that Resolve can tell later whether the file
  // still exists.
  e.File = Ctx().ram.Ref(file);
  out_list_.push_back(std::move(e));
  return true;
}

// Drops entries that are done or cannot be sent, and closes their files: once listed, a file
// belongs to the queue. It may erase entries, so references into out_list_ must not be used after
// it.
void P_NetObj::PackStack() {
  std::erase_if(out_list_, [this](const PktStk& e) {
    RamFileObj* file = Ctx().ram.Resolve(e.File);
    const bool drop = e.P_Name.empty() || e.P_Size <= 0 || !file || e.P_Last >= e.P_Size;
    if (!drop) return false;
    if (!file && e.P_Size > 0 && e.P_Last < e.P_Size) {
      Ctx().console.Line("\"" + e.P_Name + "\"");  // vanished before it was sent
    }
    Ctx().ram.RamCloseFile(file);  // a sent file is destroyed
    return true;
  });
}

// Positions count from 1 and -1 means not found; of several entries with one name the first is
// meant.
int P_NetObj::GetStackPos(std::string_view name) const {
  const std::string want = Cut(String_UpCase(name), kNameWidth);
  for (std::size_t i = 0; i < out_list_.size(); ++i) {
    if (out_list_[i].P_Name == want) return static_cast<int>(i + 1);
  }
  return -1;
}

void P_NetObj::KillPkt(std::string_view name) {
  const int pos = GetStackPos(name);
  if (pos < 0) return;
  PktStk& e = out_list_[static_cast<std::size_t>(pos - 1)];
  Ctx().ram.RamCloseFile(Ctx().ram.Resolve(e.File));
  // Size 0 makes PackStack drop the entry without the message for a vanished file. Frames already
  // in the output stream still go out.
  e.P_Size = 0;
  PackStack();
}

// ---------------------------------------------------------------------------------------------
// Frames and blocks

std::string P_NetObj::BuildFrame(int kind, std::string_view dest, std::string_view data) {
  // The layout is one type byte, four hex digits of length, the destination padded with blanks,
  // then the data. Kind 3 with 26 bytes starts with "#001A", as 3 + 32 is the code of "#".
  std::string frame;
  frame.reserve(kFrameHeader + data.size());
  frame += static_cast<char>(kind + 32);
  PutHex(frame, static_cast<uint32_t>(data.size()), 4);
  std::string d = Cut(dest, kWireDestWidth);
  d.resize(kWireDestWidth, ' ');
  frame += d;
  frame.append(data);
  return frame;
}

// The layout is four digits of length, eight of CRC, two of sequence, then the data. The CRC
// covers the sequence digits and the data but not the length.
std::string P_NetObj::BuildBlock(uint8_t seq, std::string_view data) {
  std::string tail;
  PutHex(tail, seq, 2);
  tail.append(data);
  std::string block;
  block.reserve(kBlockHeader + data.size());
  PutHex(block, static_cast<uint32_t>(data.size()), 4);
  PutHex(block, LinkCRC(tail.data(), tail.size()), 8);
  block += tail;
  return block;
}

// The stated length must match what is there exactly, so a cut or extended block is refused. A
// wrong CRC is only reported in CrcOk, and Data points into the caller's buffer.
std::optional<BlockView> P_NetObj::ParseBlock(std::string_view block) {
  if (block.size() < kBlockHeader) return std::nullopt;
  const auto size = ParseHex(block.substr(0, 4), 4);
  const auto crc = ParseHex(block.substr(4, 8), 8);
  const auto seq = ParseHex(block.substr(12, 2), 2);
  if (!size || !crc || !seq || *size > kMaxFrameData || *size != block.size() - kBlockHeader) {
    return std::nullopt;
  }
  BlockView v;
  v.Seq = static_cast<uint8_t>(*seq);
  v.Crc = *crc;
  v.Data = block.substr(kBlockHeader);
  const std::string_view tail = block.substr(12);
  v.CrcOk = LinkCRC(tail.data(), tail.size()) == *crc;
  return v;
}

void P_NetObj::Make_O_Pkt() {
  // Stays 0 when this call frames nothing.
  O_Size = 0;
  PackStack();
  if (out_list_.empty()) return;
  PktStk& e = out_list_.front();
  RamFileObj* file = Ctx().ram.Resolve(e.File);
  if (!file) {  // PackStack has just checked; kept for a file closed since
    Ctx().console.Line("\"" + e.P_Name + "\"");
    e.P_Size = 0;
    PackStack();
    return;
  }
  // Pieces are smaller while other entries wait. As far as kMaxFrameData allows, 25000 bytes go as
  // 16000 and 9000 when alone, but as 10000, 10000 and 5000 with others queued.
  const int32_t limit = out_list_.size() > 1 ? Limits.PktMax : Limits.BlockMax;
  const int32_t cap = std::min<int32_t>(limit, static_cast<int32_t>(kMaxFrameData));
  // The file may have shrunk since it was queued, so the smaller of the two sizes counts.
  const int32_t held = std::min(e.P_Size, file->ActiveSize());
  const int32_t n = std::max(0, std::min(held - e.P_Last, cap));
  const std::string_view data =
      file->View().substr(static_cast<std::size_t>(e.P_Last), static_cast<std::size_t>(n));
  out_.Append(BuildFrame(e.P_Type, e.P_Dest, data));
  O_Size = n;
  // A file that shrank below its queued size is done once what it holds has gone.
  e.P_Last = n > 0 ? e.P_Last + n : e.P_Size;
  PackStack();
}

void P_NetObj::Pkt_To_Buff() {
  // Filling stops at about one full block, so later entries stay in the list, where KillPkt can
  // still withdraw them.
  const auto want = static_cast<std::size_t>(Limits.BlockMax) + kFrameHeader;
  while (!out_list_.empty() && out_.Size() < want) {
    PackStack();
    if (out_list_.empty()) break;
    Make_O_Pkt();
  }
}

void P_NetObj::MakeBlock() {
  if (out_.Empty()) return;
  // Blocks are cut by size without regard to frames, so a frame may run over into the next block.
  // The bytes stay in the stream until PacketOUT has written the file.
  const std::size_t n = std::min(out_.Size(), static_cast<std::size_t>(Limits.BlockMax));
  // Wraps from 255 to 0, independently of Out_Seq, which numbers the files.
  BlockSeq = static_cast<uint8_t>(BlockSeq + 1);
  o_block_ = BuildBlock(BlockSeq, out_.View().substr(0, n));
}

// Frames have no marker to find the next one by, so a bad length ends the input for good. Since
// in_ is cleared before the message is built, the text passed must not be a view into it.
void P_NetObj::Corrupt(std::string_view what) {
  corrupt_ = true;
  in_.Clear();
  Ctx().EndCall("Link stream corrupt (" + std::string(what) + "): the call ends");
}

// Returns false both for a frame that is still incomplete, which stays in the stream, and for a
// corrupt stream.
bool P_NetObj::Get_I_Pkt() {
  if (corrupt_ || in_.Size() < kFrameHeader) return false;
  const std::string_view head = in_.View().substr(0, kFrameHeader);
  const auto n = ParseHex(head.substr(1, 4), 4);
  if (!n || *n > kMaxFrameData) {
    Corrupt("frame length " + MaskSecrets(head.substr(1, 4)));
    return false;
  }
  if (in_.Size() < kFrameHeader + *n) return false;
  const auto type = static_cast<unsigned char>(head[0]);
  std::string dest;
  for (char c : head.substr(5, kWireDestWidth)) {
    // Blanks are dropped wherever they stand, not just the padding at the end.
    if (c != ' ') dest += c;
  }
  const std::string data(in_.View().substr(kFrameHeader, *n));
  // Consumed before delivery, so a handler that reads on meets the next frame; data and dest are
  // copies because this ends the view.
  in_.Consume(kFrameHeader + *n);

  // Undoes the offset of BuildFrame: code 35 gives kind 3, and a code below 32 is delivered as -1.
  DeliverFrame(type < 32 ? -1 : type - 32, dest, data);
  return true;
}

void P_NetObj::Buff_To_Pkt() {
  while (Get_I_Pkt()) {
  }
}

}  // namespace tess
