#include "platform/text/charset.h"

#include <iconv.h>

#include <cstdint>
#include <set>

#include <gtest/gtest.h>

namespace dravex {
namespace {

// The system's own converter, one character at a time.
class system_converter {
 public:
  system_converter(const char* to, const char* from) : handle_{iconv_open(to, from)} {
    EXPECT_NE(reinterpret_cast<intptr_t>(handle_), -1);
  }
  ~system_converter() { iconv_close(handle_); }

  std::optional<std::string> convert(std::string text) const {
    std::string output(16, '\0');
    char* in = text.data();
    size_t in_left = text.size();
    char* out = output.data();
    size_t out_left = output.size();
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(handle_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
      return std::nullopt;
    }
    output.resize(output.size() - out_left);
    return output;
  }

 private:
  iconv_t handle_;
};

std::string double_byte(unsigned lead, unsigned trail) {
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

// The engine's table has no character for these two, though the system's has.
const std::set<uint16_t> GBK_HOLES{0xC7FD, 0xC7FE};

TEST(Charset, GbkAgreesWithTheSystemsConverterBothWays) {
  const system_converter to_utf8{"UTF-8", "GBK"};
  const system_converter from_utf8{"GBK", "UTF-8"};
  std::vector<std::string> disagreements;
  size_t mapped = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string code = double_byte(lead, trail);
      const auto ours = ka_gbk_2_utf8(code);
      auto system = to_utf8.convert(code);
      // Outside the table, where the system has private-use characters, the table has none.
      if (system && static_cast<unsigned char>((*system)[0]) == 0xEE) system.reset();
      if (GBK_HOLES.contains(static_cast<uint16_t>(lead << 8 | trail))) system.reset();
      if (ours != system) {
        disagreements.push_back(code);
        continue;
      }
      if (!ours) continue;
      ++mapped;
      EXPECT_EQ(ka_utf8_2_gbk(*ours), from_utf8.convert(*ours)) << lead << ' ' << trail;
    }
  }
  EXPECT_GE(mapped, 21000U);
  EXPECT_EQ(disagreements.size(), 0U) << [&] {
    std::string listed;
    for (const auto& code : disagreements) {
      listed +=
          std::to_string(static_cast<unsigned char>(code[0]) << 8 | static_cast<unsigned char>(code[1]));
      listed += ' ';
    }
    return listed;
  }();
}

TEST(Charset, ConvertsSingleCharactersAndRefusesUndefinedOnes) {
  EXPECT_EQ(ka_gbk_2_unicode("\xB0\xA1"), u"\u554A");
  EXPECT_EQ(ka_gbk_2_utf8("\xB0\xA1"), "\xE5\x95\x8A");
  EXPECT_EQ(ka_big5_2_unicode("\xA4\xA1"), u"\u4E11");
  for (const std::string_view undefined : {"\xA1\xA0", "\xA3\xA0", "\xD7\xFA", "\xC7\xFD"}) {
    EXPECT_FALSE(ka_gbk_2_utf8(undefined)) << undefined;
  }
  EXPECT_FALSE(ka_big5_2_utf8("\xA1\x5A"));
  EXPECT_EQ(ka_utf8_2_gbk("a\xE4\xBD\xA0"), "a\xC4\xE3");
  EXPECT_EQ(ka_unicode_2_utf8(ka_utf8_2_unicode("x\xC3\xA9\xE4\xB8\xAD").value()), "x\xC3\xA9\xE4\xB8\xAD");
}

TEST(Charset, GuessesTheCodePageOfNames) {
  // Two-byte sequences do not count as UTF-8 for the guess, which is why paths do not rely on it.
  EXPECT_FALSE(ka_is_utf8("\xC3\xA9"));
  EXPECT_TRUE(ka_is_utf8("\xE4\xB8\xAD"));
  EXPECT_TRUE(is_valid_utf8("jos\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xC4\xE3"));
  EXPECT_EQ(ka_conjecture_code_page("plain name.txt"), code_page::PLAIN);
  EXPECT_EQ(ka_conjecture_code_page("\xC4\xE3\xBA\xC3.txt"), code_page::GBK);
  EXPECT_EQ(ka_conjecture_code_page("\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C.txt"), code_page::UTF8);
  EXPECT_EQ(ka_any_format_to_utf8("plain name.txt"), "plain name.txt");
  EXPECT_EQ(ka_any_format_to_utf8("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");
}

}  // namespace
}  // namespace dravex
