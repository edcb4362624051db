#include "link/net_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"

namespace tess {

namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

P_NetObj::P_NetObj(CellContext& ctx, bool is_host, std::string root)
    : PSyncObj(ctx),
      InExt(is_host ? ".CLI" : ".HST"),
      OutExt(is_host ? ".HST" : ".CLI"),
      is_host_(is_host),
      root_(WithSlash(std::move(root))),
      dir_(root_) {
  Limits.FileBlock = 8192;
  Limits.BlockMax = 16000;
  Limits.PktMax = 10000;
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);  // errors show at the first use
}

P_NetObj::~P_NetObj() {
  if (!is_host_ || !in_call_) return;
  if (!WriteWholeFile(dir_ + "H_CLOSE", "CLOSE LINK\r\n")) {
    Ctx().console.Line("Cannot write " + dir_ + "H_CLOSE");
  }
  if (!process_ending_) Ctx().clock.SleepMs(kCloseWaitMs);
}

std::string P_NetObj::BlockFileName(uint32_t seq, std::string_view ext) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(seq));
  return std::string(digits) + std::string(ext);
}

void P_NetObj::EnterCallDir(std::string dir) {
  dir_ = WithSlash(std::move(dir));
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  in_call_ = true;
  peer_seen_ = false;
  In_Seq = Out_Seq = 0;
  call_started_ms_ = Ctx().clock.MonotonicMs();
}

std::string P_NetObj::FindInDir(const std::string& name) const {
  const std::string exact = dir_ + name;
  struct stat st {};
  if (::stat(exact.c_str(), &st) == 0) return exact;
  // Peers that write through case-insensitive shares may change the letter case.
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return {};
  const std::string want = String_UpCase(name);
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (String_UpCase(e->d_name) == want) {
      found = dir_ + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool P_NetObj::TakeCloseRequest() {
  if (!in_call_) return false;
  const std::string path = FindInDir(is_host_ ? "C_CLOSE" : "H_CLOSE");
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return false;
  ::unlink(path.c_str());
  return true;
}

void P_NetObj::Run() {
  if (busy_ || !in_call_) return;
  busy_ = true;
  PacketOUT();
  PacketIN();
  if (!peer_seen_ && start_wait_s_ > 0 &&
      Ctx().clock.MonotonicMs() - call_started_ms_ > uint64_t{start_wait_s_} * 1000) {
    Ctx().EndCall("No block file from the client within " + std::to_string(start_wait_s_) +
                  " s: the call ends");
    start_wait_s_ = 0;  // said once
  }
  busy_ = false;
}

bool P_NetObj::WritePending() {
  const std::string name = BlockFileName(Out_Seq, OutExt);
  // Written as "TEMP" + OutExt and renamed, so the peer sees only whole blocks; no syncs, as
  // the files live only for the call.
  AtomicFile::Options options;
  options.sync = false;
  options.temp_name = "TEMP" + OutExt;
  AtomicFile block(dir_ + name, options);
  if (!block.Write(O_Block()) || !block.Commit()) {
    if (!write_noted_) {
      Ctx().console.Line("Cannot write block " + name + " in " + dir_ + ": " +
                         std::strerror(block.Error()) + "; retrying");
      write_noted_ = true;
    }
    return false;
  }
  write_noted_ = false;
  LastPktFile = name;
  return true;
}

void P_NetObj::PacketOUT() {
  for (;;) {
    if (!pending_) {
      Pkt_To_Buff();
      if (OutStream().Empty()) return;
      MakeBlock();
      pending_ = true;
      pending_size_ = O_Block().size() - kBlockHeader;
    }
    if (!WritePending()) return;  // kept; the next run tries again
    ConsumeOut(pending_size_);
    ++Out_Seq;
    pending_ = false;
  }
}

void P_NetObj::PacketIN() {
  std::string block;
  for (int i = 0; i < kFilesPerRun && !StreamCorrupt(); ++i) {
    const std::string path = FindInDir(BlockFileName(In_Seq, InExt));
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return;
    if (!ReadWholeFile(path, block)) return;  // try again next run
    ::unlink(path.c_str());
    peer_seen_ = true;
    ++In_Seq;
    const auto parsed = ParseBlock(block);  // lengths only: the CRC is not checked here
    if (!parsed) {
      Corrupt("block file " + BlockFileName(In_Seq - 1, InExt) + " has a bad length");
      return;
    }
    FeedIn(parsed->Data);
    Buff_To_Pkt();
  }
}

}  // namespace tess
