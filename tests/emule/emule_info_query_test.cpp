// The file-information query as the eMule hub reads it, and its answers as they come back.
#include "emule/emule_info_query.h"

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"

namespace dravex::test {
namespace {

TEST(EmuleInfoQuery, IsEightyBytesThatTheFramingPadsToNinetyTwo) {
  // The peer id has 20 characters, of which the command carries the first 16, as the text read
  // below shows.
  emule_info_request request{.peer_id = "0123456789ABCDEF000V", .file_size = 5'000'000};
  request.file_hash.fill(0x4D);
  const std::vector<uint8_t> command = emule_build_query_emule_info_cmd(request);
  ASSERT_EQ(command.size(), 80U);
  byte_reader in{command};
  EXPECT_EQ(in.le32(), 54U);
  EXPECT_EQ(in.le32(), 0U);
  // 68 is the command's 80 bytes less the three leading 32-bit words, so this length counts what
  // follows itself.
  EXPECT_EQ(in.le32(), 68U);
  in.skip(6);
  EXPECT_EQ(in.le16(), EMULE_INFO_COMMAND);
  EXPECT_EQ(in.le32(), 16U);
  EXPECT_EQ(in.text(16), "0123456789ABCDEF");
  EXPECT_EQ(in.le32(), 16U);
  EXPECT_EQ(in.bytes(16)[15], 0x4D);
  EXPECT_EQ(in.le64(), 5'000'000U);
  EXPECT_EQ(in.le32(), 1U);  // flag
  EXPECT_EQ(in.le32(), 0U);  // no extra bytes
  EXPECT_EQ(in.le32(), 0U);  // trailer
  // The two checks work together: ok() says that no read ran past the end, and nothing remaining
  // says that the fields above account for all 80 bytes.
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.remaining(), 0U);

  // Without the host's RSA functions it goes enciphered but without the envelope.
  hub_request framed;
  ASSERT_EQ(emule_frame_query_emule_info(request, 7, framed), SUCCESS);
  const std::string_view text{reinterpret_cast<const char*>(framed.bytes.data()), framed.bytes.size()};
  EXPECT_NE(text.find("Content-Length: 92\r\n"), std::string_view::npos) << text.substr(0, 200);
  // The 4 is the blank line that ends the headers. Measuring the body itself shows that the
  // announced length is also the length sent.
  EXPECT_EQ(text.size() - text.find("\r\n\r\n") - 4, 92U);
}

TEST(EmuleInfoQuery, ReadsAPartHashSetOfAnyLengthThatTheAnswerHolds) {
  for (const uint32_t hash_bytes : {0U, 32U}) {
    SCOPED_TRACE(hash_bytes);
    byte_writer out;
    // The hash set starts at byte 53, after 20 + 1 + 4 + 4 + 20 + 4. The three closing numbers
    // then start at 101 without hashes and at 133 with 32 bytes of them, so reading 7, 8, 9 proves
    // that the parser advanced by the stated length.
    out.zeros(20).u8(1).le32(1).le32(20).zeros(20).le32(hash_bytes).zeros(hash_bytes);
    out.le32(20).zeros(20).le32(20).zeros(20).le32(7).le32(8).le32(9);
    const auto read = emule_extract_query_emule_info_resp_cmd(out.written());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->has_record);
    EXPECT_EQ(read->part_hashes.size(), hash_bytes);
    EXPECT_EQ(read->trailing, (std::array<uint32_t, 3>{7, 8, 9}));
  }
  // This answer claims 1000 bytes of hashes but ends 100 bytes after the claim; the parser must
  // give no result rather than a shortened set.
  byte_writer overlong;
  overlong.zeros(20).u8(1).le32(1).le32(20).zeros(20).le32(1000).zeros(100);
  EXPECT_FALSE(emule_extract_query_emule_info_resp_cmd(overlong.written()).has_value());
}

}  // namespace
}  // namespace dravex::test
