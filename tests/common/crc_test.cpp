#include "common/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tess {
namespace {

TEST(Crc, IdentifierAndLinkStarts) {
  EXPECT_EQ(StringCRC("MAILBOX"), 0x04B6C36Fu);
  EXPECT_EQ(StringCRC(""), 0u);
  EXPECT_EQ(LinkCRC("123456789", 9), 0x340BC6D9u);
  // The step and the whole agree.
  uint32_t r = kLinkCrcStart;
  for (char c : std::string_view("123456789")) r = Add_CRC_32(static_cast<uint8_t>(c), r);
  EXPECT_EQ(r, 0x340BC6D9u);
}

// Runs are stepped eight octets at a time: every length and alignment gives the register the
// octet-by-octet step gives.
TEST(Crc, RunsAgreeWithTheStepAtEveryLengthAndOffset) {
  std::string bytes(300, '\0');
  std::mt19937 rng(32);
  for (char& c : bytes) c = static_cast<char>(rng());
  for (std::size_t at = 0; at < 9; ++at) {
    for (std::size_t n = 0; at + n <= 120; ++n) {
      uint32_t r = kLinkCrcStart;
      for (std::size_t i = 0; i < n; ++i) r = Add_CRC_32(static_cast<uint8_t>(bytes[at + i]), r);
      ASSERT_EQ(CrcUpdate(kLinkCrcStart, bytes.data() + at, n), r) << at << "+" << n;
    }
  }
  EXPECT_EQ(LinkCRC(bytes.data(), bytes.size()),
            CrcUpdate(CrcUpdate(kLinkCrcStart, bytes.data(), 7), bytes.data() + 7, 293));
}

}  // namespace
}  // namespace tess
