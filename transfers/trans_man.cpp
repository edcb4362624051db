/*
 * Runs at most one download and one upload side by side, with a non-empty sender_ or receiver_
 * marking that direction as busy. Each start takes a queue entry, writes a descriptor under a new
 * packet handle, creates the transfer cell and sends it that handle. The cell's closing message
 * comes back through CommandProc, which clears the handle. Because Run handles the message before
 * it looks at the queues, the next file can start in the same pass.
 */
#include "transfers/trans_man.h"

#include <sys/stat.h>
#include <unistd.h>

#include "bases/base_services.h"
#include "bases/file_base.h"
#include "cellrt/cellnet.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/paths.h"
#include "transfers/host_recv.h"
#include "transfers/transfer_desc.h"

namespace tess {

namespace {

constexpr std::size_t kFromWidth = 32;

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

TransManCell::TransManCell(CellNetProt& net, std::string_view handle, std::string_view parent,
                           BaseServices& services)
    : CellProto(net, handle, parent),
      services_(services),
      temp_dir_(WithSlash(services.Dir("TEMPDIR"))),
      new_files_dir_(WithSlash(services.Dir("NewFilesDIR"))) {
  SetUrgency(Urg_GreenSlow);
  Ctx().active.MakeCellActive(Handle(), kName);
}

TransManCell::~TransManCell() {
  // The call ends with a download under way: its copy is nobody's now.
  if (!LastOut_.empty()) ::unlink(LastOut_.c_str());
  Ctx().active.DeActivate(Handle());
}

// With temp_dir_ "/tmp/" and node 3 this gives "/tmp/N3/". An empty temp_dir_ must stay empty,
// since "N3/" alone would be a relative path; StartDownload refuses on it.
std::string TransManCell::NodeTempDir() const {
  if (temp_dir_.empty()) return {};
  return temp_dir_ + "N" + std::to_string(services_.NodeNum()) + "/";
}

void TransManCell::Report(std::string_view text) { services_.Report(ReportCode::kLog, text); }

// Leaves sender_ and receiver_ untouched, so the direction stays idle and the next Run asks its
// queue again. The client's note needs a link; the console and the manager get the log text either
// way.
void TransManCell::Refuse(std::string_view log, std::string_view note) {
  CellContext& ctx = Ctx();
  ctx.console.Line(log);
  Report(log);
  if (ctx.link) SendNote(*ctx.link, ctx, "Transfer", note);
}

void TransManCell::StartDownload() {
  CellContext& ctx = Ctx();
  std::string path, desc;
  int32_t size = 0;
  uint16_t file_class = 0;
  if (!ctx.SendQ.ExtractFile(path, size, desc, file_class)) return;
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = NodeTempDir();
  // The tests run left to right: the directory is created only once the name has passed as a plain
  // one, because the name is appended to it below.
  if (!IsPlainName(name) || dir.empty() || !CreatePath(dir)) {
    return Refuse("Download refused: " + path, "The file cannot be sent.");
  }
  const std::string copy = dir + name;
  const CopyResult copied = CopyFiles(ResolveCase(path), copy);
  // Must return before LastOut_ is set: here the source is the copy itself, and EndDownload would
  // delete it.
  if (copied == CopyResult::kSameFile) {
    return Refuse("Download refused: " + path + " is its own temporary copy",
                  "The file cannot be sent.");
  }
  if (copied != CopyResult::kCopied) {
    return Refuse("Download failed: " + path + " cannot be copied to " + dir,
                  "The file cannot be sent.");
  }
  // From here on the copy is this cell's to delete, in EndDownload or the destructor.
  LastOut_ = copy;
  const std::string q = MakePktHandle(ctx.handles);
  // Written before the message goes out, because the sender gets only the handle q. The size field
  // comes from the copy, not from the queue entry.
  WriteTransferDesc(ctx.ram, q,
                    {name, dir, std::string(kPromptFileName), name, std::to_string(fcheck(copy))});
  sender_ = NewCell("HOST_SEND", Handle());
  SendMsg(sender_, LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, q).Str());
  Report("File Transfer Started " + Quoted(name));
}

void TransManCell::StartUpload() {
  CellContext& ctx = Ctx();
  if (!ctx.ReceiveQ.ExtractFile(InFile, InSize, InDesc, InClass)) return;
  const std::string name = UploadBaseName(InFile);
  // "C:\DOCS\A.TXT" gives "C:\DOCS\" and "A:B.TXT" gives "A:"; a bare name leaves the directory
  // empty.
  const std::size_t cut = InFile.find_last_of("\\/:");
  const std::string client_dir =
      cut == std::string::npos ? std::string() : InFile.substr(0, cut + 1);
  const std::string q = MakePktHandle(ctx.handles);
  const std::string& dir = new_files_dir_;
  // The directory travels as one token: cutting it, or a blank in it, would send the upload
  // somewhere else.
  const std::string setres =
      LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, q).Word(kKeyExtra, dir).Str();
  // A shortened line would no longer end in the key and the full directory, so comparing the tail
  // detects the cut.
  const bool whole = std::string_view(setres).ends_with(std::string(kKeyExtra) + dir);
  if (dir.empty() || dir.find(' ') != std::string::npos || !whole) {
    return Refuse("Upload refused: the upload directory \"" + dir + "\" cannot be passed on",
                  "Uploads are not possible just now.");
  }
  in_name_ = UploadName(InFile, false);  // the receiver refuses what it must; this is the name
  WriteTransferDesc(ctx.ram, q,
                    {name, client_dir, std::string(kPromptFileName), name, std::to_string(InSize)});
  receiver_ = NewCell("HOST_RECEIVE", Handle());
  SendMsg(receiver_, setres);
  Report("File Receive Started " + Quoted(name));
}

void TransManCell::EndDownload(bool done) {
  sender_.clear();
  Report(done ? "File Transfer Done" : "File Transfer Cancelled");
  if (!LastOut_.empty()) ::unlink(LastOut_.c_str());
  LastOut_.clear();
}

void TransManCell::EndUpload(bool done) {
  receiver_.clear();
  Report(done ? "File Receive Done" : "File Receive Cancelled");
  // Register builds its path from in_name_, so the name may be cleared only afterwards.
  if (done) Register();
  in_name_.clear();
}

// The finished upload into the NEWFILES area: the size and date of the file as it lies in the
// upload directory, the caller as uploader, the description the client gave, class 0.
void TransManCell::Register() {
  CellContext& ctx = Ctx();
  auto log = [&](const std::string& text) {
    ctx.console.Line(text);
    Report(text);
  };
  const std::string path = new_files_dir_ + in_name_;
  struct stat st {};
  // An empty name would make the path the upload directory itself.
  if (in_name_.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return log("Upload " + path + " is missing: not registered");
  }
  GoFObj* base = services_.FileBase();
  if (!base) return log("No file base: upload " + in_name_ + " not registered");
  base->SetBase(kNewFilesArea, new_files_dir_, new_files_dir_);
  if (!base->CreateBase()) {
    return log("NEWFILES cannot be opened: upload " + in_name_ + " not registered");
  }
  FBASEIDX idx;
  idx.FIL_DT = PosixToUnixDate(static_cast<int64_t>(st.st_mtime));
  // Clamped to the 32-bit field: a 5368709120-byte file is recorded as 4294967295, where a plain
  // cast would wrap to 1073741824.
  idx.FIL_SIZE = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  idx.FIL_CLASS = 0;
  FBASEHDR hdr;
  hdr.FIL_FROM = Cut(services_.CallerName(), kFromWidth);
  hdr.FIL_NAME = in_name_;
  // A result of 0 means no record was made. This path logs without returning, so that the base
  // opened above is closed in both cases.
  if (base->CreateFILE(idx, hdr, InDesc) == 0) {
    log("NEWFILES refused the record: upload " + in_name_ + " not registered");
  }
  base->CloseBase();
}

void TransManCell::CommandProc() {
  // Both tokens are taken out before the message is cleared.
  const std::string cmd = ExtractToken(In_Msg, kKeyCmd, 0);
  const std::string from = ExtractToken(In_Msg, kKeyData, 0);
  SetMsg("");
  // Only the running transfer cell's word counts; anything else is a stray.
  if (cmd == kCmdSendDone || cmd == kCmdSendCancel) {
    if (!sender_.empty() && from == sender_) EndDownload(cmd == kCmdSendDone);
  } else if (cmd == kCmdRecvDone || cmd == kCmdRecvCancel) {
    if (!receiver_.empty() && from == receiver_) EndUpload(cmd == kCmdRecvDone);
  }
}

void TransManCell::Run() {
  if (HasMessage()) CommandProc();
  if (sender_.empty()) StartDownload();
  if (receiver_.empty()) StartUpload();
}

}  // namespace tess
