// Stored keys: the task and tree stores hold these values, so they must never change.
#include "platform/codecs/hashes.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/crc16.h"

namespace dravex {
namespace {

TEST(Hashes, KeepTheValuesThatStoredFilesHold) {
  const struct {
    std::string_view text;
    uint32_t elf;
    uint32_t elf_from_7;
    uint32_t sum;
    uint64_t key;
  } cases[] = {
      {"http://a.com/x", 0x09FB88C8, 0x09FB83C8, 0x4CD, 0x09FB8BC894DD000E},
      // Bytes above 0x7F count as negative numbers, except in the 64-bit key.
      {"\xE4\xB8\xAD.txt", 0x00D1A4F4, 0x0F305BB4, 0xD7, 0x00305B147D0B0007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ka_elf_hashvalue(c.text, 0), c.elf);
    EXPECT_EQ(ka_elf_hashvalue(c.text, 7), c.elf_from_7);
    EXPECT_EQ(ka_get_url_hash_value(c.text), c.elf);
    EXPECT_EQ(ka_get_url_sum(c.text), c.sum);
    EXPECT_EQ(ka_generate_hash_from_size_crc_hashvalue(bytes_of(c.text)), c.key);
  }
  EXPECT_EQ(ka_elf_hashvalue("", 7), 7U);
  EXPECT_EQ(ka_generate_hash_from_size_crc_hashvalue({}), 0U);
}

TEST(Crc16, IsTheFrameCheckOfX25) {
  EXPECT_EQ(ka_get_crc16(bytes_of("123456789")), 0x906E);
  EXPECT_EQ(ka_get_crc16({}), 0);
  const uint16_t running = ka_add_crc16(ka_add_crc16(CRC16_INITIAL, bytes_of("1234")), bytes_of("56789"));
  EXPECT_EQ(ka_inv_crc16(running), 0x906E);
  EXPECT_TRUE(ka_isvalid_crc16(running, ka_inv_crc16(running)));
  EXPECT_FALSE(ka_isvalid_crc16(running, ka_inv_crc16(running) ^ 1));
}

}  // namespace
}  // namespace dravex
