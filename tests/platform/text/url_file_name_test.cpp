#include "platform/text/url_file_name.h"

#include <gtest/gtest.h>

#include "platform/os/path.h"

namespace dravex {
namespace {

TEST(UrlFileName, GivesAValidNameForEveryUrl) {
  const struct {
    std::string_view url;
    std::string_view name;
  } cases[] = {
      {"http://a.com/dir/file%20one.zip", "file one.zip"},
      {"http://a.com/", "a.com.html"},
      {"http://a.com/get.php?file=x.rar", "get.php.rar"},  // the binary suffix of the query
      {"http://a.com/a%2Fb%3Ac.txt", "_b_c.txt"},
      {"http://a.com/name;jsessionid=1", "name"},
      // Dots alone name no file: the name of "http://a.com/".
      {"http://a.com/%2E%2E", "a.com.html"},
      {"http://a.com/...", "a.com.html"},
      // A C1 control of UTF-8 is one character, and one '_'; the same bytes in GBK are a character, and a
      // name that is no UTF-8 keeps its bytes of 0x80 to 0x9F.
      {"http://a.com/c1%C2%9B2J.txt", "c1_2J.txt"},
      {"http://a.com/%C2%85%C2%9B.txt", "__.txt"},
      {"http://a.com/%B0%C2%9B.txt", "\xB0\xC2\x9B.txt"},
      {"http://a.com/a%85b%C2%85.txt",
       "a\x85"
       "b\xC2\x85.txt"},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    const auto made = ka_get_file_name_from_url(url);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, name);
    EXPECT_TRUE(ka_is_file_name_valid(*made));
    EXPECT_TRUE(names_an_entry(*made));
  }
  EXPECT_FALSE(ka_get_file_name_from_url("not a url"));
  const auto long_name = ka_get_file_name_from_url("http://a.com/" + std::string(1500, 'n') + ".bin");
  ASSERT_TRUE(long_name);
  EXPECT_LE(long_name->size(), 502U);
}

TEST(UrlFileName, ValidNamesNeverLeaveTheirDirectory) {
  for (const std::string_view name : {"", ".", "..", "a/b", "a\\b", "x:y"}) {
    const std::string valid = ka_get_valid_name(name);
    EXPECT_TRUE(names_an_entry(valid)) << name;
    EXPECT_TRUE(ka_is_file_name_valid(valid)) << name;
  }
  EXPECT_EQ(ka_get_valid_name(""), "UNKNOWN_FILE_NAME");
  EXPECT_EQ(ka_get_valid_name("movie", ".mkv"), "movie.mkv");
  EXPECT_EQ(ka_get_valid_name("movie.MKV", ".mkv"), "movie.MKV");
}

}  // namespace
}  // namespace dravex
