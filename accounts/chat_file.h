// ChatManObj: the chat bus every node process shares, the ring file CHATSEM.DAT in CHATDIR.
//
// Layout (66,884 bytes, little-endian): a u16 sequence number (the last message written, wrapping
// at 65536), 2 reserved bytes, then 32 slots of 2090 bytes. Message s lives in slot s mod 32, at
// 4 + 2090 * (s mod 32): Name[37], From[37], Channel i32, and the first 2012 bytes of the text.
//
// Rules kept here:
//   - the file is never truncated or re-created: a missing one is made with exclusive creation
//     and filled with zeros, and a short one (a crash during that fill, a copy made elsewhere) is
//     extended with zeros under the exclusive lock;
//   - a writer holds the exclusive lock, writes the slot and only then the new sequence number,
//     so no two writers take the same number and no reader sees a number before its message;
//   - the per-pass poll is the bare 2-byte read at offset 0; a slot is read under a shared lock;
//   - a reader more than 32 messages behind skips to the oldest message still in the ring, with
//     one console line;
//   - every text is read bounded by its field's width, whatever another program wrote there;
//   - an I/O error fails the call with one console line, and no more lines until the file
//     works again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/shared_file.h"
#include "platform/console.h"

namespace tess {

// One chat message in memory.
struct ChatElement {
  std::string Name;     // the addressee (invitation, page), "*" for everyone, "" for a chat line
  std::string From;     // the sender (invitation, page) or the inviter (answer)
  int32_t Channel = 0;  // >0 a chat line; -2 a page; -3 an answer; other <0 an invitation; 0 none
  std::string CText;
};

class ChatManObj {
 public:
  static constexpr std::string_view kFileName = "CHATSEM.DAT";
  static constexpr int kSlots = 32;
  static constexpr std::size_t kNameWidth = 37;  // Name and From, NUL included
  static constexpr std::size_t kTextWidth = 2012;
  static constexpr std::size_t kSlotSize = kNameWidth * 2 + 4 + kTextWidth;  // 2090
  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::size_t kFileSize = kHeaderSize + kSlotSize * kSlots;  // 66,884
  static constexpr int32_t kPage = -2;
  static constexpr int32_t kAnswer = -3;

  // Opens (creating or extending it first) dir + CHATSEM.DAT; null, with a console line, when
  // the file cannot be made or opened. `dir` ends in "/".
  static std::unique_ptr<ChatManObj> Open(const std::string& dir, platform::Console& console);

  const std::string& Path() const { return file_->Path(); }

  // The sequence number of the last message written: the bare 2-byte read. Empty on an error.
  std::optional<uint16_t> GetSeq();
  // A reader starts from now: LastSeq := GetSeq (false on an error).
  bool StartReading();
  uint16_t LastSeq() const { return last_seq_; }
  void SetLastSeq(uint16_t seq) { last_seq_ = seq; }

  // Writes a message under the exclusive lock; false on an error.
  bool WriteChat(const ChatElement& msg);
  enum class Read { kNone, kMessage, kError };
  // The next message after LastSeq, when there is one (skipping ahead when too far behind).
  Read ReadChat(ChatElement& out);

  // The slot bytes of a message, and a message from slot bytes (bounded by the field widths).
  static std::string EncodeSlot(const ChatElement& msg);
  static ChatElement DecodeSlot(const unsigned char* slot);
  static int64_t SlotOffset(uint16_t seq) { return kHeaderSize + kSlotSize * (seq % kSlots); }

 private:
  ChatManObj(std::unique_ptr<SharedFile> file, platform::Console& console)
      : file_(std::move(file)), console_(console) {}
  // Under the exclusive lock: zeros from the end of a short file to kFileSize.
  bool ExtendIfShort();
  // The outcome of one operation: an error gives one console line until one succeeds again.
  bool Outcome(bool ok, std::string_view what);

  std::unique_ptr<SharedFile> file_;
  platform::Console& console_;
  uint16_t last_seq_ = 0;
  bool failing_ = false;
  bool whole_ = false;  // seen at full size: nothing shortens it, so it is not looked at again
};

}  // namespace tess
