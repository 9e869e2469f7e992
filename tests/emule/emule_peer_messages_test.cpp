// Peer messages byte for byte, and the readers against frames whose lengths lie.
#include "emule/emule_peer_messages.h"

#include <gtest/gtest.h>

#include "emule/emule_parts.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex::test {
namespace {

constexpr uint64_t P = EMULE_PART_SIZE;

// One repeated byte makes digests that differ whenever their bytes differ, enough to tell this
// file from another.
md4_digest hash_of(uint8_t byte) {
  md4_digest hash{};
  hash.fill(byte);
  return hash;
}

TEST(EmulePeerFrames, RefuseOtherProtocolsAndLengthsThatAreZeroOrTooLong) {
  // The length counts the opcode but not the five bytes before it, so 819,195 stands for a frame
  // of 819,200 bytes. 0xFFFFFFFB plus those five wraps to 0 in 32 bits, and a limit checked on
  // such a sum would let it pass.
  const struct {
    uint8_t protocol;
    uint32_t length;
    bool accepted;
  } heads[] = {
      {0xE3, 1, true},  {0xC5, 819'195, true},     {0xE3, 819'196, false},    {0xD4, 1, false},
      {0xE3, 0, false}, {0xE3, 0xFFFFFFFF, false}, {0xE3, 0xFFFFFFFB, false},
  };
  for (const auto& [protocol, length, accepted] : heads) {
    SCOPED_TRACE(length);
    byte_writer out;
    out.u8(protocol).le32(length).u8(0x01);
    const std::span<const uint8_t, FRAME_HEAD_BYTES> head{out.written().data(), FRAME_HEAD_BYTES};
    emule_frame_head read;
    EXPECT_EQ(emule_read_frame_head(head, read) == SUCCESS, accepted);
  }
}

TEST(EmulePeerFrames, TakeDataOnlyWhenTheOffsetsMatchTheFrame) {
  const md4_digest file = hash_of(7);
  // Builds the fixed part of a data frame: the file hash and two offsets, 24 bytes with 32-bit
  // offsets and 32 with 64-bit ones. The data itself is not written, since the reader judges its
  // size from frame_length.
  const auto fixed = [&](uint64_t start, uint64_t end, bool wide) {
    byte_writer out;
    out.bytes(file);
    if (wide) {
      out.le64(start).le64(end);
    } else {
      out.le32(static_cast<uint32_t>(start)).le32(static_cast<uint32_t>(end));
    }
    return out.take();
  };
  // The frame length must be the opcode, the fixed part and end minus start: 25 + 12,288 for the
  // first case, 33 + 100 for the wide one. One byte more or less is refused, while an empty block
  // with equal offsets is valid.
  const struct {
    const char* what;
    uint64_t start;
    uint64_t end;
    bool wide;
    uint32_t frame_length;
    bool accepted;
  } cases[] = {
      {"a block and its data", 131'072, 143'360, false, 25 + 12'288, true},
      {"wide", 1ULL << 32, (1ULL << 32) + 100, true, 33 + 100, true},
      {"nothing", 5, 5, false, 25, true},
      {"end below start", 200, 100, false, 25, false},
      {"more data than offsets", 0, 100, false, 25 + 101, false},
      {"less data than offsets", 0, 100, false, 25 + 99, false},
      {"a frame shorter than its head", 0, 0, false, 10, false},
  };
  for (const auto& [what, start, end, wide, frame_length, accepted] : cases) {
    SCOPED_TRACE(what);
    emule_data_block block;
    EXPECT_EQ(emule_read_sending_part(fixed(start, end, wide), wide, frame_length, file, block) == SUCCESS,
              accepted);
  }
  // The offsets and length here are in order, so the refusal can come only from the hash.
  emule_data_block block;
  EXPECT_NE(emule_read_sending_part(fixed(0, 0, false), false, 25, hash_of(8), block), SUCCESS)
      << "another file's";
}

TEST(EmulePeerFrames, ReadPartBitmapsAsTheUnitsOfWholeParts) {
  // Writes a part count and the bitmap bytes, then reads them as a bitmap for a file of the given
  // size. Part 0 is the lowest bit of the first byte.
  const auto units_of = [](uint64_t size, std::initializer_list<uint8_t> field, uint16_t count) {
    byte_writer out;
    out.le16(count).bytes(std::vector<uint8_t>(field));
    byte_reader in{out.written()};
    range_list units;
    EXPECT_EQ(emule_read_part_bitmap(in, size, units), SUCCESS);
    return units;
  };
  const uint64_t size = 3 * P + 100;  // four parts
  EXPECT_EQ(units_of(size, {}, 0), (range_list{pos_length_to_range2(0, size, size)})) << "0 means all";
  // Part 1 alone: the units wholly inside its bytes.
  EXPECT_EQ(units_of(size, {0b0010}, 4), (range_list{pos_length_to_range2(P, P, size)}));
  // Parts 2 and 3 reach the end, whose short unit counts.
  EXPECT_EQ(units_of(size, {0b1100}, 4), (range_list{pos_length_to_range2(2 * P, P + 100, size)}));
  // Bits past the file's parts say nothing.
  EXPECT_EQ(units_of(size, {0b11110000, 0xFF}, 16), range_list{});

  // Twenty parts need three bytes of bitmap and one is there, so the read must fail instead of
  // taking the parts it can see.
  byte_writer short_field;
  short_field.le16(20).u8(0xFF);
  byte_reader in{short_field.written()};
  range_list units;
  EXPECT_NE(emule_read_part_bitmap(in, size, units), SUCCESS);
}

TEST(EmulePeerMessages, AskForOneBlockAndWidenOnlyWhenTheOffsetsNeedIt) {
  const md4_digest file = hash_of(1);
  // A unit range becomes byte offsets by multiplying with 65,536, and the end is cut at the file
  // size: unit 1 of a 100,000-byte file runs from 65,536 to 100,000. Unit 65,536 starts at 4 GiB,
  // which 32 bits cannot hold, so that request takes the wide form.
  const struct {
    const char* what;
    range units;
    uint64_t size;
    uint8_t protocol;
    uint8_t opcode;
    uint64_t start;
    uint64_t end;
  } cases[] = {
      {"two units", {0, 2}, 1'000'000, 0xE3, 0x47, 0, 131'072},
      {"the short last unit", {1, 1}, 100'000, 0xE3, 0x47, 65'536, 100'000},
      {"a unit past 4 GiB", {65'536, 1}, 5ULL << 32, 0xC5, 0xA3, 1ULL << 32, (1ULL << 32) + 65'536},
  };
  for (const auto& [what, units, size, protocol, opcode, start, end] : cases) {
    SCOPED_TRACE(what);
    const std::vector<uint8_t> message = emule_build_request_parts(file, units, size);
    const bool wide = protocol == 0xC5;
    // A request has room for three blocks, with all starts before all ends: 6 bytes of head, 16 of
    // hash and 24 of offsets make 46, and 64-bit offsets add another 24.
    EXPECT_EQ(message.size(), wide ? 70U : 46U);
    byte_reader in{message};
    EXPECT_EQ(in.u8(), protocol);
    EXPECT_EQ(in.le32(), message.size() - 5);
    EXPECT_EQ(in.u8(), opcode);
    std::array<emule_data_block, 3> blocks;
    ASSERT_EQ(emule_read_request_parts(in.bytes(in.remaining()), wide, file, blocks), SUCCESS);
    EXPECT_EQ(blocks[0].start, start);
    EXPECT_EQ(blocks[0].end, end);
    // Unused slots stay zero, so a reader can tell them from a block by their end.
    EXPECT_EQ(blocks[1].end, 0U);
  }
}

TEST(EmulePeerMessages, SayHelloWithTheLocalPeerAndReadItBack) {
  emule_local_peer local;
  local.user_hash = hash_of(0x42);
  local.client_id = 1234;  // a low id
  local.server_ip = 0x0100007F;
  local.server_port = 4661;
  // The options are hex digits of this value. Counted from the lowest as 0, digit 2 is the 2 of
  // extended_requests, digit 3 the 4 of source_exchange and digit 6 the 4 of udp.
  ASSERT_EQ(local.tags.add(emule_create_u32_tag("\xFA", 0x24024201)), SUCCESS);
  const std::vector<uint8_t> hello = emule_build_hello(local);
  EXPECT_EQ(hello.size(), local.tags.size() + 35);
  emule_hello read;
  ASSERT_EQ(emule_read_hello(std::span{hello}.subspan(FRAME_HEAD_BYTES), read), SUCCESS);
  EXPECT_EQ(read.user_hash, local.user_hash);
  EXPECT_EQ(read.client_id, 1234U);
  EXPECT_EQ(read.port, 0xFFFF) << "a low id gives no port";
  EXPECT_EQ(read.server_port, 4661);
  const emule_peer_options options = emule_peer_options_of(read.tags);
  EXPECT_EQ(options.extended_requests, 2U);
  EXPECT_EQ(options.source_exchange, 4U);
  EXPECT_EQ(options.udp, 4U);

  const std::vector<uint8_t> answer = emule_build_hello_answer(local);
  ASSERT_EQ(emule_read_hello_answer(std::span{answer}.subspan(FRAME_HEAD_BYTES), read), SUCCESS);
  EXPECT_EQ(read.server_ip, 0x0100007FU);
  // Twenty bytes end right after the user hash and the client id, so the port is the first field
  // that is missing.
  EXPECT_NE(emule_read_hello_answer(std::span{answer}.subspan(FRAME_HEAD_BYTES, 20), read), SUCCESS);
}

TEST(EmulePeerMessages, TakeSourcesOnlyInTheFormThePeersVersionSpeaks) {
  const md4_digest file = hash_of(3);
  // An entry starts with 12 bytes of client id, port, server address and server port. Zeros fill
  // it up to the size that the version under test expects: 28 bytes for version 3, 29 for version
  // 4.
  const auto answer = [&](uint16_t count, size_t entry) {
    byte_writer out;
    out.bytes(file).le16(count);
    for (uint16_t at = 0; at < count; ++at) {
      out.le32(0x0A0B0C0D).le16(4662).le32(0).le16(0).zeros(entry - 12);
    }
    return out.take();
  };
  EXPECT_TRUE(emule_read_sources_answer(answer(3, 12), file, 0).empty()) << "version 0 reads nothing";
  EXPECT_EQ(emule_read_sources_answer(answer(3, 12), file, 1).size(), 3U);
  // Two entries of 28 bytes do not make two of 29, so version 4 takes none of them, not even the
  // first, which is there in full.
  EXPECT_TRUE(emule_read_sources_answer(answer(2, 28), file, 4).empty());
  const auto swapped = emule_read_sources_answer(answer(2, 28), file, 3);
  ASSERT_EQ(swapped.size(), 2U);
  EXPECT_EQ(swapped[0].client_id, 0x0D0C0B0AU) << "turned to host order from version 3 on";
  EXPECT_EQ(emule_read_sources_answer(answer(1, 29), file, 4).size(), 1U);
  EXPECT_TRUE(emule_read_sources_answer(answer(1, 29), hash_of(4), 4).empty()) << "another file's";
}

}  // namespace
}  // namespace dravex::test
