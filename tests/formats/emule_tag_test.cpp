/*
 * Pins the wire format of eMule tags and tag lists by comparing written bytes with hand-made
 * arrays and reading such arrays back. A tag is a type byte, a two-byte name length, the name and
 * then the value, with numbers low byte first; a list puts a count in front, whose width can be
 * chosen. Writing goes through a byte_writer and reading through a byte_reader, whose remaining()
 * shows whether a read took exactly its own bytes.
 */
#include "formats/emule_tag.h"

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

using bytes = std::vector<uint8_t>;

// EXPECT rather than ASSERT, since ASSERT returns without a value and so can't be used in a
// function that returns one. After a failure the bytes written so far still come back for the
// comparison.
bytes written(const emule_tag& tag) {
  byte_writer out;
  EXPECT_EQ(emule_tag_to_buffer(tag, out), SUCCESS);
  return out.take();
}

bytes written(const emule_tag_list& list) {
  byte_writer out;
  EXPECT_EQ(emule_tag_list_to_buffer(list, out), SUCCESS);
  return out.take();
}

TEST(EmuleTag, WritesEachCreatedTypeByteForByte) {
  // In the first row 3 is the type, 1, 0 the name length, 0x11 the name and 0x3C, 0, 0, 0 the
  // number 60. A string has its own two-byte length before the text: 3, 0, then "abc".
  const struct {
    emule_tag tag;
    bytes wire;
  } cases[] = {
      {emule_create_u32_tag("\x11", 60), {3, 1, 0, 0x11, 0x3C, 0, 0, 0}},
      {emule_create_str_tag("\x01", "abc"), {2, 1, 0, 1, 3, 0, 'a', 'b', 'c'}},
      {emule_create_u16_tag("U", 0x1234), {8, 1, 0, 'U', 0x34, 0x12}},
      {emule_create_u8_tag("ab", 7), {9, 2, 0, 'a', 'b', 7}},
      {emule_create_u64_tag("\xFB", 0x0102030405060708), {11, 1, 0, 0xFB, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& [tag, wire] : cases) {
    SCOPED_TRACE(tag.name);
    EXPECT_EQ(written(tag), wire);
    // The announced size must match what the writer really puts out, so a change to one needs the
    // same change to the other.
    EXPECT_EQ(emule_tag_size(tag), wire.size());

    byte_reader in{wire};
    emule_tag read;
    ASSERT_EQ(emule_tag_from_buffer(in, read), SUCCESS);
    EXPECT_EQ(in.remaining(), 0U);
    EXPECT_EQ(read.name, tag.name);
    EXPECT_EQ(read.type, tag.type);
    EXPECT_EQ(read.number, tag.number);
    EXPECT_EQ(read.text, tag.text);
  }
}

TEST(EmuleTag, ReadsTheTypesThatOnlyPeersSend) {
  emule_tag tag;
  // Type 4 also holds a four-byte number, low byte first, but it doesn't count as a u32 tag.
  const bytes four{4, 1, 0, 0x20, 1, 2, 3, 4};
  byte_reader four_in{four};
  ASSERT_EQ(emule_tag_from_buffer(four_in, tag), SUCCESS);
  EXPECT_EQ(tag.number, 0x04030201U);
  EXPECT_FALSE(emule_tag_is_u32(tag));

  // Type 0x13 has three characters and no length field. The extra 0xEE must stay unread, which
  // shows that the reader stops after "xyz".
  const bytes short_string{0x13, 1, 0, 0x01, 'x', 'y', 'z', 0xEE};
  byte_reader short_in{short_string};
  ASSERT_EQ(emule_tag_from_buffer(short_in, tag), SUCCESS);
  EXPECT_EQ(tag.text, "xyz");
  EXPECT_EQ(short_in.remaining(), 1U);

  // Type 1 with a name length of 0, followed by 16 raw bytes, which land in text. The tag variable
  // is reused, so the empty name also shows that the earlier one was replaced.
  bytes hash{1, 0, 0};
  for (uint8_t i = 0; i < 16; ++i) hash.push_back(i);
  byte_reader hash_in{hash};
  ASSERT_EQ(emule_tag_from_buffer(hash_in, tag), SUCCESS);
  EXPECT_TRUE(tag.name.empty());
  EXPECT_EQ(tag.text.size(), 16U);
  EXPECT_EQ(tag.text[15], 15);

  // Read, but never written back.
  byte_writer out;
  EXPECT_EQ(emule_tag_to_buffer(tag, out), INVALID_ARGUMENT);
  // With a name the tag passes the argument check and fails on its type instead, hence the
  // different code.
  tag.name = "h";
  EXPECT_EQ(emule_tag_to_buffer(tag, out), FAILURE);
}

TEST(EmuleTag, RefusesMalformedInputWithoutATag) {
  // Input that ends too early gives BUFFER_OVERFLOW; a name of six bytes or an unknown type gives
  // FAILURE even when bytes follow.
  const struct {
    const char* what;
    bytes wire;
    result code;
  } cases[] = {
      {"name of six bytes", {3, 6, 0, 'a', 'b', 'c', 'd', 'e', 'f', 1, 0, 0, 0}, FAILURE},
      {"unknown type 0", {0, 1, 0, 'a', 1}, FAILURE},
      {"unknown type 10", {10, 1, 0, 'a', 1}, FAILURE},
      {"unknown type 39", {39, 1, 0, 'a', 1}, FAILURE},
      {"short head", {3, 1}, BUFFER_OVERFLOW},
      {"short name", {3, 3, 0, 'a'}, BUFFER_OVERFLOW},
      {"short number", {3, 1, 0, 'a', 1, 2, 3}, BUFFER_OVERFLOW},
      {"string longer than the input", {2, 1, 0, 'a', 0xFF, 0xFF, 'x'}, BUFFER_OVERFLOW},
  };
  for (const auto& [what, wire, code] : cases) {
    SCOPED_TRACE(what);
    byte_reader in{wire};
    // A failed read must leave the caller's tag untouched.
    emule_tag tag{.name = "kept"};
    EXPECT_EQ(emule_tag_from_buffer(in, tag), code);
    EXPECT_EQ(tag.name, "kept");
  }
}

TEST(EmuleTag, RefusesToWriteWhatNoPeerCouldRead) {
  for (const emule_tag& tag :
       {emule_create_str_tag("a", ""), emule_create_u32_tag("", 1), emule_create_u32_tag("sixsix", 1)}) {
    byte_writer out;
    EXPECT_EQ(emule_tag_to_buffer(tag, out), INVALID_ARGUMENT);
  }
  // Room for five bytes, while this tag needs 1 + 2 + 1 + 4 = 8.
  byte_writer full{5};
  EXPECT_EQ(emule_tag_to_buffer(emule_create_u32_tag("a", 1), full), BUFFER_OVERFLOW);
}

TEST(EmuleTagList, WritesItsCountAndTagsInNameOrder) {
  // Added as 0xFB, 0x01, 0x55 but written as 0x01, 0x55, 0xFB: names compare as unsigned bytes. As
  // signed chars 0xFB would be -5 and come first.
  emule_tag_list list;
  ASSERT_EQ(list.add(emule_create_u32_tag("\xFB", 0xC000)), SUCCESS);
  ASSERT_EQ(list.add(emule_create_str_tag("\x01", "nick")), SUCCESS);
  ASSERT_EQ(list.add(emule_create_u8_tag("U", 1)), SUCCESS);
  EXPECT_EQ(list.add(emule_create_u8_tag("U", 2)), MAP_DUPLICATE_KEY);
  EXPECT_EQ(list.get("U")->number, 1U);
  EXPECT_EQ(list.get("V"), nullptr);

  const bytes tags{2, 1, 0, 1,    4, 0,    'n', 'i', 'c', 'k',  // 0x01
                   9, 1, 0, 'U',  1,                            // 0x55
                   3, 1, 0, 0xFB, 0, 0xC0, 0,   0};             // 0xFB, above every text byte
  // Before a count type is set the count takes four bytes: 4 + 23 = 27.
  EXPECT_EQ(list.size(), 4 + tags.size());
  const struct {
    emule_count_type kind;
    bytes count;
  } kinds[] = {{emule_count_type::FOUR_BYTES, {3, 0, 0, 0}},
               {emule_count_type::ONE_BYTE, {3}},
               {emule_count_type::NONE, {}}};
  for (const auto& [kind, count] : kinds) {
    list.set_count_type(kind);
    bytes expected = count;
    expected.insert(expected.end(), tags.begin(), tags.end());
    EXPECT_EQ(written(list), expected);

    // An empty list reports size 0 but still writes its count: four zero bytes, one, or none, by
    // kind.
    emule_tag_list empty;
    empty.set_count_type(kind);
    EXPECT_EQ(empty.size(), 0U);
    EXPECT_EQ(written(empty), count.empty() ? bytes{} : bytes(count.size(), 0));
  }
}

TEST(EmuleTagList, ReadsBackWhatItWrote) {
  emule_tag_list list;
  // 2^40 doesn't fit in 32 bits, so a number cut on either way would show.
  ASSERT_EQ(list.add(emule_create_u64_tag("\x02", 1ULL << 40)), SUCCESS);
  ASSERT_EQ(list.add(emule_create_str_tag("\x01", "name.txt")), SUCCESS);
  const bytes wire = written(list);

  byte_reader in{wire};
  emule_tag_list read;
  ASSERT_EQ(emule_tag_list_from_buffer(in, read), SUCCESS);
  EXPECT_EQ(in.remaining(), 0U);
  ASSERT_EQ(read.count(), 2U);
  EXPECT_EQ(read.get("\x02")->number, 1ULL << 40);
  EXPECT_EQ(read.get("\x01")->text, "name.txt");
}

TEST(EmuleTagList, ReadsHostileCountsAndRepeatsSafely) {
  // The count is 0x80000000, negative as a signed 32-bit number. It reads as an empty list, and
  // the well-formed tag behind it isn't taken.
  const bytes negative{0, 0, 0, 0x80, 3, 1, 0, 'a', 1, 0, 0, 0};
  byte_reader negative_in{negative};
  emule_tag_list list;
  EXPECT_EQ(emule_tag_list_from_buffer(negative_in, list), SUCCESS);
  EXPECT_TRUE(list.empty());

  // The first of a repeated name stays; a count beyond the input ends at the first missing tag.
  const bytes repeated{5, 0, 0, 0, 9, 1, 0, 'a', 1, 9, 1, 0, 'a', 2, 9, 1, 0, 'b', 3};
  byte_reader repeated_in{repeated};
  EXPECT_EQ(emule_tag_list_from_buffer(repeated_in, list), BUFFER_OVERFLOW);
  ASSERT_EQ(list.count(), 2U);
  EXPECT_EQ(list.get("a")->number, 1U);
  EXPECT_EQ(list.get("b")->number, 3U);
}

}  // namespace
}  // namespace dravex::test
