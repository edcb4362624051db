/*
 * Brings one upload from its descriptor to a finished file. SETRES has to come first: it fixes
 * target_ and sets inited_, and until then blocks and NETFILE are dropped. Blocks gather in
 * buffer_ and go to disk through Flush, while NETFILE moves a ready spool file into place in one
 * step. Both paths end in Finish; Fail and Closed are the other ways out. All three set over_, so
 * the parent hears at most one ending, and created_ with finished_ tells DropPartial whether the
 * file on disk may be deleted.
 */
#include "transfers/host_recv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "common/paths.h"
#include "link/net_link.h"
#include "transfers/transfer_desc.h"

namespace tess {

namespace {

constexpr std::size_t kMaxName = 200;  // FIL_NAME holds 200 characters
constexpr std::size_t kCopyPiece = 65536;

// One write may take fewer bytes than asked: if 40960 of 65536 go, the loop comes round for the
// other 24576. An interrupted call is repeated, and a return of 0 counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Moves the spool file into a target that must not exist yet: a hard link where both lie on
// one file system, else a checked copy into an exclusively created file. The spool file must
// be a regular file (never a link planted to reach a host file). On failure nothing is left at
// the target.
bool MoveIn(const std::string& source, const std::string& target, std::string& why) {
  struct stat st {};
  // lstat reports a symbolic link as itself, so S_ISREG turns it down; stat would have followed
  // it.
  if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = source + " is not a regular file";
    return false;
  }
  // link never replaces an existing name, so the check and the creation are one step. Afterwards
  // both names share one inode, and the caller removes the spool name. Errors other than EEXIST,
  // such as two different file systems, lead on to the copy.
  if (::link(source.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST) {
    why = target + " exists";
    return false;
  }
  // O_NOFOLLOW repeats the symbolic link test at the open itself, in case the name changed after
  // lstat.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    why = source + " cannot be opened";
    return false;
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    why = target + " cannot be created";
    return false;
  }
  std::string buf(kCopyPiece, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // A delayed write error may surface only at close, so its result decides the copy as well.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(target.c_str());
    why = "copying " + source + " to " + target + " failed";
  }
  return ok;
}

}  // namespace

// A path that ends in a separator leaves an empty name, which UploadName refuses.
std::string UploadBaseName(std::string_view client_path) {
  const std::size_t cut = client_path.find_last_of("\\/:");
  return String_Clean(cut == std::string_view::npos ? client_path : client_path.substr(cut + 1));
}

std::string UploadName(std::string_view client_path, bool net_mode, std::string* why) {
  // An empty result is the sign of refusal; the reason is stored only if the caller passed a place
  // for it.
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return std::string();
  };
  const std::string name = UploadBaseName(client_path);
  if (name.empty()) return refuse("no file name");
  if (!IsPlainName(name)) return refuse("\"" + name + "\" is not a plain file name");
  if (name.find_first_of("*?") != std::string::npos) return refuse("wildcards in \"" + name + "\"");
  if (name.size() > kMaxName) return refuse("the name is longer than 200 characters");
  const std::string up = String_UpCase(name);
  // The comparison uses the upper-cased name, so "newfiles.idx" is caught as NEWFILES.IDX, while
  // NEWFILES.ZIP passes this loop.
  for (std::string_view ext : {".IDX", ".HDR", ".TXT", ".HIS", ".PRV"}) {
    if (up == std::string(kNewFilesArea) + std::string(ext)) {
      return refuse(up + " is one of the area's own files");
    }
  }
  if (net_mode && P_NetObj::IsSpoolFileName(up)) {
    return refuse(up + " would collide with the spool files");
  }
  return up;
}

HostRecvCell::HostRecvCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           CallServices& services)
    : CellProto(net, handle, parent), services_(services) {
  // A link without a positive block size leaves the default of 1024 in place.
  if (const LinkPort* link = Ctx().link; link && link->FileBlock() > 0) {
    CopySize = link->FileBlock();
  }
}

HostRecvCell::~HostRecvCell() {
  // The call ended (or the cell was disposed of) before the file was complete: nothing refers
  // to the partial file.
  DropPartial();
}

// May run more than once, from Fail and again from the destructor, because fd_ and created_ are
// reset each time. After Finish created_ is still true, and only finished_ keeps the completed
// upload from being unlinked.
void HostRecvCell::DropPartial() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (created_ && !finished_) ::unlink(target_.c_str());
  created_ = false;
}

void HostRecvCell::Fail(std::string_view why) {
  if (over_) return;
  over_ = true;
  // The partial file goes before the parent is told, so the name is already free when RECV_CANCEL
  // arrives.
  DropPartial();
  buffer_.clear();
  CellContext& ctx = Ctx();
  ctx.console.Line("Receive cancelled: " + std::string(why));
  if (LinkPort* link = ctx.link) {
    SendNote(*link, ctx, "Transfer", "The file cannot be received.");
    if (inited_) {
      CloseWindowAndCell(*link, *this);
    } else {
      DisposeSelf();
    }
  } else {
    DisposeSelf();
  }
  SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdRecvCancel).Word(kKeyData, Handle()).Str());
}

// created_ stays true after CloseTarget, so a later call neither reopens the file nor trips over
// its own O_EXCL.
bool HostRecvCell::CreateTarget() {
  if (created_) return true;
  fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  created_ = true;
  return true;
}

void HostRecvCell::SetRes(std::string_view desc_name, std::string_view dir) {
  // Set ahead of the checks, so a SETRES that failed cannot be followed by a second one.
  inited_ = true;
  CellContext& ctx = Ctx();
  InPath = WithSlash(dir);
  const std::string p = MakePktHandle(ctx.handles);
  ResName = Cut(desc_name, kPendWidth);
  RamFileObj* desc = ctx.ram.GetFileHandle(ResName);
  if (!desc) return Fail("no descriptor " + ResName);
  const TransferDesc d = ReadTransferDesc(*desc);
  FileName = d.SourceName;
  FileFirst = String_Clean(d.SourceName);
  DirName = d.SourceDir;
  std::string why;
  SendName = UploadName(FileName, services_.NetMode(), &why);
  if (SendName.empty()) return Fail(why);
  if (InPath.empty()) return Fail("no upload directory");
  // Refuses a taken name before the client is asked to send anything. Should the name appear
  // later, the exclusive create or the hard link still fails rather than replace it.
  if (!FindExisting(InPath, SendName).empty()) {
    return Fail(SendName + " already exists in " + InPath);
  }
  target_ = InPath + SendName;
  // A network node must not create the target here: MoveIn needs the name to be free, and
  // CommandProc refuses NETFILE once created_ is set.
  if (services_.NetMode()) {
    // The spool file keeps the name the client was told; it must be harmless there too.
    if (!IsPlainName(FileFirst) || (ctx.link && ctx.link->IsSpoolControlName(FileFirst))) {
      return Fail("spool name \"" + FileFirst + "\" refused");
    }
  } else if (!CreateTarget()) {
    return Fail(target_ + " cannot be created");
  }

  LinkPort* link = ctx.link;
  if (!link) return;
  SendWithDataAs(
      *link, kFactoryAddress,
      LineBuilder().Word(kKeyCmd, kCmdHostReceive).Word(kKeyDest, Handle()).Word(kKeyData, p), desc,
      p);
  SetUrgency(Urg_Green);
}

// Creates the target if need be and writes in pieces of CopySize: 48000 bytes at 1024 make 46 full
// pieces and one of 896. The buffer is cleared only after every piece is written.
bool HostRecvCell::Flush() {
  if (buffer_.empty()) return true;
  if (!CreateTarget()) return false;
  const auto piece = static_cast<std::size_t>(CopySize > 0 ? CopySize : 1024);
  for (std::size_t at = 0; at < buffer_.size(); at += piece) {
    if (!WriteAll(fd_, buffer_.data() + at, std::min(piece, buffer_.size() - at))) return false;
  }
  buffer_.clear();
  return true;
}

bool HostRecvCell::CloseTarget() {
  if (fd_ < 0) return true;
  // fd_ is cleared before the close, so DropPartial cannot close the same descriptor number again,
  // even when this close reports an error.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

void HostRecvCell::Finish() {
  over_ = true;
  // Must be set before the cell is disposed of, or the destructor would delete the finished
  // upload.
  finished_ = true;
  SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdRecvDone).Word(kKeyData, Handle()).Str());
  DisposeSelf();
}

void HostRecvCell::TakeBlock(const std::string& line, bool last) {
  CellContext& ctx = Ctx();
  const std::string block = ExtractToken(line, kKeyData, 0);
  const std::string name = block + std::string(kResExt);
  if (RamFileObj* f = ctx.ram.GetFileHandle(name)) {
    // Appended whole: the buffer grows as needed, so a block larger than ours cannot overrun.
    buffer_.append(f->View());
    ctx.ram.RamCloseFile(f);
  } else {
    ctx.console.Line("Comline=\"" + line + "\"");
    ctx.console.Line("WARNING \"" + block + "\"");
  }
  // With blocks of 1024 bytes, 46 of them (47104) stay in memory and the 47th, making 48128,
  // triggers the write. The last block flushes whatever is there.
  if (buffer_.size() > kWriteBehind || last) {
    if (!Flush()) return Fail("writing " + target_ + " failed");
  }
  if (!last) return;
  if (!CreateTarget()) return Fail(target_ + " cannot be created");  // an empty upload
  // finished_ is still false at this point, so a close error makes Fail delete the file.
  if (!CloseTarget()) return Fail("closing " + target_ + " failed");
  Finish();
}

void HostRecvCell::TakeNetFile() {
  const std::string spool = WithSlash(services_.SpoolDir());
  if (spool.empty()) return Fail("no spool directory");
  // Exactly the announced file: the exact name, else its one match in another letter case.
  std::string source = spool + FileFirst;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) source = FindExisting(spool, FileFirst);
  if (source.empty()) return Fail(FileFirst + " is not in the spool directory");
  std::string why;
  if (!MoveIn(source, target_, why)) return Fail(why);
  // Set only after MoveIn succeeded. Set earlier, a failure because the target exists would make
  // DropPartial delete a file this cell never made.
  created_ = true;
  ::unlink(source.c_str());
  Finish();
}

// The caller ended it, so unlike Fail this sends no note and writes no console line.
void HostRecvCell::Closed() {
  if (over_) return;
  over_ = true;
  DropPartial();
  if (LinkPort* link = Ctx().link) {
    CloseWindowAndCell(*link, *this);
  } else {
    DisposeSelf();
  }
  SendMsg(Parent, LineBuilder().Word(kKeyCmd, kCmdRecvCancel).Word(kKeyData, Handle()).Str());
}

void HostRecvCell::CommandProc() {
  const std::string line = In_Msg;
  // The message is copied before the inbox is cleared, since the rest of the method still reads
  // its tokens.
  SetMsg("");
  const std::string cmd = ExtractToken(line, kKeyCmd, 0);
  if (cmd == kCmdSetRes) {
    if (!inited_) SetRes(ExtractToken(line, kKeyData, 0), ExtractToken(line, kKeyExtra, 0));
    return;
  }
  // Handled ahead of the next test, so the caller can close a receiver that has had no SETRES yet.
  if (cmd == kCmdClosed) return Closed();
  if (over_ || !inited_) return;
  if (cmd == kCmdNewBlock || cmd == kCmdLastBlock) {
    TakeBlock(line, cmd == kCmdLastBlock);
  } else if (cmd == kCmdNetFile) {
    if (!services_.NetMode()) return Fail("NETFILE on a modem node");
    if (created_) return Fail("NETFILE after blocks");
    TakeNetFile();
  }
}

void HostRecvCell::Run() {
  if (HasMessage()) CommandProc();
}

}  // namespace tess
