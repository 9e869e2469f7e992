/*
 * Writes numbers and text in both byte orders, reads them back, and checks that one failed access
 * fails the buffer for good.
 */
#include "platform/codecs/byte_buffer.h"

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(ByteBuffer, KeepsBothByteOrders) {
  byte_writer out;
  out.be32(0x01020304).le32(0x01020304).be16(0xA1B2).le64(0xF102030405060708).text("ab");
  // The literal is split because "\xF1ab" would take the letters as further hex digits.
  EXPECT_EQ(text_of(out.written()),
            "\1\2\3\4\4\3\2\1\xA1\xB2\x08\7\6\5\4\3\2\xF1"
            "ab");

  byte_reader in{out.written()};
  EXPECT_EQ(in.be32(), 0x01020304);
  EXPECT_EQ(in.le32(), 0x01020304);
  EXPECT_EQ(in.be16(), 0xA1B2);
  EXPECT_EQ(in.le64(), 0xF102030405060708);
  EXPECT_EQ(in.text(2), "ab");
  EXPECT_TRUE(in.ok());
}

TEST(ByteBuffer, AShortBufferMovesNothingAndStaysFailed) {
  byte_reader in{bytes_of("abc")};
  // Four bytes are wanted and three are there, so nothing is consumed. The single byte after it
  // would fit, but the failure sticks.
  EXPECT_EQ(in.be32(), 0);
  EXPECT_EQ(in.u8(), 0);
  EXPECT_EQ(in.remaining(), 3);
  EXPECT_EQ(in.status(), BUFFER_OVERFLOW);

  byte_writer out{3};
  // With a limit of three, the second pair does not fit and the last byte is refused too, so the
  // size stays 2.
  out.le16(1).le16(2).u8(3);
  EXPECT_EQ(out.size(), 2);
  EXPECT_EQ(out.status(), BUFFER_OVERFLOW);
}

}  // namespace
}  // namespace dravex
