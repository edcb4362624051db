#include "common/crc.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tess
