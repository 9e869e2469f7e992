#include "formats/bencode.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "formats/bencode_parser.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// Memory texts have at least 16 bytes, so each value is followed by padding.
result read_first(const std::string& value, bencode_object& object) {
  size_t used = 0;
  return bc_parser_str("l" + value + "12:padding text" + "e", object, used);
}

TEST(Bencode, ReadsEachKindAndRefusesMalformedValues) {
  const struct {
    std::string text;
    result outcome;
  } cases[] = {
      {"i0e", SUCCESS},
      {"i007e", SUCCESS},
      {"i-1e", SUCCESS},
      {"ie", INVALID_ARGUMENT},
      {"i-5e", INVALID_ARGUMENT},
      {"i-10e", SUCCESS},
      {"i-1xe", SUCCESS},
      {"i-2e", INVALID_ARGUMENT},
      {"i1x2e", INVALID_ARGUMENT},
      {"0:", SUCCESS},
      {"1x:a", INVALID_ARGUMENT},
      {"le", SUCCESS},
      {"de", SUCCESS},
      {"di1e1:xe", BT_ERR_MALFORMED},
      {"x", BT_ERR_MALFORMED},
      {"d3:foo1:a3:foo1:be", SUCCESS},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    bencode_object object;
    EXPECT_EQ(read_first(text, object), outcome);
  }
  bencode_object object;
  ASSERT_EQ(read_first("d3:foo1:a3:foo1:be", object), SUCCESS);
  const auto& list = std::get<bencode_list>(object.value);
  EXPECT_EQ(*bc_dict_get<std::string>(list[0], "foo"), "a");
  for (const std::string_view all_ones : {"i-1e", "i-12e"}) {
    ASSERT_EQ(read_first(std::string{all_ones}, object), SUCCESS);
    EXPECT_EQ(std::get<uint64_t>(std::get<bencode_list>(object.value)[0].value), UINT64_MAX) << all_ones;
  }

  size_t used = 0;
  EXPECT_EQ(bc_parser_str("l10:abcdefghije", object, used), BT_ERR_TEXT_TOO_SHORT);
  EXPECT_EQ(bc_parser_str("l11:abcdefghijke", object, used), SUCCESS);
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(bc_parser_str("l100:a string that is cut short by the end of its texte", object, used),
            BT_ERR_MALFORMED);
  EXPECT_EQ(bc_parser_str("4294967296:" + std::string(32, 'x'), object, used), BT_ERR_MALFORMED);
  EXPECT_EQ(bc_parser_str("li1e12:padding text", object, used), BT_ERR_MALFORMED);
}

TEST(Bencode, NestsUpTo64Levels) {
  const auto nested = [](size_t depth) {
    return std::string(depth, 'l') + "16:sixteen bytes!!!" + std::string(depth, 'e');
  };
  bencode_object object;
  size_t used = 0;
  EXPECT_EQ(bc_parser_str(nested(64), object, used), SUCCESS);
  EXPECT_EQ(bc_parser_str(nested(65), object, used), BT_ERR_MALFORMED);
  EXPECT_EQ(bc_parser_str(nested(100000), object, used), BT_ERR_MALFORMED);
}

TEST(Bencode, WritesCanonicallyAndStopsAtTheLimit) {
  bencode_object object;
  size_t used = 0;
  ASSERT_EQ(bc_parser_str("d1:bi007e1:al0:4:spame1:bi9ee", object, used), SUCCESS);
  byte_writer output;
  ASSERT_EQ(bc_to_str(object, output), SUCCESS);
  EXPECT_EQ(text_of(output.written()), "d1:al0:4:spame1:bi7ee");

  byte_writer short_output{10};
  EXPECT_EQ(bc_to_str(object, short_output), BUFFER_OVERFLOW);
}

TEST(BencodeParser, ReadsALongStringThroughTheWindow) {
  const temp_dir scratch;
  const std::string body = random_bytes(100000);
  write_file(scratch / "long", "l100000:" + body + "e");
  bencode_parser parser;
  ASSERT_EQ(parser.open_file(scratch / "long"), SUCCESS);
  std::string read;
  ASSERT_EQ(parser.read_list([&] { return parser.read_string(read); }), SUCCESS);
  EXPECT_EQ(read, body);

  write_file(scratch / "empty", "");
  bencode_parser empty;
  EXPECT_EQ(empty.open_file(scratch / "empty"), BT_ERR_MALFORMED);
  bencode_parser missing;
  EXPECT_EQ(missing.open_file(scratch / "missing"), BT_ERR_SEED_NOT_FOUND);

  write_file(scratch / "huge", "d");
  std::filesystem::resize_file(scratch / "huge", uint64_t{4} << 30);  // sparse
  bencode_parser huge;
  EXPECT_EQ(huge.open_file(scratch / "huge"), BT_ERR_SEED_TOO_LARGE);
}

}  // namespace
}  // namespace dravex::test
