/*
 * Checks a boundary record's byte form both ways: a sample record must encode to exact
 * little-endian words, and its slots must come back from them. The refusal cases mostly alter one
 * word of those same bytes, so their offsets hold only while the sample and the layout stay as
 * they are.
 */
#include "bittorrent/bt_boundary_record.h"

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"

namespace dravex::test {
namespace {

// Ranges are {first unit, count}: units 1 to 3 and 9 to 10 are the boundary, units 2 and 9 are
// valid, and each valid unit has a node with its slot.
boundary_record two_slots() {
  boundary_record record;
  record.boundary.add({1, 3});
  record.boundary.add({9, 2});
  record.valid.add({2, 1});
  record.valid.add({9, 1});
  record.slot_count = 2;
  record.slots = {{.unit = 2, .slot = 1}, {.unit = 9, .slot = 0}};
  return record;
}

TEST(BoundaryRecord, KeepsItsLayoutAndReadsBackWhatItWrote) {
  const std::vector<uint8_t> bytes = encode_boundary_record(two_slots());
  byte_writer expected;
  expected.le32(2).le32(65536).le32(2).le32(1).le32(3).le32(9).le32(2).le32(2).le32(2).le32(1).le32(9).le32(
      1);
  // From byte 48: slot count, node count, then three words a node, unit first and slot last.
  expected.le32(2).le32(2).le32(2).le32(1).le32(1).le32(9).le32(1).le32(0);
  EXPECT_EQ(bytes, expected.take());

  std::vector<uint8_t> longer = bytes;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});  // left over from a longer record
  const auto read = decode_boundary_record(longer);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->slots, two_slots().slots);
  // Slot 0 is a real answer, distinct from the empty one for unit 3, which has no node.
  EXPECT_EQ(boundary_slot_of(*read, 9), 0U);
  EXPECT_FALSE(boundary_slot_of(*read, 3));
}

TEST(BoundaryRecord, RefusesRecordsThatDoNotHoldTogether) {
  const std::vector<uint8_t> good = encode_boundary_record(two_slots());
  const auto with_word = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    for (size_t at = 0; at < 4; ++at) bytes[offset + at] = static_cast<uint8_t>(value >> (8 * at));
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"version 1", with_word(0, 1)},
      {"another unit size", with_word(4, 32768)},
      {"more slots than nodes", with_word(48, 3)},
      {"a node outside the valid units", with_word(56, 5)},
      {"a node in a slot beyond the count", with_word(64, 7)},
      {"a range count larger than the record", with_word(8, 0x10000000)},
      {"cut short", {good.begin(), good.end() - 1}},
      {"empty", {}},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(decode_boundary_record(bytes));
  }
  // Unit 20 becomes valid without a node; encoding still writes the record, and decoding must
  // refuse it.
  boundary_record uncovered = two_slots();
  uncovered.valid.add({20, 1});
  EXPECT_FALSE(decode_boundary_record(encode_boundary_record(uncovered)));
}

}  // namespace
}  // namespace dravex::test
