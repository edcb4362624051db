// The chat bus file: its layout and size, the ring and the sequence, a new reader, a reader left
// far behind, fields another program left unterminated, short files and I/O errors, and writers
// in several processes at once.
#include "accounts/chat_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/le.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using test::ConsoleCapture;
using test::TempDir;

ChatElement Line(int32_t channel, std::string text) {
  ChatElement m;
  m.Channel = channel;
  m.CText = std::move(text);
  return m;
}

// Each Open gives an object with its own reading position, so two of them on the one directory
// play two nodes. They share console_, so a count of its lines covers both.
class ChatFileTest : public testing::Test {
 protected:
  std::string FileBytes() const { return dir_.Read(std::string(ChatManObj::kFileName)); }
  std::unique_ptr<ChatManObj> Open() { return ChatManObj::Open(dir_.str(), console_); }

  TempDir dir_;
  ConsoleCapture console_;
};

TEST_F(ChatFileTest, ANewFileIsAllZerosOfTheFixedSize) {
  ASSERT_NE(Open(), nullptr);
  // 4 bytes of header and 32 slots of 2090 bytes: 4 + 66880 = 66884.
  EXPECT_EQ(FileBytes(), std::string(66884, '\0'));
  EXPECT_EQ(ChatManObj::kSlotSize, 2090u);
}

TEST_F(ChatFileTest, ShortFileIsExtendedWithZerosAndItsBytesKept) {
  // The explicit length 7 keeps the zeros inside the literal. The first two bytes, low byte first,
  // are the sequence number 5.
  dir_.Write(std::string(ChatManObj::kFileName), std::string("\x05\x00\x00\x00xyz", 7));
  auto chat = Open();
  ASSERT_NE(chat, nullptr);
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), ChatManObj::kFileSize);
  EXPECT_EQ(bytes.substr(0, 7), std::string("\x05\x00\x00\x00xyz", 7));
  EXPECT_EQ(bytes.substr(7), std::string(ChatManObj::kFileSize - 7, '\0'));
  EXPECT_EQ(chat->LastSeq(), 5);  // a reader starts from what is there
}

TEST_F(ChatFileTest, ALongerFileIsNeverTruncated) {
  // Longer than the 66884 bytes the layout needs; the size must survive both the open and a write.
  dir_.Write(std::string(ChatManObj::kFileName), std::string(70000, 'x'));
  auto chat = Open();
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->WriteChat(Line(9, "hi")));
  EXPECT_EQ(FileBytes().size(), 70000u);
}

TEST_F(ChatFileTest, SlotLayoutFieldByField) {
  auto chat = Open();
  ChatElement m;
  m.Name = "Ann Other";
  m.From = "Bob Smith";
  // A negative channel shows that the sign survives the trip through four little-endian bytes.
  m.Channel = -0x1234;
  m.CText = "Bob Smith invites you";
  ASSERT_TRUE(chat->WriteChat(m));
  const std::string bytes = FileBytes();
  EXPECT_EQ(GetLe16(bytes, 0), 1);
  const std::string slot = bytes.substr(4 + 2090, 2090);  // message 1 lives in slot 1
  // The fields start at 0, 37, 74 and 78: two names of 37 bytes, the channel, then the text. The
  // compared lengths take in the terminating zero, as in 9 + 1 for the name.
  EXPECT_EQ(slot.substr(0, 10), std::string("Ann Other\0", 10));
  EXPECT_EQ(slot.substr(37, 10), std::string("Bob Smith\0", 10));
  EXPECT_EQ(static_cast<int32_t>(GetLe32(bytes, 4 + 2090 + 74)), -0x1234);
  EXPECT_EQ(slot.substr(78, 22), std::string("Bob Smith invites you\0", 22));
}

TEST_F(ChatFileTest, RingKeepsTheLast32AndTheSequenceWraps) {
  struct Case {
    uint16_t start;
    int messages;
  };
  // The first case writes one message more than the ring holds; the second carries the 16-bit
  // sequence past its end, 65530 + 10 = 65540, which wraps to 4.
  for (const Case c : {Case{0, 33}, Case{65530, 10}}) {
    SCOPED_TRACE(c.start);
    // Both cases use the same directory, so the second must not inherit the first one's file.
    std::filesystem::remove(dir_.path() / std::string(ChatManObj::kFileName));
    auto chat = Open();
    std::string seq(2, '\0');
    // The start number goes into the file behind the open object's back. StartReading must follow,
    // or the reader would still stand at the 0 it found when it opened the file.
    PutLe16(seq, 0, c.start);
    int fd = ::open((dir_.str() + std::string(ChatManObj::kFileName)).c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, seq.data(), 2, 0), 2);
    ::close(fd);
    ASSERT_TRUE(chat->StartReading());
    for (int i = 1; i <= c.messages; ++i) ASSERT_TRUE(chat->WriteChat(Line(7, std::to_string(i))));
    const auto last = static_cast<uint16_t>(c.start + c.messages);
    EXPECT_EQ(chat->GetSeq(), last);
    const std::string bytes = FileBytes();
    // Both counts have two digits, so three bytes hold the text and its terminator.
    EXPECT_EQ(bytes.substr(ChatManObj::SlotOffset(last) + 78, 3),
              std::to_string(c.messages) + '\0');
    if (c.messages == 33) {  // message 33 overwrote message 1 in slot 1
      EXPECT_EQ(ChatManObj::SlotOffset(33), ChatManObj::SlotOffset(1));
    }
    // A reader that started before them gets the newest 32, in order.
    ChatElement m;
    std::vector<std::string> got;
    while (chat->ReadChat(m) == ChatManObj::Read::kMessage) got.push_back(m.CText);
    ASSERT_EQ(got.size(), std::min(c.messages, 32));
    EXPECT_EQ(got.back(), std::to_string(c.messages));
    // 33 messages leave 32 to read, from "2" on; 10 messages are all there, from "1" on.
    EXPECT_EQ(got.front(), std::to_string(c.messages - static_cast<int>(got.size()) + 1));
  }
}

TEST_F(ChatFileTest, ANewReaderIgnoresTheBacklog) {
  auto writer = Open();
  for (int i = 0; i < 5; ++i) writer->WriteChat(Line(7, "old"));
  // Opened after the five writes, so its position is already at 5 and the first read finds
  // nothing.
  auto reader = Open();
  ChatElement m;
  EXPECT_EQ(reader->ReadChat(m), ChatManObj::Read::kNone);
  writer->WriteChat(Line(7, "new"));
  ASSERT_EQ(reader->ReadChat(m), ChatManObj::Read::kMessage);
  EXPECT_EQ(m.CText, "new");
  EXPECT_EQ(reader->ReadChat(m), ChatManObj::Read::kNone);
}

TEST_F(ChatFileTest, AReaderFarBehindSkipsToTheOldestWholeMessageOnce) {
  auto writer = Open();
  // Opened at sequence 0 and then left 40 messages behind, 8 more than the ring holds.
  auto reader = Open();
  for (int i = 1; i <= 40; ++i) writer->WriteChat(Line(7, std::to_string(i)));
  ChatElement m;
  ASSERT_EQ(reader->ReadChat(m), ChatManObj::Read::kMessage);
  EXPECT_EQ(m.CText, "9");  // 40 - 32 + 1
  EXPECT_EQ(console_.Count("behind"), 1u);
  int more = 0;
  while (reader->ReadChat(m) == ChatManObj::Read::kMessage) ++more;
  // "10" to "40" remain after the "9" already read. The last call finds no message and must leave
  // m alone, since m is still expected to hold "40".
  EXPECT_EQ(more, 31);
  EXPECT_EQ(m.CText, "40");
  EXPECT_EQ(console_.Count("behind"), 1u);
}

TEST_F(ChatFileTest, FieldsWithoutTerminatorsAreReadBoundedByTheirWidths) {
  Open();
  // No field has a zero byte in it. The sequence and the channel are then patched to make this one
  // readable message, number 1.
  std::string bytes(ChatManObj::kFileSize, 'Q');
  PutLe16(bytes, 0, 1);
  PutLe32(bytes, ChatManObj::SlotOffset(1) + 74, 9);
  dir_.Write(std::string(ChatManObj::kFileName), bytes);
  auto chat = Open();
  // Opening put the position at 1, which would make the message backlog; going back to 0 makes it
  // unread.
  chat->SetLastSeq(0);
  ChatElement m;
  ASSERT_EQ(chat->ReadChat(m), ChatManObj::Read::kMessage);
  EXPECT_EQ(m.Name, std::string(37, 'Q'));
  EXPECT_EQ(m.From, std::string(37, 'Q'));
  EXPECT_EQ(m.Channel, 9);
  EXPECT_EQ(m.CText, std::string(2012, 'Q'));
  // What goes in is cut to the same widths.
  m.Name = std::string(50, 'n');
  m.CText = std::string(3000, 't');
  const ChatElement back = ChatManObj::DecodeSlot(
      reinterpret_cast<const unsigned char*>(ChatManObj::EncodeSlot(m).data()));
  // A name gives up its last byte to a terminator, 37 - 1 = 36, while the text may fill all 2012
  // bytes without one.
  EXPECT_EQ(back.Name, std::string(36, 'n'));
  EXPECT_EQ(back.CText, std::string(2012, 't'));
}

TEST_F(ChatFileTest, AnUnusableFileFailsOnceAndRecovers) {
  auto chat = Open();
  const std::string path = dir_.str() + std::string(ChatManObj::kFileName);
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);  // someone else's mistake: the poll cannot read
  ChatElement m;
  EXPECT_EQ(chat->ReadChat(m), ChatManObj::Read::kError);
  EXPECT_EQ(chat->ReadChat(m), ChatManObj::Read::kError);
  // Two failed reads leave one console line: the failure is reported when it begins, not at every
  // poll.
  EXPECT_EQ(console_.Count("failed"), 1u);
  EXPECT_TRUE(chat->WriteChat(Line(7, "back")));  // the writer makes it whole again
  EXPECT_EQ(FileBytes().size(), ChatManObj::kFileSize);
  // The emptied file counts from 0 again, so this message is number 1, and the reader, opened on a
  // new file, still stands at 0.
  EXPECT_EQ(chat->ReadChat(m), ChatManObj::Read::kMessage);
  EXPECT_EQ(m.CText, "back");
  EXPECT_EQ(console_.Count("failed"), 1u);
}

TEST_F(ChatFileTest, NoChatDirNoFile) { EXPECT_EQ(ChatManObj::Open("", console_), nullptr); }

// Writers in forked processes at once: every message lands under its own number.
TEST_F(ChatFileTest, WritersInSeveralProcessesLoseNothingAndTakeNoNumberTwice) {
  constexpr int kWriters = 4;
  constexpr int kEach = 100;
  auto reader = Open();
  // Holds the children back until all are forked. No byte is ever sent: their reads return when
  // the last write end is closed, which starts the writers together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to close its own copy of the write end, or the end of file it waits for would
    // never come.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);
      ConsoleCapture quiet;
      // Opened after the fork, so each writer works through its own object and not through the
      // inherited reader.
      auto chat = ChatManObj::Open(dir_.str(), quiet);
      // The outcome leaves as the exit status, because a failed expectation in a child would not
      // reach the parent's test result. _exit also skips the destructors of the copied fixture.
      bool ok = chat != nullptr;
      for (int i = 0; ok && i < kEach; ++i) {
        ok = chat->WriteChat(Line(7, std::to_string(w) + ":" + std::to_string(i)));
      }
      ::_exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Waiting for each child before looking at the file means that no write is still under way
  // below.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The sequence advanced by exactly the messages written, and the ring holds 32 different ones.
  EXPECT_EQ(reader->GetSeq(), kWriters * kEach);
  // A set drops repeats, so a size of 32 shows that the slots hold different messages. The reader
  // started at 0 and is 400 behind, which leaves it the newest 32.
  std::set<std::string> seen;
  ChatElement m;
  while (reader->ReadChat(m) == ChatManObj::Read::kMessage) seen.insert(m.CText);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(ChatManObj::kSlots));
}

}  // namespace
}  // namespace tess
