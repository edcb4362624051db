#include "accounts/chat_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/le.h"

namespace tess {

namespace {

// A field read up to its first NUL, never past its width.
std::string Bounded(const unsigned char* p, std::size_t width) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, width));
}

// The text stored in a field of `width` bytes: at most width - 1 bytes and a NUL, zero padded
// (the text field keeps only the first `width` bytes, so it may fill the field).
void PutField(std::string& slot, std::size_t at, std::string_view text, std::size_t keep) {
  const std::size_t n = std::min(text.size(), keep);
  slot.replace(at, n, text.substr(0, n));
}

}  // namespace

std::unique_ptr<ChatManObj> ChatManObj::Open(const std::string& dir, platform::Console& console) {
  if (dir.empty()) return nullptr;
  const std::string path = dir + std::string(kFileName);
  // A missing file is made here and nowhere else: O_EXCL, so two nodes starting together never
  // both think they made it; the zeros follow under the lock, like any short file's.
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (made >= 0) ::close(made);
  SharedFile::Status status;
  std::unique_ptr<SharedFile> file = SharedFile::Open(path, false, &status);
  if (!file) {
    console.Line("The chat file " + path + " cannot be opened: " + std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<ChatManObj> chat(new ChatManObj(std::move(file), console));
  {
    FileLock lock(*chat->file_);
    if (!lock.Held() || !chat->ExtendIfShort()) {
      console.Line("The chat file " + path + " cannot be made whole");
      return nullptr;
    }
  }
  chat->StartReading();
  return chat;
}

bool ChatManObj::ExtendIfShort() {
  if (whole_) return true;
  const int64_t size = file_->Size();
  if (size < 0) return false;
  if (size < static_cast<int64_t>(kFileSize)) {
    const std::string zeros(kFileSize - static_cast<std::size_t>(size), '\0');
    if (!file_->WriteAt(size, zeros.data(), zeros.size())) return false;
  }
  whole_ = true;
  return true;
}

bool ChatManObj::Outcome(bool ok, std::string_view what) {
  if (ok) {
    failing_ = false;
  } else if (!failing_) {
    failing_ = true;
    whole_ = false;  // someone else's mistake may have cut it: the next write looks again
    console_.Line("The chat file " + file_->Path() + " failed (" + std::string(what) +
                  "); chat waits until it works again");
  }
  return ok;
}

std::optional<uint16_t> ChatManObj::GetSeq() {
  unsigned char b[2];
  if (!Outcome(file_->ReadAt(0, b, 2), "reading the sequence number")) return std::nullopt;
  return GetLe16(b);
}

bool ChatManObj::StartReading() {
  const std::optional<uint16_t> seq = GetSeq();
  if (seq) last_seq_ = *seq;
  return seq.has_value();
}

std::string ChatManObj::EncodeSlot(const ChatElement& msg) {
  std::string slot(kSlotSize, '\0');
  PutField(slot, 0, msg.Name, kNameWidth - 1);
  PutField(slot, kNameWidth, msg.From, kNameWidth - 1);
  PutLe32(slot, kNameWidth * 2, static_cast<uint32_t>(msg.Channel));
  PutField(slot, kNameWidth * 2 + 4, msg.CText, kTextWidth);
  return slot;
}

ChatElement ChatManObj::DecodeSlot(const unsigned char* slot) {
  ChatElement out;
  out.Name = Bounded(slot, kNameWidth);
  out.From = Bounded(slot + kNameWidth, kNameWidth);
  out.Channel = static_cast<int32_t>(GetLe32(slot + kNameWidth * 2));
  out.CText = Bounded(slot + kNameWidth * 2 + 4, kTextWidth);
  return out;
}

bool ChatManObj::WriteChat(const ChatElement& msg) {
  const std::string slot = EncodeSlot(msg);  // made before the lock is taken
  FileLock lock(*file_);
  if (!Outcome(lock.Held(), "locking")) return false;
  if (!Outcome(ExtendIfShort(), "extending")) return false;
  unsigned char b[2];
  if (!Outcome(file_->ReadAt(0, b, 2), "reading the sequence number")) return false;
  const auto seq = static_cast<uint16_t>(GetLe16(b) + 1);
  if (!Outcome(file_->WriteAt(SlotOffset(seq), slot.data(), slot.size()), "writing a message")) {
    return false;
  }
  PutLe16(b, seq);
  return Outcome(file_->WriteAt(0, b, 2), "writing the sequence number");
}

ChatManObj::Read ChatManObj::ReadChat(ChatElement& out) {
  const std::optional<uint16_t> polled = GetSeq();
  if (!polled) return Read::kError;
  if (*polled == last_seq_) return Read::kNone;
  FileLock lock(*file_, false);
  if (!Outcome(lock.Held(), "locking")) return Read::kError;
  unsigned char b[2];
  if (!Outcome(file_->ReadAt(0, b, 2), "reading the sequence number")) return Read::kError;
  const uint16_t seq = GetLe16(b);
  const auto behind = static_cast<uint16_t>(seq - last_seq_);
  if (behind == 0) return Read::kNone;
  if (behind > kSlots) {
    console_.Line("Chat fell " + std::to_string(behind) +
                  " messages behind; skipped to the oldest still kept");
    last_seq_ = static_cast<uint16_t>(seq - kSlots);
  }
  const auto next = static_cast<uint16_t>(last_seq_ + 1);
  std::array<unsigned char, kSlotSize> slot{};
  if (!Outcome(file_->ReadAt(SlotOffset(next), slot.data(), slot.size()), "reading a message")) {
    return Read::kError;
  }
  last_seq_ = next;
  out = DecodeSlot(slot.data());
  return Read::kMessage;
}

}  // namespace tess
