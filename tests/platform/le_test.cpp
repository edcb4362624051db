/*
 * Checks that 16-bit and 32-bit values are written low byte first and read back unchanged, both at
 * raw pointers and at offsets in a string, without touching the bytes around them.
 */
#include "platform/le.h"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

TEST(LittleEndian, FieldsInBuffersAndTexts) {
  uint8_t raw[6] = {0xAA, 0, 0, 0, 0, 0xBB};
  PutLe32(raw + 1, 0x12345678u);
  EXPECT_EQ(raw[1], 0x78);
  EXPECT_EQ(raw[4], 0x12);
  EXPECT_EQ(raw[0], 0xAA);  // the neighbours stay
  EXPECT_EQ(raw[5], 0xBB);
  EXPECT_EQ(GetLe32(raw + 1), 0x12345678u);
  PutLe16(raw, 0xFEDCu);
  EXPECT_EQ(raw[0], 0xDC);
  EXPECT_EQ(GetLe16(raw), 0xFEDCu);

  std::string text;
  AppendLe16(text, 0x0102u);
  AppendLe32(text, 0xFFFFFFFEu);
  ASSERT_EQ(text, std::string("\x02\x01\xFE\xFF\xFF\xFF", 6));
  EXPECT_EQ(GetLe16(text, 0), 0x0102u);
  EXPECT_EQ(GetLe32(text, 2), 0xFFFFFFFEu);  // high bytes do not sign-extend
  PutLe16(text, 4, 0x8081u);
  // Bytes 2 to 5 are now FE FF 81 80, so the new field supplies the upper half.
  EXPECT_EQ(GetLe32(text, 2), 0x8081FFFEu);
  PutLe32(text, 0, 0);
  EXPECT_EQ(GetLe16(text, 4), 0x8081u);
}

}  // namespace
}  // namespace tess
