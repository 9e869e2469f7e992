#include "platform/text/formatter.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

TEST(Formatter, KnowsItsFewConversionsAndCutsAtTheSize) {
  const struct {
    std::string written;
    std::string_view expected;
  } cases[] = {
      {ka_snprintf(8, "%s", "abcdefghij"), "abcdefg"},
      {ka_snprintf(4, "%u", 12345U), "345"},
      {ka_snprintf(3, "%d", -5), "-5"},
      {ka_snprintf(2, "%d", -5), ""},
      {ka_format("%x %X", 255U, 0xABCU), "FF ABC"},
      {ka_format("%lld %llu", int64_t{-1}, UINT64_MAX), "-1 18446744073709551615"},
      {ka_format("%ld|%lu", -1, 0xFFFFFFFFU), "-1|4294967295"},
      // A '%' before anything else is text and takes no argument: the 7 goes to the %d behind.
      {ka_format("100%% %5d%d", 7), "100%% %5d7"},
      {ka_format("%c%p%f", 1), "%c%p%f"},
      {ka_format("end %"), "end %"},
      {ka_format("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {ka_format("%d", "text"), ""},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(NumberText, WritesAndReadsDigits) {
  EXPECT_EQ(ka_u64toa(0, 10, 1), "0");
  EXPECT_EQ(ka_u64toa(0, 10, 0), "");
  EXPECT_EQ(ka_u64toa(12345, 10, 3), "345");
  EXPECT_EQ(ka_u64toa(255, 16), "FF");
  uint64_t value = 0;
  EXPECT_EQ(ka_str_to_u64("-1x", value), SUCCESS);
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_EQ(ka_str_to_u64("12a", value), INVALID_ARGUMENT);
  EXPECT_EQ(ka_str_to_u64("18446744073709551616", value), SUCCESS);
  EXPECT_EQ(value, 0U) << "wraps, as stored values expect";
  EXPECT_EQ(ka_str_to_u64("", value), INVALID_ARGUMENT);
  EXPECT_EQ(ka_digit_bit_count(0), 1U);
  EXPECT_EQ(ka_digit_bit_count(1000), 4U);
}

TEST(Strings, SplitReplaceTrimAndCompare) {
  EXPECT_EQ(ka_divide_str("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(ka_divide_str(",a", ','), (std::vector<std::string_view>{"", "a"}));
  EXPECT_TRUE(ka_divide_str("", ',').empty());

  std::string text = "a%20b%20";
  EXPECT_EQ(ka_replace_str(text, "%20", " "), SUCCESS);
  EXPECT_EQ(text, "a b ");
  EXPECT_EQ(ka_replace_str(text, "ab", "abc"), FAILURE);

  EXPECT_EQ(ka_trim_prefix_lws(" \t\r\nx y "), "x y ");
  EXPECT_EQ(ka_trim_postfix_lws("x y \r\n"), "x y");

  // Signed bytes, and equality answered as 1: callers count on both.
  const uint8_t high[] = {0x80};
  const uint8_t low[] = {0x01};
  EXPECT_LT(ka_memcmp(high, low), 0);
  EXPECT_TRUE(ka_data_cmp(bytes_of("abc"), bytes_of("abc")));
  EXPECT_FALSE(ka_data_cmp(bytes_of("abc"), bytes_of("abd")));

  EXPECT_EQ(ka_stristr("Content-TYPE", "type"), 8U);
  EXPECT_EQ(ka_strichr("ABC", 'b'), 1U);
}

}  // namespace
}  // namespace dravex
